/*
 * Holds the tree of mail parts and answers questions from it. A part's bytes come either from its
 * recorded positions over a source reader or, when it has no bounded source, from composing it out
 * of its headers and children; WriteTo chooses between the two. Edits to parts and headers go
 * through Modify, which collects flags on the root. The marshal form stores positions, headers and
 * children but no body bytes, so loading it needs a stream that supplies the source. Searches walk
 * the tree depth first, and the body text methods are built on them.
 */
#include "mail/MailParts.h"

#include <vector>

#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "crypto/HashClasses.h"
#include "mail/ASN1Class.h"
#include "mail/MailMimeStream.h"
#include "mail/MailParserLimits.h"
#include "mail/MimeDates.h"
#include "mail/MimeHTML.h"
#include "mail/MimeText.h"
#include "mail/TNEFStreamReader.h"
#include "streams/RegexUnit.h"
#include "streams/StreamClasses.h"
#include "streams/iconvunit.h"

namespace mail {

// ---------------------------------------------------------------------------
// EMailParsingFailed

struct EMailParsingFailed::TIdentity {
  // Copies of the header texts, so the exception can still be read after the tree it describes has
  // been released.
  std::string From, To, MessageID, HashID;
};

namespace {

EMailParsingFailed::TIdentity IdentityOf(TMimePart* Structure) {
  EMailParsingFailed::TIdentity id;
  if (Structure != nullptr) {
    id.From = Structure->GetHeaderText("from:");
    id.To = Structure->GetHeaderText("to:");
    id.MessageID = Structure->GetHeaderText("message-id:");
    // GetHashID would compose the whole message to compute a missing hash, so only one that exists
    // already is taken. A null Structure gives empty strings.
    if (Structure->HasHashID()) id.HashID = Structure->GetHashID();
  }
  return id;
}

// The message "Parsing mail body failed." with ID a, sender b and recipient c gives "Parsing mail
// body failed. Mail Message-ID: a, From: b, To: c."; a hash, if known, is added before the final
// full stop.
std::string FailureText(std::string_view Message, const EMailParsingFailed::TIdentity& Id) {
  std::string s;
  if (!Message.empty()) {
    s = std::string(Message);
    s += ' ';
  }
  s += "Mail Message-ID: " + Id.MessageID + ", From: " + Id.From + ", To: " + Id.To;
  if (!Id.HashID.empty()) s += " Hash ID: " + Id.HashID;
  s += '.';
  return s;
}

}  // namespace

// Reads the identity once and delegates, so that the message text and the fields are made from the
// same values.
EMailParsingFailed::EMailParsingFailed(const std::exception* Cause, std::string_view Message,
                                       TMimePart* Structure, core::TExceptionFrames Frames)
    : EMailParsingFailed(Cause, Message, IdentityOf(Structure), Frames) {}

// The base class is initialized first, so FailureText sees Identity whole before its strings are
// moved into the members.
EMailParsingFailed::EMailParsingFailed(const std::exception* Cause, std::string_view Message,
                                       TIdentity Identity, core::TExceptionFrames Frames)
    : EMailParserException(Cause, FailureText(Message, Identity), Frames),
      From(std::move(Identity.From)),
      To(std::move(Identity.To)),
      MessageID(std::move(Identity.MessageID)),
      HashID(std::move(Identity.HashID)) {}

// ---------------------------------------------------------------------------
// TMimePart: tree

TMimePart::TMimePart(TMimePart* Parent)
    : Root(Parent ? Parent->Root : this),
      Parent(Parent),
      Headers(core::MakeRef<TMimeHeaders>()),
      Children(core::MakeRef<TMimePartList>()) {}

TMimePart::~TMimePart() = default;

// Sets the level and number of the child itself, not of parts already below it, so a part is best
// added before it is filled. The list takes over the caller's reference.
void TMimePart::AddChild(TMimePart* Child) {
  Child->Parent = this;
  Child->Level = Level + 1;
  Child->PartNumber = ChildPartNumber(Children->Count() + 1);
  Children->Add(Child);
  Modify(mfPart);
}

// Later siblings move up: with "2" removed from "1", "2", "3", the last becomes "2".
void TMimePart::RemoveChild(TMimePart* Child) {
  Children->Remove(Child);
  RenumberChildren();
  Modify(mfPart);
}

// Below part "2" the third child is "2.3"; below a root without a number it is plain "3".
std::string TMimePart::ChildPartNumber(int32_t N) const {
  return PartNumber.empty() ? std::to_string(N) : PartNumber + "." + std::to_string(N);
}

void TMimePart::RenumberChildren() {
  for (int32_t i = 0; i < Children->Count(); ++i)
    Children->GetItem(i)->PartNumber = ChildPartNumber(i + 1);
}

// A message of one part is numbered "1". A root with children keeps its empty number, so that they
// are "1" and "2" rather than "1.1" and "1.2".
void TMimePart::EnsurePartNumber() {
  if (Children->Count() == 0 && PartNumber.empty()) PartNumber = "1";
}

int32_t TMimePart::ChildCount() const {
  return Children->Count();
}

TMimePart* TMimePart::GetChild(int32_t Index) const {
  return Children->GetItem(Index);
}

// Flags gather on the root whichever part was changed: 1 for the part tree, 2 for a header of a
// lower part, 4 for a header of the root itself. mfClear from any part wipes them all.
void TMimePart::Modify(TModifyFlag Flag) {
  TMimePart* root = Root ? Root : this;
  switch (Flag) {
    case mfClear:
      root->ModifyFlags = 0;
      break;
    case mfPart:
      root->ModifyFlags |= 1;
      break;
    case mfHeader:
      root->ModifyFlags |= (root == this) ? 4 : 2;
      break;
  }
}

// ---------------------------------------------------------------------------
// TMimePart: headers

THeaderValue* TMimePart::AddHeader(std::string_view Name, std::string_view Text) {
  return AddHeaderValue(Name, core::MakeRef<THeaderValue>(Text, this));
}

THeaderValue* TMimePart::AddHeaderValue(std::string_view Name, core::Ref<THeaderValue> Value) {
  // Taken before the move empties Value. The pointer returned is borrowed from the header list.
  THeaderValue* v = Value.get();
  Headers->AddValue(Name, std::move(Value));
  Modify(mfHeader);
  return v;
}

THeaderValue* TMimePart::AddHeaderItem(THeaderItem* Item) {
  // The list takes over one reference, so the caller keeps its own.
  Item->Retain();
  Headers->Add(Item);
  Modify(mfHeader);
  return Item->Value.get();
}

// CreateValue is given the name as well, so the value can be of a special class such as
// TContentTypeHeader; AddHeader makes a plain THeaderValue.
THeaderValue* TMimePart::AddParsedHeader(std::string_view Name, std::string_view Raw) {
  return AddHeaderValue(Name, THeaderItem::CreateValue(Name, Raw, this));
}

void TMimePart::RemoveHeader(std::string_view Name) {
  Headers->RemoveByName(Name);
  Modify(mfHeader);
}

void TMimePart::RemoveHeaderItem(THeaderItem* Item) {
  Headers->RemoveItem(Item);
  Modify(mfHeader);
}

THeaderValue* TMimePart::ReplaceHeader(std::string_view Name, core::Ref<THeaderValue> Value) {
  // Removal goes by name, so it has to come before the new value is added.
  RemoveHeader(Name);
  return AddHeaderValue(Name, std::move(Value));
}

THeaderList* TMimePart::FindHeaderList(std::string_view Name) const {
  return Headers->FindList(Name);
}

// Gives the first header of that name, or null; repeated headers are reached through
// FindHeaderList.
THeaderValue* TMimePart::FindHeaderValue(std::string_view Name) const {
  THeaderList* list = Headers->FindList(Name);
  return list && list->Count() > 0 ? list->GetItem(0)->Value.get() : nullptr;
}

std::string TMimePart::GetHeaderText(std::string_view Name) const {
  THeaderValue* v = FindHeaderValue(Name);
  return v ? v->GetText() : std::string();
}

THeaderList& TMimePart::HeaderItems() const {
  return Headers->Items();
}

THeaderList* TMimePart::FirstHeaderList() {
  return Headers->FirstList();
}

// ---------------------------------------------------------------------------
// TMimePart: source and identity

void TMimePart::RequireStream() const {
  if (!MimeStream) throw EMailParserException(nullptr, "TMimePart must be loaded from stream");
}

// Equal positions mean the source holds no header block for this part, only a body. Its header
// text then has to be made from Headers.
bool TMimePart::HeadersInMemory() const {
  return MimeStream && MimeStream->StartPos == MimeStream->BodyStart;
}

int64_t TMimePart::BodySize() const {
  return MimeStream ? MimeStream->GetBodySize() : 0;
}

int32_t TMimePart::LineCount() const {
  return MimeStream ? MimeStream->LineCount : -1;
}

int64_t TMimePart::TotalSize() {
  if (!MimeStream) return -1;
  // The 2 is the empty line after the headers: 300 bytes of headers and a body of 1000 make 1302.
  if (HeadersInMemory()) return BodySize() + int64_t(Headers->AllText().size()) + 2;
  return MimeStream->GetSize();
}

// A parsed message normally has its hash from the parser. Otherwise the SHA-1 of the composed
// message is computed on the first call and kept; a part that is not a TMailStructure gives an
// empty string.
std::string TMimePart::GetHashID() {
  if (HashID.empty())
    if (auto* s = dynamic_cast<TMailStructure*>(this)) {
      streams::THashStream h(crypto::THash_SHA1::Class());
      s->WriteComposed(&h, false);
      HashID = h.GetDigest();
    }
  return HashID;
}

// Offset counts from the start of the body with BodyOnly, else from the start of the headers. A
// Count of 0 or less means everything up to the end.
void TMimePart::CopySource(core::TStream* Stream, int64_t Offset, int64_t Count, bool BodyOnly) {
  RequireStream();
  if (Offset < 0) Offset = 0;
  int64_t start = 0, size = 0;
  if (BodyOnly) {
    start = MimeStream->BodyStart;
    size = BodySize();
  } else {
    start = MimeStream->StartPos;
    if (HeadersInMemory()) {
      const std::string h = Headers->AllText() + "\r\n";
      // The range may span made-up headers and source body. With 300 bytes of headers, Offset 250
      // and Count 100, 50 bytes are written here, and the body copy below goes on with Offset 0
      // and Count 50.
      if (Offset < int64_t(h.size())) {
        int64_t n = int64_t(h.size()) - Offset;
        if (Count > 0 && Count < n) n = Count;
        streams::TStreamTools::WriteString(std::string_view(h).substr(size_t(Offset), size_t(n)),
                                           Stream);
        Offset = 0;
        if (Count > 0) {
          Count -= n;
          // Must stop here, because a Count of 0 carried on would mean the whole body.
          if (Count == 0) return;
        }
      } else {
        // From here on Offset is relative to the body.
        Offset -= int64_t(h.size());
      }
      size = BodySize();
    } else {
      size = TotalSize();
    }
  }
  // An offset at or past the end writes nothing more, and a Count that is too large is cut to what
  // is left.
  if (Offset >= size) return;
  const int64_t n = Count > 0 ? std::min(Count, size - Offset) : size - Offset;
  if (dynamic_cast<TTNEFStreamReader*>(MimeStream->Reader)) {
    // A TNEF part's bytes are made by its reader: they are read from the
    // start of its body.
    TMimeStreamStream view(MimeStream.get(), 0);
    streams::TStreamTools::CopyStream(&view, Stream, Offset, n, false);
    return;
  }
  streams::TStreamTools::CopyStream(MimeStream->Reader, Stream, start + Offset, n, false);
}

void TMimePart::WriteTo(core::TStream* Stream, bool BodyOnly) {
  // EndPos 0 means the body has no known end in a source, so the part is composed instead.
  if (MimeStream && MimeStream->EndPos != 0) {
    CopySource(Stream, 0, 0, BodyOnly);
  } else if (auto* s = dynamic_cast<TMailStructure*>(this)) {
    s->WriteComposed(Stream, BodyOnly);
  }
}

// ---------------------------------------------------------------------------
// TMimePart: marshal form

std::string TMimePart::ToMarshal(bool WithHash) {
  // The form is a sequence of the optional hash, the positions, a sequence of headers and a
  // sequence of children. FromMarshalAt reads the same order, so the two must change together.
  RequireStream();
  std::string content;
  if (WithHash) content += TASN1Class::EncodeObject(HashID, asnOctetString);
  std::string ms;
  MimeStream->ToMarshal(ms, this);
  content += ms;
  std::string headers;
  for (int32_t i = 0; i < Headers->Items().Count(); ++i)
    headers += Headers->Items().GetItem(i)->ToMarshal();
  content += TASN1Class::EncodeObject(headers, asnSequence);
  // Only the outermost part carries a hash; children are written and read without one.
  std::string children;
  for (int32_t i = 0; i < Children->Count(); ++i)
    children += Children->GetItem(i)->ToMarshal(false);
  content += TASN1Class::EncodeObject(children, asnSequence);
  return TASN1Class::EncodeObject(content, asnSequence);
}

namespace {

[[noreturn]] void Invalid() {
  throw EMailParserException(nullptr, MarshalInvalid);
}

// Leaves the reader inside the sequence, so every call needs its LeaveSequence; FromMarshalAt has
// three of each.
void EnterChecked(TASN1Class& Reader) {
  int32_t type = 0;
  Reader.ReadItem(type, true, arfNoConstructedValue);
  if (type != asnSequence || Reader.Error()) Invalid();
}

}  // namespace

void TMimePart::FromMarshal(TASN1Class& Reader, streams::TStreamReader* SourceReader, bool Rebase,
                            bool OwnsReader, bool WithHash) {
  // Depth starts at the part's own level, so a form loaded into a deeper part has less nesting
  // left.
  FromMarshalAt(Reader, SourceReader, Rebase, OwnsReader, WithHash, Level);
}

void TMimePart::FromMarshalAt(TASN1Class& Reader, streams::TStreamReader* SourceReader, bool Rebase,
                              bool OwnsReader, bool WithHash, int32_t Depth) {
  // Tested before anything is read or created, which bounds the recursion by the limit rather than
  // by the data.
  if (Depth > MaxPartDepth) Invalid();
  EnterChecked(Reader);
  if (WithHash) {
    int32_t type = 0;
    HashID = Reader.ReadItem(type);
    if (type != asnOctetString || Reader.Error()) Invalid();
  }
  // Has to precede the children, which are given this part's reader as their default and do not
  // own it.
  MimeStream = TMimeStream::FromMarshal(Reader, this, SourceReader, Rebase, OwnsReader);
  EnterChecked(Reader);
  while (!Reader.AtEnd()) {
    core::Ref<THeaderItem> item = THeaderItem::FromMarshal(Reader, this);
    // Detach hands the item's reference over to the list.
    Headers->Add(item.Detach());
  }
  Reader.LeaveSequence();
  EnterChecked(Reader);
  while (!Reader.AtEnd()) {
    auto* child = core::New<TMailStructure>(this, nullptr, false);
    // Added before it is read, so a child that turns out invalid is released with the tree.
    AddChild(child);
    child->FromMarshalAt(Reader, MimeStream->Reader, false, false, false, Depth + 1);
  }
  Reader.LeaveSequence();
  Reader.LeaveSequence();
  // Catches errors met while leaving the sequences or ending the loops, which the checks on single
  // items do not see.
  if (Reader.Error()) Invalid();
  // AddChild set the part flag during loading; a loaded tree counts as unchanged.
  Modify(mfClear);
}

// ---------------------------------------------------------------------------
// TMailStructure

TMailStructure::TMailStructure(core::Ref<TContentTypeHeader> ContentType, bool WithDefaults)
    : TMailStructure(nullptr, std::move(ContentType), WithDefaults) {}

TMailStructure::TMailStructure(TMimePart* Parent, core::Ref<TContentTypeHeader> ContentType,
                               bool WithDefaults)
    : TMimePart(Parent) {
  // The parser and the marshal loader pass false for parts they fill themselves, which must not
  // gain headers the source lacks.
  if (WithDefaults) {
    AddHeader("MIME-Version: ", "1.0");
    AddHeaderValue("Date: ", TDateHeader::CreateUTC(NowUTC()));
  }
  if (ContentType) AddHeaderValue("Content-Type: ", std::move(ContentType));
}

template <class T>
T* TMailStructure::TypedHeader(std::string_view Name, bool Create,
                               core::Ref<T> (*Make)(TMailStructure*)) {
  // Only a missing header is created. If one exists but its value is of another class, the result
  // is null even with Create, and no second header is added.
  THeaderValue* v = FindHeaderValue(Name);
  if (v == nullptr && Create) v = AddHeaderValue(Name, Make(this));
  return dynamic_cast<T*>(v);
}

namespace {

core::Ref<TRecipientHeader> NewRecipients(TMailStructure* Owner) {
  return core::MakeRef<TRecipientHeader>(Owner);
}
core::Ref<THeaderValue> NewPlain(TMailStructure* Owner) {
  return core::MakeRef<THeaderValue>(std::string_view{}, Owner);
}

}  // namespace

TRecipientHeader* TMailStructure::GetFrom(bool C) {
  return TypedHeader<TRecipientHeader>("From: ", C, [](TMailStructure* o) {
    auto h = NewRecipients(o);
    // A new From header starts with one empty entry to fill in; the other recipient headers start
    // without entries.
    h->AddEmpty();
    return h;
  });
}
TRecipientHeader* TMailStructure::GetTo(bool C) {
  return TypedHeader<TRecipientHeader>("To: ", C, NewRecipients);
}
TRecipientHeader* TMailStructure::GetCc(bool C) {
  return TypedHeader<TRecipientHeader>("Cc: ", C, NewRecipients);
}
TRecipientHeader* TMailStructure::GetBcc(bool C) {
  return TypedHeader<TRecipientHeader>("Bcc: ", C, NewRecipients);
}
TRecipientHeader* TMailStructure::GetReplyTo(bool C) {
  return TypedHeader<TRecipientHeader>("Reply-To: ", C, NewRecipients);
}
TRecipientHeader* TMailStructure::GetSms(bool C) {
  return TypedHeader<TRecipientHeader>("Sms: ", C, NewRecipients);
}
THeaderValue* TMailStructure::GetSubject(bool C) {
  return TypedHeader<THeaderValue>("Subject: ", C, NewPlain);
}
THeaderValue* TMailStructure::GetMessageId(bool C) {
  return TypedHeader<THeaderValue>("Message-Id: ", C, NewPlain);
}
THeaderValue* TMailStructure::GetInReplyTo(bool C) {
  return TypedHeader<THeaderValue>("In-Reply-To: ", C, NewPlain);
}
TPriorityHeader* TMailStructure::GetXPriority(bool C) {
  return TypedHeader<TPriorityHeader>(
      "X-Priority: ", C, [](TMailStructure*) { return core::MakeRef<TPriorityHeader>(3); });
}
TDateHeader* TMailStructure::GetDate(bool C) {
  return TypedHeader<TDateHeader>("Date: ", C, [](TMailStructure*) {
    const core::TDateTime now = NowUTC();
    // The bias is what local time lacks to UTC, so its sign is turned: a bias of -120 gives zone
    // 120. The date is then UTC plus 120/1440 of a day, two hours.
    const int32_t zone = -TimeZoneBiasMinutes(now);
    return core::MakeRef<TDateHeader>(zone, now + zone / 1440.0);
  });
}
TContentTypeHeader* TMailStructure::GetContentType(bool C) {
  return TypedHeader<TContentTypeHeader>("Content-Type: ", C, [](TMailStructure*) {
    return core::MakeRef<TContentTypeHeader>(TBlankHeader{});
  });
}
TContentTransferEncodingHeader* TMailStructure::GetContentTransferEncoding(bool C) {
  return TypedHeader<TContentTransferEncodingHeader>(
      "Content-Transfer-Encoding: ", C,
      [](TMailStructure*) { return core::MakeRef<TContentTransferEncodingHeader>(me7bit); });
}
TContentDispositionHeader* TMailStructure::GetContentDisposition(bool C) {
  return TypedHeader<TContentDispositionHeader>("Content-Disposition: ", C, [](TMailStructure*) {
    return core::MakeRef<TContentDispositionHeader>(TBlankHeader{});
  });
}

bool TMailStructure::IsSignedPart() {
  TContentTypeHeader* ct = GetContentType();
  return ct && ct->IsSigned();
}

bool TMailStructure::IsHTMLPart() {
  TContentTypeHeader* ct = GetContentType();
  return ct && ct->IsHTML();
}

bool TMailStructure::IsTNEFPart() {
  TContentTypeHeader* ct = GetContentType();
  // True only once the TNEF body has been unpacked into children; one left as a leaf answers
  // false.
  return ct && ct->IsMimeType("application/ms-tnef") && ChildCount() > 0;
}

// Collects in the order To, Cc, Bcc, over repeated headers too. Duplicates are kept.
core::Ref<TRecipientList> TMailStructure::AllRecipients() {
  auto list = core::MakeRef<TRecipientList>();
  for (const char* name : {"To: ", "Cc: ", "Bcc: "}) {
    THeaderList* headers = FindHeaderList(name);
    if (!headers) continue;
    for (int32_t i = 0; i < headers->Count(); ++i) {
      auto* r = dynamic_cast<TRecipientHeader*>(headers->GetItem(i)->Value.get());
      if (!r) continue;
      for (int32_t k = 0; k < r->Recipients->Count(); ++k) {
        TRecipientItem* item = r->Recipients->GetItem(k);
        // The item stays in its header as well, so the list needs a reference of its own. Changing
        // an item through the list changes the header's recipient.
        item->Retain();
        list->Add(item);
      }
    }
  }
  return list;
}

// ---------------------------------------------------------------------------
// Search

namespace {

// The criteria's regular expressions, compiled once per search.
struct TCompiled {
  // An expression stays null when its criterion is empty, and Match then answers false, so a
  // criterion that was not given matches nothing.
  streams::TRegex Name = nullptr, Type = nullptr, Stop = nullptr;
  TCompiled(const TMimeFindAttributes& C) {
    if (!C.NameMask.empty()) Name = streams::RegexCompile(C.NameMask, streams::reCaseless);
    if (!C.ContentType.empty()) Type = streams::RegexCompile(C.ContentType, streams::reCaseless);
    if (!C.StopContentType.empty())
      Stop = streams::RegexCompile(C.StopContentType, streams::reCaseless);
  }
  ~TCompiled() {
    streams::RegexFree(Name);
    streams::RegexFree(Type);
    streams::RegexFree(Stop);
  }
  static bool Match(streams::TRegex R, std::string_view S) {
    return R != nullptr && streams::RegexMatchOnce(R, S) > 0;
  }
};

}  // namespace

// Tests the part before its children, depth first. Stopped ends the whole search through all
// levels of recursion. Regexes is really a TCompiled, a type local to these functions, and must
// outlive the call.
bool TMailStructure::FindIn(TMimePart* Part, const TMimeFindAttributes& C, TMimePartList* List,
                            int32_t MaxCount, bool& Stopped, void* Regexes) {
  auto& rx = *static_cast<TCompiled*>(Regexes);
  auto* ct = dynamic_cast<TContentTypeHeader*>(Part->FindHeaderValue("Content-Type: "));
  bool stop_here = false;
  // A part without a Content-Type is taken at once and ends the search, whatever MaxCount says.
  if (C.MatchUntyped && ct == nullptr) {
    Part->Retain();
    List->Add(Part);
    Stopped = true;
    return true;
  }
  std::string name = ct ? ct->Name : std::string();
  // The name in Content-Type comes first; the file name of Content-Disposition is used only when
  // that is empty.
  if (name.empty())
    if (auto* cd = dynamic_cast<TContentDispositionHeader*>(
            Part->FindHeaderValue("Content-Disposition: ")))
      name = cd->FileName;
  const std::string type = ct ? ct->MimeType : std::string();
  // SkipNamed passes over the named part itself; its children are still searched.
  if (!(C.SkipNamed && !name.empty())) {
    bool match = false;
    if (!C.NameMask.empty() && !name.empty() && TCompiled::Match(rx.Name, name)) match = true;
    if (!match && !C.ContentID.empty()) {
      if (THeaderValue* id = Part->FindHeaderValue("Content-ID: "))
        match = detail::SameTextAscii("<" + C.ContentID + ">", detail::TrimView(id->GetValue()));
    }
    if (!match && !C.ContentType.empty() && TCompiled::Match(rx.Type, type)) match = true;
    if (!match && !C.PartNumber.empty() && C.PartNumber == Part->PartNumber) match = true;
    if (match) {
      Part->Retain();
      List->Add(Part);
      // A MaxCount of 0 or less sets no limit. The count includes what the list held before the
      // search.
      if (MaxCount > 0 && List->Count() >= MaxCount) {
        Stopped = true;
        return true;
      }
    } else if (!C.StopContentType.empty() && TCompiled::Match(rx.Stop, type)) {
      // A part of the stop type that did not match is not descended into, but its siblings are
      // still searched.
      stop_here = true;
    }
  }
  if (stop_here) return false;
  for (int32_t i = 0; i < Part->ChildCount(); ++i) {
    FindIn(Part->GetChild(i), C, List, MaxCount, Stopped, Regexes);
    if (Stopped) return true;
  }
  return false;
}

bool TMailStructure::FindParts(const TMimeFindAttributes& Criteria, core::Ref<TMimePartList>& List,
                               int32_t MaxCount, bool TopLevel) {
  // A list that is passed in is added to, not cleared.
  if (!List) List = core::MakeRef<TMimePartList>();
  TCompiled rx(Criteria);
  bool stopped = false;
  FindIn(this, Criteria, List.get(), MaxCount, stopped, &rx);
  // With TopLevel the answer is whether the list holds anything; without it, whether the search
  // was cut short.
  return TopLevel ? List->Count() > 0 : stopped;
}

TMailStructure* TMailStructure::FindPart(const TMimeFindAttributes& Criteria) {
  core::Ref<TMimePartList> list;
  FindParts(Criteria, list, 1, true);
  return list->Count() > 0 ? dynamic_cast<TMailStructure*>(list->GetItem(0)) : nullptr;
}

TMailStructure* TMailStructure::FindTextPart(std::string_view Pattern, bool PreferHTML) {
  TMimeFindAttributes c;
  // A part without a Content-Type counts as text here.
  c.MatchUntyped = true;
  c.ContentType = std::string(Pattern);
  core::Ref<TMimePartList> list;
  // For HTML the first two matches are compared: text/plain followed by text/html gives the
  // second. If the second is not HTML the first is returned, even when an HTML part comes later.
  FindParts(c, list, PreferHTML ? 2 : 1, true);
  if (list->Count() == 0) return nullptr;
  auto* first = dynamic_cast<TMailStructure*>(list->GetItem(0));
  if (!PreferHTML || list->Count() < 2) return first;
  auto* second = dynamic_cast<TMailStructure*>(list->GetItem(1));
  return second && second->IsHTMLPart() ? second : first;
}

bool TMailStructure::HasAttachments() {
  TMimeFindAttributes c;
  // The mask fits any name, but FindIn applies it only to names that are not empty, so a part
  // needs a name to count as an attachment.
  c.NameMask = ".*";
  return FindPart(c) != nullptr;
}

// ---------------------------------------------------------------------------
// Body text

std::string TMailStructure::GetPartText(bool HtmlToText) {
  // Without a source the text is empty; without a Content-Type header it is returned unconverted.
  std::string text = MimeStream ? MimeStream->GetBodyText() : std::string();
  TContentTypeHeader* ct = GetContentType();
  if (!ct) return text;
  // Comes before GetCharset, so that the charset asked for next can reflect what the text showed.
  ct->DetectCharset(text, false);
  std::string charset = ct->GetCharset();
  if (HtmlToText && ct->IsHTML())
    return HTMLToText(text, charset.empty() ? std::string_view("utf-8") : std::string_view(charset),
                      nullptr);
  if (charset != "utf-8") {
    // Text of unknown charset is converted from utf-8 to utf-8: the //IGNORE suffix has iconv drop
    // what it cannot convert. Text declared as utf-8 skips this.
    if (charset.empty()) charset = "utf-8";
    text = streams::ConvertCharset(charset, "utf-8//IGNORE", text);
  }
  return text;
}

std::string TMailStructure::GetBody(bool HtmlToText, bool& IsHTML) {
  IsHTML = false;
  // When the HTML is to be turned into text, the first text part will do; otherwise an HTML
  // alternative is preferred. IsHTML reports the type of the part found, even if its text has been
  // converted.
  TMailStructure* part = FindTextPart("text/(plain|html)", !HtmlToText);
  if (!part) return std::string();
  IsHTML = part->IsHTMLPart();
  return part->GetPartText(HtmlToText);
}

std::string TMailStructure::GetBodyExcerpt(int32_t MaxLength) {
  bool html = false;
  std::string text = GetBody(true, html);
  // MaxLength counts bytes, so the cut may split a character. "abcdé" cut to 5 bytes ends in half
  // of the é and is trimmed to "abcd". With 0 or less nothing is cut.
  if (MaxLength > 0 && int64_t(text.size()) > MaxLength)
    text = core::TrimToCompleteUTF8(std::string_view(text).substr(0, size_t(MaxLength)));
  return text;
}

namespace {

void DumpPart(TMimePart* Part, std::string& Out) {
  // One line per part, indented two blanks per level: part "2" at level 1 gives "   2 TEXT/PLAIN"
  // and, if it has one, the name in quotes.
  Out += std::string(size_t(Part->Level) * 2, ' ') + " " + Part->PartNumber + " ";
  if (auto* ct = dynamic_cast<TContentTypeHeader*>(Part->FindHeaderValue("Content-Type: "))) {
    std::string main = ct->MainType(), sub = ct->SubType();
    // toupper is undefined for negative values, which a plain char above 127 can have.
    for (char& c : main) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : sub) c = char(std::toupper(static_cast<unsigned char>(c)));
    Out += main + "/" + sub;
    if (!ct->Name.empty()) Out += " \"" + ct->Name + "\"";
  }
  Out += '\n';
  for (int32_t i = 0; i < Part->ChildCount(); ++i) DumpPart(Part->GetChild(i), Out);
}

}  // namespace

