// The TNEF decoder's reading primitives over in-memory sources: checksums
// (published vectors and chunk boundaries), bounds, strings in the stream's
// code page, MAPI values and compressed RTF.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mail/MailParserUnit.h"
#include "mail/TNEFParser.h"
#include "mail/TNEFParserUnit.h"
#include "system/DateUtils.h"
#include "tests/mail/TnefLzfu.h"
#include "tests/mail/TnefWriter.h"
#include "tests/support/Exceptions.h"

namespace {

using namespace std::string_literals;
using mail::TTNEFParser;
using quilltest::MessageOf;
using tneftest::Date;
using tneftest::LE16;
using tneftest::LE32;

// An in-memory source; SizeKnown false makes it report no size, as a
// caller's stream may.
class Source : public core::TMemoryStream {
 public:
  // Rewinds after writing so the parser starts at the first byte. Empty input skips the write and
  // leaves an empty stream.
  Source(const std::string& Bytes, bool SizeKnown) : known_(SizeKnown) {
    if (!Bytes.empty()) Write(Bytes.data(), int32_t(Bytes.size()));
    Seek(0, core::soBeginning);
  }
  // Only the reported size changes. Reads and seeks still work on the real bytes, so the same data
  // can drive both the sized and the unsized path.
  int64_t GetSize() override { return known_ ? core::TMemoryStream::GetSize() : 0; }

 private:
  bool known_;
};

// Ties one parser to one source. The parser holds the address of the member source, so a copied
// Reader would still read from the original's stream. Declaring source first also means it is
// destroyed after the parser.
struct Reader {
  Reader(const std::string& Bytes, bool SizeKnown = true) : source(Bytes, SizeKnown) {
    parser.Stream = &source;
    // An empty source counts as unsized here even when SizeKnown is true, because its size is 0.
    parser.HasSize = source.GetSize() > 0;
  }
  // Seeking by 0 from the current place returns the position without moving it.
  int64_t Pos() { return source.Seek(0, core::soCurrent); }
  Source source;
  TTNEFParser parser;
};

// The checksum is the sum of the value's bytes, kept to 16 bits. For the code pages, 1252 is
// 0x04E4, stored as E4 04, and 0xE4 + 0x04 gives 0x00E8; the zero bytes add nothing.
TEST(TnefReading, ChecksumOfPublishedSampleAttributes) {
  const struct {
    const char* Name;
    std::string Value;
    uint16_t Checksum;
  } cases[] = {
      {"version", LE32(0x00010000), 0x0001},
      {"code pages", LE32(1252) + LE32(0), 0x00E8},
      {"class", "IPM.Microsoft Mail.Note\0"s, 0x0831},
      {"priority", LE16(2), 0x0002},
      {"subject", "Simple subject\0"s, 0x057A},
      {"sent", Date(2004, 2, 17, 11, 25, 35, 2), 0x0137},
      {"modified", Date(2004, 2, 17, 12, 26, 9, 2), 0x011F},
      {"message ID", "757BB19CDE936A4087D90BB784C58E3B\0"s, 0x0751},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool known : {true, false}) {
      // The bytes after the checksum must not be summed. The position has to be back at 0
      // afterwards, so that the value can still be read once it has been verified.
      Reader good(c.Value + LE16(c.Checksum) + "tail", known);
      EXPECT_EQ(MessageOf([&] { good.parser.VerifyChecksum(uint32_t(c.Value.size())); }),
                "no exception");
      EXPECT_EQ(good.Pos(), 0);
      // Same value with a stored checksum one too high, so the smallest mismatch must already be
      // rejected.
      Reader bad(c.Value + LE16(c.Checksum + 1), known);
      EXPECT_EQ(MessageOf([&] { bad.parser.VerifyChecksum(uint32_t(c.Value.size())); }),
                "ETnefChecksumFailure: Checksum failure - TNEF is corrupt or truncated");
    }
  }
}

