// TNEF parts in the MIME tree: their reader, its marshal form, and the
// decoder operations that make the parts.
#include "mail/TNEFStreamReader.h"

#include <algorithm>

#include "mail/ASN1Class.h"
#include "mail/MailParserLimits.h"
#include "mail/MailParts.h"
#include "mail/TNEFErrors.h"
#include "mail/TNEFParser.h"
#include "streams/CodePages.h"
#include "versit/VersitRtf.h"

namespace mail {

namespace {

constexpr uint16_t TypeString8 = 30, TypeUnicode = 31, TypeBinary = 258;

// The text of the body value at Parser's position: RTF becomes plain text,
// and FromHtml tells whether it was RTF made from HTML.
void ReadValueText(TTNEFParser& Parser, std::string& Text, uint16_t Type, std::string_view Label,
                   bool& FromHtml) {
  if (Type == TypeBinary)
    Parser.ReadBinaryAsText(Text, Type, Label);
  else
    Parser.ReadStringProp(Text, Type, Label);
  FromHtml = false;
  if (versit::IsRTF(Text)) {
    FromHtml = Text.find("\\fromhtml1") != std::string::npos;
    Text = versit::RTFToText(Text);
  }
}

// The charset of the last OemCodepage attribute that ends before Pos, found
// by walking the attribute headers from the start of the TNEF data.
std::string CharsetBefore(core::TStream* Source, int64_t Pos) {
  TTNEFParser walker;
  walker.Stream = Source;
  walker.HasSize = Source->GetSize() > 0;
  Source->Seek(0, core::soBeginning);
  try {
    if (walker.ReadDWord() != 0x223E9F78) return {};
    walker.ReadWord();
    for (;;) {
      const int64_t at = Source->Seek(0, core::soCurrent);
      if (at + 9 > Pos || walker.AtEnd) break;
      const uint8_t level = walker.ReadByte();
      if (level != 1 && level != 2) break;
      const uint16_t id = walker.ReadWord();
      walker.ReadWord();
      const uint32_t length = walker.ReadDWord();
      if (at + 9 + int64_t(length) + 2 > Pos) break;  // the value lies inside
      if (id == 0x9007 && level == 1 && length >= 4) {
        const std::string_view name = streams::CodePageToCharsetName(int32_t(walker.ReadDWord()));
        if (!name.empty()) walker.Charset = name;
        walker.Skip(int64_t(length) - 4 + 2);
      } else {
        walker.Skip(int64_t(length) + 2);
      }
    }
  } catch (const ETnefRanOutOfBytes&) {
  }
  return walker.Charset;
}

}  // namespace

TTNEFStreamReader::TTNEFStreamReader(TMimePart* AOwner, core::TStream* Source, bool OwnsSource)
    : TMarshalStreamReader(Source, OwnsSource), Owner(AOwner) {}

TTNEFStreamReader::~TTNEFStreamReader() = default;

int64_t TTNEFStreamReader::BodyStart() const {
  return PartStream ? PartStream->BodyStart : 0;
}

void TTNEFStreamReader::MakeText() {
  if (failure_) std::rethrow_exception(failure_);
  try {
    core::TStream* source = Source();
    TTNEFParser parser;
    parser.Stream = source;
    parser.HasSize = source->GetSize() > 0;
    if (!CharsetKnown && !(AttrType & TnefCalendarBit)) {
      Charset = CharsetBefore(source, BodyStart());
      CharsetKnown = true;
    }
    std::string text;
    if (AttrType & TnefCalendarBit) {
      // The whole TNEF data decoded again into a structure of its own, so
      // that the live tree stays as it is; the participants come from the
      // same message as the first time, so the text is the same.
      source->Seek(BodyStart(), core::soBeginning);
      auto scratch = core::MakeRef<TMailStructure>();
      parser.ParticipantsFrom = Owner ? dynamic_cast<TMailStructure*>(Owner->Root) : nullptr;
      parser.Parse(source, scratch.get(), false);
      text = parser.CalendarText;
    } else {
      parser.Charset = Charset;
      source->Seek(BodyStart(), core::soBeginning);
      bool from_html = false;
      ReadValueText(parser, text, AttrType, "", from_html);
    }
    auto stream = std::make_unique<core::TMemoryStream>();
    if (!text.empty()) stream->Write(text.data(), int32_t(text.size()));
    const int64_t at = TMarshalStreamReader::Seek(0, core::soCurrent) - BodyStart();
    stream->Seek(std::clamp<int64_t>(at, 0, int64_t(text.size())), core::soBeginning);
    Text = std::move(stream);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

int32_t TTNEFStreamReader::ReadSource(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (AttrType == TnefRawBytes) {
    // Never past the part's end: the next part's data stays unread, so
    // reading the parts in order moves the shared source forward only.
    if (PartStream && PartStream->EndPos != 0) {
      const int64_t left = PartStream->EndPos + 1 - Source()->Seek(0, core::soCurrent);
      if (left <= 0) return 0;
      Count = int32_t(std::min<int64_t>(Count, left));
    }
    return TMarshalStreamReader::ReadSource(Buffer, Count);
  }
  if (AttrType == 0) return 0;
  if (!Text) MakeText();
  return std::max(Text->Read(Buffer, Count), 0);
}

int64_t TTNEFStreamReader::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  if (!Text || AttrType == TnefRawBytes) return TMarshalStreamReader::Seek(Offset, Origin);
  const int64_t now = TMarshalStreamReader::Seek(0, core::soCurrent);
  if (Origin == core::soCurrent && Offset == 0) return now;
  int64_t target = Offset;
  if (Origin == core::soCurrent) target = now + Offset;
  if (Origin == core::soEnd) target = BodyStart() + Text->GetSize() + Offset;
  target = std::max<int64_t>(target, 0);
  Text->Seek(std::clamp<int64_t>(target - BodyStart(), 0, Text->GetSize()), core::soBeginning);
  DiscardBuffer();
  AdvancePosition(target - now);
  SetSourceExhausted(false);
  return target;
}

void TTNEFStreamReader::GetMarshalInfo(std::string& Kind, TMimePart*, std::string& Extra) {
  Kind = "T";
  Extra = TASN1Class::EncodeInteger(int64_t(AttrType));
}

std::unique_ptr<TTNEFStreamReader> TTNEFStreamReader::FromMarshal(TMimePart* AOwner,
                                                                  TASN1Class& ASN) {
  auto invalid = [] { throw EMailParserException(nullptr, MarshalInvalid); };
  int32_t type = 0;
  const int64_t attr = ASN.ReadInteger(type);
  if (type != asnInteger || ASN.Error()) invalid();
  // The calendar bit stands on a body's type, or on 0 for a calendar part
  // of its own; raw bytes never carry it.
  if (attr < 0 || attr > 0xFFFF) invalid();
  const int64_t kind = attr & ~int64_t(TnefCalendarBit);
  if (kind != 0 && kind != TnefRawBytes && kind != TypeString8 && kind != TypeUnicode &&
      kind != TypeBinary)
    invalid();
  if (kind == TnefRawBytes && attr != kind) invalid();
  if (!AOwner || !AOwner->Parent || !AOwner->Parent->MimeStream) invalid();
  TMimeStream* parent = AOwner->Parent->MimeStream.get();
  std::unique_ptr<TTNEFStreamReader> reader;
  if (auto* shared = dynamic_cast<TTNEFStreamReader*>(parent->Reader))
    reader = std::make_unique<TTNEFStreamReader>(AOwner, shared->Source(), false);
  else
    reader = std::make_unique<TTNEFStreamReader>(AOwner,
                                                 new TMimeStreamStream(parent, msfSizeKnown), true);
  reader->AttrType = uint16_t(attr);
  return reader;
}

// ---------------------------------------------------------------------------
// The decoder's parts

TMailStructure* TTNEFParser::AddDecodedPart(std::string_view ContentType) {
  if (Target->ChildCount() >= MaxPartsPerMessage)
    throw ETnefCorruptData(std::string(TnefCorruptDataText));
  TMailStructure* child = Target->AddPart(core::MakeRef<TContentTypeHeader>(ContentType));
  auto* reader = new TTNEFStreamReader(Target, Stream, false);
  reader->Charset = Charset;
  reader->CharsetKnown = true;
  child->MimeStream = core::MakeRef<TMimeStream>(reader, me8bit, true);
  reader->PartStream = child->MimeStream.get();
  // No bytes until the data is found (an attachment may have none).
  SetPartRange(child, 0, 0);
  return child;
}

void TTNEFParser::AddBody(std::string_view ContentType, std::string_view Label, uint16_t PropType) {
  BodyContentType = ContentType;
  TMailStructure* part = AddDecodedPart(ContentType);
  CurrentPart = part;
  if (Target->ChildCount() == 1) first_body_part_ = part;
  part->GetContentType(true)->SetCharset("utf-8");
  part->AddHeaderValue("Content-Transfer-Encoding: ",
                       core::MakeRef<TContentTransferEncodingHeader>(me8bit));
  // A type no text is made of keeps 0; reading the value raises below.
  if (PropType == TypeString8 || PropType == TypeUnicode || PropType == TypeBinary)
    static_cast<TTNEFStreamReader*>(part->MimeStream->Reader)->AttrType = PropType;
  const int64_t pos = Position();
  bool from_html = false;
  ReadValueText(*this, Body, PropType, Label, from_html);
  if (from_html) {
    BodyContentType = "text/html";
    part->GetContentType(true)->SetMimeType("text/html");
  }
  SetPartText(part, pos, Body);
}

void TTNEFMailParserHelper::Parse(TMailStructure* Part, bool Debug) {
  Part->RequireStream();
  TTNEFParser parser;
  parser.Parse(Part->MimeStream->Reader->Source(), Part, Debug);
}

}  // namespace mail
