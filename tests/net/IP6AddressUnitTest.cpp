/*
 * Feeds tables of address texts to the IPv6 functions and compares the results with values written
 * out by hand. Text goes to sixteen bytes, shown as hex digits, or to a reverse name, a 128-bit
 * integer or a prefix test. Both tables print their input on failure, so a broken row can be told
 * from the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/IP6AddressUnit.h"

namespace net {
namespace {

// Writes the high half of a byte before the low half, so 0xfe becomes "fe" and sixteen bytes give
// 32 digits.
std::string Hex(const TIPv6Address& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST(IP6AddressUnit, TextToBytes) {
  struct Case {
    std::string Text, Hex;
  };
  const Case cases[] = {
      {"fe80::1", "fe800000000000000000000000000001"},
      {"::", "00000000000000000000000000000000"},
      {"::1", "00000000000000000000000000000001"},
      {"1::", "00010000000000000000000000000000"},
      {"2001:0db8:85a3:0001:0002:8a2e:0370:7334", "20010db885a3000100028a2e03707334"},
      {"2001:DB8::Ab", "20010db80000000000000000000000ab"},
      {"  ::1\t", "00000000000000000000000000000001"},
      // embedded dotted IPv4
      {"::ffff:1.2.3.4", "00000000000000000000ffff01020304"},
      {"64:ff9b::192.0.2.33", "0064ff9b0000000000000000c0000221"},
      // lenient reading of invalid text
      {"fe80::zz", "fe800000000000000000000000000000"},
      {"1:2:3", "00010002000300000000000000000000"},
      {"fe80::1%eth0", "fe800000000000000000000000000000"},
      {"", "00000000000000000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(IPv6TextToBytes(c.Text)), c.Hex) << c.Text;
}

TEST(IP6AddressUnit, TextTestAndReverseName) {
  EXPECT_FALSE(IsIPv6Text("host:80"));
  EXPECT_TRUE(IsIPv6Text("a::"));
  EXPECT_FALSE(IsIPv6Text("plain"));

  const std::string name = IPv6ReverseName("::1");
  EXPECT_EQ(name.substr(0, 7), "1.0.0.0");
  EXPECT_EQ(name.size(), 63u);  // 32 nibbles and 31 dots
  EXPECT_EQ(IPv6ReverseName("2001:db8::ab").substr(0, 8), "B.A.0.0.");
  // Each nibble but the last takes two characters, so offset 48 skips the 24 lowest nibbles and
  // leaves the eight of 2001:0db8, last digit first.
  EXPECT_EQ(IPv6ReverseName("2001:db8::ab").substr(48), "8.B.D.0.1.0.0.2");
}

TEST(IP6AddressUnit, BigIntegerAndPrefixes) {
  // Starts from a value that neither call should give, so a call that leaves it untouched fails.
  TUInt128 value = 7;
  IPv6ToBigInteger("::1", value);
  EXPECT_TRUE(value == 1);
  IPv6ToBigInteger("8000::", value);
  EXPECT_TRUE(value == (TUInt128(1) << 127));

  struct Case {
    std::string Address, Prefix;
    int32_t Bits;
    bool Expected;
  };
  // Bit counts outside 0 to 128 match nothing, while 0 lets fe80::1 match "::". With 32 bits only
  // the first two groups are compared.
  const Case cases[] = {
      {"2001:db8::1", "2001:db8::", 32, true},
      {"2001:db9::", "2001:db8::", 32, false},
      {"2001:db8::", "2001:db8::", 128, true},
      {"2001:db8::1", "2001:db8::", 128, false},
      {"2001:db8:ffff::1", "2001:db8:1::", 32, true},  // the prefix's host bits do not count
      {"2001:db7:ffff::", "2001:db8:1::", 32, false},
      {"fe80::1", "::", 0, true},
      {"fe80::1", "fe80::", 129, false},
      {"fe80::1", "fe80::", -1, false},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff::", 16, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IPv6InPrefix(c.Address, c.Prefix, c.Bits), c.Expected)
        << c.Address << " in " << c.Prefix << "/" << c.Bits;
}

}  // namespace
}  // namespace net
