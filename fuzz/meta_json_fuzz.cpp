// meta.json: any text either reads into an index meta or is refused; what
// reads is written back to text that reads to the same meta, and loading it
// through a directory never tracks a segment that cannot be.
#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/schema/schema_builder.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

// Stores the input as meta.json in a fresh in-memory directory and loads it with load_meta_file,
// which counts the segments it reads in an inventory. A refused load must carry the DataCorruption
// kind; an accepted one is written back to JSON, parsed again and compared part by part. The
// inventory is declared before the loaded meta, so it outlives the segment metas made with it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  RamDirectory directory;
  FUZZ_CHECK(directory.atomic_write("meta.json", fuzz::as_bytes(text)).has_value());
  SegmentMetaInventory inventory;
  Result<IndexMeta> loaded = load_meta_file(directory, inventory);
  if (!loaded) {
    FUZZ_CHECK(loaded.error().kind() == KorvaneError::Kind::DataCorruption);
    // A load that fails part way, say on its third segment, must not leave the first two counted.
    FUZZ_CHECK(inventory.count() == 0);
    return 0;
  }
  for (const SegmentMeta& segment : loaded->segments) {
    FUZZ_CHECK(segment.max_doc() > 0);
    FUZZ_CHECK(segment.num_deleted_docs() <= segment.max_doc());
  }
  std::string written = index_meta_json(*loaded);
  auto reread = parse_index_meta_json(written);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->schema == loaded->schema);
  FUZZ_CHECK(reread->index_settings == loaded->index_settings);
  FUZZ_CHECK(reread->opstamp == loaded->opstamp && reread->payload == loaded->payload);
  FUZZ_CHECK(reread->segments.size() == loaded->segments.size());
  // The parser gives plain segment records and the loader gives SegmentMeta objects, so the lists
  // are compared member by member; the size check above keeps the index in range for both.
  for (size_t i = 0; i < reread->segments.size(); ++i) {
    FUZZ_CHECK(reread->segments[i].segment_id == loaded->segments[i].id());
    FUZZ_CHECK(reread->segments[i].max_doc == loaded->segments[i].max_doc());
    FUZZ_CHECK(reread->segments[i].deletes == loaded->segments[i].deletes());
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  SchemaBuilder builder;
  (void)builder.add_field(FieldEntry::unchecked("id", FieldType::u64({.indexed = true})));
  SegmentMetaInventory inventory;
  // One deleted document out of five, within the bound checked after loading, next to a segment
  // without delete meta.
  SegmentMeta segment = SegmentMeta::create(inventory, SegmentId::generate(), 5).with_delete_meta(1, 3);
  SegmentMeta plain = SegmentMeta::create(inventory, SegmentId::generate(), 2);
  IndexMeta full{IndexSettings{Compressor::None, false, 100}, {segment, plain}, std::move(builder).build(), 7, "p"};
  IndexMeta empty{IndexSettings{}, {}, Schema(), 0, std::nullopt};
  return {index_meta_json(full), index_meta_json(empty),
          R"([[["00112233445566778899aabbccddeeff",1,[0,1]]],["lz4",true,16384],[],3,null])"};
}
