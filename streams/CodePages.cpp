/*
 * Finds a charset name by binary search in CodePageNames, whose ascending order is checked at
 * compile time.
 */
#include "streams/CodePages.h"

#include <algorithm>
#include <iterator>

namespace streams {

static_assert(std::is_sorted(std::begin(CodePageNames), std::end(CodePageNames),
                             [](const TCodePageName& a, const TCodePageName& b) {
                               return a.CodePage < b.CodePage;
                             }));

std::string_view CodePageToCharsetName(int32_t CodePage) {
  const auto* found =
      std::lower_bound(std::begin(CodePageNames), std::end(CodePageNames), CodePage,
                       [](const TCodePageName& entry, int32_t cp) { return entry.CodePage < cp; });
  // lower_bound stops at the first code not below CodePage, so an unknown code still needs this
  // equality test.
  if (found == std::end(CodePageNames) || found->CodePage != CodePage) return {};
  return found->Name;
}

}  // namespace streams
