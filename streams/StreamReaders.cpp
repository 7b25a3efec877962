/*
 * Reads a source stream through one buffer and writes either straight through or in collected
 * blocks. Bytes enter by ReadSource and Fill; Read, the typed reads and ReadLine then take them
 * from between two indexes, moving a logical position that lags behind the source's own. Because
 * of that lag, a relative seek is computed from the logical position, and buffered writes are
 * flushed before a seek. The pump at the end joins a reader to a writer and relies on the reader's
 * exhausted flag, which is set only after a fill has brought nothing.
 */
#include "streams/StreamReaders.h"

#include <algorithm>
#include <limits>

#include "core/TypesUnit.h"
#include "crypto/HashFramework.h"
#include "system/ErrorLogUnit.h"
#include "system/LoggerHelpers.h"

namespace streams {

namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

// Cuts at 2147483647 so that a longer length cannot turn negative in the 32-bit count.
int32_t CountOf(std::string_view S) {
  return int32_t(std::min<size_t>(S.size(), size_t(kMaxCount)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TStreamReader

TStreamReader::TStreamReader(core::TStream* Stream, bool OwnsStream)
    : source_(Stream), owns_source_(OwnsStream) {
  if (Stream == nullptr) throw core::Exception("TStreamReader.Create - stream must be provided.");
}

TStreamReader::~TStreamReader() {
  if (owns_source_) core::DisposeAndNil(source_);
}

int32_t TStreamReader::ReadSource(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int32_t got = source_->Read(Buffer, Count);
  // A source answer of -1 becomes 0, so callers see an error as the end of the data.
  return std::clamp(got, 0, Count);
}

// Callers must leave room behind fill_: with no room ReadSource returns 0, and the reader would be
// marked exhausted although data remains. The result is clamped again because a descendant's
// ReadSource may return anything.
int32_t TStreamReader::Fill() {
  const int32_t room = int32_t(buffer_.size()) - fill_;
  const int32_t got = std::clamp(ReadSource(buffer_.data() + fill_, room), 0, room);
  fill_ += got;
  exhausted_ = got == 0;
  return got;
}

void TStreamReader::SetKeepLineEnds(bool Value) {
  keep_line_ends_ = Value;
}

int32_t TStreamReader::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  if (read_ >= fill_) {
    // After an empty fill the source is not asked again until the flag is cleared, as Seek does.
    if (exhausted_) return 0;
    read_ = fill_ = 0;
    if (buffer_.empty()) buffer_.resize(BufferStep);
    if (Fill() == 0) return 0;
  }
  const int32_t n = std::min(Count, fill_ - read_);
  std::memcpy(Buffer, buffer_.data() + read_, size_t(n));
  read_ += n;
  position_ += n;
  return n;
}

int32_t TStreamReader::Write(const void*, int32_t) {
  return 0;
}

int64_t TStreamReader::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  if (Origin == core::soCurrent && Offset == 0) return position_;
  int64_t target = Offset;
  // The source stands ahead of the caller by the unread bytes, so it cannot apply a relative
  // offset itself. With 10 of 2048 buffered bytes consumed, an offset of 5 must lead to 15, not
  // 2053.
  if (Origin == core::soCurrent) {
    if (__builtin_add_overflow(position_, Offset, &target)) return -1;
    Origin = core::soBeginning;
  }
  const int64_t result = source_->Seek(target, Origin);
  if (result < 0) return -1;
  position_ = result;
  exhausted_ = false;
  DiscardBuffer();
  return result;
}

void TStreamReader::FeedListener(int32_t Count) {
  hash_listener_->Calc(buffer_.data() + read_, Count);
}

// Guarantees room for Fill. With read_ 2000 and fill_ 2048, the 48 unread bytes move to the front
// and 2000 bytes become free. An empty buffer also meets the full-buffer test, which gives it its
// first 2048 bytes.
void TStreamReader::MakeRoom() {
  if (read_ == 0) {
    // Lengthen only a buffer that one line fills from its first byte.
    if (fill_ == int32_t(buffer_.size())) buffer_.resize(buffer_.size() + BufferStep);
    return;
  }
  const int32_t unread = fill_ - read_;
  if (unread > 0) std::memmove(buffer_.data(), buffer_.data() + read_, size_t(unread));
  read_ = 0;
  fill_ = unread;
}

// Length includes the LF, so "ab\r\n" has Length 4 and keeps 2 bytes, while a lone LF keeps 0.
// Start must be the read index, because Consume feeds the listener from there.
inline void TStreamReader::TakeLine(std::string& Line, const char* Start, int32_t Length,
                                    bool Peek) {
  last_line_length_ = Length;
  int32_t kept = Length;
  if (!keep_line_ends_) {
    kept = Length - 1;
    if (kept > 0 && Start[kept - 1] == '\r') --kept;
  }
  Line.assign(Start, size_t(kept));
  if (!Peek) Consume(Length);
}

void TStreamReader::ReadLine(std::string& Line, bool Peek) {
  // The common case first: the whole line is buffered.
  const int32_t buffered = fill_ - read_;
  if (buffered > 0) {
    const char* start = buffer_.data() + read_;
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', size_t(buffered)));
    if (lf != nullptr) {
      TakeLine(Line, start, int32_t(lf - start) + 1, Peek);
      return;
    }
  }
  ReadLineFilling(Line, Peek, std::max(buffered, 0));
}

void TStreamReader::ReadLineFilling(std::string& Line, bool Peek, int32_t Scanned) {
  for (;;) {
    // 65536 is 32 steps of 2048, so the buffer reaches the limit exactly and this test stops it
    // growing further.
    if (exhausted_ || fill_ - read_ >= MaxLineLength) break;
    MakeRoom();
    if (Fill() == 0) continue;  // sets the exhausted flag
    // Taken afresh on each round, since MakeRoom may have moved the bytes or reallocated the
    // buffer. Scanned counts from the read index, so it stays valid and no byte is searched twice.
    const char* start = buffer_.data() + read_;
    const auto* lf = static_cast<const char*>(
        std::memchr(start + Scanned, '\n', size_t(fill_ - read_ - Scanned)));
    if (lf != nullptr) {
      TakeLine(Line, start, int32_t(lf - start) + 1, Peek);
      return;
    }
    Scanned = fill_ - read_;
  }
  // No LF in MaxLineLength bytes, or the end of the data: all that is
  // buffered is the line.
  const int32_t buffered = fill_ - read_;
  // Nothing is stripped here: a last line "ab\r" without LF keeps its CR. With no bytes left the
  // line is empty and its length 0, which CopyLines tests for.
  Line.assign(buffer_.data() + read_, size_t(buffered));
  last_line_length_ = buffered;
  if (!Peek) {
    Consume(buffered);
    DiscardBuffer();
  }
}

// Bytes are copied in stream order without swapping, so the little-endian result rests on a
// little-endian host. Zeroing first defines a short value: if only 34 12 (hex) remain, ReadDWord
// gives 0x1234.
void TStreamReader::ReadValue(void* Value, int32_t N) {
  auto* out = static_cast<char*>(Value);
  std::memset(out, 0, size_t(N));
  if (fill_ - read_ >= N) {
    std::memcpy(out, buffer_.data() + read_, size_t(N));
    read_ += N;
    position_ += N;
    return;
  }
  // One Read stops at the end of the buffered bytes. With 3 of 4 bytes buffered, the first pass
  // takes 3 and the second refills the buffer for the last.
  for (int32_t got = 0; got < N;) {
    const int32_t n = Read(out + got, N - got);
    if (n <= 0) break;
    got += n;
  }
}

uint8_t TStreamReader::ReadByte() {
  uint8_t value;
  if (TryTakeByte(value)) return value;
  ReadValue(&value, 1);
  return value;
}

uint16_t TStreamReader::ReadWord() {
  uint16_t value;
  ReadValue(&value, 2);
  return value;
}

uint32_t TStreamReader::ReadDWord() {
  uint32_t value;
  ReadValue(&value, 4);
  return value;
}

uint64_t TStreamReader::ReadQWord() {
  uint64_t value;
  ReadValue(&value, 8);
  return value;
}

void TStreamReader::ReadString(std::string& S, int32_t Count) {
  // One Read never gives more than the buffer holds, so a huge Count taken
  // from outside data costs no more memory than the buffer.
  S.resize(size_t(std::clamp(Count, 0, MaxLineLength)));
  S.resize(size_t(std::max(0, Read(S.data(), int32_t(S.size())))));
}

void TStreamReader::ReadWideString(std::u16string& W, int32_t Count) {
  W.resize(size_t(std::clamp(Count, 0, MaxLineLength / 2)));
  const int32_t got = Read(W.data(), int32_t(W.size() * 2));
  // 5 bytes give 2 code units; the fifth byte is consumed all the same.
  W.resize(size_t(std::max(0, got)) / 2);
}

// ---------------------------------------------------------------------------
// TStreamReaderWriter

int32_t TStreamReaderWriter::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int32_t put = Source()->Write(Buffer, Count);
  if (put > 0 && !no_position_tracking_) AdvancePosition(put);
  return put;
}

int32_t TStreamReaderWriter::WriteString(std::string_view S) {
  // Goes through the virtual Write, so in a TBufferedWriter the text lands in the write buffer.
  return Write(S.data(), CountOf(S));
}

int32_t TStreamReaderWriter::WriteLine(std::string_view Line) {
  if (KeepLineEnds()) return WriteString(Line);
  line_.assign(Line);
  line_.append("\r\n");
  // "abc" sends 5 bytes and returns 3. A failed write of -1 returns -3, so callers should compare
  // with the line's length rather than with -1.
  return WriteString(line_) - 2;
}

int32_t TStreamReaderWriter::WriteByte(uint8_t B) {
  return Write(&B, 1);
}

// ---------------------------------------------------------------------------
// TBufferedWriter

TBufferedWriter::TBufferedWriter(core::TStream* Stream, int32_t BufferSize, bool OwnsStream)
    : TStreamReaderWriter(Stream, OwnsStream), buffer_size_(BufferSize > 0 ? BufferSize : 65536) {
  write_buffer_.reset(new char[size_t(buffer_size_)]);
}

TBufferedWriter::~TBufferedWriter() {
  // Must run here, while the base class still holds the stream it may free. No exception may leave
  // a destructor, so even a failing log call is swallowed.
  try {
    if (!TBufferedWriter::Flush()) {
      sys::LogError("TBufferedWriter: the stream did not take the last buffered bytes");
    }
  } catch (const std::exception& e) {
    try {
      sys::LogException("TBufferedWriter: the last flush failed:", e);
    } catch (...) {
    }
  } catch (...) {
  }
}

int32_t TBufferedWriter::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // The sum is 64-bit so a large Count cannot overflow it. With 65000 bytes pending in a
  // 65536-byte buffer, a Count of 1000 flushes first and is then buffered.
  if (int64_t(pending_) + Count > buffer_size_ && !Flush()) return -1;
  // Nothing is pending at this point, so the direct write cannot overtake earlier bytes.
  if (Count >= buffer_size_) return TStreamReaderWriter::Write(Buffer, Count);
  std::memcpy(write_buffer_.get() + pending_, Buffer, size_t(Count));
  pending_ += Count;
  return Count;
}

