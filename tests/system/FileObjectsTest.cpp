/*
 * Checks two readers of sys against real files in a temporary directory: TFileObj, which keeps a
 * logical position over a buffer, and TFastFileReader, which splits a file into lines. A case
 * writes known bytes, runs the object on them and compares results, positions or the bytes read
 * back. The subclass InspectedFileObj adds the underlying file's own position, so that buffer
 * fills and drops become visible. Errors of TFileObj arrive as exceptions, compared through
 * MessageOf, whereas TFastFileReader reports a failed open by its result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/FileObjects.h"
#include "system/FileUnit.h"
#include "system/SafeCalls.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace sys;
using quilltest::ReadFileBytes;
using quilltest::WriteFileBytes;

using quilltest::MessageOf;

namespace {

// Shows where the file itself stands, beside the object's logical position.
class InspectedFileObj : public TFileObj {
 public:
  // Creates the derived type and opens it through DoOpen, so that the caller can reach
  // FileOwnPosition. The unique_ptr frees the object if DoOpen throws.
  static std::unique_ptr<InspectedFileObj> Open(const std::string& FileName) {
    std::unique_ptr<InspectedFileObj> obj(new InspectedFileObj());
    obj->DoOpen(FileName);
    return obj;
  }
  static std::unique_ptr<InspectedFileObj> Create(const std::string& FileName) {
    std::unique_ptr<InspectedFileObj> obj(new InspectedFileObj());
    obj->DoCreate(FileName);
    return obj;
  }
  int64_t FileOwnPosition() { return FilePosOf(F); }
};

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// (1792 + 1) & 0xFF = 1. Data copied from a wrong buffer offset therefore shows up in a
// comparison.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = char((i * 7 + i / 251) & 0xFF);
  return data;
}

// A failed open must use up the I/O result when it throws, so the IOResult after it is 0. The
// closed check comes before the end-of-file one: a closed reader complains about not being opened.
TEST(FileObjTest, OpenFailuresAndClosedOrReadOnlyObjects) {
  quilltest::TempDir dir;
  EXPECT_EQ(MessageOf([&] { TFileObj::Open(dir.file("missing")); }), "Exception: I/O error 2");
  EXPECT_EQ(IOResult(), 0);

  WriteFileBytes(dir.file("f"), "abc");
  auto reader = TFileObj::Open(dir.file("f"));
  EXPECT_FALSE(reader->Writable());
  EXPECT_EQ(MessageOf([&] { reader->WriteString("x"); }), "Exception: File is read only!");
  EXPECT_EQ(reader->ReadChar(), 'a');
  reader->Close();
  EXPECT_FALSE(reader->Opened());
  EXPECT_EQ(MessageOf([&] { reader->ReadByte(); }), "Exception: File isn't opened!");
  char buffer[2];
  int64_t done = -1;
  EXPECT_EQ(MessageOf([&] { reader->Read(buffer, 2, done); }), "Exception: File isn't opened!");

  auto writer = TFileObj::Create(dir.file("g"));
  writer->Close();
  EXPECT_EQ(MessageOf([&] { writer->WriteString("x"); }), "Exception: File isn't opened!");
}

TEST(FileObjTest, ReadingThroughTheBufferAndAtTheEnd) {
  quilltest::TempDir dir;
  const std::string data = Pattern(300000);  // more than two default buffers
  WriteFileBytes(dir.file("f"), data);
  auto file = TFileObj::Open(dir.file("f"));
  EXPECT_EQ(file->Size(), 300000);

  std::string got(300000, '\0');
  int64_t done = 0;
  file->Read(got.data(), 1000, done);
  EXPECT_EQ(done, 1000);
  // Read shortens the request and reports the true count, while ReadExact below throws when bytes
  // are missing.
  file->Read(got.data() + 1000, 299000 + 50, done);  // asks past the end
  EXPECT_EQ(done, 299000);
  EXPECT_EQ(got, data);
  EXPECT_TRUE(file->Eof());
  EXPECT_EQ(file->Remaining(), 0);

  EXPECT_EQ(MessageOf([&] { file->PeekByte(); }), "Exception: End of file!");
  // Two bytes are left here. The failing ReadExact still consumes them and stands at 300000, which
  // is why MoveBack(1) leads to the last byte, 299999.
  file->Seek(299998);
  char tail[4];
  EXPECT_EQ(MessageOf([&] { file->ReadExact(tail, 4); }), "Exception: Not enough data in file!");
  file->MoveBack(1);
  EXPECT_EQ(file->ReadByte(), uint8_t(data[299999]));
}

TEST(FileObjTest, PositionInsideTheBufferLeavesTheFileAlone) {
  quilltest::TempDir dir;
  WriteFileBytes(dir.file("f"), "0123456789abcdef");
  auto file = InspectedFileObj::Open(dir.file("f"));
  // With four bytes per fill, reading three takes "0123" from the file: the logical position is 3,
  // the file's own is 4.
  file->SetBufferSize(4);
  char three[3];
  file->ReadExact(three, 3);
  EXPECT_EQ(std::string(three, 3), "012");
  EXPECT_EQ(file->Position(), 3);
  EXPECT_EQ(file->FileOwnPosition(), 4);  // the buffer's end

  file->SetPosition(1);  // back inside the buffer
  EXPECT_EQ(file->FileOwnPosition(), 4);
  EXPECT_EQ(file->ReadChar(), '1');

  file->SetPosition(10);  // outside: buffer dropped, file moved
  EXPECT_EQ(file->FileOwnPosition(), 10);
  EXPECT_EQ(file->Position(), 10);
  // The read at 10 fills the buffer with bytes 10 to 13, which puts the file at 14 though only one
  // byte was consumed.
  EXPECT_EQ(file->ReadChar(), 'a');
  EXPECT_EQ(file->FileOwnPosition(), 14);

  // Dropping the buffer must move the file back over the three unread bytes, from 14 to 11, or
  // they would be skipped.
  file->Invalidate();
  EXPECT_EQ(file->FileOwnPosition(), 11);
}

// A lone LF is ordinary data here, unlike in TFastFileReader, where LF is what ends a line.
TEST(FileObjTest, ReadLineEndsAtCrOrCrLf) {
  quilltest::TempDir dir;
  struct Case {
    std::string data;
    // 0 keeps the default size.
    int64_t buffer_size;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\r\nc", 0, {"a\nb", "c"}},
      {"one\rtwo\r\rthree\r\n", 0, {"one", "two", "", "three"}},
      // CR as the last byte of a buffer, its LF in the next fill.
      {"ab\r\ncd\r\nef", 3, {"ab", "cd", "ef"}},
      {"\r\n\r\n", 1, {"", ""}},
      {std::string("nul\0byte\r\n", 10), 0, {std::string("nul\0byte", 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    WriteFileBytes(dir.file("f"), c.data);
    auto file = TFileObj::Open(dir.file("f"));
    if (c.buffer_size > 0) file->SetBufferSize(c.buffer_size);
    // Eof is asked before each line, so a line end that closes the file adds no empty line after
    // it.
    std::vector<std::string> lines;
    while (!file->Eof()) lines.push_back(file->ReadLine());
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(FileObjTest, WritesLandAtTheLogicalPositionAfterReads) {
  quilltest::TempDir dir;
  auto file = InspectedFileObj::Create(dir.file("f"));
  EXPECT_TRUE(file->Writable());
  file->WriteString("0123456789");
  EXPECT_EQ(file->Size(), 10);

  file->Seek(0);
  char two[2];
  file->ReadExact(two, 2);  // fills the buffer with all ten bytes
  EXPECT_EQ(file->FileOwnPosition(), 10);
  // The buffered read left the file at 10, so the write has to go back to the logical position 2
  // first. Otherwise "XY" would be appended instead of replacing "23".
  file->WriteString("XY");
  EXPECT_EQ(file->Position(), 4);
  EXPECT_EQ(file->ReadChar(), '4');

  // Growing the file is seen by Size at once.
  file->Seek(10);
  // WriteLine ends the line with CR LF: 10 + 3 + 2 = 15 bytes.
  file->WriteLine("end");
  EXPECT_EQ(file->Size(), 15);
  file->Seek(8);
  EXPECT_EQ(file->ReadLine(), "89end");
  EXPECT_TRUE(file->Eof());
  file->Close();
  EXPECT_EQ(ReadFileBytes(dir.file("f")), "01XY456789end\r\n");
}

TEST(FileObjTest, CopyFromCopiesFromTheSourcePosition) {
  quilltest::TempDir dir;
  const std::string data = Pattern(200000);
  WriteFileBytes(dir.file("src"), data);
  struct Case {
    int64_t start, count;
    int64_t source_buffer;
    std::string expected;
  } cases[] = {
      {10, 150000, 0, data.substr(10, 150000)},
      {0, 0, 0, ""},
      {199990, 1000, 0, data.substr(199990)},       // stops at the source's end
      {5, 190000, 100000, data.substr(5, 190000)},  // chunk from a larger source buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    auto source = TFileObj::Open(dir.file("src"));
    if (c.source_buffer > 0) source->SetBufferSize(c.source_buffer);
    source->Seek(c.start);
    {
      // The inner block destroys dest, and so finishes with the file, before its bytes are read
      // back.
      auto dest = TFileObj::Create(dir.file("dst"));
      dest->WriteString("head:");
      dest->CopyFrom(*source, c.count);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("dst")), "head:" + c.expected);
  }
}

TEST(FastFileReaderTest, LinesAndPieces) {
  quilltest::TempDir dir;
  struct Line {
    std::string text;
    // True for a piece returned without its line end, because the buffer was full or the file
    // ended.
    bool no_line_end;
  };
  struct Case {
    std::string name;
    std::string data;
    // The longest piece, line end included. With 8, the first fill is "abc\ndefg"; the rest "defg"
    // must be kept and joined with "hij\n", which just fits.
    int64_t capacity;
    bool keep_line_end;
    std::vector<Line> lines;
  } cases[] = {
      {"CRs before LF", "a\r\r\nb", 64, false, {{"a", false}, {"b", true}}},
      {"kept line end", "a\r\r\nb", 64, true, {{"a\r\r\n", false}, {"b", true}}},
      {"line longer than the buffer",
       "0123456789\nx\n",
       4,
       false,
       {{"0123", true}, {"4567", true}, {"89", false}, {"x", false}}},
      {"lines across refills",
       "abc\ndefghij\nk",
       8,
       false,
       {{"abc", false}, {"defghij", false}, {"k", true}}},
      {"empty lines", "\n\r\n\n", 2, false, {{"", false}, {"", false}, {"", false}}},
      {"lone CR stays", "a\rb\n", 16, false, {{"a\rb", false}}},
      {"empty file", "", 16, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir.file("f"), c.data);
    TFastFileReader reader(c.capacity);
    ASSERT_TRUE(reader.Open(dir.file("f")));
    std::vector<Line> lines;
    std::string line;
    bool no_line_end = false;
    while (reader.ReadLine(line, c.keep_line_end, &no_line_end)) {
      lines.push_back({line, no_line_end});
      // Stops a reader that makes no progress; the size check below then fails instead of the loop
      // running on.
      if (lines.size() > 20) break;
    }
    // Must be an ASSERT, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i].text) << i;
      EXPECT_EQ(lines[i].no_line_end, c.lines[i].no_line_end) << i;
    }
    EXPECT_TRUE(reader.Eof());
  }
}

TEST(FastFileReaderTest, OpenEofAndReopen) {
  quilltest::TempDir dir;
  // Sixteen bytes hold all 13 of the first file, so "second" is still in the buffer when the other
  // file is opened.
  TFastFileReader reader(16);
  EXPECT_FALSE(reader.Open(dir.file("missing")));
  EXPECT_EQ(IOResult(), 0);  // reported by the result only

  WriteFileBytes(dir.file("a"), "first\nsecond\n");
  WriteFileBytes(dir.file("b"), "other\n");
  ASSERT_TRUE(reader.Open(dir.file("a")));
  EXPECT_FALSE(reader.Eof());
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "first");
  EXPECT_FALSE(reader.Eof());  // "second" is buffered
  // A new file starts clean: nothing of the first one is left over.
  ASSERT_TRUE(reader.Open(dir.file("b")));
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, "other");
  EXPECT_FALSE(reader.ReadLine(line));
  EXPECT_TRUE(reader.Eof());

  EXPECT_THROW(TFastFileReader(0), core::EArgumentOutOfRangeException);
}

}  // namespace
