// The XML model against independent peers: Python's xml.etree reads the
// same documents, xmllint checks what the writer makes, and Python's
// html.entities holds the Latin-1 entity names.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "streams/XMLUnit.h"
#include "tests/streams/PeerTools.h"
#include "tests/streams/XmlTestTools.h"
#include "tests/support/TempDir.h"

using namespace streams;
using streamstest::RunPython;
using streamstest::RunShell;

namespace {

// Writes COUNT random well-formed documents as doc_N.xml and, as etree reads
// them, their canonical form as canon_N.txt: "E name", "A name=value",
// "T text" (adjacent texts joined, blank ones left out), "/E".
const char kGenerator[] = R"PY(
import random, sys
import xml.etree.ElementTree as ET
count = int(sys.argv[1])
rnd = random.Random(27)
names = ["a", "b", "item", "x_1", "long-name", "n.m", "Z"]
pieces = ["v", "word", " ", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#233;", "&#xE9;",
          "&#128512;", "\u00e9", "\u20ac", ">", "'", '"', "\n", "\t", "&eacute;"]
def text():
    s = "".join(rnd.choice(pieces) for _ in range(rnd.randint(1, 6)))
    s = s.replace("&eacute;", "&#233;")  # etree knows no HTML names
    if not s.strip():
        s += "t"
    if rnd.random() < 0.2:
        s = "<![CDATA[" + rnd.choice(["<raw>", "a & b", "]]", "x]y"]) + "]]>" + s
    if rnd.random() < 0.1:
        s = s + "<!-- c -->k"
    return s
def attr_value():
    v = "".join(rnd.choice(["v", " ", "&amp;", "&#10;", ">", "&lt;", "\u00e9", "/"])
                for _ in range(rnd.randint(0, 4)))
    if rnd.random() < 0.5:
        return '"' + v.replace('"', "") + '"'
    return "'" + v + "\"'"
def element(depth):
    name = rnd.choice(names)
    attrs = ""
    used = set()
    for _ in range(rnd.randint(0, 3)):
        an = rnd.choice(names)
        if an in used:
            continue
        used.add(an)
        attrs += rnd.choice([" ", "\n  ", "\t"]) + an + "=" + attr_value()
    if rnd.random() < 0.15:
        return "<" + name + attrs + "/>"
    body = ""
    if rnd.random() < 0.6:
        body += text()
    if depth < 5:
        for _ in range(rnd.randint(0, 3)):
            body += rnd.choice(["", "\n", "\n  "]) + element(depth + 1)
            if rnd.random() < 0.4:
                body += text()
    return "<" + name + attrs + ">" + body + "</" + name + ">"
def canon(e, out):
    out.append("E " + e.tag)
    for k, v in e.attrib.items():
        if v:  # the model keeps no attribute with an empty value
            out.append("A " + k + "=" + v)
    texts = []
    def flush():
        t = "".join(texts)
        if t.strip():
            out.append("T " + t)
        texts.clear()
    if e.text:
        texts.append(e.text)
    for c in e:
        flush()
        canon(c, out)
        if c.tail:
            texts.append(c.tail)
    flush()
    out.append("/E")
for i in range(count):
    doc = rnd.choice(["", '<?xml version="1.0" encoding="UTF-8"?>\n']) + element(0)
    open("doc_%d.xml" % i, "w", encoding="utf-8", newline="").write(doc)
    out = []
    canon(ET.fromstring(doc.encode("utf-8")), out)
    lines = "\n".join(out).replace("\r", "")
    open("canon_%d.txt" % i, "w", encoding="utf-8", newline="").write(lines)
)PY";

