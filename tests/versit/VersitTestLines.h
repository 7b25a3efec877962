// The lines of a written versit text, for tests that look for one property.
#pragma once

#include <string>
#include <vector>

namespace quilltest {

// The lines of Text (CR LF separated, empty lines dropped).
inline std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find("\r\n", start);
    if (end == std::string::npos) end = Text.size();
    if (end > start) out.push_back(Text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// How often Line stands among Lines.
inline int Count(const std::vector<std::string>& Lines, const std::string& Line) {
  int n = 0;
  for (const std::string& l : Lines) n += l == Line;
  return n;
}

}  // namespace quilltest
