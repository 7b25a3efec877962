/*
 * Checks the static stream helpers for copying, converting to strings, hashing and saving, then
 * the streams that create, reopen or delete what lies beneath them. Most tests fill a memory
 * stream, set its position, call one helper and compare the result, the bytes and often the
 * position left behind. Two conventions recur: a start of -1 means the current position, and a
 * size of 0 means everything up to the end. Compressed output and digests are compared with
 * outside tools, and those tests are skipped where the tool is not installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/Streams.h"
#include "crypto/Hash.h"
#include "streams/StreamClasses.h"
#include "streams/StreamTools.h"
#include "tests/streams/PeerTools.h"
#include "tests/streams/StreamFixtures.h"
#include "tests/streams/TestData.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using core::TMemoryStream;
using streams::TStreamTools;

namespace {

// The letters repeat every 26 bytes, and 65535 is not a multiple of 26, so a lost or doubled chunk
// of that size changes the content as well as the length.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

void Fill(TMemoryStream& m, const std::string& data) {
  m.WriteString(data);
  // Writing leaves the position at the end, where a copy from the current position would find
  // nothing.
  m.SetPosition(0);
}

// A stream that takes no bytes at all.
class TFullStream : public TMemoryStream {
 public:
  // The refusal is a plain 0 and no exception, so the caller has to notice it from the count.
  int32_t Write(const void*, int32_t) override { return 0; }
};

TEST(StreamTools, CopyStreamSections) {
  const std::string data = Bytes(50);
  const struct {
    int64_t Start, Size, StartPosition;
    std::string Expected;
  } cases[] = {
      {10, 100, 0, data.substr(10)},  // a Size beyond the end copies the rest
      {10, 5, 0, data.substr(10, 5)},
      {0, 0, 0, data},
      {-1, 0, 20, data.substr(20)},  // from the current position
      {-1, 3, 20, data.substr(20, 3)},
      {50, 0, 0, ""},
      {-1, 0, 50, ""},
  };
  for (const auto& c : cases) {
    TMemoryStream src, dst;
    Fill(src, data);
    src.SetPosition(c.StartPosition);
    // The byte already in the target shows that the copy goes on from the target's position and
    // does not overwrite from 0.
    dst.WriteString(">");
    EXPECT_EQ(TStreamTools::CopyStream(&src, &dst, c.Start, c.Size), int64_t(c.Expected.size()));
    EXPECT_EQ(dst.DataString(), ">" + c.Expected);
  }
}

TEST(StreamTools, CopyStreamOverManyChunks) {
  // Three full chunks of 65535 and a rest of 17 make both the repeated step and the short last one
  // run.
  const std::string data = Bytes(65535 * 3 + 17);
  TMemoryStream src, dst;
  Fill(src, data);
  EXPECT_EQ(TStreamTools::CopyStream(&src, &dst, 0, 0), int64_t(data.size()));
  EXPECT_EQ(dst.DataString(), data);
  TMemoryStream part;
  EXPECT_EQ(TStreamTools::CopyStream(&src, &part, 1, 65535 * 2), 65535 * 2);
  EXPECT_EQ(part.DataString(), data.substr(1, 65535 * 2));
  // The source is left right behind the section, at 1 + 131070 = 131071, so nothing was read ahead
  // of what was asked for.
  EXPECT_EQ(src.GetPosition(), 1 + 65535 * 2);
}

TEST(StreamTools, CopyStreamStopsAtAWriteThatTakesNothing) {
  TMemoryStream src;
  Fill(src, Bytes(100));
  TFullStream full;
  // A write that takes nothing has to end the copy, since retrying it would loop for good.
  EXPECT_EQ(TStreamTools::CopyStream(&src, &full, 0, 0), 0);
  EXPECT_EQ(TStreamTools::CopyStream(&src, &full, 0, 0, true), 0);  // nor compressed output
  EXPECT_EQ(TStreamTools::CopyStream(nullptr, &full, 0, 0), 0);
  EXPECT_EQ(TStreamTools::CopyStream(&src, nullptr, 0, 0), 0);
}

TEST(StreamTools, CopyStreamBetweenFiles) {
  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("in"), Bytes(200000));
  {
    // Both files are closed at the end of this scope, before the result is read back by name.
    core::TFileStream in(dir.file("in"), core::fmOpenRead);
    core::TFileStream out(dir.file("out"), core::fmCreate);
    out.WriteString("head:");
    EXPECT_EQ(TStreamTools::CopyStream(&in, &out, 100, 0), 199900);
  }
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out")), "head:" + Bytes(200000).substr(100));
}

// A target that takes a few bytes per Write still receives everything.
TEST(StreamTools, CopyStreamCompletesPartialWrites) {
  const std::string data = Bytes(150000);
  TMemoryStream src;
  Fill(src, data);
  streamstest::TRecordingStream dst;
  // No single Write takes more than 4000 bytes, so 150000 need at least 38 of them. A copy that
  // stopped at the first short write would end at 4000.
  dst.accept = 4000;
  EXPECT_EQ(TStreamTools::CopyStream(&src, &dst, 0, 0), int64_t(data.size()));
  EXPECT_EQ(dst.DataString(), data);
}

// The deflating copy makes one complete zlib stream, which Python's zlib
// decodes to exactly the section copied.
TEST(StreamTools, CopyStreamCompressesForZlib) {
  if (!streamstest::HaveTool(streamstest::Python())) GTEST_SKIP() << "python3 is not installed";
  const std::string text = streamstest::TextData(300000) + streamstest::RandomData(20000);
  const struct {
    int64_t Start, Size, Position;
    std::string Expected;
  } cases[] = {
      {0, 0, 0, text},
      {10, 65535 * 2, 0, text.substr(10, 65535 * 2)},  // ends exactly on a chunk boundary
      {0, 65535, 0, text.substr(0, 65535)},
      {5, 100, 0, text.substr(5, 100)},
      {-1, 0, int64_t(text.size()), ""},  // at the end: only the end of the stream
      {-1, 1000, 299990, text.substr(299990, 1000)},
  };
  quilltest::TempDir dir;
  std::string names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    TMemoryStream src, packed;
    Fill(src, text);
    src.SetPosition(c.Position);
    const int64_t written = TStreamTools::CopyStream(&src, &packed, c.Start, c.Size, true);
    // When compressing, the result counts the bytes put into the target, not those read from the
    // source.
    EXPECT_EQ(written, packed.GetSize()) << i;
    // This holds for the empty section too, because a zlib stream of no data still has a header
    // and a trailer.
    EXPECT_GT(written, 0) << i;
    quilltest::WriteFileBytes(dir.file("packed" + std::to_string(i)), packed.DataString());
    quilltest::WriteFileBytes(dir.file("expected" + std::to_string(i)), c.Expected);
    names += " " + std::to_string(i);
  }
  // The decoder must reach the end of the stream with no bytes left over, which rules out a cut
  // stream as well as several streams in a row. A mismatch is only printed, so the exit code and
  // the empty output are both checked.
  const char* const kScript = R"(import sys, zlib
for name in sys.argv[1:]:
    d = zlib.decompressobj()
    out = d.decompress(open('packed' + name, 'rb').read())
    if not d.eof or d.unused_data or out != open('expected' + name, 'rb').read():
        print('case', name, 'differs')
)";
  std::string output;
  ASSERT_EQ(streamstest::RunPython(dir, "check.py", kScript, names, &output), 0);
  EXPECT_EQ(output, "");
}

TEST(StreamTools, StreamsToStrings) {
  const std::string data = Bytes(50);
  TMemoryStream memory;
  Fill(memory, data);
  memory.SetPosition(50);
  // A memory stream at its end, asked for all: whole content, position kept.
  EXPECT_EQ(TStreamTools::StreamToString(&memory, 0, 0), data);
  EXPECT_EQ(memory.GetPosition(), 50);
  // With -1 the copy starts at the current position, here 50 of 50, so the whole-content rule
  // above does not apply.
  EXPECT_EQ(TStreamTools::StreamToString(&memory, 0, -1), "");
  std::string s;
  // The size comes before the start here, the reverse of CopyStream: 5 bytes from offset 10, which
  // leaves the position at 15.
  TStreamTools::StreamToString(s, &memory, 5, 10);
  EXPECT_EQ(s, data.substr(10, 5));
  EXPECT_EQ(memory.GetPosition(), 15);
  // The whole content comes back although the position is 15.
  EXPECT_EQ(TStreamTools::MemoryStreamToString(&memory), data);
  EXPECT_EQ(TStreamTools::StreamToString(nullptr), "");
  // Any other stream is copied from StartPos on.
  streamstest::TChunkySource chunky(data, {3});
  EXPECT_EQ(TStreamTools::StreamToString(&chunky, 0, 20), data.substr(20));

  // The explicit length keeps the zero byte inside the string, and the new stream starts at 0,
  // ready to be read.
  auto stream = TStreamTools::StringToStream(std::string("a\0b", 3));
  EXPECT_EQ(stream->GetPosition(), 0);
  EXPECT_EQ(stream->DataString(), std::string("a\0b", 3));

  TMemoryStream target;
  EXPECT_EQ(TStreamTools::WriteString("text", &target), 4);
  EXPECT_EQ(TStreamTools::WriteByte('!', &target), 1);
  EXPECT_EQ(TStreamTools::WriteBuffer("xyz", 2, &target), 2);
  EXPECT_EQ(target.DataString(), "text!xy");
}

TEST(StreamTools, ReadBufferTellsTheEnd) {
  // The end is reported only when fewer bytes came than were asked for. Asking for 4 of 4 is
  // complete and gives false, and so does a count of 0 or less.
  const struct {
    int64_t Count, Expected;
    bool AtEnd;
  } cases[] = {{10, 4, true}, {4, 4, false}, {3, 3, false}, {0, 0, false}, {-1, 0, false}};
  for (const auto& c : cases) {
    // The source gives one byte at a time, so the helper must go on reading until the count is
    // reached or nothing more comes.
    streamstest::TChunkySource src("abcd", {1});
    char buffer[16];
    // The flag starts as the opposite of what is expected, so a call that left it unset would
    // fail.
    bool at_end = !c.AtEnd;
    EXPECT_EQ(TStreamTools::ReadBuffer(&src, buffer, c.Count, at_end), c.Expected) << c.Count;
    EXPECT_EQ(at_end, c.AtEnd) << c.Count;
  }
}

TEST(StreamTools, FilesAndSections) {
  quilltest::TempDir dir;
  TMemoryStream src;
  Fill(src, Bytes(1000));
  src.SetPosition(100);
  // Saving starts at the current position: 1000 - 100 = 900 bytes.
  EXPECT_EQ(TStreamTools::SaveStreamToFile(&src, dir.file("saved")), 900);
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("saved")), Bytes(1000).substr(100));
  // Again the size comes first: 10 bytes from offset 5 of the file, which is offset 105 of the
  // original data.
  EXPECT_EQ(TStreamTools::LoadFileSection(dir.file("saved"), 10, 5), Bytes(1000).substr(105, 10));
  EXPECT_EQ(TStreamTools::LoadFileSection(dir.file("saved")), Bytes(1000).substr(100));
  EXPECT_EQ(
      quilltest::MessageOf([&] { TStreamTools::LoadFileSection(dir.file("none")); }),
      "EFOpenError: Unable to open file \"" + dir.file("none") + "\": No such file or directory");
  EXPECT_EQ(quilltest::MessageOf([&] {
              // The directory "no" does not exist, so the file cannot be created. Only the first
              // 14 characters are compared, which is the exception class and its colon.
              TStreamTools::SaveStreamToFile(&src, dir.file("no/dir"));
            }).substr(0, 14),
            "EFCreateError:");
}

TEST(StreamTools, StreamToVirtualFileAndDrain) {
  const std::string data = streamstest::RandomData(1048576);
  TMemoryStream src;
  Fill(src, data);
  src.SetPosition(500);  // rewound first
  auto copy = TStreamTools::StreamToVirtualFile(&src);
  // 1048576 bytes exceed the threshold of 0xA0000, which is 655360, so the copy has moved out of
  // memory.
  EXPECT_FALSE(copy->IsInMemory());
  EXPECT_EQ(copy->Threshold(), 0xA0000);
  // The copy is left at its end, so a caller must rewind it before reading.
  EXPECT_EQ(copy->GetPosition(), 1048576);
  EXPECT_EQ(TStreamTools::StreamToString(copy.get(), 0, 0), data);

  streamstest::TChunkySource chunky(Bytes(10000), {700});
  TStreamTools::DrainStream(&chunky);
  EXPECT_EQ(chunky.GetPosition(), 10000);
  // A null stream is accepted and there is nothing to do.
  TStreamTools::DrainStream(nullptr);
}

// The digests of a stream from its position against md5sum and sha1sum.
TEST(StreamTools, HashOfStreamMatchesTheTools) {
  for (const char* tool : {"md5sum", "sha1sum"}) {
    if (!streamstest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string data = streamstest::RandomData(200003);
  const struct {
    const crypto::THashClass& Class;
    const char* Tool;
  } cases[] = {{crypto::THash_MD5::Class(), "md5sum"}, {crypto::THash_SHA1::Class(), "sha1sum"}};
  for (const auto& c : cases) {
    const std::string expected = streamstest::ToolDigest(c.Tool, data.substr(7));
    ASSERT_NE(expected, "") << c.Tool;
    streamstest::TChunkySource src(data, {0});
    // Hashing starts at the current position, so the tool gets the data without its first 7 bytes,
    // and the count is 199996.
    src.SetPosition(7);
    int64_t count = -1;
    EXPECT_EQ(TStreamTools::HashOfStream(&src, c.Class, &count), expected);
    EXPECT_EQ(count, int64_t(data.size()) - 7);
  }
  // Starting from -1 shows that the count is set to 0 even when there is no stream.
  int64_t count = -1;
  EXPECT_EQ(TStreamTools::HashOfStream(nullptr, crypto::THash_MD5::Class(), &count), "");
  EXPECT_EQ(count, 0);
}

TEST(TemporaryFileStream, RemovesItsFile) {
  quilltest::TempDir dir;
  const std::string name = dir.file("temp");
  {
    // The file exists while the stream lives and is removed when the scope ends.
    streams::TTemporaryFileStream file(name, core::fmCreate);
    file.WriteString("data");
    EXPECT_TRUE(quilltest::PathExists(name));
  }
  EXPECT_FALSE(quilltest::PathExists(name));
}

// A late stream made of a memory stream holding "late".
class TLateMemory : public streams::TLateStream {
 public:
  // Counts the calls of CreateStream, so a test can tell one lasting stream from a new one for
  // each use.
  int made = 0;

 protected:
  std::unique_ptr<core::TStream> CreateStream() override {
    ++made;
    return TStreamTools::StringToStream("late");
  }
};

TEST(LateStream, MakesItsStreamOnFirstUse) {
  TLateMemory late;
  // Construction makes no stream. The first Seek does, and its answer of 4 is the length of
  // "late".
  EXPECT_FALSE(late.HasStream());
  EXPECT_EQ(late.Seek(0, core::soEnd), 4);
  EXPECT_EQ(late.Seek(1, core::soBeginning), 1);
  // Reading on from position 1 gives "ate", so the position set by the Seek before belongs to the
  // same stream. One creation served all three calls.
  EXPECT_EQ(TStreamTools::StreamToString(&late, 0, -1), "ate");
  EXPECT_EQ(late.made, 1);
}

TEST(FileStreamReleasable, ReopensWithoutLosingContent) {
  quilltest::TempDir dir;
  streams::TFileStreamReleasable file(dir.file("rel"), core::fmCreate);
  // Even with fmCreate the constructor opens nothing. The first write does.
  EXPECT_FALSE(file.IsOpen());
  file.WriteString("first");
  file.Release();
  EXPECT_FALSE(file.IsOpen());
  // The reopening starts at 0 and does not empty the file.
  EXPECT_EQ(file.GetPosition(), 0);
  EXPECT_EQ(TStreamTools::StreamToString(&file, 0, 0), "first");
  // Moving to the end first makes the new text an addition, wherever the read before left the
  // position.
  file.Seek(0, core::soEnd);
  file.WriteString("+more");
  file.Release();
  // The release closed the file, so its bytes can be compared from outside while the object still
  // exists.
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("rel")), "first+more");

  // A missing file raises no error here, since opening waits for the first use, which is the
  // GetPosition call below.
  streams::TFileStreamReleasable missing(dir.file("none"), core::fmOpenRead);
  EXPECT_EQ(quilltest::MessageOf([&] { missing.GetPosition(); }).substr(0, 12), "EFOpenError:");
}

}  // namespace