bool TBufferedWriter::Flush() {
  if (pending_ == 0) return true;
  const int32_t count = pending_;
  // Cleared before the write, so a short or throwing write is not repeated by the next flush or
  // the destructor. The base Write is named explicitly because this class's own would buffer the
  // bytes again.
  pending_ = 0;
  return TStreamReaderWriter::Write(write_buffer_.get(), count) == count;
}

int64_t TBufferedWriter::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  if (!Flush()) return -1;
  return TStreamReaderWriter::Seek(Offset, Origin);
}

// ---------------------------------------------------------------------------
// TStreamIO

TStreamIO::TStreamIO(TStreamReader* Reader, TStreamReaderWriter* Writer, bool OwnsReader,
                     bool OwnsWriter)
    : writer_(Writer), reader_(Reader), owns_reader_(OwnsReader), owns_writer_(OwnsWriter) {
  if (Reader == nullptr || Writer == nullptr) {
    // The destructor does not run after this throw, so the caller still owns both objects.
    throw core::Exception("TStreamIO.Create - reader and writer must be provided.");
  }
}

TStreamIO::~TStreamIO() {
  if (owns_reader_) core::DisposeAndNil(reader_);
  if (owns_writer_) core::DisposeAndNil(writer_);
}

void TStreamIO::ReadLine(std::string& Line, bool Peek) {
  reader_->ReadLine(Line, Peek);
}

