#include "net/IPHelper.h"

#include "net/DnsQuery.h"
#include "system/WholeFile.h"

namespace net {

namespace {

bool IsBlank(char Ch) {
  return uint8_t(Ch) <= 32;
}

// The next blank-separated token of Line from Pos on; "" at the end.
std::string_view NextToken(std::string_view Line, size_t& Pos) {
  while (Pos < Line.size() && IsBlank(Line[Pos])) ++Pos;
  const size_t start = Pos;
  while (Pos < Line.size() && !IsBlank(Line[Pos])) ++Pos;
  return Line.substr(start, Pos - start);
}

bool IsNameserverKeyword(std::string_view Token) {
  static constexpr std::string_view kKeyword = "nameserver";
  if (Token.size() != kKeyword.size()) return false;
  for (size_t i = 0; i < Token.size(); ++i) {
    const char ch = (Token[i] >= 'A' && Token[i] <= 'Z') ? char(Token[i] + 32) : Token[i];
    if (ch != kKeyword[i]) return false;
  }
  return true;
}

}  // namespace

std::string ParseResolvConf(std::string_view Text) {
  std::string list;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view line = Text.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, line.find_first_of("#;"));
    size_t pos = 0;
    if (!IsNameserverKeyword(NextToken(line, pos))) continue;
    std::string_view value = NextToken(line, pos);
    value = value.substr(0, value.find('%'));
    if (value.empty()) continue;
    list.append(value);
    list += ';';
  }
  return list;
}

std::string GetDnsServers() {
  try {
    return ParseResolvConf(sys::LoadFileToString(DnsResolvConfPath()));
  } catch (...) {
    return {};
  }
}

}  // namespace net
