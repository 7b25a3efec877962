// Moving, copying and deleting files and trees: the cases where data used to
// be lost, links inside trees, names with wildcard bytes and long paths.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/TypesUnit.h"
#include "system/FileUnit.h"
#include "system/LoggerHelperUnit.h"
#include "system/SystemPaths.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::PathExists;
using quilltest::ReadFileBytes;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

namespace {

// --- Fixtures

bool IsLink(const std::string& path) {
  // lstat looks at the entry itself; stat would follow the link and fail on a dangling one.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// readlink adds no terminating zero, so the length comes from its return value. On an error the
// target is an empty string, which no link in these tests has.
std::string LinkTarget(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, size_t(n));
}

// Returns the permission, set-id and sticky bits without the file type. If lstat fails, the
// failure is recorded and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// In whole seconds, which is enough because the tests set whole-second times through SetFileAge.
time_t MTimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

// The names in Dir (without "." and "..").
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened looks like an empty one, so an empty set does not prove that
  // it exists.
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  closedir(d);
  return names;
}

// A failed ASSERT leaves only this function, and the caller goes on. The process umask can clear
// bits of mode.
void MakeDir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << strerror(errno);
}

// A tree with a file, a subdirectory, and links: to a directory outside the
// tree, to a file outside, inside the tree, dangling, and one to its own
// directory (a loop).
struct Tree {
  // Root must not exist yet, and outside should hold "precious". Link targets are fixed strings,
  // so a test can compare them byte for byte after a copy or move.
  explicit Tree(const std::string& root, const std::string& outside) : Root(root) {
    MakeDir(root);
    WriteFileBytes(root + "/file", "file data");
    // Differs from the 0755 default, so a copy that does not carry the mode over is noticed.
    MakeDir(root + "/sub", 0700);
    WriteFileBytes(root + "/sub/deep", "deep data");
    EXPECT_EQ(symlink(outside.c_str(), (root + "/outside-dir").c_str()), 0);
    EXPECT_EQ(symlink((outside + "/precious").c_str(), (root + "/outside-file").c_str()), 0);
    EXPECT_EQ(symlink("file", (root + "/inner-link").c_str()), 0);
    EXPECT_EQ(symlink("/nonexistent/target", (root + "/dangling").c_str()), 0);
    EXPECT_EQ(symlink("..", (root + "/sub/loop").c_str()), 0);
  }
  std::string Root;
};

// A directory outside the trees whose content must survive everything.
struct Outside {
  explicit Outside(const std::string& path) : Path(path) {
    MakeDir(path);
    WriteFileBytes(path + "/precious", "keep me");
    MakeDir(path + "/nested");
    WriteFileBytes(path + "/nested/more", "keep me too");
  }
  // Looks at two depths, so damage by a walk that followed a link shows whether it hit the top
  // folder or the nested one.
  void ExpectIntact() const {
    EXPECT_EQ(ReadFileBytes(Path + "/precious"), "keep me");
    EXPECT_EQ(ReadFileBytes(Path + "/nested/more"), "keep me too");
  }
  std::string Path;
};

// rename() and unlink() that fail for one chosen path.
std::string g_exdev_from;   // rename from here fails with EXDEV
std::string g_undeletable;  // unlink of this fails with EACCES

