// RTF to plain text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/CodePages.h"
#include "versit/VersitRtf.h"

namespace {

using namespace versit;

struct RtfCase {
  std::string rtf, text;
};

void ExpectConversions(const std::vector<RtfCase>& Cases) {
  for (const RtfCase& c : Cases) EXPECT_EQ(RTFToText(c.rtf), c.text) << c.rtf;
}

TEST(RtfToText, DocumentExamples) {
  ExpectConversions({
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Caf\\'e9 au lait\\par "
       "Second line\\par}",
       "Caf\xC3\xA9 au lait\r\nSecond line\r\n"},
      {"{\\rtf1 Price 5\\u8364? each\\par}", "Price 5\xE2\x82\xAC each\r\n"},
      {"{\\rtf1\\pard A\\endash B\\emdash C\\par}", "A-B--C\r\n"},
      {"{\\rtf1 x\\~y\\par}", "x y\r\n"},
      {"{\\rtf1\\pard Line one\\par\r\nLine two\\par}", "Line one\r\nLine two\r\n"},
      // Text after a group and after the last delimiter is kept.
      {"{\\rtf1{\\*\\generator Riched20 10.0;}Hello\\par}", "Hello\r\n"},
      {"{\\rtf1\\ansi\\ansicpg1252 {\\b bold} normal text\\par}", "bold normal text\r\n"},
      {"{\\rtf1 {\\b bold}world}", "boldworld"},
      {"{\\rtf1 no closing brace", "no closing brace"},
  });
}

TEST(RtfToText, NotRtfComesBackUnchanged) {
  ExpectConversions({{"", ""},
                     {"plain text", "plain text"},
                     {"{\\RTF1 upper}", "{\\RTF1 upper}"},
                     {"{\\rtf", "{\\rtf"}});
  EXPECT_TRUE(IsRTF("{\\rtf1"));
  EXPECT_FALSE(IsRTF("{\\rtf"));
  EXPECT_FALSE(IsRTF(" {\\rtf1"));
}

TEST(RtfToText, ControlWordsAndSymbols) {
  ExpectConversions({
      {"{\\rtf1 a\\tab b\\line c}", "a\tb\r\nc"},
      {"{\\rtf1 \\lquote x\\rquote  \\ldblquote y\\rdblquote}", "'x' \"y\""},
      {"{\\rtf1 \\\\ \\{ \\} \\_ a\\-b}", "\\ { } - ab"},
      // A control word ends at its first non-letter; one blank after it is
      // its delimiter, a number its parameter.
      {"{\\rtf1 \\b1 bold\\b0  plain}", "bold plain"},
      {"{\\rtf1 \\fs-20 x}", "x"},
      // Tables: cells and rows stay apart.
      {"{\\rtf1\\trowd\\cellx100\\intbl A1\\cell A2\\cell\\row}", "A1\tA2\t\r\n"},
      // A field keeps its result and drops its instruction.
      {"{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}} now}",
       "see link now"},
      {"{\\rtf1 {\\field{\\fldinst PAGE}{\\fldrslt 3}}}", "3"},
  });
}

TEST(RtfToText, SkippedGroups) {
  ExpectConversions({
      {"{\\rtf1{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
       "{\\info{\\title T}{\\author A}}text}",
       "text"},
      {"{\\rtf1{\\*\\htmltag64 <p>}{\\*\\htmltag84 <b>}shown{\\*\\htmltag92 </b>}}", "shown"},
      {"{\\rtf1 a{\\pict\\pngblip 89504e47{}}b}", "ab"},
      // Binary data may hold braces.
      {"{\\rtf1 a{\\pict\\bin3 }}{b}c}", "ac"},
      {"{\\rtf1 a{\\*\\unknowndest {nested} text}b}", "ab"},
      {"{\\rtf1{\\listtable{\\list{\\listlevel x}}}{\\listoverridetable y}{\\themedata 00}"
       "{\\*\\datastore 01}{\\xmlnstbl z}{\\object w}ok}",
       "ok"},
  });
}

