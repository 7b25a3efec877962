/*
 * Keeps each header value as raw text beside the fields parsed from it, and rebuilds the text only
 * after a field has changed. SetValue stores the text and derives the fields from it; the field
 * setters change a field and set Modified, and the next GetValue runs Rebuild to write the text
 * anew. The parameters behind the first semicolon live in a THeaderAttributes list that is parsed
 * on first use and shared by lookups and Rebuild. A class with its own fields therefore needs
 * SetValue and Rebuild to agree on the same form.
 */
#include "mail/MailHeaderValues.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/Numbers.h"
#include "mail/ASN1Class.h"
#include "mail/MailHeaderLists.h"
#include "mail/MimeDates.h"
#include "mail/MimeHeaderLines.h"
#include "mail/MimeText.h"
#include "streams/iconvunit.h"

namespace mail {

using detail::AsciiLowerCase;
using detail::HasHighByte;
using detail::SameTextAscii;
using detail::TrimBlanksView;

// ---------------------------------------------------------------------------
// THeaderAttributes

THeaderAttributes::THeaderAttributes(std::string_view Text, char Separator) : Separator(Separator) {
  Parse(Text);
}

namespace {

// One name=value pair as the scanner found it, before decoding.
struct TRawParameter {
  std::string Name;  // trimmed, lower-cased
  // Quotes and backslash escapes are already removed; encoded words and percent sequences are
  // still in place.
  std::string Value;
};

// Splits an RFC 2231 name: "title*" (segment 0, extended), "title*2"
// (segment 2), "title*2*" (segment 2, extended). False for a plain name.
bool SplitExtendedName(std::string_view Name, std::string& Base, int& Segment, bool& Extended) {
  // Base, Segment and Extended are meaningful only when the result is true, since Extended may be
  // written before a name is rejected. A star in first position leaves no base name, so such a
  // name counts as plain.
  const size_t star = Name.find('*');
  if (star == std::string_view::npos || star == 0) return false;
  std::string_view rest = Name.substr(star + 1);
  Extended = false;
  if (!rest.empty() && rest.back() == '*') {
    Extended = true;
    rest.remove_suffix(1);
  }
  if (rest.empty()) {
    if (!Extended && star + 1 != Name.size()) return false;
    Extended = true;  // "name*": the star was the extension mark
    Segment = 0;
  } else {
    // Four digits at most keep n at 9999 or below, so the sum cannot overflow.
    if (rest.size() > 4) return false;
    int n = 0;
    for (const char c : rest) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    Segment = n;
  }
  Base = std::string(Name.substr(0, star));
  return true;
}

// One piece of a split parameter. Extended means that its value holds percent sequences and, in
// segment 0, may start with a charset and a language.
struct TSegment {
  int Number;
  bool Extended;
  std::string Value;
};

// The joined value of a name's RFC 2231 segments.
std::string JoinSegments(std::vector<TSegment> Segments) {
  // Segments may arrive in any order. The stable sort keeps two with the same number in header
  // order, and a gap in the numbers is simply closed up.
  std::stable_sort(Segments.begin(), Segments.end(),
                   [](const TSegment& a, const TSegment& b) { return a.Number < b.Number; });
  std::string charset;
  std::string joined;
  for (size_t i = 0; i < Segments.size(); ++i) {
    std::string v = Segments[i].Value;
    if (Segments[i].Extended) {
      // Only segment 0 carries the charset prefix; quotes in later segments are ordinary text.
      // "utf-8'en'na%C3%AFve" gives the charset "utf-8" and the text "na%C3%AFve", and the
      // language is dropped. With a single quote mark, the text starts right after it.
      if (i == 0 && Segments[i].Number == 0) {
        const size_t q1 = v.find('\'');
        if (q1 != std::string::npos) {
          const size_t q2 = v.find('\'', q1 + 1);
          charset = v.substr(0, q1);
          v = q2 == std::string::npos ? v.substr(q1 + 1) : v.substr(q2 + 1);
        }
      }
      // Decoding comes after the prefix is cut off, so an encoded quote (%27) in the text is not
      // taken for a delimiter.
      v = DecodeQuotedPrintable(v, false, false, '%');
    }
    joined += v;
  }
  // Converted once, after joining, because a multi-byte character may be split between two
  // segments. Without a charset the bytes stay as they are.
  if (!charset.empty()) joined = streams::ConvertCharset(charset, "utf-8//IGNORE", joined);
  return joined;
}

}  // namespace

// Scans the text behind the first semicolon into raw pairs, then decodes and stores them. The
// previous entries are dropped first, so a text without a semicolon leaves the list empty. For
// example, `attachment; filename="a;b.txt"; Size = 12` gives filename "a;b.txt" and size "12".
void THeaderAttributes::Parse(std::string_view Text) {
  ClearAndFree();
  const std::string text = THeaderValue::Unfold(Text);
  const size_t semi = text.find(';');
  if (semi == std::string::npos) return;

  std::vector<TRawParameter> found;
  size_t token_start = semi + 1;
  std::string name, value;
  bool have_name = false, in_quotes = false, escape = false;
  std::string blanks;  // blanks outside quotes not yet known to be inside the value
  auto store = [&]() {
    // A token without an equals sign never sets have_name and is dropped here.
    if (have_name && !name.empty()) found.push_back({name, value});
    name.clear();
    value.clear();
    blanks.clear();
    have_name = false;
  };
  for (size_t i = semi + 1; i < text.size(); ++i) {
    const char c = text[i];
    // The character after a backslash skips all the tests below and goes into the value as it is,
    // so \" does not end the quotes.
    if (escape) {
      escape = false;
    } else if (c == '"') {
      in_quotes = !in_quotes;
      continue;
    } else if (c == ';' && !in_quotes) {
      token_start = i + 1;
      store();
      in_quotes = false;
      continue;
    } else if (c == '=' && !have_name) {
      // Only the first equals sign of a token ends the name; later ones belong to the value.
      name = AsciiLowerCase(
          detail::TrimView(std::string_view(text).substr(token_start, i - token_start)));
      have_name = true;
      continue;
    } else if (c == '\\' && in_quotes) {
      escape = true;
      continue;
    }
    if (!have_name) continue;
    // Blanks outside quotes count only between parts of the value, so a
    // segment keeps the blanks its quotes hold and loses the others.
    if (!in_quotes && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (!value.empty()) blanks += c;
      continue;
    }
    // Blanks held back are added only once another character follows: `a  b ;` gives "a  b"
    // without the trailing blank.
    value += blanks;
    blanks.clear();
    value += c;
  }
  // The last pair has no semicolon behind it to store it. An unclosed quote also ends here, with
  // the rest of the text as its value.
  store();

  // The RFC 2231 segments of each name, gathered before anything is stored.
  std::map<std::string, std::vector<TSegment>> extended;
  // This needs a pass of its own: a plain "title" may stand before "title*0", and the second pass
  // must already know that the segmented form replaces it.
  for (const auto& p : found) {
    std::string base;
    int segment = 0;
    bool ext = false;
    if (SplitExtendedName(p.Name, base, segment, ext))
      extended[base].push_back({segment, ext, p.Value});
  }
  std::map<std::string, bool> stored;
  for (const auto& p : found) {
    std::string base;
    int segment = 0;
    bool ext = false;
    const bool is_ext = SplitExtendedName(p.Name, base, segment, ext);
    if (!is_ext) base = p.Name;
    auto it = extended.find(base);
    if (it != extended.end()) {
      // The RFC 2231 form is the value, at the place of the name's first use.
      if (stored[base]) continue;
      stored[base] = true;
      SetAttribute(base, TrimBlanksView(JoinSegments(it->second)));
      continue;
    }
    const std::string decoded = DecodeHeaderWords(p.Value, dmUTF8, true, {}, nullptr);
    // A repeated plain name overwrites the earlier value in place, and an empty one removes it:
    // `a=1; a=` leaves no entry for a.
    SetAttribute(p.Name, TrimBlanksView(decoded));
  }
}

// Ignores ASCII case. The pointer is borrowed from the list: Parse, or SetAttribute with an empty
// value, can release the object behind it.
THeaderAttribute* THeaderAttributes::Find(std::string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameTextAscii(GetItem(i)->Name, Name)) return GetItem(i);
  return nullptr;
}

