/*
 * Builds trees in memory or parses literal documents, then compares saved bytes, node values and
 * tree dumps with exact expectations. Many tests send one text through both ParseRange and
 * ParseStream, because the two modes must give equal trees. Others save a parsed tree and parse
 * the result again, so that the reader and the writer check each other. The tests share nothing
 * but a constant document, so they can run in any order. Node pointers from AddChild and FindChild
 * are borrowed from their document and are valid only while it lives and keeps the node.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "streams/StreamClasses.h"
#include "streams/XMLUnit.h"
#include "tests/streams/StreamFixtures.h"
#include "tests/streams/XmlTestTools.h"
#include "tests/support/TempDir.h"

using namespace streams;
using xmltest::Dump;
using xmltest::ParseRange;
using xmltest::ParseStream;

namespace {

// The metadata cache file of one package, as the plug-in writes it.
const char kCacheFile[] =
    "<root>\r\n"
    "  <name>Maps &amp; More</name>\r\n"
    "  <package>com.example.maps</package>\r\n"
    "  <version/>\r\n"
    "  <size>4096</size>\r\n"
    "  <permission>android.permission.INTERNET&#13;&#10;android.permission.CAMERA</permission>\r\n"
    "  <icon>1</icon>\r\n"
    "</root>\r\n";

// Children are written in the order they were added, so the AddChild calls must follow the order
// of the constant. The CR LF inside the permission value has to come out as character references:
// an XML reader may turn a raw CR LF into a single LF, and the value would change.
TEST(XmlObject, CacheFileIsWrittenByteExactAndReadBack) {
  TXMLObject doc;
  TXMLObject* root = doc.AddChild("root");
  root->AddChild("name", "Maps & More");
  root->AddChild("package", "com.example.maps");
  root->AddChild("version", "");
  root->AddChild("size", "4096");
  root->AddChild("permission", "android.permission.INTERNET\r\nandroid.permission.CAMERA");
  root->AddChild("icon", XMLBoolToStr(true));
  EXPECT_EQ(doc.SaveToString(true, false, 0), kCacheFile);

  TXMLObject loaded;
  loaded.LoadFromString(kCacheFile);
  const TXMLObject* r = loaded.FindChild("root");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(XMLChildValue(r, "name"), "Maps & More");
  EXPECT_EQ(XMLChildValue(r, "package"), "com.example.maps");
  bool found = false;
  // The version element exists but is empty. With the flag set to true the default "none" replaces
  // the empty value, while found still reports true, so a caller can tell an empty element from a
  // missing one. The lookup of "missing" below gets its default with found false.
  EXPECT_EQ(XMLChildValue(r, "version", xetXML, "none", true, &found), "none");
  EXPECT_TRUE(found);
  EXPECT_EQ(XMLChildValue(r, "permission"),
            "android.permission.INTERNET\r\nandroid.permission.CAMERA");
  EXPECT_TRUE(r->FindChild("icon")->GetValueAsBoolean());
  EXPECT_EQ(r->FindChild("size")->GetValueAsInteger(), 4096);
  EXPECT_EQ(XMLChildValue(r, "missing", xetXML, "d", false, &found), "d");
  EXPECT_FALSE(found);
  // Saving the loaded tree gives the same bytes, which shows that the indentation read from the
  // text was not stored as values; otherwise it would be written a second time.
  EXPECT_EQ(loaded.SaveToString(true, false, 0), kCacheFile);
}

TEST(XmlObject, DeclarationsCommentsAndDocumentType) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- note --><!DOCTYPE r SYSTEM \"r.dtd\">"
      "<r a=\"1\">text</r>";
  // By default the declaration, the comment and the document type leave no node behind, so the
  // element is the first and only child.
  auto plain = ParseRange(text);
  ASSERT_EQ(plain->ChildCount(), 1);
  EXPECT_EQ(plain->FirstChild()->Name(), "r");
  EXPECT_EQ(plain->FirstChild()->GetAttribute("a"), "1");
  EXPECT_EQ(plain->FirstChild()->GetText(), "text");

  // With the second argument true the declaration becomes a child in front of the element. The
  // count of 2 shows that the comment and the document type are still dropped.
  auto kept = ParseRange(text, true);
  ASSERT_EQ(kept->ChildCount(), 2);
  EXPECT_EQ(kept->FirstChild()->ObjectType(), xtXMLDeclaration);
  EXPECT_EQ(kept->FirstChild()->Name(), "xml");
  EXPECT_EQ(kept->FirstChild()->GetAttribute("encoding"), "UTF-8");
  // A kept declaration is written back as one.
  EXPECT_EQ(kept->SaveToString(false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1\">text</r>");
}

// The text before the first child element is the node's own value, and text after a child element
// becomes a child with an empty name. This keeps the order of mixed content: "first" is the value
// of e, followed by the children c and nameless "second". Text made of blanks alone counts as no
// value, both between elements and as the whole content of f.
TEST(XmlObject, MixedContentAndWhitespace) {
  auto doc = ParseRange("<r>\n  <e>first<c/>second</e>\n  <f> </f>\n</r>");
  const TXMLObject* r = doc->FindChild("r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ChildCount(), 2);
  EXPECT_FALSE(r->HasValue());
  const TXMLObject* e = r->FindChild("e");
  EXPECT_EQ(e->GetText(), "first");
  ASSERT_EQ(e->ChildCount(), 2);
  EXPECT_EQ(e->Children()[0]->Name(), "c");
  EXPECT_EQ(e->Children()[1]->Name(), "");
  EXPECT_EQ(e->Children()[1]->GetText(), "second");
  EXPECT_FALSE(r->FindChild("f")->HasValue());
}

TEST(XmlObject, QuotedGreaterThanStaysInTheAttribute) {
  // Quotes are tracked in start tags in both modes; comments and CDATA
  // sections keep their own rules.
  const std::string text = "<r t=\"a>b\" u='c\"d>'><!-- it's \" --><k><![CDATA[\"]]></k>v</r>";
  // The unary plus turns the lambda into a plain function pointer, so both list entries have one
  // type and the loop variable can be deduced. The lambda ignores its flag, since ParseStream is
  // called with the text alone.
  for (auto* parse : {&ParseRange, +[](const std::string&s, bool) { return ParseStream(s); }}) {
    auto doc = parse(text, false);
    const TXMLObject* r = doc->FindChild("r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetAttribute("t"), "a>b");
    EXPECT_EQ(r->GetAttribute("u"), "c\"d>");
    EXPECT_EQ(r->FindChild("k")->GetValue(), "\"");
    // The children are k and the nameless "v". A comment that opened a quote at its apostrophe
    // would have swallowed the rest of the text.
    ASSERT_EQ(r->ChildCount(), 2);
    EXPECT_EQ(r->Children()[1]->GetText(), "v");
  }
}

// Attributes may be separated by LF or CR LF with or without blanks, and a line break may stand
// right before the closing slash.
TEST(XmlObject, AttributesOnTheirOwnLines) {
  auto doc = ParseRange("<app\n  name=\"Maps\"\r\n  version=\"2\"\n/>");
  const TXMLObject* app = doc->FindChild("app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->GetAttribute("name"), "Maps");
  EXPECT_EQ(app->GetAttribute("version"), "2");
}

// Values are stored in the escaped form they were read in. The getters decode on each read unless
// xetNone is passed, and GetRawValue returns the stored form. Saving an untouched node can
// therefore repeat its input exactly.
TEST(XmlObject, EscapedFormsAreKeptAndDecodedOnRead) {
  auto doc = ParseRange("<r a=\"x&amp;y\">&#xE9;&#128512;&lt;</r>");
  TXMLObject* r = doc->FindChild("r");
  EXPECT_EQ(r->GetAttribute("a", xetNone), "x&amp;y");
  EXPECT_EQ(r->GetAttribute("a"), "x&y");
  // Code point 0xE9 becomes the two bytes C3 A9, and 128512, which is 0x1F600, becomes the four
  // bytes F0 9F 98 80.
  EXPECT_EQ(r->GetText(), "\xC3\xA9\xF0\x9F\x98\x80<");
  EXPECT_EQ(r->GetRawValue(), "&#xE9;&#128512;&lt;");
  EXPECT_EQ(r->SaveToString(false), "<r a=\"x&amp;y\">&#xE9;&#128512;&lt;</r>");

  // A newly set value is encoded when it is stored. The line feed becomes a numeric reference and
  // so comes back as a line feed when parsed again. The attribute keeps the form it was read in.
  r->SetValue("line1\nline2");
  EXPECT_EQ(r->SaveToString(false), "<r a=\"x&amp;y\">line1&#10;line2</r>");
  auto back = ParseRange(r->SaveToString(false));
  EXPECT_EQ(back->FindChild("r")->GetText(), "line1\nline2");
}

// CDATA content is taken literally: the ampersand, angle brackets and quotes are neither decoded
// on reading nor escaped on writing. The data type stored in the node decides which form the
// writer uses.
TEST(XmlObject, CDATA) {
  auto doc = ParseRange("<r><c><![CDATA[<raw> & \"q\"]]></c></r>");
  TXMLObject* c = doc->FindChild("r")->FindChild("c");
  EXPECT_EQ(c->DataType(), xdtCDATA);
  EXPECT_EQ(c->GetText(), "<raw> & \"q\"");
  EXPECT_EQ(c->SaveToString(false), "<c><![CDATA[<raw> & \"q\"]]></c>");
  auto again = ParseRange(doc->SaveToString());
  EXPECT_EQ(Dump(*again), Dump(*doc));

  TXMLObject built;
  // The xdtCDATA type overrides the xetXML encoding argument, so the raw value stays "a<b" with no
  // entity in it.
  TXMLObject* d = built.AddChild("d", "a<b", xetXML, xdtCDATA);
  EXPECT_EQ(d->GetRawValue(), "a<b");
  EXPECT_EQ(built.SaveToString(false), "<d><![CDATA[a<b]]></d>");
}

// Text and CDATA pieces with no element between them form one value, not children. The result
// keeps the type xdtCDATA only if the pieces that count are all CDATA; one piece of ordinary text
// makes it xdtPCDATA. Blank text around a section does not count, and a comment does not separate
// pieces.
TEST(XmlObject, TextPiecesAroundCDATAAreJoined) {
  struct Case {
    std::string text;
    std::string value;
    TXMLDataType type;
  };
  const std::vector<Case> cases = {
      {"<r>pre<![CDATA[<x>]]>post</r>", "pre<x>post", xdtPCDATA},
      {"<r><![CDATA[a]]>tail</r>", "atail", xdtPCDATA},
      {"<r>lead<![CDATA[&]]></r>", "lead&", xdtPCDATA},
      {"<r><![CDATA[a]]><![CDATA[b]]></r>", "ab", xdtCDATA},
      {"<r>\n  <![CDATA[only]]>\n</r>", "only", xdtCDATA},
      {"<r>a<!-- c -->b</r>", "ab", xdtPCDATA},
      {"<r><![CDATA[a]]><!-- c -->b&amp;</r>", "ab&", xdtPCDATA},
  };
  for (const Case& c : cases) {
    for (bool stream : {false, true}) {
      auto doc = stream ? ParseStream(c.text) : ParseRange(c.text);
      const TXMLObject* r = doc->FindChild("r");
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_EQ(r->GetText(), c.value) << c.text << " stream " << stream;
      EXPECT_EQ(r->DataType(), c.type) << c.text << " stream " << stream;
      EXPECT_EQ(r->ChildCount(), 0) << c.text;
    }
  }
}

// The object type decides what is written for a node without content: an ordinary element closes
// itself, xtEndTag gives just an end tag, and xtPartTag gives a start tag that is left open.
TEST(XmlObject, EmptyElementsAndTypes) {
  TXMLObject doc;
  doc.AddChild("e");
  TXMLObject* end = doc.AddChild("x");
  end->SetObjectType(xtEndTag);
  TXMLObject* part = doc.AddChild("p");
  part->SetObjectType(xtPartTag);
  EXPECT_EQ(doc.SaveToString(false), "<e/></x><p>");
  EXPECT_EQ(doc.SaveToString(true), "<e/>\r\n</x>\r\n<p>\r\n");
  std::string lf;
  {
    TSmartMemoryStream out;
    // With these arguments the lines end in LF alone, while SaveToString ends them in CR LF by
    // default.
    doc.SaveToStream(&out, true, false, 0, false, 0);
    lf = TStreamTools::MemoryStreamToString(&out);
  }
  EXPECT_EQ(lf, "<e/>\n</x>\n<p>\n");
  // GetXML puts a declaration in front and indents with CR LF.
  EXPECT_EQ(doc.GetXML(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<e/>\r\n</x>\r\n<p>\r\n");
}

// A text of 70000 bytes is held as a stream instead of a string, which ValueStream shows by not
// being null. The different first and last characters expose a window that is shifted or one byte
// short, and the tail element shows that parsing goes on at the right place after it.
TEST(XmlObject, LargeTextIsAWindowWithAllItsBytes) {
  std::string big(70000, 'x');
  big[0] = 'A';
  big[69999] = 'Z';
  const std::string text = "<r><big>" + big + "</big><tail>t</tail></r>";
  for (bool stream : {false, true}) {
    auto doc = stream ? ParseStream(text) : ParseRange(text);
    const TXMLObject* b = doc->FindChild("r")->FindChild("big");
    ASSERT_NE(b->ValueStream(), nullptr) << stream;
    EXPECT_EQ(b->GetValue(), big) << stream;
    EXPECT_EQ(doc->FindChild("r")->FindChild("tail")->GetText(), "t");
    EXPECT_EQ(doc->SaveToString(false), text) << stream;
  }
}

// The value of a is a window on the bytes of the first load. It has to stay readable when the root
// lets go of that source, first through a second load and then through SetValue on the root
// itself.
TEST(XmlObject, WindowsOutliveTheRootsSource) {
  const std::string big(70000, 'w');
  TXMLObject doc;
  doc.LoadFromString("<a>" + big + "</a>");
  const TXMLObject* a = doc.FindChild("a");
  ASSERT_NE(a->ValueStream(), nullptr);
  // Loading again adds to the children and releases the first source.
  doc.LoadFromString("<b>" + std::string(70000, 'v') + "</b>");
  EXPECT_EQ(a->GetValue(), big);
  doc.SetValue("revalued");
  EXPECT_EQ(a->GetValue(), big);
  EXPECT_EQ(doc.FindChild("b")->GetValue(), std::string(70000, 'v'));
  // The root's source is not written as a value.
  TXMLObject small;
  small.LoadFromString("<s>1</s>");
  // The root also holds the loaded text as its raw value. If the writer put that out besides the
  // children, the element would appear twice.
  EXPECT_EQ(small.SaveToString(false), "<s>1</s>");
  EXPECT_EQ(small.GetValue(xetNone), "<s>1</s>");
}

// Large pieces must follow the same joining rules as short ones, in both modes.
TEST(XmlObject, LargeMixedTextsAreKept) {
  const std::string big(70000, 'm');
  const std::string cases[] = {
      "<r><c/>" + big + "</r>",                // after a child: a nameless child
      "<r>" + big + "<![CDATA[<&>]]>end</r>",  // large pieces joined
      "<r>a<!-- c -->" + big + "</r>",         // a large text after a short one
      "<r><![CDATA[" + big + "]]></r>",        // one CDATA section
  };
  for (const std::string& text : cases) {
    auto range = ParseRange(text);
    auto stream = ParseStream(text);
    // The dumps are compared, not the saved text with the input: comments are dropped, and a CDATA
    // section joined with text is saved as escaped text, so the bytes may differ while the tree is
    // the same.
    EXPECT_EQ(Dump(*range), Dump(*stream));
    const std::string saved = range->SaveToString(false);
    auto again = ParseRange(saved);
    EXPECT_EQ(Dump(*again), Dump(*range)) << text.substr(0, 20);
    EXPECT_EQ(stream->SaveToString(false), saved);
  }
  auto doc = ParseRange(cases[0]);
  const TXMLObject* r = doc->FindChild("r");
  ASSERT_EQ(r->ChildCount(), 2);
  EXPECT_EQ(r->Children()[1]->Name(), "");
  EXPECT_EQ(r->Children()[1]->GetText(), big);
  EXPECT_EQ(ParseRange(cases[1])->FindChild("r")->GetText(), big + "<&>end");
  EXPECT_EQ(ParseRange(cases[2])->FindChild("r")->GetText(), "a" + big);
}

// In ISO-8859-1 the letter is the single byte E9, in UTF-8 it is C3 A9. The conversion has to
// reach attributes, short texts and large ones alike, and the large text doubles from 70000 to
// 140000 bytes, so it cannot be a plain window on the source bytes.
TEST(XmlObject, DeclaredEncodingIsConvertedForShortAndLargeTexts) {
  const std::string latin(70000, '\xE9');
  std::string utf8;
  for (int i = 0; i < 70000; ++i) utf8 += "\xC3\xA9";
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\"><s>\xE9</s><l>" + latin +
      "</l></r>";
  for (bool stream : {false, true}) {
    auto doc = stream ? ParseStream(text) : ParseRange(text);
    const TXMLObject* r = doc->FindChild("r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetAttribute("a"), "\xC3\xA9");
    EXPECT_EQ(r->FindChild("s")->GetText(), "\xC3\xA9");
    EXPECT_EQ(r->FindChild("l")->GetText(), utf8) << stream;
    // The saved text is UTF-8 and carries no declaration, because the parse did not keep one that
    // would now name the wrong encoding.
    EXPECT_EQ(doc->SaveToString(false), "<r a=\"\xC3\xA9\"><s>\xC3\xA9</s><l>" + utf8 + "</l></r>");
  }
}

TEST(XmlObject, NestingStopsAtTheLimit) {
  // Opens the given number of elements inside each other, closes them all and adds one sibling
  // behind them. Whether that sibling is in the tree tells if the parse ran to the end.
  const auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    s += "x";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s + "<after/>";
  };
  // Follows first children in a loop instead of recursing, so measuring a deep tree uses no extra
  // stack.
  const auto depth_of = [](const TXMLObject& doc) {
    int depth = 0;
    for (const TXMLObject* n = doc.FirstChild(); n != nullptr && n->Name() == "e";
         n = n->FirstChild())
      ++depth;
    return depth;
  };
  auto full = ParseRange(nested(XMLMaxOpenElements));
  EXPECT_EQ(depth_of(*full), XMLMaxOpenElements);
  EXPECT_NE(full->FindChild("after"), nullptr);
  for (bool stream : {false, true}) {
    const std::string deep = nested(XMLMaxOpenElements + 1);
    auto cut = stream ? ParseStream(deep) : ParseRange(deep);
    // With one element more than the limit the tree keeps the permitted levels, but the parse
    // stops there, so the sibling at the end is never reached.
    EXPECT_EQ(depth_of(*cut), XMLMaxOpenElements);
    EXPECT_EQ(cut->FindChild("after"), nullptr);
  }
  // Far deeper input neither overflows the stack nor raises.
  auto huge = ParseRange(nested(100000));
  EXPECT_LE(depth_of(*huge), XMLMaxOpenElements);
}

// Comparing the stream tree and the seekable tree with the range tree makes all three equal. The
// true passed to CreateFromStream hands over the new source, so the test does not free it.
TEST(XmlObject, RangeAndStreamModeGiveEqualTrees) {
  for (const std::string& text : xmltest::Corpus()) {
    auto range = ParseRange(text);
    auto stream = ParseStream(text);
    EXPECT_EQ(Dump(*range), Dump(*stream)) << text;
    // A stream that can seek, read in range mode through CreateFromStream.
    auto seekable = TXMLObject::CreateFromStream(new streamstest::TChunkySource(text, {5}), true);
    EXPECT_EQ(Dump(*seekable), Dump(*range)) << text;
  }
}

TEST(XmlObject, MalformedInputGivesWhatTheRulesGive) {
  // Elements still open at the end of the input are kept with the text read so far. The temporary
  // document lives until the end of the full expression, which is what makes such chained calls
  // valid.
  EXPECT_EQ(ParseRange("<r><a>unclosed")->FindChild("r")->FindChild("a")->GetText(), "unclosed");
  // An end tag closes the current element whatever its name.
  auto doc = ParseRange("<r></x>after</r>");
  // The end tag named x closes r, so "after" lands at the top level as a nameless second child.
  // The real end tag of r then meets no open element and ends the parse.
  EXPECT_EQ(doc->FindChild("r")->ChildCount(), 0);
  ASSERT_EQ(doc->ChildCount(), 2);
  EXPECT_EQ(doc->Children()[1]->GetText(), "after");
  // An end tag at the top ends the parse.
  EXPECT_EQ(ParseRange("</x><r/>")->ChildCount(), 0);
  // A start tag that is cut off before its closing bracket gives no node, and neither does a tag
  // without a name.
  EXPECT_EQ(ParseRange("<r")->ChildCount(), 0);
  EXPECT_EQ(ParseRange("<>")->ChildCount(), 0);
  // The parser accepts names that XML forbids; finding them is left to ValidateNames.
  EXPECT_EQ(ParseRange("<1a/><-b/>")->ChildCount(), 2);
  // No entity declaration is expanded.
  auto bomb = ParseRange("<!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;&a;</r>");
  // The unknown references stay in the text as written. The bracket that closes the inner entity
  // declaration must not be taken for the end of the document type, or its remainder would turn up
  // as content.
  EXPECT_EQ(bomb->FindChild("r")->GetText(), "&a;&a;");
}

// The steps build on one another, so the counts and indexes hold just in this order.
TEST(XmlObject, SetAttributeAndDelete) {
  TXMLObject n;
  n.SetAttribute("a", "1");
  n.SetAttribute("b", "2");
  n.SetAttribute("c", "3");
  // With the replace flag set, an empty value removes the attribute. The last attribute moves into
  // the gap, so a, b, c becomes c, b: removal does not keep the order, and indexes taken earlier
  // may be wrong.
  n.SetAttribute("a", "", xetXML, true);
  ASSERT_EQ(n.Attributes().size(), 2u);
  EXPECT_EQ(n.Attributes()[0].Name, "c");
  EXPECT_EQ(n.GetAttribute("b"), "2");
  EXPECT_EQ(n.GetAttribute("c"), "3");
  // The last argument ignores case, so "B" finds b and changes its value instead of adding a third
  // attribute.
  n.SetAttribute("B", "x<y", xetXML, true, true);
  EXPECT_EQ(n.GetAttribute("b", xetNone), "x&lt;y");
  // Without the replace flag no existing name is looked for, and a second b is appended. An empty
  // value adds nothing even then, so the count stays at 3.
  n.SetAttribute("b", "dup", xetXML, false);
  EXPECT_EQ(n.Attributes().size(), 3u);
  n.SetAttribute("z", "", xetXML, false);
  EXPECT_EQ(n.Attributes().size(), 3u);
  EXPECT_EQ(n.IndexOfAttribute("C", true), 0);
  EXPECT_EQ(n.IndexOfAttribute("C"), -1);
  EXPECT_FALSE(n.DeleteAttribute("nope"));
  // With an empty name the index chooses the attribute. Index 7 is out of range and is refused,
  // while index 2 is the duplicate b.
  EXPECT_FALSE(n.DeleteAttribute("", false, 7));
  EXPECT_TRUE(n.DeleteAttribute("", false, 2));
  EXPECT_EQ(n.Attributes().size(), 2u);
}

// With false the check reports bad names and changes nothing. With true it removes the offending
// children and reports success, leaving ok and fine in their order. It is called on the document,
// so it also looks below the direct children.
TEST(XmlObject, ValidateNames) {
  TXMLObject doc;
  TXMLObject* r = doc.AddChild("r");
  r->AddChild("ok");
  r->AddChild("1bad");
  r->AddChild("bad name");
  r->AddChild("fine")->SetAttribute("a", "1");
  EXPECT_FALSE(doc.ValidateNames(false));
  EXPECT_EQ(r->ChildCount(), 4);
  EXPECT_TRUE(doc.ValidateNames(true));
  ASSERT_EQ(r->ChildCount(), 2);
  EXPECT_EQ(r->Children()[1]->Name(), "fine");
  // A bad attribute name fails the check as well, and clearing the attributes makes the node valid
  // again. A declaration node passes even under the name "?odd".
  TXMLObject* attr = r->AddChild("x");
  attr->SetAttribute("1a", "v", xetNone, false);
  EXPECT_FALSE(r->ValidateNames(false));
  r->FindChild("x")->ClearAttributes();
  TXMLObject* decl = r->AddChild("?odd");
  decl->SetObjectType(xtXMLDeclaration);
  EXPECT_TRUE(r->ValidateNames(false));
}

TEST(XmlObject, LoadFromFileAndSaveToFile) {
  // Declared first and so destroyed last, after the objects that may still read from files in the
  // folder.
  quilltest::TempDir dir;
  const std::string path = dir.file("doc.xml");
  TXMLObject doc;
  doc.AddChild("r")->AddChild("v", "a&b");
  ASSERT_TRUE(doc.SaveToFile(path));
  EXPECT_EQ(quilltest::ReadFileBytes(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <v>a&amp;b</v>\r\n</r>\r\n");
  for (bool buffered : {false, true}) {
    TXMLObject loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path, false, true, buffered));
    EXPECT_EQ(loaded.FindChild("r")->FindChild("v")->GetText(), "a&b");
    auto created = TXMLObject::CreateFromFile(path, buffered);
    EXPECT_EQ(Dump(*created), Dump(loaded));
    // A missing file is a failure in both forms and adds nothing.
    TXMLObject missing;
    EXPECT_FALSE(missing.LoadFromFile(dir.file("none.xml"), false, true, buffered));
    EXPECT_EQ(missing.ChildCount(), 0);
  }
  // A path that cannot be created is reported through the return value, not by an exception.
  EXPECT_FALSE(doc.SaveToFile(dir.file("no/such/folder/x.xml")));
  // An empty file is an empty document.
  quilltest::WriteFileBytes(dir.file("empty.xml"), "");
  TXMLObject empty;
  EXPECT_TRUE(empty.LoadFromFile(dir.file("empty.xml")));
  EXPECT_EQ(empty.ChildCount(), 0);
  // A large text of a buffered file stays in the file and reads whole.
  const std::string big(100000, 'b');
  // The objects loaded from this path in the loop are gone by now, so none of them can still
  // depend on the bytes being replaced.
  quilltest::WriteFileBytes(path, "<r>" + big + "</r>");
  TXMLObject held;
  ASSERT_TRUE(held.LoadFromFile(path, false, true, true));
  EXPECT_EQ(held.FindChild("r")->GetValue(), big);
}

TEST(XmlObject, BuildingOperations) {
  TXMLObject n;
  n.AddChildInt("i", -5);
  n.AddChildBool("b", false);
  // The list is split at each double semicolon, the pieces are trimmed and blank ones are skipped:
  // " one ", "", " two" and "  " leave the two values "one" and "two".
  n.AddChildren("item", " one ;;;; two;;  ");
  // SetChild changes the existing child i, but adds new because no child has that name yet.
  n.SetChild("i", "7");
  n.SetChild("new", "x", xetXML, xdtCDATA);
  EXPECT_EQ(n.FindChild("i")->GetValueAsInteger(), 7);
  EXPECT_FALSE(n.FindChild("b")->GetValueAsBoolean());
  EXPECT_EQ(n.FindChild("new")->DataType(), xdtCDATA);
  auto items = GetChildValues(&n, "item");
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Strings(0), "one");
  EXPECT_EQ(items->Strings(1), "two");
  // A null parent gives an empty list, so callers can pass on a failed lookup.
  EXPECT_EQ(GetChildValues(nullptr, "item")->Count(), 0);
  // An empty value adds no child, and the null result says so. SetChildValue below reuses the
  // existing child, which is why just one full remains.
  EXPECT_EQ(AddChildIfValue(&n, "empty", ""), nullptr);
  EXPECT_NE(AddChildIfValue(&n, "full", "v"), nullptr);
  EXPECT_EQ(SetChildValue(&n, "full", "w")->GetText(), "w");
  EXPECT_EQ(n.FindChildren("full").size(), 1u);

  TXMLObject* f = n.AddChild("f");
  f->SetValueAsFloat(2.5);
  EXPECT_EQ(f->GetText(), "2.5");
  // A comma is accepted as the decimal separator when reading, although SetValueAsFloat writes a
  // point.
  f->SetRawValue("1,25");
  EXPECT_DOUBLE_EQ(f->GetValueAsFloat(), 1.25);
  f->SetValueAsBoolean(true);
  EXPECT_EQ(f->GetText(), "1");
  f->SetValueAsInteger(12);
  EXPECT_EQ(f->GetValueAsInteger(), 12);

  TXMLObject* ns = n.AddChild("ns:tag", "q");
  EXPECT_TRUE(ns->Namespaced());
  // A search without a prefix also finds a prefixed name. The star matches the first child in
  // FindChild but nothing in FindChildren.
  EXPECT_EQ(n.FindChild("tag"), ns);
  EXPECT_EQ(n.FindChild("*"), n.FirstChild());
  EXPECT_TRUE(n.FindChildren("*").empty());

  // A stream value is written in place of a text.
  TXMLObject* s = n.AddChildStream("s", TStreamTools::StringToStream("stream&amp;").release());
  // The stream has to hold text that is already escaped: it is decoded on reading and written out
  // unchanged. Setting a text afterwards drops the stream.
  EXPECT_EQ(s->GetText(), "stream&");
  EXPECT_EQ(s->SaveToString(false), "<s>stream&amp;</s>");
  s->SetText("plain");
  EXPECT_EQ(s->ValueStream(), nullptr);

  // Clear takes the children away, so f, ns and s must not be used after it.
  n.Clear();
  EXPECT_EQ(n.ChildCount(), 0);
  EXPECT_EQ(n.Name(), "");
}

// Cloning a named node gives a nameless document whose only child is the copy, so the copy is
// reached through FirstChild. Cloning the document itself adds no further level. Both copies are
// made of new nodes.
TEST(XmlObject, CloneCopiesTheNode) {
  auto doc = ParseRange("<r a=\"1\"><c>v</c><d><![CDATA[x]]></d></r>");
  TXMLObject* r = doc->FindChild("r");
  auto copy = r->Clone();
  ASSERT_EQ(copy->ChildCount(), 1);
  EXPECT_EQ(Dump(*copy->FirstChild()), Dump(*r));
  auto whole = doc->Clone();
  EXPECT_EQ(Dump(*whole), Dump(*doc));
  EXPECT_EQ(whole->FirstChild(), whole->FindChild("r"));
  EXPECT_NE(whole->FindChild("r"), r);
}

TEST(XmlObject, StreamRootsAndOwnership) {
  // A stream the caller keeps is read but not freed.
  streamstest::TNoSeekSource source("<a>1</a><b>2</b>");
  {
    // The false leaves the source with the caller, which is why it can be a local variable and
    // still be asked for its size after the document is gone. That size is two elements of 8
    // bytes, 16 in all.
    auto doc = TXMLObject::CreateFromStream(&source, false, true);
    EXPECT_EQ(doc->ChildCount(), 2);
    EXPECT_EQ(doc->FindChild("b")->GetText(), "2");
  }
  EXPECT_EQ(source.GetSize(), 16);
  // Exceptions of the source pass through.
  class TFailing : public core::TMemoryStream {
   public:
    int32_t Read(void*, int32_t) override { throw core::EReadError(); }
  };
  EXPECT_THROW(TXMLObject::CreateFromStream(new TFailing, true, true), core::EReadError);
}

}  // namespace

namespace {

TEST(XmlObject, WriterKeepsValuesThatWouldEndTheirMarkup) {
  // An apostrophe-quoted value holding a double quote, and CDATA content
  // holding "]]>", read back unchanged from what the writer makes.
  auto doc = ParseRange("<r u='c\"d'/>");
  // The writer puts attribute values in double quotes, so a double quote that was legal between
  // apostrophes has to be escaped or it would end the value early.
  EXPECT_EQ(doc->SaveToString(false), "<r u=\"c&quot;d\"/>");
  EXPECT_EQ(ParseRange(doc->SaveToString(false))->FindChild("r")->GetAttribute("u"), "c\"d");

  // CDATA content "]]" met by a '>' of the text after it.
  auto joined = ParseRange("<r><![CDATA[]]]]>>x</r>");
  // The section ends at the first "]]>", which starts at the third bracket, so its content is
  // "]]". Joined with the following text this makes "]]>x". XML does not allow "]]>" in ordinary
  // text, hence the escaped bracket in the saved form.
  EXPECT_EQ(joined->FindChild("r")->GetText(), "]]>x");
  EXPECT_EQ(joined->SaveToString(false), "<r>]]&gt;x</r>");

  TXMLObject built;
  built.AddChild("c", "a]]>b]]]>", xetXML, xdtCDATA);
  const std::string saved = built.SaveToString(false);
  // Each "]]>" in the content is split between its brackets and the ">", giving the sections
  // "a]]", ">b]]]" and ">". When read again they join into one value that is still CDATA.
  EXPECT_EQ(saved, "<c><![CDATA[a]]]]><![CDATA[>b]]]]]><![CDATA[>]]></c>");
  auto reread = ParseRange(saved);
  const TXMLObject* back = reread->FindChild("c");
  EXPECT_EQ(back->DataType(), xdtCDATA);
  EXPECT_EQ(back->GetText(), "a]]>b]]]>");
}

}  // namespace
