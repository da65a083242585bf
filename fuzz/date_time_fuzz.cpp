// RFC 3339 text and the calendar: every instant has a calendar date that
// converts back to it and a text form that reads back as it; text that
// reads gives an instant whose calendar date converts back.
#include <cstring>

#include "common/src/date_time.h"
#include "common/src/rfc3339.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == sizeof(int64_t)) {
    int64_t nanos;
    std::memcpy(&nanos, data, sizeof nanos);
    DateTime instant = DateTime::from_timestamp_nanos(nanos);
    auto back = DateTime::from_utc(instant.to_utc());
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == instant);
    auto reread = parse_rfc3339(instant.diagnostic());
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == instant);
  }
  std::string_view text = fuzz::as_text(data, size);
  if (auto parsed = parse_rfc3339(text)) {
    auto back = DateTime::from_utc(parsed->to_utc());
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *parsed);
    auto reread = parse_rfc3339(parsed->diagnostic());
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *parsed);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds = {"2024-01-02T03:04:05+01:00", "2024-01-02T03:04:05.5Z", "1970-01-01t00:00:00z",
                                    "2262-04-11T23:47:16.854775807Z", "2000-02-29T23:59:59.123456789123-23:59"};
  for (int64_t nanos : {int64_t{0}, int64_t{-1}, int64_t{1'704'164'645'678'000'000}}) {
    seeds.push_back(DateTime::from_timestamp_nanos(nanos).diagnostic());
    seeds.emplace_back(reinterpret_cast<const char*>(&nanos), sizeof nanos);
  }
  return seeds;
}
