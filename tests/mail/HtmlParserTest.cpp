/*
 * Exercises the mail library's HTML parser: how it finds the charset, converts the bytes, builds
 * the tree and lets callers move through it. The cases parse small documents and turn the result
 * into strings, since a whole tree is easiest to compare that way. WalkTrace keeps entries and
 * exits; EnteredNodes keeps entries alone, in the form to which XmllintNodes reduces the listing
 * of the separate xmllint tool. Where a default charset matters, Parse comes first, then
 * SetDefaultCharset, and the tree is read last, because the default can make the parser start
 * again from the original bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mail/HTMLParser.h"
#include "mail/MimeHTML.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

using namespace mail;

namespace {

// Every node Walk reports, one word per report: '+' or '-', the element name
// or '#' and the type number, ':' and the level.
std::string WalkTrace(TAdvancedHTMLParser& Parser) {
  std::string trace;
  Parser.Walk([&](THTMLNode& Node, int32_t Level, bool Enter) {
    if (!trace.empty()) trace += ' ';
    trace += Enter ? '+' : '-';
    // Elements are told apart by name, the rest by number, so a text node entered at level 5 reads
    // "+#3:5".
    if (Node.NodeType() == hntElement)
      trace += Node.Name();
    else
      trace += '#' + std::to_string(Node.NodeType());
    trace += ':' + std::to_string(Level);
  });
  return trace;
}

// The entered nodes of a walk as "level type name" lines (name for elements
// only), the form the xmllint listing is reduced to.
std::vector<std::string> EnteredNodes(TAdvancedHTMLParser& Parser) {
  std::vector<std::string> nodes;
  Parser.Walk([&](THTMLNode& Node, int32_t Level, bool Enter) {
    // Exits are dropped, because a listing like xmllint's names each node once.
    if (!Enter) return;
    std::string line = std::to_string(Level) + " " + std::to_string(Node.NodeType());
    if (Node.NodeType() == hntElement) line += " " + std::string(Node.Name());
    nodes.push_back(line);
  });
  return nodes;
}

// xmllint's --debug listing reduced to the same lines: two blanks of indent
// per level; attribute subtrees and the property lines are left out.
std::vector<std::string> XmllintNodes(const std::string& Listing) {
  std::vector<std::string> nodes;
  // While an attribute's subtree is being skipped this holds the attribute's level; npos means
  // that nothing is skipped.
  size_t skip_deeper_than = std::string::npos;
  size_t start = 0;
  while (start < Listing.size()) {
    size_t end = Listing.find('\n', start);
    if (end == std::string::npos) end = Listing.size();
    const std::string line = Listing.substr(start, end - start);
    start = end + 1;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    const size_t level = indent / 2;
    if (skip_deeper_than != std::string::npos) {
      // An attribute's value is listed as a TEXT node below it and would pass for a text node of
      // the document. The first line that is not deeper ends the skipping and is then handled as
      // usual.
      if (level > skip_deeper_than) continue;
      skip_deeper_than = std::string::npos;
    }
    const std::string item = line.substr(indent);
    // Builds the same line as EnteredNodes: "3 1 p" for an element p at level 3, "4 3" for a text
    // in it. Lines that match none of the tests below, such as content lines, add nothing.
    auto add = [&](int Type, const std::string& Name) {
      nodes.push_back(std::to_string(level) + " " + std::to_string(Type) +
                      (Name.empty() ? "" : " " + Name));
    };
    if (item == "HTML DOCUMENT")
      add(hntHTMLDocument, "");
    else if (item.rfind("ELEMENT ", 0) == 0)
      add(hntElement, item.substr(8));
    else if (item == "TEXT" || item.rfind("TEXT ", 0) == 0)
      add(hntText, "");
    else if (item == "COMMENT")
      add(hntComment, "");
    else if (item.rfind("DTD(", 0) == 0)
      add(hntDTD, "");
    else if (item.rfind("CDATA", 0) == 0)
      add(4, "");
    else if (item.rfind("PI ", 0) == 0)
      add(7, "");
    else if (item.rfind("ATTRIBUTE ", 0) == 0)
      skip_deeper_than = level;
  }
  return nodes;
}

TEST(HtmlParser, WalkReportsEveryNodeOnEntryAndExitInDocumentOrder) {
  TAdvancedHTMLParser parser;
  ASSERT_TRUE(parser.Parse("<div><b>d</b><i></i></div>"));
  // The input has no document type, html or body; libxml2 supplies them, and the walk reports them
  // like the rest. A node's exit carries the level of its entry and follows the exits of all its
  // children.
  EXPECT_EQ(WalkTrace(parser),
            "+#13:0 +#14:1 -#14:1 +html:1 +body:2 +div:3 +b:4 +#3:5 -#3:5 -b:4 +i:4 -i:4 -div:3 "
            "-body:2 -html:1 -#13:0");
}

TEST(HtmlParser, WalkMatchesXmllintOnTheBytesHandedToLibxml2) {
  if (access("/usr/bin/xmllint", X_OK) != 0)
    GTEST_SKIP() << "/usr/bin/xmllint is missing (Debian package libxml2-utils)";
  // Beside ordinary markup there are unclosed tags, a table without end tags, bytes that are not
  // UTF-8 and a zero byte. That last string is given its length, 18, because a plain literal would
  // end at the zero.
  const std::string documents[] = {
      "<html><head><title>T</title><meta charset=\"utf-8\"></head><body><p a=\"1\">Hello<br>"
      "World</p><!-- c --><div>x<b>y</b>z</div></body></html>",
      "<table><tr><td>1<td>2<tr><td>3</table><ul><li>a<li>b</ul><script>if (a<b) x()</script>",
      "plain text only",
      "<p>unclosed <b>bold <i>both</p> after <style>p{}</style><?pi x?>",
      "<html><body><a href=x>link <b>in</b> text</a>&nbsp;&amp;&#233;</body></html>",
      // not UTF-8: parsed after a windows-1252 reading
      "<p>caf\xE9 \x80 <b>ok</b></p>",
      std::string("<p>a\0b</p><p>c</p>", 18),
  };
  quilltest::TempDir dir;
  for (const std::string& html : documents) {
    TAdvancedHTMLParser parser;
    ASSERT_TRUE(parser.Parse(html)) << html;
    // Empty when the input was parsed as it came. Otherwise xmllint has to be given the converted
    // text, or the two sides would parse different bytes.
    const std::string& converted = parser.ConvertedText();
    quilltest::WriteFileBytes(dir.file("doc.html"), converted.empty() ? html : converted);
    const quilltest::ToolResult run =
        quilltest::RunTool({"/usr/bin/xmllint", "--html", "--debug", dir.file("doc.html")});
    ASSERT_TRUE(run.Ok()) << run.Err;
    EXPECT_EQ(EnteredNodes(parser), XmllintNodes(run.Out)) << html;
  }
}

TEST(HtmlParser, MetaCharsetAndDetectCharsetReadEveryMetaForm) {
  const struct {
    std::string head;
    std::string meta_charset;  // MetaCharset of the text
    std::string detected;      // Charset after Parse
  } cases[] = {
      {R"(<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-2">)", "iso-8859-2",
       "iso-8859-2"},
      {R"(<meta http-equiv=Content-Type content="text/html; charset=koi8-r">)", "koi8-r", "koi8-r"},
      {R"(<meta charset="utf-8">)", "utf-8", "utf-8"},
      {"<meta charset=utf-8>", "utf-8", "utf-8"},
      {"<meta charset='windows-1250'>", "windows-1250", "windows-1250"},
      {"<meta\n  http-equiv=\"content-type\"\n  content=\"text/html;\n  charset=iso-8859-15\">",
       "iso-8859-15", "iso-8859-15"},
      {R"(<META HTTP-EQUIV="CONTENT-TYPE" CONTENT="TEXT/HTML; CHARSET=ISO-8859-2">)", "ISO-8859-2",
       "ISO-8859-2"},
      {R"(<meta name="a" content="b"><meta charset="shift_jis"><meta charset="utf-8">)",
       "shift_jis", "shift_jis"},
      {R"(<meta charset="x.y:z-1"><meta charset="utf-8">)", "x.y:z-1", "x.y:z-1"},
      {R"(<meta http-equiv="refresh" content="5; charset=foo"><meta charset="utf-8">)", "foo",
       "utf-8"},
      {R"(<meta http-equiv="Content-Type" content="text/html"><meta charset="utf-8">)", "utf-8",
       "utf-8"},
      {"<title>no meta</title>", "", ""},
  };
  for (const auto& c : cases) {
    const std::string html = "<html><head>" + c.head + "</head><body>x</body></html>";
    // The two answers part in one case: for the refresh meta, MetaCharset takes "foo" from the
    // text, while Parse goes on to the utf-8 of the next meta. Otherwise the first charset wins,
    // in the letter case it was written in.
    EXPECT_EQ(MetaCharset(html), c.meta_charset) << c.head;
    TAdvancedHTMLParser parser;
    ASSERT_TRUE(parser.Parse(html));
    EXPECT_EQ(parser.Charset(), c.detected) << c.head;
    TAdvancedHTMLParser undetected;
    // The second argument turns detection off, so the charset stays empty whatever the head
    // declares.
    ASSERT_TRUE(undetected.Parse(html, true));
    EXPECT_EQ(undetected.Charset(), "") << c.head;
  }
}

TEST(HtmlParser, SetDefaultCharsetOnlyFillsAnEmptyCharset) {
  const struct {
    std::string html;
    std::string default_charset;
    std::string expected;
  } cases[] = {
      {"<html><head><meta charset=\"iso-8859-2\"></head></html>", "utf-8", "iso-8859-2"},
      {"<p>no meta</p>", "koi8-r", "koi8-r"},
      {"<p>no meta</p>", "", ""},
  };
  for (const auto& c : cases) {
    TAdvancedHTMLParser parser;
    ASSERT_TRUE(parser.Parse(c.html));
    // Has to follow Parse, which starts a document with a charset of its own and forgets the one
    // before.
    parser.SetDefaultCharset(c.default_charset);
    EXPECT_EQ(parser.Charset(), c.expected) << c.html;
  }
}

// The text of the first text node in document order.
std::string FirstText(TAdvancedHTMLParser& Parser) {
  std::string text;
  Parser.Walk([&](THTMLNode& Node, int32_t, bool Enter) {
    // The walk cannot be stopped early, so the check for an empty result keeps later text nodes
    // from replacing the first.
    if (Enter && text.empty() && Node.NodeType() == hntText) text = Node.GetText();
  });
  return text;
}

TEST(HtmlParser, InputThatIsNotUTF8IsConvertedBeforeParsingAndNeverCut) {
  const struct {
    std::string html;
    bool no_detection;
    std::string default_charset;
    // Expected as UTF-8. The same byte B1 tells the readings apart: C4 85 when taken as ISO
    // 8859-2, C2 B1 when taken as windows-1252.
    std::string text;     // the first text node
    // The declared name is kept even if it could not be used for the conversion, and it stays
    // empty when windows-1252 was merely the fallback.
    std::string charset;  // Charset at the end
  } cases[] = {
      // the declared charset: 0xB1 is U+0105 in ISO 8859-2
      {"<head><meta charset=iso-8859-2></head><p>\xB1 after</p>", false, "", "\xC4\x85 after",
       "iso-8859-2"},
      // none declared: windows-1252, 0x80 is the euro sign
      {"<p>\x80 \xE9 after</p>", false, "", "\xE2\x82\xAC \xC3\xA9 after", ""},
      // none declared, then a default: parsed again from it
      {"<p>\xB1 after</p>", false, "iso-8859-2", "\xC4\x85 after", "iso-8859-2"},
      // detection off: the meta is not read, the default is
      {"<head><meta charset=iso-8859-2></head><p>\xB1 x</p>", true, "", "\xC2\xB1 x", ""},
      {"<head><meta charset=iso-8859-2></head><p>\xB1 x</p>", true, "iso-8859-2", "\xC4\x85 x",
       "iso-8859-2"},
      // a charset iconv does not know: windows-1252
      {"<head><meta charset=x-no-such></head><p>\xE9 x</p>", false, "", "\xC3\xA9 x", "x-no-such"},
      // a declared charset the bytes do not fit: windows-1252
      {"<head><meta charset=utf-8></head><p>\xE9 x</p>", false, "", "\xC3\xA9 x", "utf-8"},
      // valid UTF-8 is parsed as it is, whatever it declares
      {"<head><meta charset=iso-8859-2></head><p>\xC4\x85 x</p>", false, "", "\xC4\x85 x",
       "iso-8859-2"},
      // a zero byte neither ends the document nor the text
      {std::string("<p>a\0b</p>", 10), false, "", std::string("a b", 3), ""},
  };
  for (const auto& c : cases) {
    TAdvancedHTMLParser parser;
    ASSERT_TRUE(parser.Parse(c.html, c.no_detection));
    // Called in all cases, also with an empty name, which changes nothing. With a real default and
    // no charset found, the text below must come from the second reading.
    parser.SetDefaultCharset(c.default_charset);
    // For the zero byte both results are accepted, the byte itself and a blank; the comparison
    // turns the first into the second.
    const std::string text = FirstText(parser);
    // libxml2 reads a zero byte as a blank
    EXPECT_EQ(text == std::string("a\0b", 3) ? "a b" : text, c.text) << c.html;
    EXPECT_EQ(parser.Charset(), c.charset) << c.html;
    // Text that is already valid UTF-8 comes back unchanged, whatever charset the document has.
    EXPECT_EQ(parser.ConvertText("\xC4\x85"), "\xC4\x85");
  }
  TAdvancedHTMLParser parser;
  ASSERT_TRUE(parser.Parse(std::string("<p>\xE9</p><p>end</p>")));
  // The second paragraph must still be there: a byte that is not UTF-8 in the first may not end
  // the document.
  EXPECT_NE(WalkTrace(parser).find("+p:3 +#3:4 -#3:4 -p:3 +p:3"), std::string::npos);
}

TEST(HtmlParser, Libxml2ReportsNothingOnStandardError) {
  // Broken nesting, unknown entities, wrong bytes, zero bytes and an outside document type each
  // give libxml2 a reason to complain. The string with zero bytes is built with a length, as it
  // begins with one.
  const std::string inputs[] = {
      "<p><b>broken <i>nesting</p></b><<>>&bogus;<table><td>x</tr>",
      "<html><head><meta charset=iso-8859-1></head><body>\xFF\xFE\x80 <</body>",
      std::string("\0\0\0<\0p\0>\xC3", 10),
      "<!DOCTYPE html PUBLIC \"x\" \"http://127.0.0.1:1/dtd\"><p>&#xFFFFFFFF; &#0;",
  };
  const std::string written = quilltest::CaptureStderr([&] {
    for (const std::string& html : inputs) {
      TAdvancedHTMLParser parser;
      // The result is ignored on purpose: whether a document comes out does not matter here, and
      // WalkTrace copes with there being none.
      parser.Parse(html);
      WalkTrace(parser);
    }
  });
  EXPECT_EQ(written, "");
}

TEST(HtmlParser, NodeQueriesAndEnumerators) {
  TAdvancedHTMLParser parser;
  ASSERT_TRUE(parser.Parse(
      "<body><p id=\"a\" Class=\"k\" lang=\"\xC3\xA9\"><b>bold</b>after</p><span>s</span>"
      "<br></body>"));
  // A cursor of its own on the root's handle; the moves below change this node and not the
  // parser's root.
  THTMLNode node(parser.Root()->Handle(), &parser);
  ASSERT_TRUE(node.MoveToFirstChild());  // the document type
  ASSERT_TRUE(node.MoveToNext());        // html
  ASSERT_TRUE(node.MoveToFirstChild());  // body
  ASSERT_TRUE(node.MoveToFirstChild());  // p
  EXPECT_EQ(node.Name(), "p");
  // GetText looks at the first child and returns its text only if that child is a text node, so
  // the "after" behind the b element is not found.
  EXPECT_EQ(node.GetText(), "") << "the first child is an element";
  EXPECT_EQ(node.GetAttribute("id"), "a");
  EXPECT_EQ(node.GetAttribute("lang"), "\xC3\xA9");
  // Names are compared with their case. The parser stores them in lower case, which is why Class
  // in the source is listed as class below.
  EXPECT_EQ(node.GetAttribute("ID"), "");
  EXPECT_EQ(node.GetAttribute("missing"), "");

  std::string attributes;
  const auto attribute_walk = node.Attributes().GetEnumerator();
  // The enumerator hands out one object and moves it along, so a pointer kept from an earlier step
  // shows the current attribute; names and values have to be copied, as is done here.
  const THTMLAttribute* first_attribute = nullptr;
  while (attribute_walk->MoveNext()) {
    if (!first_attribute) first_attribute = attribute_walk->GetCurrent();
    EXPECT_EQ(attribute_walk->GetCurrent(), first_attribute) << "one moving cursor";
    attributes += std::string(attribute_walk->GetCurrent()->Name()) + "=" +
                  attribute_walk->GetCurrent()->Value() + ";";
  }
  EXPECT_EQ(attributes, "id=a;class=k;lang=\xC3\xA9;");
  // Asking again after the end still gives false and does not start over.
  EXPECT_FALSE(attribute_walk->MoveNext());

  std::string children;
  const auto child_walk = node.Children().GetEnumerator();
  while (child_walk->MoveNext())
    children += std::string(child_walk->GetCurrent()->Name()) + "/" +
                child_walk->GetCurrent()->GetText() + ";";
  // A text node is named "text" and GetText gives its own content, while for the element b it
  // gives the text of its first child.
  EXPECT_EQ(children, "b/bold;text/after;");

  // The parent comes as a separate node, and the cursor itself stays on p; MoveToParent would have
  // moved it.
  const auto parent = node.CreateParentNode();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->Name(), "body");
  EXPECT_EQ(node.Name(), "p");

  // Two steps lead from p over span to br, the last child of body.
  ASSERT_TRUE(node.MoveToNext());
  ASSERT_TRUE(node.MoveToNext());
  EXPECT_EQ(node.Name(), "br");
  EXPECT_FALSE(node.MoveToNext());
  EXPECT_FALSE(node.MoveToFirstChild());
  EXPECT_EQ(node.Name(), "br") << "a failed move keeps the cursor";
  EXPECT_FALSE(node.Children().GetEnumerator()->MoveNext());
  EXPECT_FALSE(node.Attributes().GetEnumerator()->MoveNext());
  // Before the first MoveNext there is no current node, and the result is null.
  EXPECT_EQ(node.Children().GetEnumerator()->GetCurrent(), nullptr);

  THTMLNode root(parser.Root()->Handle(), &parser);
  EXPECT_EQ(root.NodeType(), hntHTMLDocument);
  // The document node is the top: moving up fails, a parent node is null, and the queries for
  // attributes and text give empty strings.
  EXPECT_FALSE(root.MoveToParent());
  EXPECT_EQ(root.CreateParentNode(), nullptr);
  EXPECT_EQ(root.GetAttribute("x"), "");
  EXPECT_EQ(root.GetText(), "");
}

TEST(HtmlParser, EmptyInputGivesNoDocumentAndASecondParseReplacesTheFirst) {
  TAdvancedHTMLParser parser;
  EXPECT_FALSE(parser.Parse(""));
  EXPECT_EQ(parser.Root(), nullptr);
  EXPECT_EQ(parser.Document(), nullptr);
  // Without a document the walk calls nothing, and DetectCharset below leaves the charset empty.
  EXPECT_EQ(WalkTrace(parser), "");
  parser.DetectCharset();
  EXPECT_EQ(parser.Charset(), "");

  ASSERT_TRUE(parser.Parse("<html><head><meta charset=koi8-r></head><body>one</body></html>"));
  EXPECT_EQ(parser.Charset(), "koi8-r");
  ASSERT_TRUE(parser.Parse("<p>two</p>"));
  EXPECT_EQ(parser.Charset(), "") << "the first document's charset went with it";
  EXPECT_EQ(FirstText(parser), "two");
  // An empty text also drops the document parsed before it; the parser does not go on showing the
  // old tree.
  EXPECT_FALSE(parser.Parse(""));
  EXPECT_EQ(parser.Root(), nullptr);
  EXPECT_EQ(WalkTrace(parser), "");
}

TEST(HtmlParser, DeepNestingIsWalkedWithoutRecursion) {
  std::string html = "start";
  // A walk that called itself for each level could use up the stack on input like this.
  for (int i = 0; i < 100000; ++i) html += "<div>";
  html += "x";
  TAdvancedHTMLParser parser;
  ASSERT_TRUE(parser.Parse(html));
  int64_t enters = 0, exits = 0;
  int32_t deepest = 0;
  parser.Walk([&](THTMLNode&, int32_t Level, bool Enter) {
    (Enter ? enters : exits) += 1;
    // The bound checked below is loose, because libxml2 may stop nesting long before 100000; what
    // matters is that entries and exits balance.
    deepest = std::max(deepest, Level);
  });
  EXPECT_EQ(enters, exits);
  EXPECT_GT(deepest, 100);
  THTMLToTextConverter converter;
  // Seven characters are "start" and its line break: the text ahead of the first div has to
  // survive however deep the rest goes.
  EXPECT_EQ(converter.Convert(html, "", true).substr(0, 7), "start\r\n");
}

}  // namespace
