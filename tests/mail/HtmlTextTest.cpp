/*
 * Checks the conversions between HTML and plain text in both directions. HTMLToText and the
 * converter class lay a document out as text with CRLF breaks, HTMLToUTF8 strips the tags, and
 * TextToHTML and LinkifyText turn text into escaped markup. Most tests run a table of inputs
 * through one function and print the input when a row fails. The last test hands whole documents
 * to Python's html.parser and compares the words alone, so exact line breaks are checked by the
 * tables and text content by a second parser.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/TypesUnit.h"
#include "mail/MimeUnit.h"
#include "streams/iconvunit.h"
#include "tests/mail/PythonPeer.h"
#include "tests/support/TempDir.h"

using namespace mail;

namespace {

const std::string kBreak = "\r\n";

// The end of a block writes one CRLF unless the text already ends with one, so in the nested div
// case the break of the p also serves the div around it. A heading puts a break in front as well:
// "a\r\n" is followed by "\r\n" and then "Head\r\n". A title gets its two breaks before it and
// none after, hence "Tx". Table cells have no separator, only rows end a line.
TEST(HtmlText, HTMLToTextLaysOutTheDocument) {
  const struct {
    std::string html;
    std::string text;
  } cases[] = {
      {"<p>Hello<br>World</p><p>Bye</p>", "Hello\r\nWorld\r\nBye\r\n"},
      // an empty paragraph: one break, not two
      {"<p>a</p><p></p><p>b</p>", "a\r\nb\r\n"},
      {"<div><p>a</p></div><div>b</div>", "a\r\nb\r\n"},
      {"<p>a</p><h2>Head</h2><p>b</p>", "a\r\n\r\nHead\r\nb\r\n"},
      {"<html><head><title>T</title></head><body>x</body></html>", "\r\n\r\nTx"},
      {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "12\r\n3\r\n"},
      {"<style>p { color: red }</style><p>a</p><script>var x = 1 < 2;</script>", "a\r\n"},
      // every text of a link, once, markup inside it included
      {"<p>see <a href=\"u\">x<b>y</b>z</a> end</p>", "see xyz end\r\n"},
      {"<p><a href=\"u\">only</a></p>", "only\r\n"},
      // blank runs and line feeds collapse; CR goes; TAB stays
      {"<p>a   b\n\n c\r\nd</p>", "a b c d\r\n"},
      {"<p>  \n lead</p>", "lead\r\n"},
      {"<p>a\tb</p>", "a\tb\r\n"},
      {"a<br> b", "a\r\n b\r\n"},  // libxml2 puts loose text into a paragraph
      {"<p>a&nbsp;b&amp;c&lt;&eacute;&#x263A;</p>", "a b&c<\xC3\xA9\xE2\x98\xBA\r\n"},
      {"<!-- only a comment -->", ""},
      {"", ""},
  };
  // The empty second argument means no default charset, and the expected texts are UTF-8, also for
  // characters written as entities.
  for (const auto& c : cases) EXPECT_EQ(HTMLToText(c.html, ""), c.text) << c.html;
}

// The converter keeps state between calls, which must be reset. The texts are sized to show it:
// "ab\r\n" is 4 bytes long and so is "abcd". If position 4 were still remembered as the place of
// the last break, the break before x would look already written and the result would be
// "abcdx\r\n".
TEST(HtmlText, AConverterUsedTwiceStartsAfresh) {
  THTMLToTextConverter converter;
  EXPECT_EQ(converter.Convert("<p>ab</p>", "", true), "ab\r\n");
  // the break after "abcd" falls at the length of the first text's last break
  EXPECT_EQ(converter.Convert("abcd<p>x</p>", "", true), "abcd\r\nx\r\n");
  // Empty input has to give an empty text, not the result of the call before.
  EXPECT_EQ(converter.Convert("", "", true), "");
}

TEST(HtmlText, CharsetsAndTheWindows1252Reading) {
  // In iso-8859-2 the byte B1 is the letter U+0105, C4 85 in UTF-8. The second row passes koi8-r
  // as the default and expects the same letter, so a charset declared in the document wins over
  // the default.
  const std::string meta2 =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=iso-8859-2\"></head><body>";
  const struct {
    std::string html;
    std::string default_charset;
    std::string text;      // HTMLToText
    std::string stripped;  // HTMLToUTF8, without its final line breaks
  } cases[] = {
      {meta2 + "<p>\xB1</p></body></html>", "", "\xC4\x85\r\n", "\xC4\x85"},
      {meta2 + "<p>\xB1</p></body></html>", "koi8-r", "\xC4\x85\r\n", "\xC4\x85"},
      {"<p>\xB1</p>", "iso-8859-2", "\xC4\x85\r\n", "\xC4\x85"},
      // nothing declared, no default, not UTF-8: windows-1252
      {"<p>\x80 \xE9</p>", "", "\xE2\x82\xAC \xC3\xA9\r\n", "\xE2\x82\xAC \xC3\xA9"},
      // a charset iconv does not know: windows-1252 as well
      {"<p>\xE9</p>", "x-no-such-charset", "\xC3\xA9\r\n", "\xC3\xA9"},
      {"<p>\xC3\xA9</p>", "", "\xC3\xA9\r\n", "\xC3\xA9"},
      {"", "iso-8859-2", "", ""},
  };
  // Both functions must decode alike, so each row goes through both; they differ just in the line
  // breaks at the end.
  for (const auto& c : cases) {
    EXPECT_EQ(HTMLToText(c.html, c.default_charset), c.text) << c.html;
    std::string stripped = HTMLToUTF8(c.html, c.default_charset);
    // The test for empty comes first because back() on an empty string is undefined, and the last
    // row gets here with an empty result.
    while (!stripped.empty() && (stripped.back() == '\n' || stripped.back() == '\r'))
      stripped.pop_back();
    EXPECT_EQ(stripped, c.stripped) << c.html;
  }

  // the handler hears of a charset iconv does not know
  const auto handler = core::MakeRef<streams::TSaveIconvErrorHandler>();
  // The unknown charset comes from the document here and there is no default. The text still comes
  // out in the windows-1252 reading, so the handler is the one place where the caller learns of
  // the problem.
  EXPECT_EQ(HTMLToText("<meta charset=x-none><p>\xE9</p>", "", handler.get()), "\xC3\xA9\r\n");
  EXPECT_TRUE(handler->HadError());
}

TEST(HtmlText, HTMLToUTF8StripsTagsWithTheHTMLLayout) {
  EXPECT_EQ(HTMLToUTF8("<b>a &amp; b</b>", ""), "a & b");
  const std::string stripped = HTMLToUTF8("<div>one</div><div>two<br>three</div>", "utf-8");
  // Searched for, not compared as a whole: the test fixes the breaks between the blocks and at the
  // br, and leaves open what stands at either end.
  EXPECT_NE(stripped.find("one\r\ntwo"), std::string::npos) << stripped;
  EXPECT_NE(stripped.find("two\r\nthree"), std::string::npos) << stripped;
}

// A line feed becomes a br plus CRLF. Of two blanks the second becomes a non-breaking one, since a
// browser would collapse them, and the tab and CR at the end are dropped. The apostrophe passes
// unchanged.
TEST(HtmlText, TextToHTMLEscapesForHTML) {
  const struct {
    std::string text;
    std::string html;
  } cases[] = {
      {"a<b & c\nd", "a&lt;b &amp; c<br>\r\nd"},
      {"it's  \"x\"\t\r", "it's &nbsp;&quot;x&quot;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToHTML(c.text), c.html) << c.text;
}

TEST(HtmlText, LinkifyTextMakesAnchorsAndEscapesEverything) {
  const struct {
    std::string text;
    std::string html;
  } cases[] = {
      {"see http://x now\n", "see <a href=\"http://x\">http://x</a> now<br>\r\n"},
      {"HTTPS://a.b/c?d=1&e=2",
       "<a href=\"HTTPS://a.b/c?d=1&amp;e=2\">HTTPS://a.b/c?d=1&amp;e=2</a>"},
      {"http://x\r\nnext", "<a href=\"http://x\">http://x</a><br>\r\nnext"},
      // a quote cannot leave the attribute, markup cannot pass
      {"http://x\"onmouseover=alert(1)",
       "<a href=\"http://x&quot;onmouseover=alert(1)\">http://x&quot;onmouseover=alert(1)</a>"},
      {"http://x/<script>", "<a href=\"http://x/&lt;script&gt;\">http://x/&lt;script&gt;</a>"},
      {"<b>bold</b> & \"more\"", "&lt;b&gt;bold&lt;/b&gt; &amp; &quot;more&quot;"},
      {"line one  \r\nline two\n", "line one  <br>\r\nline two<br>\r\n"},
      {"ftp://x http:/y", "ftp://x http:/y"},
      {"\n\n", "<br>\r\n<br>\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkifyText(c.text), c.html) << c.text;
}

// The words of Text, each separated by one blank.
std::string Words(const std::string& Text) {
  // Extraction with >> skips runs of blanks, tabs and line breaks, so differences in layout vanish
  // and a text without words gives "".
  std::istringstream in(Text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Python's html.parser: the text outside style and script, a blank at each
// tag that starts or ends a line in our layout, words joined by one blank.
constexpr const char* kWordsScript = R"(
from html.parser import HTMLParser
BREAKS = {'p', 'div', 'br', 'tr', 'title', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6'}
class Words(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.skip = 0
    def handle_starttag(self, tag, attrs):
        if tag in ('style', 'script'):
            self.skip += 1
        if tag in BREAKS:
            self.out.append(' ')
    def handle_endtag(self, tag):
        if tag in ('style', 'script'):
            self.skip -= 1
        if tag in BREAKS:
            self.out.append(' ')
    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)
def answer(fields):
    p = Words()
    p.feed(fields[0].decode('utf-8'))
    p.close()
    return [' '.join(''.join(p.out).split()).encode('utf-8')]
)";

TEST(HtmlText, HTMLToTextGivesTheWordsOfPythonsHtmlParser) {
  QUILL_REQUIRE_PYTHON();
  // Neither side breaks at td or li, so the blanks and line feeds between those tags are what
  // keeps words such as Name and Value apart. The &nbsp; agrees too: HTMLToText writes a plain
  // blank, and Python's split() divides at a non-breaking one.
  const std::vector<std::string> documents = {
      "<html><head><title>Weekly report</title><style>body { font: 12px }</style></head>"
      "<body><h1>Summary</h1><p>First&nbsp;paragraph with <b>bold</b> and <i>italic</i>."
      "</p><p>Second<br>line</p></body></html>",
      "<html><body><table><tr><td>Name</td> <td>Value</td></tr>\n<tr><td>a &amp; b</td> "
      "<td>&lt;c&gt;</td></tr></table></body></html>",
      "<html><body><ul>\n<li>one</li>\n<li>two</li>\n</ul><ol><li>three</li> <li>four</li>"
      "</ol></body></html>",
      "<html><body><p>Visit <a href=\"http://example.invalid/\">our <b>new</b> site</a> "
      "today.</p><script type=\"text/javascript\">if (a < b) { alert('x'); }</script>"
      "<p>caf&eacute; &#233;t&#xE9; &euro;5 &copy;</p></body></html>",
      "<html><body><div><h2>Reply</h2><div>On Monday, Ann wrote:</div><blockquote>"
      "<p>quoted\n   text\tover lines</p></blockquote></div></body></html>",
  };
  // One record per document with a single field, because answer() in the script reads fields[0]
  // and returns a list of one.
  std::vector<std::vector<std::string>> records;
  for (const std::string& html : documents) records.push_back({html});
  quilltest::TempDir dir;
  const auto answers = mailtest::AskPython(dir, kWordsScript, records);
  // Fatal, as the loop indexes answers by the position of the document; the size check inside it
  // guards answers[i][0] likewise.
  ASSERT_EQ(answers.size(), documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    ASSERT_EQ(answers[i].size(), 1u);
    EXPECT_EQ(Words(HTMLToText(documents[i], "")), answers[i][0]) << documents[i];
  }
}

}  // namespace