std::string THeaderAttributes::GetAttribute(std::string_view Name) const {
  const THeaderAttribute* a = Find(Name);
  return a ? a->Value : std::string();
}

// An empty Value means "no such parameter", so the list never receives an empty value from here.
// Rebuild relies on this to leave out parameters that are not set.
void THeaderAttributes::SetAttribute(std::string_view Name, std::string_view Value) {
  THeaderAttribute* a = Find(Name);
  if (!Value.empty()) {
    if (a)
      a->Value = std::string(Value);
    else
      Add(core::New<THeaderAttribute>(std::string(Name), std::string(Value)));
  } else if (a) {
    // Taking the entry out of the list does not give up its reference; that is released
    // separately.
    Remove(a);
    core::TRetainable::Release(a);
  }
}

// Writes each entry as separator, blank, name and quoted value, such as `; charset="utf-8"`. It
// appends, so Text must already hold the main value and no older parameters.
void THeaderAttributes::AppendTo(std::string& Text) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const THeaderAttribute* a = GetItem(i);
    std::string v = a->Value;
    // A value that reads as encoded words must be written as one, too.
    if (HasHighByte(v) || v.find('"') != std::string::npos || HasEncodedWord(v) != 0)
      v = EncodeHeaderWord(v, "utf-8", meQuoted);
    std::string escaped;
    escaped.reserve(v.size());
    for (const char c : v) {
      // A line break inside the value could start a new header line, so it is left out.
      if (c == '\r' || c == '\n') continue;
      // Parse drops one backslash of each pair, so doubling them lets the value survive being
      // written and read again.
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    // A name is a token: what cannot stand in one (blanks, controls,
    // quotes, separators) would change how the rest of the header reads.
    bool token = !a->Name.empty();
    for (const char c : a->Name)
      token = token && static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127 &&
              std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
    // Only the output skips the entry; it stays in the list and can still be found.
    if (!token) continue;
    Text += Separator;
    Text += ' ';
    Text += a->Name;
    Text += "=\"";
    Text += escaped;
    Text += '"';
  }
}

