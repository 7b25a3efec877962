/*
 * Drives the memory and file streams through writes, seeks, truncation and copies, checking size,
 * position and bytes after each step. The steps in a test build on one another, since every read
 * or write starts where the previous call left the position. File tests work in a temporary
 * directory and read the bytes back by name once the stream is closed. Failures are expected as
 * typed exceptions for reading, writing, opening and creating.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Streams.h"
#include "tests/support/TempDir.h"

using namespace core;

TEST(Streams, MemoryStreamReadWriteSeek) {
  TMemoryStream m;
  m.SetCapacity(100);
  char* before = m.Memory();
  m.WriteString("hello");
  EXPECT_EQ(m.Memory(), before) << "writes within the capacity do not reallocate";
  EXPECT_EQ(m.GetSize(), 5);
  EXPECT_EQ(m.GetPosition(), 5);

  // Writing past the end after a seek fills the gap with zeros.
  m.Seek(2, soEnd);
  // The size is 5, so the seek lands on 7 and this byte makes the size 8, with indexes 5 and 6
  // zero.
  m.WriteString("!");
  EXPECT_EQ(m.DataString(), std::string("hello\0\0!", 8));

  m.SetPosition(1);
  char buf[4] = {};
  EXPECT_EQ(m.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  m.Seek(-1, soEnd);
  EXPECT_EQ(m.Read(buf, 4), 1);
  EXPECT_EQ(m.Read(buf, 4), 0);
  EXPECT_EQ(m.Seek(-100, soCurrent), -1);

  // The position is beyond the new end, so shrinking pulls it back to 2.
  m.SetSize(2);
  EXPECT_EQ(m.GetPosition(), 2);
  EXPECT_EQ(m.DataString(), "he");
  m.SetPosition(0);
  // Read returns a short count at the end, while ReadBuffer throws unless it gets every byte asked
  // for.
  EXPECT_THROW(m.ReadBuffer(buf, 3), EReadError);
  m.Clear();
  EXPECT_EQ(m.GetSize(), 0);
}

TEST(Streams, FileStreamCreateOpenAndErrors) {
  quilltest::TempDir dir;
  const std::string name = dir.file("data.bin");
  {
    // The inner scope closes the stream before the file is read back by name.
    TFileStream f(name, fmCreate);
    f.WriteString(std::string("ab\0cd", 5));
    EXPECT_EQ(f.GetSize(), 5);
    f.SetSize(3);
  }
  EXPECT_EQ(quilltest::ReadFileBytes(name), std::string("ab\0", 3));
  {
    TFileStream f(name, fmOpenRead | fmShareDenyNone);
    char c[3];
    f.ReadBuffer(c, 3);
    EXPECT_EQ(std::string(c, 3), std::string("ab\0", 3));
    EXPECT_THROW(f.ReadBuffer(c, 1), EReadError);
    EXPECT_THROW(f.WriteString("x"), EWriteError);  // opened read-only
  }
  try {
    TFileStream f(dir.file("missing"), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(),
              "Unable to open file \"" + dir.file("missing") + "\": No such file or directory");
  }
  EXPECT_THROW(TFileStream(dir.file("no/such/dir"), fmCreate), EFCreateError);

  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(m.GetSize(), 3);
  m.SaveToFile(dir.file("copy.bin"));
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("copy.bin")), std::string("ab\0", 3));
}

TEST(Streams, ShareModesAreAdvisoryLocks) {
  quilltest::TempDir dir;
  const std::string name = dir.file("locked");
  quilltest::WriteFileBytes(name, "x");
  struct Case {
    uint32_t held, wanted;
    bool opens;
  } cases[] = {
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareExclusive, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, true},
  };
  for (const Case& c : cases) {
    // Held lives until the end of the iteration, so each case starts with its lock released.
    TFileStream held(name, c.held);
    // flock conflicts between open file descriptions, so a second open in
    // this process sees the lock as another process would.
    bool opened = true;
    try {
      TFileStream other(name, c.wanted);
    } catch (const EFOpenError&) {
      opened = false;
    }
    EXPECT_EQ(opened, c.opens) << std::hex << c.held << " then " << c.wanted;
  }
}

TEST(Streams, CopyFromWholeAndPart) {
  TMemoryStream src, dst;
  std::string data(200000, 'q');
  data[150000] = 'Z';
  src.WriteString(data);
  // A count of 0 copies the whole source, even though writing left its position at the end.
  EXPECT_EQ(dst.CopyFrom(src, 0), 200000);
  EXPECT_EQ(dst.DataString(), data);
  src.SetPosition(149999);
  TMemoryStream part;
  part.CopyFrom(src, 2);
  EXPECT_EQ(part.DataString(), "qZ");
  // The source now stands at 150001 with 49999 bytes left, fewer than requested.
  EXPECT_THROW(part.CopyFrom(src, 100000), EReadError);
}
