// TNEF parts in the MIME tree: the reader behind every part the TNEF
// decoder makes (attachment bytes straight from the TNEF data, body
// properties as text), its marshal form, and the entry the mail parser runs
// the decoder through.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/Streams.h"
#include "mail/MailMimeStream.h"

namespace mail {

class TASN1Class;
class TMailStructure;

// AttrType values: raw attachment bytes, a Binary, String8 or Unicode value
// shown as text, and the bit of a meeting's calendar part.
inline constexpr uint16_t TnefRawBytes = 6;
inline constexpr uint16_t TnefCalendarBit = 0x8000;

class TTNEFStreamReader : public TMarshalStreamReader {
 public:
  QUILL_CLASS_NAME(TTNEFStreamReader)

  // Reads the TNEF data Source (freed with the reader when OwnsSource).
  TTNEFStreamReader(TMimePart* Owner, core::TStream* Source, bool OwnsSource);
  ~TTNEFStreamReader() override;

  // The reader of a part rebuilt from its marshal form (Owner has a parent
  // with a MimeStream): it shares the source of the parent's TNEF reader, or
  // reads the parent's decoded body through a view of its own. AttrType is
  // the next INTEGER of ASN; a value no decoder writes raises
  // EMailParserException "Marshal data is invalid".
  static std::unique_ptr<TTNEFStreamReader> FromMarshal(TMimePart* Owner, TASN1Class& ASN);

  // Raw bytes (type 6) come from the source, never past the part's end;
  // text types deliver the value's text, made at the first read (a failure
  // is raised again by every later read); type 0 gives nothing.
  int32_t ReadSource(void* Buffer, int32_t Count) override;
  // Once the text is made, seeks move within it (the position less the
  // part's BodyStart) without touching the source.
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;
  // Kind "T", Extra the INTEGER of AttrType as an unsigned 16-bit number.
  void GetMarshalInfo(std::string& Kind, TMimePart* Owner, std::string& Extra) override;

  uint16_t AttrType = 0;
  std::unique_ptr<core::TMemoryStream> Text;
  TMimePart* Owner;  // not owned
  // The positions of the part this reader reads (not owned: they own the
  // reader); set by whoever makes them.
  TMimeStream* PartStream = nullptr;
  // The charset of String8 values at the part's value; CharsetKnown false
  // (a rebuilt reader) finds it in the TNEF data before the value.
  std::string Charset;
  bool CharsetKnown = false;

 private:
  void MakeText();
  int64_t BodyStart() const;
  std::exception_ptr failure_;
};

// Runs the TNEF decoder on the source of Part's reader into Part; raises
// EMailParserException "TMimePart must be loaded from stream" without one.
class TTNEFMailParserHelper : public core::TObject {
 public:
  QUILL_CLASS_NAME(TTNEFMailParserHelper)

  static void Parse(TMailStructure* Part, bool Debug);
};

}  // namespace mail
