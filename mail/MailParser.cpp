/*
 * Builds the part tree in one forward pass over a shared reader. Parse reads a header block and
 * ParseBody then scans the body; in a multipart, each child reads on from where the scan stopped,
 * up to the delimiter that ends it. FoundEnd passes the news of a close delimiter from child to
 * parent. Bodies are not kept, apart from a capped preamble: the parts record positions, line
 * counts and decoded sizes. Nested messages and TNEF bodies are read again through a view of the
 * decoded body, after which the outer reader is put back. The part count is held on the root
 * parser.
 */
#include <memory>
#include <utility>

#include "core/Base64.h"
#include "crypto/HashClasses.h"
#include "mail/MailMimeStream.h"
#include "mail/MailParserLimits.h"
#include "mail/MimeText.h"
#include "mail/TNEFStreamReader.h"
#include "system/LoggerHelperUnit.h"

namespace mail {

TMailParser::TMailParser(TMimePart* Parent, core::Ref<TContentTypeHeader> ContentType,
                         int32_t Flags)
    : TMailStructure(Parent, std::move(ContentType), false), Flags(Flags) {}

TMailParser::~TMailParser() {
  // The parts below share this reader; drop them first.
  Children = nullptr;
  // MimeStream holds the same raw Reader pointer, so it goes before the reader does. In a TNEF
  // child it is MimeStream that owns the reader, and OwnsReader here stays false.
  MimeStream = nullptr;
  if (OwnsReader) core::DisposeAndNil(Reader);
}

TMailParser* TMailParser::CreateChild(TMimePart* Parent, core::Ref<TContentTypeHeader> ContentType,
                                      int32_t Flags) {
  return core::New<TMailParser>(Parent, std::move(ContentType), Flags);
}

TMailParser* TMailParser::RootParser() {
  auto* root = dynamic_cast<TMailParser*>(Root);
  return root ? root : this;
}

core::Ref<TMailStructure> TMailParser::ParseStream(core::TStream* Stream, bool OwnsStream,
                                                   bool HeadersOnly, int32_t Flags) {
  if (Stream == nullptr)
    throw EMailParserException(nullptr, "TMailParser.ParseStream - stream must be provided.");
  // The reader takes over an owned stream and the parser takes over the reader, so releasing the
  // tree frees both.
  auto* reader = new streams::TStreamReader(Stream, OwnsStream);
  return ParseReader(reader, true, HeadersOnly, Flags);
}

core::Ref<TMailStructure> TMailParser::ParseFile(const std::string& FileName, bool HeadersOnly,
                                                 int32_t Flags) {
  auto file =
      std::make_unique<core::TFileStream>(FileName, core::fmOpenRead | core::fmShareDenyNone);
  auto* reader = new streams::TStreamReader(file.release(), true);
  return ParseReader(reader, true, HeadersOnly, Flags);
}

core::Ref<TMailStructure> TMailParser::ParseReader(streams::TStreamReader* Reader, bool OwnsReader,
                                                   bool HeadersOnly, int32_t Flags) {
  // Parse stores the reader first of all, so when it raises, this reference releases the
  // half-built tree and with it an owned reader.
  auto structure = core::Ref<TMailParser>::Adopt(core::New<TMailParser>(nullptr, nullptr, Flags));
  structure->Parse(Reader, {}, OwnsReader, HeadersOnly, true);
  // Adding headers and parts has set modify flags; a freshly parsed message must count as
  // unchanged.
  structure->Modify(mfClear);
  return structure;
}

void TMailParser::Parse(streams::TStreamReader* AReader, std::string_view ABoundary,
                        bool AOwnsReader, bool HeadersOnly, bool ComputeHash) {
  Reader = AReader;
  OwnsReader = AOwnsReader;
  // Must come before any read, since TMimeStream takes the reader's position as StartPos. The
  // encoding stays me8bit unless a header names another.
  MimeStream = core::MakeRef<TMimeStream>(Reader, me8bit, false);
  // Starts as the enclosing multipart's boundary. AfterHeaders replaces it with the part's own for
  // a multipart that is descended into; a leaf keeps it and so stops at its parent's delimiter.
  Boundary = std::string(ABoundary);
  FoundEnd = false;
  ParseHeaders();
  if (HeadersOnly) return;
  std::unique_ptr<crypto::THash> hash;
  // Only ParseReader asks for a hash. Child parses do not, as their reads already pass through the
  // root's listener.
  if (ComputeHash) {
    hash = crypto::THash_SHA1::Class().Create();
    hash->Init();
    Reader->SetHashListener(hash.get());
  }
  try {
    ParseBody(ABoundary);
  } catch (const std::exception& e) {
    // The hash object dies with this call while the reader may live on, so the reader must not
    // keep its pointer.
    if (hash && Reader->HashListener() == hash.get()) Reader->SetHashListener(nullptr);
    throw EMailParsingFailed(&e, "Parsing mail body failed.", this);
  }
  if (hash) {
    if (Reader->HashListener() == hash.get()) {
      hash->Done();
      HashID = hash->DigestStr(16);
    }
    Reader->SetHashListener(nullptr);
    // Has to wait until the body is parsed: child numbers are built from this part's number, which
    // must still be empty then.
    EnsurePartNumber();
  }
}

namespace {

// Whether Line is "--" + Boundary, with or without the closing "--", once
// its trailing blanks and TABs are removed.
bool IsDelimiter(std::string_view Line, std::string_view Boundary) {
  while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\t')) Line.remove_suffix(1);
  if (Line.size() < Boundary.size() + 2 || Line.substr(0, 2) != "--" ||
      Line.substr(2, Boundary.size()) != Boundary)
    return false;
  // With boundary "abc", "--abc" leaves nothing and "--abc--" leaves "--"; "--abcd" leaves "d" and
  // is refused, so a boundary that is the start of a longer one is not mistaken for it.
  const std::string_view rest = Line.substr(2 + Boundary.size());
  return rest.empty() || rest == "--";
}

}  // namespace

void TMailParser::ParseHeaders() {
  std::string pending, line;
  bool continues_piece = false;
  int32_t header_lines = 0;
  int64_t header_bytes = 0;
  while (!Reader->Eof()) {
    // The limits are tested only between lines. A long line that arrives in pieces is read to its
    // end, so the body never starts inside a header line.
    if (!continues_piece && (header_lines >= MaxHeaderLines || header_bytes >= MaxHeaderBytes))
      break;  // the rest is read as body
    // This read only looks ahead; the line is consumed by the second ReadLine, once it is known to
    // belong to the header block.
    Reader->ReadLine(line, true);
    if (Reader->LastLineLength() == 0) break;  // nothing was left
    // A delimiter of the enclosing multipart ends a header block that has
    // no empty line; it is left for the body scan.
    if (!continues_piece && !Boundary.empty() && IsDelimiter(line, Boundary)) break;
    Reader->ReadLine(line, false);
    ++LineCount;
    header_bytes += Reader->LastLineLength();
    // A length equal to the text's size means no line break was read, so before the end of the
    // source this is a piece of a longer line. The next piece is joined as it stands, whatever its
    // first character.
    const bool piece =
        Reader->LastLineLength() == int32_t(line.size()) && !line.empty() && !Reader->Eof();
    if (continues_piece) {
      pending += line;
    } else {
      ++header_lines;
      // The empty line is consumed and counted here, so the body starts right after it.
      if (line.empty()) break;
      const char c = line[0];
      // A folded line is joined with its line break and leading blank kept. A header is complete
      // only when the next unfolded line or the end of the block is met, hence the further
      // AddHeaderLine after the loop.
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
        pending += "\r\n";
        pending += line;
      } else {
        AddHeaderLine(pending);
        pending = line;
      }
    }
    continues_piece = piece;
  }
  AddHeaderLine(pending);
  AfterHeaders();
}

