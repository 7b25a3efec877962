/*
 * Moves, copies, appends and deletes files and directory trees, mostly reporting failure by a
 * false result with errno as the detail. Moves try a rename first and fall back to MoveByCopy when
 * the two paths lie on different file systems. That fallback and the Safe form of CopyFile build
 * the complete copy under a temporary name derived from the destination and then rename it into
 * place, so the destination changes in one step. Tree deletion works relative to open directory
 * descriptors, not by path. The directory tests and the search that ignores case serve these
 * operations and outside callers.
 */
#include "system/FileMoveCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "streams/StreamTools.h"
#include "system/ErrorLogUnit.h"
#include "system/ExceptionText.h"
#include "system/FileUnit.h"
#include "system/FileUnitPrivate.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "system/ThreadRandom.h"

namespace sys {

using detail::LStat;
using detail::Stat;
using detail::WithoutTrailingSlashes;

namespace detail {
namespace {
// The calls are held in atomics because a test may swap them while other threads are moving files.
std::atomic<TRenameCall> g_rename_call{&::rename};
// Used only where a move removes its source; the removal of temporaries calls unlink directly and
// is not affected by a replacement.
std::atomic<TUnlinkCall> g_unlink_call{&::unlink};
}  // namespace

TRenameCall SetRenameCallForTesting(TRenameCall Call) {
  // Returns the call that was in force, so a test can put it back; nullptr selects the real
  // rename.
  return g_rename_call.exchange(Call == nullptr ? &::rename : Call);
}

TUnlinkCall SetUnlinkCallForTesting(TUnlinkCall Call) {
  return g_unlink_call.exchange(Call == nullptr ? &::unlink : Call);
}
}  // namespace detail

namespace {

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the
// result can always be handed to realpath.
std::string ParentOf(const std::string& path) {
  const std::string bare = WithoutTrailingSlashes(path);
  const size_t slash = bare.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return bare.substr(0, slash);
}

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

int Rename(const std::string& from, const std::string& to) {
  if (!IsUsablePath(from) || !IsUsablePath(to)) {
    // Stands for a name with a zero byte too. As it differs from EXDEV, an unusable name never
    // starts the copying fallback of MoveFile.
    errno = ENAMETOOLONG;
    return -1;
  }
  return detail::g_rename_call.load()(from.c_str(), to.c_str());
}

void LogCopyFailure(const std::string& source, const std::string& dest, const std::exception& e) {
  try {
    LogError("Copying file " + source + " to " + dest + " failed with exception: \r\n" +
             ExceptionToText(&e));
  } catch (...) {
    // The log failing must not turn a reported failure into an exception.
  }
}

// Copies the data of Source (Source's size at this moment), its permission
// bits and its modification time into the open descriptor Out. Raises the
// stream layer's exceptions.
void CopyContentInto(const std::string& source, int out_fd) {
  core::TFileStream in(source, core::fmOpenRead | core::fmShareDenyNone);
  struct stat st {};
  // Asks the open descriptor, not the path, so size, bits and time belong to the very file being
  // read even if the name is replaced meanwhile.
  if (fstat(in.GetHandle(), &st) != 0) throw core::EReadError();
  core::THandleStream out(out_fd);
  if (st.st_size > 0) {
    in.SetPosition(0);
    out.CopyFrom(in, int64_t(st.st_size));
  }
  // The permission bits and the time are best effort, as for any copy made
  // by someone who does not own the target.
  fchmod(out_fd, st.st_mode & 0777);
  // Set after the data, since writing would renew the modification time. The access time gets the
  // same value, and fractions of a second are cut off.
  const timespec times[2] = {{st.st_mtim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
  futimens(out_fd, times);
}

// Copies Source into a new temporary beside Dest; the temporary's name, or ""
// on a failure (logged unless quiet; nothing left behind).
std::string CopyToTempBeside(const std::string& source, const std::string& dest,
                             std::string_view suffix, bool quiet) {
  std::string temp;
  // Mode 0600 keeps the content private while it is being copied; CopyContentInto gives the file
  // the source's bits at the end.
  const int fd = CreateTempBeside(dest, suffix, 0600, temp);
  if (fd < 0) {
    if (!quiet) {
      const core::EFCreateError e(dest + std::string(suffix), strerror(errno));
      LogCopyFailure(source, dest, e);
    }
    return "";
  }
  bool ok = false;
  try {
    CopyContentInto(source, fd);
    ok = true;
  } catch (const std::exception& e) {
    if (!quiet) LogCopyFailure(source, temp, e);
  }
  // Some file systems report a write error only at the close, so a failed close counts as a failed
  // copy and the temporary is removed.
  if (SafeClose(fd) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return "";
  }
  return temp;
}

// A new symbolic link beside Dest with the target of the link Source; its
// name or "".
std::string CopyLinkToTempBeside(const std::string& source, const std::string& dest) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlink(source.c_str(), target.data(), target.size());
  // readlink adds no final zero byte and cuts a long target silently, so a completely filled
  // buffer may be a truncated target and is refused.
  if (n < 0 || size_t(n) >= target.size()) return "";
  target.resize(size_t(n));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = TempNameBeside(dest, ".tmplnk");
    if (!IsUsablePath(temp)) {
      errno = ENAMETOOLONG;
      return "";
    }
    // symlink never replaces an existing entry, so a name already taken shows up as EEXIST and the
    // next round tries another. The target is copied as text, and a relative one is then resolved
    // from the new place.
    if (symlink(target.c_str(), temp.c_str()) == 0) return temp;
    if (errno != EEXIST) return "";
  }
  return "";
}

// Re-creates the link Source at Dest (replacing what Dest holds in one rename).
bool CopyLink(const std::string& source, const std::string& dest) {
  const std::string temp = CopyLinkToTempBeside(source, dest);
  if (temp.empty()) return false;
  if (Rename(temp, dest) == 0) return true;
  // unlink may change errno, and CopyDirectory reports the rename's error to its caller.
  const int saved = errno;
  unlink(temp.c_str());
  errno = saved;
  return false;
}

// A new directory beside Dest; its name or "".
std::string MakeTempDirBeside(const std::string& dest) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = TempNameBeside(dest, ".tmpdir");
    if (!IsUsablePath(temp)) {
      errno = ENAMETOOLONG;
      return "";
    }
    // Only the owner gets access while the tree is being filled; MoveByCopy sets the final bits
    // afterwards.
    if (mkdir(temp.c_str(), 0700) == 0) return temp;
    if (errno != EEXIST) return "";
  }
  return "";
}

