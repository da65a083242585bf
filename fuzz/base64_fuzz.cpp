// Base64: strict decoding accepts exactly the texts encoding gives, and
// encoded bytes decode back.
#include "common/src/base64.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

// Feeds one input through the codec twice, first as text to decode and then as raw bytes to
// encode. The seeds include encodings of one, two and three bytes, one for each padding case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto decoded = base64_decode(text)) FUZZ_CHECK(base64_encode(*decoded) == text);
  std::string encoded = base64_encode({data, size});
  // Each started group of three bytes becomes four characters, padding included: 4 bytes give (4 +
  // 2) / 3 * 4 = 8.
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  auto decoded = base64_decode(encoded);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), data, data + size));
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  return {base64_encode(fuzz::as_bytes("a")), base64_encode(fuzz::as_bytes("ab")), base64_encode(fuzz::as_bytes("abc")),
          "AQI=", ""};
}
