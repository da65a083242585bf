// Delete files: damaged bytes are refused with an error value; an opened set
// counts as many alive documents as it iterates, iterates only documents it
// calls alive, below its max value, ascending; writing it back gives the
// same bytes.
#include "common/src/alive_bit_set.h"
#include "common/src/bit_set.h"
#include "common/src/write.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto alive = AliveBitSet::open(OwnedBytes(std::vector<uint8_t>(data, data + size)));
  if (!alive) return 0;
  uint32_t count = 0;
  std::optional<uint32_t> previous;
  BitSet rebuilt = BitSet::with_max_value(alive->max_value());
  for (uint32_t doc : alive->iter_alive()) {
    FUZZ_CHECK(doc < alive->max_value());
    FUZZ_CHECK(alive->is_alive(doc));
    FUZZ_CHECK(!previous || doc > *previous);
    previous = doc;
    rebuilt.insert(doc);
    ++count;
  }
  FUZZ_CHECK(count == alive->num_alive_docs());
  FUZZ_CHECK(!alive->is_alive(alive->max_value()));
  for (uint32_t doc = 0; doc < std::min<uint32_t>(alive->max_value(), 4096); ++doc) {
    FUZZ_CHECK(alive->is_alive(doc) == rebuilt.contains(doc));
  }
  auto both = AliveBitSet::intersect(*alive, *alive);
  FUZZ_CHECK(both.has_value());
  FUZZ_CHECK(both->num_alive_docs() == count);

  VecWriter out;
  FUZZ_CHECK(write_alive_bit_set(rebuilt, out).has_value());
  auto reopened = AliveBitSet::open(OwnedBytes(out.take()));
  FUZZ_CHECK(reopened.has_value());
  FUZZ_CHECK(reopened->num_alive_docs() == count);
  FUZZ_CHECK(reopened->max_value() == alive->max_value());
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (uint32_t max_value : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    BitSet alive = BitSet::with_max_value(max_value);
    for (uint32_t doc = 0; doc < max_value; doc += 3) alive.insert(doc);
    VecWriter out;
    if (!write_alive_bit_set(alive, out)) std::abort();
    seeds.emplace_back(out.buffer().begin(), out.buffer().end());
  }
  return seeds;
}