// Compares the source path as a plain string, so only that exact path fails. Other renames, such
// as one from a temporary to its final name, really happen. An empty g_exdev_from matches nothing.
int RenameWithExdev(const char* from, const char* to) {
  if (!g_exdev_from.empty() && g_exdev_from == from) {
    // The error the kernel gives when the two names lie on different mounted file systems.
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

// Needs no test for an empty g_undeletable: that equals only an empty path, which is no file, so
// real names pass through to unlink.
int UnlinkFailing(const char* path) {
  if (g_undeletable == path) {
    errno = EACCES;
    return -1;
  }
  return ::unlink(path);
}

// Makes renames of From fail with EXDEV (and unlinks of Undeletable fail)
// while it lives.
class CrossDevice {
 public:
  // Sets the paths before installing the hooks, so the first hooked call already sees them. The
  // paths are global and the destructor clears them, so two guards must not overlap.
  explicit CrossDevice(const std::string& from, const std::string& undeletable = "") {
    g_exdev_from = from;
    g_undeletable = undeletable;
    old_rename_ = detail::SetRenameCallForTesting(&RenameWithExdev);
    old_unlink_ = detail::SetUnlinkCallForTesting(&UnlinkFailing);
  }
  // Puts back the calls that were in place before, and only then clears the paths they no longer
  // need.
  ~CrossDevice() {
    detail::SetRenameCallForTesting(old_rename_);
    detail::SetUnlinkCallForTesting(old_unlink_);
    g_exdev_from.clear();
    g_undeletable.clear();
  }

 private:
  detail::TRenameCall old_rename_;
  detail::TUnlinkCall old_unlink_;
};

// Collects what the library logs.
class CapturingLogger : public TLoggerService {
 public:
  void LogMessage(std::string_view Text, TLoggingSeverity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Text is only a view, so its characters are copied into a string before the call returns.
    lines_.emplace_back(Text);
  }
  // Returns a copy made under the lock, so the caller can go through it while logging continues.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  // Protected, so code outside cannot delete the logger or put it on the stack; LogCapture holds
  // it through a Ref.
  ~CapturingLogger() override = default;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Collects log messages for as long as it lives. The member is released after the destructor body,
// so the logger still exists while it is being unregistered.
class LogCapture {
 public:
  LogCapture() : logger_(core::MakeRef<CapturingLogger>()) {
    TLoggerService::RegisterService(logger_.get());
  }
  ~LogCapture() { TLoggerService::UnregisterService(logger_.get()); }
  std::vector<std::string> Lines() { return logger_->Lines(); }

 private:
  core::Ref<CapturingLogger> logger_;
};

class FileMoveCopy : public ::testing::Test {
 protected:
  TempDir dir;
  std::string F(const std::string& name) const { return dir.file(name); }
};

// --- MoveFile

TEST_F(FileMoveCopy, MoveRenamesWithinAFileSystem) {
  WriteFileBytes(F("a"), "data");
  EXPECT_TRUE(MoveFile(F("a"), F("b")));
  EXPECT_FALSE(PathExists(F("a")));
  EXPECT_EQ(ReadFileBytes(F("b")), "data");
  // A missing source fails and must not leave an empty destination behind.
  EXPECT_FALSE(MoveFileSimple(F("missing"), F("c")));
  EXPECT_FALSE(PathExists(F("c")));
}

TEST_F(FileMoveCopy, MoveOfAFileAcrossFileSystemsCopiesDataModeAndTime) {
  WriteFileBytes(F("src"), "payload");
  // chmod is not subject to the umask, so the mode to be compared later is exact.
  ASSERT_EQ(chmod(F("src").c_str(), 0750), 0);
  ASSERT_TRUE(SetFileAge(F("src"), 1000000000));
  WriteFileBytes(F("dst"), "old");
  // From here on src cannot be renamed, so the move has to copy it, replace the old dst and delete
  // the source.
  CrossDevice exdev(F("src"));
  EXPECT_TRUE(MoveFile(F("src"), F("dst")));
  EXPECT_FALSE(PathExists(F("src")));
  EXPECT_EQ(ReadFileBytes(F("dst")), "payload");
  EXPECT_EQ(ModeOf(F("dst")), 0750u) << "the executable bit survives";
  EXPECT_EQ(MTimeOf(F("dst")), 1000000000);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"dst"})) << "no temporary is left";
}

TEST_F(FileMoveCopy, RenameOnlyNeverCopies) {
  WriteFileBytes(F("src"), "payload");
  CrossDevice exdev(F("src"));
  // The last argument forbids the copy, so the EXDEV failure becomes the result and dst never
  // appears.
  EXPECT_FALSE(MoveFile(F("src"), F("dst"), false, false, true));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"src"}));
}

