// IP address text: a parsed address writes back to text that parses to the
// same address, in both text forms; sixteen bytes make an address whose
// texts read back.
#include <cstring>

#include "common/src/ip_addr.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

void check_texts(const Ipv6Addr& addr) {
  auto from_text = parse_ip_addr(ipv6_text(addr));
  FUZZ_CHECK(from_text.has_value());
  FUZZ_CHECK(*from_text == addr);
  auto from_json = parse_ip_addr(ip_addr_json_text(addr));
  FUZZ_CHECK(from_json.has_value());
  FUZZ_CHECK(*from_json == addr);
  FUZZ_CHECK(Ipv6Addr::from_u128(addr.to_u128()) == addr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto addr = parse_ip_addr(text)) check_texts(*addr);
  if (auto ipv4 = parse_ipv4(text)) {
    auto mapped = parse_ip_addr(text);
    FUZZ_CHECK(mapped.has_value());
    FUZZ_CHECK(*mapped == Ipv6Addr::from_ipv4_mapped(*ipv4));
  }
  if (size == 16) {
    Ipv6Addr addr;
    std::memcpy(addr.octets.data(), data, 16);
    check_texts(addr);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (const char* text : {"1.2.3.4", "::1", "2001:db8::1", "::ffff:1.2.3.4", "fe80::1:2:3:4:5", "::", "::1.2.3.4"}) {
    seeds.emplace_back(text);
    Ipv6Addr addr = *parse_ip_addr(text);
    seeds.emplace_back(reinterpret_cast<const char*>(addr.octets.data()), 16);
  }
  return seeds;
}
