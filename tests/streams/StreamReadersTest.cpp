/*
 * Drives the line reader, the writers and the line and byte copier over in-memory sources and
 * targets, and checks returned counts, positions, end state and the exact bytes. Sources hand out
 * their data in chosen piece sizes, since a result must not depend on where one fill of the buffer
 * stops and the next begins. Hand-written cases pin single rules, and a random script then
 * compares the reader with the naive model. The boolean last argument of a reader or writer says
 * whether it owns its stream, so targets inspected afterwards are passed with false or outlived by
 * their raw pointer.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/Streams.h"
#include "crypto/Hash.h"
#include "streams/StreamTools.h"
#include "tests/streams/StreamFixtures.h"
#include "tests/streams/StreamReaderModel.h"
#include "tests/support/Exceptions.h"

using core::TMemoryStream;
using streams::TBufferedWriter;
using streams::TStreamIO;
using streams::TStreamReader;
using streams::TStreamReaderWriter;
using streams::TStreamWriter;
using streamstest::TChunkySource;
using streamstest::TRecordingStream;

namespace {

// Every line ReadLine gives until the end (LastLineLength 0), with its
// LastLineLength.
std::vector<std::pair<std::string, int32_t>> AllLines(TStreamReader& Reader) {
  std::vector<std::pair<std::string, int32_t>> lines;
  std::string line;
  for (;;) {
    Reader.ReadLine(line);
    // The text cannot mark the end, because an empty line is "" too. Its length still counts the
    // line end, 1 for LF and 2 for CRLF, so only 0 means nothing was left.
    if (Reader.LastLineLength() == 0) break;
    lines.emplace_back(line, Reader.LastLineLength());
  }
  return lines;
}

// The piece sizes a source delivers: one byte at a time, odd sizes that put
// line ends and CRs on fill edges, and whole buffers.
const std::vector<std::vector<int32_t>> kChunkings = {{1}, {3, 1, 7}, {2047, 2}, {0}};

TEST(StreamReader, LinesAcrossChunkings) {
  using Lines = std::vector<std::pair<std::string, int32_t>>;
  const std::string long_line(70000, 'x');
  // A CR that a fill leaves at the buffer's last byte, its LF in the next.
  const std::string edge = std::string(2047, 'e') + "\r\nz";
  // The number beside each line counts the bytes consumed, line end included, even when Keep is
  // false and the text lacks it: "a\r\n" gives "a" and 3. A run without LF is cut at 65536 bytes,
  // so 70000 bytes give 65536 and 4464, or 4465 when an LF follows.
  const struct {
    std::string Data;
    bool Keep;
    Lines Expected;
  } cases[] = {
      {"a\r\nb\nc", false, {{"a", 3}, {"b", 2}, {"c", 1}}},
      {"a\r\nb\nc", true, {{"a\r\n", 3}, {"b\n", 2}, {"c", 1}}},
      {"\r\n\n", false, {{"", 2}, {"", 1}}},
      {"x\ry\n\r", false, {{"x\ry", 4}, {"\r", 1}}},  // a CR not before the LF stays
      {"\r\r\n", false, {{"\r", 3}}},
      {long_line, false, {{long_line.substr(0, 65536), 65536}, {long_line.substr(65536), 4464}}},
      {long_line + "\n",
       false,
       {{long_line.substr(0, 65536), 65536}, {long_line.substr(65536), 4465}}},
      {edge, false, {{std::string(2047, 'e'), 2049}, {"z", 1}}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // The same expectation holds for every piece size, so a line end split between two fills must
    // come out like an unsplit one.
    for (const auto& chunks : kChunkings) {
      TStreamReader reader(new TChunkySource(c.Data, chunks), true);
      reader.SetKeepLineEnds(c.Keep);
      EXPECT_EQ(AllLines(reader), c.Expected) << c.Data.size() << " bytes, chunk " << chunks[0];
      // AllLines stops on a ReadLine that found nothing, and that call needed a byte past the
      // data, so the end is known here even for the empty source.
      EXPECT_TRUE(reader.Eof());
      EXPECT_EQ(reader.GetPosition(), int64_t(c.Data.size()));
    }
  }
}

TEST(StreamReader, PeekConsumesNothingAndFeedsNoListener) {
  for (const auto& chunks : kChunkings) {
    TStreamReader reader(new TChunkySource("first\r\nlast", chunks), true);
    auto hash = crypto::THash_MD5::Class().Create();
    hash->Init();
    reader.SetHashListener(hash.get());
    std::string peeked, line;
    reader.ReadLine(peeked, true);
    EXPECT_EQ(reader.GetPosition(), 0);
    // A peek reports the full length too: 5 letters and CRLF make 7, while the position stays 0.
    EXPECT_EQ(reader.LastLineLength(), 7);
    reader.ReadLine(line);
    EXPECT_EQ(line, peeked);
    EXPECT_EQ(reader.GetPosition(), 7);
    // The last, unterminated line: peeked, then still there for Read.
    reader.ReadLine(peeked, true);
    EXPECT_EQ(peeked, "last");
    // The peek had to look past the data to learn that no LF follows, yet four bytes are unread,
    // so this is not the end.
    EXPECT_FALSE(reader.Eof());
    char bytes[16];
    ASSERT_EQ(reader.Read(bytes, 16), 4);
    EXPECT_EQ(std::string(bytes, 4), "last");
    EXPECT_TRUE(reader.Eof());
    hash->Done();
    // Only "first\r\n" reaches the hash, and once. The two peeks add nothing, and neither do the
    // four bytes taken by Read.
    EXPECT_EQ(hash->DigestStr(0), crypto::THash_MD5::Class().CalcString(nullptr, "first\r\n"));
  }
}

TEST(StreamReader, EofOnlyAfterAReadPastTheEnd) {
  TStreamReader reader(new TChunkySource("ab\n"), true);
  std::string line;
  reader.ReadLine(line);
  EXPECT_EQ(line, "ab");
  // The LF is the last byte, so the line was complete without asking for more. A loop that tests
  // only Eof() therefore makes one more ReadLine, which gives "" with length 0.
  EXPECT_FALSE(reader.Eof());
  reader.ReadLine(line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.LastLineLength(), 0);
  EXPECT_TRUE(reader.Eof());
}

TEST(StreamReader, TypedReads) {
  std::string data(2046, 'p');
  data += std::string("\x01\x02\x03\x04", 4);
  for (const auto& chunks : kChunkings) {
    // Across the first buffer's edge: all four bytes, little-endian.
    TStreamReader reader(new TChunkySource(data, chunks), true);
    char skip[2046];
    // Read may return fewer bytes than asked, just one with the first chunking, so the skip loops
    // until exactly 2046 are gone. The four-byte value then lies across offset 2048, two bytes on
    // either side.
    for (int done = 0; done < 2046;) done += reader.Read(skip, 2046 - done);
    EXPECT_EQ(reader.ReadDWord(), 0x04030201u);
    EXPECT_FALSE(reader.Eof());  // complete: no read went past the end
  }
  for (const auto& chunks : kChunkings) {
    TStreamReader reader(new TChunkySource(std::string("\xAA\xBB", 2), chunks), true);
    EXPECT_EQ(reader.ReadDWord(), 0xBBAAu);  // short: the low 16 bits
    EXPECT_TRUE(reader.Eof());               // and the caller can tell
    // At the end a typed read gives 0, which looks like a real zero byte. Only Eof() tells them
    // apart.
    EXPECT_EQ(reader.ReadByte(), 0);
  }
  // Eleven bytes are exactly 1 + 2 + 8, so the three reads use up the data without needing a byte
  // beyond it, and Eof() stays false.
  TStreamReader reader(new TChunkySource("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", {0}),
                       true);
  EXPECT_EQ(reader.ReadByte(), 0x01);
  EXPECT_EQ(reader.ReadWord(), 0x0302);
  EXPECT_EQ(reader.ReadQWord(), 0x0B0A090807060504u);
  EXPECT_FALSE(reader.Eof());
}

TEST(StreamReader, StringsAndCounts) {
  const struct {
    int32_t Count;
    std::string Expected;
  } cases[] = {{4, "abcd"}, {100, "abcdefgh"}, {0, ""}, {-5, ""}};
  for (const auto& c : cases) {
    TStreamReader reader(new TChunkySource("abcdefgh", {0}), true);
    // The old text must go even when the count is 0 or negative and nothing is read.
    std::string s = "old";
    reader.ReadString(s, c.Count);
    EXPECT_EQ(s, c.Expected) << c.Count;
    std::u16string w = u"old";
    // Five bytes hold two UTF-16 units and one odd byte. Counts 4 and 100 ask for more than that,
    // and both get "ab" without the half unit.
    TStreamReader wide(new TChunkySource(std::string("a\0b\0c", 5), {0}), true);
    wide.ReadWideString(w, c.Count);
    EXPECT_EQ(w, c.Count <= 0 ? u"" : u"ab") << c.Count;
    char buffer[8];
    EXPECT_EQ(reader.Read(buffer, c.Count < 0 ? c.Count : 0), 0);
  }
  // A length taken from outside data costs no more than one buffer.
  TStreamReader reader(new TChunkySource("xyz", {0}), true);
  std::string s;
  reader.ReadString(s, 0x7FFFFFFF);
  EXPECT_EQ(s, "xyz");
}

TEST(StreamReader, PositionAndSeek) {
  auto* source = new TMemoryStream;
  source->WriteString(std::string(200, 's'));
  // The reader is built on a source that already stands at 100, yet its own position starts at 0.
  // After a Seek the answers are offsets in the source: 5 before the end of 200 is 195.
  source->SetPosition(100);
  TStreamReader reader(source, true);
  EXPECT_EQ(reader.GetPosition(), 0);
  EXPECT_EQ(reader.Seek(0, core::soBeginning), 0);
  EXPECT_EQ(reader.Seek(10, core::soCurrent), 10);
  EXPECT_EQ(reader.GetPosition(), 10);
  EXPECT_EQ(reader.Seek(-5, core::soEnd), 195);
  std::string line;
  reader.ReadLine(line);
  EXPECT_EQ(line, std::string(5, 's'));
  // The last five bytes have no LF, so ReadLine had to look past them and found the end.
  EXPECT_TRUE(reader.Eof());
  EXPECT_EQ(reader.Seek(0, core::soBeginning), 0);  // clears the end
  EXPECT_FALSE(reader.Eof());
}

TEST(StreamReader, AFailedSeekKeepsTheBuffer) {
  TStreamReader reader(new streamstest::TNoSeekSource("one\ntwo\n"), true);
  std::string line;
  reader.ReadLine(line);
  // The refused seek must leave the bytes already fetched and the position alone. "two" is still
  // delivered, and the position goes on from 4 to 8.
  EXPECT_EQ(reader.Seek(0, core::soBeginning), -1);
  EXPECT_EQ(reader.GetSize(), -1);
  reader.ReadLine(line);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(reader.GetPosition(), 8);
}

TEST(StreamReader, CreationAndWriting) {
  EXPECT_EQ(quilltest::MessageOf([] { TStreamReader reader(nullptr, false); }),
            "Exception: TStreamReader.Create - stream must be provided.");
  TMemoryStream target;
  TStreamReader reader(&target, false);
  // A plain reader takes no bytes. Write says so by returning 0, while WriteBuffer, which has to
  // place all of them, raises an exception.
  EXPECT_EQ(reader.Write("x", 1), 0);
  EXPECT_EQ(quilltest::MessageOf([&] { reader.WriteBuffer("x", 1); }),
            "EWriteError: Stream write error");
}

// The reader against the naive model: random data dense in LF and CR, random
// pieces, random operations.
TEST(StreamReader, AgreesWithANaiveModel) {
  // The fixed seed makes each run produce the same rounds, so a reported round number is enough to
  // repeat a failure.
  std::mt19937 gen(26);
  for (int round = 0; round < 300; ++round) {
    const size_t size = round % 10 == 0 ? 70000 + gen() % 3000 : gen() % 5000;
    std::string data(size, '\0');
    for (auto& c : data) {
      const unsigned r = gen() % 16;
      c = r == 0 ? '\n' : r == 1 ? '\r' : char('a' + r);
    }
    // Every tenth round gets 67000 bytes in a row without LF, more than the 65536 a single line
    // may hold, so the cutting of long lines can come up as well.
    if (round % 10 == 0) std::fill(data.begin() + 1000, data.begin() + 68000, 'L');
    std::vector<int32_t> chunks;
    for (int i = 0; i < 4; ++i) chunks.push_back(int32_t(gen() % (i == 3 ? 9000 : 40)));
    std::vector<uint8_t> ops(200);
    // The low three bits of a byte pick the operation and the upper five its argument, so every
    // byte value is a valid step.
    for (auto& op : ops) op = uint8_t(gen());
    EXPECT_EQ(streamstest::RunReaderScript(data, ops, chunks), "") << "round " << round;
  }
}

TEST(StreamReaderWriter, WritesThroughAndCountsPositions) {
  TMemoryStream target;
  TStreamReaderWriter writer(&target, false);
  // The result counts the text without the CRLF that is added, so it is 3 although 5 bytes go out.
  // The position counts all of them: 5 + 3 + 1 gives the 9 below.
  EXPECT_EQ(writer.WriteLine("abc"), 3);
  writer.SetKeepLineEnds(true);
  EXPECT_EQ(writer.WriteLine("de\n"), 3);
  EXPECT_EQ(writer.WriteByte('!'), 1);
  EXPECT_EQ(writer.GetPosition(), 9);
  // With tracking off the bytes still reach the target, but the position stays at 9.
  writer.SetNoPositionTracking(true);
  EXPECT_EQ(writer.WriteString("xy"), 2);
  EXPECT_EQ(writer.GetPosition(), 9);
  EXPECT_EQ(writer.Write("z", -1), 0);
  EXPECT_EQ(target.DataString(), "abc\r\nde\n!xy");
}

TEST(BufferedWriter, FlushesAgainstARecordingStream) {
  using Writes = std::vector<int32_t>;
  const struct {
    Writes Sizes;
    Writes Returns, Flushed;
  } cases[] = {
      {{10, 10}, {10, 10}, {10}},      // the second write flushes the first
      {{10, 16}, {10, 16}, {10, 16}},  // as large as the buffer: flush, then straight
      {{5, 5, 6}, {5, 5, 6}, {}},      // exactly full stays buffered
      {{5, 5, 6, 1}, {5, 5, 6, 1}, {16}}, {{40}, {40}, {40}}, {{0, -3}, {0, 0}, {}},
  };
  const std::string bytes(64, 'w');
  for (const auto& c : cases) {
    TRecordingStream target;
    {
      // The buffer holds 16 bytes. The writer lives in an inner scope, so the flushes made by
      // Write are checked first and the one made by its destruction afterwards.
      TBufferedWriter writer(&target, 16, false);
      Writes returns;
      for (const int32_t size : c.Sizes) returns.push_back(writer.Write(bytes.data(), size));
      EXPECT_EQ(returns, c.Returns);
      EXPECT_EQ(target.writes, c.Flushed);
    }
    int64_t total = 0;
    // A negative size writes nothing, so it must not lower the expected total.
    for (const int32_t size : c.Sizes) total += std::max(size, 0);
    EXPECT_EQ(target.GetSize(), total);  // destruction flushed the rest
  }
}

TEST(BufferedWriter, ReportsAFailedFlush) {
  TRecordingStream target;
  target.refuse = true;
  TBufferedWriter writer(&target, 16, false);
  EXPECT_EQ(writer.Write("0123456789", 10), 10);
  // 10 + 10 exceeds 16, so the buffer must be flushed first, and the target refuses. The call
  // gives -1 and keeps neither piece, which is why the next ten bytes fit again.
  EXPECT_EQ(writer.Write("0123456789", 10), -1);
  EXPECT_EQ(writer.Write("0123456789", 10), 10);
  // Even a seek by 0 flushes first, so it fails while the target refuses.
  EXPECT_EQ(writer.Seek(0, core::soCurrent), -1);
  EXPECT_TRUE(writer.Flush());  // the failed flush emptied the buffer
}

TEST(BufferedWriter, ReadsBackWhatItWrote) {
  TMemoryStream target;
  TBufferedWriter writer(&target, 0, false);
  // A buffer size of 0 selects the default of 65536.
  EXPECT_EQ(writer.BufferSize(), 65536);
  writer.WriteLine("one");
  writer.WriteLine("two");
  EXPECT_EQ(target.GetSize(), 0);
  // The seek is what sends the ten buffered bytes to the target. Without it ReadLine would have
  // nothing to read back.
  EXPECT_EQ(writer.Seek(0, core::soBeginning), 0);
  std::string line;
  writer.ReadLine(line);
  EXPECT_EQ(line, "one");
  writer.ReadLine(line);
  EXPECT_EQ(line, "two");
}

TEST(StreamIO, CopiesLinesAndBytes) {
  TMemoryStream target;
  {
    // The copier owns the reader and the writer, but the writer does not own the target, so the
    // target can be read after the scope ends.
    TStreamIO io(new TStreamReader(new TChunkySource("a\nb\r\n\nc", {2}), true),
                 new TStreamReaderWriter(&target, false), true, true);
    EXPECT_TRUE(io.CopyLines());
  }
  EXPECT_EQ(target.DataString(), "a\r\nb\r\n\r\nc\r\n");

  TMemoryStream kept;
  {
    TStreamIO io(new TStreamReader(new TChunkySource("a\nb\r\nc", {2}), true),
                 new TStreamReaderWriter(&kept, false), true, true);
    // The setting has to reach both sides: the reader leaves the line ends in the text and the
    // writer adds none, so the last line stays unterminated.
    io.SetKeepLineEnds(true);
    EXPECT_TRUE(io.KeepLineEnds());
    EXPECT_TRUE(io.CopyLines());
  }
  EXPECT_EQ(kept.DataString(), "a\nb\r\nc");

  const std::string data(100000, 'q');
  // Here a count of 0 copies nothing, and a count beyond the data stops at its 100000 bytes.
  const struct {
    int64_t Count, Expected;
  } cases[] = {{0, 0}, {-1, 0}, {10, 10}, {40000, 40000}, {200000, 100000}};
  for (const auto& c : cases) {
    TMemoryStream bytes;
    TStreamIO io(new TStreamReader(new TChunkySource(data, {0}), true),
                 new TStreamReaderWriter(&bytes, false), true, true);
    EXPECT_EQ(io.CopyBytes(c.Count), c.Expected);
    EXPECT_EQ(bytes.GetSize(), c.Expected);
  }
}

TEST(StreamIO, StopsAtAShortWrite) {
  TRecordingStream target;
  target.accept = 3;
  TStreamIO lines(new TStreamReader(new TChunkySource("abcdef\nxy\n"), true),
                  new TStreamReaderWriter(&target, false), true, true);
  EXPECT_FALSE(lines.CopyLines());
  // The first line is cut short after 3 bytes, and copying ends there. Going on to "xy" would
  // leave a hole in the output.
  EXPECT_EQ(target.writes.size(), 1u);

  TRecordingStream short_target;
  short_target.accept = 1000;
  TStreamIO bytes(new TStreamReader(new TChunkySource(std::string(5000, 'b'), {0}), true),
                  new TStreamReaderWriter(&short_target, false), true, true);
  // A short write is not retried: the result is the 1000 bytes the target took out of 5000.
  EXPECT_EQ(bytes.CopyBytes(5000), 1000);
  EXPECT_EQ(quilltest::MessageOf([] { TStreamIO io(nullptr, nullptr, false, false); }),
            "Exception: TStreamIO.Create - reader and writer must be provided.");
}

TEST(StreamWriter, WritesBytesAndLines) {
  auto* target = new TMemoryStream;
  TStreamWriter writer(target, true);
  writer.WriteString("head ");
  writer.WriteLine("line");
  writer.WriteByte('.');
  EXPECT_EQ(writer.Write("ab", 2), 2);
  // The text is in the target while the writer still lives and without any flush, so this writer
  // holds nothing back.
  EXPECT_EQ(target->DataString(), "head line\r\n.ab");
}

}  // namespace