TEST_F(FileMoveCopy, AFailedMoveKeepsTheDestinationWhenTheSourceCannotGo) {
  WriteFileBytes(F("src"), "new");
  WriteFileBytes(F("dst"), "old and valuable");
  // src can be neither renamed nor unlinked, so a copy can be made but the move cannot be
  // completed.
  CrossDevice exdev(F("src"), F("src"));
  EXPECT_FALSE(MoveFile(F("src"), F("dst")));
  // By the time the unlink fails the new data may already have been copied; still dst must hold
  // its old content, and the names below show that no temporary or backup remains.
  EXPECT_EQ(ReadFileBytes(F("dst")), "old and valuable");
  EXPECT_EQ(ReadFileBytes(F("src")), "new");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"src", "dst"}));
}

TEST_F(FileMoveCopy, MoveOnlyFallsBackOnCrossDeviceFailures) {
  // A file onto a directory fails in rename (EISDIR) and is not copied.
  WriteFileBytes(F("src"), "x");
  // No CrossDevice guard is used here: the real rename fails, and with errors other than EXDEV.
  MakeDir(F("dir"));
  WriteFileBytes(F("dir/inside"), "y");
  EXPECT_FALSE(MoveFile(F("src"), F("dir")));
  EXPECT_EQ(Names(F("dir")), (std::set<std::string>{"inside"}));
  // A directory onto a non-empty one (ENOTEMPTY): nothing is merged or lost.
  MakeDir(F("tree"));
  WriteFileBytes(F("tree/t"), "t");
  EXPECT_FALSE(MoveFile(F("tree"), F("dir")));
  EXPECT_EQ(Names(F("dir")), (std::set<std::string>{"inside"}));
  EXPECT_EQ(Names(F("tree")), (std::set<std::string>{"t"}));
}

TEST_F(FileMoveCopy, MoveOfALinkAcrossFileSystemsMovesTheLink) {
  Outside outside(F("outside"));
  ASSERT_EQ(symlink(outside.Path.c_str(), F("link").c_str()), 0);
  CrossDevice exdev(F("link"));
  // The link leads to a directory, so a move that followed it would copy the folder and then
  // delete what lies behind the link.
  EXPECT_TRUE(MoveFile(F("link"), F("moved")));
  EXPECT_FALSE(PathExists(F("link")));
  EXPECT_TRUE(IsLink(F("moved")));
  EXPECT_EQ(LinkTarget(F("moved")), outside.Path);
  outside.ExpectIntact();
}

TEST_F(FileMoveCopy, MoveOfATreeAcrossFileSystemsKeepsLinksAsLinks) {
  Outside outside(F("outside"));
  Tree tree(F("tree"), outside.Path);
  // Only a rename from the root of the tree fails; renames of other paths still work.
  CrossDevice exdev(F("tree"));
  ASSERT_TRUE(MoveFile(F("tree"), F("moved")));
  EXPECT_FALSE(PathExists(F("tree")));
  EXPECT_EQ(ReadFileBytes(F("moved/file")), "file data");
  EXPECT_EQ(ReadFileBytes(F("moved/sub/deep")), "deep data");
  EXPECT_EQ(ModeOf(F("moved/sub")), 0700u);
  EXPECT_EQ(LinkTarget(F("moved/outside-dir")), outside.Path);
  // Relative targets are kept as text, so "file" here and ".." below now lead to entries of the
  // moved tree.
  EXPECT_EQ(LinkTarget(F("moved/inner-link")), "file");
  EXPECT_EQ(LinkTarget(F("moved/dangling")), "/nonexistent/target");
  EXPECT_EQ(LinkTarget(F("moved/sub/loop")), "..");
  outside.ExpectIntact();
  // Also shows that no working copy stays beside the two trees.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"outside", "moved"}));
}

