/*
 * Exercises whole-file loads and saves, block reads and writes, lock probing and performance log
 * lines on real files in a temporary folder. The fixture drains IOResult before a test and demands
 * zero after it, so a call that fails on purpose must not leave a code pending. Results are mostly
 * read back with independent helpers (raw bytes, stat, a directory listing) instead of the calls
 * being tested. HeldLock plays the competing process, and a second thread releases it where a wait
 * has to end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Exceptions.h"
#include "system/FileUnit.h"
#include "system/PerformanceLog.h"
#include "system/SafeCalls.h"
#include "system/WholeFile.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::PathExists;
using quilltest::ReadFileBytes;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

namespace {

mode_t ModeOf(const std::string& path) {
  // A failed stat is recorded as a test failure and yields mode 0, because the struct starts
  // zeroed. The mask 07777 drops the file type and keeps the permissions with the setuid, setgid
  // and sticky bits.
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The names in a directory.
std::set<std::string> Names(const TempDir& dir) {
  // Comparing the whole set, not single names, is what exposes a temporary file that a save left
  // behind.
  std::set<std::string> names;
  TSearchRecord rec;
  for (int32_t rc = FindFirst(dir.path() + "/*", faAnyFile, rec); rc == 0; rc = FindNext(rec))
    if (rec.Name != "." && rec.Name != "..") names.insert(rec.Name);
  FindClose(rec);
  return names;
}

// An exclusive flock held on a file for as long as the object lives.
class HeldLock {
 public:
  // An flock belongs to the open file description, so a second open of the same path conflicts
  // even inside this process. That lets one test both hold the lock and run the code it blocks.
  // There is no O_CREAT, so the file must exist already.
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  // Closing the descriptor drops the lock. Setting fd_ to -1 makes a second call harmless, which
  // is needed because the destructor runs Release again after an explicit one.
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class WholeFile : public ::testing::Test {
 protected:
  // Reading IOResult also clears it, so a test starts without a code left over from earlier work.
  void SetUp() override { IOResult(); }
  void TearDown() override { EXPECT_EQ(IOResult(), 0) << "a test left a result pending"; }
  TempDir dir;
  std::string F(const std::string& name) const { return dir.file(name); }
};

TEST_F(WholeFile, LoadsWholeFiles) {
  // The NUL case passes its length, 3 + 1 + 6 = 10 bytes. Without it the std::string constructor
  // would stop at the NUL and the case would cover just "nul".
  const struct {
    std::string Content;
    bool StripBOM;
    std::string Expected;
  } cases[] = {
      {"", false, ""},
      {"abc", false, "abc"},
      {std::string(300000, 'x') + "end", false, std::string(300000, 'x') + "end"},
      {"\xEF\xBB\xBFtext", true, "text"},
      {"\xEF\xBB\xBFtext", false, "\xEF\xBB\xBFtext"},
      {std::string("nul\0inside", 10), false, std::string("nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    WriteFileBytes(F("f"), c.Content);
    // Both outputs start with wrong values, so the load has to overwrite them. The empty file, for
    // instance, must turn "stale" into "" and clear the flag.
    bool incomplete = true;
    std::string result = "stale";
    LoadFileToString(result, F("f"), false, false, c.StripBOM, &incomplete);
    EXPECT_EQ(result, c.Expected);
    EXPECT_FALSE(incomplete);
  }
  // Here the flag starts false, the opposite of the loop above, so that a missing file has to set
  // it.
  bool incomplete = false;
  EXPECT_EQ(LoadFileToString(F("missing"), false, false, false, &incomplete), "");
  EXPECT_TRUE(incomplete);
  EXPECT_EQ(LoadFileToString(""), "");
}

TEST_F(WholeFile, LoadsFilesThatReportSizeZero) {
  // Files under /proc report a size of 0 although they have content. A loader that sized its
  // buffer from stat alone would return an empty string here.
  const std::string status = LoadFileToString("/proc/self/status");
  EXPECT_EQ(status.rfind("Name:", 0), 0u);
  EXPECT_NE(status.find("\nPid:"), std::string::npos);
}

TEST_F(WholeFile, DeleteAfterLoadOnlyAfterACompleteLoad) {
  WriteFileBytes(F("f"), "data");
  // The second argument asks for the file to be deleted once it is loaded.
  EXPECT_EQ(LoadFileToString(F("f"), true), "data");
  EXPECT_FALSE(PathExists(F("f")));
  // An entry whose reading fails (a link to a folder): loading gives
  // nothing, and the entry must not be deleted.
  ASSERT_EQ(mkdir(F("folder").c_str(), 0755), 0);
  // A link makes the check meaningful: unlink would refuse a real folder anyway, but it would
  // succeed on a link to one. The entry therefore survives just because the failed read suppresses
  // the deletion.
  ASSERT_EQ(symlink(F("folder").c_str(), F("link").c_str()), 0);
  bool incomplete = false;
  EXPECT_EQ(LoadFileToString(F("link"), true, false, false, &incomplete), "");
  EXPECT_TRUE(incomplete);
  EXPECT_TRUE(PathExists(F("link")));
}

TEST_F(WholeFile, SaveReplacesAppendsAndDeletes) {
  // After the text and the path, the flags used in this file are: delete the file when the text is
  // empty (third), append (fourth) and safe save (sixth). An optional seventh argument is the mode
  // for a new file.
  EXPECT_TRUE(SaveStringToFile("one", F("f"), false, false, false, false));
  EXPECT_TRUE(SaveStringToFile("two", F("f"), false, true, false, false));
  EXPECT_EQ(ReadFileBytes(F("f")), "onetwo");
  EXPECT_TRUE(SaveStringToFile("new", F("f"), false, false, false, false));
  EXPECT_EQ(ReadFileBytes(F("f")), "new");
  // Empty text truncates the file to zero bytes unless the delete flag is set, in which case the
  // file is removed. Asking again with nothing left to delete reports false.
  EXPECT_TRUE(SaveStringToFile("", F("f"), false, false, false, false));
  EXPECT_EQ(ReadFileBytes(F("f")), "");
  EXPECT_TRUE(SaveStringToFile("", F("f"), true, false, false, false));
  EXPECT_FALSE(PathExists(F("f")));
  EXPECT_FALSE(SaveStringToFile("", F("f"), true, false, false, false)) << "nothing to delete";
  EXPECT_FALSE(SaveStringToFile("x", "", false, false, false, false));
  EXPECT_TRUE(SaveStringToFileUTF8("utf", F("u")));
  EXPECT_EQ(ReadFileBytes(F("u")), "utf");
  // Into folders that do not exist yet, with every kind of save.
  EXPECT_TRUE(SaveStringToFile("p", F("a/b/plain"), false, false, false, false));
  EXPECT_TRUE(SaveStringToFile("q", F("c/d/append"), false, true, false, false));
  EXPECT_TRUE(SaveStringToFile("r", F("e/f/safe"), false, false, false, true));
  EXPECT_EQ(ReadFileBytes(F("a/b/plain")), "p");
  EXPECT_EQ(ReadFileBytes(F("c/d/append")), "q");
  EXPECT_EQ(ReadFileBytes(F("e/f/safe")), "r");
}

TEST_F(WholeFile, AppendToALockedFileFailsWithoutTouchingIt) {
  WriteFileBytes(F("log"), "precious history\n");
  {
    HeldLock lock(F("log"));
    // Both writing functions must notice the lock before they change anything; the unchanged bytes
    // below prove that nothing was truncated or partly appended.
    EXPECT_FALSE(SaveStringToFile("more\n", F("log"), false, true, false, false));
    EXPECT_FALSE(WriteStringToFile("more\n", F("log"), true, false));
    EXPECT_EQ(ReadFileBytes(F("log")), "precious history\n");
  }
  // The same call succeeds once the lock is gone, so the refusal above came from the lock and not
  // from the arguments.
  EXPECT_TRUE(SaveStringToFile("more\n", F("log"), false, true, false, false));
  EXPECT_EQ(ReadFileBytes(F("log")), "precious history\nmore\n");
}

TEST_F(WholeFile, OpenFileForWriteHoldsTheAppendLock) {
  WriteFileBytes(F("f"), "start");
  TUntypedFile f;
  ASSERT_TRUE(OpenFileForWrite(f, F("f"), true, false));
  // The probe fails against a handle of this very process, which shows that the open took a lock
  // and kept it. CloseFile gives it up, and the same probe then succeeds.
  EXPECT_FALSE(CanOpenExclusive(F("f")));
  int64_t done = 0;
  BlockWriteEx64(f, "+", 1, done);
  CloseFile(f);
  EXPECT_TRUE(CanOpenExclusive(F("f")));
  EXPECT_EQ(ReadFileBytes(F("f")), "start+");
  // A new file made by the append path is locked as well.
  TUntypedFile g;
  ASSERT_TRUE(OpenFileForWrite(g, F("new"), true, false));
  EXPECT_FALSE(CanOpenExclusive(F("new")));
  // False has two meanings for a caller: the file is locked, or it does not exist.
  EXPECT_FALSE(CanOpenExclusive(F("missing")));
}

TEST_F(WholeFile, SafeSaveKeepsTheModeAndLeavesNoTemporary) {
  WriteFileBytes(F("secret"), "old");
  // A save that replaces the file by a rename brings in a new inode, so the old mode has to be
  // carried over explicitly. 0600 and 0755 differ from what a new file would normally get, in both
  // directions.
  ASSERT_EQ(chmod(F("secret").c_str(), 0600), 0);
  EXPECT_TRUE(SaveStringToFile("new secret", F("secret"), false, false, false, true));
  EXPECT_EQ(ReadFileBytes(F("secret")), "new secret");
  EXPECT_EQ(ModeOf(F("secret")), 0600u) << "a private file stays private";
  WriteFileBytes(F("script"), "old");
  ASSERT_EQ(chmod(F("script").c_str(), 0755), 0);
  EXPECT_TRUE(SaveStringToFile("#!/bin/sh\n", F("script"), false, false, false, true));
  EXPECT_EQ(ModeOf(F("script")), 0755u);

  // The umask belongs to the whole process, so it is restored right after the save and before any
  // check. 0666 without the bits of 027 is 0640.
  const mode_t old_mask = umask(027);
  const bool saved = SaveStringToFile("fresh", F("fresh"), false, false, false, true);
  umask(old_mask);
  EXPECT_TRUE(saved);
  EXPECT_EQ(ModeOf(F("fresh")), 0640u) << "a new file: 0666 minus the umask";
  EXPECT_EQ(Names(dir), (std::set<std::string>{"secret", "script", "fresh"}));
}

// A mode for new files (0600 for secrets): plain, appending and safe saves,
// missing folders included; an existing file keeps its mode.
TEST_F(WholeFile, CreateModeAppliesToNewFilesOnly) {
  const struct {
    const char* name;
    bool append, safe;
  } cases[] = {{"plain", false, false},
               {"append", true, false},
               {"safe", false, true},
               {"sub/dir/plain", false, false}};
  for (const auto& c : cases) {
    EXPECT_TRUE(SaveStringToFile("key", F(c.name), false, c.append, false, c.safe, 0600)) << c.name;
    EXPECT_EQ(ReadFileBytes(F(c.name)), "key") << c.name;
    EXPECT_EQ(ModeOf(F(c.name)), 0600u) << c.name;
  }
  // The requested 0600 is for creation; an existing file at 0644 must not be tightened by a save.
  WriteFileBytes(F("shared"), "old");
  ASSERT_EQ(chmod(F("shared").c_str(), 0644), 0);
  EXPECT_TRUE(SaveStringToFile("new", F("shared"), false, false, false, false, 0600));
  EXPECT_EQ(ReadFileBytes(F("shared")), "new");
  EXPECT_EQ(ModeOf(F("shared")), 0644u);
}

TEST_F(WholeFile, SafeSaveThroughALinkKeepsTheLink) {
  ASSERT_EQ(mkdir(F("real").c_str(), 0755), 0);
  WriteFileBytes(F("real/config"), "old");
  // The link's target is relative, so it has to be resolved against the folder holding the link,
  // not against the working directory.
  ASSERT_EQ(symlink("real/config", F("config").c_str()), 0);
  EXPECT_TRUE(SaveStringToFile("new", F("config"), false, false, false, true));
  struct stat st {};
  // lstat looks at the link itself. Had the save renamed its temporary over the link, this would
  // now be a regular file and real/config would still hold "old".
  ASSERT_EQ(lstat(F("config").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileBytes(F("real/config")), "new");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"real", "config"}));
}

TEST_F(WholeFile, AFailedSafeSaveLeavesEverythingAsItWas) {
  // The target is a folder: the final rename fails.
  ASSERT_EQ(mkdir(F("target").c_str(), 0755), 0);
  WriteFileBytes(F("target/inside"), "kept");
  // A file cannot be renamed over a directory, so this save fails at its last step, after the
  // temporary was written. The temporary then has to be cleaned up.
  EXPECT_FALSE(SaveStringToFile("data", F("target"), false, false, false, true));
  EXPECT_EQ(ReadFileBytes(F("target/inside")), "kept");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"target"})) << "no temporary is left";
  // A disk that is full: the data cannot be written.
  EXPECT_FALSE(SaveStringToFile("data", "/dev/full", false, false, false, false));
}

TEST_F(WholeFile, BlockReadsAndWrites) {
  const std::string data(300000, 'b');
  TUntypedFile f;
  AssignFileEx(f, F("blocks"));
  // A record size of 1 makes counts and seek positions plain bytes in the checks that follow.
  RewriteFile(f, 1);
  ASSERT_EQ(IOResult(), 0);
  int64_t done = 0;
  BlockWriteEx64(f, data.data(), int64_t(data.size()), done);
  EXPECT_EQ(done, 300000);
  int32_t done32 = 0;
  EXPECT_EQ(BlockWriteEx(f, "0123456789", 10, done32), 10);
  uint32_t udone = 0;
  BlockWriteChunked(f, "", 0, udone);
  EXPECT_EQ(udone, 0u);
  SeekFile(f, 0);
  // The buffer is exactly as long as the file, 300000 + 10 bytes, so the read has to return
  // everything without reaching past the end.
  std::string back(300010, '\0');
  BlockReadChunked64(f, back.data(), int64_t(back.size()), done);
  EXPECT_EQ(done, 300010);
  EXPECT_EQ(back, data + "0123456789");

  // A strict read of 10 bytes 5 bytes before the end: the 5 bytes arrive,
  // then "Read past end of file".
  SeekFile(f, 300005);
  char buf[10] = {};
  try {
    BlockReadStrict(f, buf, 10);
    FAIL() << "no exception";
  } catch (const core::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 100);
    EXPECT_STREQ(e.what(), "Read past end of file");
  }
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_EQ(FilePosOf(f), 300010);
  SeekFile(f, 0);
  EXPECT_NO_THROW(BlockReadExact64(f, back.data(), 300010));
  SeekFile(f, 300000);
  // Ten bytes from 300000 end exactly at the end of the file, which is no error. One more byte is,
  // and the exact read throws.
  BlockReadEx(f, buf, 10, done32);
  EXPECT_EQ(done32, 10);
  EXPECT_THROW(BlockReadExact(f, buf, 1), core::EInOutError);
  CloseFile(f);
  ASSERT_EQ(IOResult(), 0);

  // A read on a file open only for writing raises its I/O error.
  TUntypedFile w;
  AssignFileEx(w, F("blocks"));
  // The third argument, 1, opens the file for writing alone, so the read below fails with Pascal's
  // code 104, "file not open for input".
  ResetFile(w, 1, 1);
  ASSERT_EQ(IOResult(), 0);
  try {
    BlockReadEx64(w, buf, 1, done);
    FAIL();
  } catch (const core::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 104);
  }
}

TEST_F(WholeFile, StrictWritesRaiseDiskFull) {
  TUntypedFile full;
  AssignFileEx(full, "/dev/full");
  ResetFile(full, 1, 1);
  ASSERT_EQ(IOResult(), 0);
  // The braced list needs both functions to have the same type, with no overloads, or the loop
  // variable's type cannot be deduced.
  for (auto write : {&BlockWriteStrict, &BlockWriteExact}) {
    try {
      write(full, "data", 4);
      FAIL() << "no exception";
    } catch (const core::EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 101);
      EXPECT_STREQ(e.what(), "Disk Full");
    }
  }
}

// Global because the log takes a plain function pointer, which cannot carry a reference to a
// test's own list.
std::vector<std::string> g_performance_lines;

bool CollectPerformanceLine(const char* Line) {
  g_performance_lines.emplace_back(Line);
  return true;
}

TEST_F(WholeFile, SavesAndMovesAreTimedWhenThePerformanceLogAsks) {
  g_performance_lines.clear();
  // Level 6 turns the timing on; the second half of the test shows that 5 is too low for it.
  SetupPerformanceLog(&CollectPerformanceLine, -1, 6, "perf", 1000);
  const bool saved = SaveStringToFile("abc", F("f"), false, false, false, true);
  const bool moved = MoveFile(F("f"), F("g"));
  // The log is switched off before the checks, so a failing assertion cannot leave the callback
  // installed for later tests.
  SetupPerformanceLog(nullptr, 0, 0, "", 0);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(moved);
  // A line is written when its operation ends, so the rename inside the safe save comes first,
  // then the save, then the explicit move. Hence indexes 1 and 2 below.
  ASSERT_EQ(g_performance_lines.size(), 3u);  // the save's own rename is a move too
  EXPECT_TRUE(g_performance_lines[1].ends_with("SaveStringToFile " + F("f") + ", size=3 bytes"))
      << g_performance_lines[1];
  EXPECT_TRUE(g_performance_lines[2].ends_with("MoveFile " + F("f") + "," + F("g") + " "))
      << g_performance_lines[2];
  // Below the level nothing is timed.
  SetupPerformanceLog(&CollectPerformanceLine, -1, 5, "perf", 1000);
  SaveStringToFile("abc", F("h"), false, false, false, false);
  SetupPerformanceLog(nullptr, 0, 0, "", 0);
  // Still three lines: the save at level 5 added none.
  EXPECT_EQ(g_performance_lines.size(), 3u);
}

TEST_F(WholeFile, CanOpenExclusive) {
  WriteFileBytes(F("f"), "");
  EXPECT_TRUE(CanOpenExclusive(F("f")));
  HeldLock lock(F("f"));
  EXPECT_FALSE(CanOpenExclusive(F("f")));
  // Neither an empty name nor a missing file can become accessible by waiting, so both give false.
  EXPECT_FALSE(WaitForFileAccess("", 10));
  EXPECT_FALSE(WaitForFileAccess(F("missing"), 10));
}

// A second thread releases the lock.
class WholeFileThreaded : public WholeFile {};

TEST_F(WholeFileThreaded, WaitForFileAccessWaitsForTheLock) {
  WriteFileBytes(F("f"), "");
  using Clock = std::chrono::steady_clock;
  {
    auto lock = std::make_unique<HeldLock>(F("f"));
    // The lambda holds a reference to the local lock, so the thread must be joined before the
    // block ends and destroys it.
    std::thread releaser([&lock] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock->Release();
    });
    const auto start = Clock::now();
    EXPECT_TRUE(WaitForFileAccess(F("f"), 5000));
    const auto waited = Clock::now() - start;
    releaser.join();
    // The bound is 90 and not 100 ms because the clock starts after the thread, whose sleep may
    // already be running. The upper bound stays below the 5000 ms timeout, which proves that the
    // release ended the wait.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
  }
  HeldLock lock(F("f"));
  const auto start = Clock::now();
  // Nobody releases this lock, so the call must use up its 150 ms before it gives up.
  EXPECT_FALSE(WaitForFileAccess(F("f"), 150));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

}  // namespace
