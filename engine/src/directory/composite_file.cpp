/*
 * Reads a composite file from its end: the last 4 bytes give the table's length, the table gives
 * each sub-file's start, and a second pass turns the starts into ranges. Lookups then only slice
 * the data by a stored range.
 */
#include "engine/src/directory/composite_file.h"

#include <algorithm>

namespace korvane {

namespace {

IoError corrupt_table(const char* what) { return IoError::invalid_data(std::string("Corrupted composite file: ") + what); }

}  // namespace

IoResult<CompositeFile> CompositeFile::open(const FileSlice& slice) {
  const size_t len = slice.len();
  if (len < 4) return make_error(corrupt_table("shorter than its table length"));
  OwnedBytes footer = KV_TRY(slice.read_bytes_slice(len - 4, len));
  const uint64_t table_len = load_u32_le(footer.data());
  // Keeps the next subtraction from wrapping. With len 100 and table_len 20, the table is bytes 76
  // to 96 and the sub-files end at 76.
  if (table_len > len - 4) return make_error(corrupt_table("table length exceeds the file"));
  const uint64_t table_start = len - 4 - table_len;
  OwnedBytes table = KV_TRY(slice.read_bytes_slice(table_start, len - 4));

  const uint64_t num_entries = KV_TRY(vint_deserialize(table));
  std::vector<std::pair<FileAddr, uint64_t>> entries;
  // Every entry takes at least 6 bytes: a count read from the file bounds
  // nothing, the table size does.
  entries.reserve(std::min<uint64_t>(num_entries, table.len() / 6));
  uint64_t start = 0;
  for (uint64_t i = 0; i < num_entries; ++i) {
    const uint64_t delta = KV_TRY(vint_deserialize(table));
    const uint32_t field = KV_TRY(read_u32_le(table));
    const uint64_t idx = KV_TRY(vint_deserialize(table));
    // Compares with the room left because start + delta could overflow; start never passes
    // table_start, so the subtraction cannot wrap.
    if (delta > table_start - start) return make_error(corrupt_table("sub-file starts past the table"));
    start += delta;
    entries.push_back({FileAddr{field, idx}, start});
  }

  CompositeFile file;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Deltas 0, 10 and 25 with the table at 50 give the ranges 0 to 10, 10 to 35 and 35 to 50.
    const uint64_t end = i + 1 < entries.size() ? entries[i + 1].second : table_start;
    // If an address is repeated in the table, the last entry wins.
    file.offsets_.insert_or_assign(entries[i].first, std::make_pair(entries[i].second, end));
  }
  file.data_ = slice.slice(0, table_start);
  return file;
}

CompositeFile CompositeFile::empty() { return CompositeFile(); }

std::optional<FileSlice> CompositeFile::open_read_with_idx(uint32_t field, uint64_t idx) const {
  auto it = offsets_.find(FileAddr{field, idx});
  if (it == offsets_.end()) return std::nullopt;
  return data_.slice(it->second.first, it->second.second);
}

// The order is that of the hash map, not of the file.
std::vector<std::pair<FileAddr, uint64_t>> CompositeFile::space_usage() const {
  std::vector<std::pair<FileAddr, uint64_t>> usage;
  for (const auto& [addr, range] : offsets_) usage.emplace_back(addr, range.second - range.first);
  return usage;
}

}  // namespace korvane
