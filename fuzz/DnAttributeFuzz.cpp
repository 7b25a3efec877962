// libFuzzer target: reading an attribute out of a DN and the DN value
// escapes, on any bytes. Checks: an escaped value unescapes to itself, and
// read out of a DN built with it (first, or after a "+") it comes back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/LDAPUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  net::GetDNAttribute(input, "cn");
  net::GetDNAttribute(input, "OU");
  net::UnescapeDNValue(input);

  const std::string escaped = net::EscapeDNValue(input);
  if (net::UnescapeDNValue(escaped) != input) std::abort();
  if (net::GetDNAttribute("cn=" + escaped + ",ou=x,o=y", "CN") != input) std::abort();
  if (net::GetDNAttribute("uid=a\\,cn=b+cn=" + escaped, "cn") != input) std::abort();
  if (net::GetDNAttribute("xcn=" + escaped + ", cn=" + escaped, "cn") != input) std::abort();
  return 0;
}