TEST_F(FileMoveCopy, MoveOfATreeOntoAnExistingTree) {
  MakeDir(F("tree"));
  WriteFileBytes(F("tree/new"), "new");
  // Onto a non-empty directory: refused, both stay as they were.
  MakeDir(F("full"));
  WriteFileBytes(F("full/old"), "old");
  {
    // Its scope ends before the second guard is made, since both use the same global paths.
    CrossDevice exdev(F("tree"));
    EXPECT_FALSE(MoveFile(F("tree"), F("full")));
  }
  EXPECT_EQ(ReadFileBytes(F("full/old")), "old");
  EXPECT_EQ(ReadFileBytes(F("tree/new")), "new");
  // Onto an empty directory: moved.
  MakeDir(F("empty"));
  CrossDevice exdev(F("tree"));
  // rename itself accepts an empty directory as the target, and the copying path has to behave the
  // same way.
  EXPECT_TRUE(MoveFile(F("tree"), F("empty")));
  EXPECT_EQ(ReadFileBytes(F("empty/new")), "new");
  EXPECT_FALSE(PathExists(F("tree")));
}

TEST_F(FileMoveCopy, AFailedTreeCopyRemovesOnlyWhatItMade) {
  MakeDir(F("tree"));
  WriteFileBytes(F("tree/a"), "a");
  ASSERT_EQ(mkfifo(F("tree/pipe").c_str(), 0600), 0);  // cannot be copied
  CrossDevice exdev(F("tree"));
  // Directory order decides whether "a" is copied before the pipe fails, so the clean-up has to
  // work for a partly filled copy as well as an empty one.
  EXPECT_FALSE(MoveFile(F("tree"), F("moved")));
  EXPECT_EQ(Names(F("tree")), (std::set<std::string>{"a", "pipe"}));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"tree"})) << "no partial copy is left";
}

TEST_F(FileMoveCopy, ATreeNeverMovesIntoItself) {
  MakeDir(F("tree"));
  WriteFileBytes(F("tree/a"), "a");
  EXPECT_FALSE(MoveFile(F("tree"), F("tree/inner")));  // rename: EINVAL
  {
    CrossDevice exdev(F("tree"));  // as if tree/inner were another file system
    EXPECT_FALSE(MoveFile(F("tree"), F("tree/inner")));
    // Here the dots hide where the target lies: tree/./x/.. comes down to tree itself, although x
    // does not exist. A plain comparison of the path with "tree/" would not be enough to see that.
    EXPECT_FALSE(MoveFile(F("tree"), F("tree/./x/..")));
  }
  EXPECT_EQ(Names(F("tree")), (std::set<std::string>{"a"}));
}

TEST_F(FileMoveCopy, MoveAcrossRealFileSystems) {
  struct stat a {
  }, b{};
  // With equal device numbers a plain rename would succeed and the copying path would go untested,
  // so the test is skipped.
  if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  char templ[] = "/dev/shm/quilltest-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  // mkdtemp replaces the X's inside the array, so the path is read only after the call.
  const std::string other = templ;
  // An ASSERT can leave the test early, so a destructor removes the directory. After the explicit
  // delete at the end it finds nothing, and the false result is ignored.
  struct Cleanup {
    std::string Path;
    ~Cleanup() { DeleteDirRec(Path, "", true, true, false, false, nullptr); }
  } cleanup{other};
  WriteFileBytes(F("file"), "over there");
  ASSERT_EQ(chmod(F("file").c_str(), 0741), 0);
  EXPECT_TRUE(MoveFile(F("file"), other + "/file"));
  EXPECT_EQ(ReadFileBytes(other + "/file"), "over there");
  EXPECT_EQ(ModeOf(other + "/file"), 0741u);
  Outside outside(F("outside"));
  Tree tree(F("tree"), outside.Path);
  EXPECT_TRUE(MoveFile(F("tree"), other + "/tree"));
  EXPECT_TRUE(IsLink(other + "/tree/outside-dir"));
  EXPECT_EQ(ReadFileBytes(other + "/tree/sub/deep"), "deep data");
  EXPECT_FALSE(PathExists(F("tree")));
  outside.ExpectIntact();
  // The tree over there holds links back to outside, so this delete crosses file systems unless it
  // leaves links alone.
  EXPECT_TRUE(DeleteDirRec(other, "", true, true, false, false, nullptr));
  EXPECT_FALSE(PathExists(other));
  outside.ExpectIntact();
}

