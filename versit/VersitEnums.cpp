/*
 * Finds a text's index in the leading entries of a name table; the form without Found can't tell
 * index 0 from a miss.
 */
#include "versit/VersitEnums.h"

#include <algorithm>

#include "core/StringTokens.h"

namespace versit {

int32_t LookupValue(std::span<const std::string_view> Table, int32_t HighIndex,
                    std::string_view Text, bool& Found) {
  Found = false;
  // An empty table gives -1 here, and the cap keeps first() within the table.
  const int32_t high = std::min<int32_t>(HighIndex, int32_t(Table.size()) - 1);
  // Entries without text never match: an empty Text finds nothing.
  if (Text.empty() || high < 0) return 0;
  return core::IndexOfStr(Text, Table.first(size_t(high) + 1), Found, 0, false);
}

int32_t LookupValue(std::span<const std::string_view> Table, int32_t HighIndex,
                    std::string_view Text) {
  bool found = false;
  return LookupValue(Table, HighIndex, Text, found);
}

}  // namespace versit
