/*
 * Stores, finds, decodes and writes the header fields of a message part. Raw text enters through
 * THeaderItem::CreateValue, which picks the value class from the field name, and leaves through
 * AsText, which refolds it. TMimeHeaders keeps the same items twice, once in written order and
 * once grouped by normalized name, with a separate reference for each place, so additions and
 * removals must touch both. Recipient fields are cut into items that keep their source text, so an
 * unedited recipient can be written back as it came, while a changed name or address rebuilds that
 * text.
 */
#include "mail/MailHeaderLists.h"

#include "core/StringFormat.h"
#include "crypto/MD5Digests.h"
#include "mail/ASN1Class.h"
#include "mail/MailParts.h"
#include "mail/MimeAddresses.h"
#include "mail/MimeText.h"
#include "streams/iconvunit.h"
#include "system/LoggerHelpers.h"
#include "system/ThreadRandom.h"

namespace mail {

using detail::HasHighByte;
using detail::TrimBlanksView;

// ---------------------------------------------------------------------------
// THeaderTools

std::string THeaderTools::NormalizeName(std::string_view Name) {
  // The colon is kept, so "Subject: " becomes "subject:". The by-name index and the comparisons in
  // CreateValue rely on this form.
  return detail::AsciiLowerCase(detail::TrimView(Name));
}

// Hashes the joined decimal digits of two random draws, which gives a result of fixed length
// whatever the numbers are. NewMessageID uses it for the part before the at sign.
std::string THeaderTools::NewBoundary() {
  const int64_t first = sys::ThreadRandom(2147483647);
  const int64_t second = sys::ThreadRandom(2147483647);
  return crypto::MD5OfString(std::to_string(second) + std::to_string(first), true);
}

std::string THeaderTools::NewMessageID(std::string_view Domain) {
  return "<" + NewBoundary() + "@" + std::string(Domain) + ">";
}

namespace {

// An absent Content-Type, or a value of another class, gives "", which tells DecodeHeaderText to
// try the root part instead.
std::string FallbackCharset(std::string_view Text, TMimePart* Part) {
  auto* ct = dynamic_cast<TContentTypeHeader*>(Part->FindHeaderValue("Content-Type: "));
  return ct ? ct->HeaderCharset(Text) : std::string();
}

}  // namespace

std::string THeaderTools::DecodeHeaderText(std::string_view Text, TMimePart* Owner,
                                           streams::IIconvErrorHandler* Handler) {
  std::string fallback;
  // A fallback charset is looked up only for raw high bytes without encoded words, because encoded
  // words name their own charset. The part itself is asked first, then the root if that is a
  // different part.
  if (Owner != nullptr && HasEncodedWord(Text) == 0 && HasHighByte(Text)) {
    fallback = FallbackCharset(Text, Owner);
    if (fallback.empty() && Owner->Root != Owner && Owner->Root != nullptr)
      fallback = FallbackCharset(Text, Owner->Root);
  }
  return DecodeHeaderWords(Text, dmUTF8, true, fallback, Handler);
}

// ---------------------------------------------------------------------------
// THeaderItem

core::Ref<THeaderValue> THeaderItem::CreateValue(std::string_view Name, std::string_view Raw,
                                                 TMimePart* Owner) {
  // The comparisons include the colon, so a name passed as "to" without it gets a plain
  // THeaderValue, like any field not listed here.
  const std::string n = THeaderTools::NormalizeName(Name);
  if (n == "to:" || n == "cc:" || n == "sms:" || n == "from:" || n == "sender:" || n == "bcc:" ||
      n == "reply-to:")
    return TRecipientHeader::CreateParsed(Raw, Owner);
  if (n == "content-type:") return TContentTypeHeader::CreateParsed(Raw, Owner);
  if (n == "content-disposition:") return TContentDispositionHeader::CreateParsed(Raw, Owner);
  if (n == "date:") return TDateHeader::CreateParsed(Raw, Owner);
  if (n == "x-priority:") return TPriorityHeader::CreateParsed(Raw, Owner);
  if (n == "content-transfer-encoding:")
    return TContentTransferEncodingHeader::CreateParsed(Raw, Owner);
  return THeaderValue::CreateParsed(Raw, Owner);
}

// Writes the field so that every line after the first starts with a blank; otherwise a line break
// inside the value would begin a new field. "a", CRLF, "b" comes out with a space before b, while
// a break already followed by a space or tab is copied unchanged.
std::string THeaderItem::AsText() {
  const std::string v = Value ? Value->GetValue() : std::string();
  std::string out = Name;
  out.reserve(Name.size() + v.size() + 4);
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    size_t j = i + 1;
    // CRLF counts as one break; a lone CR or LF is one as well.
    if (c == '\r' && j < v.size() && v[j] == '\n') ++j;
    if (j >= v.size()) break;  // a trailing line break is dropped
    if (v[j] == ' ' || v[j] == '\t') {
      out.append(v, i, j - i);  // a continuation line as it was
    } else {
      out += "\r\n ";
    }
    // The loop's increment then lands on j, so the first byte after the break is handled as
    // ordinary text.
    i = j - 1;
  }
  out += "\r\n";
  return out;
}

