// Document store files: opening a damaged store, locating documents and
// walking it never fail other than with an error value; a document read by
// id and by the walk has the same bytes.
#include <algorithm>
#include <vector>

#include "common/src/bit_set.h"
#include "common/src/owned_bytes.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/store/store_reader.h"
#include "engine/src/store/store_writer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

// The whole input is the store, with no selector byte, so seeds are plain store files. Most
// results are dropped: those calls only have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = StoreReader::open(FileSlice::from_bytes(std::vector<uint8_t>(data, data + size)), 2);
  if (!reader) return 0;

  // Slot d holds a copy of document d's bytes, or none when that read failed; the walk below skips
  // such slots.
  std::vector<std::optional<std::vector<uint8_t>>> by_id;
  for (uint32_t doc = 0; doc < 64; ++doc) {
    auto bytes = reader->doc_bytes(doc);
    by_id.push_back(bytes ? std::optional(std::vector<uint8_t>(bytes->begin(), bytes->end())) : std::nullopt);
    (void)reader->get(doc);
  }
  (void)reader->doc_bytes(0xFFFFFFFFu);

  CheckpointCursor cursor = reader->checkpoints();
  // The cap bounds the run when damaged bytes yield a very long chain of checkpoints.
  for (int i = 0; i < 1000; ++i) {
    auto checkpoint = cursor.next();
    if (!checkpoint || !*checkpoint) break;
    (void)reader->read_block(**checkpoint);
  }

  // Without an alive set the walk is expected to visit the ids in order from 0, so its step count
  // doubles as the document id.
  auto walk = reader->iter_raw(nullptr);
  if (walk) {
    for (uint32_t doc = 0; doc < 5000; ++doc) {
      auto next = walk->next();
      if (!next) break;
      if (doc < by_id.size() && next->has_value() && by_id[doc]) {
        FUZZ_CHECK(std::equal((*next)->begin(), (*next)->end(), by_id[doc]->begin(), by_id[doc]->end()));
      }
    }
  }
  // Only ids 1, 3, ... 63 are alive here, so step counts no longer equal ids and no bytes are
  // compared.
  BitSet odd = BitSet::with_max_value(64);
  for (uint32_t doc = 1; doc < 64; doc += 2) odd.insert(doc);
  AliveBitSet alive = AliveBitSet::from_bit_set(odd);
  if (auto alive_walk = reader->iter_raw(&alive)) {
    for (int i = 0; i < 5000; ++i) {
      if (!alive_walk->next()) break;
    }
  }
  return 0;
}

// Gives up to four stores, one per compressor and block size. The 80 documents total about 1,300
// bytes, so they fit in one 16384-byte block but need many of 64 bytes.
std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    for (uint32_t block_size : {64u, 16384u}) {
      RamDirectory directory;
      auto writer = StoreWriter::create(*directory.open_write("seed.store"), compressor, block_size, false);
      if (!writer) continue;
      for (int i = 0; i < 80; ++i) {
        std::string doc = "document " + std::to_string(i) + std::string(i % 13, 'q');
        (void)writer->store_bytes(fuzz::as_bytes(doc));
      }
      (void)std::move(*writer).close();
      auto bytes = directory.open_read("seed.store")->read_bytes();
      if (bytes) seeds.emplace_back(bytes->as_string_view());
    }
  }
  return seeds;
}
