// Transfer encodings and charsets of the MIME unit: quoted-printable in both
// directions, body encodings, RFC 2047 encoded words, uuencode begin lines
// and charset names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringEncodings.h"
#include "mail/MimeUnit.h"
#include "streams/iconvunit.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

TEST(MimeQuotedPrintable, Encode) {
  struct Case {
    std::string In;
    bool QMode, KeepCRLF, LowerHex;
    std::string Want;
  } cases[] = {
      {"a=b? \xC3\xA9", false, false, false, "a=3Db=3F =C3=A9"},
      {"a=b? \xC3\xA9", true, false, false, "a=3Db=3F_=C3=A9"},
      {"\t", false, false, false, "=09"},
      {"a\r\nb", false, false, false, "a=0D=0Ab"},
      {"a\r\nb", false, true, false, "a\r\nb"},
      {"a\r\n\tb", true, true, false, "a\r\n=09b"},
      {"x_y", false, false, false, "x_y"},
      {"x_y", true, false, false, "x=5Fy"},
      {"\xC3\xA9", false, false, true, "=c3=a9"},
      {"\0\x7F~"s, false, false, false, "=00=7F~"},
      {"This is ***fun***, isn't it!", true, false, false, "This_is_***fun***=2C_isn=27t_it!"},
      {"", true, false, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::EncodeQuotedPrintable(c.In, c.QMode, c.KeepCRLF, c.LowerHex), c.Want) << c.In;
}

TEST(MimeQuotedPrintable, HeaderWords) {
  EXPECT_EQ(mail::EncodeHeaderWord("\xC3\x84", "", mail::meBase64), "=?utf-8?B?w4Q=?=");
  // One line of Base64, however long.
  std::string want = "=?us-ascii?B?";
  for (int i = 0; i < 33; ++i) want += "YWFh";
  EXPECT_EQ(mail::EncodeHeaderWord(std::string(100, 'a'), "us-ascii", mail::meBase64),
            want + "YQ==?=");
  EXPECT_EQ(mail::EncodeHeaderWord("\xC3\x84", "", mail::meQuoted), "=?utf-8?Q?=C3=84?=");
  EXPECT_EQ(mail::EncodeHeaderWord("a b?", "iso-8859-1", mail::meQuoted),
            "=?iso-8859-1?Q?a_b=3F?=");
  EXPECT_EQ(mail::EncodeHeaderWord("plain", "utf-8", mail::me7bit), "=?utf-8??plain?=");
  // Never split, whatever its length.
  const std::string long_text(200, '\xE9');
  const std::string word = mail::EncodeHeaderWord(long_text, "iso-8859-1", mail::meQuoted);
  EXPECT_EQ(word.size(), 17u + 600u);
  EXPECT_EQ(word.find("\r\n"), std::string::npos);
}

// The hand-written escapes: also fed to Python's binascii.a2b_qp by the peer
// test, which knows the rows where the two differ on purpose.
TEST(MimeQuotedPrintable, Decode) {
  struct Case {
    std::string In;
    bool QMode, AddCRLF;
    std::string Want;
  } cases[] = {
      {"a=\r\nb", false, false, "ab"},
      {"a=\nb", false, false, "ab"},
      {"a=3d", false, false, "a="},
      {"=41=42=c3=A9", false, false, "AB\xC3\xA9"},
      // Not escapes: kept as they stand.
      {"a=ZZ", false, false, "a=ZZ"},
      {"a= b", false, false, "a= b"},
      {"a=4", false, false, "a=4"},
      {"==41", false, false, "=A"},
      // Soft line breaks, with blanks before the line end.
      {"a= \t\r\nb", false, false, "ab"},
      {"a=  \nb", false, false, "ab"},
      {"a=\rXb", false, false, "aXb"},
      {"a=", false, false, "a"},
      {"a= ", false, false, "a"},
      {"line1=\r\nline2=\r\n", false, false, "line1line2"},
      // QMode.
      {"a_b", true, false, "a b"},
      {"a_b", false, false, "a_b"},
      {"=5F_=20", true, false, "_  "},
      // AddCRLF appends a line end that a final soft break swallows.
      {"abc", false, true, "abc\r\n"},
      {"abc=", false, true, "abc"},
      {"abc= ", false, true, "abc"},
      {"abc=\r", false, true, "abc\r\n"},
      {"", false, true, "\r\n"},
      {"\0=00"s, false, false, "\0\0"s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::DecodeQuotedPrintable(c.In, c.QMode, c.AddCRLF), c.Want) << c.In;
  // The '%' escape of header parameters follows the same rules.
  EXPECT_EQ(mail::DecodeQuotedPrintable("a%20b%zz%", false, false, '%'), "a b%zz");
}

TEST(MimeQuotedPrintable, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  all += all;
  for (const bool q : {false, true}) {
    const std::string encoded = mail::EncodeQuotedPrintable(all, q);
    for (const char c : encoded) EXPECT_TRUE((c > 32 || (!q && c == ' ')) && c <= 126) << int(c);
    EXPECT_EQ(mail::DecodeQuotedPrintable(encoded, q), all);
  }
}

TEST(MimeTransferEncoding, DecodeAndEncode) {
  EXPECT_EQ(mail::DecodeTransferEncoding(mail::meQuoted, "abc"), "abc\r\n");
  EXPECT_EQ(mail::DecodeTransferEncoding(mail::meQuoted, "a=3Db=\r\nc="), "a=bc");
  EXPECT_EQ(mail::DecodeTransferEncoding(mail::me7bit, "abc"), "abc\r\n");
  EXPECT_EQ(mail::DecodeTransferEncoding(mail::me8bit, "\xE9"), "\xE9\r\n");
  EXPECT_EQ(mail::DecodeTransferEncoding(mail::meBase64, "YWJj\r\nZA=="), "abcd");
  EXPECT_EQ(mail::DecodeTransferEncoding(mail::meUuencode, "86)C"), "abc");

  // Standard padding: the decoded data is the input, never padded with blanks.
  EXPECT_EQ(mail::EncodeTransferEncoding(mail::meBase64, "abcd"), "YWJjZA==");
  EXPECT_EQ(mail::EncodeTransferEncoding(mail::meQuoted, "a=b\r\n"), "a=3Db=0D=0A");
  EXPECT_EQ(mail::EncodeTransferEncoding(mail::me7bit, "a=b"), "a=b");
  std::string binary;
  for (int i = 0; i < 1000; ++i) binary += char((i * 7919) & 0xFF);
  for (size_t n : {0u, 1u, 2u, 3u, 998u, 999u, 1000u}) {
    const std::string data = binary.substr(0, n);
    const std::string encoded = mail::EncodeTransferEncoding(mail::meBase64, data);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(mail::DecodeTransferEncoding(mail::meBase64, encoded), data) << n;
  }
}

// Splits encoded-word text at its folds.
std::vector<std::string> Words(const std::string& Text) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t fold = Text.find("\r\n ", start);
    words.push_back(Text.substr(start, fold - start));
    if (fold == std::string::npos) return words;
    start = fold + 3;
  }
}