void TMailParser::AddHeaderLine(std::string_view Text) {
  if (Text.empty()) return;
  size_t p = Text.find(':');
  if (p == std::string_view::npos) {
    AddParsedHeader({}, Text);
    return;
  }
  // The name keeps its colon and one blank after it: "Subject: Hi" gives "Subject: " and "Hi",
  // while "X:1" gives "X:" and "1". Joined again, the two are the source text.
  if (p + 1 < Text.size()) {
    const char c = Text[p + 1];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') ++p;
  }
  AddParsedHeader(Text.substr(0, p + 1), Text.substr(p + 1));
}

void TMailParser::AfterHeaders() {
  ContentType = dynamic_cast<TContentTypeHeader*>(FindHeaderValue("Content-Type: "));
  // A multipart at the depth limit keeps the enclosing boundary, since ParseBody will scan it as a
  // leaf.
  if (ContentType && ContentType->IsMultipart && Level < MaxPartDepth)
    Boundary = ContentType->Boundary;
  TransferEncoding =
      dynamic_cast<TContentTransferEncodingHeader*>(FindHeaderValue("Content-Transfer-Encoding: "));
  if (TransferEncoding) MimeStream->Encoding = TransferEncoding->Encoding;
}

void TMailParser::ParseBody(std::string_view ParentBoundary) {
  // Together these describe an empty body: a start at 120 gives EndPos 119. ScanBody then moves
  // EndPos on with each body line.
  MimeStream->MarkBodyStart();
  MimeStream->MarkEnd();
  const bool leaf = !(ContentType && ContentType->IsMultipart) || Level >= MaxPartDepth;
  const int32_t lines_before = LineCount;
  bool delimited = false;
  if (!Reader->Eof()) {
    std::string preamble;
    // For a leaf this scans the body up to the parent's delimiter, and FoundEnd tells the parent
    // that it was closed. For a multipart it reads the preamble up to its own first delimiter.
    delimited = ScanBody(Boundary, leaf, leaf ? nullptr : &preamble, FoundEnd);
    Preamble = std::move(preamble);
  }
  if (leaf) {
    // ScanBody counted the delimiter line too, which is not part of the body: five lines and a
    // delimiter count six, less one.
    MimeStream->LineCount = LineCount - lines_before - (delimited ? 1 : 0);
    ParseNested();
    return;
  }
  if (FoundEnd) {
    // The multipart closed before any part: what follows up to the
    // enclosing delimiter is its epilogue.
    if (!Reader->Eof() && !ParentBoundary.empty()) {
      ScanBody(ParentBoundary, true, nullptr, FoundEnd);
    }
    MimeStream->LineCount = LineCount - lines_before - 1;
    MimeStream->MarkEnd();
    return;
  }
  TMailParser* root = RootParser();
  while (!Reader->Eof()) {
    if (root->parts_made_ >= MaxPartsPerMessage) {
      // Too many parts: the rest of this multipart is skipped like an epilogue.
      bool closed = false;
      while (!Reader->Eof() && !closed) ScanBody(Boundary, true, nullptr, closed);
      if (closed && !Reader->Eof() && !ParentBoundary.empty())
        ScanBody(ParentBoundary, true, nullptr, FoundEnd);
      break;
    }
    ++root->parts_made_;
    TMailParser* child = CreateChild(this, nullptr, Flags);
    // AddChild comes before Parse because it sets Level, which the depth checks need, and because
    // the tree then owns the child if parsing raises.
    AddChild(child);
    child->Parse(Reader, Boundary, false, false, false);
    if (child->FoundEnd) {
      // This multipart is closed, so its epilogue is skipped. The scan sets FoundEnd anew, now
      // saying whether the enclosing multipart was closed as well, which the caller one level up
      // tests.
      if (!Reader->Eof() && !ParentBoundary.empty())
        ScanBody(ParentBoundary, true, nullptr, FoundEnd);
      break;
    }
  }
  MimeStream->MarkEnd();
}