// --- CopyFile

TEST_F(FileMoveCopy, DirectCopyTakesModeAndTimeAndIgnoresFailIfExists) {
  WriteFileBytes(F("src"), "content");
  ASSERT_EQ(chmod(F("src").c_str(), 0754), 0);
  ASSERT_TRUE(SetFileAge(F("src"), 1200000000));
  // 29 bytes against 7 in the source: a copy that did not shorten the file would leave a tail.
  WriteFileBytes(F("dst"), "something longer than content");
  // The third argument is the fail-if-exists flag. With the fifth false the copy goes straight to
  // dst, and the flag has no effect; SafeCopyNeverDamagesTheDestination shows it working.
  EXPECT_TRUE(CopyFile(F("src"), F("dst"), true, false, false, false));
  EXPECT_EQ(ReadFileBytes(F("dst")), "content");
  EXPECT_EQ(ModeOf(F("dst")), 0754u);
  EXPECT_EQ(MTimeOf(F("dst")), 1200000000);
}

TEST_F(FileMoveCopy, SafeCopyNeverDamagesTheDestination) {
  WriteFileBytes(F("src"), "new");
  WriteFileBytes(F("dst"), "old");
  // FailIfExists: nothing is written.
  EXPECT_FALSE(CopyFile(F("src"), F("dst"), true, false, true, true));
  EXPECT_EQ(ReadFileBytes(F("dst")), "old");
  // A source that cannot be read: the old destination stays, no temporary.
  {
    LogCapture log;
    EXPECT_FALSE(CopyFile(F("missing"), F("dst"), false, false, true, false));
    const auto lines = log.Lines();
    // One failure gives one message, and the text starts with both paths. Stops here if there is
    // none, as lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Copying file " + F("missing") + " to " + F("dst"), 0), 0u)
        << lines[0];
    // Compares only the start of the exception text, since stack addresses follow it.
    EXPECT_NE(lines[0].find("failed with exception: \r\nException class: EFOpenError"),
              std::string::npos)
        << lines[0];
  }
  EXPECT_EQ(ReadFileBytes(F("dst")), "old");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"src", "dst"}));
  // A good copy replaces it in one rename, into missing directories too.
  EXPECT_TRUE(CopyFile(F("src"), F("dst"), false, false, true, false));
  EXPECT_EQ(ReadFileBytes(F("dst")), "new");
  // The fail-if-exists flag is set again, but the target is absent, so the missing folders are
  // made and the copy goes ahead.
  EXPECT_TRUE(CopyFile(F("src"), F("new/dirs/dst"), true, false, true, false));
  EXPECT_EQ(ReadFileBytes(F("new/dirs/dst")), "new");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"src", "dst", "new"}));
  EXPECT_EQ(Names(F("new/dirs")), (std::set<std::string>{"dst"}));
}

TEST_F(FileMoveCopy, QuietCopyFailuresAreNotLogged) {
  LogCapture log;
  // Same missing source as in the safe copy, but the last argument is true, which keeps the
  // failure out of the log.
  EXPECT_FALSE(CopyFile(F("missing"), F("dst"), false, false, false, true));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(PathExists(F("dst"))) << "the source is opened before the destination";
}

// --- CopyDirectory

