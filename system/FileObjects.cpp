/*
 * Reads files through a block buffer, writes them directly, and cuts lines out of buffered blocks.
 * In TFileObj, reads take bytes from GetBufferedData, which calls FillBuffer once the block is
 * used up; the logical position is the block's start plus the offset in it. Writes bypass the
 * buffer, so Invalidate first puts the file back at that position. TFastFileReader keeps a block
 * of its own and hands it to CutBufferedLine, which ReadLineFromFile shares; its Open must succeed
 * before lines are read.
 */
#include "system/FileObjects.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"

namespace sys {

namespace {

constexpr int64_t kDefaultBufferSize = 0x20000;
constexpr int64_t kMinCopyChunk = 0x10000;

[[noreturn]] void Fail(const char* text) {
  throw core::Exception(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// TFileObj

std::unique_ptr<TFileObj> TFileObj::Create(const std::string& FileName) {
  std::unique_ptr<TFileObj> obj(new TFileObj());
  obj->DoCreate(FileName);
  return obj;
}

std::unique_ptr<TFileObj> TFileObj::Open(const std::string& FileName) {
  std::unique_ptr<TFileObj> obj(new TFileObj());
  obj->DoOpen(FileName);
  return obj;
}

void TFileObj::DoCreate(const std::string& FileName) {
  Init(FileName);
  RewriteFile(F, 1);
  // Raises before opened_ is set, so after a failed open the destructor does not try to close the
  // file.
  CheckIOResult();
  opened_ = true;
  writable_ = true;
}

void TFileObj::DoOpen(const std::string& FileName) {
  Init(FileName);
  ResetFile(F, fmReadOnly, 1);
  CheckIOResult();
  opened_ = true;
  writable_ = false;
}

TFileObj::~TFileObj() {
  try {
    if (opened_) Close();
  } catch (...) {
    // A destructor cannot report the close error.
  }
  try {
    FreeBuffer();
  } catch (...) {
  }
}

void TFileObj::Init(const std::string& FileName) {
  AssignFileEx(F, FileName, true);
  buffer_size_ = kDefaultBufferSize;
}

void TFileObj::CheckIOResult() {
  const uint16_t code = IOResult();
  if (code != 0) throw core::Exception("I/O error " + core::IntegerToStr(code));
}

void TFileObj::Close() {
  // Cleared before the close, so that when InOutCheck raises, the destructor does not close the
  // file a second time.
  opened_ = false;
  buffer_valid_ = false;  // nothing is read from a closed file, buffered or not
  CloseFile(F);
  InOutCheck();
}

void TFileObj::CheckOpened() {
  if (!opened_) Fail("File isn't opened!");
}

int64_t TFileObj::Position() {
  // While a block is buffered, the file itself stands at the block's end, not where the caller is.
  // With a block starting at 1000 and 24 bytes taken, the result is 1024.
  if (buffer_valid_) return buffer_file_pos_ + buffer_pos_;
  return FilePosOf(F);
}

int64_t TFileObj::Size() {
  if (cached_size_ == 0) cached_size_ = FileSizeOf(F);
  return cached_size_;
}

void TFileObj::SetPosition(int64_t Pos) {
  if (Pos == Position()) return;
  CheckOpened();
  // The block's end lies outside the range: with 100 bytes buffered from 0, position 99 only moves
  // the offset, while 100 drops the block and seeks.
  if (buffer_valid_ && Pos >= buffer_file_pos_ && Pos < buffer_file_pos_ + buffer_len_) {
    buffer_pos_ = Pos - buffer_file_pos_;
    return;
  }
  if (buffer_valid_) Invalidate();
  SeekFile(F, Pos);
}

void TFileObj::Invalidate() {
  // Moves the file back from the block's end to where the caller stands. A closed file only loses
  // the flag.
  if (buffer_valid_ && opened_) {
    sys::Seek(F, buffer_file_pos_ + buffer_pos_);
    ClearIOResult();
  }
  buffer_valid_ = false;
}

void TFileObj::SetBufferSize(int64_t Size) {
  if (Size <= 0) Size = buffer_size_ > 0 ? buffer_size_ : kDefaultBufferSize;
  if (buffer_ && allocated_size_ == Size) return;
  // Runs while the old block is still valid, so that the file returns to the logical position and
  // the next fill starts there.
  FreeBuffer();
  buffer_size_ = Size;
  buffer_.reset(new uint8_t[size_t(Size)]);
  allocated_size_ = Size;
  buffer_valid_ = false;
}

void TFileObj::FreeBuffer() {
  Invalidate();
  buffer_.reset();
  allocated_size_ = 0;
}

void TFileObj::FillBuffer() {
  CheckOpened();
  SetBufferSize(0);
  // With the default size, a file of 200000 bytes fills 131072 first and then the remaining 68928;
  // at the end n is 0 and the block is valid but empty.
  const int64_t n = std::max<int64_t>(0, std::min(buffer_size_, Remaining()));
  // Position() still adds the old offset to the old start, so this must come before buffer_pos_ is
  // reset.
  buffer_file_pos_ = Position();
  int64_t done = 0;
  if (n > 0) BlockReadEx64(F, buffer_.get(), n, done);
  buffer_len_ = done;
  buffer_valid_ = true;
  buffer_pos_ = 0;
}

void TFileObj::GetBufferedData(const uint8_t*& P, int64_t& Avail) {
  P = nullptr;
  Avail = 0;
  if (!buffer_valid_ || buffer_pos_ >= buffer_len_) FillBuffer();
  if (buffer_valid_) {
    P = buffer_.get() + buffer_pos_;
    Avail = buffer_len_ - buffer_pos_;
  }
}

void TFileObj::Read(void* Data, int64_t Count, int64_t& Done) {
  Done = 0;
  CheckOpened();
  auto* out = static_cast<uint8_t*>(Data);
  while (Count > 0) {
    const uint8_t* p;
    int64_t avail;
    GetBufferedData(p, avail);
    if (avail <= 0) break;
    const int64_t take = std::min(avail, Count);
    std::memcpy(out, p, size_t(take));
    buffer_pos_ += take;
    out += take;
    Done += take;
    Count -= take;
  }
}

int64_t TFileObj::ReadExact(void* Data, int64_t Count) {
  int64_t done = 0;
  Read(Data, Count, done);
  if (done < Count) Fail("Not enough data in file!");
  return done;
}

uint8_t TFileObj::PeekByte() {
  CheckOpened();
  const uint8_t* p;
  int64_t avail;
  GetBufferedData(p, avail);
  if (avail <= 0) Fail("End of file!");
  return *p;
}

uint8_t TFileObj::ReadByte() {
  const uint8_t b = PeekByte();
  ++buffer_pos_;
  return b;
}

void TFileObj::ReadLine(std::string& Line) {
  Line.clear();
  CheckOpened();
  while (!Eof()) {
    const uint8_t* p;
    int64_t avail;
    GetBufferedData(p, avail);
    if (avail <= 0) break;
    const char* scan = reinterpret_cast<const char*>(p);
    int64_t before = avail;
    // Only CR is searched for. With ab CR LF cd, before becomes 2, and the offset moves to 3 past
    // the CR, then to 4 past the LF.
    const bool found = core::ScanForChar(scan, before, '\r');
    Line.append(reinterpret_cast<const char*>(p), size_t(before));
    if (!found) {
      buffer_pos_ += avail;
      continue;
    }
    buffer_pos_ += before + 1;
    // PeekByte refills when the CR was the block's last byte, so an LF opening the next block is
    // skipped too. Eof is asked first because PeekByte raises at the end.
    if (!Eof() && PeekByte() == '\n') ++buffer_pos_;
    return;
  }
}

std::string TFileObj::ReadLine() {
  std::string line;
  ReadLine(line);
  return line;
}

void TFileObj::Write(const void* Data, int64_t Count) {
  if (!writable_) Fail("File is read only!");
  CheckOpened();
  // The file's own position may lie past the logical one while bytes are
  // buffered: the write goes where the caller stands.
  Invalidate();
  BlockWriteExact64(F, Data, Count);
  cached_size_ = 0;
}

void TFileObj::WriteString(std::string_view S) {
  if (!S.empty()) Write(S.data(), int64_t(S.size()));
}

void TFileObj::WriteLine(std::string_view S) {
  WriteString(S);
  WriteString("\r\n");
}

void TFileObj::CopyFrom(TFileObj& Source, int64_t Count) {
  if (Count <= 0) return;
  const int64_t chunk = std::min(Count, std::max(kMinCopyChunk, Source.buffer_size_));
  std::vector<uint8_t> block(static_cast<size_t>(chunk));
  Source.SetBufferSize(0);
  Invalidate();
  while (!Source.Eof() && Count > 0) {
    int64_t done = 0;
    Source.Read(block.data(), std::min(Count, chunk), done);
    // Eof has just said that bytes are left, so without this a read bringing none would repeat
    // forever.
    if (done <= 0) Fail("TFileObj.CopyFrom: Error loading data!");
    Write(block.data(), done);
    Count -= done;
  }
}

// ---------------------------------------------------------------------------
// Buffered lines

bool detail::CutBufferedLine(TUntypedFile& F, std::string& Buffer, int64_t& Pos, int64_t& Len,
                             std::string& Line, bool KeepLineEnd, bool* NoLineEnd,
                             bool RaiseOnError) {
  if (NoLineEnd != nullptr) *NoLineEnd = false;
  Line.clear();
  auto find_lf = [&](int64_t from) -> int64_t {  // 1-based, 0 for none
    if (from <= 0 || from > Len) return 0;
    const void* hit = std::memchr(Buffer.data() + from - 1, '\n', size_t(Len - from + 1));
    return hit == nullptr ? 0 : static_cast<const char*>(hit) - Buffer.data() + 1;
  };
  int64_t p = find_lf(Pos);
  if (p == 0) {
    if (Pos > 1) {
      // With Pos 5 and Len 8 the four unread bytes move to positions 1 to 4, making room for the
      // rest of their line.
      std::memmove(Buffer.data(), Buffer.data() + Pos - 1, size_t(Len - Pos + 1));
      Len = Len - Pos + 1;
      Pos = 1;
    } else if (Pos == 0) {
      Len = 0;
    }
    const int64_t capacity = int64_t(Buffer.size());
    if (Len < capacity) {
      int64_t got = 0;
      BlockRead(F, Buffer.data() + Len, capacity - Len, got);
      Len += got;
      // Set before InOutCheck can raise, so that the next call still finds the bytes already
      // buffered.
      if (Len > 0) Pos = 1;
      if (RaiseOnError) InOutCheck();
    }
    if (Len == 0) {
      Pos = 0;
      return false;
    }
    p = find_lf(1);
    if (p == 0) {
      p = Len;
      if (NoLineEnd != nullptr) *NoLineEnd = true;
    }
  }
  int64_t e = p;
  // Without an LF, p is the last byte and the piece is kept whole, CRs included. For ab CR CR LF,
  // p is 5 and e goes from 4 down to 2, leaving ab.
  if (!KeepLineEnd && Buffer[size_t(p - 1)] == '\n') {
    e = p - 1;
    while (e >= Pos && Buffer[size_t(e - 1)] == '\r') --e;
  }
  Line.assign(Buffer.data() + Pos - 1, size_t(std::max<int64_t>(0, e - Pos + 1)));
  if (p < Len) {
    Pos = p + 1;
  } else {
    Pos = 0;
    Len = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TFastFileReader

TFastFileReader::TFastFileReader(int64_t Capacity) : Capacity(Capacity) {
  if (Capacity < 1) throw core::EArgumentOutOfRangeException();
}

TFastFileReader::~TFastFileReader() {
  if (!Opened) return;
  CloseFile(F);
  ClearIOResult();
}

bool TFastFileReader::Open(const std::string& FileName) {
  if (Opened) {
    Opened = false;
    CloseFile(F);
    ClearIOResult();
  }
  BufPos = 0;
  BufLen = 0;
  AssignFileEx(F, FileName, false);
  ResetFile(F, fmReadOnly, 1);
  if (IOResult() != 0) return false;
  Buffer.assign(size_t(Capacity), '\0');
  Opened = true;
  return true;
}

bool TFastFileReader::ReadLine(std::string& Line, bool KeepLineEnd, bool* NoLineEnd) {
  return detail::CutBufferedLine(F, Buffer, BufPos, BufLen, Line, KeepLineEnd, NoLineEnd, true);
}

bool TFastFileReader::Eof() {
  // CutBufferedLine sets BufPos to 0 once the last buffered byte is delivered, so a value above 0
  // means unread bytes.
  if (BufPos > 0) return false;
  const bool at_end = sys::Eof(F);
  InOutCheck();
  return at_end;
}

}  // namespace sys
