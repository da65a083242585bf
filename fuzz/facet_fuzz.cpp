// Facet text: a parsed facet writes back to text that parses to the same
// facet, and its encoded form is one that stored documents read back.
#include "engine/src/schema/facet.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto facet = Facet::from_text(text);
  if (facet) {
    auto decoded = Facet::from_encoded(facet->encoded_str());
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(*decoded == *facet);
    auto reparsed = Facet::from_text(facet->to_path_string());
    FUZZ_CHECK(reparsed.has_value());
    FUZZ_CHECK(*reparsed == *facet);
    for (std::string_view segment : facet->to_path()) {
      FUZZ_CHECK(segment.find(Facet::kSeparator) == std::string_view::npos);
    }
  } else {
    FUZZ_CHECK(facet.error().text == text);
  }
  // The same bytes taken as an encoded form.
  if (auto encoded = Facet::from_encoded(text)) {
    auto reparsed = Facet::from_text(encoded->to_path_string());
    FUZZ_CHECK(reparsed.has_value());
    FUZZ_CHECK(*reparsed == *encoded);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds = {"/", "/a/b", "/caf\u00e9/\\/x\\\\y", "/a//b"};
  std::string_view path[] = {"electronics", "pho/nes", "a\\b"};
  seeds.push_back(Facet::from_path(std::span<const std::string_view>(path)).to_path_string());
  return seeds;
}
