// The file operations of the sync service, with the shell user's rights.
// Paths inside the external storage (/sdcard) go straight to its backing
// folder, shown as the storage view shows them (owner root, group sdcard_rw,
// files rw-rw----, folders rwxrwx--x) and open to the shell user as that
// view is, times included; what leads out of the storage through a link is
// done through the view with the thread's own rights. Part of adbemu.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace emu {

class SyncFileSystem {
 public:
  // AsRoot: every operation with the device root's rights.
  explicit SyncFileSystem(bool as_root) : as_root_(as_root) {}
  SyncFileSystem(const SyncFileSystem&) = delete;
  SyncFileSystem& operator=(const SyncFileSystem&) = delete;

  // Takes the shell user's file rights on the calling thread (unless as
  // root). False when that failed.
  bool Begin();

  // Each returns 0 (a descriptor for the opens) or -1 with errno set.
  int Lstat(const std::string& path, struct stat& st);
  int Stat(const std::string& path, struct stat& st);
  int OpenRead(const std::string& path);
  // O_WRONLY | O_CREAT | O_EXCL with Mode.
  int CreateExclusive(const std::string& path, mode_t mode);
  int OpenWrite(const std::string& path);
  int Unlink(const std::string& path);
  int MakeDir(const std::string& path, mode_t mode);
  int Symlink(const std::string& target, const std::string& path);
  // Sets access and modification time of Path (not following a last link).
  int SetTimes(const std::string& path, time_t time);

  // A listing of Path; entries are stat'ed with EntryStat. nullptr with
  // errno on failure. The caller closes it with closedir.
  DIR* OpenDir(const std::string& path, bool& external);
  int EntryStat(DIR* dir, bool external, const std::string& path, const std::string& name,
                struct stat& st);

  // "/a//b/./c/../d" gives "/a/b/d"; relative paths come back unchanged.
  static std::string Normalize(const std::string& path);

 private:
  // The path inside the storage ("." for the storage itself), or false.
  bool External(const std::string& path, std::string& relative) const;
  int OpenBeneath(const std::string& relative, int flags, mode_t mode);
  int OpenParent(const std::string& relative, std::string& base);
  void ShowAsStorage(struct stat& st);
  // Stat (follow) or Lstat.
  int StatPath(const std::string& path, bool follow, struct stat& st);
  void EnterRoot();
  void LeaveRoot();

  const bool as_root_;
  dev_t storage_dev_ = 0;
  bool storage_dev_known_ = false;
};

}  // namespace emu
