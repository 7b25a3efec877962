/*
 * Puts file variables on top of POSIX descriptors and keeps failures in a pending result that
 * later operations test before they act; InOutCheck turns that result into an exception. The free
 * functions are thin and hand over to FileLayerAccess, the friend that changes the variables'
 * private state. A variable is bound first, then opened, used and closed, and mode_ moves together
 * with handle_, so an open mode implies a held descriptor. Text files add one buffer, which holds
 * read-ahead bytes in fmInput and unwritten bytes in fmOutput.
 */
#include "system/FileLayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Exceptions.h"
#include "system/SafeCalls.h"

namespace sys {

namespace {

// Both the size of one read and the fill level at which buffered output is written; output may
// grow past it for a moment.
constexpr size_t kTextBufferSize = 4096;

// Peeks without clearing, so one operation can test the result several times and the caller still
// finds it.
bool Pending() {
  return PeekIOResult() != 0;
}

// Keeps the first failure: a code that is already pending is the cause, and a later one from
// closing must not replace it.
void SetCode(uint16_t code) {
  if (!Pending()) SetIOResult(code);
}

// Reads until Size bytes are in or the file ends; the count, or -1 on an
// error (errno set).
int64_t ReadFully(int fd, char* p, size_t size) {
  size_t done = 0;
  while (done < size) {
    const int64_t n = SafeRead(fd, p + done, size - done);
    if (n < 0) return -1;
    // Zero bytes means the end of the file, so the caller gets a short count and no error.
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

}  // namespace

bool IsUsablePath(std::string_view Name) {
  return Name.size() <= MaxPathLength && Name.find('\0') == std::string_view::npos;
}

uint16_t IOResultCodeOfErrno(int Errno) {
  switch (Errno) {
    case ENOENT:
      return 2;
    case EINTR:
    case EIO:
    case ENOSPC:
    case EPIPE:
      return 101;
    case EBADF:
      return 6;
    case EAGAIN:
      return 107;
    // The codes are the platform's, not errno's, and several causes share one: a full disk and a
    // broken pipe both come out as 101.
    case ENOMEM:
    case EFAULT:
      return 217;
    case EACCES:
    case EEXIST:
    case EISDIR:
    case EROFS:
    case ENOTEMPTY:
      return 5;
    case EINVAL:
      return 218;
    case ENFILE:
    case EMFILE:
      return 4;
    case ENAMETOOLONG:
      return 3;
    default:
      return uint16_t(Errno);
  }
}

void IOResultFromErrno() {
  // SetIOResult may run code that changes errno, so the value is put back for callers that still
  // want to look at it.
  const int saved = errno;
  SetIOResult(IOResultCodeOfErrno(saved));
  errno = saved;
}

void InOutCheck() {
  // IOResult() also clears the pending result, so file operations work again after the exception
  // has been caught.
  const uint16_t code = IOResult();
  if (code != 0) throw core::EInOutError(code);
}

// The one place that touches the variables' fields.
struct FileLayerAccess {
  // --- untyped

  static void Bind(TUntypedFile& F, std::string_view Name) {
    // Binding has no pending check: it releases the old descriptor even after a failure, and an
    // error of that close is dropped.
    if (F.handle_ >= 0) SafeClose(F.handle_);
    F.handle_ = -1;
    if (IsUsablePath(Name)) {
      F.name_.assign(Name);
      F.mode_ = fmClosed;
    } else {
      F.name_.clear();
      F.mode_ = 0;
    }
  }

  // Common part of the opens: checks the binding, closes an open file.
  static bool PrepareOpen(TUntypedFile& F) {
    // With a result pending nothing is touched, so a file that is already open stays open.
    if (Pending()) return false;
    if (F.mode_ == 0) {
      SetIOResult(102);
      return false;
    }
    if (F.handle_ >= 0) SafeClose(F.handle_);
    F.handle_ = -1;
    // Set before the new open is tried, so that a failed open leaves F bound and closed, not in
    // its old mode without a descriptor.
    F.mode_ = fmClosed;
    return true;
  }

  static void Open(TUntypedFile& F, uint32_t RecSize, int flags, uint32_t mode) {
    if (!PrepareOpen(F)) return;
    // The permission argument matters only when flags contain O_CREAT; the umask is taken off it.
    const int fd = SafeOpen(F.name_.c_str(), flags | O_CLOEXEC, mode_t(0666));
    if (fd < 0) {
      IOResultFromErrno();
      return;
    }
    F.handle_ = fd;
    F.mode_ = mode;
    // Read, Size and Pos divide by the record size, so it must never become 0. A failed open keeps
    // the former size.
    F.rec_size_ = RecSize == 0 ? 1 : RecSize;
  }

  // With report false no code is set, but the descriptor is released all the same. Nothing here
  // waits for a clear pending result, which is why cleanup after a failed step works.
  static void Close(TUntypedFile& F, bool report) {
    if (F.mode_ == 0) {
      if (report) SetCode(102);
      return;
    }
    if (F.handle_ < 0) {
      if (report) SetCode(103);
      F.mode_ = fmClosed;
      return;
    }
    const int rc = SafeClose(F.handle_);
    // Must come directly after the close, while errno still belongs to it.
    if (rc < 0 && report && !Pending()) IOResultFromErrno();
    F.handle_ = -1;
    F.mode_ = fmClosed;
  }

  static bool CanRead(TUntypedFile& F) {
    if (Pending()) return false;
    if (F.mode_ == fmInput || F.mode_ == fmInOut) return true;
    // An unbound variable gives 103 here, whereas the text counterpart CanReadText gives 102.
    SetIOResult(F.mode_ == fmOutput ? 104 : 103);
    return false;
  }

  static bool CanWrite(TUntypedFile& F) {
    if (Pending()) return false;
    if (F.mode_ == fmOutput || F.mode_ == fmInOut) return true;
    SetIOResult(F.mode_ == fmInput ? 105 : 103);
    return false;
  }

  static bool IsOpenChecked(TUntypedFile& F) {
    if (Pending()) return false;
    if (F.IsOpen()) return true;
    SetIOResult(F.mode_ == 0 ? 102 : 103);
    return false;
  }

  static void Read(TUntypedFile& F, void* Buffer, int64_t Count, int64_t& Result) {
    Result = 0;
    // The mode is checked before Count, so a read of zero records still reports a file that is not
    // open for reading.
    if (!CanRead(F) || Count <= 0) return;
    const int64_t got =
        ReadFully(F.handle_, static_cast<char*>(Buffer), size_t(Count) * F.rec_size_);
    if (got < 0) {
      IOResultFromErrno();
      return;
    }
    // A partial record at the end is not counted. With records of 128 bytes, Count 3 and 300 bytes
    // left, 384 are asked for, 300 arrive and Result is 2, although the descriptor has moved by
    // all 300 bytes.
    Result = got / F.rec_size_;
  }

  static void Write(TUntypedFile& F, const void* Buffer, int64_t Count, int64_t& Result) {
    Result = 0;
    if (!CanWrite(F) || Count <= 0) return;
    const size_t bytes = size_t(Count) * F.rec_size_;
    if (SafeWrite(F.handle_, Buffer, bytes) < 0) {
      IOResultFromErrno();
      return;
    }
    // Any failure leaves Result at 0, even if part of the data has reached the file.
    Result = Count;
  }

  static int64_t Size(TUntypedFile& F) {
    if (!IsOpenChecked(F)) return -1;
    struct stat st {};
    if (fstat(F.handle_, &st) < 0) {
      IOResultFromErrno();
      return -1;
    }
    // Rounds down to whole records: 300 bytes in records of 128 give 2.
    return int64_t(st.st_size) / F.rec_size_;
  }

  static int64_t Pos(TUntypedFile& F) {
    if (!IsOpenChecked(F)) return -1;
    // Moving by 0 from the current place only asks for the offset. Pipes cannot seek, so they fail
    // here.
    const off_t pos = lseek(F.handle_, 0, SEEK_CUR);
    if (pos < 0) {
      IOResultFromErrno();
      return -1;
    }
    return int64_t(pos) / F.rec_size_;
  }

  static void SeekTo(TUntypedFile& F, int64_t Position) {
    if (!IsOpenChecked(F)) return;
    // Refused before the multiplication, so a negative record number never reaches lseek. Position
    // 3 with records of 128 bytes becomes offset 384.
    if (Position < 0) {
      SetIOResult(131);  // the platform's "invalid seek position"
      return;
    }
    if (lseek(F.handle_, off_t(Position) * off_t(F.rec_size_), SEEK_SET) < 0) IOResultFromErrno();
  }

  // --- text

  static void Bind(TTextFile& T, std::string_view Name) {
    // Has to run before the buffer is cleared below, because closing an output file writes what is
    // still buffered.
    if (T.handle_ >= 0) CloseText(T, false);
    if (IsUsablePath(Name)) {
      T.name_.assign(Name);
      T.mode_ = fmClosed;
    } else {
      T.name_.clear();
      T.mode_ = 0;
    }
    T.buffer_.clear();
    T.buffer_pos_ = 0;
    T.at_end_ = false;
  }

  static void OpenText(TTextFile& T, int flags, uint32_t mode) {
    if (Pending()) return;
    if (T.mode_ == 0) {
      SetIOResult(102);
      return;
    }
    // The old file's unwritten output goes out here. The close also leaves mode_ at fmClosed,
    // which is the state that remains if the open below fails.
    if (T.handle_ >= 0) CloseText(T, false);
    T.buffer_.clear();
    T.buffer_pos_ = 0;
    T.at_end_ = false;
    const int fd = SafeOpen(T.name_.c_str(), flags | O_CLOEXEC, mode_t(0666));
    if (fd < 0) {
      IOResultFromErrno();
      return;
    }
    T.handle_ = fd;
    T.mode_ = mode;
  }

  // Writes the output buffer; false (result set) on a failure.
  static bool FlushText(TTextFile& T) {
    if (T.mode_ != fmOutput || T.buffer_.empty()) return true;
    const bool ok = SafeWrite(T.handle_, T.buffer_.data(), T.buffer_.size()) >= 0;
    if (!ok) IOResultFromErrno();
    // Dropped after a failure too, so the same bytes are not written a second time by a later
    // flush or by the close.
    T.buffer_.clear();
    return ok;
  }

  static void CloseText(TTextFile& T, bool report) {
    if (T.mode_ == 0) {
      if (report) SetCode(102);
      return;
    }
    if (T.handle_ < 0) {
      if (report) SetCode(103);
      T.mode_ = fmClosed;
      return;
    }
    // Does not go through FlushText, since that would set a code even when report is false or an
    // earlier failure is pending. The descriptor is closed whatever this write returns.
    if (T.mode_ == fmOutput && !T.buffer_.empty()) {
      const bool ok = SafeWrite(T.handle_, T.buffer_.data(), T.buffer_.size()) >= 0;
      if (!ok && report && !Pending()) IOResultFromErrno();
    }
    const int rc = SafeClose(T.handle_);
    if (rc < 0 && report && !Pending()) IOResultFromErrno();
    T.handle_ = -1;
    T.mode_ = fmClosed;
    T.buffer_.clear();
    T.buffer_pos_ = 0;
    T.at_end_ = false;
  }

  static bool CanReadText(TTextFile& T) {
    if (Pending()) return false;
    if (T.mode_ == fmInput) return true;
    SetIOResult(T.mode_ == fmOutput ? 104 : T.mode_ == 0 ? 102 : 103);
    return false;
  }

  static bool CanWriteText(TTextFile& T) {
    if (Pending()) return false;
    if (T.mode_ == fmOutput) return true;
    SetIOResult(T.mode_ == fmInput ? 105 : T.mode_ == 0 ? 102 : 103);
    return false;
  }

  // Makes at least one unread byte available; false at the end of the file
  // or on an error (result set).
  static bool Fill(TTextFile& T) {
    if (T.buffer_pos_ < T.buffer_.size()) return true;
    // The end is remembered, so once a read has delivered 0 bytes the descriptor is not asked
    // again until the file is reopened.
    if (T.at_end_) return false;
    T.buffer_.resize(kTextBufferSize);
    T.buffer_pos_ = 0;
    const int64_t n = SafeRead(T.handle_, T.buffer_.data(), T.buffer_.size());
    if (n < 0) {
      IOResultFromErrno();
      // The buffer was resized to hold the read; without clearing it, its filler bytes would pass
      // for file content.
      T.buffer_.clear();
      return false;
    }
    T.buffer_.resize(size_t(n));
    if (n == 0) T.at_end_ = true;
    return n > 0;
  }

  static void WriteText(TTextFile& T, std::string_view S) {
    if (!CanWriteText(T)) return;
    // Appends first and tests afterwards, so a long S needs no splitting: 4000 buffered bytes plus
    // 200 go out as one write of 4200.
    T.buffer_.append(S);
    if (T.buffer_.size() >= kTextBufferSize) FlushText(T);
  }

  // Appends bytes of the current line to S until a line end (not consumed),
  // the end of the file, or MaxLen bytes in S.
  static void ReadRest(TTextFile& T, std::string& S, size_t MaxLen) {
    while (MaxLen == 0 || S.size() < MaxLen) {
      if (!Fill(T)) return;
      const char* begin = T.buffer_.data() + T.buffer_pos_;
      const char* end = T.buffer_.data() + T.buffer_.size();
      const char* stop = begin;
      while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
      size_t take = size_t(stop - begin);
      // The limit covers all of S, not just this round. With MaxLen 5 and "abcdefgh" buffered, 5
      // bytes are taken and "fgh" stays for the next read.
      if (MaxLen != 0) take = std::min(take, MaxLen - S.size());
      S.append(begin, take);
      T.buffer_pos_ += take;
      // If the whole buffer was used up without a line end, the line may go on in the next block,
      // so the loop refills and continues.
      if (begin + take < end) return;  // a line end, or the limit, stopped us
    }
  }

  static void SkipLine(TTextFile& T) {
    for (;;) {
      if (!Fill(T)) return;
      const char c = T.buffer_[T.buffer_pos_++];
      if (c == '\n') return;
      if (c == '\r') {
        // CR and LF can fall into different blocks, so the buffer is refilled before looking. A
        // byte other than LF stays unread and starts the next line.
        if (Fill(T) && T.buffer_[T.buffer_pos_] == '\n') ++T.buffer_pos_;
        return;
      }
    }
  }

  static bool TextEof(TTextFile& T) {
    if (!CanReadText(T)) return true;
    // May have to read a block to find out. A pending result, a wrong mode or a read error also
    // answers true, so loops that run until the end stop.
    return !Fill(T);
  }

  // Expects a file just opened. Fill is no use here: it is content with one unread byte, while the
  // mark needs three at once and a short read may bring fewer.
  static void SkipBOM(TTextFile& F) {
    // Read until three bytes are buffered or the file ends, then look.
    while (F.buffer_.size() - F.buffer_pos_ < 3 && !F.at_end_) {
      std::string more(kTextBufferSize, '\0');
      const int64_t n = SafeRead(F.handle_, more.data(), more.size());
      if (n < 0) {
        IOResultFromErrno();
        return;
      }
      if (n == 0) F.at_end_ = true;
      F.buffer_.append(more.data(), size_t(n));
    }
    // With fewer than three bytes left the comparison is unequal, so a short or empty file keeps
    // its position.
    if (F.buffer_.compare(F.buffer_pos_, 3, "\xEF\xBB\xBF") == 0) F.buffer_pos_ += 3;
  }
};

// ---------------------------------------------------------------------------
// Untyped files

TUntypedFile::~TUntypedFile() {
  if (handle_ >= 0) SafeClose(handle_);
}

void AssignFile(TUntypedFile& F, std::string_view Name) {
  FileLayerAccess::Bind(F, Name);
}

void Reset(TUntypedFile& F, uint32_t RecSize, uint8_t OpenMode) {
  switch (OpenMode) {
    case fmWriteOnly:
      FileLayerAccess::Open(F, RecSize, O_WRONLY, fmOutput);
      break;
    case fmReadWrite:
      FileLayerAccess::Open(F, RecSize, O_RDWR, fmInOut);
      break;
    // Any value other than fmWriteOnly and fmReadWrite opens for reading only.
    default:
      FileLayerAccess::Open(F, RecSize, O_RDONLY, fmInput);
      break;
  }
}

void Rewrite(TUntypedFile& F, uint32_t RecSize) {
  FileLayerAccess::Open(F, RecSize, O_RDWR | O_CREAT | O_TRUNC, fmInOut);
}

void RewriteExclusive(TUntypedFile& F, uint32_t RecSize) {
  FileLayerAccess::Open(F, RecSize, O_RDWR | O_CREAT | O_EXCL, fmInOut);
}

void CloseFile(TUntypedFile& F) {
  FileLayerAccess::Close(F, true);
}

void CloseFileAfterError(TUntypedFile& F) {
  FileLayerAccess::Close(F, false);
}

void BlockRead(TUntypedFile& F, void* Buffer, int64_t Count, int64_t& Result) {
  FileLayerAccess::Read(F, Buffer, Count, Result);
}

void BlockWrite(TUntypedFile& F, const void* Buffer, int64_t Count, int64_t& Result) {
  FileLayerAccess::Write(F, Buffer, Count, Result);
}

int64_t FileSize(TUntypedFile& F) {
  return FileLayerAccess::Size(F);
}

int64_t FilePos(TUntypedFile& F) {
  return FileLayerAccess::Pos(F);
}

void Seek(TUntypedFile& F, int64_t Position) {
  FileLayerAccess::SeekTo(F, Position);
}

bool Eof(TUntypedFile& F) {
  // Both numbers are in whole records: a 300-byte file with records of 128 counts as ended from
  // position 2. If the first call fails, its code stays pending and the second does nothing.
  const int64_t pos = FilePos(F);
  const int64_t size = FileSize(F);
  return pos < 0 || size < 0 || pos >= size;
}

// ---------------------------------------------------------------------------
// Text files

TTextFile::~TTextFile() {
  if (handle_ >= 0) FileLayerAccess::CloseText(*this, false);
}

void AssignFile(TTextFile& T, std::string_view Name) {
  FileLayerAccess::Bind(T, Name);
}

void Reset(TTextFile& T) {
  FileLayerAccess::OpenText(T, O_RDONLY, fmInput);
}

void Rewrite(TTextFile& T) {
  FileLayerAccess::OpenText(T, O_WRONLY | O_CREAT | O_TRUNC, fmOutput);
}

void Append(TTextFile& T) {
  // O_APPEND makes the kernel put each write at the end of the file as it is then, even if another
  // process has added to it. Without O_CREAT the file must exist.
  FileLayerAccess::OpenText(T, O_WRONLY | O_APPEND, fmOutput);
}

void CloseFile(TTextFile& T) {
  FileLayerAccess::CloseText(T, true);
}

void Flush(TTextFile& T) {
  if (Pending()) return;
  if (T.Mode() == fmOutput) FileLayerAccess::FlushText(T);
}

void Write(TTextFile& T, std::string_view S) {
  FileLayerAccess::WriteText(T, S);
}

void WriteLn(TTextFile& T, std::string_view S) {
  if (!FileLayerAccess::CanWriteText(T)) return;
  FileLayerAccess::WriteText(T, S);
  // If writing S failed in a flush, the result is pending and this call adds nothing.
  FileLayerAccess::WriteText(T, "\n");
}

void Read(TTextFile& T, std::string& S, size_t MaxLen) {
  // Cleared before the check, so a refused read gives an empty S rather than the previous line.
  S.clear();
  if (!FileLayerAccess::CanReadText(T)) return;
  FileLayerAccess::ReadRest(T, S, MaxLen);
}

void ReadLn(TTextFile& T, std::string& S, size_t MaxLen) {
  S.clear();
  if (!FileLayerAccess::CanReadText(T)) return;
  FileLayerAccess::ReadRest(T, S, MaxLen);
  // Also drops what MaxLen cut off, so each call starts on a new line. After a read error the skip
  // is left out.
  if (!Pending()) FileLayerAccess::SkipLine(T);
}

bool Eof(TTextFile& T) {
  return FileLayerAccess::TextEof(T);
}

void ResetSkipBOM(TTextFile& F) {
  Reset(F);
  const uint16_t code = IOResult();
  if (code != 0) {
    // Reading the code cleared it, so it is set again for the caller's check.
    SetIOResult(code);
    return;
  }
  FileLayerAccess::SkipBOM(F);
}

}  // namespace sys