// Our canonical form of a node, as the generator writes etree's.
void Canon(const TXMLObject& Node, std::vector<std::string>& Out) {
  // Text is gathered over several nodes: first the node's own value, then the nameless children,
  // until a named child or the end flushes it. That matches etree, which stores the text after a
  // child in the tail of that child.
  Out.push_back("E " + Node.Name());
  for (const TXMLAttribute& a : Node.Attributes())
    Out.push_back("A " + a.Name + "=" + XMLDecode(a.Value));
  std::string texts;
  const auto flush = [&]() {
    // Text of blanks alone is left out, as in the generator. These three characters cover the
    // blanks its documents contain.
    if (texts.find_first_not_of(" \t\n") != std::string::npos) Out.push_back("T " + texts);
    texts.clear();
  };
  texts = Node.GetText();
  for (const TXMLObject* child : Node.Children()) {
    if (child->Name().empty()) {
      texts += child->GetText();
      continue;
    }
    flush();
    // The text before a child has to be flushed first, or it would be listed after the child it
    // precedes. The generator nests no deeper than six levels, so recursion is fine here.
    Canon(*child, Out);
  }
  flush();
  Out.push_back("/E");
}

std::string CanonText(const TXMLObject& Root) {
  std::vector<std::string> lines;
  // Nameless nodes at the top are passed over, because the canonical form begins with the root
  // element.
  for (const TXMLObject* child : Root.Children())
    if (!child->Name().empty()) Canon(*child, lines);
  std::string text;
  // The line break goes between entries and not after the last one, as in the generator's join;
  // the two texts are compared byte for byte.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

TEST(XmlPeers, WellFormedCorpusReadsAsEtreeReadsIt) {
  quilltest::TempDir dir;
  const int count = 150;
  // The generator's fixed seed makes the same documents on each run, so a failing one can be
  // produced again. The test stops here on failure, since everything below reads the files written
  // by this call.
  ASSERT_EQ(RunPython(dir, "gen.py", kGenerator, std::to_string(count)), 0);
  std::vector<std::string> saved_files;
  for (int i = 0; i < count; ++i) {
    const std::string doc = quilltest::ReadFileBytes(dir.file("doc_" + std::to_string(i) + ".xml"));
    const std::string canon =
        quilltest::ReadFileBytes(dir.file("canon_" + std::to_string(i) + ".txt"));
    auto range = xmltest::ParseRange(doc);
    auto stream = xmltest::ParseStream(doc);
    // Only the range tree is compared with etree. The stream tree is then compared with the range
    // tree, which ties it to the same result.
    EXPECT_EQ(CanonText(*range), canon) << doc;
    EXPECT_EQ(xmltest::Dump(*stream), xmltest::Dump(*range)) << doc;
    // What the writer makes of it reads the same (indentation would add
    // text to mixed content), and xmllint accepts it, indented or not.
    const std::string saved = range->SaveToString(false, i % 3 == 0);
    EXPECT_EQ(CanonText(*xmltest::ParseRange(saved)), canon) << saved;
    // The names are collected so that xmllint is started once for all 300 files, two for each of
    // the 150 documents. They hold no blanks, because they go into the command line unquoted.
    saved_files.push_back("saved_" + std::to_string(i) + ".xml");
    quilltest::WriteFileBytes(dir.file(saved_files.back()), saved);
    saved_files.push_back("indented_" + std::to_string(i) + ".xml");
    quilltest::WriteFileBytes(dir.file(saved_files.back()), range->SaveToString(true, i % 2 == 0));
  }
  std::string files;
  for (const std::string& f : saved_files) files += " " + f;
  std::string output;
  // Error output is merged into the captured text, so a failing check prints what xmllint objected
  // to.
  EXPECT_EQ(RunShell(dir, "xmllint --noout" + files + " 2>&1", &output), 0) << output;
}

TEST(XmlPeers, BuiltDocumentsPassXmllint) {
  quilltest::TempDir dir;
  std::mt19937 rng(5);
  std::vector<std::string> files;
  // The generator is captured by reference, so each call continues its sequence, and the fixed
  // seed 5 repeats the whole series on each run. XML 1.0 forbids most control characters even as
  // references, so the writer must keep them out of the file for xmllint to accept it.
  const auto random_text = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng() % 128);  // every ASCII byte, controls included
    return s;
  };
  for (int i = 0; i < 20; ++i) {
    TXMLObject doc;
    TXMLObject* root = doc.AddChild("root");
    root->SetAttribute("a", random_text(20));
    root->SetAttribute("b", "it's \"quoted\" <&>");
    root->AddChild("text", random_text(50));
    // The content holds the end mark of its own section, so it passes just if the writer splits
    // it.
    root->AddChild("cdata", "x]]>y<&", xetXML, xdtCDATA);
    root->AddChild("empty");
    root->AddChildInt("n", i);
    // Mixed content is built as the parser would store it: the leading text as the value, and the
    // text after inner as a nameless child.
    TXMLObject* mixed = root->AddChild("mixed", "lead");
    mixed->AddChild("inner", "i");
    mixed->AddChild("", "tail & more");
    // One large value is enough, so only the first document has it. The two characters at its end
    // show that long texts are escaped too.
    if (i == 0) root->AddChild("big", std::string(70000, 'b') + "&<");
    const std::string name = "built_" + std::to_string(i) + ".xml";
    // The flags change with i, and 20 rounds cover every pairing of the first two. A failed save
    // stops the test here instead of showing up later as a file xmllint cannot open.
    ASSERT_TRUE(doc.SaveToFile(dir.file(name), i % 2 == 0, i % 3 != 0, true, i % 2));
    files.push_back(name);
  }
  // The cache file of the plug-in.
  TXMLObject cache;
  TXMLObject* r = cache.AddChild("root");
  r->AddChild("name", "Label <1> & 'q'");
  r->AddChild("permission", "a\r\nb");
  r->AddChild("icon", "1");
  quilltest::WriteFileBytes(dir.file("cache.xml"), cache.SaveToString(true, false, 0));
  files.push_back("cache.xml");
  std::string list;
  for (const std::string& f : files) list += " " + f;
  std::string output;
  EXPECT_EQ(RunShell(dir, "xmllint --noout" + list + " 2>&1", &output), 0) << output;
}

