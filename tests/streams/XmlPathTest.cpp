/*
 * Runs path expressions on XML trees to read values, select nodes and create what is missing.
 * ParsePath cuts a path into segments with a name, an attribute and an optional condition, and
 * ParseCond takes the text of one condition apart; both are also tested on their own. The reading
 * tests get a fresh tree from Sample. The writing test starts with an empty document and its steps
 * build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "streams/XMLUnit.h"
#include "tests/streams/XmlTestTools.h"

using namespace streams;

namespace {

// root > item(id=7, type=home) > note, title A, title B, link(rel=x) "L";
// root > item(id=8) > title C; root > other.
std::unique_ptr<TXMLObject> Sample() {
  // The caller must keep the returned document as long as it uses nodes from it. The paths in the
  // tests start at the root element, not at the document.
  return xmltest::ParseRange(
      "<root>"
      "<item id=\"7\" type=\"home\"><note/><title>A</title><title>B</title>"
      "<link rel=\"x\">L</link></item>"
      "<item id=\"8\"><title>C</title></item>"
      "<other>o&amp;</other>"
      "</root>");
}

TEST(XmlPath, GetPathValueTable) {
  auto doc = Sample();
  TXMLObject* root = doc->FindChild("root");
  struct Case {
    std::string path;
    std::string value;
    bool found;
  };
  // In the first item note is child 1, title A is 2 and title B is 3, so title[2] is A and
  // title[1] matches nothing. A bare child name such as [title] asks that the child exists, while
  // a bare attribute is compared with the empty string. Empty segments from extra slashes are
  // skipped.
  const std::vector<Case> cases = {
      {"item/title", "A", true},
      {"item/title[2]", "A", true},  // positions count all of item's children
      {"item/title[3]", "B", true},
      {"item/title[1]", "", false},
      {"item/title[.=B]", "B", true},
      {"item/title[.=\"B\"]", "B", true},
      {"item@id", "7", true},
      {"item/@id", "7", true},
      {"item[@id=8]/title", "C", true},
      {"item[title=C]@id", "8", true},
      {"item[title]@id", "7", true},
      {"item[@missing]@id", "7", true},    // a missing attribute reads as empty
      {"item[@type]@id", "8", true},       // the first item without a type
      {"item[link@rel=x]@id", "", false},  // the value is compared twice
      {"item[2]/title", "C", true},
      {"*/title", "A", true},
      {"other", "o&", true},
      {"/item//title/", "A", true},
      {"item/nothing", "", false},
      {"missing/title", "", false},
      // Paths without a named segment name nothing.
      {"", "", false},
      {"/", "", false},
      {"@id", "", false},
      {"[1]", "", false},
      {"@id/item/title", "A", true},  // a leading attribute-only segment is ignored
  };
  for (const Case& c : cases) {
    // A non-null start value that is never dereferenced: it shows that a failed lookup really
    // writes null. The node is checked besides the value because an empty result alone does not
    // tell a missing node from an empty one.
    TXMLObject* node = reinterpret_cast<TXMLObject*>(1);
    EXPECT_EQ(root->GetPathValue(c.path, xetXML, &node), c.value) << c.path;
    EXPECT_EQ(node != nullptr, c.found) << c.path;
  }
  EXPECT_EQ(root->GetPathValue("other", xetNone), "o&amp;");
  EXPECT_EQ(root->ChildCount(), 3);  // nothing was created
}

TEST(XmlPath, ParsePathAndCond) {
  // The slash inside the quotes does not split the path, so there are two segments, and the double
  // quotes are not part of the value.
  const TXPathList items = ParsePath("a[name=\"x/y\"]/b@attr");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Name, "a");
  EXPECT_TRUE(items[0].Cond.HasCond);
  EXPECT_EQ(items[0].Cond.Name, "name");
  EXPECT_EQ(items[0].Cond.Value, "x/y");
  EXPECT_EQ(items[1].Name, "b");
  EXPECT_EQ(items[1].Attr, "attr");
  EXPECT_FALSE(items[1].Cond.HasCond);

  struct Case {
    std::string text;
    std::string name, attr, value;
    int32_t index;
  };
  // A number alone is an index, and it may be negative, but with an equals sign the same digits
  // are a name. The first equals sign ends the name, so ".=v=w" has the value "v=w". Blanks around
  // the parts and double quotes are removed; single quotes stay.
  const std::vector<Case> conds = {
      {"3", "", "", "", 3},          {"-2", "", "", "", -2},      {" n = \"v\" ", "n", "", "v", 0},
      {"@a='v'", "", "a", "'v'", 0}, {"n@a=v", "n", "a", "v", 0}, {".=v=w", ".", "", "v=w", 0},
      {"3=v", "3", "", "v", 0},
  };
  for (const Case& c : conds) {
    const TXPathCond cond = ParseCond(c.text);
    EXPECT_TRUE(cond.HasCond);
    EXPECT_EQ(cond.Name, c.name) << c.text;
    EXPECT_EQ(cond.Attr, c.attr) << c.text;
    EXPECT_EQ(cond.Value, c.value) << c.text;
    EXPECT_EQ(cond.Index, c.index) << c.text;
  }
  EXPECT_FALSE(ParseCond("").HasCond);
}

