#include "system/FileUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "core/StringTokens.h"
#include "streams/StreamTools.h"
#include "system/DateUtils.h"
#include "system/ErrorLogUnit.h"
#include "system/ExceptionText.h"
#include "system/PerformanceLog.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "system/ThreadRandom.h"

namespace sys {

namespace detail {
namespace {
std::atomic<TRenameCall> g_rename_call{&::rename};
std::atomic<TUnlinkCall> g_unlink_call{&::unlink};
}  // namespace

TRenameCall SetRenameCallForTesting(TRenameCall Call) {
  return g_rename_call.exchange(Call == nullptr ? &::rename : Call);
}

TUnlinkCall SetUnlinkCallForTesting(TUnlinkCall Call) {
  return g_unlink_call.exchange(Call == nullptr ? &::unlink : Call);
}
}  // namespace detail

namespace {

int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

bool LStat(const std::string& path, struct stat& st) {
  if (!IsUsablePath(path)) {
    errno = path.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  return lstat(path.c_str(), &st) == 0;
}

bool Stat(const std::string& path, struct stat& st) {
  if (!IsUsablePath(path)) {
    errno = path.empty() ? ENOENT : ENAMETOOLONG;
    return false;
  }
  return stat(path.c_str(), &st) == 0;
}

// Path without trailing "/" ("/" itself stays).
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

std::string ParentOf(const std::string& path) {
  const std::string bare = WithoutTrailingSlashes(path);
  const size_t slash = bare.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return bare.substr(0, slash);
}

std::string CurrentDir() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(strlen(buf.c_str()));
  return buf;
}

int Rename(const std::string& from, const std::string& to) {
  if (!IsUsablePath(from) || !IsUsablePath(to)) {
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
  if (fstat(in.GetHandle(), &st) != 0) throw core::EReadError();
  core::THandleStream out(out_fd);
  if (st.st_size > 0) {
    in.SetPosition(0);
    out.CopyFrom(in, int64_t(st.st_size));
  }
  // The permission bits and the time are best effort, as for any copy made
  // by someone who does not own the target.
  fchmod(out_fd, st.st_mode & 0777);
  const timespec times[2] = {{st.st_mtim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
  futimens(out_fd, times);
}

// Copies Source into a new temporary beside Dest; the temporary's name, or ""
// on a failure (logged unless quiet; nothing left behind).
std::string CopyToTempBeside(const std::string& source, const std::string& dest,
                             std::string_view suffix, bool quiet) {
  std::string temp;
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
  if (n < 0 || size_t(n) >= target.size()) return "";
  target.resize(size_t(n));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = TempNameBeside(dest, ".tmplnk");
    if (!IsUsablePath(temp)) {
      errno = ENAMETOOLONG;
      return "";
    }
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
    if (mkdir(temp.c_str(), 0700) == 0) return temp;
    if (errno != EEXIST) return "";
  }
  return "";
}

// The real path of an entry that may not exist yet: its parent resolved, the
// last component as given. "" when the parent cannot be resolved.
std::string RealPathOfEntry(const std::string& path) {
  const std::string bare = WithoutTrailingSlashes(path);
  char* parent = realpath(ParentOf(bare).c_str(), nullptr);
  if (parent == nullptr) return "";
  std::string result(parent);
  free(parent);
  const size_t slash = bare.rfind('/');
  const std::string last = slash == std::string::npos ? bare : bare.substr(slash + 1);
  if (last == "." || last == "..") {
    char* full = realpath(bare.c_str(), nullptr);
    if (full == nullptr) return "";
    result = full;
    free(full);
    return result;
  }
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
  return d == s || (d.size() > s.size() && d.compare(0, s.size(), s) == 0 &&
                    (s == "/" || d[s.size()] == '/'));
}

// The copy of a move across file systems: Source → a temporary beside Dest →
// Source removed → the temporary renamed over Dest.
bool MoveByCopy(const std::string& source, const std::string& dest, bool quiet) {
  struct stat src {};
  if (!LStat(source, src)) return false;
  struct stat dst {};
  const bool dest_exists = LStat(dest, dst);
  if (S_ISDIR(src.st_mode)) {
    if (DestInsideSource(source, dest)) {
      errno = EINVAL;
      return false;
    }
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
      const bool copied = CopyDirectory(WithTrailingSlash(source), WithTrailingSlash(temp), "",
                                        true, false, true, nullptr, false);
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
  if (!IsUsablePath(FileName)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return SafeOpen(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
}

std::string TempNameBeside(const std::string& Base, std::string_view Suffix) {
  return Base + std::to_string(int64_t(time(nullptr))) + std::to_string(ThreadRandom(2147483647)) +
         std::string(Suffix);
}

int CreateTempBeside(const std::string& Base, std::string_view Suffix, mode_t Mode,
                     std::string& Name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Name = TempNameBeside(Base, Suffix);
    const int fd = CreateFileExclusive(Name, Mode);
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
    if (!dir.empty()) ForceDirectories(WithoutTrailingSlashes(dir));
    // The inner copy is never quiet.
    const std::string temp = CopyToTempBeside(Source, Dest, SafeCopySuffix, false);
    if (temp.empty()) return false;
    if (MoveFileSimple(temp, Dest)) return true;
    unlink(temp.c_str());
    return false;
  }
  try {
    core::TFileStream in(Source, core::fmOpenRead | core::fmShareDenyNone);
    core::TFileStream out(Dest, core::fmCreate);
    struct stat st {};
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

bool CopyDirectory(const std::string& SourceRoot, const std::string& DestRoot,
                   const std::string& SubPath, bool Recursive, bool Move, bool UTF8,
                   std::string* ErrorText, bool SkipExisting) {
  bool result = true;
  const std::string source_dir = SourceRoot + SubPath;
  const std::string dest_dir = DestRoot + SubPath;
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
      if (Recursive)
        result = CopyDirectory(SourceRoot, DestRoot, SubPath + rec.Name + "/", Recursive, Move,
                               UTF8, ErrorText, SkipExisting) &&
                 result;
      continue;
    }
    bool ok;
    errno = 0;
    if ((rec.Attr & faSymLink) != 0) {
      struct stat st {};
      if (SkipExisting && LStat(d, st)) continue;
      ok = Move ? MoveFileEx(s, d, UTF8, false, false) : CopyLink(s, d);
    } else if ((rec.Attr & faSysFile) != 0) {
      if (SkipExisting && FileExistsEx(d)) continue;
      ok = Move && MoveFileEx(s, d, UTF8, false, false);
      if (!ok && !Move) errno = ENOTSUP;
    } else {
      if (SkipExisting && FileExistsEx(d)) continue;
      ok = Move ? MoveFileEx(s, d, UTF8, false, false) : CopyFile(s, d, false, UTF8, false, false);
    }
    if (!ok) {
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
    if (Stat(source_dir, st)) chmod(WithoutTrailingSlashes(dest_dir).c_str(), st.st_mode & 07777);
  }
  return result;
}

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
      BlockRead(in, buffer.data(), std::min<int64_t>(Count, int64_t(buffer.size())), got);
      if (IOResult() != 0) {
        ok = false;
        break;
      }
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
    if (IOResult() != 0) ok = false;
    CloseFile(in);
    IOResult();
    return ok;
  } catch (...) {
    return false;
  }
}

bool AppendFile(const std::string& DestFile, const std::string& SourceFile,
                const std::string& Separator) {
  int fd = -1;
  try {
    if (!IsUsablePath(DestFile)) return false;
    fd = SafeOpen(DestFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    core::THandleStream dest(fd);
    dest.Seek(0, core::soEnd);
    if (!Separator.empty()) dest.WriteString(Separator);
    core::TFileStream source(SourceFile, core::fmOpenRead | core::fmShareDenyNone);
    streams::TStreamTools::CopyStream(&source, &dest, -1, 0);
    const bool ok = SafeClose(fd) == 0;
    fd = -1;
    return ok;
  } catch (...) {
    if (fd >= 0) SafeClose(fd);
    return false;
  }
}

namespace {

struct TDeleteWalk {
  std::string Mask;
  bool Recursive;
  bool UTF8;
  bool LogErrors;
  TDeleteDirProgress* Progress;
};

void LogUndeletable(const TDeleteWalk& walk, const std::string& path) {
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
  const int list_fd = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (dir == nullptr) {
    SafeClose(list_fd);
    return;
  }
  struct Entry {
    std::string Name;
    bool IsDir;
  };
  std::vector<Entry> entries;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || !MatchesSearchMask(name, walk.Mask)) continue;
    struct stat st {};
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
        if (!sub_keep) unlinkat(dfd, entry.Name.c_str(), AT_REMOVEDIR);
        if (walk.Progress != nullptr) walk.Progress->DirCount += 1;
        continue;
      }
      if (errno != ELOOP && errno != ENOTDIR) {
        if (walk.Progress != nullptr) walk.Progress->DirCount += 1;
        continue;
      }
      // No longer a directory: delete it as a file below.
    }
    if (unlinkat(dfd, entry.Name.c_str(), 0) != 0) LogUndeletable(walk, path + entry.Name);
    if (walk.Progress != nullptr) walk.Progress->FileCount += 1;
  }
}

}  // namespace

bool DeleteDirRec(const std::string& Dir, const std::string& Mask, bool Recursive, bool UTF8,
                  bool KeepDir, bool LogErrors, TDeleteDirProgress* Progress) {
  if (Dir.empty()) return false;
  try {
    const TDeleteWalk walk{Mask.empty() ? "*" : Mask, Recursive, UTF8, LogErrors, Progress};
    const std::string dir = NormalizePath(Dir, true, false, false, true, true);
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
  return IsUsablePath(FileName) && unlink(FileName.c_str()) == 0;
}

bool FileExistsEx(const std::string& FileName, bool) {
  return !FileName.empty() && IsUsablePath(FileName) && access(FileName.c_str(), F_OK) == 0;
}

bool DirectoryExistsEx(const std::string& DirName, bool) {
  struct stat st {};
  return Stat(DirName, st) && S_ISDIR(st.st_mode);
}

bool CreateDirEx(const std::string& DirName, bool) {
  return IsUsablePath(DirName) && mkdir(DirName.c_str(), 0777) == 0;
}

bool RemoveDirEx(const std::string& DirName, bool) {
  return IsUsablePath(DirName) && rmdir(DirName.c_str()) == 0;
}

namespace {

bool DirectoryEmpty(const std::string& dir, bool count_subdirs) {
  if (dir.empty()) return true;
  const std::string pattern = NormalizePath(dir, true, false, false, true, true) + "*";
  TSearchRecord rec;
  bool empty = true;
  for (int32_t rc = FindFirstUTF8(pattern, faAnyFile, rec); rc == 0; rc = FindNextUTF8(rec)) {
    if (rec.Name == "." || rec.Name == "..") continue;
    if ((rec.Attr & faDirectory) != 0 && !count_subdirs) continue;
    empty = false;
    break;
  }
  FindCloseUTF8(rec);
  return empty;
}

}  // namespace

bool IsDirectoryEmpty(const std::string& Dir) {
  return DirectoryEmpty(Dir, false);
}

bool IsDirectoryEmptyNative(const std::string& Dir, bool IgnoreSubdirs) {
  return DirectoryEmpty(Dir, !IgnoreSubdirs);
}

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
    if (part.empty() || DirectoryExistsEx(prefix + part)) {
      prefix += part + "/";
      continue;
    }
    TSearchRecord rec;
    bool found = false;
    for (int32_t rc = FindFirst(prefix + "*", faDirectory | faHidden, rec); rc == 0;
         rc = FindNext(rec)) {
      if (rec.Name.size() != part.size() || rec.Name == "." || rec.Name == "..") continue;
      bool same = true;
      for (size_t i = 0; i < part.size() && same; ++i)
        same = core::LowerChar(rec.Name[i]) == core::LowerChar(part[i]);
      if (same && DirectoryExistsEx(prefix + rec.Name)) {
        prefix += rec.Name + "/";
        found = true;
        break;
      }
    }
    FindClose(rec);
    if (!found) return false;
  }
  if (Path.back() != '/' && !prefix.empty()) prefix.pop_back();
  RealPath = prefix;
  return true;
}

bool DirectoryExistsIgnoreCase(const std::string& Path) {
  std::string real;
  return FindDirectoryIgnoreCase(Path, real);
}

// ---------------------------------------------------------------------------
// File facts

int64_t GetFileSize(const std::string& FileName, bool) {
  TSearchRecord rec;
  return FileInfoOf(FileName, true, rec) ? rec.Size : -1;
}

int64_t GetFileSizeNative(const std::string& FileName, bool UTF8) {
  return GetFileSize(FileName, UTF8);
}

std::string GetFileSizeText(const std::string& FileName) {
  return core::ByteSizeToStr(GetFileSize(FileName, true));
}

int32_t GetFileAttr(const std::string& FileName, bool) {
  TSearchRecord rec;
  return FileInfoOf(WithoutTrailingSlashes(FileName), true, rec) ? rec.Attr : -1;
}

int32_t GetFileAttrNative(const std::string& FileName, bool UTF8) {
  return GetFileAttr(FileName, UTF8);
}

int64_t FileAgeEx64(const std::string& FileName) {
  struct stat st {};
  if (!Stat(FileName, st) || S_ISDIR(st.st_mode)) return -1;
  return int64_t(st.st_mtim.tv_sec);
}

int32_t FileAgeEx(const std::string& FileName) {
  return Clamp32(FileAgeEx64(FileName));
}

core::TDateTime GetFileDateTime(const std::string& FileName) {
  return FileDateToDateTimeSafe(FileAgeEx64(FileName));
}

int32_t GetFileAge(const std::string& FileName, bool UTF8) {
  if (!UTF8) return FileAgeEx(FileName);
  TSearchRecord rec;
  return FileInfoOf(FileName, true, rec) ? Clamp32(rec.Time) : 0;
}

int32_t GetFileAgeNative(const std::string& FileName, bool UTF8) {
  return GetFileAge(FileName, UTF8);
}

int32_t GetFileAgeUTF8(const std::string& FileName) {
  return GetFileAge(FileName, true);
}

int32_t SearchRecTime(const TSearchRecord& Rec) {
  return Clamp32(Rec.Time);
}

bool SetFileAge(const std::string& FileName, int64_t Age, bool) {
  if (!IsUsablePath(FileName)) return false;
  const timespec times[2] = {{time_t(Age), 0}, {time_t(Age), 0}};
  return utimensat(AT_FDCWD, FileName.c_str(), times, 0) == 0;
}

int32_t GetDirectoryAge(const std::string& Path) {
  struct stat st {};
  if (!Stat(Path, st) || !S_ISDIR(st.st_mode)) return -1;
  return Clamp32(int64_t(st.st_mtim.tv_sec));
}

int32_t GetDirectoryAgeNormalized(const std::string& Dir) {
  const int32_t age = GetDirectoryAge(NormalizePath(Dir, false, false, false, true, true));
  return age == -1 ? 0 : age;
}

core::TDateTime GetDirectoryDate(const std::string& Dir) {
  return FileDateToDateTimeSafe(GetDirectoryAgeNormalized(Dir));
}

std::string GetFileOwnerName(const std::string& FileName) {
  struct stat st {};
  if (!Stat(FileName, st)) return "";
  std::vector<char> buffer(2048);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return "";
    return found->pw_name;
  }
}

