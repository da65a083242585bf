/*
 * Opens a table from its end: the fixed-size footer gives the index offset, the number of terms
 * and the version, and the version selects the index parser. Only the footer and index are read
 * here; the blocks stay behind a slice. It also produces a table without keys by finishing a
 * writer that was given none.
 */
#include "sstable/src/sstable_dictionary.h"

#include <cstring>

#include "sstable/src/sstable_writer.h"

namespace korvane {

IoResult<std::shared_ptr<const SSTableParts>> open_sstable_parts(const FileSlice& table,
                                                                  std::shared_ptr<DecompressionContexts> contexts) {
  if (table.len() < kSSTableFooterLen) return make_error(sstable_corruption());
  const auto [body, footer_slice] = table.split_from_end(kSSTableFooterLen);
  const OwnedBytes footer = KV_TRY(footer_slice.read_bytes());
  uint64_t index_offset;
  uint64_t num_terms;
  uint32_t version;
  std::memcpy(&index_offset, footer.data(), 8);
  std::memcpy(&num_terms, footer.data() + 8, 8);
  std::memcpy(&version, footer.data() + 16, 4);
  if (version != 2 && version != 3) return make_error(sstable_unsupported_version(version));
  if (index_offset > body.len()) return make_error(sstable_corruption());
  const auto [data, index_slice] = body.split(static_cast<size_t>(index_offset));
  OwnedBytes index_bytes = KV_TRY(index_slice.read_bytes());
  // A version-3 index of fewer than two blocks stores no address, so it needs `index_offset`, the
  // length of the data, as the end of its single block.
  auto index = version == 2 ? SSTableIndex::open_v2(std::move(index_bytes))
                            : SSTableIndex::open_v3(std::move(index_bytes), index_offset);
  if (!index) return make_error(std::move(index).error());
  if (!contexts) contexts = std::make_shared<DecompressionContexts>();
  return std::make_shared<const SSTableParts>(data, std::move(*index), num_terms, std::move(contexts));
}

std::vector<uint8_t> empty_sstable_bytes() {
  VecWriter sink;
  VoidSSTableWriter writer(sink);
  const auto finished = writer.finish();
  KV_ASSERT(finished.has_value(), "assertion failed: writing to memory cannot fail");
  return sink.take();
}

}  // namespace korvane
