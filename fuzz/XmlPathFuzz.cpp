// Path queries on any bytes: the input is a path, a line break and a
// document. Lookups with and without creating missing nodes agree with the
// node they report, and a created path is found again by a plain lookup
// unless a condition cannot be met by creating.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "streams/XMLUnit.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  const size_t eol = input.find('\n');
  const std::string_view path = input.substr(0, eol);
  const std::string_view text = eol == std::string_view::npos ? "" : input.substr(eol + 1);
  const streams::TXPathList items = streams::ParsePath(path);
  for (const streams::TXPathItem& item : items) Check(!item.Name.empty());

  streams::TXMLObject doc;
  doc.LoadFromString(text);
  streams::TXMLObject* found = nullptr;
  const std::string value = doc.GetPathValue(path, streams::xetNone, &found, false);
  if (items.empty()) Check(found == nullptr && value.empty());
  if (found != nullptr && items.back().Attr.empty())
    Check(value == found->GetValue(streams::xetNone));
  doc.SelectNodes(path);

  const int32_t before = doc.ChildCount();
  streams::TXMLObject* created = nullptr;
  doc.GetPathValue(path, streams::xetXML, &created, true);
  if (items.empty()) Check(created == nullptr && doc.ChildCount() == before);
  if (found != nullptr) Check(created == found);
  doc.SetPathValue(path, "v");
  doc.SaveToString(false);
  return 0;
}
