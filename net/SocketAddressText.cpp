/*
 * Turns host, port and address text into socket addresses and back, validates such text by regex,
 * and matches addresses against wildcard, range and prefix patterns. MakeSockAddr builds the
 * address to bind or connect to and asks ResolveHostV4 when an IPv4 host name is given.
 * MatchIPAddressList walks a ';' list and hands its items to MatchIPAddress, which picks the
 * prefix, IPv6 group or IPv4 octet comparison. Failures come back as false, 0, -1 or empty text.
 * The only state kept here is regex patterns built on first use and constant afterwards; name
 * lookups also depend on the global DNS properties.
 */
#include "net/SocketAddressText.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "net/DnsQuery.h"
#include "net/NetAddressUnit.h"
#include "streams/RegexUnit.h"
#include "system/SafeCalls.h"

namespace net {

namespace {

// The option value the validators pass: no flag of its own (UTF-8 mode,
// case-sensitive).
constexpr uint32_t kValidatorOptions = 256;

// The IPv6 address core of the validators: one group of alternatives for the
// eight forms with and without "::" and with an embedded IPv4 part.
constexpr std::string_view kIPv6Core =
    R"(((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:))|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|(()"
    R"(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f)"
    R"(]{1,4}:){5}(((:[0-9A-Fa-f]{1,4}){1,2})|:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-)"
    R"(4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-)"
    R"(Fa-f]{1,4})?:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|)"
    R"(:))|(([0-9A-Fa-f]{1,4}:){3}(((:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:((25[0-5])"
    R"(|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4})"
    R"(:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-Fa-f]{1,4}){0,3}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?)"
    R"(\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1)"
    R"(,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\)"
    R"(d|1\d\d|[1-9]?\d)){3}))|:))|(:(((:[0-9A-Fa-f]{1,4}){1,7})|((:[0-9A-Fa-f]{1,4}){0,5}:((25[0)"
    R"(-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))))";

constexpr std::string_view kIPv4Pattern =
    R"(^((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})\z)";
constexpr std::string_view kHostNamePattern =
    R"((([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9])\.)*([A-Za-z]|[A-Za-z][A-Za-z0-9\-]*[A-Za-z]))";
constexpr std::string_view kIPv4CIDRPattern =
    R"((([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])(\/(\d|[1-2]\d|3[0-2])))";
constexpr std::string_view kIPv4WildcardPattern =
    R"((([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]|\*)\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]|\*))";
constexpr std::string_view kIPv4RangePattern =
    R"(((([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])(-([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]))?|\*)\.){3})"
    R"((([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])(-([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]))?|\*))";

// inet_pton and getaddrinfo read C strings and stop at the first zero byte, so text with one
// inside would be judged by its front part alone. Callers refuse it first.
bool HasZeroByte(std::string_view Text) {
  return Text.find('\0') != std::string_view::npos;
}

// The validator patterns built from the IPv6 core, made once.
const std::string& IPv6AddressPattern() {
  // Anchored here, unlike the CIDR and range patterns below. It also takes blanks around the
  // address and a slash with one to three digits, so "::1/64" counts as an address.
  static const std::string pattern =
      std::string(R"(^\s*)") + std::string(kIPv6Core) + R"((/\d{1,3})?\s*\z)";
  return pattern;
}

const std::string& IPv6CIDRPattern() {
  // The prefix length is required and limited to 0 to 128; a zone such as "%eth0" may stand before
  // it.
  static const std::string pattern =
      std::string(R"(\s*)") + std::string(kIPv6Core) + R"((%.+)?\s*(\/(\d|\d\d|1[0-1]\d|12[0-8])))";
  return pattern;
}

const std::string& IPv6RangePattern() {
  static const std::string pattern = [] {
    std::string range_core(kIPv6Core);
    const std::string group = "[0-9A-Fa-f]{1,4}";
    // The outer parentheses keep the alternatives together, so the ':' and the repeat counts that
    // follow a group in the core still apply to the whole of it.
    const std::string range = R"(([0-9A-Fa-f]{1,4}(\-[0-9A-Fa-f]{1,4})?|\*))";
    // The search resumes behind the inserted text. That text contains the group itself, so
    // searching from the same place would find it again and never end.
    for (size_t at = range_core.find(group); at != std::string::npos;
         at = range_core.find(group, at + range.size())) {
      range_core.replace(at, group.size(), range);
    }
    return std::string(R"(\s*)") + range_core + R"((%.+)?\s*)";
  }();
  return pattern;
}

// A port text's value, 0 when it is no number or outside 0..65535.
uint16_t PortValue(std::string_view Text) {
  // The value stays 64 bits wide until the range test; narrowing first would turn 70000 into port
  // 4464 instead of 0.
  const int64_t value = core::StrToInt64Val(core::TrimFast(std::string(Text)));
  return (value >= 0 && value <= 65535) ? uint16_t(value) : 0;
}

// The Index-th (0-based) Delimiter-separated token of Text; "" when absent.
std::string_view Token(std::string_view Text, size_t Index, char Delimiter) {
  // Token("a:b:c", 1, ':') moves start to 2 and ends at 3, giving "b". The result is a view into
  // Text, so Text must outlive it, and an empty token looks the same as an absent one.
  size_t start = 0;
  for (size_t i = 0; i < Index; ++i) {
    const size_t next = Text.find(Delimiter, start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  const size_t end = Text.find(Delimiter, start);
  return Text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string Trimmed(std::string_view Text) {
  return core::TrimFast(std::string(Text));
}

std::string Cut255(std::string Text) {
  if (Text.size() > 255) Text.resize(255);
  return Text;
}

bool AllDigits(std::string_view Text) {
  if (Text.empty()) return false;
  for (char ch : Text)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// A decimal text of digits only, capped so that it cannot overflow; -1 when
// it is no such text.
int64_t DigitsValue(std::string_view Text) {
  // The cap of 1000001 lies above the limits the callers compare with (32, 128, 65535), so an
  // overlong number fails their range tests just as a moderately large one does. Leading zeros are
  // accepted: "0080" gives 80.
  if (!AllDigits(Text)) return -1;
  int64_t value = 0;
  for (char ch : Text) {
    value = value * 10 + (ch - '0');
    if (value > 1000000) return 1000001;
  }
  return value;
}

// Addr receives the address in network byte order. The copy is needed because a string_view need
// not end in a zero byte; inet_pton answers 1 only for a well-formed address.
bool ParseIPv4(std::string_view Text, in_addr& Addr) {
  if (HasZeroByte(Text)) return false;
  const std::string text(Text);
  return inet_pton(AF_INET, text.c_str(), &Addr) == 1;
}

bool ParseIPv6(std::string_view Text, in6_addr& Addr) {
  if (HasZeroByte(Text)) return false;
  const std::string text(Text);
  return inet_pton(AF_INET6, text.c_str(), &Addr) == 1;
}

std::vector<std::string_view> SplitColons(std::string_view Text) {
  std::vector<std::string_view> tokens;
  // Empty text gives no token rather than one empty token. ExpandIPv6Pattern relies on this: for
  // "::1" the head must count as zero groups.
  if (Text.empty()) return tokens;
  size_t start = 0;
  for (;;) {
    const size_t end = Text.find(':', start);
    tokens.push_back(Text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return tokens;
    start = end + 1;
  }
}

// The pattern of an IPv6 group match as eight group tokens, the way
// IPv6TextToBytes reads an address: "::" stands for the missing groups (at
// least one), missing trailing groups are empty, and an empty group is the
// value 0. False for a pattern of more than eight groups.
bool ExpandIPv6Pattern(std::string_view Pattern, std::string_view (&Groups)[8]) {
  for (auto& group : Groups) group = {};
  const size_t pair = Pattern.find("::");
  if (pair == std::string_view::npos) {
    const auto tokens = SplitColons(Pattern);
    if (tokens.size() > 8) return false;
    for (size_t i = 0; i < tokens.size(); ++i) Groups[i] = tokens[i];
    return true;
  }
  const auto head = SplitColons(Pattern.substr(0, pair));
  const auto tail = SplitColons(Pattern.substr(pair + 2));
  // "::" must stand for at least one group, so at most seven may be written out beside it.
  if (head.size() + tail.size() > 7) return false;
  for (size_t i = 0; i < head.size(); ++i) Groups[i] = head[i];
  // The tail is aligned to the right end. "fe80::1-5" puts "fe80" in group 0 and "1-5" in group 7;
  // groups 1 to 6 stay empty and later count as 0.
  for (size_t i = 0; i < tail.size(); ++i) Groups[8 - tail.size() + i] = tail[i];
  return true;
}

bool MatchIPv6Groups(std::string_view Address, std::string_view Pattern) {
  // Comparing parsed bytes instead of text makes the spelling of the address irrelevant: "::1" and
  // "0:0:0:0:0:0:0:1" give the same eight values.
  in6_addr addr{};
  if (!ParseIPv6(core::TrimFast(std::string(Address)), addr)) return false;
  std::string_view groups[8];
  if (!ExpandIPv6Pattern(Pattern, groups)) return false;
  for (int i = 0; i < 8; ++i) {
    // Joins two bytes in network order into one group value from 0 to 65535; bytes 0xFE and 0x80
    // give 0xFE80.
    const int32_t w = (int32_t(addr.s6_addr[2 * i]) << 8) | addr.s6_addr[2 * i + 1];
    const std::string token = Trimmed(groups[i]);
    if (token == "*") continue;
    int32_t lo = 0, hi = 0;
    if (token.empty()) {
      lo = hi = 0;
    } else if (!ParseHexRange(token, lo, hi)) {
      return false;
    }
    if (w < lo || w > hi) return false;
  }
  return true;
}

bool MatchIPv4Octets(std::string_view Address, std::string_view Pattern) {
  // Parsing only proves that Address has four proper octets; the comparison below works on the
  // texts.
  in_addr addr{};
  if (!ParseIPv4(Address, addr)) return false;
  const std::string pattern = std::string(Pattern) + ".";
  const std::string address = std::string(Address) + ".";
  std::string built;
  for (size_t i = 0; i < 4; ++i) {
    const std::string_view part = Token(pattern, i, '.');
    const std::string_view octet = Token(address, i, '.');
    if (part == "*") {
      built += '*';
    } else if (part.find('-') != std::string_view::npos) {
      const size_t dash = part.find('-');
      const int64_t lo = DigitsValue(part.substr(0, dash));
      const int64_t hi = DigitsValue(part.substr(dash + 1));
      const int64_t value = DigitsValue(octet);
      if (lo >= 0 && hi >= 0 && lo <= value && value <= hi) built += part;
    } else {
      built += octet;
    }
    if (i < 3) built += '.';
  }
  return built == Pattern;
}

bool MatchPrefix(std::string_view Address, std::string_view Pattern) {
  // Pattern must contain a '/'; MatchIPAddress calls this only when it does.
  const size_t slash = Pattern.find('/');
  const std::string_view network = Pattern.substr(0, slash);
  // A length that is not a plain number becomes -1 and is refused by the range tests below.
  const int64_t bits = DigitsValue(Trimmed(Pattern.substr(slash + 1)));
  if (IsIPv6Text(network)) {
    in6_addr a{}, n{};
    // The network's family decides the branch, so an IPv4 address never matches an IPv6 network;
    // in the IPv4 branch ParseIPv4 refuses an IPv6 address.
    if (bits < 0 || bits > 128 || !IsIPv6Text(Address)) return false;
    if (!ParseIPv6(Trimmed(Address), a) || !ParseIPv6(Trimmed(network), n)) return false;
    return IPv6InPrefix(Trimmed(Address), Trimmed(network), int32_t(bits));
  }
  in_addr a{}, n{};
  // The parsed values are used for validation alone. IPv4InPrefix reads the texts again through
  // IPv4ToInt, which does not report malformed octets.
  if (bits < 0 || bits > 32 || !ParseIPv4(Address, a) || !ParseIPv4(network, n)) return false;
  return IPv4InPrefix(Address, network, int32_t(bits), true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Socket addresses and resolution

int MakeSockAddr(std::string_view Host, std::string_view Address, uint16_t Port, bool ForConnect,
                 bool IPv6, sockaddr_storage& SockAddr, bool& Ok) {
  // Clearing the whole storage leaves the fields not set below, such as the IPv6 scope and flow
  // information, at zero. The returned length is valid even when Ok is false, so callers must test
  // Ok separately.
  std::memset(&SockAddr, 0, sizeof(SockAddr));
  Ok = true;
  if (!IPv6) {
    auto& sin = reinterpret_cast<sockaddr_in&>(SockAddr);
    sin.sin_family = AF_INET;
    if (Host.empty()) {
      // An empty Address means "any interface" only for binding. For connecting it goes to
      // ParseIPv4, which fails on it and clears Ok.
      if (!Address.empty() || ForConnect) {
        Ok = ParseIPv4(Address, sin.sin_addr);
        if (!Ok) sin.sin_addr.s_addr = 0;
      } else {
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
      }
    } else {
      sin.sin_addr.s_addr = ResolveHostV4(Host, false);
      Ok = sin.sin_addr.s_addr != 0;
    }
    sin.sin_port = htons(Port);
    return int(sizeof(sockaddr_in));
  }

  auto& sin6 = reinterpret_cast<sockaddr_in6&>(SockAddr);
  if (!Address.empty() || ForConnect) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // AI_NUMERICHOST keeps getaddrinfo from making a name lookup. Unlike inet_pton it also
    // understands a scope, as in "fe80::1%eth0", and fills in the scope id.
    hints.ai_flags = AI_NUMERICHOST | (ForConnect ? 0 : AI_PASSIVE);
    addrinfo* found = nullptr;
    const std::string address(Address);
    const std::string port = std::to_string(Port);
    // The length test comes before the memcpy so that no more than a sockaddr_in6 is copied.
    if (!HasZeroByte(Address) && !address.empty() &&
        getaddrinfo(address.c_str(), port.c_str(), &hints, &found) == 0 && found &&
        found->ai_addrlen <= sizeof(sockaddr_in6)) {
      std::memcpy(&SockAddr, found->ai_addr, found->ai_addrlen);
    } else {
      Ok = false;
      // Even on failure SockAddr is left as a well-formed IPv6 address, all zero with the
      // requested port.
      sin6.sin6_family = AF_INET6;
      sin6.sin6_port = htons(Port);
    }
    if (found) freeaddrinfo(found);
  } else {
    sin6.sin6_family = AF_INET6;
    sin6.sin6_addr = in6addr_any;
    sin6.sin6_port = htons(Port);
  }
  return int(sizeof(sockaddr_in6));
}

uint32_t ResolveHostV4(std::string_view Name, bool ForceSystem) {
  // The result is in network byte order, ready for sin_addr; 0 means that nothing was found.
  if (Name.empty() || HasZeroByte(Name)) return 0;
  // The system's own resolver serves only once a name-server set has been
  // configured for it; until then host names go to the operating system.
  if (!ForceSystem) {
    const TDNSQueryPropertiesPtr global = GlobalDnsProperties();
    if (global && global->ServerCount() > 0) return ResolveHostV4ThroughDns(Name);
  }
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(Name);
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
  uint32_t result = 0;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr) {
      // The address is copied out because freeaddrinfo releases the list it lives in. The first
      // IPv4 entry wins.
      result = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(found);
  return result;
}

std::string SockAddrToText(const sockaddr_storage& SockAddr) {
  if (SockAddr.ss_family == AF_INET6) {
    char host[1025] = {};
    // getnameinfo is given the full sockaddr_in6, so the scope of a link-local address appears in
    // the text; inet_ntop sees the address bytes alone.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&SockAddr), sizeof(sockaddr_in6), host,
                    sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
      return {};
    return host;
  }
  if (SockAddr.ss_family == AF_INET) {
    char host[INET_ADDRSTRLEN] = {};
    const auto& sin = reinterpret_cast<const sockaddr_in&>(SockAddr);
    if (!inet_ntop(AF_INET, &sin.sin_addr, host, sizeof(host))) return {};
    return host;
  }
  return {};
}

uint16_t SockAddrPort(const sockaddr_storage& SockAddr) {
  if (SockAddr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(SockAddr).sin6_port);
  if (SockAddr.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(SockAddr).sin_port);
  return 0;
}

int BindUDPPort(uint16_t Port) {
  // The caller owns the returned descriptor and must close it. SOCK_CLOEXEC keeps programs started
  // by this process from inheriting it. With Port 0 the system picks a free port.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(Port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) != 0) {
    // The descriptor would leak if it were not closed here, since the caller only sees -1.
    sys::SafeClose(fd);
    return -1;
  }
  return fd;
}

std::string ReverseAddress(std::string_view Address) {
  if (IsIPv6Text(Address)) return IPv6ReverseName(Address);
  std::string name;
  size_t end = Address.size();
  for (;;) {
    // For text with a leading dot, end reaches 0. Without the test, end - 1 would wrap to the
    // largest size and rfind would find that same dot again without end.
    const size_t dot = end == 0 ? std::string_view::npos : Address.rfind('.', end - 1);
    const size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    name.append(Address.substr(start, end - start));
    if (dot == std::string_view::npos) return name;
    name += '.';
    end = dot;
  }
}

// ---------------------------------------------------------------------------
// Host and port text

void SplitHostPort(std::string& Host, std::string_view HostPort, uint16_t& Port) {
  // The outputs are emptied before HostPort is read, so HostPort must not be a view of Host.
  Host.clear();
  Port = 0;
  if (!IsIPv6Text(HostPort)) {
    Port = PortValue(Token(HostPort, 1, ':'));
    Host = Trimmed(Token(HostPort, 0, ':'));
    return;
  }
  // Read as the plain form is: blanks around the host, the ':' and the port
  // do not count.
  const std::string text = Trimmed(HostPort);
  // "[::1]:8080" gives Host "::1" and Port 8080. When the closing bracket is missing, Host stays
  // empty and Port 0.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return;
    Host = Trimmed(std::string_view(text).substr(1, close - 1));
    const std::string after = Trimmed(std::string_view(text).substr(close + 1));
    if (!after.empty() && after.front() == ':') Port = PortValue(std::string_view(after).substr(1));
    return;
  }
  // In an unbracketed IPv6 text a port cannot be told from the last group, so the whole text is
  // the host and Port stays 0.
  Host = text;
}

void FormatHostPort(std::string& HostText, uint16_t Port) {
  const std::string port = ":" + std::to_string(Port);
  if (!IsIPv6Text(HostText)) {
    // A port already present is kept: "host" becomes "host:80", "host:" has its bare colon
    // completed, and "host:81" is left alone.
    const size_t colon = HostText.find(':');
    if (colon == std::string::npos) {
      HostText += port;
    } else if (colon + 1 == HostText.size()) {
      HostText.pop_back();
      HostText += port;
    }
    return;
  }
  if (HostText.front() == '[') {
    const size_t close = HostText.find(']');
    if (close == std::string::npos) {
      HostText.clear();
      return;
    }
    // The same rule as for plain hosts: "[::1]:" is completed, while "[::1]:81" stays as it is.
    if (close + 1 < HostText.size() && HostText[close + 1] == ':') {
      if (close + 2 == HostText.size()) {
        HostText.pop_back();
        HostText += port;
      }
      return;
    }
    HostText += port;
    return;
  }
  // The brackets separate the port from the address groups; "::1" with port 80 becomes "[::1]:80".
  HostText = "[" + HostText + "]" + port;
}

bool ParseHostAddress(std::string_view Text, uint16_t DefaultPort, std::string& Address,
                      std::string& Host, uint16_t& Port, bool WithPath) {
  // Trimmed makes a copy before the outputs are cleared, so Text may be a view of Address or Host.
  // Both exits answer true; which of the two outputs is filled tells the caller what kind of text
  // it was.
  std::string s = Trimmed(Text);
  Address.clear();
  Host.clear();
  Port = DefaultPort;
  const size_t open = s.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : s.find(']', open);
  std::string* filled = nullptr;
  if (open != std::string::npos && close != std::string::npos) {
    Address = Cut255(Trimmed(std::string_view(s).substr(open + 1, close - open - 1)));
    // Removing everything up to the bracket leaves only what follows the address, so the ':'
    // search at the end finds the port's colon and not one of the address. "[::1]:8080" leaves
    // ":8080".
    s.erase(0, close + 1);
    filled = &Address;
  } else if (IsIPv6Text(s)) {
    Address = Cut255(s);
    // The colons of a bare IPv6 address all belong to it, so Port keeps DefaultPort and no path is
    // looked for.
    return true;
  } else {
    const std::string_view t = Token(Token(s, 0, '/'), 0, ':');
    // filled remembers which output was chosen, so that the path is appended to the same one.
    filled = LooksLikeHostName(t) ? &Host : &Address;
    *filled = Cut255(std::string(t));
  }
  if (WithPath) {
    const size_t slash = s.find('/');
    // The cut is repeated because address and path together may exceed 255 bytes again.
    if (slash != std::string::npos) *filled = Cut255(*filled + Trimmed(s.substr(slash)));
  }
  // DefaultPort survives only when there is no colon. A colon followed by something PortValue
  // refuses gives 0.
  if (s.find(':') != std::string::npos) Port = PortValue(Token(s, 1, ':'));
  return true;
}

bool SplitUserPassword(std::string& Text, std::string& User, std::string& Password) {
  User.clear();
  Password.clear();
  // The last '@' is the divider, so a password may contain one: "u:p@q@host" gives User "u",
  // Password "p@q" and leaves "host" in Text.
  const size_t at = Text.rfind('@');
  if (at == std::string::npos) return false;
  const size_t colon = Text.find(':');
  // A first colon behind the '@' belongs to the host's port, as in "name@host:80". The text is
  // then left unsplit and unchanged.
  if (colon != std::string::npos && colon > at) return false;
  size_t rest = 0;
  if (colon != std::string::npos) {
    User = Trimmed(std::string_view(Text).substr(0, colon));
    rest = colon + 1;
  }
  // Without a colon, rest is 0 and everything before the '@' becomes the password, while User
  // stays empty.
  Password = Trimmed(std::string_view(Text).substr(rest, at - rest));
  Text.erase(0, at + 1);
  return true;
}

bool SplitUserPassword(core::ShortString& Text, core::ShortString& User,
                       core::ShortString& Password) {
  std::string text = Text.ToString(), user, password;
  const bool split = SplitUserPassword(text, user, password);
  Text.Assign(text);
  User.Assign(user);
  Password.Assign(password);
  return split;
}

bool LooksLikeHostName(std::string_view Text) {
  if (Text.empty()) return false;
  const auto is_letter = [](char ch) {
    // Clearing bit 0x20 folds lower-case ASCII letters onto upper case, so one range test covers
    // both.
    ch = char(ch & ~0x20);
    return ch >= 'A' && ch <= 'Z';
  };
  return (is_letter(Text.back()) || is_letter(Text.front())) && !IsIPv6Text(Text);
}

bool IsIPAddress(std::string_view Text) {
  if (Text.empty()) return false;
  if (IsIPv6Text(Text)) return true;
  if (Text.size() <= 5) return false;
  const auto end_ok = [](char ch) { return ch == '*' || (ch >= '0' && ch <= '9'); };
  if (!end_ok(Text.front()) || !end_ok(Text.back())) return false;
  for (char ch : Text)
    if (!(ch == '*' || ch == '-' || ch == '.' || ch == '/' || (ch >= '0' && ch <= '9')))
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// Validators

bool RegexFullMatch(std::string_view Pattern, std::string_view Text, uint32_t Options) {
  if (HasZeroByte(Text)) return false;
  // The group makes the anchors hold for the whole pattern; without it "a|b" would read as "starts
  // with a" or "ends with b".
  return streams::RegexIsMatch("^(?:" + std::string(Pattern) + R"()\z)", Text, Options);
}

bool IsValidHostName(std::string_view Text) {
  return RegexFullMatch(kHostNamePattern, Text, kValidatorOptions);
}

bool IsIPv4Address(std::string_view Text) {
  return !HasZeroByte(Text) && streams::RegexIsMatch(kIPv4Pattern, Text, kValidatorOptions);
}

bool IsIPv6Address(std::string_view Text) {
  return !HasZeroByte(Text) && streams::RegexIsMatch(IPv6AddressPattern(), Text, kValidatorOptions);
}

bool IsIPv4CIDR(std::string_view Text) {
  return RegexFullMatch(kIPv4CIDRPattern, Text, kValidatorOptions);
}

bool IsIPv6CIDR(std::string_view Text) {
  return RegexFullMatch(IPv6CIDRPattern(), Text, kValidatorOptions);
}

bool IsIPv4Wildcard(std::string_view Text) {
  return RegexFullMatch(kIPv4WildcardPattern, Text, kValidatorOptions);
}

bool IsIPv4RangePattern(std::string_view Text) {
  return RegexFullMatch(kIPv4RangePattern, Text, kValidatorOptions);
}

bool IsIPv6RangePattern(std::string_view Text) {
  return RegexFullMatch(IPv6RangePattern(), Text, kValidatorOptions);
}

bool IsIPv4OrIPv6Address(std::string_view Text) {
  return IsIPv4Address(Text) || IsIPv6Address(Text);
}

bool IsValidPort(std::string_view Text) {
  // Empty or non-digit text gives -1 and fails; port 0 is accepted.
  const int64_t value = DigitsValue(Text);
  return value >= 0 && value <= 65535;
}

bool IsValidAddressRange(std::string_view Text, char Separator) {
  const std::string text = std::string(Text) + Separator;
  const size_t p = text.find(Separator);
  std::string left = text.substr(0, p);
  std::string right = p + 1 < text.size() ? text.substr(p + 1) : std::string();
  // The Separator appended above ends Right when Text held one of its own.
  if (!right.empty() && right.back() == Separator) right.pop_back();
  bool result = true;
  if (const size_t colon = left.find(':'); colon != std::string::npos) {
    result = IsValidPort(std::string_view(left).substr(colon + 1));
    left.resize(colon);
  }
  if (const size_t colon = right.find(':'); colon != std::string::npos) {
    result = result && IsValidPort(std::string_view(right).substr(colon + 1));
    right.resize(colon);
  }
  // Each side is checked by itself; the two are not compared, so a range whose start lies above
  // its end passes.
  return result && IsIPv4OrIPv6Address(left) && (right.empty() || IsIPv4OrIPv6Address(right));
}

bool IsLocalhost(std::string_view Text) {
  return Text == "127.0.0.1" || Text == "0:0:0:0:0:0:0:1" || Text == "::1";
}

// ---------------------------------------------------------------------------
// Address patterns

bool MatchIPAddress(std::string_view Address, std::string_view Pattern) {
  // Without a wildcard, range or prefix the texts must be identical, so "::1" does not match
  // "0:0:0:0:0:0:0:1". The '/' test comes next, which sends any pattern with a prefix to
  // MatchPrefix.
  if (Pattern.find_first_of("*-/") == std::string_view::npos) return Address == Pattern;
  if (Pattern.find('/') != std::string_view::npos) return MatchPrefix(Address, Pattern);
  if (IsIPv6Text(Address)) return MatchIPv6Groups(Address, Pattern);
  return MatchIPv4Octets(Address, Pattern);
}

bool MatchIPAddressList(std::string_view Address, std::string_view PatternList) {
  if (Address.empty() || PatternList.empty()) return false;
  std::string address(Address);
  // A host name is looked up once, before the loop, and its address is then tried against the
  // items. A failed lookup matches nothing.
  if (LooksLikeHostName(address)) {
    address = LookupARecord(address);
    if (address.empty()) return false;
  }
  // The extra ';' ends the last item like the others, so the loop needs no special case for it.
  // Empty items are skipped.
  const std::string list = std::string(PatternList) + ";";
  size_t start = 0;
  for (size_t end = list.find(';'); end != std::string::npos; end = list.find(';', start)) {
    const std::string item = Trimmed(std::string_view(list).substr(start, end - start));
    start = end + 1;
    if (!item.empty() && MatchIPAddress(address, item)) return true;
  }
  return false;
}

bool ParseHexRange(std::string_view Text, int32_t& Lo, int32_t& Hi) {
  // On failure Lo 0 and Hi -1 remain, a range that no group value falls into.
  Lo = 0;
  Hi = -1;
  const size_t dash = Text.find('-');
  const std::string_view left = Text.substr(0, dash);
  const std::string_view right =
      dash == std::string_view::npos ? std::string_view() : Text.substr(dash + 1);
  if (!core::IsHex(left) || (!right.empty() && !core::IsHex(right))) return false;
  // Eight hex digits are the most that 32 bits can hold.
  if (left.size() > 8 || right.size() > 8) return false;
  Lo = int32_t(core::HexToInt(left));
  // A single value is a range of one, and so is one with an open end: "5" and "5-" both give 5 to
  // 5, while "1-f" gives 1 to 15.
  Hi = right.empty() ? Lo : int32_t(core::HexToInt(right));
  return true;
}

uint32_t IPv4ToInt(std::string_view Text) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = (value << 8) | uint32_t(core::StrToIntVal(Token(Text, i, '.')));
  return value;
}

bool IPv4InPrefix(std::string_view Address, std::string_view Network, int32_t Bits, bool MaskMode) {
  if (Bits < 0 || Bits > 32) return false;
  const uint64_t a = IPv4ToInt(Address);
  const uint64_t n = IPv4ToInt(Network);
  // Computed in 64 bits because Bits 0 shifts by 32, which a 32-bit value does not allow. Bits 24
  // gives 255 and Bits 32 gives 0.
  const uint64_t mask = (uint64_t(1) << (32 - Bits)) - 1;
  if (MaskMode) return (a & ~mask & 0xFFFFFFFFu) == (n & ~mask & 0xFFFFFFFFu);
  return n <= a && a <= n + mask;
}

}  // namespace net
