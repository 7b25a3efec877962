// The file library apart from moving, copying and deleting: file facts,
// opening with locks, line reading, starting programs, names and paths, DOS
// dates and the version resource of PE files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/StringFormat.h"
#include "system/DateUtils.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::ReadFileBytes;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

namespace {

// Empty if the directory cannot be determined.
std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// IOResult returns the pending result and clears it. SetUp discards what an earlier test left, and
// TearDown fails a test that provokes an I/O error without collecting it.
class FileUnit : public ::testing::Test {
 protected:
  void SetUp() override { IOResult(); }
  void TearDown() override { EXPECT_EQ(IOResult(), 0) << "a test left a result pending"; }
  TempDir dir;
  std::string F(const std::string& name) const { return dir.file(name); }
};

// --- File facts

TEST_F(FileUnit, FactsOfNamesWithWildcardBytesAreTheirOwn) {
  // The sizes all differ, so a lookup that took a name as a pattern would be noticed: "[x]" as a
  // pattern matches the one-byte file x, not the file of five bytes.
  WriteFileBytes(F("a*b"), "abc");
  WriteFileBytes(F("aXb"), "0123456789");
  WriteFileBytes(F("[x]"), "12345");
  WriteFileBytes(F("x"), "1");
  ASSERT_TRUE(SetFileAge(F("a*b"), 1111111111));
  ASSERT_TRUE(SetFileAge(F("aXb"), 1222222222));
  EXPECT_EQ(GetFileSize(F("a*b")), 3);
  EXPECT_EQ(GetFileSize(F("a?b")), -1) << "no wildcard search may find aXb";
  EXPECT_EQ(GetFileSize(F("[x]")), 5);
  EXPECT_EQ(GetFileSizeNative(F("[x]"), true), 5);
  EXPECT_EQ(GetFileAge(F("a*b"), true), 1111111111);
  EXPECT_EQ(GetFileAge(F("a*b"), false), 1111111111);
  // The mark for a missing file depends on the function: 0 for this age, -1 for size and
  // attributes.
  EXPECT_EQ(GetFileAgeUTF8(F("a?b")), 0);
  EXPECT_EQ(GetFileAttr(F("a?b")), -1);
  EXPECT_EQ(GetFileAttr(F("a*b")) & faDirectory, 0);
  EXPECT_EQ(GetFileSizeText(F("missing")), core::ByteSizeToStr(-1));
  EXPECT_EQ(GetFileSizeText(F("aXb")), core::ByteSizeToStr(10));
}

TEST_F(FileUnit, Attributes) {
  ASSERT_EQ(mkdir(F("sub").c_str(), 0755), 0);
  WriteFileBytes(F(".hidden"), "");
  WriteFileBytes(F("ro"), "");
  ASSERT_EQ(chmod(F("ro").c_str(), 0444), 0);
  ASSERT_EQ(symlink(F("sub").c_str(), F("dirlink").c_str()), 0);
  // The target is never created, so there is nothing to take a directory flag from and only the
  // link flag remains.
  ASSERT_EQ(symlink(F("gone").c_str(), F("dangling").c_str()), 0);
  const struct {
    std::string Name;
    int32_t Attr;
  } cases[] = {
      {F("sub"), faDirectory},
      {F("sub/"), faDirectory},
      {F(".hidden"), faHidden},
      {F("ro"), faReadOnly},
      {F("dirlink"), faDirectory | faSymLink},
      {F("dangling"), faSymLink},
      {"/dev/null", faSysFile},
  };
  for (const auto& c : cases) {
    // Compares the whole value, so a surplus flag fails as well as a missing one.
    EXPECT_EQ(GetFileAttr(c.Name), c.Attr) << c.Name;
    EXPECT_EQ(GetFileAttrNative(c.Name, true), c.Attr) << c.Name;
  }
}

TEST_F(FileUnit, AgesAre64BitAndClampedAtThe32BitResults) {
  WriteFileBytes(F("f"), "x");
  ASSERT_EQ(mkdir(F("d").c_str(), 0755), 0);
  const int64_t year2100 = 4102444800;  // 2100-01-01, past both 32-bit limits
  ASSERT_TRUE(SetFileAge(F("f"), year2100));
  EXPECT_EQ(FileAgeEx64(F("f")), year2100);
  // The narrow results stop at the limit. Plain truncation to 32 bits would turn 4102444800 into
  // -192522496, a date before 1970.
  EXPECT_EQ(FileAgeEx(F("f")), INT32_MAX);
  EXPECT_EQ(GetFileAge(F("f"), true), INT32_MAX);
  // An unsigned 32-bit device time after 2038 arrives unchanged.
  const uint32_t device_time = 3000000000u;
  ASSERT_TRUE(SetFileAge(F("f"), device_time));
  EXPECT_EQ(FileAgeEx64(F("f")), 3000000000);
  EXPECT_DOUBLE_EQ(GetFileDateTime(F("f")), FileDateToDateTimeSafe(3000000000));

  // A directory has no file age: it gives the same -1 as a missing name.
  EXPECT_EQ(FileAgeEx(F("d")), -1);
  EXPECT_EQ(FileAgeEx(F("missing")), -1);
  // The second argument picks the answer for a missing file, 0 for true and -1 for false.
  EXPECT_EQ(GetFileAge(F("missing"), true), 0);
  EXPECT_EQ(GetFileAge(F("missing"), false), -1);
  EXPECT_EQ(GetFileAgeNative(F("missing"), false), -1);
  EXPECT_FALSE(SetFileAge(F("missing"), 1));

  ASSERT_TRUE(SetFileAge(F("d"), 1300000000));
  EXPECT_EQ(GetDirectoryAge(F("d")), 1300000000);
  EXPECT_EQ(GetDirectoryAge(F("f")), -1);
  // The normalized variant accepts trailing slashes and answers 0 for a missing directory, where
  // GetDirectoryAge answers -1.
  EXPECT_EQ(GetDirectoryAgeNormalized(F("d//")), 1300000000);
  EXPECT_EQ(GetDirectoryAgeNormalized(F("missing")), 0);
  EXPECT_DOUBLE_EQ(GetDirectoryDate(F("d")), FileDateToDateTimeSafe(1300000000));
  EXPECT_EQ(GetDirectoryDate(F("missing")), 0);

  TSearchRecord rec;
  rec.Time = year2100;
  EXPECT_EQ(SearchRecTime(rec), INT32_MAX);
}

TEST_F(FileUnit, OwnerName) {
  WriteFileBytes(F("f"), "");
  // A new file belongs to the effective user, hence geteuid and not getuid.
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(GetFileOwnerName(F("f")), me->pw_name);
  EXPECT_EQ(GetFileOwnerName(F("missing")), "");
}

TEST_F(FileUnit, ExistenceAndEmptiness) {
  ASSERT_TRUE(CreateDirEx(F("d")));
  EXPECT_FALSE(CreateDirEx(F("d")));
  EXPECT_TRUE(DirectoryExistsEx(F("d")));
  // Directories count as existing files here, so this call alone cannot tell the two apart.
  EXPECT_TRUE(FileExistsEx(F("d")));
  EXPECT_FALSE(FileExistsEx(F("missing")));
  EXPECT_FALSE(FileExistsEx(""));

  EXPECT_TRUE(IsDirectoryEmpty(F("d")));
  ASSERT_TRUE(CreateDirEx(F("d/sub")));
  // Subdirectories are not counted by IsDirectoryEmpty. The native variant leaves the choice to
  // its second argument: true ignores them, false counts them.
  EXPECT_TRUE(IsDirectoryEmpty(F("d")));
  EXPECT_FALSE(IsDirectoryEmptyNative(F("d"), false));
  EXPECT_TRUE(IsDirectoryEmptyNative(F("d"), true));
  ASSERT_EQ(symlink(F("d/sub").c_str(), F("d/link").c_str()), 0);
  EXPECT_FALSE(IsDirectoryEmpty(F("d"))) << "a link counts as an entry";
  EXPECT_TRUE(IsDirectoryEmpty(""));
  // A missing directory counts as empty too, so true does not prove that there is a directory.
  EXPECT_TRUE(IsDirectoryEmpty(F("missing")));

  // Removal needs a directory without any entries; d still holds sub and link.
  EXPECT_FALSE(RemoveDirEx(F("d")));
  WriteFileBytes(F("file"), "");
  EXPECT_TRUE(DeleteFileEx(F("file")));
  EXPECT_FALSE(DeleteFileEx(F("file")));
}

// The search corrects each part of the path to its spelling on disk and keeps a trailing slash.
// The last part must be a directory, so the file Gamma is not found.
TEST_F(FileUnit, FindDirectoryIgnoringCase) {
  ASSERT_TRUE(CreateDirEx(F("Alpha")));
  ASSERT_TRUE(CreateDirEx(F("Alpha/Beta")));
  WriteFileBytes(F("Gamma"), "a file, not a directory");
  std::string real;
  EXPECT_TRUE(FindDirectoryIgnoreCase(F("alpha/BETA"), real));
  EXPECT_EQ(real, F("Alpha/Beta"));
  EXPECT_TRUE(FindDirectoryIgnoreCase(F("ALPHA/beta/"), real));
  EXPECT_EQ(real, F("Alpha/Beta/"));
  EXPECT_TRUE(FindDirectoryIgnoreCase(F("Alpha"), real));
  EXPECT_EQ(real, F("Alpha"));
  EXPECT_FALSE(FindDirectoryIgnoreCase(F("gamma"), real));
  // A failed search clears the output, which still held the path of the previous success.
  EXPECT_EQ(real, "");
  EXPECT_FALSE(FindDirectoryIgnoreCase(F("alpha/missing"), real));
  EXPECT_FALSE(FindDirectoryIgnoreCase("", real));
  EXPECT_TRUE(DirectoryExistsIgnoreCase(F("aLpHa")));
}

// --- Opening files

TEST_F(FileUnit, ResetFileLocksEveryModeButReading) {
  WriteFileBytes(F("f"), "data");
  TUntypedFile holder;
  AssignFileEx(holder, F("f"));
  // Mode 2 takes the lock that the loop below runs into. All files here are opened by one process,
  // so the lock must belong to the open file: fcntl record locks of the same process would not
  // conflict.
  ResetFile(holder, 2, 1);
  ASSERT_EQ(IOResult(), 0);
  for (uint8_t mode : {uint8_t(1), uint8_t(2)}) {
    TUntypedFile second;
    AssignFileEx(second, F("f"));
    ResetFile(second, mode, 1);
    // 107 is the result of a refused lock, and the file variable must be left closed.
    EXPECT_EQ(IOResult(), 107) << int(mode);
    EXPECT_FALSE(second.IsOpen());
  }
  TUntypedFile reader;
  AssignFileEx(reader, F("f"));
  ResetFile(reader, 0, 1);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_TRUE(reader.IsOpen());
  // Only the holder is closed. The reader stays open and yet does not stop the next open in mode
  // 2, so reading holds no lock that conflicts.
  CloseFile(holder);
  TUntypedFile later;
  AssignFileEx(later, F("f"));
  ResetFile(later, 2, 1);
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(FileUnit, LongNamesOpenAndOverLongOnesAreRefused) {
  // Each part stays within the usual 255 bytes for one name, but the whole path goes beyond 255,
  // too much for a short string.
  const std::string sub = F(std::string(250, 'n'));
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string name = sub + "/" + std::string(50, 'f');  // about 300 bytes
  WriteFileBytes(name, "ok");
  TUntypedFile f;
  AssignFileEx(f, name);
  ResetFile(f, 2, 1);
  ASSERT_EQ(IOResult(), 0);
  EXPECT_EQ(FileSizeOf(f), 2);
  TUntypedFile g;
  AssignFileEx(g, F(std::string(5000, 'x')));
  RewriteFile(g, 1);
  // 102 is the code for a file that was not assigned: the overlong name is refused at the
  // assignment and shows up when the file is opened.
  EXPECT_EQ(IOResult(), 102);
}

TEST_F(FileUnit, CheckedOperationsRaise) {
  TUntypedFile closed;
  EXPECT_THROW(FileSizeOf(closed), core::EInOutError);
  EXPECT_THROW(SeekFile(closed, 0), core::EInOutError);
  TTextFile text;
  // Written as try and catch because the code and the message are checked along with the type.
  try {
    WriteTextLine(text, "x");
    FAIL();
  } catch (const core::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 102);
    EXPECT_STREQ(e.what(), "File not assigned");
  }
  AssignTextFile(text, F("t"));
  RewriteTextFile(text);
  ASSERT_EQ(IOResult(), 0);
  WriteText(text, "first ");
  WriteTextLine(text, "line");
  WriteTextLine(text, std::string(300, 'z'));
  CloseFile(text);
  ResetTextFile(text);
  std::string s;
  // ReadText stops in front of the line end without consuming it, so a second ReadText would get
  // no further. ReadTextLine has to move to the next line.
  ReadText(text, s);
  EXPECT_EQ(s, "first line");
  ReadTextLine(text, s);  // the rest of the line: nothing, then its end
  EXPECT_EQ(s, "");
  // The short variants return at most 255 bytes per call. Of the 300 here, 45 are left, and
  // ReadTextLineShort takes them together with the line end.
  ReadTextShort(text, s);
  EXPECT_EQ(s.size(), 255u);
  ReadTextLineShort(text, s);
  EXPECT_EQ(s, std::string(45, 'z'));
  // The file is open for reading, so writing must raise.
  EXPECT_THROW(WriteText(text, "x"), core::EInOutError);
  CloseFile(text);
  AppendTextFile(text);
  WriteTextLine(text, "end");
  CloseFile(text);
  // Text files end their lines with a single LF, where TFileObj::WriteLine writes CR LF.
  EXPECT_EQ(ReadFileBytes(F("t")), "first line\n" + std::string(300, 'z') + "\nend\n");

  WriteFileBytes(F("u"), "abc");
  TUntypedFile u;
  AssignFileEx(u, F("u"));
  ResetFile(u, 0, 1);
  SeekFile(u, 3);
  EXPECT_EQ(FilePosOf(u), 3);
  EXPECT_TRUE(EofEx(u, 0));
  EXPECT_FALSE(EofEx(u, 5)) << "bytes still buffered by the caller";
}

TEST_F(FileUnit, ReadLineFromFile) {
  // Reads a whole file through ReadLineFromFile and marks pieces that came without a line end with
  // "|open".
  auto lines = [this](const std::string& content, size_t capacity, bool keep) {
    WriteFileBytes(F("lines"), content);
    TUntypedFile f;
    AssignFileEx(f, F("lines"));
    ResetFile(f, 0, 1);
    EXPECT_EQ(IOResult(), 0);
    std::string buffer(capacity, '\0');
    // The caller keeps the state between calls: buffer holds bytes read ahead and buf_len says how
    // many. It starts at 0, and both must be passed on unchanged, or read-ahead bytes would be
    // lost.
    int64_t buf_len = 0;
    std::vector<std::string> out;
    std::string line;
    bool no_end = false;
    while (ReadLineFromFile(f, line, buffer, buf_len, keep, &no_end))
      out.push_back(line + (no_end ? "|open" : ""));
    EXPECT_EQ(buffer.size(), capacity) << "the capacity never changes";
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines("a\r\r\nb", 16, false), (V{"a", "b|open"}));
  EXPECT_EQ(lines("a\r\r\nb", 16, true), (V{"a\r\r\n", "b|open"}));
  // With four bytes the long line comes in pieces: two full buffers without a line end, then "89",
  // whose LF was found.
  EXPECT_EQ(lines("0123456789\nx\n", 4, false), (V{"0123|open", "4567|open", "89", "x"}));
  EXPECT_EQ(lines("\n\n", 4, false), (V{"", ""}));
  EXPECT_EQ(lines("", 4, false), V{});
}

// --- Programs

TEST_F(FileUnit, SplitCommandLine) {
  using V = core::TAnsiStringArray;
  // Every unquoted space ends an argument, so two in a row yield an empty one, while a space at
  // the very end adds nothing. Quotes hold an argument together and may enclose an empty one; a
  // backslash makes the next quote or backslash literal.
  const struct {
    std::string Line;
    V Args;
  } cases[] = {
      {"a b c", {"a", "b", "c"}},
      {"-c \"echo one two\"", {"-c", "echo one two"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"a  b", {"a", "", "b"}},
      {"a \"\" b", {"a", "", "b"}},
      {"a b ", {"a", "b"}},
      {"", {}},
      {"back\\\\slash", {"back\\slash"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Args) << c.Line;
}

TEST_F(FileUnit, ForkExecuteWaitsAndReportsTheStatus) {
  // Starts at a value the child does not produce, so a status that was never filled in would be
  // noticed.
  int32_t status = -1;
  const pid_t pid =
      ForkExecute("/bin/sh", "-c \"exit 5\"", "", false, siobNoStdClose, &status, nullptr);
  EXPECT_GT(pid, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so this has to be an ASSERT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

// The targets of a process's descriptors 0 to 2.
std::string StdTargets(pid_t pid) {
  std::string result;
  for (int fd = 0; fd < 3; ++fd) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    // readlink adds no terminating zero, so the string is built from the returned length. For a
    // closed descriptor there is no link and the call fails.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    result += (n > 0 ? std::string(target, size_t(n)) : "(closed)") + "\n";
  }
  return result;
}

TEST_F(FileUnit, ForkExecuteStandardDescriptors) {
  // Where the test's own descriptors lead depends on how it was started, so the expected targets
  // are taken at run time.
  const std::string own = StdTargets(getpid());
  const std::string own_stdin = own.substr(0, own.find('\n') + 1);
  const struct {
    TStdIOBehavior StdIO;
    std::string Expected;
  } cases[] = {
      // Never closed: a child's first files must not become its output.
      {siobCloseAll, "/dev/null\n/dev/null\n/dev/null\n"},
      {siobRedirectOutput, own_stdin + "/dev/null\n/dev/null\n"},
      {siobNoStdClose, own},
  };
  for (const auto& c : cases) {
    // StartChild returns once the program runs, so its descriptors are set.
    const pid_t pid = ForkExecute("/bin/sleep", "5", "", true, c.StdIO, nullptr, nullptr);
    // Stops before kill if the start failed: kill with -1 would signal every process it may reach.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(StdTargets(pid), c.Expected) << int(c.StdIO);
    kill(pid, SIGKILL);
    int status = 0;
    // A child started in the background is left to the caller, who must collect it or it stays a
    // zombie.
    SafeWaitPid(pid, &status, 0);
  }
}

TEST_F(FileUnit, ForkExecuteInANewSessionAndDirectory) {
  // The script names the file without a path, so it appears here only if the child changed to the
  // given directory.
  const std::string report = F("report");
  int32_t status = 0;
  const pid_t pid =
      ForkExecute("/bin/sh", "-c \"pwd > report; ps -o sid= -p $$ >> report; exit 0\"", dir.path(),
                  false, siobCloseAll, &status, nullptr);
  ASSERT_GT(pid, 0);
  char real[PATH_MAX];
  // pwd prints the resolved directory, while the temporary path may lead through a symbolic link.
  ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
  const std::string text = ReadFileBytes(report);
  // rfind from position 0 can match only at the start, so this asks whether the text begins with
  // the path.
  EXPECT_EQ(text.rfind(std::string(real) + "\n", 0), 0u) << text;
  if (text.find('\n') + 1 < text.size()) {  // ps may be missing
    // The leader of a new session has a session id equal to its process id. stol skips the blanks
    // ps puts in front.
    EXPECT_EQ(std::stol(text.substr(text.find('\n') + 1)), long(pid));
  }
}

// The fork itself succeeds, so a valid pid comes back although the program never ran. The lambda
// must be called in this process: in the child it would set only a copy of error. The child ends
// by SIGKILL, which cannot be mistaken for an exit code of the program.
TEST_F(FileUnit, ForkExecuteReportsAFailedStartInThisProcess) {
  std::string error;
  int32_t status = 0;
  const pid_t pid = ForkExecute("/nonexistent/program", "x", "", false, siobCloseAll, &status,
                                [&error](const std::string& text) { error = text; });
  EXPECT_GT(pid, 0);
  EXPECT_EQ(error, "Executing /nonexistent/program failed with errno 2");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(FileUnit, WaitForChildExit) {
  const pid_t quick =
      ForkExecute("/bin/sh", "-c \"exit 0\"", "", true, siobCloseAll, nullptr, nullptr);
  ASSERT_GT(quick, 0);
  EXPECT_TRUE(WaitForChildExit(quick, 5));
  // The first call has already collected the child; one that is gone counts as exited.
  EXPECT_TRUE(WaitForChildExit(quick, 5)) << "no child any more";

  const pid_t slow = ForkExecute("/bin/sleep", "5", "", true, siobCloseAll, nullptr, nullptr);
  ASSERT_GT(slow, 0);
  const uint64_t start = GetTickCount64();
  EXPECT_FALSE(WaitForChildExit(slow, 0));
  EXPECT_LT(GetTickCount64() - start, 100u) << "0 seconds: no look at all";
  // The child sleeps longer than the one second allowed, so the wait gives up and leaves it
  // running.
  EXPECT_FALSE(WaitForChildExit(slow, 1));
  kill(slow, SIGKILL);
  int status = 0;
  // Getting the pid back shows that the waits which timed out had not collected the child.
  EXPECT_EQ(SafeWaitPid(slow, &status, 0), slow);
}

// --- Names and paths

TEST_F(FileUnit, NameParts) {
  // Only a dot in the last part starts an extension, so "/a.d/b" has none, and of several dots the
  // last one counts. Path keeps its trailing slash, which makes Path + FileName the whole name
  // again.
  const struct {
    std::string Name, FileName, Path, Ext, Changed;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a/", ".txt", "/a/b.bak"},
      {"/a.d/b", "b", "/a.d/", "", "/a.d/b.bak"},
      {"name", "name", "", "", "name.bak"},
      {"/a/b.tar.gz", "b.tar.gz", "/a/", ".gz", "/a/b.tar.bak"},
      {"/dir/", "", "/dir/", "", "/dir/.bak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileNameEx(c.Name), c.FileName) << c.Name;
    EXPECT_EQ(ExtractFilePathEx(c.Name, true), c.Path) << c.Name;
    EXPECT_EQ(ExtractFileExtEx(c.Name), c.Ext) << c.Name;
    EXPECT_EQ(ChangeFileExtEx(c.Name, ".bak"), c.Changed) << c.Name;
  }
  const std::string long_dir = "/" + std::string(300, 'p') + "/";
  EXPECT_EQ(ExtractFilePathEx(long_dir + "f"), long_dir) << "never cut to 255 bytes";
  EXPECT_EQ(ConvertFileName("x", true), "x");
}

TEST_F(FileUnit, ExpandedAndRelativePaths) {
  const std::string cwd = CurrentDirectory();
  EXPECT_EQ(ExpandFileNameUTF8("/a/./b/../c//d"), "/a/c/d");
  EXPECT_EQ(ExpandFileNameUTF8("/a/b/"), "/a/b/");
  // Going up from the root stays at the root.
  EXPECT_EQ(ExpandFileNameUTF8("/../.."), "/");
  // In the root directory cwd already ends with the slash, and adding "/y" would give "//y".
  EXPECT_EQ(ExpandFileNameUTF8("x/../y"), (cwd == "/" ? "" : cwd) + "/y");
  EXPECT_EQ(ExpandDotPath("./x/y"), (cwd == "/" ? "" : cwd) + "/x/y");
  // Only a leading "./" is expanded; other relative names come back as they are.
  EXPECT_EQ(ExpandDotPath("x/y"), "x/y");
  EXPECT_EQ(GetRelativePath("/a/b", "/a/b/c/d"), "c/d");
  EXPECT_EQ(GetRelativePath("/a/b/", "/a/b/c"), "c");
}

TEST_F(FileUnit, IsPathInDirectoryComparesCaseSensitively) {
  const std::string cwd = CurrentDirectory();
  // Relative paths count from the current directory, so "." contains "a/b" but not "../a". A
  // common beginning is not enough: "/x/outside" starts with "/x/out" but does not continue with a
  // separator.
  const struct {
    std::string Dir, Path;
    bool Expected;
  } cases[] = {
      {"/x/out", "/x/out/a", true},
      {"/x/out/", "/x/out", true},
      {"/x/out", "/x/Out/a", false},  // a sibling that differs in case
      {"/x/out", "/x/outside/a", false},
      {".", "a/b", true},
      {"", "a/b", true},
      {".", "../a", false},
      {".", "/nonexistent-root-dir/x", false},
      {".", cwd + "/deeper", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPathInDirectory(c.Dir, c.Path, '/'), c.Expected) << c.Dir << " | " << c.Path;
}

TEST_F(FileUnit, DirectChildAndSubPath) {
  EXPECT_TRUE(IsDirectChild("/a", "/a/b"));
  // Case is ignored here, unlike in IsPathInDirectory and IsSubPath, and trailing slashes make no
  // difference.
  EXPECT_TRUE(IsDirectChild("/a/", "/A/b/"));
  EXPECT_FALSE(IsDirectChild("/a", "/a/b/c"));
  EXPECT_FALSE(IsDirectChild("/a", "/a"));
  EXPECT_FALSE(IsDirectChild("/a", ""));

  const struct {
    std::string Dir, Path;
    // Strict excludes the directory itself, even when the two differ only in trailing slashes.
    // DotMeansAll lets "." contain any relative name, but with Strict still not ".".
    bool Strict, DotMeansAll, Expected;
  } cases[] = {
      {"/a/b", "/a/bc", false, false, false},  // not at a boundary
      {"/a/b", "/a/b/c", false, false, true},  {"/a/b", "/a/b", false, false, true},
      {"/a/b", "/a/b", true, false, false},    {"/a/b/", "/a/b/c", true, false, true},
      {"/a/b/", "/a/b//", true, false, false}, {"/a/b", "/A/b/c", false, false, false},
      {".", "anything", false, true, true},    {".", ".", true, true, false},
      {".", "./x", false, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsSubPath(c.Dir, c.Path, c.Strict, c.DotMeansAll), c.Expected)
        << c.Dir << " | " << c.Path;
}

TEST_F(FileUnit, SafeAndGeneratedNames) {
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the b would become part of it.
  EXPECT_EQ(StripInvalidFileNameChars("a\x01"
                                      "b\"c*d/e:f<g>h?i\\j|k"),
            "abcdefghijk");
  // The extension is cleaned as well: ".t:x" loses its colon. The second argument decides whether
  // a name without one gets ".unknown".
  EXPECT_EQ(GetSafeFileExt("x.t:x", true), ".tx");
  EXPECT_EQ(GetSafeFileExt("noext", true), ".unknown");
  EXPECT_EQ(GetSafeFileExt("noext", false), "");
  // Prefix, 14 digits of date and time, then the index padded to four digits: 7 becomes 0007. A
  // longer index such as 12345 is not cut.
  EXPECT_TRUE(std::regex_match(MakeUniqueFileName("/p/a.txt", 7, "pre_"),
                               std::regex("pre_[0-9]{14}0007\\.txt")));
  EXPECT_TRUE(
      std::regex_match(MakeUniqueFileName("a", 12345, ""), std::regex("[0-9]{14}12345\\.unknown")));
  // The suffix goes before the last extension only. Without one, four digits take its place.
  EXPECT_EQ(MakeRandomFileName("/p/name.tar.gz", "_x"), "name.tar_x.gz");
  EXPECT_TRUE(std::regex_match(MakeRandomFileName("/p/name", ""), std::regex("name[0-9]{4}")));
}

TEST_F(FileUnit, ExpandDateTemplate) {
  const core::TDateTime dt = EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0);
  EXPECT_EQ(ExpandDateTemplate("log_\"yyyy-mm-dd\".txt", '"', dt), "log_2021-03-04.txt");
  // Minutes are nn, since mm stands for the month.
  EXPECT_EQ(ExpandDateTemplate("\"yyyy\"/\"hhnn\"", '"', dt), "2021/0506");
  EXPECT_EQ(ExpandDateTemplate("plain", '"', dt), "plain");
  // A section that is not closed runs to the end of the template.
  EXPECT_EQ(ExpandDateTemplate("open \"yyyy", '"', dt), "open 2021");
  // A date that cannot be formatted leaves the section as it was.
  EXPECT_EQ(ExpandDateTemplate("x\"yyyy\"", '"', std::nan("")), "xyyyy");
  // Now, when no date is given.
  const std::string year = ExpandDateTemplate("#yyyy#", '#', 0);
  EXPECT_TRUE(std::regex_match(year, std::regex("20[0-9]{2}"))) << year;
}

TEST_F(FileUnit, DosDateTime) {
  const core::TDateTime dt = EncodeDate(2020, 5, 17) + EncodeTime(13, 45, 30, 0);
  // Date in the upper half, time in the lower, with years counted from 1980 and seconds halved to
  // fit five bits. Here 40, 5, 17 give 0x50B1 and 13, 45, 15 give 0x6DAF, together 0x50B16DAF.
  const uint32_t packed =
      (((2020u - 1980) << 9 | 5u << 5 | 17u) << 16) | (13u << 11 | 45u << 5 | 15u);
  EXPECT_EQ(DateTimeToDosDateTime(dt), packed);
  EXPECT_EQ(PackDosDateTime(dt), packed);
  EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(packed), dt);
  // Seven bits of year reach from 1980 to 2107, so this is the first date past the range and the
  // day below the last one before it. Both give 0.
  EXPECT_EQ(DateTimeToDosDateTime(EncodeDate(2108, 1, 1)), 0u);
  EXPECT_EQ(DateTimeToDosDateTime(EncodeDate(1979, 12, 31)), 0u);
  EXPECT_EQ(DateTimeToDosDateTime(std::nan("")), 0u);
  EXPECT_EQ(DosDateTimeToDateTime(0), 0);  // month 0
  // Month 13 with day 1: the four bits of the month can hold values that are no month.
  EXPECT_EQ(DosDateTimeToDateTime((13u << 21) | (1u << 16)), 0);
  EXPECT_EQ(DosDateTimeToDateTime((1u << 21) | (1u << 16) | 30u), 0) << "60 seconds";
  // The strict variant throws where DosDateTimeToDateTime returns 0.
  EXPECT_THROW(UnpackDosDateTime(0), core::EConvertError);
}

// --- Version resources of PE files

// A small PE image with a version resource for 1.2.3.4. The type directory
// holds one named entry before the id entry of the version type, as real
// files do.
std::string MakePE(bool loop = false) {
  // 512 bytes of headers, then the section. The version data starts at 0x400 in it, and the last
  // field written there ends at byte 56 of the final 64.
  std::string f(512 + 0x400 + 64, '\0');
  auto u16 = [&f](size_t at, uint16_t v) {
    f[at] = char(v & 0xFF);
    f[at + 1] = char(v >> 8);
  };
  auto u32 = [&f](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  f[0] = 'M';
  f[1] = 'Z';
  // Offset 60 of the DOS header tells where the PE header starts.
  u32(60, 64);
  memcpy(&f[64], "PE\0\0", 4);
  u16(64 + 6, 1);   // one section
  u16(64 + 20, 0);  // no optional header
  // The section table follows the signature and the file header: 64 + 4 + 20 = 88, as there is no
  // optional header.
  memcpy(&f[88], ".rsrc\0\0\0", 8);
  // Ties addresses to file offsets: offset = address - 0x1000 + 512.
  u32(88 + 12, 0x1000);  // virtual address
  u32(88 + 20, 512);     // raw pointer
  const size_t raw = 512;
  // A directory has a 16-byte header with both counts at its end, then entries of eight bytes, the
  // named ones first. A reader that skipped the named count would take the wrong entry for the
  // version type.
  u16(raw + 12, 1);                   // one named entry
  u16(raw + 14, 1);                   // one id entry
  u32(raw + 16, 0x80000000u | 0x80);  // the named entry
  // The high bit marks the offset of a subdirectory, counted from the start of the section. The
  // one at 0x380 stays zero and so has no entries.
  u32(raw + 20, 0x80000000u | 0x380);
  u32(raw + 24, 16);  // the version type
  u32(raw + 28, 0x80000000u | 0x100);
  // Name level (or, for the loop, a directory pointing at itself).
  u16(raw + 0x100 + 14, 1);
  u32(raw + 0x100 + 16, 1);
  u32(raw + 0x100 + 20, 0x80000000u | (loop ? 0x100 : 0x200));
  // Language level.
  u16(raw + 0x200 + 14, 1);
  u32(raw + 0x200 + 16, 0x409);
  // Without the high bit the offset leads to a data entry instead of another directory.
  u32(raw + 0x200 + 20, 0x300);
  // The data entry and the fixed file information.
  u32(raw + 0x300, 0x1000 + 0x400);
  // The fixed information starts 40 bytes in, after the block's header and its padded UTF-16 key.
  // The version is at 8 and 12 within it, two 16-bit numbers each, the higher one in the upper
  // half.
  u32(raw + 0x400 + 48, (1u << 16) | 2u);
  u32(raw + 0x400 + 52, (3u << 16) | 4u);
  return f;
}

TEST_F(FileUnit, PEFileVersion) {
  WriteFileBytes(F("good.exe"), MakePE());
  EXPECT_EQ(GetPEFileVersion(F("good.exe")), "1.2.3.4");
  WriteFileBytes(F("loop.exe"), MakePE(true));
  EXPECT_EQ(GetPEFileVersion(F("loop.exe")), "") << "a directory pointing at itself";
  // Cut at 600, the file keeps the root directory at 512 to 543, but the name level at 512 + 0x100
  // = 768 is gone.
  WriteFileBytes(F("short.exe"), MakePE().substr(0, 600));
  EXPECT_EQ(GetPEFileVersion(F("short.exe")), "");
  std::string bad_offset = MakePE();
  // This is the highest byte of the little-endian data address, which turns 0x1400 into
  // 0x7F001400.
  bad_offset[512 + 0x300 + 3] = '\x7F';  // data far beyond the file
  WriteFileBytes(F("bad.exe"), bad_offset);
  EXPECT_EQ(GetPEFileVersion(F("bad.exe")), "");
  // The first two bytes fit, but the file ends before offset 60, where the position of the PE
  // header would be.
  WriteFileBytes(F("text.exe"), "MZ but nothing more");
  EXPECT_EQ(GetPEFileVersion(F("text.exe")), "");
  EXPECT_EQ(GetPEFileVersion(F("missing.exe")), "");
}

}  // namespace
