/*
 * Reads the bytes of one message part through a stream reader, decodes them line by line or in
 * blocks, re-encodes them for another transfer encoding, and stores or restores the part's
 * positions as ASN.1. StartPos, BodyStart and EndPos are positions in the reader, EndPos being the
 * last byte inside the part and 0 meaning that the part runs to the end of the source. Remainder
 * carries an incomplete Base64 or uuencode group from one line to the next, so it must be cleared
 * whenever reading starts anew. WriteBody begins where the reader stands, hence SaveToStream calls
 * SeekBody first. TMimeStreamStream shows a part as a plain stream of its own, and a nested
 * message is read through such a view of its parent's body.
 */
#include "mail/MailMimeStream.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/Base64.h"
#include "core/StringEdits.h"
#include "mail/ASN1Class.h"
#include "mail/MailParserLimits.h"
#include "mail/TNEFStreamReader.h"
#include "streams/StreamClasses.h"

namespace mail {

// ---------------------------------------------------------------------------
// TMimeStream

namespace {

// 1 for the digits of the standard Base64 alphabet.
constexpr std::array<uint8_t, 256> kBase64Digit = [] {
  // The table starts zero-filled, so '=', blanks and other foreign bytes count as 0 when digits
  // are summed.
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = 1;
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = 1;
  t['+'] = t['/'] = 1;
  return t;
}();

size_t CountBase64Digits(std::string_view Text) {
  size_t n = 0;
  for (const char c : Text) n += kBase64Digit[static_cast<unsigned char>(c)];
  return n;
}

}  // namespace

// Reader must not be null and must already stand at the first byte of the part, because its
// current position becomes StartPos.
TMimeStream::TMimeStream(streams::TStreamReader* Reader, TMIMEEncoding Encoding, bool OwnsReader)
    : OwnsReader(OwnsReader),
      Reader(Reader),
      Encoding(Encoding),
      StartPos(Reader->Seek(0, core::soCurrent)) {}

TMimeStream::~TMimeStream() {
  if (OwnsReader) core::DisposeAndNil(Reader);
}

int64_t TMimeStream::Position() const {
  return Reader->Seek(0, core::soCurrent);
}

// Gives the size DecodeLine would produce and updates Remainder the same way, so the lines of a
// body must be passed in order. "QUJDRA==" has 8 characters but 6 digits: one full group gives 3
// bytes and the 2 digits left over give 1, together 4.
int64_t TMimeStream::DecodedLineSize(std::string_view Line, TMIMEEncoding Encoding,
                                     std::string& Remainder) {
  if (Encoding != meBase64) {
    std::string carry = Remainder;
    const int64_t n = int64_t(DecodeLine(Line, Encoding, carry, true).size());
    Remainder = std::move(carry);
    return n;
  }
  // What DecodeLine gives, counted without decoding: every group of four
  // characters (the Base64 digits among them) and the carried rest.
  size_t b = 0, e = Line.size();
  while (b < e && static_cast<unsigned char>(Line[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(Line[e - 1]) <= 32) --e;
  std::string_view text = Line.substr(b, e - b);
  std::string joined;
  if (!Remainder.empty()) {
    joined = Remainder;
    joined.append(text);
    text = joined;
  }
  // Groups are cut by characters, not digits, as DecodeLine does. With "QU" carried and "JDREV"
  // read, the 7 characters give one group, "QUJD", and "REV" is carried on.
  const size_t used = text.size() - text.size() % 4;
  const size_t digits = CountBase64Digits(text.substr(0, used));
  Remainder.assign(text.substr(used));
  const size_t tail = digits % 4;
  return int64_t(digits / 4 * 3 + (tail == 3 ? 2 : tail == 2 ? 1 : 0));
}

// Size of the body as stored, before decoding. Both ends are inclusive: BodyStart 100 and EndPos
// 149 give 50, and an empty body has EndPos = BodyStart - 1.
int64_t TMimeStream::GetBodySize() const {
  if (EndPos != 0) return EndPos - BodyStart + 1;
  return std::max<int64_t>(0, Reader->Source()->GetSize() - BodyStart);
}

bool TMimeStream::InRange() const {
  const int64_t p = Position();
  if (EndPos == 0) return p >= StartPos;
  return StartPos <= p && p <= EndPos;
}

void TMimeStream::SeekBody() {
  Reader->Seek(BodyStart, core::soBeginning);
}

void TMimeStream::SeekStart() {
  Reader->Seek(StartPos, core::soBeginning);
}

// The count is cut at EndPos so that a block read cannot run into the next part. 0 means the end
// of the part, a position outside it, or nothing asked for.
int32_t TMimeStream::ReadRaw(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (EndPos == 0) return Reader->Read(Buffer, Count);
  if (!InRange()) return 0;
  const int64_t left = EndPos - Position() + 1;
  return Reader->Read(Buffer, int32_t(std::min<int64_t>(Count, left)));
}

void TMimeStream::ReadLineRaw(std::string& Line) {
  Reader->ReadLine(Line, false);
}

// Only the two group encodings use Remainder, which goes in front of the trimmed line and receives
// what exceeds a multiple of four. The caller has to decode a rest left after the last line
// itself.
std::string TMimeStream::DecodeLine(std::string_view Line, TMIMEEncoding Encoding,
                                    std::string& Remainder, bool AddCRLF) {
  switch (Encoding) {
    case me7bit:
    case me8bit:
      return std::string(Line);
    case meQuoted:
      return DecodeQuotedPrintable(Line, false, AddCRLF, '=');
    case meBase64:
    case meUuencode: {
      size_t b = 0, e = Line.size();
      while (b < e && static_cast<unsigned char>(Line[b]) <= 32) ++b;
      while (e > b && static_cast<unsigned char>(Line[e - 1]) <= 32) --e;
      const std::string_view text = Line.substr(b, e - b);
      if (Remainder.empty() && text.size() % 4 == 0)
        return core::DecodeBase64(text, Encoding == meUuencode);  // the common case
      std::string s = Remainder;
      s.append(text);
      // With "QU" carried and "JDRA" read there are 6 characters: k is 2, "QUJD" is decoded and
      // "RA" waits for the next line.
      const size_t k = s.size() % 4;
      Remainder = s.substr(s.size() - k);
      s.resize(s.size() - k);
      return core::DecodeBase64(s, Encoding == meUuencode);
    }
  }
  // Reached for a value outside the enumeration, which decodes to nothing.
  return std::string();
}

// The result, not the text, tells whether there was a line: an empty line in a Base64 body gives
// true with an empty Line.
bool TMimeStream::ReadDecodedLine(std::string& Line) {
  Line.clear();
  const bool groups = Encoding == meBase64 || Encoding == meUuencode;
  if (Reader->Eof() || !InRange()) return false;
  std::string raw;
  ReadLineRaw(raw);
  // LastLineLength includes the line break, so an empty line inside the data is not 0 and does not
  // end the loop of a caller.
  if (Reader->LastLineLength() == 0) {
    // The end of the data: an incomplete last group still gives its bytes.
    if (!groups || Remainder.empty()) return false;
    Line = core::DecodeBase64(std::exchange(Remainder, {}), Encoding == meUuencode);
    return true;
  }
  // A piece of a line longer than the reader hands out at once has no line
  // break of its own.
  const bool piece = Reader->LastLineLength() == int32_t(raw.size()) && !Reader->Eof();
  // The line break belongs to the body when its last byte is inside it
  // (an empty last line has no bytes of its own).
  const bool had_break = Reader->LastLineLength() > int32_t(raw.size());
  // Matters for quoted-printable only, where DecodeLine is told whether to add the break. If
  // EndPos is 119 and the line with its CRLF fills bytes 110 to 121, the break ends outside the
  // body and none is added.
  const bool add_crlf =
      Encoding != meQuoted || (!piece && (EndPos == 0 || (had_break && Position() - 1 <= EndPos)));
  Line = DecodeLine(raw, Encoding, Remainder, add_crlf);
  // This was the last line, so the incomplete group is decoded now; a caller that stops on InRange
  // would otherwise lose its bytes.
  if (groups && !Remainder.empty() && (Reader->Eof() || !InRange()))
    Line += core::DecodeBase64(std::exchange(Remainder, {}), Encoding == meUuencode);
  return true;
}

// Equal encodings are copied byte for byte, Base64 to plain has its own faster path, and other
// pairs go through the loop: get a decoded chunk, encode it for Target, collect it in pending.
void TMimeStream::WriteBody(streams::TStreamWriter& Writer, TMIMEEncoding Target) {
  constexpr int32_t chunk_size = 1944;  // 27 Base64 lines of 72 characters
  Remainder.clear();
  if (Encoding > me8bit) return;  // no known encoding: an empty body
  std::string buffer(chunk_size, '\0');
  if (Encoding == Target) {
    for (;;) {
      const int32_t n = ReadRaw(buffer.data(), chunk_size);
      if (n <= 0) break;
      Writer.Write(buffer.data(), n);
    }
    return;
  }
  if (Encoding == meBase64 && (Target == me7bit || Target == me8bit)) {
    WriteDecodedBase64(Writer);
    return;
  }
  std::string carry;
  std::string pending;  // written in blocks, not line by line
  pending.reserve(1 << 16);
  bool held_cr = false;
  bool first = true;
  bool done = false;
  while (!done) {
    std::string chunk;
    if (Encoding == me7bit || Encoding == me8bit) {
      // Base64 of whole 1944-byte chunks joins seamlessly, so that target
      // takes many at once.
      const int32_t want = Target == meBase64 ? 32 * chunk_size : chunk_size;
      // 32 * 1944 is 62208 bytes, or 1152 runs of 54, so a full read leaves no carry for Base64.
      if (int32_t(buffer.size()) < want) buffer.resize(size_t(want));
      int32_t n = 0;
      while (n < want) {
        const int32_t got = ReadRaw(buffer.data() + n, want - n);
        if (got <= 0) break;
        n += got;
      }
      // A short chunk is not yet the end. Only an empty read sets done, which gives one more pass
      // with an empty chunk to write out carry or a held CR.
      done = n <= 0;
      if (n > 0) chunk.assign(buffer.data(), size_t(n));
    } else {
      const bool got = ReadDecodedLine(chunk);
      // Here the last line and the final flush can share a pass, since leaving the range is
      // noticed right after the line is read.
      done = !got || !InRange();
    }
    switch (Target) {
      case meBase64: {
        chunk = carry + chunk;
        carry.clear();
        if (!done) {
          // 54 bytes make exactly 72 characters without padding, so the encoded pieces can be
          // joined. Of 100 bytes, 54 are encoded and 46 carried; padding can appear only in the
          // last pass, when nothing is held back.
          const size_t k = chunk.size() % 54;
          carry = chunk.substr(chunk.size() - k);
          chunk.resize(chunk.size() - k);
        }
        if (!chunk.empty()) chunk = core::EncodeBase64(chunk, "\r\n");
        break;
      }
      case meQuoted: {
        // A CRLF may be split between two chunks, as in "ab\r" and "\ncd". The CR is held back and
        // put before the next chunk so that the encoder sees the pair together; in the last pass
        // it is written even without an LF.
        if (held_cr) chunk.insert(chunk.begin(), '\r');
        held_cr = false;
        if (!done && !chunk.empty() && chunk.back() == '\r') {
          held_cr = true;
          chunk.pop_back();
        }
        if (!chunk.empty()) {
          chunk = EncodeQuotedPrintable(chunk, false, true, false);
          chunk = core::PadString(chunk, "", "=\r\n", 70,
                                  core::psQuotedPrintable | core::psLastUnwrapped);
          // The wrapped text of a chunk ends without a break, so a soft break joins it to the
          // next. It keeps the output line short and vanishes on decoding.
          if (!first) chunk.insert(0, "=\r\n");
          first = false;
        }
        break;
      }
      default:
        break;
    }
    pending += chunk;
    if (pending.size() >= (1 << 16) || done) {
      if (!pending.empty()) Writer.Write(pending.data(), int32_t(pending.size()));
      pending.clear();
    }
  }
}

void TMimeStream::WriteDecodedBase64(streams::TStreamWriter& Writer) {
  // Lines of whole groups of Base64 digits decode alike one by one or
  // joined, so runs of lines that are whole groups are decoded in one go;
  // when a run decodes short (it held other bytes) its lines are decoded one
  // by one with the carry after all, as ReadDecodedLine reads them.
  std::string batch, line, out, piece;
  // Length of each line in batch, needed to cut it into the same lines again if the joined
  // decoding falls short.
  std::vector<uint32_t> lengths;
  batch.reserve(1 << 16);
  auto write = [&](const std::string& Bytes) {
    if (!Bytes.empty()) Writer.Write(Bytes.data(), int32_t(Bytes.size()));
  };
  auto flush = [&] {
    if (batch.empty()) return;
    out = core::DecodeBase64(batch, false);
    // Four characters must give three bytes. Padding falls short too: "QUJDRA==" gives 4 bytes
    // instead of 6, and the slower path then yields the same bytes.
    if (out.size() == batch.size() / 4 * 3) {
      write(out);
    } else {
      size_t at = 0;
      for (const uint32_t n : lengths) {
        write(DecodeLine(std::string_view(batch).substr(at, n), meBase64, Remainder, true));
        at += n;
      }
    }
    batch.clear();
    lengths.clear();
  };
  while (!Reader->Eof() && InRange()) {
    ReadLineRaw(line);
    if (Reader->LastLineLength() == 0) break;
    size_t b = 0, e = line.size();
    while (b < e && static_cast<unsigned char>(line[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(line[e - 1]) <= 32) --e;
    const std::string_view text = std::string_view(line).substr(b, e - b);
    // A line joins the batch only while nothing is carried, so a non-empty batch implies an empty
    // Remainder and the line-by-line path in flush starts clean.
    if (Remainder.empty() && text.size() % 4 == 0) {
      batch.append(text);
      lengths.push_back(uint32_t(text.size()));
      if (batch.size() >= (1 << 16)) flush();
    } else {
      // The batched lines come earlier in the body and must be written before this one.
      flush();
      write(DecodeLine(line, meBase64, Remainder, true));
    }
  }
  flush();
  if (!Remainder.empty()) write(core::DecodeBase64(std::exchange(Remainder, {}), false));
}

std::string TMimeStream::GetBodyText() {
  core::TMemoryStream m;
  SaveToStream(&m);
  return streams::TStreamTools::MemoryStreamToString(&m);
}

// Moves the reader, which other parts may share, and leaves it after the body. Target me8bit means
// decoded output; 7-bit and 8-bit bodies pass through unchanged.
void TMimeStream::SaveToStream(core::TStream* Stream) {
  SeekBody();
  streams::TStreamWriter w(Stream, false);
  WriteBody(w, me8bit);
}

void TMimeStream::SaveToFile(const std::string& FileName) {
  core::TFileStream f(FileName, core::fmCreate);
  SaveToStream(&f);
}

namespace {

[[noreturn]] void Invalid() {
  throw EMailParserException(nullptr, MarshalInvalid);
}

// Refuses an element of another type as well as a read error, so a damaged record ends in an
// exception and not in a wrong position.
int64_t ReadChecked(TASN1Class& ASN) {
  int32_t type = 0;
  const int64_t v = ASN.ReadInteger(type);
  if (type != asnInteger || ASN.Error()) Invalid();
  return v;
}

}  // namespace

// Writes a sequence of kind, the reader's extra data and six integers, in the order FromMarshal
// reads them. An empty kind means that the part has no reader of its own to rebuild and will use
// the default one.
void TMimeStream::ToMarshal(std::string& Data, TMimePart* Owner) {
  std::string kind, extra;
  if (Owner != nullptr && Owner->Parent != nullptr)
    if (auto* r = dynamic_cast<TMarshalStreamReader*>(Reader);
        r && (dynamic_cast<TRFC822StreamReader*>(r) || dynamic_cast<TTNEFStreamReader*>(r)))
      r->GetMarshalInfo(kind, Owner, extra);
  std::string content = TASN1Class::EncodeObject(kind, asnOctetString);
  content += extra;
  content += TASN1Class::EncodeInteger(int64_t(Encoding));
  content += TASN1Class::EncodeInteger(StartPos);
  content += TASN1Class::EncodeInteger(BodyStart);
  content += TASN1Class::EncodeInteger(EndPos);
  content += TASN1Class::EncodeInteger(Size);
  content += TASN1Class::EncodeInteger(LineCount);
  Data = TASN1Class::EncodeObject(content, asnSequence);
}

// Restores what ToMarshal wrote. Kind "M" builds a reader over the parent's body and "T" a TNEF
// reader, both owned by the new stream; an empty kind takes DefaultReader, owned only if
// OwnsReader says so. Malformed data raises an exception.
core::Ref<TMimeStream> TMimeStream::FromMarshal(TASN1Class& ASN, TMimePart* Owner,
                                                streams::TStreamReader* DefaultReader, bool Rebase,
                                                bool OwnsReader) {
  int32_t type = 0;
  ASN.ReadItem(type, false, arfNoConstructedValue);
  if (type != asnSequence || ASN.Error()) Invalid();
  const std::string kind = ASN.ReadItem(type);
  if (type != asnOctetString || ASN.Error()) Invalid();
  if (!kind.empty() && kind != "M" && kind != "T") Invalid();
  // A TNEF reader's extra element comes before the positions.
  std::unique_ptr<TTNEFStreamReader> tnef;
  if (kind == "T") {
    if (Owner == nullptr || Owner->Parent == nullptr) Invalid();
    tnef = TTNEFStreamReader::FromMarshal(Owner, ASN);
  }
  const int64_t encoding = ReadChecked(ASN);
  int64_t start = ReadChecked(ASN);
  int64_t body = ReadChecked(ASN);
  int64_t end = ReadChecked(ASN);
  const int64_t size = ReadChecked(ASN);
  const int64_t lines = ReadChecked(ASN);
  if (encoding < 0 || encoding > me8bit) Invalid();
  if (start < 0 || start > body) Invalid();
  // An end of 0 is an open end, and body - 1 is an empty body; anything smaller would give a
  // negative size.
  if (end != 0 && end < body - 1) Invalid();
  if (size < 0 || lines < -1 || lines > INT32_MAX) Invalid();

  streams::TStreamReader* reader = DefaultReader;
  bool owns = OwnsReader;
  // Held by a smart pointer, like tnef, so that an exception before the stream takes over still
  // frees the reader.
  std::unique_ptr<TRFC822StreamReader> nested;
  if (kind == "M") {
    if (Owner == nullptr || Owner->Parent == nullptr) Invalid();
    nested = TRFC822StreamReader::CreateFor(Owner);
    reader = nested.get();
    owns = true;
  } else if (tnef) {
    reader = tnef.get();
    owns = true;
  }
  if (reader == nullptr) Invalid();
  const int64_t base = reader->BaseOffset();
  start += base;
  body += base;
  if (end != 0) end += base;
  // Moves the body to where the part starts, for a source that holds the body there. With a base
  // of 0, start 100, body 140 and end 199 the shift is -40: body becomes 100 and end 159. The
  // reader keeps the shift as its base offset for positions restored through it later.
  if (Rebase) {
    const int64_t shift = start - body;
    reader->SetBaseOffset(shift);
    body += shift;
    if (end != 0) end += shift;
  }
  auto ms = core::MakeRef<TMimeStream>(reader, TMIMEEncoding(encoding), owns);
  // The new stream owns the reader from here on, so both smart pointers must let go or it would be
  // freed twice.
  nested.release();
  if (TTNEFStreamReader* t = tnef.release()) t->PartStream = ms.get();
  // Replaces the StartPos that the constructor took from the reader's current position.
  ms->StartPos = start;
  ms->BodyStart = body;
  ms->EndPos = end;
  ms->Size = size;
  ms->LineCount = int32_t(lines);
  return ms;
}

// ---------------------------------------------------------------------------
// Readers

void TMarshalStreamReader::GetMarshalInfo(std::string& Kind, TMimePart*, std::string& Extra) {
  Kind.clear();
  Extra.clear();
}

// Flags 0 make the view start at the parent's body and deliver it decoded, so positions in the new
// reader count decoded bytes of that body.
std::unique_ptr<TRFC822StreamReader> TRFC822StreamReader::CreateFor(TMimePart* Owner) {
  if (Owner == nullptr || Owner->Parent == nullptr || !Owner->Parent->MimeStream)
    throw EMailParserException(nullptr, "Owner.Parent must not be nil");
  auto* view = new TMimeStreamStream(Owner->Parent->MimeStream.get(), 0);
  return std::make_unique<TRFC822StreamReader>(view, true);
}

void TRFC822StreamReader::GetMarshalInfo(std::string& Kind, TMimePart* Owner, std::string& Extra) {
  Extra.clear();
  Kind.clear();
  // If the parent is read by this same reader, the part's positions already refer to the shared
  // source and no nested view has to be rebuilt.
  if (Owner != nullptr && Owner->Parent != nullptr && Owner->Parent->MimeStream &&
      Owner->Parent->MimeStream->Reader != this)
    Kind = "M";
}

// ---------------------------------------------------------------------------
// TMimeStreamStream

TMimeStreamStream::TMimeStreamStream(TMimeStream* MimeStream, int32_t Flags)
    : MimeStream(MimeStream), Flags(Flags) {
  Reset();
}

TMimeStreamStream::TMimeStreamStream(TMimePart* Part, TMimeStream* MimeStream, int32_t Flags)
    : MimeStream(MimeStream), Part(Part), Flags(Flags) {
  Reset();
}

void TMimeStreamStream::Reset() {
  Total = 0;
  Buffer.clear();
  // BufPos counts from 1. A negative left_at_ means the view has not been placed yet, so the next
  // Read seeks to ViewBase.
  BufPos = 1;
  left_at_ = -1;
}

int64_t TMimeStreamStream::ViewBase() const {
  return (Flags & msfFromStart) ? MimeStream->StartPos : MimeStream->BodyStart;
}

// May return fewer bytes than asked for before the end, since a decoded read hands out at most the
// rest of one line. Callers repeat until they get 0.
int32_t TMimeStreamStream::Read(void* Out, int32_t Count) {
  if (Count <= 0) return 0;
  TMimeStream& ms = *MimeStream;
  // Other parts share the source reader: go back to where this view was.
  if (left_at_ < 0) {
    ms.Reader->Seek(ViewBase(), core::soBeginning);
    ms.Remainder.clear();
  } else if (ms.Position() != left_at_) {
    ms.Reader->Seek(left_at_, core::soBeginning);
  }
  int32_t n = 0;
  if ((Flags & msfRaw) || ms.Encoding == me7bit || ms.Encoding == me8bit) {
    n = ms.ReadRaw(Out, Count);
  } else if (ms.Encoding == meBase64 || ms.Encoding == meUuencode || ms.Encoding == meQuoted) {
    if (Buffer.empty()) {
      std::string line;
      // Lines that decode to nothing are passed over, because an empty Buffer would give 0 and
      // look like the end.
      while (ms.ReadDecodedLine(line))
        if (!line.empty()) break;
      Buffer = std::move(line);
      BufPos = 1;
    }
    if (!Buffer.empty()) {
      // With 60 bytes in Buffer and BufPos 41, 40 are used up and at most 20 are copied.
      n = int32_t(std::min<size_t>(size_t(Count), Buffer.size() - size_t(BufPos - 1)));
      std::memcpy(Out, Buffer.data() + BufPos - 1, size_t(n));
      BufPos += n;
      if (size_t(BufPos - 1) >= Buffer.size()) {
        Buffer.clear();
        BufPos = 1;
      }
    }
  }
  left_at_ = ms.Position();
  Total += n;
  return n;
}

// Reads and discards, as the stored length of encoded data does not tell where a decoded offset
// lies. Stops early at the end of the data.
void TMimeStreamStream::Skip(int64_t Count) {
  char block[2048];
  while (Count > 0) {
    const int32_t n = Read(block, int32_t(std::min<int64_t>(Count, sizeof block)));
    if (n <= 0) break;
    Count -= n;
  }
}

// Offsets count the bytes this view delivers. Going back restarts at ViewBase: from Total 500 to
// Offset 300, 300 bytes are read again. An offset past the end stops at the last byte, so the
// result can be smaller than asked for.
int64_t TMimeStreamStream::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  switch (Origin) {
    case core::soBeginning: {
      const int64_t pos = MimeStream->Position();
      if (Offset >= Total && left_at_ >= 0 && pos == left_at_) {
        Skip(Offset - Total);  // forward from where this view stands
        break;
      }
      if (Offset == Total && Total == 0 && pos == ViewBase()) {
        left_at_ = pos;
        break;
      }
      Reset();
      MimeStream->Reader->Seek(ViewBase(), core::soBeginning);
      MimeStream->Remainder.clear();
      left_at_ = MimeStream->Position();
      Skip(Offset);
      break;
    }
    case core::soCurrent:
      if (Offset > 0) Skip(Offset);
      break;
    case core::soEnd:
      // Answers the size without moving the view.
      if ((Flags & msfSizeKnown) && Offset == 0) return GetSize();
      break;
  }
  return Total;
}

// 0 stands for an unknown size. The measure has to match what Read delivers: the stored size for
// raw or unencoded bodies, the decoded Size for the others.
int64_t TMimeStreamStream::GetSize() {
  if (!(Flags & msfSizeKnown)) return 0;
  const TMimeStream& ms = *MimeStream;
  if (Flags & msfFromStart) return ms.GetSize();
  if ((Flags & msfRaw) || ms.Encoding == me7bit || ms.Encoding == me8bit) return ms.GetBodySize();
  return ms.Size;
}

void TMimeStreamStream::SaveBookmark() {
  // The rest of the decoded line is saved as well, because the reader already stands behind that
  // line.
  Bookmark = {Buffer, BufPos, Total, MimeStream->Position()};
}

void TMimeStreamStream::RestoreBookmark() {
  Buffer = Bookmark.Buffer;
  BufPos = Bookmark.BufPos;
  Total = Bookmark.Total;
  MimeStream->Reader->Seek(Bookmark.ReaderPos, core::soBeginning);
  // Marks the restored place as the view's own, so the next Read goes on from there and does not
  // start over at ViewBase.
  left_at_ = Bookmark.ReaderPos;
}

}  // namespace mail
