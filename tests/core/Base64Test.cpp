/*
 * Checks the Base64 functions by comparing fixed texts and seeded random data across the string,
 * stream and file forms, where the free functions and the TBase64 members have to give equal
 * results. Small helpers push data through memory streams and cut encoded text back into lines, so
 * that a broken text can be compared with an unbroken one. The file tests register a logger
 * service that collects messages, because those functions report failure by returning false and
 * logging, while the stream functions throw.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "system/FileLayer.h"
#include "system/FileUnit.h"
#include "system/LoggerHelperUnit.h"
#include "system/SafeCalls.h"
#include "tests/support/TempDir.h"

using namespace core;

namespace {

// The same n and seed give the same bytes on every run and platform, since the output sequence of
// mt19937 is fixed by the C++ standard. A failing case can therefore be repeated from its size and
// seed alone.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The lines of Text, each of which must end with LineBreak.
std::vector<std::string> LinesOf(const std::string& Text, const std::string& LineBreak) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < Text.size()) {
    const size_t end = Text.find(LineBreak, pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text does not end with the line break";
      break;
    }
    lines.push_back(Text.substr(pos, end - pos));
    pos = end + LineBreak.size();
  }
  return lines;
}

std::string EncodeThroughStreams(const std::string& Data, const std::string& LineBreak) {
  TMemoryStream input;
  input.WriteString("skipped");  // the encoder starts at the stream's position
  input.WriteString(Data);
  // "skipped" is 7 bytes long, so the position lands on the first byte of Data. An encoder that
  // rewound its input would add those bytes to the result.
  input.SetPosition(7);
  TMemoryStream output;
  EncodeBase64Stream(input, output, LineBreak);
  return output.DataString();
}

std::string DecodeThroughStreams(const std::string& Text, bool Uuencoded) {
  TMemoryStream input;
  input.WriteString(Text);
  input.SetPosition(0);
  TMemoryStream output;
  DecodeBase64Stream(input, output, Uuencoded);
  return output.DataString();
}

// A stream that takes no bytes.
class TRefusingStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

}  // namespace

TEST(Base64, EncodedSize) {
  // The size is four characters for each started group of three bytes, so 4 bytes give 8. The last
  // pair goes beyond 32 bits and would fail if the calculation were narrowed to int.
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {6, 8}, {7, 12}, {3000000000000, 4000000000000}};
  for (auto [n, expected] : cases) EXPECT_EQ(EncodedSize(n), expected) << n;
  EXPECT_EQ(TBase64::EncodedSize(5), 8);
}

TEST(Base64, EncodesAndDecodesKnownTexts) {
  struct Case {
    std::string data, line_break, text;
  };
  // The last case passes its length because the data begins with a zero byte, which would
  // otherwise end the literal. Its bits 00 FF FE split into the digits 0, 15, 63 and 62, that is
  // "AP/+", which covers both non-alphanumeric digits. A non-empty text also ends with the line
  // break, even when it is shorter than a line.
  const Case cases[] = {
      {"", "", ""},
      {"", "\r\n", ""},
      {"abc", "", "YWJj"},
      {"a", "", "YQ=="},
      {"abc", "\r\n", "YWJj\r\n"},
      {"a", "\r\n", "YQ==\r\n"},
      {"f", "", "Zg=="},
      {"fo", "", "Zm8="},
      {"foo", "", "Zm9v"},
      {"foob", "\n", "Zm9vYg==\n"},
      {"fooba", "", "Zm9vYmE="},
      {"foobar", "", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "", "AP/+"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(c.data, c.line_break), c.text) << c.text;
    EXPECT_EQ(EncodeBase64Raw(c.data, c.line_break), c.text);
    EXPECT_EQ(TBase64::Encode(c.data, c.line_break), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.data) << c.text;
  }
}

TEST(Base64, LinesOfSeventyTwoCharacters) {
  struct Case {
    size_t bytes;
    std::string line_break;
    std::vector<size_t> lengths;  // the lengths of the lines, in order
  };
  // 3072 bytes give 4096 characters: 56 lines of 72 make 4032, and 64 remain for the last line.
  // The 54-byte case fills one line exactly and must not be followed by an empty one.
  std::vector<size_t> full_block(56, 72);
  full_block.push_back(64);
  const Case cases[] = {
      {54, "\r\n", {72}},
      {57, "\r\n", {72, 4}},
      {55, "\n", {72, 4}},
      {3072, "\r\n", full_block},
  };
  for (const Case& c : cases) {
    const std::string text = EncodeBase64(RandomBytes(c.bytes, 1), c.line_break);
    std::vector<size_t> lengths;
    for (const std::string& line : LinesOf(text, c.line_break)) lengths.push_back(line.size());
    EXPECT_EQ(lengths, c.lengths) << c.bytes;
  }
}

TEST(Base64, StreamAndStringFormsAgreeAcrossBlocks) {
  // Line breaks of 0, 2 and 10 bytes; sizes around the line, the 3072-byte
  // encoder block and the 4096-character decoder block.
  const size_t sizes[] = {1, 2, 53, 54, 55, 3071, 3072, 3073, 6144, 10000, 100001};
  // None of the characters in these breaks is a Base64 digit. The decoder skips them, which is
  // what lets the broken text decode to the same data below.
  for (const std::string& line_break :
       {std::string(), std::string("\r\n"), std::string("\t<-->\t\r\n .")}) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + " bytes, line break of " +
                   std::to_string(line_break.size()));
      const std::string data = RandomBytes(size, uint32_t(size));
      const std::string text = EncodeBase64(data, line_break);
      EXPECT_EQ(EncodeThroughStreams(data, line_break), text);
      const std::string unbroken = EncodeBase64(data, "");
      EXPECT_EQ(int64_t(unbroken.size()), EncodedSize(int64_t(size)));
      if (!line_break.empty()) {
        std::string joined;
        const auto lines = LinesOf(text, line_break);
        for (size_t i = 0; i < lines.size(); ++i) {
          // The last line holds the remainder and may be shorter, so it is left out of the length
          // check.
          if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 72u);
          }
          joined += lines[i];
        }
        EXPECT_EQ(joined, unbroken);
      }
      EXPECT_EQ(DecodeBase64(text), data);
      EXPECT_EQ(DecodeThroughStreams(text, false), data);
    }
  }
}

TEST(Base64, DecoderSkipsWhatIsNotADigit) {
  // Digits are gathered six bits at a time across whatever is skipped, and bits that do not fill a
  // byte at the end are dropped. "YQ==YWJj" thus reads as the six digits YQYWJj: 36 bits, giving
  // four bytes and four dropped bits.
  const std::pair<std::string, std::string> cases[] = {
      {"YWJj", "abc"},
      {"YW\r\nJj", "abc"},
      {"YWJj==", "abc"},
      {"YQ", "a"},
      {"YWI", "ab"},
      {"YWJjZ", "abc"},  // a single left-over digit is dropped
      {" Y W\tJ j ", "abc"},
      {"=Y=W=J=j=", "abc"},              // a pad does not end the decoding
      {"YQ==YWJj", "\x61\x06\x16\x26"},  // the pad is skipped, not a boundary
      {"\x80Y\xffWJj\x7f", "abc"},
      {"-_.,", ""},
      {"", ""},
  };
  for (const auto& [text, data] : cases) {
    EXPECT_EQ(DecodeBase64(text), data) << text;
    EXPECT_EQ(DecodeThroughStreams(text, false), data) << text;
  }
}

TEST(Base64, UuencodeAlphabet) {
  // A digit's value is its character code minus that of the blank. In "YWJj" the values 57, 55 and
  // 42 give 18 bits, hence the two bytes E7 7A with two bits dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"````", std::string(3, '\0')},  // the grave accent stands for 0
      {"!!!!", "\x04\x10\x41"},        // '!' for 1
      {"!a!b!c!", "\x04\x10\x41"},     // lower-case letters are skipped
      {" !!!!\r\n", "\x04\x10\x41"},   // so are blanks and line breaks
      {"____", "\xFF\xFF\xFF"},        // '_' for 63
      {"YWJj", "\xE7\x7A"},            // j is not a digit here
  };
  for (const auto& [text, data] : cases) {
    EXPECT_EQ(DecodeBase64(text, true), data) << text;
    EXPECT_EQ(TBase64::Decode(text, true), data) << text;
  }

  // Every value through the uuencode characters of a random text.
  const std::string data = RandomBytes(5000, 9);
  const std::string base64 = EncodeBase64(data, "");
  std::string uu;
  for (char c : base64) {
    // The pad has to go, because '=' is itself a uuencode digit, with value 29, and would add bits
    // to the data.
    if (c == '=') continue;
    const int v =
        int(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
                .find(c));
    // Zero needs the grave accent, since a blank is skipped by the decoder and would shift all
    // later digits. Other values map directly, such as 1 to '!' and 63 to '_'.
    uu.push_back(v == 0 ? '`' : char(' ' + v));
  }
  EXPECT_EQ(DecodeBase64(uu, true), data);
  EXPECT_EQ(DecodeThroughStreams(uu, true), data);
}

TEST(Base64, UrlAndNameSafeForms) {
  // FB FF splits into 62, 63 and 60, written as '-', '_' and '8', with no pad for the incomplete
  // group.
  EXPECT_EQ(EncodeBase64URL("\xFB\xFF"), "-_8");
  EXPECT_EQ(DecodeBase64URL("-_8"), "\xFB\xFF");
  EXPECT_EQ(TBase64::EncodeURL("\xFB\xEF\xBE"), "----");
  EXPECT_EQ(TBase64::DecodeURL("____"), "\xFF\xFF\xFF");
  // 1000 bytes leave one byte over, which would be padded in the plain form, and the text is far
  // longer than 72 characters. The search below thus covers missing pads and missing line breaks.
  const std::string data = RandomBytes(1000, 3);
  const std::string url = EncodeBase64URL(data);
  EXPECT_EQ(url.find_first_of("+/=\r\n"), std::string::npos);
  EXPECT_EQ(DecodeBase64URL(url), data);

  // This exchange differs from the URL form: '_' stands for the pad here, not for 63. The flag
  // picks the direction, true leading away from the Base64 characters and false back to them.
  EXPECT_EQ(SwapBase64Chars("a+b/c=", true), "a.b,c_");
  EXPECT_EQ(SwapBase64Chars("a.b,c_", false), "a+b/c=");
  EXPECT_EQ(TBase64::SwapChars("++//==", true), "..,,__");
  EXPECT_EQ(SwapBase64Chars("", true), "");
}

TEST(Base64, StreamFailuresPassOn) {
  TMemoryStream input;
  input.WriteString("abc");
  input.SetPosition(0);
  TRefusingStream refusing;
  EXPECT_THROW(EncodeBase64Stream(input, refusing, ""), EWriteError);
  // The encoder has already read the input, so it is rewound; otherwise the decoder would find
  // nothing to write and would not throw. The digits "abc" decode to two bytes, enough to cause a
  // write.
  input.SetPosition(0);
  EXPECT_THROW(TBase64::DecodeStream(input, refusing, false), EWriteError);
  TMemoryStream output;
  EncodeBase64Stream(refusing, output, "\r\n");  // empty input: nothing written
  EXPECT_EQ(output.GetSize(), 0);
}

// ---------------------------------------------------------------------------
// File forms

namespace {

// The mutex guards the list in case messages arrive from another thread, and Texts returns a copy
// so that callers read it without the lock. The protected destructor leaves the lifetime to the
// reference count.
class TRecordingService : public sys::TLoggerService {
 public:
  void LogMessage(std::string_view Text, sys::TLoggingSeverity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(Text);
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 protected:
  ~TRecordingService() override = default;

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// googletest builds a new fixture for each test, so every test starts with an empty message list.
// The service is unregistered in TearDown, before the fixture's own reference to it is released.
class Base64Files : public ::testing::Test {
 protected:
  void SetUp() override {
    service = MakeRef<TRecordingService>();
    sys::TLoggerService::RegisterService(service.get());
  }
  void TearDown() override { sys::TLoggerService::UnregisterService(nullptr); }

  quilltest::TempDir dir;
  Ref<TRecordingService> service;
};

}  // namespace

TEST_F(Base64Files, EncodeFile) {
  const std::string data = RandomBytes(10000, 5);
  quilltest::WriteFileBytes(dir.file("in.bin"), data);
  EXPECT_TRUE(EncodeFile(dir.file("in.bin"), dir.file("out.txt"), true));
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out.txt")), EncodeBase64(data, "\r\n"));
  quilltest::WriteFileBytes(dir.file("empty.bin"), "");
  // out.txt still holds the text of the first call, so an empty result shows that the old content
  // was removed.
  EXPECT_TRUE(TBase64::EncodeFile(dir.file("empty.bin"), dir.file("out.txt"), false));
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out.txt")), "");  // truncated
  EXPECT_TRUE(service->Texts().empty());

  // The messages add up over the test: this failure and the two below give the final count of
  // three, one for each failing call. The absent never.txt shows that no output is created when
  // the input cannot be opened.
  EXPECT_FALSE(EncodeFile(dir.file("missing.bin"), dir.file("never.txt"), false));
  ASSERT_EQ(service->Texts().size(), 1u);
  EXPECT_NE(service->Texts()[0].find("Unable to open file"), std::string::npos)
      << service->Texts()[0];
  EXPECT_NE(service->Texts()[0].find("missing.bin"), std::string::npos);
  EXPECT_FALSE(sys::FileExistsEx(dir.file("never.txt"), false));

  EXPECT_FALSE(EncodeFile(dir.file("in.bin"), dir.file("no/such/dir/out.txt"), false));
  // On Linux /dev/full can be opened but refuses writes with a "no space" error, so this reaches
  // the write failure rather than the open failure of the line before.
  EXPECT_FALSE(EncodeFile(dir.file("in.bin"), "/dev/full", false));  // the write fails
  EXPECT_EQ(service->Texts().size(), 3u);
}

TEST_F(Base64Files, EncodeFileToText) {
  const std::string data = RandomBytes(5000, 6);
  quilltest::WriteFileBytes(dir.file("in.bin"), data);
  {
    sys::TTextFile text;
    sys::AssignTextFile(text, dir.file("out.txt"), true);
    sys::RewriteTextFile(text);
    ASSERT_EQ(sys::IOResult(), 0);
    sys::WriteText(text, "begin\n");
    EXPECT_TRUE(EncodeFileToText(text, dir.file("in.bin"), true));
    EXPECT_TRUE(text.IsOpen());  // the caller's file stays open
    // The encoded text closes with its own line break, so "end" starts a new line directly after
    // it.
    sys::WriteText(text, "end\n");
    sys::CloseFile(text);
    ASSERT_EQ(sys::IOResult(), 0);
  }
  EXPECT_EQ(quilltest::ReadFileBytes(dir.file("out.txt")),
            "begin\n" + EncodeBase64(data, "\r\n") + "end\n");
  EXPECT_TRUE(service->Texts().empty());

  sys::TTextFile closed;  // never opened: the first write fails
  sys::AssignTextFile(closed, dir.file("other.txt"), false);
  EXPECT_FALSE(TBase64::EncodeFileToText(closed, dir.file("in.bin"), false));
  // IOResult returns the pending error and clears it, so zero here means the call had already
  // collected the failed write.
  EXPECT_EQ(sys::IOResult(), 0);  // the failure was taken, not left pending
  sys::TTextFile unused;
  EXPECT_FALSE(EncodeFileToText(unused, dir.file("missing.bin"), false));
  EXPECT_EQ(service->Texts().size(), 2u);
}
