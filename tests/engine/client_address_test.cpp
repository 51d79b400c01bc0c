/*
 * Table test of client_address, which takes a host:port text and gives the bare address in
 * canonical form, or an empty string when the text is refused. The accepted rows show surrounding
 * whitespace trimmed, IPv4-mapped IPv6 turned into IPv4, hex lowercased, and the first of the
 * longest runs of zero groups compressed. The refused rows cover a missing port, a missing
 * bracket, leading zeros, host names, extra groups and zone suffixes.
 */
#include "engine/detail/client_address.h"

#include <gtest/gtest.h>

namespace engine::detail {
namespace {

TEST(ClientAddress, CanonicalFormsAndFailures) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"127.0.0.1:40000", "127.0.0.1"},
      {"  10.1.2.3:1 \t", "10.1.2.3"},
      {"[::ffff:7f00:1]:80", "127.0.0.1"},
      {"[::ffff:127.0.0.1]:80", "127.0.0.1"},
      {"[::1]:80", "::1"},
      {"[2001:DB8:0:0:1:0:0:1]:80", "2001:db8::1:0:0:1"},
      {"[2001:db8:0:1:1:1:1:1]:1", "2001:db8:0:1:1:1:1:1"},
      {"[0:0:0:0:0:0:0:0]:1", "::"},
      {"[fe80::1:2]:1", "fe80::1:2"},
      {"[1:0:0:2:0:0:0:3]:1", "1:0:0:2::3"},
      {"[::1.2.3.4]:1", "::102:304"},
      {"127.0.0.1", ""},  // no port
      {"", ""},
      {"::1:80", ""},   // too many colons
      {"[::1:80", ""},  // missing bracket
      {"[::1]80:1", ""},
      {"localhost:80", ""},   // not an address
      {"127.0.0.01:80", ""},  // leading zero
      {"256.0.0.1:80", ""},
      {"1.2.3:80", ""},
      {"[1::2::3]:1", ""},
      {"[1:2:3:4:5:6:7:8:9]:1", ""},
      {"[12345::]:1", ""},
      {"[fe80::1%eth0]:1", ""},  // zones are not addresses
  };
  for (const auto& c : cases) EXPECT_EQ(client_address(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace engine::detail