TEST_F(FileMoveCopy, CopyDirectoryRecreatesLinksWithoutEnteringThem) {
  Outside outside(F("outside"));
  Tree tree(F("tree"), outside.Path);
  ASSERT_EQ(mkfifo(F("tree/pipe").c_str(), 0600), 0);
  std::string errors;
  // The pipe makes the result false, yet the walk goes on and everything else is copied and kept.
  // A failed MoveFile of a tree, by contrast, removes its partial copy.
  EXPECT_FALSE(CopyDirectory(F("tree/"), F("copy/"), "", true, false, false, &errors, false));
  // Each failed entry gives its name, the errno value and a CRLF; one line means that nothing but
  // the pipe failed.
  EXPECT_EQ(errors, "pipe: " + std::to_string(ENOTSUP) + "\r\n");
  EXPECT_EQ(ReadFileBytes(F("copy/sub/deep")), "deep data");
  EXPECT_EQ(LinkTarget(F("copy/outside-dir")), outside.Path);
  EXPECT_EQ(LinkTarget(F("copy/outside-file")), outside.Path + "/precious");
  // Entering this link would lead back to its own tree, so a walk that followed it would go round
  // in circles.
  EXPECT_EQ(LinkTarget(F("copy/sub/loop")), "..");
  EXPECT_FALSE(PathExists(F("copy/pipe")));
  EXPECT_EQ(ModeOf(F("copy/sub")), 0700u);
  EXPECT_EQ(Names(F("copy")), (std::set<std::string>{"file", "sub", "outside-dir", "outside-file",
                                                     "inner-link", "dangling"}));
  outside.ExpectIntact();
  EXPECT_EQ(ReadFileBytes(F("tree/sub/deep")), "deep data");
}

TEST_F(FileMoveCopy, CopyDirectorySkipsExistingAndMovesFiles) {
  MakeDir(F("src"));
  WriteFileBytes(F("src/a"), "new a");
  WriteFileBytes(F("src/b"), "new b");
  MakeDir(F("src/sub"));
  WriteFileBytes(F("src/sub/c"), "c");
  MakeDir(F("dst"));
  WriteFileBytes(F("dst/a"), "old a");
  // Skipping the existing a is no failure, so the result is true.
  EXPECT_TRUE(CopyDirectory(F("src/"), F("dst/"), "", false, false, true, nullptr, true));
  EXPECT_EQ(ReadFileBytes(F("dst/a")), "old a");
  EXPECT_EQ(ReadFileBytes(F("dst/b")), "new b");
  EXPECT_FALSE(PathExists(F("dst/sub/c"))) << "not recursive";
  // Now recursive and overwriting: the a left behind by the first run replaces the old one, and
  // sub/c is reached.
  EXPECT_TRUE(CopyDirectory(F("src/"), F("dst/"), "", true, true, true, nullptr, false));
  EXPECT_EQ(ReadFileBytes(F("dst/a")), "new a");
  EXPECT_EQ(ReadFileBytes(F("dst/sub/c")), "c");
  EXPECT_EQ(Names(F("src")), (std::set<std::string>{"sub"})) << "moved; emptied folders stay";
  EXPECT_TRUE(Names(F("src/sub")).empty());
}

// --- DeleteDirRec

TEST_F(FileMoveCopy, DeleteDirRecNeverFollowsLinks) {
  Outside outside(F("outside"));
  Tree tree(F("tree"), outside.Path);
  TDeleteDirProgress progress;
  EXPECT_TRUE(DeleteDirRec(F("tree"), "", true, true, false, true, &progress));
  EXPECT_FALSE(PathExists(F("tree")));
  outside.ExpectIntact();
  // file, outside-dir, outside-file, inner-link, dangling, sub/deep, sub/loop
  EXPECT_EQ(progress.FileCount, 7);
  // tree and sub; links to directories are counted as files above.
  EXPECT_EQ(progress.DirCount, 2);
}