bool TMailParser::ScanBody(std::string_view ABoundary, bool NoText, std::string* Text,
                           bool& Found) {
  const std::string delim = "--" + std::string(ABoundary);
  const std::string close = delim + "--";
  Found = false;
  if (Text) Text->clear();
  std::string carry, line;
  TMIMEEncoding enc = me8bit;
  if (auto* te = dynamic_cast<TContentTransferEncodingHeader*>(
          FindHeaderValue("Content-Transfer-Encoding: ")))
    enc = te->Encoding;
  bool after_piece = false;
  while (!Reader->Eof()) {
    const int64_t line_start = MimeStream->Position();
    Reader->ReadLine(line, false);
    if (Reader->LastLineLength() == 0) break;  // nothing was left
    ++LineCount;
    const bool piece =
        Reader->LastLineLength() == int32_t(line.size()) && !line.empty() && !Reader->Eof();
    // Only whole lines of plausible length are compared; up to 64 bytes of trailing blanks are
    // allowed for. With boundary "abc", that is 5 to 71 bytes. An empty boundary scans to the end
    // of the source.
    if (!ABoundary.empty() && !after_piece && line.size() <= close.size() + 64 &&
        line.size() >= delim.size()) {
      const std::string_view stripped = [&] {
        std::string_view v = line;
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
      }();
      Found = stripped == close;
      if (Found || stripped == delim) {
        FlushGroups(enc, carry);
        return true;
      }
    }
    // Quoted-printable is really decoded, because a piece of a long line must not have a CRLF
    // added and DecodedLineSize has no argument to say so.
    MimeStream->Size += enc == meQuoted
                            ? int64_t(TMimeStream::DecodeLine(line, enc, carry, !piece).size())
                            : TMimeStream::DecodedLineSize(line, enc, carry);
    // The cap is tested before appending, so the text can pass it by one line.
    if (!NoText && Text && int64_t(Text->size()) < PreambleCap) {
      *Text += line;
      if (!piece) *Text += "\r\n";
    }
    // The last byte of the line's text, without its break: ten characters starting at 100 give
    // 109. The break in front of a delimiter thus stays outside the body.
    MimeStream->EndPos = line_start + int64_t(line.size()) - 1;
    after_piece = piece;
  }
  FlushGroups(enc, carry);
  if (enc == meQuoted && MimeStream->Size > 2) MimeStream->Size -= 2;
  return false;
}

