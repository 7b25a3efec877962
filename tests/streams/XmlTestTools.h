// Helpers of the XML tests: a canonical text of a tree, parsing in either
// reading mode, and the documents the tests share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "streams/StreamTools.h"
#include "streams/XMLObject.h"
#include "tests/streams/StreamFixtures.h"

namespace xmltest {

// One line per node: depth, name, object and data type, attributes as
// stored, the value as stored; children below.
inline void DumpInto(const streams::TXMLObject& Node, int Depth, std::string& Out) {
  Out += std::to_string(Depth) + " <" + Node.Name() + "> t" + std::to_string(Node.ObjectType()) +
         " d" + std::to_string(Node.DataType());
  for (const streams::TXMLAttribute& a : Node.Attributes())
    Out += " " + a.Name + "=[" + a.Value + "]";
  if (Depth > 0) Out += " v=[" + Node.GetValue(streams::xetNone) + "]";
  Out += "\n";
  for (const streams::TXMLObject* child : Node.Children()) DumpInto(*child, Depth + 1, Out);
}

inline std::string Dump(const streams::TXMLObject& Node) {
  std::string out;
  DumpInto(Node, 0, out);
  return out;
}

// Text parsed in range mode (LoadFromString).
inline std::unique_ptr<streams::TXMLObject> ParseRange(const std::string& Text,
                                                       bool KeepDeclarations = false) {
  auto node = std::make_unique<streams::TXMLObject>();
  node->LoadFromString(Text, KeepDeclarations);
  return node;
}

// Text parsed in stream mode from a source that cannot seek and delivers a
// few bytes per Read.
inline std::unique_ptr<streams::TXMLObject> ParseStream(const std::string& Text) {
  return streams::TXMLObject::CreateFromStream(new streamstest::TChunkySource(Text, {7, 1, 300}),
                                               true, true);
}

// Documents covering the constructs both modes read.
inline std::vector<std::string> Corpus() {
  return {
      "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE r>\n<r a=\"1\">text</r>",
      "<r><a>one</a>tail<b/>more</r>",
      "<r>\n  <a x='1' y=\"2\">v</a>\n  <b>&amp;&lt;</b>\n</r>",
      "<r><c><![CDATA[<raw> & ]]></c><d>pre<![CDATA[<x>]]>post</d></r>",
      "<r><![CDATA[a]]><!--x-->b</r>",
      "<r t=\"a>b\" u='c\"d>'>v</r>",
      "<r\n  x=\"1\"\n  y=\"2\"/>",
      "<ns:r xmlns:ns=\"u\"><ns:a>1</ns:a></ns:r>",
      "<r><a>1</a><a>2</a><a>3</a></r>",
      "<r><a>unclosed",
      "<r></x>after</r>",
      "<r><![CDATA[]]></r>",
      "<r><!-- a > b --><!-- \" --></r>",
      "<r><?pi x=\"1\"?>v</r>",
      "text only",
      "<r>a]]>b</r>",
      "<r><![CDATA[x]]y]]]></r>",
  };
}

}  // namespace xmltest
