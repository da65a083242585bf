#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/src/result.h"
#include "common/src/write.h"
#include "sstable/src/block_reader.h"
#include "sstable/src/counting_writer.h"
#include "sstable/src/delta_reader.h"
#include "sstable/src/sstable_errors.h"
#include "sstable/src/sstable_index.h"
#include "sstable/src/sstable_value.h"

namespace korvane {

// Table layout, integers little-endian:
//
//   blocks...  u32 0 (end marker)  index  u64 index offset  u64 number of keys  u32 version (3)
//
// Blocks are framed in block_reader.h, key entries in delta_reader.h, values
// in sstable_value.h, the index in sstable_index.h. The index offset is the
// position just after the end marker.
inline constexpr uint32_t kSSTableVersion = 3;
inline constexpr size_t kSSTableFooterLen = 20;

// The current block's keys part and values, and the framed output. Owned by
// one table writer.
template <class ValueWriter>
class DeltaWriter {
 public:
  // A block closes once its keys part passes this many bytes.
  static constexpr size_t kBlockLenThreshold = 4000;

  // Requires: `output` outlives this writer.
  explicit DeltaWriter(Write& output) : output_(output) { keys_.reserve(8000); }

  void write_key(size_t keep, std::span<const uint8_t> suffix) { append_key_entry(keys_, keep, suffix); }
  ValueWriter& values() { return values_; }
  bool block_is_full() const { return keys_.size() > kBlockLenThreshold; }

  // Writes the current block; its byte range, or none when it was empty.
  IoResult<std::optional<ByteRange>> flush_block() {
    if (keys_.empty()) return std::optional<ByteRange>();
    values_part_.clear();
    values_.serialize_block(values_part_);
    framed_.clear();
    KV_CHECK(encode_block(values_part_, keys_, scratch_, framed_));
    const uint64_t start = output_.written_bytes();
    KV_CHECK(output_.write_all(framed_));
    keys_.clear();
    values_.clear();
    return std::optional<ByteRange>(ByteRange{start, output_.written_bytes()});
  }

  CountingBufferedWriter& output() { return output_; }

 private:
  CountingBufferedWriter output_;
  std::vector<uint8_t> keys_;
  ValueWriter values_;
  std::vector<uint8_t> values_part_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> framed_;
};

// Writes a sorted-string table front to back. `Kind` is VoidSSTable or
// RangeSSTable. Owned by one thread; the sink is borrowed and must outlive
// the writer. After an I/O error the table is unusable.
template <class Kind>
class SSTableWriter {
 public:
  using Value = typename Kind::Value;

  explicit SSTableWriter(Write& output) : delta_(output) { previous_key_.reserve(50); }
  SSTableWriter(const SSTableWriter&) = delete;
  SSTableWriter& operator=(const SSTableWriter&) = delete;

  // Appends a key and its value. A key not greater than the previous one
  // fails with "Keys should be increasing. (...)" and a value its writer
  // refuses fails too; neither changes the table.
  IoResult<void> insert(std::span<const uint8_t> key, const Value& value) {
    const bool starts_block = first_ordinal_of_block_ == num_terms_;
    const bool after_block = starts_block && index_.has_blocks();
    if (after_block) {
      if (!bytes_less(index_.last_block_key(), key)) {
        return make_error(sstable_keys_not_increasing(index_.last_block_key(), key));
      }
    } else if (num_terms_ > 0 && !bytes_less(previous_key_, key)) {
      return make_error(sstable_keys_not_increasing(previous_key_, key));
    }
    KV_CHECK(delta_.values().check(value));
    if (after_block) index_.shorten_last_separator(key);
    const size_t keep = static_cast<size_t>(
        std::mismatch(previous_key_.begin(), previous_key_.end(), key.begin(), key.end()).first -
        previous_key_.begin());
    delta_.write_key(keep, key.subspan(keep));
    previous_key_.assign(key.begin(), key.end());
    delta_.values().write(value);
    ++num_terms_;
    if (delta_.block_is_full()) KV_CHECK(close_block());
    return {};
  }
  IoResult<void> insert(std::string_view key, const Value& value) {
    return insert(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()), value);
  }

  // Writes the last block, the end marker, the index and the footer, and
  // flushes the sink.
  IoResult<void> finish() {
    KV_CHECK(close_block());
    CountingBufferedWriter& out = delta_.output();
    KV_CHECK(out.write_u32(0));
    const uint64_t index_offset = out.written_bytes();
    std::vector<uint8_t> index;
    KV_CHECK(index_.serialize(index));
    KV_CHECK(out.write_all(index));
    KV_CHECK(out.write_u64(index_offset));
    KV_CHECK(out.write_u64(num_terms_));
    KV_CHECK(out.write_u32(kSSTableVersion));
    return out.flush();
  }

  uint64_t num_terms() const { return num_terms_; }

 private:
  static bool bytes_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }

  IoResult<void> close_block() {
    const auto range = KV_TRY(delta_.flush_block());
    if (range) {
      index_.add_block(previous_key_, *range, first_ordinal_of_block_);
      first_ordinal_of_block_ = num_terms_;
      // The next block's first key is encoded against the empty key.
      previous_key_.clear();
    }
    return {};
  }

  DeltaWriter<typename Kind::ValueWriter> delta_;
  SSTableIndexBuilder index_;
  std::vector<uint8_t> previous_key_;
  uint64_t num_terms_ = 0;
  uint64_t first_ordinal_of_block_ = 0;
};

using VoidSSTableWriter = SSTableWriter<VoidSSTable>;
using RangeSSTableWriter = SSTableWriter<RangeSSTable>;

}  // namespace korvane
