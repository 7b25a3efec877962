/*
 * Checks the free functions that turn text into XML or HTML and back, find elements and attributes
 * in raw text, strip tags and convert values. Most tests run a table of inputs with the exact text
 * expected, so a row fixes one rule or edge case. The scanner tests instead keep one state object
 * that holds text, tag name and position. A find continues where the last one stopped, so the
 * order of their calls matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "streams/XMLText.h"
#include "tests/support/TempDir.h"

using namespace streams;

namespace {

TEST(XmlEncode, EscapesPerMode) {
  struct Case {
    std::string text;
    bool html;
    std::string expected;
  };
  // The texts with a NUL pass their length of 5, since a literal alone would end at the NUL. In
  // the last row the first blank stays, the second becomes a reference, and the control byte is
  // written as a blank but ends the run, so the blank after it is plain again.
  const std::vector<Case> cases = {
      {"a\nb", false, "a&#10;b"},
      {"a\nb", true, "a<br>\r\nb"},
      {"   ", true, " &nbsp;&nbsp;"},
      {"   ", false, "   "},
      {"a  b c", true, "a &nbsp;b c"},
      {"<&>\"'", false, "&lt;&amp;&gt;&quot;&apos;"},
      {"<&>\"'", true, "&lt;&amp;&gt;&quot;'"},
      {"\t\r", false, "&#9;&#13;"},
      {"\t\r", true, ""},
      {std::string("x\x01y\0z", 5), false, "x y z"},
      {std::string("x\x01y\0z", 5), true, "x y z"},
      {"caf\xC3\xA9", false, "caf\xC3\xA9"},
      // A byte other than a blank ends a run of blanks.
      {"  \x01 ", true, " &nbsp;  "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XMLEncode(c.text, false, c.html), c.expected) << c.text << " html=" << c.html;
  // With the second argument true the text comes back unescaped.
  EXPECT_EQ(XMLEncode("<a>", true), "<a>");
}

TEST(XmlDecode, References) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Names match in any case only where that is unambiguous here: "&AMP;" decodes, but the two
  // cases of eacute are different letters, so "&EACUTE;" stays. A stray ampersand is copied and
  // reading resumes right after it, so "&&amp;" gives "&&".
  const std::vector<Case> cases = {
      {"&AMP;", "&"},
      {"&Eacute;", "\xC3\x89"},
      {"&eacute;", "\xC3\xA9"},
      {"&EACUTE;", "&EACUTE;"},
      {"&bogus;", "&bogus;"},
      {"&#233;", "\xC3\xA9"},
      {"&#$E9;", "\xC3\xA9"},
      // Hexadecimal in XML's form decodes to the code point, not a NUL.
      {"&#xE9;", "\xC3\xA9"},
      {"&#XE9;", "\xC3\xA9"},
      // The full code point beyond 16 bits.
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      // Invalid references stay as written.
      {"&#0;", "&#0;"},
      {"&#xD800;", "&#xD800;"},
      {"&#57343;", "&#57343;"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#12a;", "&#12a;"},
      {"&#x;", "&#x;"},
      {"&#;", "&#;"},
      {"&#-5;", "&#-5;"},
      {"a & b", "a & b"},
      {"&lt;&lt", "<&lt"},
      {"&;", "&;"},
      {"&&amp;", "&&"},
      {"x;&amp;;y", "x;&;y"},
      {"&nbsp;", " "},
      {"&quot;&apos;&gt;", "\"'>"},
  };
  for (const Case& c : cases) EXPECT_EQ(XMLDecode(c.text), c.expected) << c.text;
  EXPECT_EQ(XMLDecode("&amp;", true), "&amp;");
}

TEST(XmlDecode, NeverLongerThanInput) {
  // The values sit on both sides of each change in UTF-8 length, from 1 byte at 0x7F to 4 at
  // 0x10000. For example "&#x10000;" has 9 characters and gives 4 bytes.
  for (uint32_t cp : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    const std::string dec = "&#" + std::to_string(cp) + ";";
    char hex[32];
    snprintf(hex, sizeof hex, "&#x%X;", cp);
    EXPECT_LE(XMLDecode(dec).size(), dec.size()) << dec;
    EXPECT_LE(XMLDecode(hex).size(), std::string(hex).size()) << hex;
    // This also catches a reference left undecoded, because the decimal and hexadecimal spellings
    // differ.
    EXPECT_EQ(XMLDecode(dec), XMLDecode(hex));
  }
}

TEST(XmlDecode, RoundTripsEncodedRandomText) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(27);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 200, '\0');
    for (char& c : text) c = char(rng() % 256);
    std::string expected = text;
    // Encoding turns these control bytes into blanks, which decoding cannot undo. The cast matters
    // where char is signed: bytes from 128 up would be negative and count as control bytes.
    for (char& c : expected)
      if (uint8_t(c) < 32 && c != '\t' && c != '\n' && c != '\r') c = ' ';
    EXPECT_EQ(XMLDecode(XMLEncode(text)), expected);
  }
}

TEST(XmlScanner, GetXMLTagValue) {
  const std::string doc = "<ab>no</ab><a x=\"1\">v&amp;w</a><a/>";
  EXPECT_EQ(GetXMLTagValue(doc, "a"), "v&w");
  EXPECT_EQ(GetXMLTagValue(doc, "a", false, xetNone), "v&amp;w");
  // The third argument keeps the tags around the value, yet the content is still decoded.
  EXPECT_EQ(GetXMLTagValue(doc, "a", true), "<a x=\"1\">v&w</a>");
  EXPECT_EQ(GetXMLTagValue(doc, "ab"), "no");
  EXPECT_EQ(GetXMLTagValue(doc, "missing"), "");
  // Each value is followed by ";;", and a last argument of true drops the final separator. The
  // values here are "v&w" and an empty one, so false gives "v&w;;;;" and true "v&w;;".
  EXPECT_EQ(GetXMLTagValues(doc, "a", false, xetXML, true), "v&w;;");
  EXPECT_EQ(GetXMLTagValues(doc, "a", false, xetXML, false), "v&w;;;;");
  EXPECT_EQ(GetXMLTagValues("<b>1</b>\n<b>2</b>", "b", false, xetXML, true), "1;;2");
}

TEST(XmlScanner, EmptyElementIsFound) {
  TXMLType xt;
  // A value left over from before shows whether an empty match really clears the string.
  std::string value = "stale";
  XMLTypeInit(xt, "<r><a/><a>x</a></r>", "a");
  EXPECT_TRUE(XMLTypeFindNext(xt, value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(XMLTypeFindNext(xt, value, true));
  EXPECT_EQ(value, "<a>x</a>");
  EXPECT_FALSE(XMLTypeFindNext(xt, value));
  // A start tag without its end tag is not found.
  XMLTypeInit(xt, "<a>open", "a");
  EXPECT_FALSE(XMLTypeFindNext(xt, value));
  EXPECT_TRUE(XMLTypeFindFirst(xt, "a", value) == false);
}

TEST(XmlScanner, TagWalkAndFile) {
  TXMLType xt;
  XMLTypeInit(xt, "<r a='1'><b/></r>", "");
  std::vector<std::string> names;
  std::string name;
  // An end tag is visited too and yields an empty name, hence the last entry for "</r>", while
  // "<b/>" is visited once.
  for (bool ok = XMLTypeFindFirstTag(xt, name); ok; ok = XMLTypeFindNextTag(xt, name))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"r", "b", ""}));

  quilltest::TempDir dir;
  quilltest::WriteFileBytes(dir.file("d.xml"), "<k>v</k>");
  ASSERT_TRUE(XMLTypeLoadFromFile(xt, dir.file("d.xml")));
  EXPECT_EQ(xt.Text, "<k>v</k>");
  EXPECT_EQ(xt.Position, 0);
  std::string value;
  EXPECT_TRUE(XMLTypeFindFirst(xt, "k", value));
  EXPECT_EQ(value, "v");
  // A failed load must also drop the text of the previous one, or later searches would run on the
  // old document.
  EXPECT_FALSE(XMLTypeLoadFromFile(xt, dir.file("missing.xml")));
  EXPECT_TRUE(xt.Text.empty());
  EXPECT_FALSE(XMLTypeLoadFromFile(xt, ""));
  XMLTypeInit(xt, "t", "n");
  XMLTypeClear(xt);
  EXPECT_TRUE(xt.Text.empty() && xt.TagName.empty());
}

TEST(XmlAttributes, ParseTagAttributes) {
  struct Case {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"<a x=\"1\" y='b&amp;c'>", {{"x", "1"}, {"y", "b&c"}}},
      {"<a x=\"it's\">", {{"x", "it's"}}},
      {"<a x=\"1\"/>", {{"x", "1"}}},
      {"<a/ x=\"1\">", {}},
      {"<a>", {}},
      {"<a x=1>", {}},
      {"<a  x = \"1\" >", {{"x", "1"}}},
      // Line breaks end the tag name as blanks do.
      {"<a\nx=\"1\"\r\ny=\"2\">", {{"x", "1"}, {"y", "2"}}},
      {"<a\tx=\"1\">", {{"x", "1"}}},
      {"<>", {}},
  };
  for (const Case& c : cases) {
    TXMLAttributes attrs;
    // The result is true even for tags without a readable attribute, such as "<>", so callers must
    // look at the list.
    EXPECT_TRUE(ParseTagAttributes(c.tag, attrs));
    std::vector<std::pair<std::string, std::string>> got;
    for (const TXMLAttribute& a : attrs) got.emplace_back(a.Name, a.Value);
    EXPECT_EQ(got, c.expected) << c.tag;
  }
  TXMLAttributes raw;
  // The last argument limits the result to one name, so y is left out, and xetNone keeps the
  // reference as written.
  ParseTagAttributes("<a x=\"&lt;\" y=\"2\">", raw, xetNone, "x");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].Value, "&lt;");
  EXPECT_EQ(GetTagAttribute("<a x=\"1\" y=\"&gt;\">", "y"), ">");
  EXPECT_EQ(GetTagAttribute("<a x=\"1\">", "z"), "");
}

TEST(XmlText, GetTagName) {
  EXPECT_EQ(GetTagName("text <name a=1>"), "name");
  EXPECT_EQ(GetTagName("<br/>"), "br");
  // A missing "<" is tolerated and the name starts at the beginning, but without ">" there is no
  // name.
  EXPECT_EQ(GetTagName("name>"), "name");
  EXPECT_EQ(GetTagName("<name"), "");
}

TEST(XmlStripTags, Flags) {
  struct Case {
    std::string source;
    uint32_t flags;
    std::string expected;
  };
  // Layout breaks are merged: "</p><p>" gives one blank line, not two, and a leading "<p>" adds
  // nothing. A "<" before a blank is text, while an unclosed tag drops the rest. Decoding must not
  // feed the stripping, or "&lt;b&gt;" would vanish instead of giving "<b>".
  const std::vector<Case> cases = {
      {"x<p>y", stLayout, "x\r\n\r\ny"},
      {"<b>one</b> <i>two</i>", 0, "one two"},
      {"a<!-- <b>c</b> -->d", 0, "ad"},
      {"a<br>b<br/>c", stBreakBlank, "a b c"},
      {"a<br>b", 0, "ab"},
      {"a<br>b", stLayout, "a\r\nb"},
      {"<tr><td>1</td></tr>2", stLayout, "1\r\n2"},
      {"x<div>y</div>z", stLayout, "x\r\ny\r\nz"},
      {"<p>first</p><p>second</p>", stLayout, "first\r\n\r\nsecond\r\n\r\n"},
      {"a\r\n  b", stLayout, "a b"},
      {"a < b <i>c</i>", 0, "a < b c"},
      {"a > b", 0, "a > b"},
      {"text<unterminated", 0, "text"},
      {"&lt;b&gt;", stDecode, "<b>"},
      {"&lt;b&gt;", 0, "&lt;b&gt;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StripTags(c.source, c.flags), c.expected) << c.source << " flags " << c.flags;
}

TEST(XmlStripTags, HTMLToText) {
  EXPECT_EQ(HTMLToText("a<br>b&amp;", false, true, true), "a b&");
  // The second argument appends the link's target after the text, cut to scheme and host, so "/p"
  // is gone.
  EXPECT_EQ(HTMLToText("see <a href=\"http://x.example/p\">here</a>", true, false, false),
            "see here http://x.example");
  EXPECT_EQ(HTMLToText("no link", true, false, false), "no link");
}

TEST(XmlValues, Conversions) {
  EXPECT_EQ(XMLBoolToStr(true), "1");
  EXPECT_EQ(XMLBoolToStr(false), "0");
  for (const char* s : {"true", "TRUE", "yes", "Yes", "1", "-3", "$10"})
    EXPECT_TRUE(XMLStrToBool(s)) << s;
  for (const char* s : {"", "false", "no", "0", "x", "y"}) EXPECT_FALSE(XMLStrToBool(s)) << s;
  // Zero becomes an empty string, not "0".
  EXPECT_EQ(IntToXMLStr(0), "");
  EXPECT_EQ(IntToXMLStr(-12), "-12");
  struct Case {
    std::string name;
    bool valid;
  };
  // Names are judged byte by byte, not as UTF-8: 0xC0 alone passes, but 0xC3 0x80 fails on its
  // second byte. 0xB7 may follow a letter but not start a name, and the empty name counts as
  // valid.
  const std::vector<Case> names = {
      {"", true},      {"a1", true},    {"1a", false},       {"_x:y-z.w", true}, {"-a", false},
      {".a", false},   {"a b", false},  {"\xC3\x80", false}, {"\xC0", true},     {"\xD7", false},
      {"\xF7", false}, {"a\xB7", true}, {"\xB7", false},     {"a\x80", false},   {"ns:name", true},
  };
  for (const Case& c : names) EXPECT_EQ(IsValidXMLName(c.name), c.valid) << c.name;
}

}  // namespace
