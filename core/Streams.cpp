/*
 * Moves bytes between memory, descriptors and files through one seekable stream interface. The
 * exact-count transfers, the copying and the default size query are built on the virtual Read,
 * Write and Seek, so a stream type gets them by supplying those three. The memory stream tracks
 * size, capacity and position separately over one heap block, while the descriptor stream leaves
 * its position to the kernel's file offset. The file stream adds opening, share locking and
 * closing to the descriptor stream, and the memory stream loads and saves files through it.
 */
#include "core/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "system/SafeCalls.h"

namespace core {

// ---------------------------------------------------------------------------
// TStream

int64_t TStream::GetSize() {
  // The position is saved first because measuring moves it to the end.
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {
  throw EStreamError(std::string(ClassName()) + " cannot change its size");
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  auto* p = static_cast<char*>(Buffer);
  while (Count > 0) {
    // Read takes a 32-bit count, so large requests are split: for 3,000,000,000 bytes the first
    // call asks for 2,147,483,647 and, if that is met in full, the next for 852,516,353. A short
    // read just leads to another turn.
    const int32_t chunk = int32_t(std::min<int64_t>(Count, std::numeric_limits<int32_t>::max()));
    const int32_t got = Read(p, chunk);
    // Going on after a 0 would loop forever. Bytes already read stay in Buffer.
    if (got <= 0) throw EReadError();
    p += got;
    Count -= got;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  auto* p = static_cast<const char*>(Buffer);
  while (Count > 0) {
    const int32_t chunk = int32_t(std::min<int64_t>(Count, std::numeric_limits<int32_t>::max()));
    const int32_t put = Write(p, chunk);
    if (put <= 0) throw EWriteError();
    p += put;
    Count -= put;
  }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  // A caller whose computed length is zero must skip the call if nothing is to be copied.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  constexpr int32_t kChunk = 65536;
  std::string buffer(kChunk, '\0');
  int64_t copied = 0;
  while (copied < Count) {
    // 100,000 bytes go as 65,536 and then 34,464.
    const int32_t n = int32_t(std::min<int64_t>(kChunk, Count - copied));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    copied += n;
  }
  return copied;
}

// ---------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() {
  std::free(data_);
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  // The position may lie past the end after a Seek, hence >= and not ==.
  if (Count <= 0 || position_ >= size_) return 0;
  const int32_t n = int32_t(std::min<int64_t>(Count, size_ - position_));
  std::memcpy(Buffer, data_ + position_, size_t(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = position_ + Count;
  if (end > capacity_) Grow(end);
  // A Seek past the end leaves a gap that must not show old memory: with size 3 and position 10,
  // writing 2 bytes clears 3 to 9 and makes the size 12.
  if (position_ > size_) std::memset(data_ + size_, 0, size_t(position_ - size_));
  std::memcpy(data_ + position_, Buffer, size_t(Count));
  position_ = end;
  size_ = std::max(size_, end);
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? position_ : size_;
  const int64_t target = base + Offset;
  // A negative target leaves the position as it was; one past the end is accepted and allocates
  // nothing until Write.
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  if (NewSize > capacity_) Grow(NewSize);
  // Cutting keeps the capacity, so memory beyond size_ may hold earlier content and is cleared
  // before it counts again.
  if (NewSize > size_) std::memset(data_ + size_, 0, size_t(NewSize - size_));
  size_ = NewSize;
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity < size_) NewCapacity = size_;
  if (NewCapacity == capacity_) return;
  // Reached only with size_ 0, given the clamp above. Freeing here avoids realloc with size 0,
  // whose result differs between C libraries.
  if (NewCapacity == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  // The result goes to p first: a failed realloc leaves the old block valid and still owned by
  // data_.
  void* p = std::realloc(data_, size_t(NewCapacity));
  if (p == nullptr) throw EStreamError("Out of memory while expanding memory stream");
  data_ = static_cast<char*>(p);
  capacity_ = NewCapacity;
}

void TMemoryStream::Grow(int64_t needed) {
  // Grow by a quarter at least, so that many small writes stay linear.
  int64_t capacity = std::max<int64_t>(needed, capacity_ + capacity_ / 4);
  // Rounds up to a multiple of 4096: with capacity 4096 and 5000 needed, the quarter gives 5120
  // and the rounding 8192.
  capacity = (capacity + 4095) & ~int64_t(4095);
  SetCapacity(capacity);
}

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  const int64_t size = Stream.GetSize();
  SetSize(size);
  if (size > 0) Stream.ReadBuffer(data_, size);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) {
  if (size_ > 0) Stream.WriteBuffer(data_, size_);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------------------
// THandleStream

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t n = sys::SafeRead(handle_, Buffer, size_t(Count));
  // An error looks like the end of the file here; ReadBuffer raises EReadError for both.
  return n < 0 ? 0 : int32_t(n);
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  // Writes all Count bytes or fails as a whole.
  if (checked_handle_ != handle_) {
    // Looked up on writing and not in the constructor, because TFileStream sets handle_ after its
    // base is built. The answer is kept for further writes to the same descriptor.
    may_raise_sig_pipe_ = sys::WriteMayRaiseSigPipe(handle_);
    checked_handle_ = handle_;
  }
  const int64_t n = may_raise_sig_pipe_ ? sys::SafeWrite(handle_, Buffer, size_t(Count))
                                        : sys::SafeWriteNoSigPipe(handle_, Buffer, size_t(Count));
  return n < 0 ? 0 : int32_t(n);
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t pos = ::lseek(handle_, off_t(Offset), whence);
  return pos < 0 ? -1 : int64_t(pos);
}

void THandleStream::SetSize(int64_t NewSize) {
  const int rc = sys::SafeFtruncate(handle_, NewSize);
  if (rc < 0) throw EStreamError(std::string("Cannot set stream size: ") + std::strerror(errno));
  // ftruncate does not move the file offset, so after a cut it may lie past the new end, where a
  // later write would leave a hole.
  if (GetPosition() > NewSize) Seek(NewSize, soBeginning);
}

// ---------------------------------------------------------------------------
// TFileStream

namespace {

int OpenFlags(uint32_t mode) {
  // fmCreate spans eight bits and the test needs them all set.
  if ((mode & fmCreate) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  switch (mode & 3) {
    case fmOpenWrite:
      return O_WRONLY | O_CLOEXEC;
    case fmOpenReadWrite:
      return O_RDWR | O_CLOEXEC;
    default:
      return O_RDONLY | O_CLOEXEC;
  }
}

// The advisory lock for a share mode, 0 for none.
int LockOperation(uint32_t mode) {
  if ((mode & fmCreate) == fmCreate) return 0;
  switch (mode & 0xF0) {
    case fmShareExclusive:
    case fmShareDenyRead:
      return LOCK_EX;
    case fmShareDenyWrite:
      return LOCK_SH;
    default:
      return 0;
  }
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, uint32_t Mode, uint32_t Rights)
    : THandleStream(-1), file_name_(FileName) {
  const bool create = (Mode & fmCreate) == fmCreate;
  const int fd = sys::SafeOpen(FileName.c_str(), OpenFlags(Mode), mode_t(Rights));
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    if (create) throw EFCreateError(FileName, reason);
    throw EFOpenError(FileName, reason);
  }
  if (const int op = LockOperation(Mode)) {
    // LOCK_NB makes a conflicting lock fail at once instead of waiting for its holder.
    if (sys::SafeFlock(fd, op | LOCK_NB) < 0) {
      // The text is taken before SafeClose, which may change errno. The descriptor is closed by
      // hand because the destructor does not run when its constructor throws.
      const std::string reason = std::strerror(errno);
      sys::SafeClose(fd);
      throw EFOpenError(FileName, reason);
    }
  }
  handle_ = fd;
}

TFileStream::TFileStream(int Handle, std::string FileName)
    : THandleStream(Handle), file_name_(std::move(FileName)) {}

TFileStream::~TFileStream() {
  if (handle_ >= 0) sys::SafeClose(handle_);
}

}  // namespace core