TEST(TnefReading, ChecksumAcrossChunksAndBounds) {
  std::string big(200003, '\0');
  uint16_t sum = 0;
  // Fills the buffer and sums it in one pass. The cast to uint8_t matters where char is signed: at
  // i = 19 the byte is 133, which would otherwise be added as -123. The sum wraps at 65536, as the
  // stored checksum does. The odd length means that reading in chunks of any even size ends on a
  // partial one.
  for (size_t i = 0; i < big.size(); ++i) sum = uint16_t(sum + uint8_t(big[i] = char(i * 7)));
  Reader r(big + LE16(sum));
  EXPECT_EQ(MessageOf([&] { r.parser.VerifyChecksum(uint32_t(big.size())); }), "no exception");
  EXPECT_EQ(r.Pos(), 0);

  // A length beyond the known size fails before anything is read; a crafted
  // 4 GiB length on a source of unknown size reads only what is there.
  Reader short_one("abc" + LE16(0));
  EXPECT_EQ(MessageOf([&] { short_one.parser.VerifyChecksum(0xFFFFFFF0u); }),
            "ETnefRanOutOfBytes: Hit end of file prematurely - TNEF is corrupt or truncated");
  Reader unsized("abc" + LE16(0), false);
  // With no size to check against, running out of data shows up as a checksum mismatch and not as
  // ETnefRanOutOfBytes.
  EXPECT_EQ(MessageOf([&] { unsized.parser.VerifyChecksum(0xFFFFFFF0u); }),
            "ETnefChecksumFailure: Checksum failure - TNEF is corrupt or truncated");
}

TEST(TnefReading, BoundedReadsAndSkips) {
  // Reads are little-endian and consecutive: 01 02 gives 0x0201, then 03 04 05 06 gives
  // 0x06050403, which leaves the position at 6 with three bytes to go.
  Reader r("\x01\x02\x03\x04\x05\x06\x07\x08\x09"s);
  EXPECT_EQ(r.parser.ReadWord(), 0x0201);
  EXPECT_EQ(r.parser.ReadDWord(), 0x06050403u);
  std::string peeked;
  // The last argument makes this a peek: the bytes are returned but the position stays at 6.
  r.parser.ReadBytes(peeked, 2, true);
  EXPECT_EQ(peeked, "\x07\x08"s);
  EXPECT_EQ(r.Pos(), 6);
  // Three bytes remain, so skipping four must fail, and a failed skip must leave the position
  // where it was.
  EXPECT_EQ(MessageOf([&] { r.parser.Skip(4); }),
            "ETnefRanOutOfBytes: Hit end of file prematurely - TNEF is corrupt or truncated");
  EXPECT_EQ(r.Pos(), 6);
  EXPECT_EQ(MessageOf([&] { r.parser.ReadQWord(); }),
            "ETnefRanOutOfBytes: Hit end of file prematurely - TNEF is corrupt or truncated");

  // Without a size: what is there, AtEnd set, no buffer of the asked size.
  Reader u("\x01\x02\x03"s, false);
  // Three of the four bytes exist; the missing high byte reads as zero, giving 0x00030201.
  EXPECT_EQ(u.parser.ReadDWord(), 0x030201u);
  EXPECT_TRUE(u.parser.AtEnd);
  Reader huge("xyz", false);
  std::string bytes;
  huge.parser.ReadBytes(bytes, int64_t(1) << 40);
  EXPECT_EQ(bytes, "xyz");
  EXPECT_TRUE(huge.parser.AtEnd);
}

TEST(TnefReading, String8InTheStreamCodePage) {
  // 0x82 is e-acute in code page 437, the answer before a code page is read;
  // 0xE9 is e-acute in windows-1252.
  Reader oem("caf\x82\0"s);
  std::string text;
  // The length 5 includes the terminator. It is consumed from the stream but dropped from the
  // text, which comes out as UTF-8.
  oem.parser.ReadString8(text, 5);
  EXPECT_EQ(text, "caf\xC3\xA9");
  EXPECT_EQ(oem.Pos(), 5);

  Reader ansi("caf\xE9\0"s);
  ansi.parser.Charset = "windows-1252";
  ansi.parser.ReadString8(text, 5);
  EXPECT_EQ(text, "caf\xC3\xA9");

  // Lengths above 65535 are taken whole, so the reader stays in step.
  const std::string long_text(70000, 'a');
  // A length cut to 16 bits would turn 70001 into 4465, and the next read would return letters
  // from the middle of the text instead of "NEXT".
  Reader big(long_text + "\0NEXT"s);
  big.parser.ReadString8(text, uint32_t(long_text.size() + 1));
  EXPECT_EQ(text, long_text);
  EXPECT_EQ(big.parser.ReadDWord(), 0x5458454Eu);  // "NEXT"
}

