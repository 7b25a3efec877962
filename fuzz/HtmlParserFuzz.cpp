// The HTML document parser on any bytes: converted input is valid UTF-8; the
// walk enters and leaves every node once, at matching levels, on the node
// the cursor stands on; every name, text and attribute value read is UTF-8;
// GetAttribute finds the first attribute of each name the enumerator shows;
// each node's child enumerator gives the children the walk enters, in order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/StringEncodings.h"
#include "mail/HTMLParser.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

void CheckNode(const mail::THTMLNode& Node) {
  Check(core::IsWellFormedUTF8(Node.Name()));
  Check(core::IsWellFormedUTF8(Node.GetText()));
  std::vector<std::string> seen;
  const auto attributes = Node.Attributes().GetEnumerator();
  while (attributes->MoveNext()) {
    const mail::THTMLAttribute* attribute = attributes->GetCurrent();
    const std::string name(attribute->Name());
    const std::string value = attribute->Value();
    Check(core::IsWellFormedUTF8(name) && core::IsWellFormedUTF8(value));
    bool earlier = false;
    for (const std::string& s : seen) earlier = earlier || s == name;
    if (!earlier) Check(Node.GetAttribute(name) == value);
    seen.push_back(name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  mail::TAdvancedHTMLParser parser;
  const bool parsed = parser.Parse(text, Size > 0 && (Data[0] & 1));
  Check(parsed == (parser.Root() != nullptr));
  Check(core::IsWellFormedUTF8(parser.ConvertedText()));
  parser.SetDefaultCharset("iso-8859-2");
  Check(core::IsWellFormedUTF8(parser.ConvertedText()));

  // The nodes entered and not yet left, each with an enumerator over its
  // children that the walk must follow.
  struct Open {
    _xmlNode* Node;
    std::unique_ptr<mail::THTMLNodeEnumerator> Children;
  };
  std::vector<Open> path;
  int64_t enters = 0, exits = 0;
  parser.Walk([&](mail::THTMLNode& Node, int32_t Level, bool Enter) {
    if (Enter) {
      ++enters;
      Check(Level == int32_t(path.size()));
      if (!path.empty()) {
        mail::THTMLNodeEnumerator& siblings = *path.back().Children;
        Check(siblings.MoveNext() && siblings.GetCurrent()->Handle() == Node.Handle());
      }
      CheckNode(Node);
      path.push_back({Node.Handle(), Node.Children().GetEnumerator()});
    } else {
      ++exits;
      Check(!path.empty() && path.back().Node == Node.Handle());
      Check(!path.back().Children->MoveNext());
      path.pop_back();
      Check(Level == int32_t(path.size()));
    }
  });
  Check(path.empty() && enters == exits);
  Check(parsed == (enters > 0));
  return 0;
}
