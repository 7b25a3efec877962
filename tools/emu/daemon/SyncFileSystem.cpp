/*
 * Carries out file operations by picking one of two routes for each path. External turns a path
 * under the storage into one relative to the backing folder; the operation then runs there between
 * EnterRoot and LeaveRoot, through openat2 or a parent descriptor. EXDEV from that route means a
 * link led out of the folder, and only then is the same operation repeated on the plain path with
 * the thread's own rights; other errors are final. Begin has to succeed on the working thread
 * before the rest is used.
 */
#include "tools/emu/daemon/SyncFileSystem.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tools/emu/daemon/DeviceRuntime.h"

namespace emu {

namespace {

const std::string kStorage = "/sdcard";

// Keeps errno across the clean-up of a scope.
class ErrnoKeeper {
 public:
  // Takes errno at the point of declaration, so declare it after the call whose error matters and
  // before close.
  ErrnoKeeper() : saved_(errno) {}
  void Keep() { saved_ = errno; }
  int Saved() const { return saved_; }

 private:
  int saved_;
};

}  // namespace

// As root the thread's identity is left alone, here and in EnterRoot and LeaveRoot.
bool SyncFileSystem::Begin() {
  return as_root_ || UseShellUserForFiles();
}

// Root is needed only to reach the backing folder. Each call is paired with LeaveRoot before the
// plain-path fallback, which must run with the thread's own rights.
void SyncFileSystem::EnterRoot() {
  if (!as_root_) UseRootForFiles();
}

void SyncFileSystem::LeaveRoot() {
  if (!as_root_) {
    // The callers decide on the fallback by errno after this returns, so switching back must not
    // disturb it.
    int saved = errno;
    UseShellUserForFiles();
    errno = saved;
  }
}

// Works on the text alone, without looking at links. A ".." at the top is dropped, so "/../a"
// gives "/a", and a path with no parts left gives "/".
std::string SyncFileSystem::Normalize(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Decides the route. False also when there is no backing folder, which sends everything through
// the plain path.
bool SyncFileSystem::External(const std::string& path, std::string& relative) const {
  if (ExternalStorageBackingFd() < 0) return false;
  // A path with ".." after a link would resolve differently from its text.
  size_t dots = path.find("/..");
  while (dots != std::string::npos) {
    // Only a whole ".." component counts: "/sdcard/a/.." is refused, while "/sdcard/..a" goes on.
    if (dots + 3 == path.size() || path[dots + 3] == '/') return false;
    dots = path.find("/..", dots + 1);
  }
  std::string normal = Normalize(path);
  if (normal == kStorage) {
    relative.assign(1, '.');
    return true;
  }
  // The slash is part of the comparison, so "/sdcard2/a" is not taken for storage; "/sdcard/a/b"
  // leaves "a/b".
  if (normal.compare(0, kStorage.size() + 1, kStorage + "/") != 0) return false;
  relative = normal.substr(kStorage.size() + 1);
  return true;
}

// RESOLVE_BENEATH makes the kernel fail with EXDEV as soon as a link or ".." would leave the
// backing folder, absolute links included. The callers' fallback rests on that error.
int SyncFileSystem::OpenBeneath(const std::string& relative, int flags, mode_t mode) {
  open_how how{};
  how.flags = uint64_t(flags | O_CLOEXEC);
  // openat2 rejects a mode without O_CREAT, unlike open, which ignores it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return int(
      ::syscall(SYS_openat2, ExternalStorageBackingFd(), relative.c_str(), &how, sizeof(how)));
}

// Splits "a/b/c" into an open descriptor of "a/b" and the base name "c"; a bare "c" gets the
// storage itself as parent. Operations on the name then leave a link in last place unfollowed. The
// caller closes the descriptor.
int SyncFileSystem::OpenParent(const std::string& relative, std::string& base) {
  size_t slash = relative.rfind('/');
  std::string parent = slash == std::string::npos ? "." : relative.substr(0, slash);
  base = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (base == ".") {
    errno = EBUSY;  // the storage itself
    return -1;
  }
  return OpenBeneath(parent, O_PATH | O_DIRECTORY, 0);
}

// The device number comes from the storage view and is looked up once per object. Size, times and
// inode stay those of the backing file.
void SyncFileSystem::ShowAsStorage(struct stat& st) {
  if (!storage_dev_known_) {
    struct stat view {};
    if (::stat(kStorage.c_str(), &view) == 0) storage_dev_ = view.st_dev;
    storage_dev_known_ = true;
  }
  st.st_dev = storage_dev_;
  st.st_uid = 0;
  st.st_gid = kSdcardRwGid;
  if (S_ISDIR(st.st_mode)) {
    st.st_mode = S_IFDIR | 0771;
  } else if (!S_ISLNK(st.st_mode)) {
    // Keeps the type bits and replaces the rest, so a backing file of mode 0600 shows as 0660.
    // Links keep their mode.
    st.st_mode = (st.st_mode & S_IFMT) | 0660;
  }
}

int SyncFileSystem::Lstat(const std::string& path, struct stat& st) {
  return StatPath(path, false, st);
}

int SyncFileSystem::Stat(const std::string& path, struct stat& st) {
  return StatPath(path, true, st);
}

int SyncFileSystem::StatPath(const std::string& path, bool follow, struct stat& st) {
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    // O_PATH needs no read permission on the file itself, and with O_NOFOLLOW it yields the link
    // instead of its target.
    int fd = OpenBeneath(relative, follow ? O_PATH : O_PATH | O_NOFOLLOW, 0);
    int result = fd < 0 ? -1 : ::fstat(fd, &st);
    // Holds the error of the open or fstat while the descriptor is closed and the rights are
    // switched back.
    ErrnoKeeper keep;
    if (fd >= 0) ::close(fd);
    LeaveRoot();
    errno = keep.Saved();
    if (result == 0) {
      ShowAsStorage(st);
      return 0;
    }
    if (errno != EXDEV) return -1;
  }
  return follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
}