// Unlike GetPathValue, which stops at one node, this follows every matching item, so titles of
// both items come back in document order. An empty path gives the node itself, and the star
// selects nothing here.
TEST(XmlPath, SelectNodes) {
  auto doc = Sample();
  const TXMLObject* root = doc->FindChild("root");
  const auto values = [](const TXMLChildren& nodes) {
    std::vector<std::string> out;
    for (const TXMLObject* n : nodes) out.push_back(n->GetText());
    return out;
  };
  EXPECT_EQ(values(root->SelectNodes("item/title")), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(values(root->SelectNodes("item[@id=8]/title")), (std::vector<std::string>{"C"}));
  EXPECT_TRUE(root->SelectNodes("item/missing").empty());
  EXPECT_TRUE(root->SelectNodes("*").empty());
  ASSERT_EQ(root->SelectNodes("").size(), 1u);
  EXPECT_EQ(root->SelectNodes("")[0], root);
  EXPECT_EQ(root->SelectNodes("item@id").size(), 2u);
}

TEST(XmlPath, SetPathValueAndCreateMissing) {
  TXMLObject doc;
  TXMLObject* b = doc.SetPathValue("a/b", "one & two");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(doc.GetPathValue("a/b"), "one & two");
  // The second call finds the nodes made by the first and returns the same one, so no duplicate
  // appears under a.
  EXPECT_EQ(doc.SetPathValue("a/b", "three"), b);
  EXPECT_EQ(doc.FindChild("a")->ChildCount(), 1);
  EXPECT_EQ(b->GetText(), "three");

  TXMLObject* item = nullptr;
  // The last argument creates missing nodes. The new item also gets the attribute its condition
  // asks for; without it the same path would fail to find the item and add another one on each
  // call.
  doc.GetPathValue("list/item[@type=work]", xetXML, &item, true);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetAttribute("type"), "work");
  EXPECT_EQ(doc.GetPathValue("list/item[@type=work]"), "");
  TXMLObject* again = nullptr;
  doc.GetPathValue("list/item[@type=work]", xetXML, &again, true);
  EXPECT_EQ(again, item);

  // A condition on a child adds the child; one on "." sets the node's own
  // stored value, so the new node meets its condition.
  TXMLObject* entry = nullptr;
  doc.GetPathValue("list/entry[key=k1]", xetXML, &entry, true);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(XMLChildValue(entry, "key"), "k1");
  TXMLObject* self = nullptr;
  EXPECT_EQ(doc.GetPathValue("list/word[.=hello]", xetXML, &self, true), "hello");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->ChildCount(), 0);
  EXPECT_EQ(doc.GetPathValue("list/word[.=hello]"), "hello");

  // "*" finds but is never created; nameless paths change nothing.
  TXMLObject* star = reinterpret_cast<TXMLObject*>(1);
  EXPECT_EQ(doc.GetPathValue("missing/*", xetXML, &star, true), "");
  // The named part of the path was created before the star failed, so an empty "missing" element
  // stays behind.
  EXPECT_EQ(star, nullptr);
  ASSERT_NE(doc.FindChild("missing"), nullptr);
  EXPECT_EQ(doc.FindChild("missing")->ChildCount(), 0);
  // Saved once before the loop, so that a change made by one of the paths shows up as different
  // bytes.
  const std::string before = doc.SaveToString(false);
  for (const char* path : {"", "/", "@attr", "[2]", "//@a[1]"}) {
    EXPECT_EQ(doc.SetPathValue(path, "x"), nullptr) << path;
    EXPECT_EQ(doc.SaveToString(false), before) << path;
  }
  EXPECT_EQ(doc.GetPathValue("*/b"), "three");
}

}  // namespace