TEST(XmlPeers, Latin1EntityNamesMatchPython) {
  quilltest::TempDir dir;
  std::string output;
  // Prints a name and its code point for 161 to 255. Code 160 is not in the range; its name is
  // checked separately at the end.
  ASSERT_EQ(RunPython(dir, "ent.py",
                      "import html.entities as h\n"
                      "for c in range(161, 256):\n"
                      "    print(h.codepoint2name[c], c)\n",
                      "", &output),
            0);
  int lines = 0;
  size_t pos = 0;
  while (pos < output.size()) {
    const size_t eol = output.find('\n', pos);
    // When the last line has no line break, eol is npos and substr takes the rest of the output;
    // the next statement then moves pos to the end and the loop stops.
    const std::string line = output.substr(pos, eol - pos);
    pos = eol == std::string::npos ? output.size() : eol + 1;
    const size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const int cp = std::stoi(line.substr(blank + 1));
    // Code points from 161 to 255 need exactly two bytes in UTF-8. For eacute, 233, the upper bits
    // give 0xC0 | 3 = C3 and the lower six give 0x80 | 0x29 = A9.
    const std::string utf8{char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    EXPECT_EQ(DecodeEntity(name), utf8) << name;
    EXPECT_EQ(XMLDecode("&" + name + ";"), utf8) << name;
    ++lines;
  }
  // Without this count, empty output would skip the loop and pass. The range 161 to 255 has 95
  // codes.
  EXPECT_EQ(lines, 95);
  EXPECT_EQ(DecodeEntity("nbsp"), " ");
  // This name belongs to code point 376, outside Latin-1, so the lookup returns an empty string.
  EXPECT_EQ(DecodeEntity("Yuml"), "");
}

}  // namespace
