/*
 * Runs searches over real files in a temporary directory and tries the mask matcher by itself. A
 * search begins with FindFirst, goes on with FindNext while the result is 0 and ends with
 * FindClose, its state travelling in the TSearchRecord. Results are gathered in maps because a
 * directory lists its entries in no set order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "system/DirectorySearch.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

namespace {

TEST(DirectorySearch, MasksKnowOnlyStarAndQuestionMark) {
  // A star may stand for nothing, so a* matches a, while a question mark takes exactly one
  // character. For abcbc and a*bc the first bc is not at the end, so the star has to be stretched
  // further. Brackets are plain characters here, unlike in shell patterns.
  const struct {
    std::string Name, Mask;
    bool Matches;
  } cases[] = {
      {"file.txt", "*", true},
      {"file.txt", "*.txt", true},
      {"file.txt", "*.TXT", false},
      {"file.txt", "f?le.*", true},
      {"file.txt", "f?le", false},
      {"a", "a*", true},
      {"", "*", true},
      {"abc", "a*b*c*", true},
      {"abcbc", "a*bc", true},
      {"[a]", "[a]", true},
      {"a", "[a]", false},
      {"a*b", "a*b", true},
      {"aXXb", "a?b", false},
      {"mississippi", "*sip*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesSearchMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

TEST(DirectorySearch, ReportsLinksAsLinksNeverAsFolders) {
  TempDir dir;
  WriteFileBytes(dir.file("file"), "12345");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file(".hidden").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);

  std::map<std::string, int32_t> all, plain;
  TSearchRecord rec;
  for (int32_t rc = FindFirstUTF8(dir.path() + "/*", faAnyFile, rec); rc == 0;
       rc = FindNextUTF8(rec))
    all[rec.Name] = rec.Attr;
  FindCloseUTF8(rec);
  // The attributes describe the link itself: dirlink leads to a folder yet lacks faDirectory, and
  // dangling is listed although its target does not exist.
  EXPECT_EQ(all, (std::map<std::string, int32_t>{{".", faDirectory},
                                                 {"..", faDirectory},
                                                 {"file", 0},
                                                 {"sub", faDirectory},
                                                 {".hidden", faDirectory | faHidden},
                                                 {"dirlink", faSymLink},
                                                 {"dangling", faSymLink}}));
  // Without the bits asked for, folders and hidden entries are left out.
  for (int32_t rc = FindFirst(dir.path() + "/*", 0, rec); rc == 0; rc = FindNext(rec))
    plain[rec.Name] = rec.Attr;
  FindClose(rec);
  EXPECT_EQ(plain, (std::map<std::string, int32_t>{
                       {"file", 0}, {"dirlink", faSymLink}, {"dangling", faSymLink}}));
}

TEST(DirectorySearch, ExactNamesAndFailures) {
  TempDir dir;
  WriteFileBytes(dir.file("file"), "12345");
  // 2100-01-01 in Unix seconds, beyond the signed 32-bit range. The pair holds access and
  // modification time.
  const timespec year2100[2] = {{4102444800, 0}, {4102444800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("file").c_str(), year2100, 0), 0);
  TSearchRecord rec;
  ASSERT_EQ(FindFirst(dir.file("file"), faAnyFile, rec), 0);
  EXPECT_EQ(rec.Name, "file");
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.Time, 4102444800) << "times are 64-bit";
  // An exact name yields one entry, after which the search answers 18, its code for nothing found
  // or nothing left.
  EXPECT_EQ(FindNext(rec), 18);
  FindClose(rec);
  // Closing a record that is already closed has to be allowed.
  FindClose(rec);
  EXPECT_EQ(FindFirst(dir.file("none"), faAnyFile, rec), 18);
  EXPECT_EQ(FindFirst(dir.file("*.none"), faAnyFile, rec), 18);
  // A directory that does not exist is told apart from a mask without a match: it gives the errno
  // value and not 18.
  EXPECT_EQ(FindFirst(dir.file("missing/*"), faAnyFile, rec), ENOENT);
  EXPECT_EQ(FindFirst(dir.path() + "/", faAnyFile, rec), 18) << "an empty mask finds nothing";
  EXPECT_EQ(FindNext(rec), 18);

  TSearchRecord info;
  ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
  // With true the size is the target's, 5 bytes, while the attribute still says link. With false
  // the size is that of the link, which is the length of the path stored in it.
  ASSERT_TRUE(FileInfoOf(dir.file("link"), true, info));
  EXPECT_EQ(info.Size, 5);
  EXPECT_EQ(info.Attr, faSymLink);
  ASSERT_TRUE(FileInfoOf(dir.file("link"), false, info));
  EXPECT_EQ(info.Size, int64_t(dir.file("file").size()));
  EXPECT_FALSE(FileInfoOf(dir.file("none"), true, info));
  EXPECT_FALSE(FileInfoOf("", true, info));
}

}  // namespace