// The real path of an entry that may not exist yet: its parent resolved, the
// last component as given. "" when the parent cannot be resolved.
std::string RealPathOfEntry(const std::string& path) {
  // Resolving the parent is enough to see through links on the way: if "/a/link" points to "/b",
  // the entry "/a/link/new" becomes "/b/new".
  const std::string bare = WithoutTrailingSlashes(path);
  char* parent = realpath(ParentOf(bare).c_str(), nullptr);
  if (parent == nullptr) return "";
  std::string result(parent);
  free(parent);
  const size_t slash = bare.rfind('/');
  const std::string last = slash == std::string::npos ? bare : bare.substr(slash + 1);
  // These name an existing directory other than a child of the parent, so appending them would not
  // give a real path; the whole path is resolved instead.
  if (last == "." || last == "..") {
    char* full = realpath(bare.c_str(), nullptr);
    if (full == nullptr) return "";
    result = full;
    free(full);
    return result;
  }
  // Avoids a double slash below the root, which would spoil the comparison in DestInsideSource.
  if (result != "/") result.push_back('/');
  return result + last;
}

// True when Dest is Source or lies inside it.
bool DestInsideSource(const std::string& source, const std::string& dest) {
  char* src = realpath(source.c_str(), nullptr);
  if (src == nullptr) return false;
  const std::string s(src);
  free(src);
  const std::string d = RealPathOfEntry(dest);
  if (d.empty()) return false;
  // A common beginning is not enough, it must end at a component: for source "/a/b", "/a/b/c" is
  // inside but "/a/bc" is not. The root is a case of its own because it already ends in a slash.
  return d == s || (d.size() > s.size() && d.compare(0, s.size(), s) == 0 &&
                    (s == "/" || d[s.size()] == '/'));
}

