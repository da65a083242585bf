// Term info store bytes: opening checks what get() relies on, so every
// ordinal reads within the bytes, and each TermInfo it returns is ordered.
#include <algorithm>

#include "common/src/write.h"
#include "engine/src/termdict/term_info_store.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IoResult<TermInfoStore> store = TermInfoStore::open(OwnedBytes(std::vector<uint8_t>(data, data + size)));
  if (!store) return 0;
  const uint64_t num_terms = store->num_terms();
  const uint64_t probes = std::min<uint64_t>(num_terms, 2048);
  for (uint64_t i = 0; i < probes; ++i) {
    // The first ordinals, then the last ones.
    const uint64_t ord = i < probes / 2 ? i : num_terms - (probes - i);
    IoResult<TermInfo> info = store->get(ord);
    if (!info) continue;
    FUZZ_CHECK(info->postings_range.start <= info->postings_range.end);
    FUZZ_CHECK(info->positions_range.start <= info->positions_range.end);
  }
  FUZZ_CHECK(!store->get(num_terms).has_value());
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (uint64_t num_terms : {1u, 3u, 256u, 300u}) {
    TermInfoStoreWriter writer;
    uint64_t offset = 0;
    for (uint64_t i = 0; i < num_terms; ++i) {
      const TermInfo info{static_cast<uint32_t>(i % 17), {offset, offset + i % 9}, {2 * offset, 2 * offset + i}};
      offset += i % 9;
      (void)writer.write_term_info(info);
    }
    VecWriter out;
    (void)writer.serialize(out);
    seeds.emplace_back(out.buffer().begin(), out.buffer().end());
  }
  return seeds;
}
