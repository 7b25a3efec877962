#include "versit/VersitEnums.h"

#include <algorithm>

#include "versit/VersitEscaping.h"

namespace versit {

namespace {

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'a' && a[i] <= 'z') ? char(a[i] - 32) : a[i];
    const char y = (b[i] >= 'a' && b[i] <= 'z') ? char(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

int32_t LookupValue(std::span<const std::string_view> Table, int32_t HighIndex,
                    std::string_view Text, bool& Found) {
  Found = false;
  const int32_t high = std::min<int32_t>(HighIndex, int32_t(Table.size()) - 1);
  for (int32_t i = 0; i <= high; ++i) {
    if (!Table[size_t(i)].empty() && AsciiEqualNoCase(Table[size_t(i)], Text)) {
      Found = true;
      return i;
    }
  }
  return 0;
}

int32_t LookupValue(std::span<const std::string_view> Table, int32_t HighIndex,
                    std::string_view Text) {
  bool found = false;
  return LookupValue(Table, HighIndex, Text, found);
}

}  // namespace versit
