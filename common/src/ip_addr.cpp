/*
 * Converts between address text and the 16-byte IPv6 form, with IPv4 held as a mapped address.
 * Parsing goes from text to eight 16-bit groups and then to octets, and a dotted IPv4 part is
 * handed to parse_ipv4 and packed into two groups. Printing goes the other way and first checks
 * for a mapped address, which gets dotted text. The parsers refuse bad input by returning nullopt
 * and accept only text they consume completely.
 */
#include "common/src/ip_addr.h"

#include <cstdio>

namespace korvane {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_ipv4(std::string& out, const uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(bytes[i]);
  }
}

// Parses groups separated by ":" into `groups`; a dotted IPv4 part is
// allowed as the last item when `allow_ipv4` and takes two groups.
// Returns the number of groups, or -1.
int parse_groups(std::string_view text, uint16_t* groups, int max_groups, bool allow_ipv4) {
  // Zero groups is a valid answer here: both sides of "::" are empty. Without a "::" parse_ipv6
  // still refuses empty text, since it needs exactly eight groups.
  if (text.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while (true) {
    size_t colon = text.find(':', pos);
    std::string_view item = text.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    // Only an item with no colon after it may be dotted. An earlier dotted item falls through to
    // the hex path and fails there on its length or its ".".
    if (colon == std::string_view::npos && allow_ipv4 && item.find('.') != std::string_view::npos) {
      auto ipv4 = parse_ipv4(item);
      if (!ipv4 || count + 2 > max_groups) return -1;
      groups[count++] = static_cast<uint16_t>((*ipv4)[0] << 8 | (*ipv4)[1]);
      groups[count++] = static_cast<uint16_t>((*ipv4)[2] << 8 | (*ipv4)[3]);
      return count;
    }
    // An empty item means a stray colon, as in ":1" or "1:". Four digits at most keep the value
    // within 16 bits.
    if (item.empty() || item.size() > 4 || count >= max_groups) return -1;
    uint32_t value = 0;
    for (char c : item) {
      int digit = hex_digit(c);
      if (digit < 0) return -1;
      value = value << 4 | static_cast<uint32_t>(digit);
    }
    groups[count++] = static_cast<uint16_t>(value);
    if (colon == std::string_view::npos) return count;
    pos = colon + 1;
  }
}

}  // namespace

Ipv6Addr Ipv6Addr::from_u128(unsigned __int128 value) {
  Ipv6Addr addr;
  // The lowest byte of the number goes into the last octet, which gives network order.
  for (int i = 15; i >= 0; --i) {
    addr.octets[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return addr;
}

unsigned __int128 Ipv6Addr::to_u128() const {
  unsigned __int128 value = 0;
  for (uint8_t octet : octets) value = value << 8 | octet;
  return value;
}

Ipv6Addr Ipv6Addr::from_ipv4_mapped(std::array<uint8_t, 4> ipv4) {
  Ipv6Addr addr;
  addr.octets[10] = 0xFF;
  addr.octets[11] = 0xFF;
  for (int i = 0; i < 4; ++i) addr.octets[12 + i] = ipv4[i];
  return addr;
}

bool Ipv6Addr::is_ipv4_mapped() const {
  for (int i = 0; i < 10; ++i) {
    if (octets[i] != 0) return false;
  }
  return octets[10] == 0xFF && octets[11] == 0xFF;
}

std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<uint8_t, 4> out{};
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    uint32_t value = 0;
    // Stopping after three digits keeps the value at 999 or less, so it cannot overflow. In "1234"
    // the fourth digit is left over and fails the check for "." or for the end of the text.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    size_t digits = pos - start;
    if (digits == 0 || value > 255) return std::nullopt;
    // "01" is refused: leading zeros read as octal elsewhere.
    if (digits > 1 && text[start] == '0') return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::optional<Ipv6Addr> parse_ipv6(std::string_view text) {
  uint16_t groups[8] = {};
  size_t gap = text.find("::");
  int total;
  if (gap == std::string_view::npos) {
    total = parse_groups(text, groups, 8, true);
    if (total != 8) return std::nullopt;
  } else {
    std::string_view head = text.substr(0, gap);
    std::string_view tail = text.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return std::nullopt;
    uint16_t head_groups[8] = {};
    uint16_t tail_groups[8] = {};
    // Seven groups at most in total, because "::" must stand for at least one zero group. A dotted
    // part is refused in the head, as it may only end the address.
    int head_count = parse_groups(head, head_groups, 7, false);
    if (head_count < 0) return std::nullopt;
    int tail_count = parse_groups(tail, tail_groups, 7 - head_count, true);
    if (tail_count < 0 || head_count + tail_count > 7) return std::nullopt;
    for (int i = 0; i < head_count; ++i) groups[i] = head_groups[i];
    // The tail is placed against the end and the gap keeps its zeros: "2001:db8::1" fills groups
    // 0, 1 and 7.
    for (int i = 0; i < tail_count; ++i) groups[8 - tail_count + i] = tail_groups[i];
  }
  Ipv6Addr addr;
  for (int i = 0; i < 8; ++i) {
    addr.octets[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    addr.octets[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  return addr;
}

std::optional<Ipv6Addr> parse_ip_addr(std::string_view text) {
  // The order cannot change the result: text without a colon never yields the eight groups
  // parse_ipv6 needs.
  if (auto ipv4 = parse_ipv4(text)) return Ipv6Addr::from_ipv4_mapped(*ipv4);
  return parse_ipv6(text);
}

void append_ipv6_text(std::string& out, const Ipv6Addr& addr) {
  if (addr.is_ipv4_mapped()) {
    out += "::ffff:";
    append_ipv4(out, addr.octets.data() + 12);
    return;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(addr.octets[2 * i] << 8 | addr.octets[2 * i + 1]);
  int best_start = -1;
  int best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && groups[i] == 0) ++i;
    // The strict comparison keeps the first of two equally long runs.
    if (i - start > best_len) {
      best_start = start;
      best_len = i - start;
    }
  }
  // A lone zero group is printed as "0". With best_start at -1 and best_len at most 1, their sum
  // is never above 0, so the colon test below drops no colon.
  if (best_len < 2) best_start = -1;
  char buffer[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // The "::" already supplies the colon for the group after the run. For 2001:db8::1 the run is
    // groups 2 to 6, so group 7 equals 2 + 5 and gets none.
    if (i > 0 && i != best_start + best_len) out.push_back(':');
    int len = std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
    out.append(buffer, static_cast<size_t>(len));
  }
}

std::string ipv6_text(const Ipv6Addr& addr) {
  std::string out;
  append_ipv6_text(out, addr);
  return out;
}

std::string ip_addr_json_text(const Ipv6Addr& addr) {
  if (addr.is_ipv4_mapped()) {
    std::string out;
    append_ipv4(out, addr.octets.data() + 12);
    return out;
  }
  return ipv6_text(addr);
}

}  // namespace korvane
