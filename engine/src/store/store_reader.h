#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/src/alive_bit_set.h"
#include "common/src/byte_range.h"
#include "common/src/file_slice.h"
#include "common/src/lru_cache.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/store/checkpoint.h"
#include "engine/src/index/index_settings.h"
#include "engine/src/store/skip_index.h"
#include "common/src/byte_range.h"

namespace korvane {

struct CacheStats {
  uint64_t num_entries = 0;
  uint64_t cache_hits = 0;
  uint64_t cache_misses = 0;
  bool operator==(const CacheStats&) const = default;
};

class StoreDocIterator;

// Reads one segment's document store: finds a document's block through the
// skip index, decompresses it (keeping the most recent blocks in an LRU
// cache) and returns the document's bytes. Copies are cheap and share the
// cache. Safe to use from several threads: the cache has its own mutex and
// its counters are atomic; everything else is immutable.
class StoreReader {
 public:
  // `store_file` is the .store file without the common footer. A cache of 0
  // blocks means no cache.
  static IoResult<StoreReader> open(const FileSlice& store_file, size_t cache_num_blocks);

  // The stored record of `doc`, sharing the decompressed block.
  Result<OwnedBytes> doc_bytes(uint32_t doc) const;
  // The stored document `doc`, decoded.
  Result<CompactDocument> get(uint32_t doc) const;

  // The decompressed bytes of one stored block.
  IoResult<OwnedBytes> read_block(const Checkpoint& checkpoint) const;
  // Where the document at `position` lies in a decompressed block.
  //
  //   block   documents' bytes | n x start offset u32 LE | n u32 LE
  static Result<ByteRange> doc_bytes_in_block(const OwnedBytes& block, uint32_t position);

  // The checkpoints of the blocks, one per block, in order.
  CheckpointCursor checkpoints() const { return CheckpointCursor(skip_index_->block_layer()); }
  // All block checkpoints, checked to cover the data part from byte 0 and
  // document 0 without gaps; anything else is invalid data.
  IoResult<std::vector<Checkpoint>> block_checkpoints() const;

  // The records of the documents `alive` keeps (every document without a
  // set), in doc order. Copies the alive set's handle.
  Result<StoreDocIterator> iter_raw(const AliveBitSet* alive) const;

  CacheStats cache_stats() const;

  Compressor compressor() const { return compressor_; }
  uint32_t doc_store_version() const { return doc_store_version_; }
  // The stored blocks, as stacking copies them.
  const FileSlice& data() const { return data_; }
  size_t data_len() const { return data_.len(); }
  size_t skip_index_len() const { return skip_index_len_; }

 private:
  struct BlockCache {
    explicit BlockCache(size_t capacity) {
      if (capacity > 0) lru.emplace(capacity);
    }
    std::mutex mutex;
    std::optional<LruCache<uint64_t, OwnedBytes>> lru;
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> misses{0};
  };

  StoreReader() = default;
  IoResult<OwnedBytes> decompress(OwnedBytes stored) const;

  Compressor compressor_ = Compressor::None;
  uint32_t doc_store_version_ = 0;
  FileSlice data_;
  std::shared_ptr<const SkipIndex> skip_index_;
  size_t skip_index_len_ = 0;
  std::shared_ptr<BlockCache> cache_;
};

// The walk of iter_raw. Holds its own copy of the reader; used by one
// thread.
class StoreDocIterator {
 public:
  // The next alive document's record; none after the last document. An
  // error concerns one document; the walk can go on after it.
  std::optional<Result<OwnedBytes>> next();

 private:
  friend class StoreReader;
  StoreDocIterator(StoreReader reader, std::vector<Checkpoint> checkpoints, std::optional<AliveBitSet> alive);

  StoreReader reader_;
  std::vector<Checkpoint> checkpoints_;
  std::optional<AliveBitSet> alive_;
  uint32_t num_docs_ = 0;
  uint32_t doc_ = 0;
  size_t next_checkpoint_ = 0;
  std::optional<Checkpoint> current_;
  std::optional<IoResult<OwnedBytes>> block_;  // read on the first alive document of the block
  uint32_t position_in_block_ = 0;
};

}  // namespace korvane