TEST_F(FileMoveCopy, DeleteDirRecOnALinkRemovesOnlyTheLink) {
  Outside outside(F("outside"));
  ASSERT_EQ(symlink(outside.Path.c_str(), F("link").c_str()), 0);
  // With the trailing slash the kernel would resolve the link to the folder behind it, so the name
  // has to be looked at without the slash.
  EXPECT_TRUE(DeleteDirRec(F("link/"), "", true, true, false, false, nullptr));
  EXPECT_FALSE(PathExists(F("link")));
  outside.ExpectIntact();
}

TEST_F(FileMoveCopy, DeleteDirRecMaskAndKeepDir) {
  // Each walk destroys its tree, so each case builds a fresh one. Two folders matter: x.tmp
  // matches "*.tmp" and holds an empty folder e.tmp, while sub does not match but holds a file
  // that does.
  auto make = [this](const std::string& root) {
    MakeDir(root);
    WriteFileBytes(root + "/a.tmp", "");
    WriteFileBytes(root + "/b.txt", "");
    MakeDir(root + "/sub");
    WriteFileBytes(root + "/sub/c.tmp", "");
    MakeDir(root + "/x.tmp");
    WriteFileBytes(root + "/x.tmp/d.tmp", "");
    MakeDir(root + "/x.tmp/e.tmp");
  };
  // The mask decides what goes and which folders are entered; Dir stays
  // because b.txt does.
  make(F("m"));
  // a.tmp goes. x.tmp matches, so it is entered, loses d.tmp and e.tmp and then goes itself. sub
  // is not entered, so c.tmp stays. The result is false because m could not be removed.
  EXPECT_FALSE(DeleteDirRec(F("m"), "*.tmp", true, true, false, false, nullptr));
  EXPECT_EQ(Names(F("m")), (std::set<std::string>{"b.txt", "sub"}));
  EXPECT_EQ(Names(F("m/sub")), (std::set<std::string>{"c.tmp"})) << "sub does not match";
  // KeepDir: the UTF-8 walk keeps every folder, the plain walk only Dir.
  make(F("k1"));
  // True although k1 remains, since it was meant to. The fourth argument picks the walk: true
  // here, false for k2.
  EXPECT_TRUE(DeleteDirRec(F("k1"), "", true, true, true, false, nullptr));
  EXPECT_EQ(Names(F("k1")), (std::set<std::string>{"sub", "x.tmp"}));
  EXPECT_EQ(Names(F("k1/x.tmp")), (std::set<std::string>{"e.tmp"}));
  make(F("k2"));
  EXPECT_TRUE(DeleteDirRec(F("k2"), "", true, false, true, false, nullptr));
  EXPECT_TRUE(Names(F("k2")).empty());
  // Not recursive: only the files of Dir.
  make(F("n"));
  // False because the two folders are not entered and so n cannot be removed.
  EXPECT_FALSE(DeleteDirRec(F("n"), "", false, true, false, false, nullptr));
  EXPECT_EQ(Names(F("n")), (std::set<std::string>{"sub", "x.tmp"}));
  // An empty path is refused and not taken for the current directory.
  EXPECT_FALSE(DeleteDirRec("", "", true, true, false, false, nullptr));
  EXPECT_FALSE(DeleteDirRec(F("missing"), "", true, true, false, false, nullptr));
}