TEST(MimeHeaderWords, EncodeIfNeeded) {
  EXPECT_EQ(mail::EncodeHeaderIfNeeded("plain, text", "utf-8", mail::meQuoted), "plain, text");
  EXPECT_EQ(mail::EncodeHeaderIfNeeded("\xC3\x84", "", mail::meBase64), "=?utf-8?B?w4Q=?=");
  EXPECT_EQ(mail::EncodeHeaderIfNeeded("a \xC3\x84", "UTF-8", mail::meQuoted),
            "=?UTF-8?Q?a_=C3=84?=");

  // Long UTF-8 text: words of at most 75 characters, each holding whole
  // characters, so each decodes on its own.
  std::string text;
  for (int i = 0; i < 40; ++i)
    text +=
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  for (const auto encoding : {mail::meBase64, mail::meQuoted}) {
    for (const std::string charset : {"utf-8", "", "UTF8", "utf_8"}) {
      const std::string encoded = mail::EncodeHeaderIfNeeded(text, charset, encoding);
      const std::vector<std::string> words = Words(encoded);
      EXPECT_GT(words.size(), 10u);
      std::string joined;
      for (const std::string& word : words) {
        EXPECT_LE(word.size(), 75u) << word;
        std::string alone = mail::DecodeHeaderWords(word, mail::dmNone);
        EXPECT_EQ(core::SanitizedUTF8(alone, '?', false, false), alone) << word;
        joined += alone;
      }
      EXPECT_EQ(joined, text);
      EXPECT_EQ(mail::DecodeHeaderWords(encoded), text);
    }
  }
  // Another charset: one word, whatever its length.
  const std::string latin(200, '\xE9');
  EXPECT_EQ(Words(mail::EncodeHeaderIfNeeded(latin, "iso-8859-1", mail::meQuoted)).size(), 1u);
}

