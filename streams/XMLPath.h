// Slash-separated paths over the XML object model: child names, each
// optionally narrowed by one condition in square brackets, and an optional
// attribute name after "@" at the end. No axes, functions or descendants.
// Streams, compression, archives and XML (XMLUnit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace streams {

// One condition: the child Name to test ("." the candidate itself, "" none),
// the attribute Attr to compare, the Value to compare with (as stored), and
// the required 1-based position Index among the parent's children (0: none).
struct TXPathCond {
  bool HasCond = false;
  std::string Name;
  std::string Attr;
  std::string Value;
  int32_t Index = 0;
};

// One path segment: the child Name ("*" any child in FindChild), the
// attribute Attr to read at the end of the path, and its condition.
struct TXPathItem {
  std::string Name;
  std::string Attr;
  TXPathCond Cond;
};
using TXPathList = std::vector<TXPathItem>;

// The segments of Path: slashes outside double quotes separate them; empty
// segments are ignored; "[...]" is the condition and "@" starts the
// attribute. A segment without a name gives its attribute to the item before
// it (none: the segment is ignored) and drops its condition.
TXPathList ParsePath(std::string_view Path);
// The condition of the text between the brackets: "name", "name=value",
// "@attr", "name@attr=value", ".=value" or a position number.
TXPathCond ParseCond(std::string_view Text);

}  // namespace streams
