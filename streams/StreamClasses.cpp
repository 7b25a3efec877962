/*
 * Implements streams that sit on memory, files, handles, hashes or other streams behind one Read,
 * Write and Seek interface. One starts in memory and moves itself to a file when it grows, one
 * joins two streams for reading, and one shows a window of a parent stream. The joined stream
 * keeps its own position, whereas the window relies on the parent's, so moving the parent moves
 * the window's position as well. Ownership flags given at construction decide in the destructors
 * what is released. The sinks for hashes and text do not support reading or seeking.
 */
#include "streams/StreamClasses.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/TypesUnit.h"
#include "system/FileLayer.h"
#include "system/FileMoveCopy.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"

namespace streams {

namespace {

// A + B, held at the int64_t range.
int64_t SaturatingAdd(int64_t A, int64_t B) {
  // Overflow needs both numbers to have the same sign, so the sign of B tells which end was
  // passed. Seek uses this so that a huge offset lands at the limit instead of wrapping round to a
  // wrong position.
  int64_t sum;
  if (!__builtin_add_overflow(A, B, &sum)) return sum;
  return B > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSmartMemoryStream

int32_t TSmartMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t capacity = GetCapacity();
  // Doubling keeps reallocations few when many small pieces are written. At capacity 2048 and
  // position 2000, 100 bytes would reach 2100, so the capacity becomes 4096. Only one step is
  // taken here; a Count that needs more is left to the base Write.
  if (GetPosition() + Count > capacity) SetCapacity(capacity == 0 ? 2048 : capacity * 2);
  return TMemoryStream::Write(Buffer, Count);
}

// ---------------------------------------------------------------------------
// TVirtualFileStream

TVirtualFileStream::TVirtualFileStream(int64_t Threshold)
    : TVirtualFileStream(std::string(), Threshold) {}

TVirtualFileStream::TVirtualFileStream(const std::string& FileName, int64_t Threshold)
    : file_name_(FileName), threshold_(Threshold), inner_(std::make_unique<TSmartMemoryStream>()) {}

TVirtualFileStream::~TVirtualFileStream() = default;

int32_t TVirtualFileStream::Read(void* Buffer, int32_t Count) {
  return inner_->Read(Buffer, Count);
}

int64_t TVirtualFileStream::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  return inner_->Seek(Offset, Origin);
}

int64_t TVirtualFileStream::GetSize() {
  return inner_->GetSize();
}

int32_t TVirtualFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // The test uses the size, not the position, so overwriting earlier bytes counts as growth too.
  // With a threshold of 1000 and 900 bytes held, 99 more stay in memory and 100 more cause the
  // move. If the move throws, nothing from Buffer has been written.
  if (in_memory_ && inner_->GetSize() + Count >= threshold_) MoveToFile();
  return inner_->Write(Buffer, Count);
}

// Builds the file completely before any member changes. On failure the memory stream remains in
// use with its old position, and a later Write that reaches the threshold tries the move again.
void TVirtualFileStream::MoveToFile() {
  std::string name = file_name_;
  int fd = -1;
  if (name.empty()) {
    name = sys::CreateUniqueTempFile(sys::GetTempDir(), &fd);
    if (name.empty()) throw core::EFCreateError(sys::GetTempDir(), std::strerror(errno));
  } else {
    // Mode 0600 lets only the file's owner read and write it.
    fd = sys::CreateFileExclusive(name, 0600);
    if (fd < 0) throw core::EFCreateError(name, std::strerror(errno));
  }
  // From here the file is deleted again on every way out but success.
  auto file = std::make_unique<TBufferedStream>(new TTemporaryFileStream(fd, name), true);
  // The cast holds because Write calls this only while in_memory_ is set, when inner_ is still the
  // memory stream from the constructor.
  auto& memory = static_cast<core::TMemoryStream&>(*inner_);
  const int64_t position = memory.GetPosition();
  const int64_t size = memory.GetSize();
  // The copy has to begin at the first byte, wherever the caller's position stood; that position
  // is set again in the file afterwards.
  memory.SetPosition(0);
  int64_t copied = 0;
  try {
    copied = TStreamTools::CopyStream(&memory, file.get(), -1, 0);
  } catch (...) {
    memory.SetPosition(position);
    throw;
  }
  // The seek flushes the write buffer: its answer tells whether the file
  // took everything.
  if (copied != size || file->Seek(position, core::soBeginning) != position) {
    memory.SetPosition(position);
    throw core::EWriteError();
  }
  // This destroys the memory stream, so the reference memory must not be used after it.
  inner_ = std::move(file);
  file_name_ = name;
  in_memory_ = false;
}

// ---------------------------------------------------------------------------
// TBufferedStream