std::string THeaderAttributes::Format() const {
  std::string s;
  AppendTo(s);
  return s;
}

// ---------------------------------------------------------------------------
// THeaderValue

THeaderValue::THeaderValue(std::string_view Text, TMimePart* Owner)
    : Owner(Owner), value_(EncodeText(Text)) {}

core::Ref<THeaderValue> THeaderValue::CreateParsed(std::string_view Raw, TMimePart* Owner) {
  return ParsedAs<THeaderValue>(Raw, Owner);
}

// Drops every CR and turns each LF, with the blanks and tabs after it, into one blank: "a\r\n\t b"
// becomes "a b". Blanks before a line break are kept.
std::string THeaderValue::Unfold(std::string_view Text) {
  std::string r;
  r.reserve(Text.size());
  bool skipping = false;
  for (const char c : Text) {
    if (c == '\r') continue;
    if (c == '\n') {
      r += ' ';
      skipping = true;
      continue;
    }
    if (skipping && (c == ' ' || c == '\t')) continue;
    skipping = false;
    r += c;
  }
  return r;
}

// Line breaks in the given text become blanks first, so the only breaks in the result come from
// the encoding or folding done here. Text with 8-bit bytes is encoded as UTF-8 base64 words; pure
// ASCII text is only folded.
std::string THeaderValue::EncodeText(std::string_view Text) {
  std::string s(Text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  if (HasHighByte(s)) return EncodeHeaderIfNeeded(s, "utf-8", meBase64);
  FoldHeaderLine(s, ' ', 78);
  return s;
}

std::string THeaderValue::DecodeText(std::string_view Raw) {
  return THeaderTools::DecodeHeaderText(Unfold(Raw), Owner, nullptr);
}

// Parses the parameters on the first lookup; later calls use the same list. The result is null
// when the name is absent.
THeaderAttribute* THeaderValue::FindAttribute(std::string_view Name) {
  if (!attributes_) ParseAttributes();
  return attributes_->Find(Name);
}

std::string THeaderValue::GetAttribute(std::string_view Name) {
  const THeaderAttribute* a = FindAttribute(Name);
  return a ? a->Value : std::string();
}

// KeepUnmodified is for Rebuild, which writes value_ itself. Other changes must set Modified, or
// GetValue would go on returning the old text.
void THeaderValue::SetAttribute(std::string_view Name, std::string_view Value,
                                bool KeepUnmodified) {
  if (!attributes_) attributes_ = core::MakeRef<THeaderAttributes>(';');
  attributes_->SetAttribute(Name, Value);
  if (!KeepUnmodified) Modified = true;
}

void THeaderValue::SetValue(std::string_view Text) {
  value_ = std::string(Text);
  // The given text is now the value. A pending Modified would make the next GetValue run Rebuild
  // over it.
  Modified = false;
}

void THeaderValue::ParseAttributes() {
  // GetValue comes before the test of attributes_ because it may run Rebuild, which can create the
  // list.
  const std::string text = GetValue();
  if (attributes_)
    attributes_->Parse(text);
  else
    attributes_ = core::MakeRef<THeaderAttributes>(text, ';');
}

// Appends to value_, so Rebuild must first reset value_ to the bare main value; otherwise the
// parameters would appear twice.
void THeaderValue::StoreAttributes() {
  if (attributes_) attributes_->AppendTo(value_);
}

THeaderValue* THeaderValue::SetRawValue(std::string_view Text) {
  value_ = std::string(Text);
  Modified = false;
  return this;
}

// Several field changes in a row cost one Rebuild, done here. A value that was only read comes
// back exactly as it was stored.
std::string THeaderValue::GetValue() {
  if (Modified) {
    Rebuild();
    Modified = false;
  }
  return value_;
}

std::string THeaderValue::GetText() {
  return DecodeText(GetValue());
}

void THeaderValue::SetText(std::string_view Text) {
  SetRawValue(EncodeText(Text));
}

std::string THeaderValue::GetMainValue() {
  const std::string v = GetValue();
  // Without a semicolon, find gives npos and the whole value is taken. v must be a named variable
  // because the view points into it.
  return std::string(TrimBlanksView(std::string_view(v).substr(0, v.find(';'))));
}

// ---------------------------------------------------------------------------
// TContentTypeHeader

TContentTypeHeader::TContentTypeHeader(std::string_view MimeType, std::string_view Charset,
                                       std::string_view Boundary, std::string_view Name)
    : THeaderValue(TBlankHeader{}),
      MimeType(AsciiLowerCase(MimeType)),
      Boundary(Boundary),
      Charset(Charset),
      Name(Name) {
  // Qualified because a virtual call in a constructor reaches this class's version, not that of a
  // derived class.
  TContentTypeHeader::Rebuild();
}

void TContentTypeHeader::SetValue(std::string_view Text) {
  // Must come first: it clears Modified, so the GetValue calls below read the new text instead of
  // rebuilding it from the old fields.
  THeaderValue::SetValue(Text);
  // A list parsed from an earlier value would answer for that value.
  if (attributes_) attributes_->Parse(value_);
  const std::string main = GetMainValue();
  // Cuts at the first blank as well, so "Text/Plain foo" gives "text/plain".
  MimeType = AsciiLowerCase(std::string_view(main).substr(0, main.find(' ')));
  IsMultipart = HasMainType("multipart");
  Boundary = GetAttribute("boundary");
  Charset = GetAttribute("charset");
  Name = GetAttribute("name");
}

// Starts again from the bare type and appends the whole parameter list, so parameters without a
// field of their own, such as "format", are kept. "text/plain" with charset "utf-8" and nothing
// else gives `text/plain; charset="utf-8"`.
void TContentTypeHeader::Rebuild() {
  IsMultipart = HasMainType("multipart");
  // The new boundary is kept in the field, so later rebuilds write the same one and it still
  // matches the body.
  if (IsMultipart && Boundary.empty()) Boundary = THeaderTools::NewBoundary();
  value_ = MimeType;
  SetAttribute("charset", Charset, true);
  SetAttribute("boundary", Boundary, true);
  SetAttribute("name", Name, true);
  StoreAttributes();
}

// Without a slash the whole type counts as the main type and SubType is empty.
std::string TContentTypeHeader::MainType() const {
  return MimeType.substr(0, MimeType.find('/'));
}

std::string TContentTypeHeader::SubType() const {
  const size_t slash = MimeType.find('/');
  return slash == std::string::npos ? std::string() : MimeType.substr(slash + 1);
}

bool TContentTypeHeader::HasMainType(std::string_view Type) const {
  return MainType() == Type;
}

bool TContentTypeHeader::IsMimeType(std::string_view Type) const {
  return THeaderTools::SameMimeType(MimeType, Type);
}

std::string TContentTypeHeader::GetCharset() const {
  return DetectedCharset.empty() ? Charset : DetectedCharset;
}

// Guesses at most once with success, and only when no charset is declared. Pure ASCII text is
// passed over unless Force is set, so a later text with 8-bit bytes can still decide.
void TContentTypeHeader::DetectCharset(std::string_view Text, bool Force) {
  if (!Charset.empty() || !DetectedCharset.empty() || Text.empty()) return;
  if (Force || HasHighByte(Text)) DetectedCharset = GuessCharset(Text);
}

// The guess made from header text is kept apart from DetectedCharset, so it does not affect what
// GetCharset reports. The first text that yields a guess decides for all later calls.
std::string TContentTypeHeader::HeaderCharset(std::string_view Text) {
  if (!Charset.empty()) return Charset;
  if (GuessedHeaderCharset.empty() && !Text.empty()) GuessedHeaderCharset = GuessCharset(Text);
  return GuessedHeaderCharset;
}

void TContentTypeHeader::SetMimeType(std::string_view Type) {
  MimeType = std::string(Type);
  Modified = true;
}

// The field and the list entry change together: Rebuild writes the entry from the field, while
// GetAttribute reads the entry. SetCharset and SetName follow the same rule.
void TContentTypeHeader::SetBoundary(std::string_view Text) {
  Boundary = std::string(Text);
  SetAttribute("boundary", Text);
}

void TContentTypeHeader::SetCharset(std::string_view Text) {
  Charset = std::string(Text);
  SetAttribute("charset", Text);
}

void TContentTypeHeader::SetName(std::string_view Text) {
  Name = std::string(Text);
  SetAttribute("name", Text);
}

// The type alone does not tell encrypted from signed, as both use pkcs7-mime; smime-type decides,
// and without it both tests are false. Neither method is const because GetAttribute may parse or
// rebuild.
bool TContentTypeHeader::IsEncrypted() {
  return (MimeType == "application/x-pkcs7-mime" || MimeType == "application/pkcs7-mime") &&
         SameTextAscii(GetAttribute("smime-type"), "enveloped-data");
}

bool TContentTypeHeader::IsSigned() {
  if (MimeType == "multipart/signed" || MimeType == "application/x-pkcs7-signature" ||
      MimeType == "application/pkcs7-signature")
    return true;
  return (MimeType == "application/x-pkcs7-mime" || MimeType == "application/pkcs7-mime") &&
         SameTextAscii(GetAttribute("smime-type"), "signed-data");
}

// ---------------------------------------------------------------------------
// TContentTransferEncodingHeader

TContentTransferEncodingHeader::TContentTransferEncodingHeader(TMIMEEncoding Encoding)
    : THeaderValue(TBlankHeader{}), Encoding(Encoding) {
  TContentTransferEncodingHeader::Rebuild();
}

// The whole trimmed value must match, in any case. Anything else is treated as 7bit, while value_
// keeps the text as received until SetEncoding is called.
void TContentTransferEncodingHeader::SetValue(std::string_view Text) {
  THeaderValue::SetValue(Text);
  const std::string t = AsciiLowerCase(detail::TrimView(Text));
  if (t == "base64")
    Encoding = meBase64;
  else if (t == "quoted-printable")
    Encoding = meQuoted;
  else if (t == "8bit")
    Encoding = me8bit;
  else
    Encoding = me7bit;
}

void TContentTransferEncodingHeader::Rebuild() {
  switch (Encoding) {
    case meBase64:
      value_ = "base64";
      break;
    case me7bit:
      value_ = "7bit";
      break;
    case meQuoted:
      value_ = "quoted-printable";
      break;
    default:
      value_ = "8bit";
      break;
  }
}

void TContentTransferEncodingHeader::SetEncoding(TMIMEEncoding Value) {
  Encoding = Value;
  Modified = true;
}

// ---------------------------------------------------------------------------
// TContentDispositionHeader

TContentDispositionHeader::TContentDispositionHeader(std::string_view DispositionType,
                                                     std::string_view FileName)
    : THeaderValue(TBlankHeader{}), FileName(FileName), DispositionType(DispositionType) {
  TContentDispositionHeader::Rebuild();
}

void TContentDispositionHeader::SetValue(std::string_view Text) {
  THeaderValue::SetValue(Text);
  // A list left from an earlier value would otherwise answer the filename lookup below.
  if (attributes_) attributes_->Parse(value_);
  DispositionType = AsciiLowerCase(GetMainValue());
  FileName = GetAttribute("filename");
}

void TContentDispositionHeader::Rebuild() {
  value_ = DispositionType;
  SetAttribute("filename", FileName, true);
  StoreAttributes();
}

void TContentDispositionHeader::SetDispositionType(std::string_view Text) {
  DispositionType = std::string(Text);
  Modified = true;
}

// The file name goes in decoded; AppendTo encodes or escapes it when the text is built.
void TContentDispositionHeader::SetFileName(std::string_view Text) {
  FileName = std::string(Text);
  SetAttribute("filename", Text);
}

// ---------------------------------------------------------------------------
// TPriorityHeader

TPriorityHeader::TPriorityHeader(int32_t Priority)
    : THeaderValue(TBlankHeader{}), Priority(Priority) {
  TPriorityHeader::Rebuild();
}

// Reads the leading number and ignores what follows, so "1 (Highest)" gives 1. No digits, or a
// number outside the int32 range, gives 0.
void TPriorityHeader::SetValue(std::string_view Text) {
  THeaderValue::SetValue(Text);
  std::string_view t = detail::TrimView(Text);
  if (!t.empty() && t[0] == '$') {
    Priority = core::StrToIntVal(t, false);
    return;
  }
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  int64_t n = 0;
  size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    n = n * 10 + (t[i] - '0');
    // Stops before n can overflow 64 bits. 2147483648 itself must pass, because with a minus sign
    // it is the valid INT32_MIN.
    if (n > INT32_MAX + int64_t(1)) break;
  }
  if (negative) n = -n;
  Priority = digits == 0 || n > INT32_MAX || n < INT32_MIN ? 0 : int32_t(n);
}