TEST(MimeHeaderWords, Position) {
  EXPECT_EQ(mail::HasEncodedWord("abc =?x"), 5);
  EXPECT_EQ(mail::HasEncodedWord("=?"), 1);
  EXPECT_EQ(mail::HasEncodedWord("abc ?= ="), 0);
}

TEST(MimeHeaderWords, Decode) {
  struct Case {
    std::string In;
    mail::TDecodeMode Mode;
    std::string Want;
  } cases[] = {
      {"=?utf-8?Q?a?= =?utf-8?Q?b?=", mail::dmUTF8, "ab"},
      {"x =?utf-8?Q?a?= y", mail::dmUTF8, "x a y"},
      {"=?iso-8859-1?Q?=E9?=", mail::dmUTF8, "\xC3\xA9"},
      {"=?iso-8859-1?Q?=E9?=", mail::dmWideString, "\xC3\xA9"},
      {"=?iso-8859-1?Q?=E9?=", mail::dmNone, "\xE9"},
      {"=?utf-8?Q?a?b?=", mail::dmUTF8, "=?utf-8?Q?a?b?="},
      {"x =?utf-8?Q?a", mail::dmUTF8, "x =?utf-8?Q?a"},
      {"abc \t\r\n", mail::dmUTF8, "abc"},
      {"", mail::dmUTF8, ""},
      // Any linear white space between words goes.
      {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", mail::dmUTF8, "ab"},
      {"=?utf-8?Q?a?=\t \t=?utf-8?Q?b?=", mail::dmUTF8, "ab"},
      {"=?utf-8?Q?a?=  \r\n\t =?utf-8?Q?b?=", mail::dmUTF8, "ab"},
      {"=?utf-8?Q?a?==?utf-8?Q?b?=", mail::dmUTF8, "ab"},
      {"=?utf-8?Q?a?= - =?utf-8?Q?b?=", mail::dmUTF8, "a - b"},
      // A character split across adjacent words of one charset survives.
      {"=?utf-8?Q?=C3?= =?UTF-8?q?=A9?=", mail::dmUTF8, "\xC3\xA9"},
      {"=?UTF-8?B?w4Q=?= =?utf-8?Q?=C3?= =?utf-8?b?hA==?=", mail::dmUTF8, "\xC3\x84\xC3\x84"},
      {"=?iso-8859-1?Q?=E9?= =?iso-8859-2?Q?=B1?=", mail::dmUTF8, "\xC3\xA9\xC4\x85"},
      // The RFC 2231 language suffix is not part of the charset.
      {"=?utf-8*en?Q?caf=C3=A9?=", mail::dmUTF8, "caf\xC3\xA9"},
      {"=?iso-8859-1*fr?Q?caf=E9?=", mail::dmUTF8, "caf\xC3\xA9"},
      // Other letters keep the payload; an empty charset converts nothing.
      {"=?utf-8?X?a=41?=", mail::dmUTF8, "a=41"},
      {"=??Q?=C3=A9?=", mail::dmUTF8, "\xC3\xA9"},
      // Invalid UTF-8: dropped by the conversion, or repaired with a blank.
      {"=?utf-8?B?Qf9C?=", mail::dmUTF8, "AB"},
      {"=??Q?A=FFB?=", mail::dmUTF8, "A B"},
      {"=??Q?A=FFB?=", mail::dmNone,
       "A\xFF"
       "B"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::DecodeHeaderWords(c.In, c.Mode), c.Want) << c.In;
}

TEST(MimeHeaderWords, PlainTextConversion) {
  // Raw 8-bit text is converted from the default charset; an empty one is
  // UTF-8 whatever the locale, so raw UTF-8 stays as it is.
  struct Case {
    std::string In;
    mail::TDecodeMode Mode;
    bool ConvertPlain;
    std::string DefaultCharset, Want;
  } cases[] = {
      {"Gro\xDF", mail::dmUTF8, true, "iso-8859-1", "Gro\xC3\x9F"},
      {"Gro\xC3\x9F", mail::dmUTF8, true, "", "Gro\xC3\x9F"},
      {"Gr\xFCn", mail::dmUTF8, true, "", "Grn"},
      {"Gr\xFCn", mail::dmNone, false, "", "Gr\xFCn"},
      // Only the text after the last word is plain text to convert.
      {"\xE9 =?utf-8?Q?a?= \xE9", mail::dmNone, true, "iso-8859-1", "\xE9 a \xC3\xA9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::DecodeHeaderWords(c.In, c.Mode, c.ConvertPlain, c.DefaultCharset), c.Want)
        << c.In;
}

TEST(MimeHeaderWords, UnknownCharsetGoesToTheHandler) {
  auto handler = core::MakeRef<streams::TSaveIconvErrorHandler>();
  // The payload stays unconverted (and its invalid byte is repaired).
  EXPECT_EQ(
      mail::DecodeHeaderWords("=?x-no-such-set?Q?a=E9?=", mail::dmUTF8, false, "", handler.get()),
      "a ");
  EXPECT_TRUE(handler->HadError());
  ASSERT_TRUE(handler->ErrorInfo());
  EXPECT_EQ(handler->ErrorInfo()->Source(), "x-no-such-set");
}

TEST(MimeUUEncode, BeginLines) {
  struct Case {
    std::string Line;
    bool Want;
    std::string Name;
  } cases[] = {
      {"begin 644 file.txt", true, "file.txt"},
      {"BEGIN 600 Report.PDF", true, "Report.PDF"},
      {"begin 644 two words", true, "two"},
      {"begin 644 x", true, "x"},
      {"begin 6448 x", false, ""},
      {"begin 649 x", false, ""},
      {"begin 64 abcd", false, ""},
      {"begin 644 ", false, ""},
      {"begin 644   ", false, ""},
      {"begin644 file", false, ""},
  };
  for (const Case& c : cases) {
    std::string name = "stale";
    EXPECT_EQ(mail::IsUUEncodeBegin(c.Line, name), c.Want) << c.Line;
    EXPECT_EQ(name, c.Name) << c.Line;
  }
}

TEST(MimeCharsets, NamesAndKnownSets) {
  EXPECT_EQ(mail::NormalizeCharsetName("ISO-8859-2"), "iso88592");
  EXPECT_EQ(mail::NormalizeCharsetName(" UTF_8 "), "utf8");
  struct Case {
    std::string Name;
    bool Known;
  } cases[] = {
      {"Windows-1250", true}, {"US-ASCII", true}, {"IBM852", true},  {"x-unknown", true},
      {"utf-16le", true},     {"UCS-2", true},    {"cp1251", true},  {"ISO-10646-UCS-4", true},
      {"koi8r", false},       {"cp866", false},   {"gb2312", false}, {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mail::IsKnownCharset(mail::NormalizeCharsetName(c.Name)), c.Known) << c.Name;
  EXPECT_FALSE(mail::IsKnownCharset("ISO88591"));  // expects a normalised name
}

TEST(MimeCharsets, OfMessageFiles) {
  quilltest::TempDir dir;
  struct Case {
    std::string Content, Want;
  } cases[] = {
      {"Content-Type: text/plain; charset=\"iso-8859-2\"\r\nSubject: x\r\n\r\nbody", "iso-8859-2"},
      {"Subject: =?koi8-r?B?8NLJ18XU?=\r\nContent-Type: text/plain\r\n\r\n", "koi8-r"},
      {"Subject: Re: =?windows-1251?Q?=CF?=\r\n\r\n", "windows-1251"},
      {"Subject: plain\r\nContent-Type: text/plain\r\n\r\n", ""},
      {"Subject: plain\r\n\r\nContent-Type: text/plain; charset=utf-8\r\n", ""},
  };
  for (const Case& c : cases) {
    const std::string file = dir.file("m.eml");
    quilltest::WriteFileBytes(file, c.Content);
    EXPECT_EQ(mail::GetFileCharset(file), c.Want) << c.Content;
  }
  EXPECT_EQ(mail::GetFileCharset(dir.file("missing.eml")), "");
}

}  // namespace
