// The mail parser and the part positions it records: where each part's
// header block, body and end lie in the source, how the body is encoded, the
// decoding and re-encoding of bodies on demand, part views as streams, and
// the readers of nested messages. Mail and MIME (MailParserUnit).
//
// Positions are byte offsets as the shared source reader counts them. The
// Size of a 7bit or 8bit body excludes its line breaks (it is stored in
// marshal forms); reads are bounded by positions, never by Size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "mail/MailParts.h"
#include "mail/MimeEncodings.h"
#include "streams/StreamReaders.h"

namespace crypto {
class THash;
}

namespace mail {

class TASN1Class;

// Positions of one part over a reader.
class TMimeStream : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TMimeStream)

  // StartPos := the reader's position; EndPos 0; LineCount -1; Size 0.
  TMimeStream(streams::TStreamReader* Reader, TMIMEEncoding Encoding, bool OwnsReader);

  // The marshal element of these positions (see TMailStructure).
  void ToMarshal(std::string& Data, TMimePart* Owner);
  // Reads that element, checking every tag, the encoding (0 to 4) and the
  // positions; raises EMailParserException "Marshal data is invalid".
  static core::Ref<TMimeStream> FromMarshal(TASN1Class& ASN, TMimePart* Owner,
                                            streams::TStreamReader* DefaultReader, bool Rebase,
                                            bool OwnsReader);

  // The part's and the body's bytes; while EndPos is 0 (a body given in
  // memory), up to the end of the body stream.
  int64_t GetSize() const { return GetBodySize() + BodyStart - StartPos; }
  int64_t GetBodySize() const;
  // StartPos <= position <= EndPos; while EndPos is 0 (end unknown), from
  // StartPos on.
  bool InRange() const;
  int64_t Position() const;
  void MarkBodyStart() { BodyStart = Position(); }
  void MarkEnd() { EndPos = Position() - 1; }
  void SeekBody();
  void SeekStart();
  // Raw body bytes, never past EndPos (unbounded while EndPos is 0).
  int32_t ReadRaw(void* Buffer, int32_t Count);
  void ReadLineRaw(std::string& Line);
  // The next body line decoded; false at the end of the body.
  bool ReadDecodedLine(std::string& Line);
  // Line decoded by Encoding; Base64 and uuencode carry an incomplete group
  // in Remainder.
  static std::string DecodeLine(std::string_view Line, TMIMEEncoding Encoding,
                                std::string& Remainder, bool AddCRLF);
  // The length of DecodeLine(Line, Encoding, Remainder, true), Remainder
  // carried the same way.
  static int64_t DecodedLineSize(std::string_view Line, TMIMEEncoding Encoding,
                                 std::string& Remainder);
  // The body (from the reader's position) written in the encoding Target.
  void WriteBody(streams::TStreamWriter& Writer, TMIMEEncoding Target);
  std::string GetBodyText();
  void SaveToFile(const std::string& FileName);
  void SaveToStream(core::TStream* Stream);

  std::string Remainder;
  bool OwnsReader;
  streams::TStreamReader* Reader;
  TMIMEEncoding Encoding;
  int64_t StartPos;
  int64_t BodyStart = 0;
  int64_t EndPos = 0;
  int32_t LineCount = -1;
  int64_t Size = 0;

 protected:
  ~TMimeStream() override;

 private:
  void WriteDecodedBase64(streams::TStreamWriter& Writer);
};

// A reader that describes itself in the marshal form.
class TMarshalStreamReader : public streams::TStreamReader {
 public:
  QUILL_CLASS_NAME(TMarshalStreamReader)

  using streams::TStreamReader::TStreamReader;
  virtual void GetMarshalInfo(std::string& Kind, TMimePart* Owner, std::string& Extra);
};

// The reader of a nested message over its enclosing part's decoded body.
class TRFC822StreamReader : public TMarshalStreamReader {
 public:
  QUILL_CLASS_NAME(TRFC822StreamReader)