void TMailParser::FlushGroups(TMIMEEncoding Encoding, std::string& Carry) {
  // An incomplete last Base64 or uuencode group still gives its bytes.
  if ((Encoding == meBase64 || Encoding == meUuencode) && !Carry.empty())
    MimeStream->Size +=
        int64_t(core::DecodeBase64(std::exchange(Carry, {}), Encoding == meUuencode).size());
}

// Descends into a leaf whose body is itself a mail or a TNEF container, as its single child. It
// runs after the scan, since the view needs the body's final positions.
void TMailParser::ParseNested() {
  if (!ContentType || Level >= MaxPartDepth) return;
  const bool is_message = ContentType->IsMimeType("message/rfc822");
  // With the lowest bit of Flags set, a TNEF body stays a plain leaf.
  const bool is_tnef =
      !is_message && !(Flags & 1) && ContentType->IsMimeType("application/ms-tnef");
  if (!is_message && !is_tnef) return;
  const int64_t saved = MimeStream->Position();
  streams::TStreamReader* root_reader = RootParser()->Reader;
  // The nested parse reads body bytes that the root reader has already delivered once; with the
  // listener attached they would enter the hash twice.
  crypto::THash* listener = root_reader ? root_reader->HashListener() : nullptr;
  if (root_reader) root_reader->SetHashListener(nullptr);
  struct TRestore {
    streams::TStreamReader* reader;
    int64_t pos;
    streams::TStreamReader* root_reader;
    crypto::THash* listener;
    // Runs on return and on exceptions alike, so the enclosing scan goes on just behind this
    // part's delimiter.
    ~TRestore() {
      reader->Seek(pos, core::soBeginning);
      if (root_reader) root_reader->SetHashListener(listener);
    }
  } restore{Reader, saved, root_reader, listener};
  ++RootParser()->parts_made_;
  if (is_tnef) {
    TMailParser* child =
        CreateChild(this, core::MakeRef<TContentTypeHeader>("multipart/mixed"), Flags);
    AddChild(child);
    // The view knows its size, so the decoder checks its reads against it.
    auto* reader =
        new TTNEFStreamReader(this, new TMimeStreamStream(MimeStream.get(), msfSizeKnown), true);
    reader->Seek(0, core::soBeginning);
    // The positions own this reader, as Parse is not called for the child and its own Reader stays
    // null.
    child->MimeStream = core::MakeRef<TMimeStream>(reader, me8bit, true);
    reader->PartStream = child->MimeStream.get();
    try {
      TTNEFMailParserHelper::Parse(child, false);
    } catch (const std::exception& e) {
      // A TNEF body that cannot be decoded is logged and the mail is still parsed, keeping what
      // the child holds by then. A failure in a nested message, below, does reach the caller.
      sys::LogException(e);
    }
    return;
  }
  TMailParser* child = CreateChild(this, nullptr, Flags);
  AddChild(child);
  auto* nested = new TRFC822StreamReader(new TMimeStreamStream(MimeStream.get(), 0), true);
  nested->Seek(0, core::soBeginning);
  child->Parse(nested, {}, true, false, false);
  // The position the nested parse reached in the decoded body replaces the size summed up line by
  // line. The reader is still alive, as the child owns it.
  MimeStream->Size = nested->Seek(0, core::soCurrent);
}

}  // namespace mail