std::string TMailStructure::DumpTree() {
  std::string out;
  DumpPart(this, out);
  return out;
}

// ---------------------------------------------------------------------------
// Marshal loading

core::Ref<TMailStructure> TMailStructure::LoadFromMarshal(std::string_view Data,
                                                          core::TStream* LateStream, bool Rebase,
                                                          bool OwnsLateStream) {
  if (Data.empty()) {
    // An owned stream belongs to this call from the start, so it is deleted here, before any
    // reader has taken it over.
    if (OwnsLateStream) delete LateStream;
    throw EMailParserException(nullptr, "Marshal data is blank");
  }
  if (LateStream == nullptr) throw EMailParserException(nullptr, MarshalInvalid);
  auto* reader = new streams::TStreamReader(LateStream, OwnsLateStream);
  auto structure = core::MakeRef<TMailStructure>();
  try {
    TASN1Class asn{std::string(Data)};
    structure->FromMarshal(asn, reader, Rebase, true, true);
  } catch (...) {
    // FromMarshal can fail before or after the positions took over the reader. This is worked out
    // first, because releasing the structure deletes a reader it owns; only one not taken is
    // deleted here.
    const bool taken = structure->MimeStream && structure->MimeStream->Reader == reader &&
                       structure->MimeStream->OwnsReader;
    structure = nullptr;
    if (!taken) delete reader;
    throw;
  }
  // Done only after loading has succeeded, so the stream is never pointed at a structure that is
  // being thrown away.
  if (auto* late = dynamic_cast<TMailParserLateStream*>(LateStream))
    late->Structure = structure.get();
  // As after parsing, a root without children becomes part "1".
  structure->EnsurePartNumber();
  return structure;
}

core::Ref<TMailStructure> TMailStructure::LoadFromMarshalFile(std::string_view Data,
                                                              const std::string& FileName,
                                                              bool Rebase) {
  return LoadFromMarshal(Data, new TMailParserFileLateStream(FileName), Rebase, true);
}

std::unique_ptr<core::TStream> TMailParserFileLateStream::CreateStream() {
  // Opened for reading without locking others out, so other processes may use the file at the same
  // time.
  return std::make_unique<core::TFileStream>(FileName, core::fmOpenRead | core::fmShareDenyNone);
}

}  // namespace mail