int32_t TStreamIO::WriteLine(std::string_view Line) {
  return writer_->WriteLine(Line);
}

int32_t TStreamIO::WriteString(std::string_view S) {
  return writer_->Write(S.data(), CountOf(S));
}

int32_t TStreamIO::Write(const void* Buffer, int32_t Count) {
  return writer_->Write(Buffer, Count);
}

bool TStreamIO::Eof() {
  return reader_->Eof();
}

void TStreamIO::SetKeepLineEnds(bool Value) {
  reader_->SetKeepLineEnds(Value);
  writer_->SetKeepLineEnds(Value);
}

bool TStreamIO::CopyLines() {
  std::string line;
  while (!Eof()) {
    ReadLine(line, false);
    // When the data ends exactly after an LF, Eof() is still false and one more read finds
    // nothing; without this test an extra CR LF would be written. A blank line has length 1 or 2
    // and is copied.
    if (reader_->LastLineLength() == 0) continue;
    if (WriteLine(line) != CountOf(line)) return false;
  }
  return true;
}

int64_t TStreamIO::CopyBytes(int64_t Count) {
  constexpr int32_t kBlock = 32767;
  std::unique_ptr<char[]> buffer;
  int64_t copied = 0;
  while (!Eof()) {
    // The minimum is taken in 64 bits before narrowing. It is only an upper bound, as the reader
    // hands over no more than it has buffered.
    const int32_t want = int32_t(std::min<int64_t>(Count - copied, kBlock));
    if (want <= 0) break;
    if (!buffer) buffer.reset(new char[kBlock]);
    const int32_t got = reader_->Read(buffer.get(), want);
    if (got <= 0) break;
    const int32_t put = Write(buffer.get(), got);
    // On a short write the bytes not taken have already left the reader, so the result counts what
    // was written, not what was read.
    if (put > 0) copied += std::min(put, got);
    if (put < got) break;
  }
  return copied;
}

// ---------------------------------------------------------------------------
// TStreamWriter

TStreamWriter::TStreamWriter(core::TStream* Stream, bool OwnsStream)
    : stream_(Stream), owns_stream_(OwnsStream) {
  if (Stream == nullptr) throw core::Exception("TStreamWriter.Create - stream must be provided.");
}

TStreamWriter::~TStreamWriter() {
  if (owns_stream_) core::DisposeAndNil(stream_);
}

int32_t TStreamWriter::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  return stream_->Write(Buffer, Count);
}

int32_t TStreamWriter::WriteString(std::string_view S) {
  return Write(S.data(), CountOf(S));
}

void TStreamWriter::WriteLine(std::string_view S) {
  // Text and line end are joined to go out in one Write; the member string keeps its storage
  // between calls.
  line_.assign(S);
  line_.append("\r\n");
  WriteString(line_);
}

void TStreamWriter::WriteByte(uint8_t B) {
  Write(&B, 1);
}

}  // namespace streams