TEST(RtfToText, CharactersAndCodePages) {
  ExpectConversions({
      // Runs of bytes are converted together: Shift_JIS "日本" is two
      // double-byte characters.
      {"{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b}", "\xE6\x97\xA5\xE6\x9C\xAC"},
      // A trail byte written as plain text.
      {"{\\rtf1\\ansi\\ansicpg932 \\'83T}", "\xE3\x82\xB5"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"{\\rtf1\\mac \\'8e}", "\xC3\xA9"},
      {"{\\rtf1\\pc \\'82}", "\xC3\xA9"},
      {"{\\rtf1\\pca \\'82}", "\xC3\xA9"},
      // An unknown code page keeps windows-1252.
      {"{\\rtf1\\ansicpg99999 \\'e9}", "\xC3\xA9"},
      // Invalid hexadecimal digits count as 0; a zero byte is dropped.
      {"{\\rtf1 a\\'4gb\\'zz}", "a@b"},
      // Bytes the code page cannot convert are dropped: 0x81 is unset in 1252.
      {"{\\rtf1 a\\'81b}", "ab"},
  });
}

TEST(RtfToText, UnicodeEscapes) {
  ExpectConversions({
      // Code units above 32767 are written negative.
      {"{\\rtf1 \\u-201?}", "\xEF\xBC\xB7"},
      {"{\\rtf1 \\u-3913?}", "\xEF\x82\xB7"},
      {"{\\rtf1 \\u26085?\\u26412?}", "\xE6\x97\xA5\xE6\x9C\xAC"},
      // A surrogate pair is one character; a lone surrogate is U+FFFD.
      {"{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
      {"{\\rtf1 \\u-10179? x}", "\xEF\xBF\xBD x"},
      {"{\\rtf1 \\u-8704?}", "\xEF\xBF\xBD"},
      // \ucN: the number of fallback characters; a \'hh counts as one.
      {"{\\rtf1\\uc2 \\u8364xyz}",
       "\xE2\x82\xAC"
       "z"},
      {"{\\rtf1\\uc0 \\u8364 x}",
       "\xE2\x82\xAC"
       "x"},
      {"{\\rtf1 \\u8364\\'80 x}", "\xE2\x82\xAC x"},
      // The count belongs to its group.
      {"{\\rtf1 {\\uc3 a}\\u8364?b}",
       "a\xE2\x82\xAC"
       "b"},
      // A group brace ends the fallback.
      {"{\\rtf1\\uc5 \\u8364{b}}",
       "\xE2\x82\xAC"
       "b"},
  });
}

TEST(RtfToText, OutputIsAlwaysUTF8) {
  // Arbitrary bytes in the document text go through the code page.
  const std::string text = RTFToText("{\\rtf1\\ansicpg65001 \\'ff\\'fe ok \xC3\x28}");
  EXPECT_EQ(text, " ok (");
}

TEST(RtfToText, IsControlWord) {
  struct Case {
    std::string word, token;
    bool result;
    int32_t text_start;
  };
  const std::vector<Case> cases = {
      {"par", "par", true, -1},   {"par", "par Hello", true, 4},   {"par", "par\tx", true, 4},
      {"par", "pard", false, 99}, {"endash", "endash\r", true, 7}, {"par", "pa", false, 99},
  };
  for (const Case& c : cases) {
    int32_t start = 99;
    EXPECT_EQ(IsControlWord(c.word, c.token, start), c.result) << c.token;
    EXPECT_EQ(start, c.text_start) << c.token;
  }
}

TEST(CodePages, FirstNames) {
  EXPECT_EQ(streams::CodePageToCharsetName(1252), "Windows-1252");
  EXPECT_EQ(streams::CodePageToCharsetName(932), "shift_jis");
  EXPECT_EQ(streams::CodePageToCharsetName(37), "ebcdic-cp-us");
  EXPECT_EQ(streams::CodePageToCharsetName(65001), "utf-8");
  EXPECT_EQ(streams::CodePageToCharsetName(50222), "iso-2022-jp");
  EXPECT_EQ(streams::CodePageToCharsetName(1), "");
  EXPECT_EQ(std::size(streams::CodePageNames), 118u);
}

}  // namespace