void TPriorityHeader::Rebuild() {
  value_ = std::to_string(Priority);
}

void TPriorityHeader::SetPriority(int32_t Value) {
  Priority = Value;
  Modified = true;
}

// ---------------------------------------------------------------------------
// TDateHeader

TDateHeader::TDateHeader(int32_t ZoneMinutes, core::TDateTime LocalTime)
    : THeaderValue(TBlankHeader{}),
      DateUTC(LocalTime - ZoneMinutes / 1440.0),
      ZoneMinutes(ZoneMinutes) {
  // DateUTC is local time less the offset in days: 14:00 at +120 minutes is 12:00 UTC. The divisor
  // 1440.0 is floating-point, as an integer division would turn every offset below one day into 0.
  TDateHeader::Rebuild();
}

core::Ref<TDateHeader> TDateHeader::CreateUTC(core::TDateTime Time) {
  auto d = core::MakeRef<TDateHeader>(TBlankHeader{});
  d->DateUTC = Time;
  d->ZoneMinutes = 0;
  d->Rebuild();
  return d;
}

void TDateHeader::SetValue(std::string_view Text) {
  THeaderValue::SetValue(Text);
  // The parser also fills ZoneMinutes, so a later Rebuild can write the date in the sender's zone.
  // Until a change, GetValue returns the date text as received.
  DateUTC = ParseRFC822Date(Text, true, false, &ZoneMinutes);
}

void TDateHeader::Rebuild() {
  value_ = FormatDateTimeRFC822(LocalTime(), false, FormatZoneOffset(ZoneMinutes));
}

// Resets the zone too, so the rebuilt text shows the time with a zero offset instead of the zone
// of an earlier value.
void TDateHeader::SetUTC(core::TDateTime Time) {
  DateUTC = Time;
  ZoneMinutes = 0;
  Modified = true;
}

}  // namespace mail
