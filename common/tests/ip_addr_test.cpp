/*
 * Checks that IP address text parses into one 128-bit form, prints back in the shortest standard
 * form, and is refused when malformed. IPv4 addresses are held as IPv4-mapped IPv6 addresses,
 * which `ipv6_text` shows with the `::ffff:` prefix and `ip_addr_json_text` shows as plain dotted
 * text.
 */
#include "common/src/ip_addr.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(IpAddrTest, ParsesAndPrintsStandardText) {
  struct Case {
    const char* text;
    const char* ipv6;
    const char* json;
  };
  const Case cases[] = {
      {"1.2.3.4", "::ffff:1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "::ffff:0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "::ffff:255.255.255.255", "255.255.255.255"},
      {"::1", "::1", "::1"},
      {"::", "::", "::"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4", "1.2.3.4"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1", "2001:db8:0:1::1"},
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1", "1:0:0:1::1"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8"},
      {"fe80::", "fe80::", "fe80::"},
      {"::1.2.3.4", "::102:304", "::102:304"},
      {"1::2:3.4.5.6", "1::2:304:506", "1::2:304:506"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Ipv6Addr> addr = parse_ip_addr(c.text);
    ASSERT_TRUE(addr.has_value());
    EXPECT_EQ(ipv6_text(*addr), c.ipv6);
    EXPECT_EQ(ip_addr_json_text(*addr), c.json);
    EXPECT_EQ(parse_ip_addr(ipv6_text(*addr)), addr);
  }
}

TEST(IpAddrTest, RefusesMalformedText) {
  for (const char* text : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "1..2.3", ":", ":::",
                           "1::2::3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "12345::", "g::1", "::1.2.3",
                           "1:2:3:4:5:6:7::8", "1:", ":1", "1.2.3.4::"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_ip_addr(text), std::nullopt);
  }
}

TEST(IpAddrTest, U128IsTheBigEndianReadingOfTheOctets) {
  Ipv6Addr one = *parse_ip_addr("::1");
  EXPECT_TRUE(one.to_u128() == 1);
  Ipv6Addr mapped = Ipv6Addr::from_ipv4_mapped({1, 2, 3, 4});
  EXPECT_TRUE(mapped.is_ipv4_mapped());
  // Octets 10 and 11 are 0xFF and the last four are 1, 2, 3 and 4, which read from the high end
  // give 0xFFFF01020304.
  EXPECT_TRUE(mapped.to_u128() == ((unsigned __int128)0xFFFF01020304ULL));
  EXPECT_EQ(Ipv6Addr::from_u128(mapped.to_u128()), mapped);
  EXPECT_FALSE(one.is_ipv4_mapped());
}

}  // namespace
}  // namespace korvane
