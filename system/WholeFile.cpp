/*
 * Moves bytes between open files and memory in bounded chunks, and builds whole-file load and save
 * on top of that. The block calls for reading and for writing each run through one shared loop;
 * they differ in how they report a short transfer, by a count or by an exception. A save either
 * writes straight into the target or fills a temporary file and renames it over the target.
 * Opening for append also takes an exclusive lock, the kind that the access check at the end tests
 * for.
 */
#include "system/WholeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/Exceptions.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "system/FileUnit.h"
#include "system/PerformanceLog.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"

namespace sys {

namespace {

constexpr int64_t kChunk = 131072;

// Reads until count bytes have come or the file ends, so a short but non-empty chunk just leads to
// another read. A count of 300000 is asked for as 131072, 131072 and 37856. When a chunk fails,
// the exception leaves before done is assigned, so the caller's variable keeps its earlier value.
void ReadChunked(TUntypedFile& F, char* p, int64_t count, int64_t& done) {
  int64_t rest = std::max<int64_t>(count, 0);
  while (rest > 0) {
    const int64_t chunk = std::min(rest, kChunk);
    int64_t got = 0;
    BlockRead(F, p, chunk, got);
    // Must come before got is used: a failed read raises here and is not taken for the end of the
    // file.
    InOutCheck();
    p += got;
    rest -= got;
    // Nothing read means the end of the file; without this exit rest would never shrink and the
    // loop would not end.
    if (got == 0) break;
  }
  // A negative count is treated as 0 here too, so done cannot become negative through it.
  done = std::max<int64_t>(count, 0) - rest;
}

// The writing twin of ReadChunked: a partly written chunk is continued from where it stopped, and
// done is set only when no chunk raised.
void WriteChunked(TUntypedFile& F, const char* p, int64_t count, int64_t& done) {
  int64_t rest = std::max<int64_t>(count, 0);
  while (rest > 0) {
    const int64_t chunk = std::min(rest, kChunk);
    int64_t put = 0;
    BlockWrite(F, p, chunk, put);
    InOutCheck();
    p += put;
    rest -= put;
    // A chunk that moves nothing ends the loop without an error; the caller sees it as done being
    // less than count.
    if (put == 0) break;
  }
  done = std::max<int64_t>(count, 0) - rest;
}

// Takes the exclusive lock of a file opened for writing; false (F closed)
// when another holder has it.
bool LockOpened(TUntypedFile& F) {
  // LOCK_NB makes the call return at once instead of waiting. The lock belongs to the open file,
  // so it lasts until F is closed.
  if (SafeFlock(F.Handle(), LOCK_EX | LOCK_NB) == 0) return true;
  CloseFileAfterError(F);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Block file I/O

void BlockReadChunked(TUntypedFile& F, void* Buffer, int32_t Count, uint32_t& Done) {
  int64_t done = 0;
  ReadChunked(F, static_cast<char*>(Buffer), Count, done);
  Done = uint32_t(done);
}

void BlockReadChunked64(TUntypedFile& F, void* Buffer, int64_t Count, int64_t& Done) {
  ReadChunked(F, static_cast<char*>(Buffer), Count, Done);
}

void BlockReadEx(TUntypedFile& F, void* Buffer, int32_t Count, int32_t& Done) {
  int64_t done = 0;
  ReadChunked(F, static_cast<char*>(Buffer), Count, done);
  Done = int32_t(done);
}

void BlockReadEx64(TUntypedFile& F, void* Buffer, int64_t Count, int64_t& Done) {
  ReadChunked(F, static_cast<char*>(Buffer), Count, Done);
}

void BlockReadStrict64(TUntypedFile& F, void* Buffer, int64_t Count) {
  int64_t done = 0;
  ReadChunked(F, static_cast<char*>(Buffer), Count, done);
  // A negative Count leaves done at 0, which is not less than Count, so nothing is raised.
  if (done < Count) throw core::EInOutError(100);
}

void BlockReadStrict(TUntypedFile& F, void* Buffer, int32_t Count) {
  BlockReadStrict64(F, Buffer, Count);
}

void BlockReadExact(TUntypedFile& F, void* Buffer, int32_t Count) {
  BlockReadStrict64(F, Buffer, Count);
}

void BlockReadExact64(TUntypedFile& F, void* Buffer, int64_t Count) {
  BlockReadStrict64(F, Buffer, Count);
}

void BlockWriteChunked(TUntypedFile& F, const void* Buffer, int32_t Count, uint32_t& Done) {
  int64_t done = 0;
  WriteChunked(F, static_cast<const char*>(Buffer), Count, done);
  Done = uint32_t(done);
}

void BlockWriteChunked64(TUntypedFile& F, const void* Buffer, int64_t Count, int64_t& Done) {
  WriteChunked(F, static_cast<const char*>(Buffer), Count, Done);
}

int32_t BlockWriteEx(TUntypedFile& F, const void* Buffer, int32_t Count, int32_t& Done) {
  int64_t done = 0;
  WriteChunked(F, static_cast<const char*>(Buffer), Count, done);
  Done = int32_t(done);
  return Done;
}

void BlockWriteEx64(TUntypedFile& F, const void* Buffer, int64_t Count, int64_t& Done) {
  WriteChunked(F, static_cast<const char*>(Buffer), Count, Done);
}

void BlockWriteStrict64(TUntypedFile& F, const void* Buffer, int64_t Count) {
  int64_t done = 0;
  WriteChunked(F, static_cast<const char*>(Buffer), Count, done);
  if (done < Count) throw core::EInOutError(101);
}

void BlockWriteStrict(TUntypedFile& F, const void* Buffer, int32_t Count) {
  BlockWriteStrict64(F, Buffer, Count);
}

void BlockWriteExact(TUntypedFile& F, const void* Buffer, int32_t Count) {
  BlockWriteStrict64(F, Buffer, Count);
}

void BlockWriteExact64(TUntypedFile& F, const void* Buffer, int64_t Count) {
  BlockWriteStrict64(F, Buffer, Count);
}

// ---------------------------------------------------------------------------
// Whole files

void LoadFileToString(std::string& Result, const std::string& FileName, bool DeleteAfterLoad,
                      bool UTF8, bool StripBOM, bool* Incomplete) {
  // Set first, so that the early return below and a failed open both report an incomplete load.
  if (Incomplete != nullptr) *Incomplete = true;
  Result.clear();
  if (FileName.empty() || !FileExistsEx(FileName, UTF8)) return;

  bool complete = false;
  TUntypedFile f;
  AssignFileEx(f, FileName, UTF8);
  ResetFile(f, 0, 1, UTF8);
  if (IOResult() == 0) {
    int64_t done = 0;
    try {
      const int64_t size = FileSizeOf(f);
      // Sized beforehand so the read can go straight into the string's buffer. Zero bytes that the
      // read does not reach are cut off further down.
      Result.assign(size_t(std::max<int64_t>(size, 0)), '\0');
      done = 0;
      if (size > 0) {
        BlockReadEx64(f, Result.data(), size, done);
      } else {
        // Files such as those under /proc report 0 and still have content.
        char chunk[1024];
        for (;;) {
          int64_t got = 0;
          BlockReadEx64(f, chunk, sizeof chunk, got);
          // A chunk that is merely short does not end the loop; only an empty one does.
          if (got == 0) break;
          Result.append(chunk, size_t(got));
          done += got;
        }
      }
      // A file that shrinks from 1000 to 600 bytes during the load gives size 1000 and done 600:
      // not complete, and Result is later cut to 600.
      complete = int64_t(Result.size()) == done;
    } catch (...) {
      // After a read error the partial content is dropped: done is 0, so the resize below empties
      // Result.
      done = 0;
      complete = false;
    }
    // Stored before the close, because InOutCheck may raise and the caller should still have the
    // answer.
    if (Incomplete != nullptr) *Incomplete = !complete;
    CloseFile(f);
    InOutCheck();
    if (int64_t(Result.size()) != done) Result.resize(size_t(done));
  }
  // Done after completeness was decided, so the removed mark does not count as missing bytes.
  if (StripBOM) core::StripUTF8BOM(Result);
  // Only a complete load may remove the file: otherwise its data would be lost.
  if (DeleteAfterLoad && complete) DeleteFileEx(FileName, UTF8);
}

std::string LoadFileToString(const std::string& FileName, bool DeleteAfterLoad, bool UTF8,
                             bool StripBOM, bool* Incomplete) {
  std::string result;
  LoadFileToString(result, FileName, DeleteAfterLoad, UTF8, StripBOM, Incomplete);
  return result;
}

bool OpenFileForWrite(TUntypedFile& F, const std::string& FileName, bool Append, bool UTF8) {
  AssignFileEx(F, FileName, UTF8);
  if (Append) {
    ResetFile(F, 2, 1, UTF8);
    const uint16_t code = IOResult();
    if (code == 0) {
      // Record size 1 makes FileSize a byte count, so this position is just behind the last byte.
      Seek(F, FileSize(F));
      if (IOResult() == 0) return true;
      CloseFileAfterError(F);
      return false;
    }
    // The file is there but cannot be had (another holder's lock, no access):
    // it must keep its content, so the save fails.
    if (code != 2) return false;
    // Missing: create it, but only as a new file.
    RewriteExclusive(F, 1);
    // The creation also fails when someone else made the file in the meantime. The second try then
    // fails as well, and the other file is not truncated.
    if (IOResult() != 0) {
      ForceDirectories(ExtractFilePathEx(FileName, UTF8), UTF8);
      RewriteExclusive(F, 1);
      if (IOResult() != 0) return false;
    }
    // Between creation and this call another process can open the file and take the lock; the
    // result is then false.
    return LockOpened(F);
  }
  // Existing content is gone once this succeeds, before any new byte is written.
  RewriteFile(F, 1);
  if (IOResult() != 0) {
    ForceDirectories(ExtractFilePathEx(FileName, UTF8), UTF8);
    RewriteFile(F, 1);
    if (IOResult() != 0) return false;
  }
  return true;
}

namespace {

// Creates FileName, when it does not exist yet, empty and with Mode (minus the
// umask), so that the open for writing that follows keeps that mode. Missing
// folders are made. An existing name (a link included) is left alone.
void CreateWithMode(const std::string& name, mode_t mode, bool utf8) {
  if (!IsUsablePath(name)) return;
  // With O_EXCL an existing name makes the open fail, which is how existing files and links stay
  // untouched.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = SafeOpen(name.c_str(), flags, mode);
  if (fd < 0 && errno == ENOENT) {
    ForceDirectories(ExtractFilePathEx(name, utf8), utf8);
    fd = SafeOpen(name.c_str(), flags, mode);
  }
  // Only the creation matters, so the descriptor is closed at once. Failures are not reported
  // here; the open that follows meets them itself.
  if (fd >= 0) SafeClose(fd);
}

}  // namespace

bool WriteStringToFile(std::string_view Data, const std::string& FileName, bool Append, bool UTF8,
                       mode_t CreateMode) {
  // Must run before OpenFileForWrite, which would otherwise create the file without knowing
  // CreateMode.
  if (CreateMode != 0666) CreateWithMode(FileName, CreateMode, UTF8);
  TUntypedFile f;
  if (!OpenFileForWrite(f, FileName, Append, UTF8)) return false;
  bool result = true;
  // Empty Data still counts as a success: the open alone has created or truncated the file, or
  // left it as it was when appending.
  if (!Data.empty()) {
    try {
      int64_t done = 0;
      BlockWriteEx64(f, Data.data(), int64_t(Data.size()), done);
      result = done == int64_t(Data.size());
    } catch (...) {
      result = false;
    }
  }
  CloseFile(f);
  InOutCheck();
  return result;
}

namespace {

bool SafeSave(std::string_view data, const std::string& name, bool utf8, mode_t new_mode) {
  // Through a symbolic link the file it leads to is replaced, so the link
  // stays a link.
  std::string file_name = name;
  struct stat link {};
  if (IsUsablePath(name) && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Follows a whole chain of links to the final file. With a null buffer realpath allocates the
    // result, hence the free.
    if (char* real = realpath(name.c_str(), nullptr)) {
      file_name = real;
      free(real);
    }
  }
  struct stat old {};
  const bool existed = IsUsablePath(file_name) && stat(file_name.c_str(), &old) == 0;
  // A new file gets new_mode minus the umask from the creation itself; an
  // existing one keeps its bits (set below), and the temporary stays private
  // until then.
  const mode_t create_mode = existed ? 0600 : new_mode;
  std::string temp;
  // The temporary lies in the target's folder, because a rename is atomic only within one file
  // system.
  int fd = CreateTempBeside(file_name, ".tmpmvx", create_mode, temp);
  if (fd < 0 && errno == ENOENT) {
    ForceDirectories(ExtractFilePathEx(file_name, utf8), utf8);
    fd = CreateTempBeside(file_name, ".tmpmvx", create_mode, temp);
  }
  if (fd < 0) return false;
  bool ok = data.empty() || SafeWrite(fd, data.data(), data.size()) == int64_t(data.size());
  if (ok && existed) {
    // The owner and group stay where this process may keep them (giving a
    // file away needs privilege); then the old permission bits.
    [[maybe_unused]] const int owner_kept = fchown(fd, old.st_uid, old.st_gid);
    // Comes after fchown, which may clear the set-user-ID and set-group-ID bits. The mask drops
    // the file type: 0100644 becomes 0644.
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  // Flushed before the rename, so that after a crash the name does not lead to a file whose data
  // never reached the disk.
  if (ok) ok = fsync(fd) == 0;
  // Some file systems report a write error only at the close, so a failing close also stops the
  // rename.
  if (SafeClose(fd) != 0) ok = false;
  if (ok && MoveFileSimple(temp, file_name, utf8)) return true;
  // Each failure after the creation ends here; the target has not been replaced.
  unlink(temp.c_str());
  return false;
}

}  // namespace

bool SaveStringToFile(std::string_view Data, const std::string& FileName, bool DeleteIfEmpty,
                      bool Append, bool UTF8, bool Safe, mode_t CreateMode) {
  if (FileName.empty()) return false;
  // Asked once, so a level changed during the save cannot lead to a log entry without a start
  // time.
  const bool timed = IsPerformanceLogLevel(6);
  const uint32_t start = timed ? GetTickCount() : 0;
  bool result;
  if (DeleteIfEmpty && Data.empty()) {
    result = DeleteFileEx(FileName, UTF8);
  } else if (!Safe || Append) {
    // Append wins over Safe, since a rename replaces a file and cannot extend it.
    result = WriteStringToFile(Data, FileName, Append, UTF8, CreateMode);
  } else {
    result = SafeSave(Data, FileName, UTF8, CreateMode);
  }
  if (timed)
    LogPerformance(
        GetTickCount() - start,
        core::SafeFormat("SaveStringToFile %s, size=%u bytes", {FileName, int64_t(Data.size())}),
        false);
  return result;
}

bool SaveStringToFileUTF8(std::string_view Data, const std::string& FileName) {
  return SaveStringToFile(Data, FileName, false, false, true, false);
}

// ---------------------------------------------------------------------------
// Exclusive access

bool CanOpenExclusive(const std::string& FileName) {
  if (!IsUsablePath(FileName)) return false;
  // Without O_CREAT a missing file gives false and is not created by the check.
  const int fd = SafeOpen(FileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = SafeFlock(fd, LOCK_EX | LOCK_NB) == 0;
  // Closing gives the lock back, so true describes only that moment; a caller that needs the lock
  // must take it itself.
  SafeClose(fd);
  return locked;
}

bool WaitForFileAccess(const std::string& FileName, int32_t TimeoutMs) {
  if (FileName.empty() || !FileExistsEx(FileName)) return false;
  const TTimeOut deadline = InitTimeOut(TimeoutMs <= 0 ? 20000u : uint32_t(TimeoutMs));
  while (!IsTimedOut(deadline)) {
    if (CanOpenExclusive(FileName)) return true;
    const timespec pause{0, 16 * 1000000L};
    // A signal may cut the pause short, which only brings the next try forward.
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace sys