TBufferedStream::TBufferedStream(core::TStream* Stream, bool OwnsStream)
    : writer_(std::make_unique<TBufferedWriter>(Stream, 0, OwnsStream)) {}

TBufferedStream::~TBufferedStream() = default;

// ---------------------------------------------------------------------------
// TDoubleStream

TDoubleStream::TDoubleStream(core::TStream* First, core::TStream* Second, bool OwnsStreams)
    : first_(First),
      second_(Second),
      owns_streams_(OwnsStreams),
      first_size_(First->GetSize()),
      second_size_(Second->GetSize()) {}

// Without ownership both streams are left to the caller and must outlive this object.
TDoubleStream::~TDoubleStream() {
  if (owns_streams_) {
    core::DisposeAndNil(first_);
    core::DisposeAndNil(second_);
  }
}

// One call does not cross the border between the streams, so a short result is not the end. With
// sizes 10 and 5 and position 8, asking for 6 bytes gives 2, and the next call reads from the
// second stream. Reads go on from each stream's own position, so both must stand at their start
// when handed over.
int32_t TDoubleStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t got;
  if (position_ < first_size_) {
    got = first_->Read(Buffer, int32_t(std::min<int64_t>(Count, first_size_ - position_)));
  } else {
    got = second_->Read(Buffer, Count);
  }
  if (got <= 0) return got;
  position_ += got;
  return got;
}

int32_t TDoubleStream::Write(const void*, int32_t) {
  throw core::EStreamError("Write not allowed in TDoubleStream");
}

int64_t TDoubleStream::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  int64_t target = 0;
  switch (Origin) {
    case core::soBeginning:
      target = Offset;
      break;
    case core::soCurrent:
      target = SaturatingAdd(position_, Offset);
      break;
    case core::soEnd:
      target = SaturatingAdd(SaturatingAdd(first_size_, second_size_), Offset);
      break;
  }
  if (target < 0) return -1;
  // Neither stream is touched here, so this does not correct one that was moved from outside.
  if (target == position_) return target;
  position_ = target;
  if (target < first_size_) {
    first_->SetPosition(target);
    // Rewinding the second stream lets a later read across the border begin at its first byte.
    second_->SetPosition(0);
  } else {
    // With a first size of 10, target 12 becomes position 2 in the second stream. Targets beyond
    // the end are accepted.
    second_->SetPosition(target - first_size_);
  }
  return target;
}

// ---------------------------------------------------------------------------
// TStreamInStream

TStreamInStream::TStreamInStream(core::TStream* Stream, int64_t StartPos, int64_t EndPos,
                                 bool OwnsStream)
    : parent_(Stream),
      owns_parent_(OwnsStream),
      start_(StartPos < 0 ? -1 : StartPos),
      end_(StartPos < 0 ? -1 : std::max(EndPos, StartPos - 1)) {}

// Opens a window of Length bytes at the parent's current position. The end is inclusive: position
// 100 and Length 50 give 100 to 149, and a Length of 0 or less gives an empty window whose end is
// one below its start.
TStreamInStream::TStreamInStream(core::TStream* Stream, int64_t Length, bool OwnsStream)
    : parent_(Stream), owns_parent_(OwnsStream) {
  start_ = std::max<int64_t>(0, Stream->GetPosition());
  end_ = SaturatingAdd(start_, std::max<int64_t>(Length, 0)) - 1;
}

TStreamInStream::~TStreamInStream() {
  if (owns_parent_) core::DisposeAndNil(parent_);
}

// Returns how many bytes remain from the parent's position to the window's end, first moving a
// parent that stands before the window to its start. For a window of 100 to 149 and position 140
// that is 10. A position past the end or a failed seek gives 0, which makes Read and Write return
// 0.
int64_t TStreamInStream::PrepareWindow() {
  int64_t position = parent_->GetPosition();
  if (position < start_) position = parent_->Seek(start_, core::soBeginning);
  if (position < 0) return 0;
  return std::max<int64_t>(0, end_ - position + 1);
}

int32_t TStreamInStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // The minimum is taken in 64 bits and cannot exceed Count, so the cast back loses nothing.
  if (HasWindow()) Count = int32_t(std::min<int64_t>(Count, PrepareWindow()));
  if (Count == 0) return 0;
  return parent_->Read(Buffer, Count);
}

int32_t TStreamInStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // A write is cut at the window's end, so bytes of the parent behind it are not overwritten; the
  // caller sees the smaller count.
  if (HasWindow()) Count = int32_t(std::min<int64_t>(Count, PrepareWindow()));
  if (Count == 0) return 0;
  return parent_->Write(Buffer, Count);
}

