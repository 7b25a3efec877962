/*
 * Exercises a file layer that reports errors through a pending result code: a failing operation
 * sets it, IOResult returns and clears it, and InOutCheck raises it as an exception. Operations do
 * nothing while a code is pending, so the tests collect it after each step that should fail. A
 * file variable is bound to a name by AssignFile, then opened by Reset, Rewrite or Append; untyped
 * files count in records of the size given at opening, text files are read by line. The fixture
 * fails a test that leaves a code behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/Exceptions.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::ReadFileBytes;
using quilltest::TempDir;
using quilltest::WriteFileBytes;

namespace {

// Every test starts and ends without a pending result.
class FileLayer : public ::testing::Test {
 protected:
  // Reading the code is what clears it, so the value is dropped.
  void SetUp() override { IOResult(); }
  void TearDown() override { EXPECT_EQ(IOResult(), 0) << "a test left a result pending"; }
  TempDir dir;
};

TEST_F(FileLayer, ErrnoMapsToThePlatformCodes) {
  const struct {
    int Errno;
    uint16_t Code;
  } cases[] = {
      {0, 0},        {ENOENT, 2}, {EINTR, 101},  {EIO, 101},        {ENOSPC, 101},
      {EPIPE, 101},  {EBADF, 6},  {EAGAIN, 107}, {ENOMEM, 217},     {EFAULT, 217},
      {EACCES, 5},   {EEXIST, 5}, {EISDIR, 5},   {EROFS, 5},        {ENOTEMPTY, 5},
      {EINVAL, 218}, {ENFILE, 4}, {EMFILE, 4},   {ENAMETOOLONG, 3}, {EPERM, 1},
      {ENOTDIR, 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IOResultCodeOfErrno(c.Errno), c.Code) << "errno " << c.Errno;
    // The same mapping again through errno, which the call must leave unchanged. Reading the
    // result also clears it for the next row.
    errno = c.Errno;
    IOResultFromErrno();
    EXPECT_EQ(errno, c.Errno);
    EXPECT_EQ(IOResult(), c.Code);
  }
}

TEST_F(FileLayer, InOutCheckRaisesThePendingCodeOnce) {
  EXPECT_NO_THROW(InOutCheck());
  SetIOResult(101);
  try {
    InOutCheck();
    FAIL() << "no exception";
  } catch (const core::EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 101);
    EXPECT_STREQ(e.what(), "Disk Full");
  }
  EXPECT_NO_THROW(InOutCheck());
}

TEST_F(FileLayer, NamesAreBoundOnlyWhenTheKernelCanTakeThem) {
  // 300 bytes: far past the old 255-byte limit, still a valid path.
  std::string long_name = dir.path() + "/" + std::string(200, 'a') + "/" + std::string(90, 'b');
  // The directory name has 200 bytes and the file name 90, so each part fits the usual 255-byte
  // limit for one name and only the whole path is longer.
  ASSERT_GT(long_name.size(), 255u);
  ASSERT_EQ(mkdir((dir.path() + "/" + std::string(200, 'a')).c_str(), 0777), 0);
  TUntypedFile f;
  AssignFile(f, long_name);
  Rewrite(f, 1);
  ASSERT_EQ(IOResult(), 0);
  EXPECT_EQ(f.Name(), long_name);
  CloseFile(f);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(access(long_name.c_str(), F_OK), 0);

  // Too long for the kernel, or holding a zero byte: unbound, never cut.
  const std::string too_long = dir.path() + "/" + std::string(5000, 'c');
  // The length 4 counts the slash, x, the zero byte and y; without it the literal would end after
  // "/x".
  const std::string with_nul = dir.path() + std::string("/x\0y", 4);
  for (const std::string& name : {too_long, with_nul}) {
    TUntypedFile g;
    AssignFile(g, name);
    EXPECT_EQ(g.Mode(), 0u);
    Rewrite(g, 1);
    // 102 is the code of an unbound file, the same as for one that never had a name assigned.
    EXPECT_EQ(IOResult(), 102);
  }
  EXPECT_NE(access((dir.path() + "/x").c_str(), F_OK), 0) << "a cut name was created";
}

TEST_F(FileLayer, OpenFailuresAndModeChecksSetTheirCodes) {
  TUntypedFile unbound;
  Reset(unbound, 1, fmReadOnly);
  EXPECT_EQ(IOResult(), 102);

  TUntypedFile missing;
  AssignFile(missing, dir.file("missing"));
  Reset(missing, 1, fmReadOnly);
  EXPECT_EQ(IOResult(), 2);
  EXPECT_FALSE(missing.IsOpen());
  int64_t n = 0;
  char buf[4];
  BlockRead(missing, buf, 4, n);
  // The failed Reset left the file closed, so the read reports 103 and not the earlier 2.
  EXPECT_EQ(IOResult(), 103);

  WriteFileBytes(dir.file("data"), "abcdef");
  TUntypedFile reader;
  AssignFile(reader, dir.file("data"));
  Reset(reader, 1, fmReadOnly);
  ASSERT_EQ(IOResult(), 0);
  BlockWrite(reader, "x", 1, n);
  // 105 means not open for writing and 104 below means not open for reading. Both differ from 103,
  // since the file is open.
  EXPECT_EQ(IOResult(), 105);
  TUntypedFile writer;
  AssignFile(writer, dir.file("data"));
  Reset(writer, 1, fmWriteOnly);
  ASSERT_EQ(IOResult(), 0);
  BlockRead(writer, buf, 1, n);
  EXPECT_EQ(IOResult(), 104);
  CloseFile(writer);
  CloseFile(writer);
  // The first close succeeds; the second finds the file closed.
  EXPECT_EQ(IOResult(), 103);
}

TEST_F(FileLayer, APendingResultTurnsOperationsIntoNoOps) {
  WriteFileBytes(dir.file("data"), "abc");
  TUntypedFile f;
  AssignFile(f, dir.file("data"));
  SetIOResult(5);
  Reset(f, 1, fmReadOnly);
  EXPECT_FALSE(f.IsOpen());
  // The skipped Reset keeps the older code and adds none of its own.
  EXPECT_EQ(IOResult(), 5);
  Reset(f, 1, fmReadOnly);
  ASSERT_EQ(IOResult(), 0);
  EXPECT_TRUE(f.IsOpen());
}

TEST_F(FileLayer, BlocksSizePositionAndSeekInRecords) {
  TUntypedFile f;
  AssignFile(f, dir.file("records"));
  Rewrite(f, 4);
  ASSERT_EQ(IOResult(), 0);
  int64_t n = 0;
  // Twelve bytes are three records of four; the counts, size and position below are in records
  // too.
  BlockWrite(f, "aaaabbbbcccc", 3, n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(FileSize(f), 3);
  EXPECT_EQ(FilePos(f), 3);
  EXPECT_TRUE(Eof(f));
  // Record 1 starts at byte 4, the first "b".
  Seek(f, 1);
  char buf[12] = {};
  BlockRead(f, buf, 3, n);  // only two records are left
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(buf, 8), "bbbbcccc");
  // A short read at the end of the file is told by n alone and sets no code.
  EXPECT_EQ(IOResult(), 0);
  CloseFile(f);
  EXPECT_EQ(FileSize(f), -1);
  EXPECT_EQ(IOResult(), 103);
}

TEST_F(FileLayer, WriteFailuresReportDiskFull) {
  TUntypedFile f;
  AssignFile(f, "/dev/full");
  // Every write to /dev/full fails with ENOSPC, which maps to 101. Reset opens the existing device
  // without creating anything.
  Reset(f, 1, fmWriteOnly);
  ASSERT_EQ(IOResult(), 0);
  // Starts away from 0 to show that a failed write sets it.
  int64_t n = 7;
  BlockWrite(f, "data", 4, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(IOResult(), 101);
}

TEST_F(FileLayer, RewriteExclusiveNeverOpensAnExistingEntry) {
  WriteFileBytes(dir.file("target"), "keep");
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  for (const char* name : {"target", "link"}) {
    TUntypedFile f;
    AssignFile(f, dir.file(name));
    RewriteExclusive(f, 1);
    // The link itself counts as an existing entry; following it would reach target. 5 is the
    // mapping of EEXIST.
    EXPECT_EQ(IOResult(), 5) << name;
  }
  EXPECT_EQ(ReadFileBytes(dir.file("target")), "keep");
  TUntypedFile fresh;
  AssignFile(fresh, dir.file("fresh"));
  RewriteExclusive(fresh, 1);
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(FileLayer, TextLinesEndAtLfCrLfOrCr) {
  // "\r\n" ends one line, not two; "\n\n" encloses an empty line; the last line needs no end mark.
  WriteFileBytes(dir.file("text"), "one\ntwo\r\nthree\rfour\n\nlast");
  TTextFile t;
  AssignFile(t, dir.file("text"));
  Reset(t);
  ASSERT_EQ(IOResult(), 0);
  std::vector<std::string> lines;
  while (!Eof(t)) {
    std::string line;
    ReadLn(t, line);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four", "", "last"}));
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(FileLayer, ReadStopsBeforeTheLineEndAndShortReadsStopAtTheLimit) {
  const std::string long_line(300, 'x');
  WriteFileBytes(dir.file("text"), "ab\ncd\n" + long_line + "\nend");
  TTextFile t;
  AssignFile(t, dir.file("text"));
  Reset(t);
  std::string s;
  Read(t, s);
  EXPECT_EQ(s, "ab");
  Read(t, s);  // the line end was not consumed
  EXPECT_EQ(s, "");
  // Takes the empty rest of the first line and steps over its end, so the next call starts at
  // "cd".
  ReadLn(t, s);
  EXPECT_EQ(s, "");
  ReadLn(t, s);
  EXPECT_EQ(s, "cd");
  // Of the 300 characters 255 are kept; the other 45 and the line end are passed over.
  ReadLn(t, s, 255);  // the rest of the long line is skipped
  EXPECT_EQ(s, std::string(255, 'x'));
  ReadLn(t, s);
  EXPECT_EQ(s, "end");
  EXPECT_TRUE(Eof(t));
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(FileLayer, TextOutputRewriteAppendAndFlush) {
  TTextFile t;
  AssignFile(t, dir.file("out"));
  Append(t);
  EXPECT_EQ(IOResult(), 2) << "append needs an existing file";
  // The failed Append leaves the name bound, so the same variable can be opened now.
  Rewrite(t);
  ASSERT_EQ(IOResult(), 0);
  WriteLn(t, "first");
  Write(t, "sec");
  // The file is read below by its own path while t is open, so buffered text has to be written out
  // first.
  Flush(t);
  EXPECT_EQ(ReadFileBytes(dir.file("out")), "first\nsec");
  CloseFile(t);
  // Continues the unfinished line: "sec" and "ond" join to "second".
  Append(t);
  ASSERT_EQ(IOResult(), 0);
  WriteLn(t, "ond");
  std::string s;
  Read(t, s);
  // Append opens for output only, so reading gives 104.
  EXPECT_EQ(IOResult(), 104);
  CloseFile(t);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(ReadFileBytes(dir.file("out")), "first\nsecond\n");
}

TEST_F(FileLayer, ResetSkipBOMStartsAfterTheMarkOnly) {
  const struct {
    std::string Content;
    std::string FirstLine;
  } cases[] = {
      {"\xEF\xBB\xBFhello\nx", "hello"},
      {"hello\nx", "hello"},
      {"\xEF\xBBz", "\xEF\xBBz"},  // half a mark is data
      {"ab", "ab"},
      {"", ""},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir.file("bom"), c.Content);
    TTextFile t;
    AssignFile(t, dir.file("bom"));
    ResetSkipBOM(t);
    ASSERT_EQ(IOResult(), 0);
    std::string line;
    // For the empty file this yields an empty line and no error.
    ReadLn(t, line);
    EXPECT_EQ(line, c.FirstLine);
    EXPECT_EQ(IOResult(), 0);
  }
  TTextFile missing;
  AssignFile(missing, dir.file("none"));
  ResetSkipBOM(missing);
  EXPECT_EQ(IOResult(), 2) << "the open failure stays pending for the caller";
}

}  // namespace
