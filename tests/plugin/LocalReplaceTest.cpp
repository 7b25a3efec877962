// The replacement of local files: a new file gets 0666 minus the umask, an
// existing one keeps its mode, owner and group, a link stays a link and its
// target is replaced, the temporary is private while written and gone on
// every path, names of 255 bytes and paths of 300 fit, and nothing is left
// behind by a failure.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin/LocalReplace.h"
#include "tests/support/TempDir.h"

namespace {

using plugin::TLocalReplace;
using quilltest::PathExists;
using quilltest::ReadFileBytes;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

std::vector<std::string> Entries(const std::string& Dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(Dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

struct stat Facts(const std::string& Path) {
  struct stat st {};
  EXPECT_EQ(lstat(Path.c_str(), &st), 0) << Path;
  return st;
}

// Sets the umask for the test's lifetime.
class TUmask {
 public:
  explicit TUmask(mode_t Mask) : old_(umask(Mask)) {}
  ~TUmask() { umask(old_); }

 private:
  mode_t old_;
};

bool Replace(const std::string& Target, const std::string& Data) {
  TLocalReplace replace(Target);
  return replace.Open() && replace.Write(Data.data(), Data.size()) && replace.Commit();
}

TEST(LocalReplace, ANewFileGetsTheUsualModeAndTheTemporaryStaysPrivate) {
  TempDir dir;
  TUmask mask(027);
  EXPECT_EQ(plugin::CurrentUmask(), 027u);
  const std::string target = dir.file("new.bin");
  TLocalReplace replace(target);
  ASSERT_TRUE(replace.Open());
  EXPECT_EQ(replace.TempName().rfind(dir.path() + "/.quillfs-", 0), 0u) << replace.TempName();
  EXPECT_EQ(Facts(replace.TempName()).st_mode & 07777, 0600u);
  EXPECT_FALSE(PathExists(target)) << "nothing at the target before the commit";
  ASSERT_TRUE(replace.Write("abc", 3));
  replace.SetTime(1500000000);
  ASSERT_TRUE(replace.Commit());
  EXPECT_EQ(ReadFileBytes(target), "abc");
  const struct stat st = Facts(target);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1500000000);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"new.bin"});
}

TEST(LocalReplace, AnExistingFileKeepsItsModeOwnerAndGroup) {
  TempDir dir;
  const std::string target = dir.file("kept.txt");
  WriteFileBytes(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 02751), 0);
  const bool root = geteuid() == 0;
  // As root the file can be given away; otherwise it keeps our own.
  const uid_t owner = root ? 65534 : geteuid();
  const gid_t group = root ? 65534 : getegid();
  ASSERT_EQ(chown(target.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(target.c_str(), 02751), 0);
  ASSERT_TRUE(Replace(target, "new content"));
  EXPECT_EQ(ReadFileBytes(target), "new content");
  const struct stat st = Facts(target);
  EXPECT_EQ(st.st_mode & 07777, 02751u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(Entries(dir.path()).size(), 1u);
}

TEST(LocalReplace, ALinkStaysALinkAndItsFileIsReplaced) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  const std::string file = dir.file("real/data.txt");
  WriteFileBytes(file, "old");
  const std::string link = dir.file("link.txt");
  ASSERT_EQ(symlink("real/data.txt", link.c_str()), 0);
  TLocalReplace replace(link);
  ASSERT_TRUE(replace.Open());
  EXPECT_EQ(replace.TempName().rfind(dir.path() + "/real/.quillfs-", 0), 0u) << replace.TempName();
  ASSERT_TRUE(replace.Write("new", 3));
  ASSERT_TRUE(replace.Commit());
  EXPECT_TRUE(S_ISLNK(Facts(link).st_mode));
  EXPECT_EQ(ReadFileBytes(file), "new");
}

TEST(LocalReplace, WithoutACommitNothingChangesAndNothingStays) {
  TempDir dir;
  const std::string target = dir.file("keep.txt");
  WriteFileBytes(target, "precious");
  {
    TLocalReplace replace(target);
    ASSERT_TRUE(replace.Open());
    ASSERT_TRUE(replace.Write("half", 4));
  }
  {
    TLocalReplace replace(target);
    ASSERT_TRUE(replace.Open());
    replace.Discard();
    EXPECT_EQ(replace.TempName(), "");
    EXPECT_FALSE(replace.Commit());
  }
  EXPECT_EQ(ReadFileBytes(target), "precious");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"keep.txt"});
}

TEST(LocalReplace, FailuresLeaveNothingBehind) {
  TempDir dir;
  // A folder that is not there: nothing can be made.
  TLocalReplace missing(dir.file("no/such/file"));
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(errno, ENOENT);
  // A folder in the target's place: the rename fails, the temporary goes.
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  EXPECT_FALSE(Replace(dir.file("folder"), "x"));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"folder"});
  // Names the kernel cannot take fail before anything is made.
  for (const std::string& name : {std::string(5000, 'p'), std::string(256, 'n')}) {
    TLocalReplace replace(dir.file(name));
    EXPECT_FALSE(replace.Open());
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"folder"});
}

TEST(LocalReplace, LongNamesAndPathsFit) {
  TempDir dir;
  // A name of 255 bytes (the file system's limit) in a path of more than 300.
  std::string folder = dir.path();
  while (folder.size() < 300) {
    folder += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  const std::string target = folder + "/" + std::string(251, 'n') + ".txt";
  ASSERT_GT(target.size(), 555u);
  ASSERT_TRUE(Replace(target, "first"));
  ASSERT_TRUE(Replace(target, "second"));
  EXPECT_EQ(ReadFileBytes(target), "second");
  EXPECT_EQ(Entries(folder).size(), 1u);
}

}  // namespace