// The copy of a move across file systems: Source → a temporary beside Dest →
// Source removed → the temporary renamed over Dest.
bool MoveByCopy(const std::string& source, const std::string& dest, bool quiet) {
  struct stat src {};
  // LStat looks at the entry itself, so a link is moved as a link and not as the file it points
  // to.
  if (!LStat(source, src)) return false;
  struct stat dst {};
  const bool dest_exists = LStat(dest, dst);
  if (S_ISDIR(src.st_mode)) {
    // Otherwise the temporary could be created within the source and be deleted together with it.
    if (DestInsideSource(source, dest)) {
      errno = EINVAL;
      return false;
    }
    // Follows the rules of rename: a directory may replace only an empty directory, and a file may
    // not replace a directory. Checking now spares a long copy that could not be put in place.
    if (dest_exists && !(S_ISDIR(dst.st_mode) && IsDirectoryEmptyNative(dest, false))) {
      errno = S_ISDIR(dst.st_mode) ? ENOTEMPTY : ENOTDIR;
      return false;
    }
  } else if (dest_exists && S_ISDIR(dst.st_mode)) {
    errno = EISDIR;
    return false;
  }

  std::string temp;
  if (S_ISLNK(src.st_mode)) {
    temp = CopyLinkToTempBeside(source, dest);
  } else if (S_ISREG(src.st_mode)) {
    temp = CopyToTempBeside(source, dest, ".tmpmv", quiet);
  } else if (S_ISDIR(src.st_mode)) {
    temp = MakeTempDirBeside(dest);
    if (!temp.empty()) {
      // Copies rather than moves, so the source stays whole until the copy is complete. A FIFO,
      // socket or device anywhere in the tree makes the copy fail and thereby the move.
      const bool copied = CopyDirectory(WithTrailingSlash(source), WithTrailingSlash(temp), "",
                                        true, false, true, nullptr, false);
      // CopyDirectory sets bits only on directories it creates, and this one existed before the
      // call.
      chmod(temp.c_str(), src.st_mode & 07777);
      if (!copied) {
        // Everything below the temporary was made by this copy.
        DeleteDirRec(temp, "", true, true, false, false, nullptr);
        return false;
      }
    }
  } else {
    errno = EXDEV;  // devices, FIFOs and sockets are not copied
    return false;
  }
  if (temp.empty()) return false;

  bool source_gone;
  if (S_ISDIR(src.st_mode)) {
    DeleteDirRec(source, "", true, true, false, false, nullptr);
    struct stat left {};
    // Success is judged by whether the source path is still there, not by what DeleteDirRec
    // returned.
    source_gone = !LStat(source, left);
    if (!source_gone) {
      // Part of the source tree is gone already: bring the complete copy into
      // place all the same, so that nothing is lost; what could not be
      // removed now exists twice.
      Rename(temp, dest);
      errno = EACCES;
      return false;
    }
  } else {
    // The destination has not been touched yet, so if the source cannot be removed, dropping the
    // temporary restores the state before the move.
    source_gone = detail::g_unlink_call.load()(source.c_str()) == 0;
    if (!source_gone) {
      const int saved = errno;
      unlink(temp.c_str());
      errno = saved;
      return false;
    }
  }
  if (Rename(temp, dest) != 0) {
    // The data lives on only in the temporary: keep it, and say where.
    const int saved = errno;
    LogError("MoveFile: could not rename " + temp + " to " + dest + ": " + strerror(saved));
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exclusive creation

int CreateFileExclusive(const std::string& FileName, mode_t Mode) {
  // A zero byte would make the C library see a shorter name and create a different file.
  if (!IsUsablePath(FileName)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // O_EXCL makes creation fail with EEXIST if anything holds the name, a dangling link included.
  // Mode is reduced by the umask.
  return SafeOpen(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
}

std::string TempNameBeside(const std::string& Base, std::string_view Suffix) {
  // Only builds a name: Base "x.txt", second 1000, random number 42 and suffix ".tmpmv" give
  // "x.txt100042.tmpmv". It may already be in use, so callers must create the entry exclusively
  // and retry on EEXIST. For a Base without a trailing slash the entry lies in the same directory,
  // where a rename needs no copying.
  return Base + std::to_string(int64_t(time(nullptr))) + std::to_string(ThreadRandom(2147483647)) +
         std::string(Suffix);
}

int CreateTempBeside(const std::string& Base, std::string_view Suffix, mode_t Mode,
                     std::string& Name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Name = TempNameBeside(Base, Suffix);
    const int fd = CreateFileExclusive(Name, Mode);
    // Only a name collision is worth another try; errors such as a missing directory or lack of
    // permission would come back each time. Name holds the last name tried, even on failure.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// ---------------------------------------------------------------------------
// Moving, copying, deleting

bool MoveFile(const std::string& Source, const std::string& Dest, bool, bool QuietCopy,
              bool RenameOnly) {
  const bool timed = IsPerformanceLogLevel(6);
  const uint32_t start = timed ? GetTickCount() : 0;
  // The test for EXDEV below relies on errno from this call, so nothing that may change errno can
  // go in between. The unnamed parameter has no effect.
  bool result = Rename(Source, Dest) == 0;
  // Only a move across file systems is done by copying.
  if (!result && !RenameOnly && errno == EXDEV) result = MoveByCopy(Source, Dest, QuietCopy);
  if (timed)
    LogPerformance(GetTickCount() - start, core::SafeFormat("MoveFile %s,%s ", {Source, Dest}),
                   false);
  return result;
}

bool MoveFileSimple(const std::string& Source, const std::string& Dest, bool UTF8) {
  return MoveFile(Source, Dest, UTF8, false, false);
}

bool MoveFileEx(const std::string& Source, const std::string& Dest, bool UTF8, bool QuietCopy,
                bool RenameOnly) {
  return MoveFile(Source, Dest, UTF8, QuietCopy, RenameOnly);
}

bool CopyFile(const std::string& Source, const std::string& Dest, bool FailIfExists, bool,
              bool Safe, bool Quiet) {
  if (Safe) {
    if (FailIfExists && FileExistsEx(Dest)) return false;
    const std::string dir = ExtractFilePathEx(Dest);
    // The temporary is created in the destination's directory, so that directory has to exist
    // before the copy starts.
    if (!dir.empty()) ForceDirectories(WithoutTrailingSlashes(dir));
    // The inner copy is never quiet.
    const std::string temp = CopyToTempBeside(Source, Dest, SafeCopySuffix, false);
    if (temp.empty()) return false;
    // Temporary and destination are neighbours, so this is normally a plain rename: readers of
    // Dest see the old or the new content, never a part.
    if (MoveFileSimple(temp, Dest)) return true;
    unlink(temp.c_str());
    return false;
  }
  try {
    core::TFileStream in(Source, core::fmOpenRead | core::fmShareDenyNone);
    // This branch writes straight into Dest, so others can see it while it is still incomplete.
    core::TFileStream out(Dest, core::fmCreate);
    struct stat st {};
    // Thrown only to reach the handler below, which logs and answers false like any other failure.
    if (fstat(in.GetHandle(), &st) != 0) throw core::EReadError();
    if (st.st_size > 0) out.CopyFrom(in, int64_t(st.st_size));
    fchmod(out.GetHandle(), st.st_mode & 0777);
    const timespec times[2] = {{st.st_mtim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
    futimens(out.GetHandle(), times);
    return true;
  } catch (const std::exception& e) {
    if (!Quiet) LogCopyFailure(Source, Dest, e);
    return false;
  }
}

// Both roots must end in "/", and SubPath must be empty or end in "/", because the paths are
// simply joined. One failed entry makes the result false but does not stop the others. With Move
// the entries are moved one by one, while the emptied source directories stay.
bool CopyDirectory(const std::string& SourceRoot, const std::string& DestRoot,
                   const std::string& SubPath, bool Recursive, bool Move, bool UTF8,
                   std::string* ErrorText, bool SkipExisting) {
  bool result = true;
  const std::string source_dir = SourceRoot + SubPath;
  const std::string dest_dir = DestRoot + SubPath;
  // Has to be asked before the directory is created; it decides at the end whether the source's
  // bits are applied.
  const bool existed = DirectoryExistsEx(dest_dir);
  ForceDirectories(dest_dir);

  TSearchRecord rec;
  int32_t rc = FindFirst(source_dir + "*", faAnyFile, rec);
  if (rc != 0 && rc != 18) result = false;
  for (; rc == 0; rc = FindNext(rec)) {
    if (rec.Name == "." || rec.Name == "..") continue;
    const std::string s = source_dir + rec.Name;
    const std::string d = dest_dir + rec.Name;
    if ((rec.Attr & faDirectory) != 0) {
      // The recursive call stands on the left of && so that it runs even after an earlier failure;
      // the other way round, one error would skip all later subdirectories.
      if (Recursive)
        result = CopyDirectory(SourceRoot, DestRoot, SubPath + rec.Name + "/", Recursive, Move,
                               UTF8, ErrorText, SkipExisting) &&
                 result;
      continue;
    }
    bool ok;
    // A step that fails without setting errno then reports 0 instead of a left-over value.
    errno = 0;
    if ((rec.Attr & faSymLink) != 0) {
      struct stat st {};
      // LStat also finds a link whose target is missing, so such a link counts as existing.
      if (SkipExisting && LStat(d, st)) continue;
      ok = Move ? MoveFileEx(s, d, UTF8, false, false) : CopyLink(s, d);
    } else if ((rec.Attr & faSysFile) != 0) {
      if (SkipExisting && FileExistsEx(d)) continue;
      // Special files can only change their name within a file system; their content is not
      // copied, so a copy reports ENOTSUP.
      ok = Move && MoveFileEx(s, d, UTF8, false, false);
      if (!ok && !Move) errno = ENOTSUP;
    } else {
      if (SkipExisting && FileExistsEx(d)) continue;
      ok = Move ? MoveFileEx(s, d, UTF8, false, false) : CopyFile(s, d, false, UTF8, false, false);
    }
    if (!ok) {
      // Taken before the text is built, since allocating strings may change errno. An entry reads
      // like "sub/a.txt: 13", and entries are collected only when UTF8 is false.
      const int error = errno;
      result = false;
      if (!UTF8 && ErrorText != nullptr)
        ErrorText->append(SubPath + rec.Name + ": " + std::to_string(error) + "\r\n");
    }
  }
  FindClose(rec);
  // A directory this copy made gets the source's permission bits, after its
  // content (a read-only source directory must not block its own copy).
  if (!existed) {
    struct stat st {};
    // Uses 07777, so unlike for copied files the set-group-ID and sticky bits of a directory are
    // kept.
    if (Stat(source_dir, st)) chmod(WithoutTrailingSlashes(dest_dir).c_str(), st.st_mode & 07777);
  }
  return result;
}

// Copies Count bytes starting at Offset into a new Dest. Each IOResult() call both tests and
// clears the result, so a failure is handled here and does not leak into the caller's next file
// operation. On an early return the file variables close themselves.
bool CopyFilePart(const std::string& Source, const std::string& Dest, int64_t Offset, int64_t Count,
                  bool UTF8) {
  try {
    TUntypedFile in;
    AssignFileEx(in, Source, UTF8);
    ResetFile(in, 0, 1, UTF8);
    if (IOResult() != 0) return false;
    TUntypedFile out;
    AssignFileEx(out, Dest, UTF8);
    RewriteFile(out, 1);
    if (IOResult() != 0) return false;
    if (Offset > 0) {
      Seek(in, Offset);
      if (IOResult() != 0) return false;
    }
    std::vector<char> buffer(65535);
    bool ok = true;
    while (Count > 0) {
      int64_t got = 0;
      // Count and the buffer size are passed as record counts, so this relies on records of one
      // byte. A Count of 150000 is read as 65535, 65535 and 18930.
      BlockRead(in, buffer.data(), std::min<int64_t>(Count, int64_t(buffer.size())), got);
      if (IOResult() != 0) {
        ok = false;
        break;
      }
      // A source that ends early is no failure: Dest is just shorter than Count.
      if (got == 0) break;
      int64_t put = 0;
      BlockWrite(out, buffer.data(), got, put);
      if (IOResult() != 0 || put != got) {
        ok = false;
        break;
      }
      Count -= got;
    }
    CloseFile(out);
    // The close of the output counts, because a write error may appear only then.
    if (IOResult() != 0) ok = false;
    CloseFile(in);
    // Called just to clear a code from closing the input, which has no bearing on the copy.
    IOResult();
    return ok;
  } catch (...) {
    return false;
  }
}

bool AppendFile(const std::string& DestFile, const std::string& SourceFile,
                const std::string& Separator) {
  // Marks ownership: while it is not negative, the handler has to close it. The stream built on it
  // below does not take over that duty.
  int fd = -1;
  try {
    if (!IsUsablePath(DestFile)) return false;
    fd = SafeOpen(DestFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    core::THandleStream dest(fd);
    dest.Seek(0, core::soEnd);
    // Written whenever it is not empty, even if DestFile is new and has no content before it.
    if (!Separator.empty()) dest.WriteString(Separator);
    core::TFileStream source(SourceFile, core::fmOpenRead | core::fmShareDenyNone);
    streams::TStreamTools::CopyStream(&source, &dest, -1, 0);
    const bool ok = SafeClose(fd) == 0;
    // Prevents a second close, which could hit a descriptor that another thread has since been
    // given under the same number.
    fd = -1;
    return ok;
  } catch (...) {
    if (fd >= 0) SafeClose(fd);
    return false;
  }
}

namespace {

// The settings that stay the same at every level of one walk. The flag for keeping directories is
// passed separately because it can change on the way down. Progress may be null and belongs to the
// caller.
struct TDeleteWalk {
  std::string Mask;
  bool Recursive;
  bool UTF8;
  bool LogErrors;
  TDeleteDirProgress* Progress;
};

void LogUndeletable(const TDeleteWalk& walk, const std::string& path) {
  // Logging is optional and its exceptions are swallowed, so a failing log does not end the walk
  // half way.
  if (!walk.LogErrors) return;
  try {
    LogError("DeleteDirRec: Could not delete file " + path);
  } catch (...) {
  }
}

// Deletes the matching entries of the open directory Dfd (whose path, for
// messages, is Path with a trailing "/"); subdirectories are entered through
// descriptors opened without following links, so a link swapped in for a
// directory meanwhile is never entered.
void DeleteEntries(int dfd, const std::string& path, const TDeleteWalk& walk, bool keep_dir) {
  // closedir closes the descriptor it was given, but dfd is still needed for the calls below and
  // belongs to the caller, hence the duplicate.
  const int list_fd = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only on success, so here it must be closed by hand.
    SafeClose(list_fd);
    return;
  }
  struct Entry {
    std::string Name;
    bool IsDir;
  };
  // The names are collected before anything is deleted, since changing a directory during readdir
  // can make entries appear or not. It also closes the listing before the descent, leaving one
  // open descriptor per level.
  std::vector<Entry> entries;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name(e->d_name);
    // The mask applies to directories as well: with "*.txt" a subdirectory "sub" is not entered,
    // so "sub/a.txt" stays.
    if (name == "." || name == ".." || !MatchesSearchMask(name, walk.Mask)) continue;
    struct stat st {};
    // Links are not followed, so a link to a directory counts as a file and is itself removed. An
    // entry that has vanished is passed over.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({std::string(name), S_ISDIR(st.st_mode)});
  }
  closedir(dir);

  for (const Entry& entry : entries) {
    if (entry.IsDir) {
      if (!walk.Recursive) continue;
      // The sub-walk keeps its directory only in the UTF-8 walk with KeepDir.
      const bool sub_keep = walk.UTF8 ? keep_dir : false;
      const int sub =
          openat(dfd, entry.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        DeleteEntries(sub, path + entry.Name + "/", walk, sub_keep);
        SafeClose(sub);
        // Removes only an empty directory, so one that still holds something stays. DirCount below
        // counts it in either case.
        if (!sub_keep) unlinkat(dfd, entry.Name.c_str(), AT_REMOVEDIR);
        if (walk.Progress != nullptr) walk.Progress->DirCount += 1;
        continue;
      }
      // These two errors mean that the entry is now a link or a file. For others, such as a lack
      // of permission, it is counted and left alone.
      if (errno != ELOOP && errno != ENOTDIR) {
        if (walk.Progress != nullptr) walk.Progress->DirCount += 1;
        continue;
      }
      // No longer a directory: delete it as a file below.
    }
    if (unlinkat(dfd, entry.Name.c_str(), 0) != 0) LogUndeletable(walk, path + entry.Name);
    // Counts attempts, not successes, so progress reaches the end even when files resist.
    if (walk.Progress != nullptr) walk.Progress->FileCount += 1;
  }
}

}  // namespace

// With KeepDir the answer is true even if entries remain. Otherwise it tells whether the directory
// itself could be removed, which covers its contents too, because rmdir refuses a directory that
// is not empty.
bool DeleteDirRec(const std::string& Dir, const std::string& Mask, bool Recursive, bool UTF8,
                  bool KeepDir, bool LogErrors, TDeleteDirProgress* Progress) {
  if (Dir.empty()) return false;
  try {
    const TDeleteWalk walk{Mask.empty() ? "*" : Mask, Recursive, UTF8, LogErrors, Progress};
    const std::string dir = NormalizePath(Dir, true, false, false, true, true);
    // The slash has to go: with it, the system would follow a link to its target and the link test
    // below would miss it.
    const std::string bare = WithoutTrailingSlashes(dir);
    struct stat st {};
    if (LStat(bare, st) && S_ISLNK(st.st_mode)) {
      // A folder that is itself a link: only the link goes, never what it
      // points at.
      const bool removed = unlink(bare.c_str()) == 0;
      if (Progress != nullptr) Progress->DirCount += 1;
      return KeepDir ? true : removed;
    }
    if (IsUsablePath(bare)) {
      // O_NOFOLLOW covers the time between the test above and this open: if a link has taken the
      // directory's place, the open fails and nothing behind the link is deleted.
      const int dfd = open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dfd >= 0) {
        DeleteEntries(dfd, dir, walk, KeepDir);
        SafeClose(dfd);
      }
    }
    const bool result = KeepDir ? true : RemoveDirEx(bare);
    if (Progress != nullptr) Progress->DirCount += 1;
    return result;
  } catch (...) {
    return false;
  }
}

bool DeleteFileEx(const std::string& FileName, bool) {
  // unlink removes a link and not its target, and it refuses directories.
  return IsUsablePath(FileName) && unlink(FileName.c_str()) == 0;
}

bool FileExistsEx(const std::string& FileName, bool) {
  // access follows links, so a link with a missing target does not exist here, while a directory
  // does.
  return !FileName.empty() && IsUsablePath(FileName) && access(FileName.c_str(), F_OK) == 0;
}

bool DirectoryExistsEx(const std::string& DirName, bool) {
  struct stat st {};
  return Stat(DirName, st) && S_ISDIR(st.st_mode);
}

bool CreateDirEx(const std::string& DirName, bool) {
  // Creates one level only; a missing parent or an existing entry gives false.
  return IsUsablePath(DirName) && mkdir(DirName.c_str(), 0777) == 0;
}

bool RemoveDirEx(const std::string& DirName, bool) {
  return IsUsablePath(DirName) && rmdir(DirName.c_str()) == 0;
}

namespace {

bool DirectoryEmpty(const std::string& dir, bool count_subdirs) {
  // An empty name counts as an empty directory. A directory that cannot be listed does too, since
  // the loop below then never runs, so true does not prove that it exists.
  if (dir.empty()) return true;
  const std::string pattern = NormalizePath(dir, true, false, false, true, true) + "*";
  TSearchRecord rec;
  bool empty = true;
  for (int32_t rc = FindFirstUTF8(pattern, faAnyFile, rec); rc == 0; rc = FindNextUTF8(rec)) {
    if (rec.Name == "." || rec.Name == "..") continue;
    // Without count_subdirs a directory that holds nothing but subdirectories is reported as
    // empty.
    if ((rec.Attr & faDirectory) != 0 && !count_subdirs) continue;
    empty = false;
    break;
  }
  // Reached after the early break as well, so the search is closed on both ways out.
  FindCloseUTF8(rec);
  return empty;
}

}  // namespace

bool IsDirectoryEmpty(const std::string& Dir) {
  return DirectoryEmpty(Dir, false);
}

bool IsDirectoryEmptyNative(const std::string& Dir, bool IgnoreSubdirs) {
  // The flag is inverted on the way: MoveByCopy passes false, so there a single subdirectory makes
  // the destination not empty.
  return DirectoryEmpty(Dir, !IgnoreSubdirs);
}

// Rebuilds the path component by component with the spelling found on disk. If the disk holds
// "/data/foo", "/Data/Foo" makes prefix grow from "/" to "/data/" and "/data/foo/". There is no
// going back: if the directory chosen at one level lacks the next component, the search fails.
// RealPath stays empty on failure.
bool FindDirectoryIgnoreCase(const std::string& Path, std::string& RealPath) {
  RealPath.clear();
  if (Path.empty()) return false;
  if (DirectoryExistsEx(Path)) {
    RealPath = Path;
    return true;
  }
  core::TAnsiStringArray parts;
  core::SplitToArray(Path, '/', parts);
  std::string prefix;
  for (const std::string& part : parts) {
    // The exact spelling wins over variants in other case. An empty part comes from a slash at the
    // start or a doubled one and only adds the slash.
    if (part.empty() || DirectoryExistsEx(prefix + part)) {
      prefix += part + "/";
      continue;
    }
    TSearchRecord rec;
    bool found = false;
    for (int32_t rc = FindFirst(prefix + "*", faDirectory | faHidden, rec); rc == 0;
         rc = FindNext(rec)) {
      // Case is compared byte by byte, so names of different length cannot match and are dropped
      // early.
      if (rec.Name.size() != part.size() || rec.Name == "." || rec.Name == "..") continue;
      bool same = true;
      for (size_t i = 0; i < part.size() && same; ++i)
        same = core::LowerChar(rec.Name[i]) == core::LowerChar(part[i]);
      // A plain file whose name matches is passed over and the search goes on. Among several
      // matching directories the first one listed is taken.
      if (same && DirectoryExistsEx(prefix + rec.Name)) {
        prefix += rec.Name + "/";
        found = true;
        break;
      }
    }
    FindClose(rec);
    if (!found) return false;
  }
  // Each step added a slash, so the last one is taken off again unless the caller's path had one.
  if (Path.back() != '/' && !prefix.empty()) prefix.pop_back();
  RealPath = prefix;
  return true;
}

bool DirectoryExistsIgnoreCase(const std::string& Path) {
  std::string real;
  return FindDirectoryIgnoreCase(Path, real);
}

}  // namespace sys
