/*
 * Checks path handling, directory creation, disk queries, temporary file names, version comparison
 * and host name parsing. Most text functions run through tables whose rows hold the arguments and
 * the expected result, so a new case is usually one more row. The file system cases work in a
 * TempDir of their own and look at the result with stat, access or fstat instead of trusting the
 * return value alone. The line break style and the working directory are shared by the whole
 * process, so the tests that change them put them back before they end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/AnsiStringList.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "system/SystemPaths.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::ReadFileBytes;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

namespace {

// A failed stat reads as false, so a missing path and a plain file give the same answer. stat
// follows symbolic links, so a link to a directory counts as one.
bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(SystemUnit, StartUpSwitchesTheDefaultLineBreakToCrLf) {
  // The unit's load-time start-up has run, since this program links it.
  EXPECT_EQ(core::DefaultLineBreakStyle.load(), core::TLineEndingCRLF);
  // LF is set first so that a second start-up would be seen: if InitializeSystemUnit ran its work
  // again, the style would be back at CRLF. The last assignment restores CRLF for the tests that
  // follow.
  core::DefaultLineBreakStyle = core::TLineEndingLF;
  InitializeSystemUnit();  // once only
  EXPECT_EQ(core::DefaultLineBreakStyle.load(), core::TLineEndingLF);
  core::DefaultLineBreakStyle = core::TLineEndingCRLF;
  EXPECT_EQ(CurrentPlatform, pLinux);
  EXPECT_EQ(GetOSName(), "Linux");
  EXPECT_EQ(GetWindowsType(), wtLinux);
}

TEST(SystemPaths, NormalizePath) {
  // An empty path stays empty even with Trailing, so no root is made out of nothing, and "/"
  // without Trailing becomes empty. In the last row ToBack turns the slashes of "/a/b" into
  // backslashes, but the added delimiter follows Unix, which gives "\a\b/".
  const struct {
    std::string Path;
    bool Trailing, ToBack, BackToSlash, Collapse, Unix;
    std::string Expected;
  } cases[] = {
      {"/a//b", false, false, true, true, true, "/a/b"},
      {"/a//b", true, false, true, true, true, "/a/b/"},
      {"/", false, false, true, true, true, ""},
      {"", true, false, true, true, true, ""},
      {"a\\b\\\\c", true, false, true, true, true, "a/b/c/"},
      {"a\\b", false, false, false, true, true, "a\\b"},
      {"/a//b", true, false, false, false, true, "/a//b/"},
      {"/a/b", true, true, false, false, false, "\\a\\b/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NormalizePath(c.Path, c.Trailing, c.ToBack, c.BackToSlash, c.Collapse, c.Unix),
              c.Expected)
        << c.Path;
  EXPECT_EQ(NormalizePathW(u"/a//b", false, false), u"/a/b");
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_TRUE(IsAbsolutePath("\\x"));
  EXPECT_FALSE(IsAbsolutePath("x/"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_EQ(ConvertPathDelimiters("a\\b", true), "a/b");
  EXPECT_EQ(ConvertPathDelimiters("a\\b", false), "a\\b");
  EXPECT_EQ(PathDelimiterFor(true), '/');
  EXPECT_EQ(PathDelimiterFor(false), '\\');
}

TEST(SystemPaths, ForceDirectoriesCreatesWholeChains) {
  TempDir dir;
  EXPECT_TRUE(ForceDirectories(dir.file("x/y/z")));
  EXPECT_TRUE(IsDir(dir.file("x/y/z")));
  EXPECT_TRUE(ForceDirectories(dir.file("x/y/z/")));  // exists already
  EXPECT_TRUE(ForceDirectories(dir.file("p//q/")));
  EXPECT_TRUE(IsDir(dir.file("p/q")));
  EXPECT_FALSE(ForceDirectories(""));

  // A file in the way.
  WriteFileBytes(dir.file("file"), "");
  EXPECT_FALSE(ForceDirectories(dir.file("file/sub")));

  // Relative paths, short names included.
  TempDir cwd;
  // Both results are stored and checked after chdir(old), so the process has left the temporary
  // directory before cwd goes out of scope.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  const bool relative = ForceDirectories("a/b");
  const bool created = IsDir(cwd.file("a/b"));
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(relative);
  EXPECT_TRUE(created);
}

TEST(SystemPaths, ForceDirectoriesNeverCutsALongPath) {
  TempDir dir;
  // 256 bytes with a long last name (the old limit cut it to a shorter
  // sibling), and 1000 bytes over several levels.
  const std::string p256 = dir.path() + "/" + std::string(255 - dir.path().size(), 'd');
  // The directory, one slash and 255 minus the directory's length add up to 256. With a directory
  // of 20 bytes that is 20 + 1 + 235.
  ASSERT_EQ(p256.size(), 256u);
  EXPECT_TRUE(ForceDirectories(p256));
  EXPECT_TRUE(IsDir(p256));
  EXPECT_FALSE(IsDir(p256.substr(0, 255))) << "a cut directory was made";
  // Each turn adds a slash and 50 letters, so the path ends between 1000 and 1050 bytes. From 20
  // bytes it takes 20 turns and ends at 1040, while each single name stays short.
  std::string p1000 = dir.path();
  while (p1000.size() < 1000) p1000 += "/" + std::string(50, 'k');
  EXPECT_TRUE(ForceDirectories(p1000));
  EXPECT_TRUE(IsDir(p1000));

  // Beyond the kernel's limit: false, and no part of it is made.
  const std::string too_long =
      dir.path() + "/" + std::string(250, 'q') + "/" + std::string(5000, 'r');
  EXPECT_FALSE(ForceDirectories(too_long));
  EXPECT_FALSE(IsDir(dir.path() + "/" + std::string(250, 'q')));
}

TEST(SystemPaths, ReplaceInvalidChars) {
  const core::TSetOfAnsiChar none;
  // A replacement of '\0' removes the character instead of replacing it. With 0 as the last
  // argument a slash is replaced too, with 1 it stays.
  EXPECT_EQ(ReplaceInvalidChars("a/b?c", '_', none, 0), "a_b_c");
  EXPECT_EQ(ReplaceInvalidChars("a/b?c", '\0', none, 0), "abc");
  EXPECT_EQ(ReplaceInvalidChars("a/b?c", '_', none, 1), "a/b_c");
  EXPECT_EQ(ReplaceInvalidChars("\"*<>|x", '-', none, 0), "-----x");
  // The set names further characters to replace, here the blank and '#', which the calls with an
  // empty set would not cover.
  EXPECT_EQ(ReplaceInvalidChars("a b#c", '_', core::TSetOfAnsiChar(std::string_view(" #")), 1),
            "a_b_c");
}

TEST(SystemPaths, SysPathsAndDiskSpace) {
  EXPECT_EQ(GetTempDir(), "/tmp/");
  EXPECT_EQ(GetSysPath(spWindows, true), "");
  // On this platform the call gives the directory of the running program, with a closing slash.
  // The access check below looks for "test_system" there, so the test program has to keep that
  // name.
  const std::string exe_dir = GetWindowsDir();
  ASSERT_FALSE(exe_dir.empty());
  EXPECT_EQ(exe_dir.back(), '/');
  EXPECT_EQ(GetSystemDir(), exe_dir);
  EXPECT_EQ(access((exe_dir + "test_system").c_str(), X_OK), 0);

  TempDir dir;
  uint64_t fs_id = 0;
  EXPECT_GT(GetDiskFreeSpace(dir.path(), &fs_id), 0);
  EXPECT_GE(GetDiskSize(dir.path()), GetDiskFreeSpace(dir.path()));
  // A path that does not exist gives 0, not a negative value or an exception, so callers cannot
  // tell it from a full disk by the number alone.
  EXPECT_EQ(GetDiskFreeSpace(dir.file("missing")), 0);
  EXPECT_EQ(GetDiskSize(dir.file("missing")), 0);
  EXPECT_GT(GetDiskSize(""), 0);
}

// The counter part (characters 14..17 after the directory) of a name.
std::string CounterPart(const std::string& name) {
  // The 5 skips "/tmp/" and the 14 skips the leading digits, so the result is the first four of
  // the eight hexadecimal digits. The offset fits names from GetUniqueTempFileName, not those made
  // in another directory.
  return name.substr(5 + 14, 4);
}

TEST(SystemPaths, UniqueTempNamesKeepTheirFormPastTheFourDigitCounter) {
  const std::regex form("/tmp/[0-9]{14}[0-9A-F]{8}\\.tmp");
  std::string previous = GetUniqueTempFileName();
  ASSERT_TRUE(std::regex_match(previous, form)) << previous;
  // Far enough that the counter passes 0x10000 (the old form repeated 0x100
  // there): every name keeps the form and the counter part always moves on by
  // one, modulo 0x10000.
  for (int i = 0; i < 0x10100; ++i) {
    const std::string name = GetUniqueTempFileName();
    const unsigned a = std::stoul(CounterPart(previous), nullptr, 16);
    const unsigned b = std::stoul(CounterPart(name), nullptr, 16);
    // After FFFF comes 0000: (0xFFFF + 1) & 0xFFFF is 0. The loop takes 0x10100 steps, more than
    // the 0x10000 values of the counter, so the wrap is passed at least once. Steps of exactly one
    // hold because no other thread asks for names meanwhile.
    ASSERT_EQ((a + 1) & 0xFFFF, b) << previous << " " << name;
    ASSERT_EQ(name.size(), previous.size());
    previous = name;
  }
  ASSERT_TRUE(std::regex_match(previous, form)) << previous;
  EXPECT_EQ(access(previous.c_str(), F_OK), -1) << "the name alone creates nothing";
}

TEST(SystemPaths, CreateUniqueTempFileMakesAPrivateNewFile) {
  TempDir dir;
  int fd = -1;
  // With a descriptor argument the file stays open and the caller has to close it. Without one, as
  // further down, only the name comes back and the file is empty.
  const std::string name = CreateUniqueTempFile(dir.path(), &fd);
  ASSERT_FALSE(name.empty());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(name.compare(0, dir.path().size() + 1, dir.path() + "/"), 0) << name;
  EXPECT_TRUE(std::regex_match(name.substr(dir.path().size() + 1),
                               std::regex("[0-9]{14}[0-9A-F]{8}\\.tmp")))
      << name;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(SafeWrite(fd, "x", 1), 1);
  SafeClose(fd);
  EXPECT_EQ(ReadFileBytes(name), "x");

  const std::string closed = CreateUniqueTempFile(dir.path() + "/");
  EXPECT_FALSE(closed.empty());
  EXPECT_NE(closed, name);
  EXPECT_EQ(ReadFileBytes(closed), "");
  // Failure shows as an empty name, here because the directory does not exist.
  EXPECT_TRUE(CreateUniqueTempFile(dir.file("missing")).empty());
}

// Each thread appends to its own inner vector, and the outer one has its full size before the
// threads start, so no lock is needed. The set drops duplicates, so 8 * 2000 names must leave
// 16000 entries. That is below the 65536 values of the counter part, so the counter does not come
// round within the test.
TEST(SystemPathsThreaded, TempNamesFromManyThreadsAreDistinct) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&names, t] {
      for (int i = 0; i < kEach; ++i) names[size_t(t)].push_back(GetUniqueTempFileName());
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& list : names) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST(SystemPaths, VersionToNumber) {
  // The parts weigh 10^12, 10^10, 10^8 and 10^6, and the build number 1, so "1.0.5" is 1 * 10^12 +
  // 5 * 10^8. A dash separates like a dot, and a part that is no number counts as 0 without moving
  // the later ones. 18446744 * 10^12 still fits in 64 bits, while 18446745 * 10^12 does not and
  // becomes UINT64_MAX.
  const struct {
    std::string Version;
    bool WithBuild;
    uint64_t Expected;
  } cases[] = {
      {"1.0.5", false, 1000000000000ull + 500000000ull},
      {"2.3.4-5.6", true, 2000000000000ull + 30000000000ull + 400000000ull + 5000000ull + 6},
      {"2.3.4-5.6", false, 2000000000000ull + 30000000000ull + 400000000ull + 5000000ull},
      {"1", false, 1000000000000ull},
      {"", false, 0},
      {"1.x.3", false, 1000000000000ull + 300000000ull},
      {" 1 . 2 ", false, 1000000000000ull + 20000000000ull},
      // A device's text must not overflow: parts and the sum saturate.
      {"18446744.0", false, 18446744ull * 1000000000000ull},
      {"18446745.0", false, UINT64_MAX},
      {"99999999999.0", false, UINT64_MAX},
      {"4294967296.4294967296.4294967296", false, UINT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VersionToNumber(c.Version, c.WithBuild), c.Expected) << c.Version;
}

TEST(SystemPaths, IsVersionAtLeast) {
  // The numbers decide first, so "1.0.6 rc1" is at least "1.0.5". With equal numbers and
  // CompareSuffix set, a release candidate ranks below the plain version and above one with a text
  // in parentheses, and two such texts are compared with each other. Without CompareSuffix the
  // suffix has no effect.
  const struct {
    std::string Version, Min;
    bool CompareSuffix;
    bool Expected;
  } cases[] = {
      {"1.0.5", "1.0.5", true, true},
      {"1.0.5 rc2", "1.0.5", true, false},
      {"1.0.5 rc3", "1.0.5 rc2", true, true},
      {"1.0.5 rc2", "1.0.5 rc3", true, false},
      {"1.0.6 rc1", "1.0.5", true, true},
      {"1.0.5 rc2", "1.0.5", false, true},
      {"1.0.5 RC1", "1.0.5 (beta)", true, true},
      {"1.0.5 (beta)", "1.0.5 rc1", true, false},
      {"1.0.5 (b)", "1.0.5 (a)", true, true},
      {"1.0.5 (a)", "1.0.5 (b)", true, false},
      {"1.0.5 beta", "1.0.5 rc1", true, true},  // "beta" does not count
      {"1.0.4", "1.0.5", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsVersionAtLeast(c.Version, c.Min, c.CompareSuffix, false), c.Expected)
        << c.Version << " vs " << c.Min;
}

TEST(SystemPaths, VersionTexts) {
  EXPECT_TRUE(IsReleaseCandidate("1.2 RC4"));
  EXPECT_FALSE(IsReleaseCandidate("1.2"));
  // The count is an upper limit: asking for 5 parts of "1.2" gives both, and 0 gives an empty
  // text.
  EXPECT_EQ(TruncateVersion("1.2.3.4 beta", 2), "1.2");
  EXPECT_EQ(TruncateVersion("1.2", 5), "1.2");
  EXPECT_EQ(TruncateVersion("1.2", 0), "");
  // The prefix keeps its dot, and "5.1" with a single dot yields none. Two versions without a
  // prefix therefore count as the same main version, whatever their first number is.
  EXPECT_EQ(MainVersionPrefix("5.1.2"), "5.");
  EXPECT_EQ(MainVersionPrefix("5.1"), "");
  EXPECT_TRUE(SameMainVersion("5.1.2", "5.9.9"));
  EXPECT_FALSE(SameMainVersion("5.1.2", "6.1.2"));
  EXPECT_TRUE(SameMainVersion("5.1", "6.1"));  // neither has a prefix

  // The result is not plain equality: identical tagged texts give false, and versions that differ
  // just by the tag give true. Flag turns off the case where only Other carries the tag.
  const struct {
    std::string Version, Other;
    bool Flag, Expected;
  } tags[] = {
      {"1.0 x64", "1.0 x64", false, false}, {"1.0 x64", "", false, true},
      {"1.0 X64", "1.0", false, true},      {"1.0", "1.0 x64", false, true},
      {"1.0", "1.0 x64", true, false},      {"1.0 x64", "2.0 x64", false, false},
      {"1.0", "2.0", false, false},
  };
  for (const auto& t : tags)
    EXPECT_EQ(CompareArchitectureTag(t.Version, t.Other, t.Flag), t.Expected)
        << t.Version << " | " << t.Other;
}

TEST(SystemPaths, HostNames) {
  // The user part goes and the port stays. A text without a scheme gives an empty host.
  EXPECT_EQ(GetHostFromURL("https://user:pw@host.example:8080/path"), "host.example:8080");
  EXPECT_EQ(GetHostFromURL("no scheme"), "");
  // Scheme, user, port and path are cut off first, then one label is kept in front of the suffix.
  // As "co.uk" counts as a suffix, "mail.shop.example.co.uk" gives "example.co.uk" and not
  // "co.uk".
  const struct {
    std::string Host, Expected;
  } cases[] = {
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"a.b.c.example.org", "example.org"},
      {"http://user@mail.shop.example.co.uk:8080/x", "example.co.uk"},
      {"my_host!.example.com", "example.com"},
      {"WWW.Example.COM.", "example.com"},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetMainDomain(c.Host), c.Expected) << c.Host;

  // Callers' own suffix lists.
  auto two = [](const std::string& s) { return s == "test.example"; };
  auto three = [](const std::string& s) { return s == "a.test.example"; };
  EXPECT_EQ(GetMainDomain("x.y.test.example", two), "y.test.example");
  EXPECT_EQ(GetMainDomain("w.x.a.test.example", two, three), "x.a.test.example");
  EXPECT_EQ(GetMainDomain("shop.example.co.uk", two), "co.uk");  // the built-in list is not used

  std::string name = "my_host!-x";
  // The text is changed in place, and the pair "!-" leaves a single dot, not two.
  CleanHostName(name);
  EXPECT_EQ(name, "my.host.x");
}

}  // namespace
