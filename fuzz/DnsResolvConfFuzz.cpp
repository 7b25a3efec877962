// libFuzzer target: any text as a resolver configuration; the server list it
// gives is ";"-terminated entries without blanks, "#", ";" or "%".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/IPHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string list =
      net::ParseResolvConf(std::string(reinterpret_cast<const char*>(Data), Size));
  if (!list.empty() && list.back() != ';') std::abort();
  for (size_t i = 0; i < list.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(list[i]);
    if (ch <= 32 || ch == '#' || ch == '%' || (ch == ';' && (i == 0 || list[i - 1] == ';')))
      std::abort();
  }
  return 0;
}
