// Compressed RTF: round trips through the test compressor, and the
// decompressor's end, overrun and size rules on hand-made data.
#include <gtest/gtest.h>

#include <string>

#include "mail/TNEFParserUnit.h"
#include "tests/mail/TnefLzfu.h"
#include "tests/support/LogCapture.h"

namespace {

using mail::DecompressRTF;

// An overrun shows only as this log entry and an empty result. Empty text is also a valid result,
// so the tests need the log to tell the two apart. The leading space belongs to the message.
bool LoggedOverrun(const quilltest::LogCapture& Log) {
  for (const auto& text : Log.Texts())
    if (text == " Buffer overrun") return true;
  return false;
}

TEST(TnefCompressedRtf, RoundTripsLiteralsAndReferences) {
  std::string long_text;  // longer than the ring, so references wrap around it
  // 7919 shares no factor with 1000, so the numbers do not repeat within the roughly 900 lines
  // made here.
  for (int i = 0; long_text.size() < 20000; ++i)
    long_text += "{\\pard line " + std::to_string(i * 7919 % 1000) + " \\par}\r\n";
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary.push_back(char((i * 131 + i / 7) & 0xFF));
  const struct {
    const char* Name;
    std::string Text;
    // False means that nothing is checked, not that there are no references.
    bool HasReferences;
  } cases[] = {
      {"empty", "", false},
      {"initial dictionary", "{\\rtf1\\ansi\\mac\\deff0 Hello}", true},
      {"overlapping run", std::string(100, 'x'), true},
      {"long text", long_text, true},
      {"binary", binary, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto packed = tneftest::CompressLzfuData(c.Text);
    // A compressor that wrote only literals would pass the round trip without testing a single
    // reference.
    if (c.HasReferences) {
      EXPECT_GT(packed.References, 0u);
    }
    quilltest::LogCapture log;
    EXPECT_EQ(DecompressRTF(packed.Data, uint32_t(c.Text.size())), c.Text);
    EXPECT_FALSE(LoggedOverrun(log));
  }
}

TEST(TnefCompressedRtf, EndOverrunAndSizeRules) {
  using namespace std::string_literals;
  // Bits of the control byte, lowest first, mark references: 12 bits of ring offset, then 4 bits
  // of length less 2. One that points at the write position ends the data. Writing starts at 207
  // (0xCF), after the initial dictionary, so 0C F0 ends at once. In the third case 00 04 copies 6
  // bytes from offset 0, the position becomes 213 (0xD5), and 0D 50 ends.
  const struct {
    const char* Name;
    std::string Data;
    uint32_t RawSize;
    std::string Expected;
    bool Overrun;
  } cases[] = {
      {"end reference at once", "\x01\x0C\xF0"s, 5, std::string(5, '\0'), false},
      {"unproduced bytes stay zero",
       "\x02"
       "A\x0D\x00"s,
       4, "A\0\0\0"s, false},
      {"reference into the initial dictionary", "\x03\x00\x04\x0D\x50"s, 6, "{\\rtf1"s, false},
      {"more literals than RawSize",
       "\x00"
       "abcdefgh"s,
       3, "", true},
      {"data ends without the end reference",
       "\x00"
       "ab"s,
       2, "", true},
      {"no data at all", "", 10, "", true},
      {"reference cut after one byte", "\x01\x0C"s, 10, "", true},
      {"reference longer than the room left", "\x01\x00\x0F"s, 6, "", true},
      // RawSize beyond what 3 bytes can produce: the buffer is 8 * 3 + 16.
      {"huge RawSize is capped", "\x01\x0C\xF0"s, 0xFFFFFFFFu, std::string(40, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    quilltest::LogCapture log;
    EXPECT_EQ(DecompressRTF(c.Data, c.RawSize), c.Expected);
    EXPECT_EQ(LoggedOverrun(log), c.Overrun);
  }
}

TEST(TnefCompressedRtf, CompressedValueHeader) {
  const std::string text = "{\\rtf1\\ansi hello hello hello}";
  const std::string value = tneftest::CompressedRtfValue(text);
  ASSERT_GT(value.size(), 16u);
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    // Goes from the highest byte down; the cast keeps a byte above 0x7F from being sign-extended.
    for (int k = 3; k >= 0; --k) v = (v << 8) | uint8_t(value[at + k]);
    return v;
  };
  // The first size field does not count its own four bytes.
  EXPECT_EQ(le32(0), value.size() - 4);
  EXPECT_EQ(le32(4), text.size());
  EXPECT_EQ(value.substr(8, 4), "LZFu");
  // DecompressRTF takes the data without the 16-byte header, with the raw size from offset 4
  // passed separately.
  EXPECT_EQ(DecompressRTF(std::string_view(value).substr(16), le32(4)), text);
}

}  // namespace
