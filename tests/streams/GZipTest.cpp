/*
 * Checks gzip members in both directions: what the library writes is examined byte by byte and
 * read back, and members built by hand, damaged on purpose or made by other programs are given to
 * its reader. Read gathers the content and header fields of a decoded member, so most tests
 * compare its result with what went in. HandMadeMember puts a member together without the
 * library's gzip writer, which lets the optional header fields be tested apart from it. The peer
 * tests exchange files with the gzip program and Python's gzip module in a temporary folder, and
 * are skipped when the tool is missing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "streams/Zlibex.h"
#include "system/DateUtils.h"
#include "tests/streams/PeerTools.h"
#include "tests/streams/TestData.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"

using namespace streams;
using quilltest::MessageOf;
using streamstest::RandomData;
using streamstest::ShellQuote;
using streamstest::TextData;

namespace {

constexpr uint32_t kTime = 1234567890;  // 2009-02-13 23:31:30 UTC

// The lowest byte goes first, as gzip stores its numbers: kTime is 0x499602D2 and becomes D2 02 96
// 49.
std::string LE32(uint32_t V) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(V >> (8 * i))));
  return s;
}

struct TMember {
  std::string Content, FileName, Comment;
  // Starts at -1, so that a 0 after reading must have come from the reader.
  core::TDateTime DateTime = -1;
};

TMember Read(const std::string& Data) {
  TMember m;
  m.Content = GZipDecompressStringEx(Data, m.FileName, m.Comment, m.DateTime);
  return m;
}

// A member made by hand with every optional header field: an extra field, a
// name, a comment and the header CRC.
std::string HandMadeMember(const std::string& Content) {
  // The flags add up to 0x1E: header CRC, extra field, name and comment. The fields must follow in
  // the order the format fixes: extra, name, comment, CRC.
  std::string header = {char(0x1F), char(0x8B), char(8), char(0x02 | 0x04 | 0x08 | 0x10)};
  header += LE32(kTime);
  header += {char(2), char(3)};            // XFL: best compression; OS: Unix
  // Six bytes follow: two of id, two of length and two of data.
  header += {char(6), char(0)};            // XLEN
  // The length is given because the literal contains a zero byte, where the string would otherwise
  // end.
  header += std::string("AB\x02\0xy", 6);  // one subfield: id "AB", two bytes
  header += std::string("hand.txt") + '\0' + "made by hand" + '\0';
  // Taken over everything written so far, so it must come after the last field. Only the low 16
  // bits of the CRC-32 are stored.
  const uint32_t header_crc = CRC32OfString(header);
  header += {char(header_crc & 0xFF), char((header_crc >> 8) & 0xFF)};
  return header + DeflateRawString(Content) + LE32(CRC32OfString(Content)) +
         LE32(uint32_t(Content.size()));
}

}  // namespace

TEST(GZip, PlainMemberHeader) {
  const std::string member = GZipCompressString("data");
  // With no name, comment or time, everything after the magic and the method 8 is zero. The
  // explicit length 10 keeps those zeros in the expected string.
  EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\0", 10));
  const TMember m = Read(member);
  EXPECT_EQ(m.Content, "data");
  EXPECT_EQ(m.FileName, "");
  EXPECT_EQ(m.Comment, "");
  // A zero time field means that no time was stored, and it is read as 0, not as a date in 1970.
  EXPECT_EQ(m.DateTime, 0);
  EXPECT_EQ(GZipDecompressString(GZipCompressString("")), "");
}

TEST(GZip, NameCommentAndTime) {
  const core::TDateTime when = sys::UnixToDateTime(kTime, false);
  const std::string member = GZipCompressString(TextData(10000), "name.txt", "a comment", when);
  EXPECT_EQ(uint8_t(member[3]), 0x18);  // FNAME | FCOMMENT
  // The time field is bytes 4 to 7 of the header.
  EXPECT_EQ(member.substr(4, 4), LE32(kTime));
  const TMember m = Read(member);
  EXPECT_EQ(m.Content, TextData(10000));
  EXPECT_EQ(m.FileName, "name.txt");
  EXPECT_EQ(m.Comment, "a comment");
  EXPECT_EQ(m.DateTime, when);

  // A field cannot hold a zero byte: it ends there, and the member stays whole.
  const TMember cut = Read(GZipCompressString("x", std::string("a\0b", 3), std::string("c\0d", 3)));
  EXPECT_EQ(cut.FileName, "a");
  EXPECT_EQ(cut.Comment, "c");
  EXPECT_EQ(cut.Content, "x");
}

TEST(GZip, MalformedMembers) {
  const std::string good = GZipCompressString("some content", "n");
  std::string bad_crc = good;
  // The trailer is the CRC, then the size, four bytes each. Eight from the end is therefore the
  // lowest byte of the CRC, and four from the end the lowest of the size; one flipped bit spoils
  // either.
  bad_crc[bad_crc.size() - 8] = char(bad_crc[bad_crc.size() - 8] ^ 1);
  std::string bad_size = good;
  bad_size[bad_size.size() - 4] = char(bad_size[bad_size.size() - 4] ^ 1);
  // Replaces only the flag byte and leaves the rest of the member as it was.
  const auto with_flags = [&](int flags) {
    std::string s = good;
    s[3] = char(flags);
    return s;
  };
  const struct {
    const char* Name;
    std::string Data;
  } cases[] = {
      {"nine bytes", good.substr(0, 9)},
      {"wrong magic", "\x1F\x8C" + good.substr(2)},
      {"not deflate", "\x1F\x8B\x07" + good.substr(3)},
      {"reserved flag 0x20", with_flags(0x20)},
      {"reserved flag 0x40", with_flags(0x40)},
      {"reserved flag 0x80", with_flags(0x80)},
      {"no deflate data", good.substr(0, 10) + LE32(0) + LE32(0)},
      {"name without its end", with_flags(0x08).substr(0, 10) + std::string(20, 'n')},
      {"trailer CRC wrong", bad_crc},
      {"trailer size wrong", bad_size},
  };
  // Whatever the damage, the reader raises the same message; the case name tells which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf([&] { GZipDecompressString(c.Data); }), "EZDecompressionError: data error")
        << c.Name;
}

TEST(GZip, MemberWithoutTrailerStillDecodes) {
  const std::string content = TextData(50000);
  const std::string member = GZipCompressString(content, "x");
  // Drops exactly the trailer. The deflate data marks its own end, so the content is complete,
  // though nothing is left to check it against.
  EXPECT_EQ(GZipDecompressString(member.substr(0, member.size() - 8)), content);
  // Cut deeper, the deflate data is incomplete either way.
  EXPECT_EQ(MessageOf([&] { GZipDecompressString(member.substr(0, member.size() - 20)); }),
            "EZDecompressionError: buffer error");
}

TEST(GZip, HandMadeMemberWithExtraFieldAndHeaderCRC) {
  const std::string content = TextData(3000);
  // To reach the name, the reader has to step over the extra field by its length, and the header
  // CRC must not be taken for compressed data.
  const TMember m = Read(HandMadeMember(content));
  EXPECT_EQ(m.Content, content);
  EXPECT_EQ(m.FileName, "hand.txt");
  EXPECT_EQ(m.Comment, "made by hand");
  EXPECT_EQ(m.DateTime, sys::UnixToDateTime(kTime, false));
}

// gzip(1) reads our members (name and time shown by gzip -lvN) and the
// hand-made one; we read its members.
TEST(GZipPeers, GzipTool) {
  if (!streamstest::HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
  quilltest::TempDir dir;
  std::string out;
  // Empty, well compressible and incompressible contents make the deflate data take different
  // forms.
  for (const std::string& content : {std::string(), TextData(300000), RandomData(100000)}) {
    SCOPED_TRACE(content.size());
    quilltest::WriteFileBytes(
        dir.file("ours.gz"),
        GZipCompressString(content, "inner.txt", "comment", sys::UnixToDateTime(kTime, false)));
    // The -t pass checks the CRC and size; only then does -dc write the content to out.
    ASSERT_EQ(streamstest::RunShell(dir, "gzip -t ours.gz && gzip -dc ours.gz", &out), 0);
    EXPECT_EQ(out, content);
    // gzip prints local time, so the zone is fixed: east of UTC, 23:31 could already be 14
    // February.
    ASSERT_EQ(streamstest::RunShell(dir, "TZ=UTC gzip -lvN ours.gz", &out), 0);
    EXPECT_NE(out.find("Feb 13 23:31"), std::string::npos) << out;
    EXPECT_NE(out.find("inner.txt"), std::string::npos) << out;

    quilltest::WriteFileBytes(dir.file("theirs.txt"), content);
    for (const char* level : {"-1", "-6", "-9"}) {
      // Sets the file's time to kTime, since gzip takes the stored name and time from the file.
      // With -c the source stays in place for the next level.
      ASSERT_EQ(streamstest::RunShell(dir, "touch -d @1234567890 theirs.txt && gzip -c " +
                                               std::string(level) + " theirs.txt > theirs.gz"),
                0);
      const TMember m = Read(quilltest::ReadFileBytes(dir.file("theirs.gz")));
      EXPECT_EQ(m.Content, content);
      EXPECT_EQ(m.FileName, "theirs.txt");
      EXPECT_EQ(m.DateTime, sys::UnixToDateTime(kTime, false));
    }
  }
  quilltest::WriteFileBytes(dir.file("hand.gz"), HandMadeMember("hand-made content"));
  ASSERT_EQ(streamstest::RunShell(dir, "gzip -dc hand.gz", &out), 0);
  EXPECT_EQ(out, "hand-made content");
}

// Python's gzip module: it reads our members, we read its members.
TEST(GZipPeers, PythonGzipModule) {
  if (!streamstest::HaveTool(streamstest::Python())) GTEST_SKIP() << "python3 is not installed";
  quilltest::TempDir dir;
  // In read mode the time is added after the content, and only after g.read(), because the module
  // knows it once the header has been read.
  const char* const kScript = R"(import gzip, io, sys
mode, source, target = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(source, 'rb').read()
if mode == 'write':
    b = io.BytesIO()
    with gzip.GzipFile(filename='py.txt', mode='wb', fileobj=b, mtime=1234567890) as g:
        g.write(data)
    out = b.getvalue()
else:
    with gzip.GzipFile(fileobj=io.BytesIO(data)) as g:
        out = g.read() + b'|%d' % g.mtime
open(target, 'wb').write(out)
)";
  for (const std::string& content : {std::string(), TextData(100000), RandomData(20000)}) {
    SCOPED_TRACE(content.size());
    quilltest::WriteFileBytes(dir.file("in"), content);
    ASSERT_EQ(streamstest::RunPython(dir, "peer.py", kScript, "write in out"), 0);
    const TMember m = Read(quilltest::ReadFileBytes(dir.file("out")));
    EXPECT_EQ(m.Content, content);
    EXPECT_EQ(m.FileName, "py.txt");
    EXPECT_EQ(m.DateTime, sys::UnixToDateTime(kTime, false));

    // Python must accept both the library's member and the hand-made one with its extra field and
    // header CRC.
    for (const std::string& member :
         {GZipCompressString(content, "n", "c", sys::UnixToDateTime(kTime, false)),
          HandMadeMember(content)}) {
      quilltest::WriteFileBytes(dir.file("in"), member);
      ASSERT_EQ(streamstest::RunPython(dir, "peer.py", kScript, "read in out"), 0);
      EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out")), content + "|1234567890");
    }
  }
}