  using TMarshalStreamReader::TMarshalStreamReader;
  // A reader over the decoded body of Owner's parent; raises
  // EMailParserException "Owner.Parent must not be nil".
  static std::unique_ptr<TRFC822StreamReader> CreateFor(TMimePart* Owner);
  // Kind "M" when Owner has a parent whose reader is another one.
  void GetMarshalInfo(std::string& Kind, TMimePart* Owner, std::string& Extra) override;
};

// A saved read state of a part view.
struct TBookmark {
  std::string Buffer;
  int32_t BufPos = 1;
  int64_t Total = 0;
  int64_t ReaderPos = 0;
};

// Flags of TMimeStreamStream.
enum : int32_t {
  msfRaw = 1,        // no decoding
  msfFromStart = 2,  // the view starts at StartPos (header block included)
  msfSizeKnown = 4,  // the size is answered (GetSize, a seek from the end)
};

// One part's body as a forward-reading stream, decoded or raw.
class TMimeStreamStream : public core::TStream {
 public:
  QUILL_CLASS_NAME(TMimeStreamStream)

  TMimeStreamStream(TMimeStream* MimeStream, int32_t Flags);
  TMimeStreamStream(TMimePart* Part, TMimeStream* MimeStream, int32_t Flags);

  void Reset();
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t Offset, core::TSeekOrigin Origin) override;
  // With msfSizeKnown the view's size, else 0; moves nothing.
  int64_t GetSize() override;
  void SaveBookmark();
  void RestoreBookmark();

  core::Ref<TMimeStream> MimeStream;
  core::Ref<TMimePart> Part;
  int32_t Flags;
  int64_t Total = 0;
  std::string Buffer;
  int32_t BufPos = 1;
  TBookmark Bookmark;

 private:
  int64_t ViewBase() const;
  void Skip(int64_t Count);
  int64_t left_at_ = -1;  // the reader position this view's reads left it at
};

// The parser: each part of the tree is a TMailParser.
class TMailParser : public TMailStructure {
 public:
  QUILL_CLASS_NAME(TMailParser)

  TMailParser(TMimePart* Parent, core::Ref<TContentTypeHeader> ContentType, int32_t Flags);

  // Raises EMailParserException "TMailParser.ParseStream - stream must be
  // provided." for a null Stream.
  static core::Ref<TMailStructure> ParseStream(core::TStream* Stream, bool OwnsStream,
                                               bool HeadersOnly, int32_t Flags);
  // Raises core::EFOpenError when the file cannot be opened.
  static core::Ref<TMailStructure> ParseFile(const std::string& FileName, bool HeadersOnly,
                                             int32_t Flags);
  // Parses from Reader's position. EMailParsingFailed for a body that
  // failed; the half-built tree is released.
  static core::Ref<TMailStructure> ParseReader(streams::TStreamReader* Reader, bool OwnsReader,
                                               bool HeadersOnly, int32_t Flags);
  void Parse(streams::TStreamReader* Reader, std::string_view Boundary, bool OwnsReader,
             bool HeadersOnly, bool ComputeHash);
  static TMailParser* CreateChild(TMimePart* Parent, core::Ref<TContentTypeHeader> ContentType,
                                  int32_t Flags);

  streams::TStreamReader* Reader = nullptr;
  bool OwnsReader = false;
  int32_t Flags;
  std::string Boundary;
  TContentTypeHeader* ContentType = nullptr;
  TContentTransferEncodingHeader* TransferEncoding = nullptr;
  bool FoundEnd = false;
  int32_t LineCount = 0;

 protected:
  ~TMailParser() override;

 private:
  void ParseHeaders();
  void AddHeaderLine(std::string_view Text);
  void AfterHeaders();
  void ParseBody(std::string_view ParentBoundary);
  // Reads body lines up to the next delimiter line of Boundary; true when
  // one ended the scan (Found: it was the close delimiter).
  bool ScanBody(std::string_view Boundary, bool NoText, std::string* Text, bool& Found);
  void ParseNested();
  void FlushGroups(TMIMEEncoding Encoding, std::string& Carry);
  TMailParser* RootParser();

  int32_t parts_made_ = 0;  // on the root: parts created by this parse
};

}  // namespace mail
