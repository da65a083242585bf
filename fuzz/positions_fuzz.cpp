// One term's position data: what opens reads runs forward, backwards and
// across blocks within its bytes; a run read twice gives the same values.
#include <algorithm>

#include "common/src/write.h"
#include "engine/src/positions/position_reader.h"
#include "engine/src/positions/position_serializer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

// Opens the input as a position stream and reads overlapping runs of 50 values at rising offsets.
// From offset 111 on, each step also jumps back 100 values and returns, so a reader that keeps a
// decoded block must notice that it no longer fits. The capped stream length bounds the work,
// whatever length the data claims.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IoResult<PositionReader> reader = PositionReader::open(OwnedBytes(std::vector<uint8_t>(data, data + size)));
  if (!reader) return 0;
  const uint64_t limit = std::min<uint64_t>(reader->max_stream_len(), 1 << 16);
  std::vector<uint32_t> run(50);
  std::vector<uint32_t> again(50);
  // The step of 37 is shorter than the run, so neighbouring reads share 13 values and start at
  // varying places within a block.
  for (uint64_t offset = 0; offset + run.size() <= limit; offset += 37) {
    if (!reader->read(offset, run)) break;
    if (offset >= 100) {
      FUZZ_CHECK(reader->read(offset - 100, again));
      FUZZ_CHECK(reader->read(offset, again));
      FUZZ_CHECK(again == run);
    }
  }
  (void)reader->read(limit, run);
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (uint32_t length : {3u, 128u, 300u, 1000u}) {
    VecWriter out;
    PositionSerializer serializer(out);
    std::vector<uint32_t> deltas;
    // Every seventh delta, from the first on, is 300 and the rest are 0 to 3, so small and larger
    // values are packed together.
    for (uint32_t i = 0; i < length; ++i) deltas.push_back(i % 7 == 0 ? 300 : i % 4);
    serializer.write_all(deltas);
    (void)serializer.close_term();
    (void)serializer.close();
    seeds.emplace_back(out.buffer().begin(), out.buffer().end());
  }
  return seeds;
}
