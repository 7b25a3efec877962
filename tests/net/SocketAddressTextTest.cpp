#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "net/IP6AddressUnit.h"
#include "net/SocketAddressText.h"

namespace net {
namespace {

using namespace std::string_literals;

// A bad or missing port gives 0 and still keeps the host, so port 0 does not tell "host" from
// "host:abc". An unclosed bracket is the case that loses the host as well.
TEST(HostPortText, SplitHostPort) {
  struct Case {
    std::string Text, Host;
    uint16_t Port;
  };
  // An unbracketed text with several colons is taken whole as an IPv6 host: "fe80::1" gives port
  // 0, not host "fe80:" with port 1. Brackets are what allow a port after such an address.
  const Case cases[] = {
      {"192.168.1.5:5555", "192.168.1.5", 5555},
      {"[fe80::1]:8080", "fe80::1", 8080},
      {"fe80::1", "fe80::1", 0},
      {"devicename", "devicename", 0},
      {" host : 21 ", "host", 21},
      {"host:65535", "host", 65535},
      {"host:65536", "host", 0},  // out of range: invalid, not wrapped
      {"host:70000", "host", 0},
      {"host:abc", "host", 0},
      {"host:-1", "host", 0},
      {"[fe80::1]", "fe80::1", 0},
      {"[fe80::1]:", "fe80::1", 0},
      {"[fe80::1]:99999", "fe80::1", 0},
      {"[fe80::1", "", 0},
      {"[fe80::1]x8080", "fe80::1", 0},
      {"", "", 0},
      // Both forms read the port the same way: blanks on either side of the
      // host, the ':' and the port do not count.
      {"host:8080 ", "host", 8080},
      {" host:8080", "host", 8080},
      {"host :8080", "host", 8080},
      {"host: 8080", "host", 8080},
      {"[::1]:8080 ", "::1", 8080},
      {" [::1]:8080", "::1", 8080},
      {"[::1] :8080", "::1", 8080},
      {"[::1]: 8080", "::1", 8080},
      {"[ ::1 ]:8080", "::1", 8080},
      {" fe80::1 ", "fe80::1", 0},
  };
  for (const Case& c : cases) {
    // No row expects "old" or 1, so both outputs must be written even for the empty text.
    std::string host = "old";
    uint16_t port = 1;
    SplitHostPort(host, c.Text, port);
    EXPECT_EQ(host, c.Host) << c.Text;
    EXPECT_EQ(port, c.Port) << c.Text;
  }
}

// The default port is added only where the text has none: "host:" becomes "host:80" while
// "host:21" stays. A bare IPv6 address gains brackets first, since its last group would otherwise
// read as the port. An unclosed bracket empties the text.
TEST(HostPortText, FormatHostPort) {
  struct Case {
    std::string Text, Expected;
  };
  const Case cases[] = {
      {"fe80::1", "[fe80::1]:80"},
      {"host:", "host:80"},
      {"host:21", "host:21"},
      {"host", "host:80"},
      {"[fe80::1", ""},
      {"[fe80::1]", "[fe80::1]:80"},
      {"[fe80::1]:", "[fe80::1]:80"},
      {"[fe80::1]:21", "[fe80::1]:21"},
      {"[fe80::1]x", "[fe80::1]x:80"},
      {"", ":80"},
  };
  for (const Case& c : cases) {
    // The function rewrites its argument in place, so it gets a copy and the row stays intact for
    // the failure message.
    std::string text = c.Text;
    FormatHostPort(text, 80);
    EXPECT_EQ(text, c.Expected) << c.Text;
  }
}

// The text ends up in either the address or the host, and the other one is emptied. The default
// port 7 stands in for a missing port only; an invalid one gives 0, as "example:70000" shows.
// WithPath keeps "/path" attached to whichever output is filled, and without it the path is cut
// off.
TEST(HostPortText, ParseHostAddress) {
  struct Case {
    std::string Text;
    bool WithPath;
    std::string Address, Host;
    uint16_t Port;
  };
  const Case cases[] = {
      {"example:8080", false, "", "example", 8080},
      {"10.1.2.3", false, "10.1.2.3", "", 7},
      {"[::1]:99", false, "::1", "", 99},
      {"::1", false, "::1", "", 7},
      {"  example  ", false, "", "example", 7},
      {"10.1.2.3:21", false, "10.1.2.3", "", 21},
      {"example:70000", false, "", "example", 0},  // out of range
      {"example:x", false, "", "example", 0},
      {"example/path", true, "", "example/path", 7},
      {"example/path", false, "", "example", 7},
      {"[ fe80::1 ]/p", true, "fe80::1/p", "", 7},
      {"", false, "", "", 7},
  };
  for (const Case& c : cases) {
    std::string address = "old", host = "old";
    uint16_t port = 1;
    // The result is true even for the empty text and for bad ports, so a caller has to look at the
    // outputs to notice those.
    EXPECT_TRUE(ParseHostAddress(c.Text, 7, address, host, port, c.WithPath));
    EXPECT_EQ(address, c.Address) << c.Text;
    EXPECT_EQ(host, c.Host) << c.Text;
    EXPECT_EQ(port, c.Port) << c.Text;
  }
  // Host and address are short strings.
  std::string address, host;
  uint16_t port = 0;
  // The input is 401 characters long, and the host is cut to 255 rather than refused or left
  // empty.
  ParseHostAddress("h" + std::string(400, 'x'), 1, address, host, port);
  EXPECT_EQ(host.size(), 255u);
}

// The last '@' ends the credentials, and the first ':' before it ends the user. So " user :
// se:cret @host" gives "user", "se:cret" and "host", with the blanks around both parts dropped.
// Without a split the text stays whole, but user and password are still emptied.
TEST(HostPortText, SplitUserPassword) {
  struct Case {
    std::string Text;
    bool Split;
    std::string User, Password, Rest;
  };
  const Case cases[] = {
      {"user:secret@host", true, "user", "secret", "host"},
      {" user : se:cret @host", true, "user", "se:cret", "host"},
      {"a@b@host", true, "", "a@b", "host"},  // no ':': all before the last '@' is the password
      {"host", false, "", "", "host"},
      {"user@host:21", false, "", "", "user@host:21"},  // the ':' follows the '@'
      {"@host", true, "", "", "host"},
  };
  for (const Case& c : cases) {
    std::string text = c.Text, user = "u", password = "p";
    EXPECT_EQ(SplitUserPassword(text, user, password), c.Split) << c.Text;
    EXPECT_EQ(user, c.User) << c.Text;
    EXPECT_EQ(password, c.Password) << c.Text;
    EXPECT_EQ(text, c.Rest) << c.Text;
  }
  // The same split has to work on core::ShortString, including the shortening of the text in
  // place.
  core::ShortString text("me:pw@box"), user, password;
  EXPECT_TRUE(SplitUserPassword(text, user, password));
  EXPECT_EQ(text.ToString(), "box");
  EXPECT_EQ(user.ToString(), "me");
  EXPECT_EQ(password.ToString(), "pw");
}

// The two checks are not opposites: "1.2.3", "10.0.0.x1" and the empty text are neither a host
// name nor an address. Wildcards, prefixes and dash ranges count as addresses here.
TEST(HostPortText, HostNameAndAddressShapes) {
  struct Case {
    std::string Text;
    bool LooksLikeHost, IsAddress;
  };
  const Case cases[] = {
      {"example", true, false},    {"1example", true, false},  {"example1", true, false},
      {"10.0.0.1", false, true},   {"1.2.3", false, false},    {"10.0.0.*", false, true},
      {"::1", false, true},        {"a::b", false, true},      {"", false, false},
      {"10.0.0.0/8", false, true}, {"1-2.3.4.5", false, true}, {"10.0.0.x1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeHostName(c.Text), c.LooksLikeHost) << c.Text;
    EXPECT_EQ(IsIPAddress(c.Text), c.IsAddress) << c.Text;
  }
}

TEST(AddressValidators, Table) {
  using TValidator = bool (*)(std::string_view);
  struct Case {
    // Printed on failure, because the function pointer beside it would not say which validator
    // failed.
    const char* Name;
    TValidator Check;
    std::string Text;
    bool Expected;
  };
  // Some accepted forms are easy to break: IsIPv6Address takes a prefix length, IsValidPort takes
  // leading zeros, and IsLocalhost takes the written-out form of ::1 but neither the name
  // "localhost" nor 127.0.0.2. The twenty-digit port does not fit in 64 bits, so it must fail by
  // its length or an overflow check, not by a wrapped value.
  const Case cases[] = {
      {"IPv4", IsIPv4Address, "1.2.3.4", true},
      {"IPv4", IsIPv4Address, "255.255.255.255", true},
      {"IPv4", IsIPv4Address, "1.2.3.4\n", false},  // "$" would let a final line feed through
      {"IPv4", IsIPv4Address, "1.2.3.4\0"s, false},
      {"IPv4", IsIPv4Address, "1.2.3.4\0junk"s, false},
      {"IPv4", IsIPv4Address, " 1.2.3.4", false},
      {"IPv4", IsIPv4Address, "256.1.1.1", false},
      {"IPv4", IsIPv4Address, "1.2.3", false},
      {"IPv4", IsIPv4Address, "01.2.3.4", false},
      {"IPv6", IsIPv6Address, "::1", true},
      {"IPv6", IsIPv6Address, "  fe80::1  ", true},  // blanks before and after are kept
      {"IPv6", IsIPv6Address, "::ffff:1.2.3.4", true},
      {"IPv6", IsIPv6Address, "1:2:3:4:5:6:7:8", true},
      {"IPv6", IsIPv6Address, "2001:db8::/64", true},
      {"IPv6", IsIPv6Address, "2001:db8::/1234", false},
      {"IPv6", IsIPv6Address, "::1/<script>", false},
      {"IPv6", IsIPv6Address, "::1/", false},
      {"IPv6", IsIPv6Address, "::1\0x"s, false},
      {"IPv6", IsIPv6Address, "1:2:3:4:5:6:7:8:9", false},
      {"IPv6", IsIPv6Address, "gggg::1", false},
      {"IPv6", IsIPv6Address, "1.2.3.4", false},
      {"host", IsValidHostName, "example.com", true},
      {"host", IsValidHostName, "a-b.example", true},
      {"host", IsValidHostName, "localhost", true},
      {"host", IsValidHostName, "example.com\n", false},
      {"host", IsValidHostName, "-a.com", false},
      {"host", IsValidHostName, "host1", false},
      {"host", IsValidHostName, "a..com", false},
      {"v4cidr", IsIPv4CIDR, "10.0.0.0/8", true},
      {"v4cidr", IsIPv4CIDR, "10.0.0.0/32", true},
      {"v4cidr", IsIPv4CIDR, "10.0.0.0/33", false},
      {"v4cidr", IsIPv4CIDR, "10.0.0.0", false},
      {"v4cidr", IsIPv4CIDR, "10.0.0.0/8\n", false},
      {"v6cidr", IsIPv6CIDR, "2001:db8::/32", true},
      {"v6cidr", IsIPv6CIDR, "fe80::1%eth0/64", true},
      {"v6cidr", IsIPv6CIDR, "2001:db8::/128", true},
      {"v6cidr", IsIPv6CIDR, "2001:db8::/129", false},
      {"v6cidr", IsIPv6CIDR, "2001:db8::", false},
      {"v4wild", IsIPv4Wildcard, "10.*.*.1", true},
      {"v4wild", IsIPv4Wildcard, "10.*.1", false},
      {"v4wild", IsIPv4Wildcard, "10.*.*.1\n", false},
      {"v4range", IsIPv4RangePattern, "10.0-5.*.1", true},
      {"v4range", IsIPv4RangePattern, "10.0-300.1.1", false},
      {"v6range", IsIPv6RangePattern, "fe80::1-ff:*", true},
      {"v6range", IsIPv6RangePattern, "fe80::1%lo", true},
      {"v6range", IsIPv6RangePattern, "fe80::xyz", false},
      {"either", IsIPv4OrIPv6Address, "10.0.0.1", true},
      {"either", IsIPv4OrIPv6Address, "::1", true},
      {"either", IsIPv4OrIPv6Address, "example", false},
      {"port", IsValidPort, "0", true},
      {"port", IsValidPort, "65535", true},
      {"port", IsValidPort, "0080", true},
      {"port", IsValidPort, "65536", false},
      {"port", IsValidPort, "99999999999999999999", false},
      {"port", IsValidPort, "+80", false},
      {"port", IsValidPort, "-1", false},
      {"port", IsValidPort, "8 0", false},
      {"port", IsValidPort, "", false},
      {"localhost", IsLocalhost, "127.0.0.1", true},
      {"localhost", IsLocalhost, "::1", true},
      {"localhost", IsLocalhost, "0:0:0:0:0:0:0:1", true},
      {"localhost", IsLocalhost, "localhost", false},
      {"localhost", IsLocalhost, "127.0.0.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Check(c.Text), c.Expected) << c.Name << ": " << c.Text;
}

TEST(AddressValidators, AddressRanges) {
  struct Case {
    std::string Text;
    bool Expected;
  };
  const Case cases[] = {
      {"10.0.0.1-10.0.0.5", true},
      {"10.0.0.1:80-10.0.0.5:81", true},
      {"10.0.0.1", true},
      {"10.0.0.1:80", true},
      {"10.0.0.1-", true},
      {"10.0.0.1:99999-10.0.0.5", false},
      {"10.0.0.1-10.0.0.5:x", false},
      {"x-10.0.0.1", false},
      {"10.0.0.1-example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidAddressRange(c.Text, '-'), c.Expected) << c.Text;
  EXPECT_TRUE(RegexFullMatch("a|b", "b", 0));  // the whole pattern is anchored
  // Anchors put around the pattern without a group would bind to one alternative each, and "ab"
  // would then pass because it starts with "a".
  EXPECT_FALSE(RegexFullMatch("a|b", "ab", 0));
}

TEST(AddressPatterns, MatchIPAddress) {
  struct Case {
    std::string Address, Pattern;
    bool Expected;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.*.2-5.3", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.6.3", "10.*.2-5.3", false},
      {"10.1.2.3", "*.*.*.*", true},
      // prefixes are networks: the host bits of the pattern do not count
      {"10.0.0.4", "10.0.0.5/24", true},
      {"10.0.0.255", "10.0.0.5/24", true},
      {"10.0.1.4", "10.0.0.5/24", false},
      {"192.168.1.77", "192.168.1.0/24", true},
      {"10.9.9.9", "0.0.0.0/0", true},
      {"10.0.0.1", "10.0.0.1/32", true},
      {"10.0.0.2", "10.0.0.1/32", false},
      // an invalid or out-of-range length matches nothing
      {"10.0.0.1", "10.0.0.0/abc", false},
      {"10.0.0.1", "10.0.0.0/", false},
      {"10.0.0.1", "10.0.0.0/33", false},
      {"10.0.0.1", "10.0.0.0/-1", false},
      {"10.0.0.1", "10.0.0.0/+8", false},
      // the address must be a valid address of the pattern's family
      {"x.1.2.3", "0-5.1.2.3", false},
      {"1.2.3", "1.2.3.*", false},
      {"10.0.0.1x", "10.0.0.0/8", false},
      {"example", "10.0.0.0/8", false},
      {"::1", "10.0.0.0/8", false},
      {"10.0.0.1", "10.0.0.x-1", false},
      // IPv6 group patterns, "::" standing for zero groups
      {"fe80::1:5", "fe80::1:*", true},
      {"fe80::1:5", "fe80::1:0-4", false},
      {"fe80::1:5", "fe80::1:5-ff", true},
      {"fe80::2:5", "fe80::1:*", false},
      {"fe80::1", "fe80::*", true},
      {"fe80::1", "*::1", true},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:*", true},
      {"::ffff:10.0.0.1", "::ffff:a00:0-ff", true},
      {"fe80::1", "1:2:3:4:5:6:7:8:*", false},
      {"zz::1", "*::1", false},
      {"fe80::1", "10.*.*.*", false},
      // IPv6 prefixes
      {"2001:db8::1", "2001:db8::/32", true},
      {"2001:db9::", "2001:db8::/32", false},
      {"2001:db8:ffff::", "2001:db8:1::/32", true},
      {"2001:db8::1", "2001:db8::/129", false},
      {"2001:db8::1", "2001:db8::/x", false},
      {"zz::1", "::/0", false},
      {"10.0.0.1", "::/0", false},
      {"fe80::1", "fe80::1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchIPAddress(c.Address, c.Pattern), c.Expected) << c.Address << " ~ " << c.Pattern;
}

TEST(AddressPatterns, NumbersAndPrefixes) {
  // Both start at 5, so the checks below show that each bound is really written.
  int32_t lo = 5, hi = 5;
  EXPECT_TRUE(ParseHexRange("a-ff", lo, hi));
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 255);
  EXPECT_TRUE(ParseHexRange("1F", lo, hi));
  EXPECT_EQ(lo, 31);
  EXPECT_EQ(hi, 31);
  // Empty text leaves 0 and -1, a range whose low end lies above its high end, so no number falls
  // inside it.
  EXPECT_FALSE(ParseHexRange("", lo, hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, -1);
  EXPECT_FALSE(ParseHexRange("g-1", lo, hi));
  EXPECT_FALSE(ParseHexRange("1-g", lo, hi));

  // The first part lands in the highest byte: 192 is C0, 168 is A8, giving C0A80102 as a plain
  // number, not in network byte order.
  EXPECT_EQ(IPv4ToInt("192.168.1.2"), 0xC0A80102u);
  // Missing parts and parts that are no number count as zero, so the conversion cannot tell a bad
  // address from a good one; validate the text before relying on it.
  EXPECT_EQ(IPv4ToInt("1.2"), 0x01020000u);
  EXPECT_EQ(IPv4ToInt("x.1.1.1"), 0x00010101u);

  EXPECT_TRUE(IPv4InPrefix("192.168.1.77", "192.168.1.0", 24, true));
  EXPECT_FALSE(IPv4InPrefix("192.168.2.77", "192.168.1.0", 24, true));
  EXPECT_TRUE(IPv4InPrefix("10.0.1.4", "10.0.0.5", 24, false));  // the range form
  EXPECT_FALSE(IPv4InPrefix("10.0.1.5", "10.0.0.5", 24, false));
  // The last address of this block is 0xFFFFFFFF, so an end computed as one past it would wrap to
  // 0 in 32 bits and exclude everything.
  EXPECT_TRUE(IPv4InPrefix("255.255.255.255", "255.255.255.0", 24, false));  // no wrap
  // Length 0 matches any address. It needs care in the mask, since shifting a 32-bit value by 32
  // is undefined in C++.
  EXPECT_TRUE(IPv4InPrefix("1.2.3.4", "9.9.9.9", 0, true));
  EXPECT_FALSE(IPv4InPrefix("1.2.3.4", "1.2.3.4", 33, true));
  EXPECT_FALSE(IPv4InPrefix("1.2.3.4", "1.2.3.4", -1, false));
}

TEST(SocketAddresses, IPv4Builder) {
  struct Case {
    std::string Host, Address;
    bool ForConnect;
    bool Ok;
    std::string Text;
  };
  const Case cases[] = {
      {"", "127.0.0.1", true, true, "127.0.0.1"},
      {"", "255.255.255.255", true, true, "255.255.255.255"},  // broadcast stays valid
      {"", "", true, false, "0.0.0.0"},                        // was broadcast
      {"", "10.0.0.256", true, false, "0.0.0.0"},
      {"", "127.1", true, false, "0.0.0.0"},  // short forms are no addresses
      {"", "::1", true, false, "0.0.0.0"},    // after the IPv6 fallback
      {"", "127.0.0.1\0.5"s, true, false, "0.0.0.0"},
      {"", "", false, true, "0.0.0.0"},  // bind: any
      {"", "127.0.0.1", false, true, "127.0.0.1"},
      {"", "junk", false, false, "0.0.0.0"},
      {"localhost", "", true, true, "127.0.0.1"},
      {"localhost", "10.9.9.9", true, true, "127.0.0.1"},  // the host wins
      {"bad\0name"s, "", true, false, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    sockaddr_storage address;
    // Non-zero filler makes any byte the builder fails to clear visible in the loop below.
    std::memset(&address, 0xAB, sizeof(address));
    // Starts as the opposite of the expected value, so the builder has to set it.
    bool ok = !c.Ok;
    EXPECT_EQ(MakeSockAddr(c.Host, c.Address, 5037, c.ForConnect, false, address, ok), 16);
    EXPECT_EQ(ok, c.Ok) << c.Host << "/" << c.Address;
    EXPECT_EQ(address.ss_family, AF_INET);
    EXPECT_EQ(SockAddrPort(address), 5037);
    EXPECT_EQ(SockAddrToText(address), c.Text) << c.Host << "/" << c.Address;
    // the builder clears the whole structure first
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    // The first 16 bytes are the sockaddr_in checked above; the rest of the storage must be zero.
    for (size_t i = 16; i < sizeof(address); ++i) ASSERT_EQ(bytes[i], 0) << i;
  }
}

// The same contract for IPv6, where the length is 28, the size of sockaddr_in6. An IPv4 address is
// refused rather than mapped.
TEST(SocketAddresses, IPv6Builder) {
  sockaddr_storage address;
  bool ok = false;
  EXPECT_EQ(MakeSockAddr("", "::1", 80, true, true, address, ok), 28);
  EXPECT_TRUE(ok);
  EXPECT_EQ(address.ss_family, AF_INET6);
  EXPECT_EQ(SockAddrToText(address), "::1");
  EXPECT_EQ(SockAddrPort(address), 80);

  // The zone after '%' is a numeric interface index here, so no interface name has to exist on the
  // machine.
  EXPECT_EQ(MakeSockAddr("", "fe80::1%1", 80, true, true, address, ok), 28);
  EXPECT_TRUE(ok);
  EXPECT_EQ(reinterpret_cast<sockaddr_in6&>(address).sin6_scope_id, 1u);

  for (const std::string bad : {"1.2.3.4", "", "fe80::zz", "example"}) {
    // The host does not rescue a bad or empty address here, and family and port are still filled
    // in.
    EXPECT_EQ(MakeSockAddr("ignored", bad, 81, true, true, address, ok), 28);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(address.ss_family, AF_INET6);
    EXPECT_EQ(SockAddrPort(address), 81);
  }
  // An empty address is valid for binding and means any address; the same text failed for
  // connecting in the loop above.
  MakeSockAddr("", "", 82, false, true, address, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(SockAddrToText(address), "::");
  EXPECT_EQ(SockAddrPort(address), 82);
}

TEST(SocketAddresses, ResolveReverseAndBind) {
  // The result is in network byte order, ready for sin_addr, and 0 stands for no address.
  EXPECT_EQ(ResolveHostV4("localhost"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ResolveHostV4("127.0.0.1", true), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ResolveHostV4(""), 0u);

  // IPv4 is reversed by parts and IPv6 by single hex digits, lowest first, so "::1" begins with
  // its final 1. Text that is no address comes back unchanged.
  EXPECT_EQ(ReverseAddress("1.2.3.4"), "4.3.2.1");
  EXPECT_EQ(ReverseAddress("example"), "example");
  EXPECT_EQ(ReverseAddress("::1").substr(0, 7), "1.0.0.0");

  // A family other than the two IP ones gives empty text and port 0 instead of misread bytes.
  sockaddr_storage unknown{};
  unknown.ss_family = AF_UNIX;
  EXPECT_EQ(SockAddrToText(unknown), "");
  EXPECT_EQ(SockAddrPort(unknown), 0);

  // Port 0 lets the kernel pick a free port, so the test cannot collide with a service on the
  // machine; getsockname then tells which one it was.
  const int fd = BindUDPPort(0);
  ASSERT_GE(fd, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const uint16_t port = ntohs(bound.sin_port);
  // The first socket must still be open here, since closing it would free the port and let the
  // second bind succeed.
  EXPECT_EQ(BindUDPPort(port), -1);  // in use
  close(fd);
}

}  // namespace
}  // namespace net