// Builds a multi-value property: the count, then for each value its unpadded length, its bytes and
// zeros up to a multiple of four.
std::string StringValues(std::initializer_list<std::string> Values) {
  std::string s = LE32(uint32_t(Values.size()));
  for (const auto& v : Values) {
    s += LE32(uint32_t(v.size())) + v;
    // The outer remainder turns a padding of 4 into 0: 5 bytes get three zeros, 8 bytes get none.
    s.append((4 - v.size() % 4) % 4, '\0');
  }
  return s;
}

TEST(TnefReading, StringProperties) {
  // Type 31 is Unicode (UTF-16LE) and 30 is String8. A Unicode value of length 1 holds only half a
  // unit and yields no text. The units D83D DE00 are a surrogate pair that must become one
  // four-byte UTF-8 character.
  const struct {
    const char* Name;
    uint16_t Type;
    std::string Data;
    std::string Expected;
  } cases[] = {
      {"unicode with terminator", 31, StringValues({"a\0b\0\0\0"s}), "ab"},
      {"unicode without terminator", 31, StringValues({"a\0b\0"s}), "ab"},
      {"unicode of length 0", 31, StringValues({""}), ""},
      {"unicode of length 1", 31, StringValues({"a"}), ""},
      {"unicode beyond the BMP", 31, StringValues({"\x3D\xD8\x00\xDE\0\0"s}), "\xF0\x9F\x98\x80"},
      {"string8 values joined", 30, StringValues({"one\0"s, "tw\x82\0"s}), "one;tw\xC3\xA9"},
      {"no values", 30, LE32(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reader r(c.Data + "END!");
    std::string text;
    r.parser.ReadStringProp(text, c.Type, "label");
    EXPECT_EQ(text, c.Expected);
    // The position must land just past the padding, even when the value is empty or malformed;
    // otherwise the next property would be read out of step.
    EXPECT_EQ(r.Pos(), int64_t(c.Data.size()));
  }
  Reader wrong(StringValues({"x"}));
  std::string text;
  EXPECT_EQ(MessageOf([&] { wrong.parser.ReadStringProp(text, 3, "BODY"); }),
            "ETnefUnexpectedType: Expected Unicode or String8 for BODY");
  // A count that the bytes left cannot hold fails at once.
  Reader counted(LE32(0x40000000) + LE32(0));
  // Each value needs at least a four-byte length, and 0x40000000 * 4 is 2^32, which wraps to 0 in
  // 32-bit arithmetic. Only four bytes are left here.
  EXPECT_EQ(MessageOf([&] { counted.parser.ReadStringProp(text, 30, "x"); }),
            "ETnefRanOutOfBytes: Hit end of file prematurely - TNEF is corrupt or truncated");
}

std::string Qword(uint64_t V) {
  return LE32(uint32_t(V)) + LE32(uint32_t(V >> 32));
}

TEST(TnefReading, TimesFlagsAndNumbers) {
  // 2004-02-17 11:25:35.250 as a FILETIME.
  const uint64_t days = uint64_t(sys::EncodeDate(2004, 2, 17) - sys::EncodeDate(1601, 1, 1));
  // There are 10,000,000 ticks to the second, so the final 2500000 is the quarter second.
  const uint64_t ticks = (days * 86400 + 11 * 3600 + 25 * 60 + 35) * 10000000ull + 2500000;
  // The reads below consume this buffer in order, so they must keep the same sequence. The Boolean
  // is two bytes plus two of padding, and reading -5 after it proves that all four were consumed.
  Reader r(Qword(ticks) + Qword(0) + Qword(~0ull) + LE16(1) + "\0\0"s + LE32(uint32_t(-5)));
  const double expected = sys::EncodeDate(2004, 2, 17) + (11 * 3600 + 25 * 60 + 35.25) / 86400.0;
  EXPECT_NEAR(r.parser.ReadSysTime(64, "t"), expected, 1e-9);
  // A FILETIME of zero and one with all bits set both come back as 0.0.
  EXPECT_EQ(r.parser.ReadSysTime(64, "t"), 0.0);
  EXPECT_EQ(r.parser.ReadSysTime(64, "t"), 0.0);
  EXPECT_TRUE(r.parser.ReadBoolean(11, "b"));
  EXPECT_EQ(r.parser.ReadLong(3, "l"), -5);
  EXPECT_NEAR(r.parser.MinutesToDateTime(1440 + 90), sys::EncodeDate(1601, 1, 2) + 90.0 / 1440.0,
              1e-9);

  const struct {
    std::function<void(TTNEFParser&)> Read;
    const char* Message;
  } wrong[] = {
      {[](TTNEFParser& p) { p.ReadSysTime(3, "A"); }, "Expected SysTime for A"},
      {[](TTNEFParser& p) { p.ReadBoolean(3, "B"); }, "Expected Boolean for B"},
      {[](TTNEFParser& p) { p.ReadLong(11, "C"); }, "Expected Long for C"},
      {[](TTNEFParser& p) {
         std::string s;
         p.ReadBinaryProp(s, 30, "D");
       },
       "Expected Binary for D"},
  };
  for (const auto& w : wrong) {
    // Sixteen zero bytes are enough for any of these reads, so the failure can only come from the
    // type check.
    Reader any(std::string(16, '\0'));
    EXPECT_EQ(MessageOf([&] { w.Read(any.parser); }),
              std::string("ETnefUnexpectedType: ") + w.Message);
  }
}

// Count is written as given, but only one value follows. Passing 2 produces the header of a
// multi-value property, which the reader must refuse.
std::string BinaryValue(const std::string& Bytes, uint32_t Count = 1) {
  std::string s = LE32(Count) + LE32(uint32_t(Bytes.size())) + Bytes;
  s.append((4 - Bytes.size() % 4) % 4, '\0');
  return s;
}

TEST(TnefReading, BinaryValuesAndCompressedRtf) {
  const std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl;} Hello, hello, hello.\\par}";
  // An uncompressed RTF value: the first field, 16, is the 4 data bytes plus the 12 header bytes
  // that follow that field. The second is the raw size.
  const std::string mela = LE32(16) + LE32(4) + "MELA" + LE32(0) + "DATA";
  const std::string lzfu_like = "0123456\0LZFu\x01\x02"s;  // 14 bytes: too short for a header
  const struct {
    const char* Name;
    std::string Data;
    std::string Expected;
  } cases[] = {
      {"plain bytes", BinaryValue("\x00\x01\x02"s), "\x00\x01\x02"s},
      {"no values", LE32(0), ""},
      {"uncompressed RTF", BinaryValue(mela), "DATA"},
      {"short value with the magic", BinaryValue(lzfu_like), lzfu_like},
      {"compressed RTF", BinaryValue(tneftest::CompressedRtfValue(rtf)), rtf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reader r(c.Data + "END!");
    std::string bytes;
    r.parser.ReadBinaryProp(bytes, 258, "x");
    EXPECT_EQ(bytes, c.Expected);
    EXPECT_EQ(r.Pos(), int64_t(c.Data.size()));
  }
  // An Object value is never taken as compressed RTF.
  const std::string packed = tneftest::CompressedRtfValue(rtf);
  Reader object(BinaryValue(packed));
  std::string bytes;
  object.parser.ReadBinaryProp(bytes, 13, "x");
  EXPECT_EQ(bytes, packed);

  Reader text(BinaryValue("abc\0"s));
  // Unlike ReadBinaryProp, the text form drops the trailing zero byte.
  text.parser.ReadBinaryAsText(bytes, 258, "x");
  EXPECT_EQ(bytes, "abc");
  Reader two(BinaryValue("ab", 2));
  EXPECT_EQ(MessageOf([&] { two.parser.ReadBinaryProp(bytes, 258, "x"); }),
            "ETnefNotSupported: Binary/Object not supported with a count > 1");
}

}  // namespace