namespace {

// Bounds-checked little-endian reads from a file.
class TPEReader {
 public:
  explicit TPEReader(int fd) : fd_(fd) {
    struct stat st {};
    size_ = fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
  }
  // Count bytes at Offset; false when they are not all within the file.
  bool Read(int64_t offset, void* buf, size_t count) const {
    if (offset < 0 || offset > size_ || int64_t(count) > size_ - offset) return false;
    size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd_, static_cast<char*>(buf) + done, count - done, offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  static uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
  static uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }

 private:
  int fd_;
  int64_t size_ = 0;
};

std::string PEVersion(int fd) {
  const TPEReader file(fd);
  uint8_t dos[64];
  if (!file.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return "";
  const uint32_t header = TPEReader::U32(dos + 60);
  if (header < 64) return "";
  uint8_t pe[24];
  if (!file.Read(header, pe, sizeof pe) || memcmp(pe, "PE\0\0", 4) != 0) return "";
  const uint16_t sections = TPEReader::U16(pe + 6);
  const uint16_t optional_size = TPEReader::U16(pe + 20);
  int64_t pos = int64_t(header) + 24 + optional_size;
  uint32_t virtual_address = 0, raw_pointer = 0;
  bool found = false;
  for (uint16_t i = 0; i < sections && !found; ++i, pos += 40) {
    uint8_t sec[40];
    if (!file.Read(pos, sec, sizeof sec)) return "";
    if (memcmp(sec, ".rsrc\0", 6) == 0) {
      virtual_address = TPEReader::U32(sec + 12);
      raw_pointer = TPEReader::U32(sec + 20);
      found = true;
    }
  }
  if (!found) return "";

  // The type level: the named entries come first, then the id entries.
  uint8_t dir[16];
  if (!file.Read(raw_pointer, dir, sizeof dir)) return "";
  const uint16_t named = TPEReader::U16(dir + 12);
  const uint16_t ids = TPEReader::U16(dir + 14);
  uint32_t offset = 0;
  found = false;
  for (uint32_t i = 0; i < ids && !found; ++i) {
    uint8_t entry[8];
    if (!file.Read(int64_t(raw_pointer) + 16 + (int64_t(named) + i) * 8, entry, sizeof entry))
      return "";
    if (TPEReader::U32(entry) == 16) {
      offset = TPEReader::U32(entry + 4);
      found = true;
    }
  }
  if (!found) return "";
  // Name and language levels: the first entry of each; a fourth level (or a
  // directory pointing at itself) is not a version resource.
  for (int level = 1; (offset & 0x80000000u) != 0; ++level) {
    if (level >= 3) return "";
    offset &= 0x7FFFFFFFu;
    uint8_t sub[24];
    if (!file.Read(int64_t(raw_pointer) + offset, sub, sizeof sub)) return "";
    if (TPEReader::U16(sub + 12) + TPEReader::U16(sub + 14) == 0) return "";
    offset = TPEReader::U32(sub + 20);
  }
  uint8_t data[4];
  if (!file.Read(int64_t(raw_pointer) + offset, data, sizeof data)) return "";
  const int64_t fixed =
      int64_t(TPEReader::U32(data)) + int64_t(raw_pointer) - int64_t(virtual_address) + 48;
  uint8_t words[8];
  if (!file.Read(fixed, words, sizeof words)) return "";
  const uint16_t w0 = TPEReader::U16(words), w1 = TPEReader::U16(words + 2);
  const uint16_t w2 = TPEReader::U16(words + 4), w3 = TPEReader::U16(words + 6);
  return std::to_string(w1) + "." + std::to_string(w0) + "." + std::to_string(w3) + "." +
         std::to_string(w2);
}

}  // namespace

std::string GetPEFileVersion(const std::string& FileName) {
  if (!IsUsablePath(FileName)) return "";
  const int fd = SafeOpen(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string result;
  try {
    result = PEVersion(fd);
  } catch (...) {
    result.clear();
  }
  SafeClose(fd);
  return result;
}

// ---------------------------------------------------------------------------
// Opening and reading files

void AssignFileEx(TUntypedFile& F, const std::string& FileName, bool) {
  AssignFile(F, FileName);
}

void AssignTextFile(TTextFile& T, const std::string& FileName, bool) {
  AssignFile(T, FileName);
}

void ResetFile(TUntypedFile& F, uint8_t Mode, uint32_t RecSize, bool) {
  Reset(F, RecSize, Mode);
  if (Mode == 0) return;
  const uint16_t code = IOResult();
  if (code != 0) {
    SetIOResult(code);
    return;
  }
  if (SafeFlock(F.Handle(), LOCK_EX | LOCK_NB) != 0) {
    IOResultFromErrno();
    CloseFileAfterError(F);
  }
}

void RewriteFile(TUntypedFile& F, uint32_t RecSize) {
  Rewrite(F, RecSize);
}

void ResetTextFile(TTextFile& T) {
  Reset(T);
}

void AppendTextFile(TTextFile& T) {
  Append(T);
}

void RewriteTextFile(TTextFile& T) {
  Rewrite(T);
}

int64_t FileSizeOf(TUntypedFile& F) {
  const int64_t size = FileSize(F);
  InOutCheck();
  return size;
}

int64_t FilePosOf(TUntypedFile& F) {
  const int64_t pos = FilePos(F);
  InOutCheck();
  return pos;
}

void SeekFile(TUntypedFile& F, int64_t Position) {
  Seek(F, Position);
  InOutCheck();
}

bool EofEx(TUntypedFile& F, int64_t BufLen) {
  if (BufLen > 0) return false;
  const bool at_end = Eof(F);
  InOutCheck();
  return at_end;
}

void WriteText(TTextFile& T, std::string_view S) {
  Write(T, S);
  InOutCheck();
}

void WriteTextLine(TTextFile& T, std::string_view S) {
  WriteLn(T, S);
  InOutCheck();
}

void ReadText(TTextFile& T, std::string& S) {
  Read(T, S);
  InOutCheck();
}

void ReadTextLine(TTextFile& T, std::string& S) {
  ReadLn(T, S);
  InOutCheck();
}

void ReadTextShort(TTextFile& T, std::string& S) {
  Read(T, S, 255);
  InOutCheck();
}

void ReadTextLineShort(TTextFile& T, std::string& S) {
  ReadLn(T, S, 255);
  InOutCheck();
}

bool ReadLineFromFile(TUntypedFile& F, std::string& Line, std::string& Buffer, int64_t& BufLen,
                      bool KeepLineEnd, bool* NoLineEnd) {
  // The caller keeps its unread bytes at the front of Buffer.
  int64_t len = std::clamp<int64_t>(BufLen, 0, int64_t(Buffer.size()));
  int64_t pos = len > 0 ? 1 : 0;
  const bool got =
      detail::CutBufferedLine(F, Buffer, pos, len, Line, KeepLineEnd, NoLineEnd, false);
  BufLen = pos > 0 ? len - pos + 1 : 0;
  if (pos > 1) std::memmove(Buffer.data(), Buffer.data() + pos - 1, size_t(BufLen));
  return got;
}

// ---------------------------------------------------------------------------
// Programs

core::TAnsiStringArray SplitCommandLine(std::string_view CommandLine) {
  core::TAnsiStringArray args;
  std::string token;
  bool escape = false, quoted = false;
  for (char c : CommandLine) {
    if (escape) {
      token.push_back(c);
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      args.push_back(std::move(token));
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) args.push_back(std::move(token));
  return args;
}

pid_t ForkExecute(const std::string& Program, const std::string& Parameters,
                  const std::string& WorkingDir, bool NoWait, TStdIOBehavior StdIO,
                  int32_t* ExitStatus, const TExecuteFileError& OnError) {
  TChildStartOptions options;
  options.Program = Program;
  options.Arguments.push_back(Program);
  for (std::string& arg : SplitCommandLine(Parameters)) options.Arguments.push_back(std::move(arg));
  options.NewSession = true;
  options.WorkingDir = WorkingDir;
  switch (StdIO) {
    case siobCloseAll:
      options.StdIn.Action = options.StdOut.Action = options.StdErr.Action = chDevNull;
      break;
    case siobRedirectOutput:
      options.StdOut.Action = options.StdErr.Action = chDevNull;
      break;
    default:
      break;
  }
  const TChildStartResult started = StartChild(options);
  if (started.Pid <= 0) return 0;
  if (started.ExecErrno != 0 && OnError) {
    try {
      OnError("Executing " + Program + " failed with errno " + std::to_string(started.ExecErrno));
    } catch (...) {
      // The callback's failure does not undo the start.
    }
  }
  if (!NoWait) {
    int status = 0;
    SafeWaitPid(started.Pid, &status, 0);
    if (ExitStatus != nullptr) *ExitStatus = status;
  }
  return started.Pid;
}

bool WaitForChildExit(pid_t Pid, int32_t TimeoutSeconds) {
  int64_t budget = int64_t(TimeoutSeconds) * 1000;
  if (budget > std::numeric_limits<int32_t>::max()) budget = std::numeric_limits<int32_t>::max();
  while (budget > 0) {
    int status = 0;
    const pid_t rc = SafeWaitPid(Pid, &status, WNOHANG);
    if (rc < 0) return true;
    if (rc == Pid && WIFEXITED(status)) return true;
    timeval pause{0, 200000};
    SafeSelect(0, nullptr, nullptr, nullptr, &pause);
    budget -= 200;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Names and paths

std::string ConvertFileName(const std::string& FileName, bool) {
  return FileName;
}

std::string ExpandFileNameUTF8(const std::string& FileName) {
  const std::string full =
      !FileName.empty() && FileName[0] == '/' ? FileName : CurrentDir() + "/" + FileName;
  std::vector<std::string_view> parts;
  const std::string_view text(full);
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view part = text.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string result;
  for (std::string_view part : parts) result.append("/").append(part);
  if (result.empty()) return "/";
  if (!FileName.empty() && FileName.back() == '/') result.push_back('/');
  return result;
}

std::string ExtractFileNameEx(const std::string& FileName, bool) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

std::string ExtractFilePathEx(const std::string& FileName, bool) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? "" : FileName.substr(0, slash + 1);
}

std::string ExtractFileExtEx(const std::string& FileName, bool) {
  const size_t slash = FileName.rfind('/');
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return FileName.substr(dot);
}

std::string ChangeFileExtEx(const std::string& FileName, const std::string& Extension, bool) {
  const size_t slash = FileName.rfind('/');
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return FileName + Extension;
  return FileName.substr(0, dot) + Extension;
}

std::string ExpandDotPath(const std::string& Path) {
  if (Path.rfind("./", 0) != 0) return Path;
  return NormalizePath(CurrentDir(), true, false, false, true, true) + Path.substr(2);
}

std::string GetRelativePath(const std::string& Base, const std::string& Path) {
  std::string result = Base.size() < Path.size() ? Path.substr(Base.size()) : "";
  if (!result.empty() && result[0] == '/') result.erase(0, 1);
  return result;
}

bool IsPathInDirectory(const std::string& Dir, const std::string& Path, char Delimiter) {
  std::string dir = Dir;
  std::string path = Path;
  if (dir.empty() || dir == ".") {
    dir = CurrentDir();
    if (path.empty() || path[0] != '/') path = ExpandFileNameUTF8(path);
  }
  if (dir.empty() || dir.back() != Delimiter) dir.push_back(Delimiter);
  if (path.empty() || path.back() != Delimiter) path.push_back(Delimiter);
  return path.compare(0, dir.size(), dir) == 0;
}

bool IsDirectChild(const std::string& Dir, const std::string& Path, char Delimiter) {
  if (Path.empty()) return false;
  std::string dir = Dir;
  std::string path = Path;
  if (dir.empty() || dir.back() != Delimiter) dir.push_back(Delimiter);
  if (path.back() != Delimiter) path.push_back(Delimiter);
  if (path.size() <= dir.size()) return false;
  for (size_t i = 0; i < dir.size(); ++i)
    if (core::LowerChar(path[i]) != core::LowerChar(dir[i])) return false;
  const size_t next = path.find(Delimiter, dir.size());
  return next == path.size() - 1;
}

bool IsSubPath(const std::string& Dir, const std::string& Path, bool Strict, bool DotMeansAll) {
  if (DotMeansAll && Dir == ".") return !(Strict && Path == ".");
  std::string path = Path;
  if (Strict) {
    while (path.size() >= 2 && path.ends_with("//")) path.pop_back();
    if (path.size() <= Dir.size()) return false;
  } else if (path.size() < Dir.size()) {
    return false;
  }
  if (path.compare(0, Dir.size(), Dir) != 0) return false;
  // The match must end at a "/": at the end of Path, after a Dir that ends in
  // one, or before one in Path.
  return path.size() == Dir.size() || Dir.empty() || Dir.back() == '/' || path[Dir.size()] == '/';
}

std::string StripInvalidFileNameChars(std::string_view S) {
  std::string result;
  result.reserve(S.size());
  for (char c : S) {
    if (uint8_t(c) < 32) continue;
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        continue;
      default:
        result.push_back(c);
    }
  }
  return result;
}

std::string GetSafeFileExt(const std::string& FileName, bool DefaultUnknown) {
  std::string ext;
  try {
    ext = StripInvalidFileNameChars(ExtractFileExtEx(FileName));
  } catch (...) {
    ext.clear();
  }
  if (ext.empty() && DefaultUnknown) return std::string(UnknownExtension);
  return ext;
}

namespace {

std::string Decimal4(int64_t value) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.4lld", static_cast<long long>(value));
  return buf;
}

}  // namespace

std::string MakeUniqueFileName(const std::string& FileName, int32_t Counter,
                               const std::string& Prefix) {
  return Prefix + LocalTimeStamp() + Decimal4(Counter) + GetSafeFileExt(FileName, true);
}

std::string MakeRandomFileName(const std::string& FileName, const std::string& Suffix) {
  const std::string name = ExtractFileNameEx(FileName);
  const std::string base = ChangeFileExtEx(name, "");
  const std::string suffix = Suffix.empty() ? Decimal4(ThreadRandom(9999)) : Suffix;
  return base + suffix + GetSafeFileExt(FileName, false);
}

std::string ExpandDateTemplate(const std::string& Template, char Quote, core::TDateTime DT) {
  std::string result = Template;
  size_t from = 0;
  for (size_t open = result.find(Quote, from); open != std::string::npos;
       open = result.find(Quote, from)) {
    if (DT == 0) DT = Now();
    const size_t close = result.find(Quote, open + 1);
    const size_t end = close == std::string::npos ? result.size() : close + 1;
    const std::string section =
        result.substr(open + 1, (close == std::string::npos ? result.size() : close) - open - 1);
    std::string text = section;
    try {
      text = core::FormatDateTimeStr(section, DT);
    } catch (...) {
      text = section;
    }
    result.replace(open, end - open, text);
    from = open + text.size();  // the inserted text is never scanned again
  }
  return result;
}

// ---------------------------------------------------------------------------
// DOS date and time

uint32_t PackDosDateTime(core::TDateTime DT) {
  const TDateTimeParts p = DecodeDateTime(DT);
  const uint32_t date = (uint32_t(p.Year - 1980) << 9) | (uint32_t(p.Month) << 5) | uint32_t(p.Day);
  const uint32_t time =
      (uint32_t(p.Hour) << 11) | (uint32_t(p.Minute) << 5) | uint32_t(p.Second / 2);
  return (date << 16) | (time & 0xFFFF);
}

uint32_t DateTimeToDosDateTime(core::TDateTime DT) {
  try {
    const TDateTimeParts p = DecodeDateTime(DT);
    if (p.Year < 1980 || p.Year > 2107) return 0;
    return PackDosDateTime(DT);
  } catch (...) {
    return 0;
  }
}

core::TDateTime UnpackDosDateTime(uint32_t Value) {
  const int32_t year = int32_t(Value >> 25) + 1980;
  const int32_t month = int32_t((Value >> 21) & 15);
  const int32_t day = int32_t((Value >> 16) & 31);
  const int32_t hour = int32_t((Value >> 11) & 31);
  const int32_t minute = int32_t((Value >> 5) & 63);
  const int32_t second = int32_t(Value & 31) * 2;
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

core::TDateTime DosDateTimeToDateTime(uint32_t Value) {
  try {
    return UnpackDosDateTime(Value);
  } catch (...) {
    return 0;
  }
}

}  // namespace sys
