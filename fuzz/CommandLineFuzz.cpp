// libFuzzer target: any text as a command line. The token walk must advance
// through the text and drop every quote, and the parameter count, the
// parameters and the switch search must agree with that walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/ProcessEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string line(reinterpret_cast<const char*>(Data), Size);
  const char* const text = line.c_str();
  const char* const end = text + std::char_traits<char>::length(text);

  std::vector<std::string> tokens;
  std::string token;
  for (const char* p = text;;) {
    const char* const next = sys::ParseCommandLineToken(p, token);
    if (next < p || next > end || token.size() > size_t(next - p) ||
        token.find('"') != std::string::npos)
      std::abort();
    if (next == p || (*next == '\0' && token.empty())) {
      // Nothing but blanks was left.
      if (!token.empty() || *next != '\0') std::abort();
      break;
    }
    tokens.push_back(token);
    p = next;
  }

  // The parameters: the tokens after the program up to the first empty one.
  size_t expected = 0;
  while (expected + 1 < tokens.size() && !tokens[expected + 1].empty()) ++expected;
  const int32_t count = sys::ParamCountEx(text);
  if (count < 0 || size_t(count) != expected) std::abort();
  if (!tokens.empty() && !tokens[0].empty()) {
    for (int32_t i = 1; i <= count; ++i)
      if (sys::ParamStrEx(i, false, text) != tokens[size_t(i)]) std::abort();
    if (!sys::ParamStrEx(count + 1, false, text).empty()) std::abort();
  }

  std::string value = "unchanged";
  if (!sys::FindCmdLineSwitch("d", value, false, false, text) && !value.empty()) std::abort();
  return 0;
}
