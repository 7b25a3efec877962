/*
 * Turns IPv6 text into 16 network-order bytes and derives the other answers from them: the nibble
 * name for reverse look-ups, the 128-bit number and, through that number, the prefix test. Text
 * goes to inet_pton first and to a lenient reader only when that refuses it, so callers need no
 * error path. The last part looks up a host's AAAA record, using a server list held in one
 * mutex-guarded static; while that list is empty no query is made.
 */
#include "net/IP6AddressUnit.h"

#include <arpa/inet.h>

#include <mutex>

#include "core/Numbers.h"
#include "core/StringFormat.h"
#include "net/DnsCache.h"

namespace net {

namespace {

// The lenient reading of text that is no valid IPv6 address.
TIPv6Address LenientBytes(std::string text) {
  const size_t pair = text.find("::");
  if (pair != std::string::npos) {
    size_t colons = 0;
    for (char ch : text)
      if (ch == ':') ++colons;
    std::string zeros;
    // Fills up to seven colons, which is eight groups: "1::zz" has 2 colons, gets six "0:" and
    // becomes "1:0:0:0:0:0:0:zz".
    for (size_t i = colons; i < 8; ++i) zeros += "0:";
    // After the first colon of the pair, in place of the second.
    text.replace(pair + 1, 1, zeros);
  }
  TIPv6Address bytes{};
  size_t start = 0;
  for (int group = 0; group < 8 && start <= text.size(); ++group) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view token(text.data() + start, end - start);
    // The mask keeps the low 16 bits of an overlong group: "12345" counts as 0x2345.
    const uint32_t value = core::IsHex(token) ? (core::HexToInt(token) & 0xFFFF) : 0;
    bytes[2 * group] = uint8_t(value >> 8);
    bytes[2 * group + 1] = uint8_t(value);
    start = end + 1;
  }
  return bytes;
}

}  // namespace

TIPv6Address IPv6TextToBytes(std::string_view Text) {
  std::string text = core::TrimFast(std::string(Text));
  TIPv6Address bytes{};
  // inet_pton stops at the first zero byte, so text holding one would be judged by its front part
  // alone; it goes to the lenient reader instead.
  if (text.find('\0') == std::string::npos && inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
    return bytes;
  return LenientBytes(std::move(text));
}

bool IsIPv6Text(std::string_view Text) {
  const size_t first = Text.find(':');
  return first != std::string_view::npos && Text.rfind(':') != first;
}

std::string IPv6ReverseName(std::string_view Address) {
  const TIPv6Address bytes = IPv6TextToBytes(Address);
  std::string name;
  // 32 digits and 31 dots.
  name.reserve(63);
  for (int i = 15; i >= 0; --i) {
    if (!name.empty()) name += '.';
    name += core::HexDigitChar(bytes[i] & 0xF);
    name += '.';
    name += core::HexDigitChar(bytes[i] >> 4);
  }
  return name;
}

void IPv6ToBigInteger(std::string_view Text, TUInt128& Value) {
  const TIPv6Address bytes = IPv6TextToBytes(Text);
  Value = 0;
  for (uint8_t byte : bytes) Value = (Value << 8) | byte;
}

bool IPv6InPrefix(std::string_view Address, std::string_view Prefix, int32_t Bits) {
  if (Bits < 0 || Bits > 128) return false;
  // Bits of 0 must not reach the mask below: shifting a 128-bit value by 128 is undefined.
  if (Bits == 0) return true;
  TUInt128 a = 0, p = 0;
  IPv6ToBigInteger(Address, a);
  IPv6ToBigInteger(Prefix, p);
  // Ones in the positions that are not compared: Bits of 126 gives (1 << 2) - 1 = 3, so the last
  // two bits are ignored.
  const TUInt128 host_bits = Bits == 128 ? TUInt128(0) : (TUInt128(1) << (128 - Bits)) - 1;
  return (a & ~host_bits) == (p & ~host_bits);
}

// ---------------------------------------------------------------------------
// IPv6 addresses of host names

namespace {

struct TIPv6Servers {
  std::mutex Mutex;
  std::string Servers;
};

TIPv6Servers& IPv6ServerSetting() {
  static TIPv6Servers setting;
  return setting;
}

}  // namespace

std::string IPv6DnsServers() {
  auto& setting = IPv6ServerSetting();
  std::lock_guard guard(setting.Mutex);
  return setting.Servers;
}

void SetIPv6DnsServers(std::string Servers) {
  auto& setting = IPv6ServerSetting();
  std::lock_guard guard(setting.Mutex);
  setting.Servers = std::move(Servers);
}

std::string ResolveIPv6Address(std::string_view Host) {
  const std::string servers = IPv6DnsServers();
  if (servers.empty()) return {};
  try {
    TDNSQueryCache query;
    query.SetProperties(GlobalDnsProperties());
    query.SetServer(core::TrimFast(servers.substr(0, servers.find(';'))));
    if (!query.LookupAAAA(Host) || query.ResponseCode() != DnsRcodeNoError ||
        query.AAAARecordCount() == 0)
      return {};
    const std::string text = query.IPv6AddressText(0);
    return text == "::" ? std::string() : text;
  } catch (...) {
    return {};
  }
}

}  // namespace net