// Encodes a sequence of two octet strings, name then value. FromMarshal reads them in that order,
// so both must change together.
std::string THeaderItem::ToMarshal() {
  const std::string v = Value ? Value->GetValue() : std::string();
  return TASN1Class::EncodeObject(
      TASN1Class::EncodeObject(Name, asnOctetString) + TASN1Class::EncodeObject(v, asnOctetString),
      asnSequence);
}

// The value is rebuilt through CreateValue, so a restored field has the same class as a freshly
// parsed one. A wrong type or a read error at any step throws, and no partial item is returned.
core::Ref<THeaderItem> THeaderItem::FromMarshal(TASN1Class& Reader, TMimePart* Owner) {
  int32_t type = 0;
  Reader.ReadItem(type, false, arfNoConstructedValue);
  if (type != asnSequence || Reader.Error()) throw EMailParserException(nullptr, MarshalInvalid);
  const std::string name = Reader.ReadItem(type);
  if (type != asnOctetString || Reader.Error()) throw EMailParserException(nullptr, MarshalInvalid);
  const std::string raw = Reader.ReadItem(type);
  if (type != asnOctetString || Reader.Error()) throw EMailParserException(nullptr, MarshalInvalid);
  return core::MakeRef<THeaderItem>(name, CreateValue(name, raw, Owner));
}

// ---------------------------------------------------------------------------
// TMimeHeaders

TMimeHeaders::TMimeHeaders()
    : items_(core::MakeRef<THeaderList>()),
      by_name_(core::MakeRef<core::TAutoCleanHashGenericCollection<THeaderList>>()) {}

TMimeHeaders::~TMimeHeaders() = default;

// Takes over the caller's reference for the ordered list and adds a second for the by-name list.
// AddValue relies on this when it passes a new item and keeps nothing.
void TMimeHeaders::Add(THeaderItem* Item) {
  const std::string key = THeaderTools::NormalizeName(Item->Name);
  THeaderList* list = by_name_->Get(key);
  if (list == nullptr) {
    list = core::New<THeaderList>();
    by_name_->Add(key, list);
  }
  items_->Add(Item);
  Item->Retain();
  list->Add(Item);
}

void TMimeHeaders::AddValue(std::string_view Name, core::Ref<THeaderValue> Value) {
  Add(core::New<THeaderItem>(std::string(Name), std::move(Value)));
}

// Index places the item in the ordered list only; in its by-name list it goes last. A Received
// field inserted at 0 is thus written first but comes after older ones in FindList.
void TMimeHeaders::Insert(int32_t Index, THeaderItem* Item) {
  const std::string key = THeaderTools::NormalizeName(Item->Name);
  THeaderList* list = by_name_->Get(key);
  if (list == nullptr) {
    list = core::New<THeaderList>();
    by_name_->Add(key, list);
  }
  items_->Insert(Index, Item);
  Item->Retain();
  list->Add(Item);
}