// Root covers just the open; the descriptor stays readable after LeaveRoot because rights are
// checked when opening.
int SyncFileSystem::OpenRead(const std::string& path) {
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    int fd = OpenBeneath(relative, O_RDONLY, 0);
    LeaveRoot();
    if (fd >= 0 || errno != EXDEV) return fd;
  }
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int SyncFileSystem::CreateExclusive(const std::string& path, mode_t mode) {
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    int fd = OpenBeneath(relative, O_WRONLY | O_CREAT | O_EXCL, mode);
    LeaveRoot();
    if (fd >= 0 || errno != EXDEV) return fd;
  }
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int SyncFileSystem::OpenWrite(const std::string& path) {
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    int fd = OpenBeneath(relative, O_WRONLY, 0);
    LeaveRoot();
    if (fd >= 0 || errno != EXDEV) return fd;
  }
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

// Works on the name in its parent folder, so a link is removed and not its target. The storage
// itself fails in OpenParent with EBUSY, which does not reach the fallback.
int SyncFileSystem::Unlink(const std::string& path) {
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    std::string base;
    int parent = OpenParent(relative, base);
    int result = parent < 0 ? -1 : ::unlinkat(parent, base.c_str(), 0);
    ErrnoKeeper keep;
    if (parent >= 0) ::close(parent);
    LeaveRoot();
    errno = keep.Saved();
    if (result == 0 || errno != EXDEV) return result;
  }
  return ::unlink(path.c_str());
}

int SyncFileSystem::MakeDir(const std::string& path, mode_t mode) {
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    std::string base;
    int parent = OpenParent(relative, base);
    int result = parent < 0 ? -1 : ::mkdirat(parent, base.c_str(), mode);
    ErrnoKeeper keep;
    if (parent >= 0) ::close(parent);
    LeaveRoot();
    errno = keep.Saved();
    if (result == 0 || errno != EXDEV) return result;
  }
  return ::mkdir(path.c_str(), mode);
}

// Only the place of the link is confined to the storage; the target text is stored as given and
// not checked.
int SyncFileSystem::Symlink(const std::string& target, const std::string& path) {
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    std::string base;
    int parent = OpenParent(relative, base);
    int result = parent < 0 ? -1 : ::symlinkat(target.c_str(), parent, base.c_str());
    ErrnoKeeper keep;
    if (parent >= 0) ::close(parent);
    LeaveRoot();
    errno = keep.Saved();
    if (result == 0 || errno != EXDEV) return result;
  }
  return ::symlink(target.c_str(), path.c_str());
}

int SyncFileSystem::SetTimes(const std::string& path, time_t time) {
  timespec times[2] = {{time, 0}, {time, 0}};
  std::string relative;
  if (External(path, relative)) {
    EnterRoot();
    std::string base;
    int parent = OpenParent(relative, base);
    int result = parent < 0 ? -1 : ::utimensat(parent, base.c_str(), times, AT_SYMLINK_NOFOLLOW);
    ErrnoKeeper keep;
    if (parent >= 0) ::close(parent);
    LeaveRoot();
    errno = keep.Saved();
    if (result == 0 || errno != EXDEV) return result;
  }
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// external tells EntryStat which way the listing was opened, so both values must be passed on
// together.
DIR* SyncFileSystem::OpenDir(const std::string& path, bool& external) {
  std::string relative;
  external = false;
  if (External(path, relative)) {
    EnterRoot();
    int fd = OpenBeneath(relative, O_RDONLY | O_DIRECTORY, 0);
    LeaveRoot();
    if (fd >= 0) {
      // On success the DIR owns the descriptor and closedir releases it; closing it here as well
      // would break the listing.
      DIR* dir = ::fdopendir(fd);
      if (dir == nullptr) ::close(fd);
      external = dir != nullptr;
      return dir;
    }
    if (errno != EXDEV) return nullptr;
  }
  return ::opendir(path.c_str());
}

// An external entry is looked up relative to the open folder, so the path is not resolved again,
// and then gets the storage's look like the result of StatPath.
int SyncFileSystem::EntryStat(DIR* dir, bool external, const std::string& path,
                              const std::string& name, struct stat& st) {
  if (!external) return ::lstat((path + "/" + name).c_str(), &st);
  EnterRoot();
  int result = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  LeaveRoot();
  if (result == 0) ShowAsStorage(st);
  return result;
}

}  // namespace emu