namespace {

TEST(TnefReading, SkipsValuesByLayout) {
  const std::string unicode = StringValues({"a\0b\0\0\0"s, "c\0\0\0"s});
  // Bit 0x1000 marks a multi-valued type. Shorts take four bytes each, in either form. Strings and
  // binaries carry a count and lengths even when single-valued, and a count of 0 has nothing after
  // it.
  const struct {
    const char* Name;
    uint16_t Type;
    std::string Data;
  } cases[] = {
      {"short", 0x0002, LE32(7)},
      {"boolean", 0x000B, LE32(1)},
      {"double", 0x0005, Qword(1)},
      {"systime", 0x0040, Qword(0)},
      {"clsid", 0x0048, std::string(16, 'g')},
      {"string8", 0x001E, StringValues({"text\0"s})},
      {"binary", 0x0102, BinaryValue("xyz")},
      {"multi-valued long", 0x1003, LE32(3) + LE32(1) + LE32(2) + LE32(3)},
      {"multi-valued short", 0x1002, LE32(2) + LE32(1) + LE32(2)},
      {"multi-valued 64-bit", 0x1014, LE32(1) + Qword(9)},
      {"multi-valued clsid", 0x1048, LE32(2) + std::string(32, 'g')},
      {"multi-valued string8", 0x101E, StringValues({"one\0"s, "three\0"s})},
      {"multi-valued unicode", 0x101F, unicode},
      {"multi-valued binary", 0x1102, StringValues({"\x01\x02"s, "\x03\x04\x05\x06\x07"s})},
      {"multi-valued, none", 0x101F, LE32(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reader r(c.Data + "END!");
    r.parser.SkipPropertyValue(c.Type, 0x8001);
    EXPECT_EQ(r.Pos(), int64_t(c.Data.size()));
  }

  // The messages give type and attribute in decimal: 0x0099 is 153, and 0x1099 is 4249 with the
  // multi-value bit kept. The attribute 32 is the 0x20 passed below.
  const struct {
    uint16_t Type;
    std::string Data;
    const char* Message;
  } errors[] = {
      {0x0099, LE32(0), "ETnefUnknownMapiType: Encountered unknown MAPI type: 153, attribute: 32"},
      {0x1099, LE32(0), "ETnefUnknownMapiType: Encountered unknown MAPI type: 4249, attribute: 32"},
      {0x0102, BinaryValue("ab", 2),
       "ETnefNotSupported: Binary/Object not supported with a count > 1"},
      {0x1003, LE32(0x7FFFFFFF) + LE32(1),
       "ETnefRanOutOfBytes: Hit end of file prematurely - TNEF is corrupt or truncated"},
      {0x101F, LE32(0x7FFFFFFF) + LE32(0),
       "ETnefRanOutOfBytes: Hit end of file prematurely - TNEF is corrupt or truncated"},
  };
  for (const auto& e : errors) {
    Reader r(e.Data);
    EXPECT_EQ(MessageOf([&] { r.parser.SkipPropertyValue(e.Type, 0x20); }), e.Message);
  }
}

}  // namespace

namespace {

TEST(TnefReading, PartPositions) {
  core::TMemoryStream source;
  auto part = core::MakeRef<mail::TMimePart>(nullptr);
  part->MimeStream = core::MakeRef<mail::TMimeStream>(new streams::TStreamReader(&source, false),
                                                      mail::me8bit, true);
  TTNEFParser parser;
  // EndPos is inclusive, Pos + Size - 1: 77 + 1000 - 1 is 1076, and an empty part ends one before
  // its start. Text counts its newlines plus one, so empty text still has one line.
  const struct {
    const char* Name;
    bool Text;
    int64_t Pos;
    std::string Value;
    int64_t Size;
    int64_t EndPos;
    int32_t LineCount;
  } cases[] = {
      {"attachment of 1000 bytes", false, 77, "", 1000, 1076, -1},
      {"the target itself", false, 0, "", 0, -1, -1},
      {"one-line text", true, 40, "Hello", 5, 44, 1},
      {"text of three lines", true, 40, "a\nb\nc", 5, 44, 3},
      {"empty text", true, 40, "", 0, 39, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one part. Resetting to -1 shows that SetPartRange leaves the line count
    // alone and that SetPartText sets it.
    part->MimeStream->LineCount = -1;
    if (c.Text)
      parser.SetPartText(part.get(), c.Pos, c.Value);
    else
      parser.SetPartRange(part.get(), c.Pos, c.Size);
    const auto& m = *part->MimeStream;
    EXPECT_EQ(m.StartPos, c.Pos);
    EXPECT_EQ(m.BodyStart, c.Pos);
    EXPECT_EQ(m.EndPos, c.EndPos);
    EXPECT_EQ(m.Size, c.Size);
    EXPECT_EQ(m.LineCount, c.LineCount);
  }
  parser.SetPartRange(nullptr, 1, 2);  // no part: nothing happens
}

}  // namespace