namespace {

// The index key of a name given by a caller: a name without its colon
// ("Received") finds the headers of that name too.
std::string LookupKey(std::string_view Name) {
  std::string key = THeaderTools::NormalizeName(Name);
  // An empty name stays empty instead of turning into a lone colon.
  if (!key.empty() && key.back() != ':') key += ':';
  return key;
}

}  // namespace

// The list is borrowed and is released when the last field of that name is removed, so it must not
// be kept across removals.
THeaderList* TMimeHeaders::FindList(std::string_view Name) const {
  return by_name_->Get(LookupKey(Name));
}

void TMimeHeaders::RemoveByName(std::string_view Name) {
  const std::string key = LookupKey(Name);
  THeaderList* list = by_name_->Get(key);
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->Count(); ++i) {
    THeaderItem* item = list->GetItem(i);
    // Remove only takes the item out; its reference is released by hand, and only if it was found.
    // The item stays alive through the by-name list until that is released below.
    if (items_->Remove(item) >= 0) core::TRetainable::Release(item);
  }
  // Deleting the key does not free the list, which is why it is released separately afterwards.
  by_name_->Delete(key);
  core::TRetainable::Release(list);  // releases the list's own references
}

void TMimeHeaders::RemoveItem(THeaderItem* Item) {
  const std::string key = THeaderTools::NormalizeName(Item->Name);
  // Keeps Item alive to the end of the method, since the two releases below may drop the last
  // other references.
  core::Ref<THeaderItem> hold(Item);
  if (items_->Remove(Item) >= 0) core::TRetainable::Release(Item);
  THeaderList* list = by_name_->Get(key);
  if (list == nullptr) return;
  if (list->Remove(Item) >= 0) core::TRetainable::Release(Item);
  // An emptied list is removed with its key, so FindList answers null for a name without fields
  // rather than an empty list.
  if (list->Count() == 0) {
    by_name_->Delete(key);
    core::TRetainable::Release(list);
  }
}

void TMimeHeaders::Clear() {
  by_name_->ClearAndFree();
  items_->ClearAndFree();
}

// Names is separated by spaces. If it holds no names, every field is written, whatever Exclude
// says. "Subject From" writes those two fields, or all others when Exclude is true, in the order
// of the ordered list either way.
std::string TMimeHeaders::Text(std::string_view Names, bool Exclude) {
  std::vector<std::string> wanted;
  size_t i = 0;
  while (i < Names.size()) {
    size_t j = Names.find(' ', i);
    if (j == std::string_view::npos) j = Names.size();
    const std::string_view entry = detail::TrimView(Names.substr(i, j - i));
    // The colon is added here, so names must be given without one: "From:" would become "from::"
    // and match nothing.
    if (!entry.empty()) wanted.push_back(THeaderTools::NormalizeName(entry) + ":");
    i = j + 1;
  }
  std::string out;
  for (int32_t k = 0; k < items_->Count(); ++k) {
    THeaderItem* item = items_->GetItem(k);
    bool write = wanted.empty();
    if (!write) {
      const std::string n = THeaderTools::NormalizeName(item->Name);
      bool listed = false;
      for (const auto& w : wanted) listed = listed || w == n;
      write = listed != Exclude;
    }
    if (write) out += item->AsText();
  }
  return out;
}

THeaderList* TMimeHeaders::FirstList() {
  return by_name_->First();
}

// ---------------------------------------------------------------------------
// TRecipientItem

TRecipientItem::TRecipientItem(std::string_view Name, std::string_view Address, TMimePart* Owner,
                               std::string_view Separator)
    : Owner(Owner) {
  // With both parts empty no text is built, so the recipient stays blank until SetName or
  // SetAddress is called.
  if (!Name.empty() || !Address.empty()) {
    this->Name = std::string(Name);
    this->Address = std::string(Address);
    BuildText();
    this->Separator = Separator.empty() ? std::string(", ") : std::string(Separator);
  }
}