TEST_F(FileMoveCopy, NamesWithWildcardBytesAreOrdinary) {
  MakeDir(F("w"));
  // Each file holds its own name as content, so a later check can tell which file was really moved
  // or copied.
  for (const char* name : {"*", "?", "[a]", "a", "b*c", "bXc"})
    WriteFileBytes(F("w/") + name, name);
  // "[" is no class: the mask "[a]" matches only the name "[a]".
  EXPECT_FALSE(DeleteDirRec(F("w"), "[a]", false, true, false, false, nullptr));
  EXPECT_EQ(Names(F("w")), (std::set<std::string>{"*", "?", "a", "b*c", "bXc"}));
  // Moves and copies of such names touch only the named file.
  EXPECT_TRUE(CopyFile(F("w/b*c"), F("w/copy?"), false, false, true, false));
  EXPECT_EQ(ReadFileBytes(F("w/copy?")), "b*c");
  EXPECT_TRUE(MoveFile(F("w/*"), F("w/star")));
  EXPECT_EQ(ReadFileBytes(F("w/star")), "*");
  // Expanding "b*c" or "*" as a pattern would have hit this file as well.
  EXPECT_EQ(ReadFileBytes(F("w/bXc")), "bXc");
  EXPECT_TRUE(DeleteDirRec(F("w"), "", true, true, false, false, nullptr));
  EXPECT_FALSE(PathExists(F("w")));
}

TEST_F(FileMoveCopy, DeleteDirRecRemovesTreesDeeperThanThePathLimit) {
  // 100 levels of 60-byte names: about 6100 bytes, more than the kernel takes
  // in one path.
  MakeDir(F("deep"));
  int fd = open(F("deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string level(60, 'L');
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed before the result is checked, so at most two descriptors are open at
    // any depth and none is lost on a failure.
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = openat(fd, "bottom", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
  // The walk cannot hand the kernel a full path for the lower levels, so it has to go down
  // relative to open directories or in some like way.
  EXPECT_TRUE(DeleteDirRec(F("deep"), "", true, true, false, false, nullptr));
  EXPECT_FALSE(PathExists(F("deep")));
}

TEST_F(FileMoveCopy, LongPathsAreUsedWhole) {
  std::string sub = dir.path();
  while (sub.size() < 700) sub += "/" + std::string(60, 's');
  // Each round adds 61 bytes, so every single name stays short while the whole path reaches at
  // least 700.
  ASSERT_TRUE(ForceDirectories(sub));
  WriteFileBytes(sub + "/f", "long");
  EXPECT_TRUE(CopyFile(sub + "/f", sub + "/g", false, false, true, false));
  EXPECT_TRUE(MoveFile(sub + "/g", sub + "/h"));
  EXPECT_EQ(ReadFileBytes(sub + "/h"), "long");
  EXPECT_EQ(GetFileSize(sub + "/h"), 4);
  // Starts at the topmost of the nested folders, so the whole chain goes at once.
  EXPECT_TRUE(DeleteDirRec(dir.file(std::string(60, 's')), "", true, true, false, false, nullptr));
  EXPECT_TRUE(Names(dir.path()).empty());
}

// --- Smaller copies

TEST_F(FileMoveCopy, CopyFilePartAndAppendFile) {
  WriteFileBytes(F("src"), "0123456789");
  // Offset 3 counts from 0 and four bytes follow: "3456".
  EXPECT_TRUE(CopyFilePart(F("src"), F("part"), 3, 4));
  EXPECT_EQ(ReadFileBytes(F("part")), "3456");
  // Only two bytes lie past offset 8; asking for 100 is no failure. The longer earlier content of
  // part is replaced entirely.
  EXPECT_TRUE(CopyFilePart(F("src"), F("part"), 8, 100));
  EXPECT_EQ(ReadFileBytes(F("part")), "89");
  // part has to survive this failure: the second append below still expects "89" in it.
  EXPECT_FALSE(CopyFilePart(F("missing"), F("part"), 0, 1));
  EXPECT_FALSE(CopyFilePart(F("src"), "/dev/full", 0, 5)) << "a failed write is no success";

  // Creates joined, which does not exist yet. The third argument is written before the appended
  // data, as the "|" below shows.
  EXPECT_TRUE(AppendFile(F("joined"), F("src"), ""));
  EXPECT_TRUE(AppendFile(F("joined"), F("part"), "|"));
  EXPECT_EQ(ReadFileBytes(F("joined")), "0123456789|89");
  EXPECT_FALSE(AppendFile(F("joined"), F("missing"), "--"));
}

}  // namespace
