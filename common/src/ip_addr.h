#pragma once
// IP address text: IPv4 and IPv6 parsing and the standard text forms.
//
//   parse_ip_addr("1.2.3.4")  -> ::ffff:1.2.3.4 (IPv4 held IPv4-mapped)
//   parse_ip_addr("::1")      -> ::1
//   ipv6_text(addr)           -> "::ffff:1.2.3.4", "2001:db8::1"
//   ip_addr_json_text(addr)   -> "1.2.3.4" for a mapped address, else ipv6_text
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The message of a refused address text.
inline constexpr std::string_view kInvalidIpAddrSyntax = "invalid IP address syntax";

// An IPv6 address: 16 bytes in network order. Plain value.
struct Ipv6Addr {
  std::array<uint8_t, 16> octets{};

  static Ipv6Addr from_u128(unsigned __int128 value);
  // The octets read as one big-endian number.
  unsigned __int128 to_u128() const;
  // ::ffff:a.b.c.d
  static Ipv6Addr from_ipv4_mapped(std::array<uint8_t, 4> ipv4);
  bool is_ipv4_mapped() const;

  auto operator<=>(const Ipv6Addr&) const = default;
};

// Dotted IPv4 text (four decimal parts without leading zeros).
std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text);
// IPv6 text, "::" and a trailing dotted IPv4 part allowed.
std::optional<Ipv6Addr> parse_ipv6(std::string_view text);
// Either form; IPv4 becomes IPv4-mapped.
std::optional<Ipv6Addr> parse_ip_addr(std::string_view text);

// Lower-case hex groups, the longest run of two or more zero groups (the
// first of equal runs) as "::"; IPv4-mapped addresses as ::ffff:a.b.c.d.
std::string ipv6_text(const Ipv6Addr& addr);
void append_ipv6_text(std::string& out, const Ipv6Addr& addr);
// Mapped addresses as plain dotted IPv4 text, others as ipv6_text.
std::string ip_addr_json_text(const Ipv6Addr& addr);

}  // namespace korvane