core::Ref<TRecipientItem> TRecipientItem::CreateParsed(std::string_view Text, TMimePart* Owner) {
  auto r = core::MakeRef<TRecipientItem>(Owner);
  r->Parse(Text);
  return r;
}

// Splits one piece of a recipient field. Text keeps the source form, folds included, without the
// separator; Name and Address are taken from an unfolded copy. The accepted forms are a name with
// an address in angle brackets, an address with the name in parentheses, an encoded word alone,
// and a bare address.
void TRecipientItem::Parse(std::string_view Source) {
  Text = std::string(Source);
  Separator.clear();
  Name.clear();
  Address.clear();
  if (!Text.empty()) {
    const size_t gt = Text.rfind('>');
    // The search starts at the last closing bracket, so a comma inside a name before the address
    // is not taken for the separator. Without a bracket the first comma counts.
    const size_t comma = Text.find(',', gt == std::string::npos ? 0 : gt);
    if (comma != std::string::npos) {
      Separator = Text.substr(comma);
      Text.resize(comma);
    }
  }
  if (Separator.empty()) Separator = ", ";
  const std::string s = THeaderValue::Unfold(Text);
  const size_t close = s.rfind('>');
  const size_t open = close == std::string::npos ? std::string::npos : s.rfind('<', close);
  const size_t popen = s.find('(');
  const size_t pclose = popen == std::string::npos ? std::string::npos : s.find(')', popen + 1);
  if (open != std::string::npos) {
    for (size_t i = 0; i < open; ++i) {
      // A backslash is dropped and the character after it is kept, so an escaped backslash gives
      // one. A backslash right before the opening bracket has nothing to escape and stays.
      if (s[i] == '\\' && i + 1 < open) ++i;
      Name += s[i];
    }
    Address = s.substr(open + 1, close - open - 1);
  } else if (pclose != std::string::npos) {
    Name = s.substr(popen + 1, pclose - popen - 1);
    Address = s.substr(0, popen);
  } else if (s.find("=?") != std::string::npos) {
    Name = s;
  } else {
    Address = s;
  }
  if (!Name.empty()) {
    // Conversion errors do not stop parsing: they are collected by the handler and logged, and the
    // name is used as far as it could be decoded.
    auto handler = core::MakeRef<streams::TSaveIconvErrorHandler>();
    Name = std::string(TrimBlanksView(THeaderTools::DecodeHeaderText(Name, Owner, handler.get())));
    if (handler->HadError()) {
      const auto& info = handler->ErrorInfo();
      sys::TLoggerService::Log(
          core::SafeFormat(
              "Error converting codepage %s to %s when processing recipient \"%s\" "
              "of mail with hash ID %s.",
              {info ? info->Source() : std::string(), info ? info->Target() : std::string(), s,
               Owner ? Owner->HashID : std::string()}),
          sys::lsError);
    }
    // Quotes are removed after decoding, so those that were inside an encoded word go as well.
    std::erase(Name, '"');
    Address = ExtractMailAddress(Address, true);
  }
  Address = std::string(TrimBlanksView(Address));
}

