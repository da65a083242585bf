#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/src/result.h"
#include "sstable/src/block_reader.h"
#include "sstable/src/sstable_errors.h"
#include "sstable/src/sstable_vint.h"

namespace korvane {

// Decodes the key entries of successive blocks: each entry keeps a prefix of
// the previous key of its block and adds a suffix. Owned by one stream or
// lookup; not safe to share between threads.
//
//   entry := u8 (add << 4 | keep), add suffix bytes         when keep, add <= 15
//          | u8 0x01, vint keep, vint add, add suffix bytes otherwise
// Appends the entry of a key that keeps `keep` bytes of the previous key.
inline void append_key_entry(std::vector<uint8_t>& keys, size_t keep, std::span<const uint8_t> suffix) {
  if (keep <= 15 && suffix.size() <= 15) {
    keys.push_back(static_cast<uint8_t>(suffix.size() << 4 | keep));
  } else {
    keys.push_back(0x01);
    sstable_vint::write(keep, keys);
    sstable_vint::write(suffix.size(), keys);
  }
  keys.insert(keys.end(), suffix.begin(), suffix.end());
}

template <class ValueReader>
class DeltaReader {
 public:
  using Value = typename ValueReader::Value;

  DeltaReader() = default;
  explicit DeltaReader(BlockReader blocks) : blocks_(std::move(blocks)) {}

  // Starts over on the blocks in `bytes`, keeping the buffers of the last walk.
  void reset(OwnedBytes bytes) {
    blocks_.reset(std::move(bytes));
    keys_ = {};
    offset_ = 0;
    keep_ = 0;
    suffix_ = {};
    key_len_ = 0;
    value_index_ = 0;
    failure_.reset();
  }

  // Moves to the next entry; false after the last one. A malformed entry
  // fails with "SSTable corruption"; after a failure every call fails alike.
  IoResult<bool> advance() {
    if (failure_) return make_error(*failure_);
    auto advanced = advance_entry();
    if (!advanced) {
      failure_ = advanced.error();
      keys_ = {};
      offset_ = 0;
    }
    return advanced;
  }

  // Bytes the current key shares with the previous key of its block; never
  // more than that key's length.
  size_t common_prefix_len() const { return keep_; }
  // Valid until the next advance.
  std::span<const uint8_t> suffix() const { return suffix_; }
  Value value() const { return values_.value(value_index_); }
  size_t buffer_capacity() const { return blocks_.buffer_capacity(); }

 private:
  IoResult<bool> advance_entry() {
    if (offset_ >= keys_.size()) {
      // The keys of the last block may live in a buffer the next block reuses.
      keys_ = {};
      offset_ = 0;
      for (;;) {
        const bool has_block = KV_TRY(blocks_.read_block());
        if (!has_block) {
          keys_ = {};
          offset_ = 0;
          return false;
        }
        const std::span<const uint8_t> block = blocks_.block();
        const size_t values_len = KV_TRY(values_.load(block));
        keys_ = block.subspan(values_len);
        offset_ = 0;
        key_len_ = 0;
        if (!keys_.empty()) break;
      }
      value_index_ = 0;
    } else {
      ++value_index_;
    }
    const uint8_t header = keys_[offset_++];
    uint64_t keep;
    uint64_t add;
    if (header == 0x01) {
      const auto long_keep = sstable_vint::read(keys_, &offset_);
      const auto long_add = sstable_vint::read(keys_, &offset_);
      if (!long_keep || !long_add) return make_error(sstable_corruption());
      keep = *long_keep;
      add = *long_add;
    } else {
      keep = header & 0x0F;
      add = header >> 4;
    }
    if (keep > key_len_ || add > keys_.size() - offset_ || !values_.has_value(value_index_)) {
      return make_error(sstable_corruption());
    }
    keep_ = static_cast<size_t>(keep);
    suffix_ = keys_.subspan(offset_, static_cast<size_t>(add));
    offset_ += suffix_.size();
    key_len_ = keep_ + suffix_.size();
    return true;
  }

  BlockReader blocks_;
  ValueReader values_;
  std::span<const uint8_t> keys_;
  size_t offset_ = 0;
  size_t keep_ = 0;
  std::span<const uint8_t> suffix_;
  size_t key_len_ = 0;
  size_t value_index_ = 0;
  std::optional<IoError> failure_;
};

}  // namespace korvane
