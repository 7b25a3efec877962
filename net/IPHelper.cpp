/*
 * Collects what the host knows about its own network: name servers from the resolver
 * configuration, addresses from interface ioctls, and the public address from configured web
 * services. The IPv4 and MAC lists both walk the records of GetInterfaceList through one visitor
 * and join their results with ";". The public address look-up works on a private copy of the
 * mutex-guarded settings, so SetPublicIPSettings must have supplied at least one endpoint before
 * it asks anything.
 */
#include "net/IPHelper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "core/StringEdits.h"
#include "crypto/MD5Digests.h"
#include "net/DnsQuery.h"
#include "net/HTTPClientUnit.h"
#include "net/SocketAddressText.h"
#include "system/ThreadRandom.h"
#include "system/WholeFile.h"

namespace net {

namespace {

// Space and every control character count as blank, so the CR of a CRLF line falls away as well.
// The cast keeps bytes from 128 up out of this range where char is signed.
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
  // Equal lengths keep the index into kKeyword in range below.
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
    // Advanced before the checks, because each continue below relies on it to reach the next line.
    start = end + 1;
    line = line.substr(0, line.find_first_of("#;"));
    size_t pos = 0;
    if (!IsNameserverKeyword(NextToken(line, pos))) continue;
    std::string_view value = NextToken(line, pos);
    // "nameserver fe80::1%eth0" is listed as "fe80::1;". A value that starts with "%" becomes
    // empty and is dropped.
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

// ---------------------------------------------------------------------------
// Interfaces and the public address

namespace net {

namespace {

struct TPublicIPSettings {
  std::mutex lock;
  std::array<std::string, 3> endpoints;
  std::string constant;
};

// The settings are created on first use, and the language makes that initialisation thread-safe.
TPublicIPSettings& PublicIPSettings() {
  static TPublicIPSettings settings;
  return settings;
}

// The records of GetInterfaceList, one by one.
template <typename F>
void ForEachInterface(F Visit) {
  int32_t length = 0;
  const std::unique_ptr<char[]> list = GetInterfaceList(length);
  if (!list) return;
  for (int32_t offset = 0; offset + int32_t(sizeof(ifreq)) <= length; offset += sizeof(ifreq)) {
    ifreq record;
    // Copied out because the char buffer is not typed as ifreq; the visitor gets a properly
    // aligned record of its own.
    std::memcpy(&record, list.get() + offset, sizeof(record));
    Visit(record);
  }
}

}  // namespace

std::unique_ptr<char[]> GetInterfaceList(int32_t& Length) {
  Length = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The kernel cuts the list to the buffer without reporting an error, so a completely filled
  // buffer may be incomplete and is retried with room for ten more. Exactly 30 interfaces fill the
  // first buffer and are read again with room for 40. The socket stays open across the retries.
  for (int32_t count = 30;; count += 10) {
    const int32_t size = count * int32_t(sizeof(ifreq));
    auto buffer = std::make_unique<char[]>(size_t(size));
    ifconf request{};
    request.ifc_len = size;
    request.ifc_buf = buffer.get();
    if (::ioctl(fd, SIOCGIFCONF, &request) < 0) {
      ::close(fd);
      return nullptr;
    }
    if (request.ifc_len == size) continue;
    ::close(fd);
    Length = request.ifc_len;
    return buffer;
  }
}

int32_t GetHardwareAddress(ifreq& Request) {
  // The socket carries no traffic; it only gives the ioctl a descriptor to work on.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int result = ::ioctl(fd, SIOCGIFHWADDR, &Request);
  ::close(fd);
  return result < 0 ? -1 : 0;
}

std::string GetLocalIPv4Addresses() {
  std::string list;
  ForEachInterface([&](const ifreq& Record) {
    if (Record.ifr_addr.sa_family != AF_INET) return;
    sockaddr_in address;
    std::memcpy(&address, &Record.ifr_addr, sizeof(address));
    if (address.sin_addr.s_addr == 0) return;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) == nullptr) return;
    if (!list.empty()) list += ';';
    list += text;
  });
  return list;
}

std::string GetFirstLocalIPv4() {
  const std::string list = GetLocalIPv4Addresses();
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    if (entry != "127.0.0.1" && entry != "::1") return entry;
    start = end + 1;
  }
  return {};
}

std::string GetMACAddresses() {
  std::string list;
  ForEachInterface([&](const ifreq& Record) {
    // An alias such as "eth0:1" shares the hardware address of its device and would list it twice.
    if (std::strchr(Record.ifr_name, ':') != nullptr) return;
    // A fresh request takes only the name: the address fields of ifreq share one union, which the
    // ioctl overwrites, and Record is const.
    ifreq request{};
    std::memcpy(request.ifr_name, Record.ifr_name, sizeof(request.ifr_name));
    if (GetHardwareAddress(request) != 0) return;
    // The length is given explicitly because a hardware address may contain zero bytes.
    const std::string text = FormatMACAddress(std::string_view(request.ifr_hwaddr.sa_data, 6));
    if (text == "00-00-00-00-00-00") return;
    if (!list.empty()) list += ';';
    list += text;
  });
  return list;
}

std::string FormatMACAddress(std::string_view Bytes) {
  // Only the first six bytes are used; bytes 0A 1F 00 ... start the text "0A-1F-00".
  if (Bytes.size() < 6) return {};
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0) text += '-';
    const uint8_t byte = uint8_t(Bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

void SetPublicIPSettings(const std::array<std::string, 3>& Endpoints, std::string_view Constant) {
  TPublicIPSettings& settings = PublicIPSettings();
  // Both values change under one lock, so a reader cannot pair new endpoints with an old constant.
  std::lock_guard guard(settings.lock);
  settings.endpoints = Endpoints;
  settings.constant.assign(Constant);
}

std::string GetPublicIP() {
  std::array<std::string, 3> endpoints;
  std::string constant;
  {
    // Copied in a short scope so the lock is released before the web requests, which may take
    // long.
    TPublicIPSettings& settings = PublicIPSettings();
    std::lock_guard guard(settings.lock);
    endpoints = settings.endpoints;
    constant = settings.constant;
  }
  if (endpoints[0].empty() && endpoints[1].empty() && endpoints[2].empty()) return {};
  const std::string hash =
      crypto::MD5OfString(std::to_string(int64_t(::time(nullptr)) / 86400) + constant, true);
  std::array<int, 3> order = {0, 1, 2};
  for (int swap = 0; swap < 5; ++swap) {
    const int i = int(sys::ThreadRandom(3));
    // Adding 1 or 2 modulo 3 picks a position other than i: i = 2 with a draw of 1 gives (2 + 1 +
    // 1) % 3 = 1.
    const int j = int((i + sys::ThreadRandom(2) + 1) % 3);
    std::swap(order[size_t(i)], order[size_t(j)]);
  }
  for (const int index : order) {
    std::string url = endpoints[size_t(index)];
    if (url.empty()) continue;
    const size_t mark = url.find("%s");
    // Only the first "%s" is replaced; a URL without one is requested as it stands.
    if (mark != std::string::npos) url.replace(mark, 2, hash);
    const std::string answer = core::TrimFast(HTTPRequest(url));
    if (IsIPv4OrIPv6Address(answer)) return answer;
  }
  return {};
}

}  // namespace net