// Rebuilds Text from Name and Address. An encoded name stays unquoted, because encoded words are
// not recognized inside a quoted string, and its folds are removed. A plain name is quoted, with a
// backslash before each quote and backslash.
void TRecipientItem::BuildText() {
  std::string n = EncodeHeaderIfNeeded(Name, "utf-8", meBase64);
  std::string q;
  if (!n.empty()) {
    if (HasEncodedWord(n) != 0) {
      for (const char c : n)
        if (c != '\r' && c != '\n') q += c;
    } else {
      q = "\"";
      for (const char c : n) {
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      q += '"';
    }
  }
  // Without a name the text would start with the space before the bracket; the trim removes it.
  Text = std::string(TrimBlanksView(q + " <" + Address + ">"));
}

// Text is rebuilt at once to match the fields, which gives up the formatting it had when parsed.
// SetName does the same.
void TRecipientItem::SetAddress(std::string_view Value) {
  Address = std::string(Value);
  BuildText();
}

void TRecipientItem::SetName(std::string_view Value) {
  Name = std::string(Value);
  BuildText();
}

// An address without an at sign is returned whole here, while Domain gives "" for it.
std::string TRecipientItem::LocalPart() const {
  return detail::Trim(std::string_view(Address).substr(0, Address.find('@')));
}

std::string TRecipientItem::Domain() const {
  const size_t at = Address.find('@');
  return at == std::string::npos ? std::string()
                                 : detail::Trim(std::string_view(Address).substr(at + 1));
}

// ---------------------------------------------------------------------------
// TRecipientHeader

TRecipientHeader::TRecipientHeader(TMimePart* Owner)
    : THeaderValue(std::string_view{}, Owner), Recipients(core::MakeRef<TRecipientList>()) {}

core::Ref<TRecipientHeader> TRecipientHeader::CreateParsed(std::string_view Raw, TMimePart* Owner) {
  auto h = core::MakeRef<TRecipientHeader>(Owner);
  h->SetValue(Raw);
  return h;
}

// Replaces all recipients. Each piece runs up to and including its comma and one following blank,
// and TRecipientItem::Parse then splits that tail off as the separator. Commas inside quotes do
// not cut: a quoted "Doe, J" stays in one recipient.
void TRecipientHeader::SetValue(std::string_view Text) {
  THeaderValue::SetValue(Text);
  Recipients->ClearAndFree();
  // Recipients parsed here do not count towards the line length AddRecipient measures.
  LineLength = 0;
  bool quoted = false;
  size_t from = 0;
  auto cut = [&](size_t end) {  // end: one past the recipient's last byte
    // An empty piece adds nothing, so a field ending in a comma gets no blank last recipient.
    if (end > from)
      Recipients->Add(TRecipientItem::CreateParsed(Text.substr(from, end - from), Owner).Detach());
    from = end;
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    // A quote after a backslash is part of the name and does not open or close the quoted section.
    if (c == '"' && (i == 0 || Text[i - 1] != '\\')) {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      size_t end = i + 1;
      if (end < Text.size() && detail::IsBlankByte(Text[end])) ++end;
      cut(end);
      // The loop's increment moves on to the first byte of the next recipient.
      i = end - 1;
    }
  }
  cut(Text.size());
}

THeaderValue* TRecipientHeader::SetRawValue(std::string_view Text) {
  SetValue(Text);
  return this;
}

// Joins the recipients as they are now, not the stored raw text, so changes made to single items
// show up. The last one is flagged in its GetText call, as no recipient follows it.
std::string TRecipientHeader::GetValue() {
  std::string v;
  for (int32_t i = 0; i < Recipients->Count(); ++i)
    v += Recipients->GetItem(i)->GetText(i == Recipients->Count() - 1);
  Modified = false;
  return v;
}

void TRecipientHeader::AddRecipient(std::string_view Name, std::string_view Address) {
  std::string separator;
  // Once more than 77 characters have been added, the next recipient gets a folding separator and
  // the count restarts. With texts of 40 characters the count is 40, then 80, so the third one
  // carries the fold and leaves the count at 40.
  if (LineLength > 77) {
    LineLength = 0;
    separator = ",\r\n ";
  }
  auto* r = core::New<TRecipientItem>(Name, Address, Owner, separator);
  Recipients->Add(r);
  LineLength += int32_t(r->Text.size());
}

// The list owns the new item; the caller gets a borrowed pointer and fills it through SetName and
// SetAddress.
TRecipientItem* TRecipientHeader::AddEmpty() {
  auto* r = core::New<TRecipientItem>(Owner);
  Recipients->Add(r);
  return r;
}

TRecipientItem* TRecipientHeader::First(bool CreateWhenEmpty) {
  if (Recipients->Count() == 0 && CreateWhenEmpty) AddEmpty();
  return Recipients->First();
}

}  // namespace mail