int64_t TStreamInStream::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  if (!HasWindow()) return parent_->Seek(Offset, Origin);
  int64_t target = start_;
  switch (Origin) {
    case core::soBeginning:
      target = SaturatingAdd(start_, Offset);
      break;
    case core::soCurrent: {
      const int64_t position = parent_->GetPosition();
      if (position < 0) return -1;
      target = SaturatingAdd(position, Offset);
      break;
    }
    case core::soEnd:
      target = SaturatingAdd(end_ + 1, Offset);
      break;
  }
  // Targets outside the window are pulled to its edge instead of failing. For a window of 100 to
  // 149, offset 500 from the beginning goes to 150 and returns 50. The constructors keep end_ at
  // least start_ - 1, which std::clamp needs for its bounds to be in order.
  target = std::clamp(target, start_, end_ + 1);
  const int64_t result = parent_->Seek(target, core::soBeginning);
  if (result < 0) return -1;
  return std::clamp<int64_t>(result - start_, 0, WindowLength());
}

// ---------------------------------------------------------------------------
// TStreamWrapper

TStreamWrapper::TStreamWrapper(core::TStream* Stream, core::TObject* Holder, bool OwnsStream)
    : stream_(Stream), holder_(Holder != nullptr ? Holder : Stream), owns_stream_(OwnsStream) {}

TStreamWrapper::~TStreamWrapper() {
  // Without a separate Holder, holder_ is the stream itself, and this test prevents a double
  // release. A separate holder goes last, so it still exists while the stream is destroyed. The
  // holder is released whatever OwnsStream says.
  if (owns_stream_ && static_cast<core::TObject*>(stream_) != holder_) {
    core::DisposeAndNil(stream_);
  }
  core::DisposeAndNil(holder_);
}

// ---------------------------------------------------------------------------
// THashStream

THashStream::THashStream(const crypto::THashClass& HashClass) : hash_(HashClass.Create()) {
  hash_->Init();
}

THashStream::~THashStream() = default;

int32_t THashStream::Read(void*, int32_t) {
  return 0;
}

int32_t THashStream::Write(const void* Buffer, int32_t Count) {
  // Once the digest has been taken the hash is closed, so later data is refused with 0 rather than
  // counted as written.
  if (Count <= 0 || finished_) return 0;
  hash_->Calc(Buffer, Count);
  return Count;
}

int64_t THashStream::Seek(int64_t, core::TSeekOrigin) {
  return -1;
}

// The first call finishes the hash; further calls skip that step and read the same digest again.
std::string THashStream::GetDigest() {
  if (!finished_) {
    hash_->Done();
    finished_ = true;
  }
  return hash_->DigestStr(16);
}

// ---------------------------------------------------------------------------
// TTextStream

TTextStream::TTextStream(sys::TTextFile& F, bool CloseOnFree)
    : file_(F), close_on_free_(CloseOnFree), terminal_(F.Handle() >= 0 && isatty(F.Handle())) {}

TTextStream::~TTextStream() {
  if (!close_on_free_) return;
  sys::CloseFile(file_);
  // A failed close cannot be raised here; it must not stay pending for the
  // thread's next file operation either.
  sys::ClearIOResult();
}

int32_t TTextStream::Read(void*, int32_t) {
  throw core::Exception("Not supported");
}

int32_t TTextStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  sys::Write(file_, std::string_view(static_cast<const char*>(Buffer), size_t(Count)));
  // Flushing only for a terminal makes text appear at once there, while other files keep the
  // benefit of buffering. The check that follows covers both the write and the flush.
  if (terminal_) sys::Flush(file_);
  sys::InOutCheck();
  return Count;
}

int64_t TTextStream::Seek(int64_t, core::TSeekOrigin) {
  throw core::Exception("Not supported");
}

// ---------------------------------------------------------------------------
// TFileHandleStream

TFileHandleStream::TFileHandleStream(int Handle, bool OwnsHandle)
    : handle_(Handle), owns_handle_(OwnsHandle) {}

TFileHandleStream::~TFileHandleStream() {
  // A negative handle stands for no open file and is not closed.
  if (owns_handle_ && handle_ >= 0) sys::SafeClose(handle_);
}

int32_t TFileHandleStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  return int32_t(sys::SafeRead(handle_, Buffer, size_t(Count)));
}

int32_t TFileHandleStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  return int32_t(sys::SafeWrite(handle_, Buffer, size_t(Count)));
}

int64_t TFileHandleStream::Seek(int64_t Offset, core::TSeekOrigin Origin) {
  const int whence = Origin == core::soCurrent ? SEEK_CUR
                     : Origin == core::soEnd   ? SEEK_END
                                               : SEEK_SET;
  // A handle that cannot seek, such as a pipe, makes lseek fail, and the caller gets -1.
  const off_t position = ::lseek(handle_, off_t(Offset), whence);
  return position < 0 ? -1 : int64_t(position);
}

}  // namespace streams
