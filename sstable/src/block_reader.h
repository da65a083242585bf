#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/spare_pool.h"

struct ZSTD_DCtx_s;

namespace korvane {

// The zstd decompression contexts of one table, lent to its block readers
// for one frame at a time: making a context costs more than decoding a
// block, and readers of one table on several threads each need their own.
// Owned (shared) by the table's parts and the readers made from them; safe
// to share between threads.
class DecompressionContexts {
 public:
  DecompressionContexts() = default;
  DecompressionContexts(const DecompressionContexts&) = delete;
  DecompressionContexts& operator=(const DecompressionContexts&) = delete;

  // Decompresses the one frame `frame` into `out`; the bytes written.
  IoResult<size_t> decompress(std::span<uint8_t> out, std::span<const uint8_t> frame);

  // Contexts alive in the process, in every pool and in use.
  static size_t live_contexts();

 private:
  struct Free {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  static constexpr size_t kMaxIdle = 4;
  using Context = std::unique_ptr<ZSTD_DCtx_s, Free>;
  SparePool<Context> idle_{kMaxIdle};
};

// Walks the blocks of a table's data part, decompressing them as needed.
// Owned by one delta reader; not safe to share between threads. Blocks do
// not span chunks.
//
//   block := u32 len, u8 flag, (len - 1) content bytes   (len 0: end marker)
//   flag 1: the content is one zstd frame; any other flag: plain content
// Appends one block of `values` then `keys` to `out`: plain up to 2048 bytes
// of content, zstd level 3 above when that makes it smaller. `scratch`
// is reused between calls. Compression failures are I/O errors.
IoResult<void> encode_block(std::span<const uint8_t> values, std::span<const uint8_t> keys,
                            std::vector<uint8_t>& scratch, std::vector<uint8_t>& out);

class BlockReader {
 public:
  // A reader without `contexts` makes its own on its first compressed block.
  BlockReader() = default;
  explicit BlockReader(OwnedBytes bytes, std::shared_ptr<DecompressionContexts> contexts = nullptr);
  explicit BlockReader(std::vector<OwnedBytes> chunks);
  BlockReader(BlockReader&&) noexcept;
  BlockReader& operator=(BlockReader&&) noexcept;
  ~BlockReader();

  // Starts over on `bytes`, keeping the decompression buffer for reuse.
  void reset(OwnedBytes bytes) {
    chunks_.clear();
    next_chunk_ = 0;
    rest_ = std::move(bytes);
    block_ = {};
  }

  // Moves to the next block; false when the bytes or the end marker end the
  // blocks.
  IoResult<bool> read_block();
  // The current block's content (values part, then keys part). Valid until
  // the next read_block.
  std::span<const uint8_t> block() const { return block_; }
  size_t buffer_capacity() const { return buffer_capacity_; }

  // The largest block content we agree to decompress, whatever a frame claims.
  static constexpr size_t kMaxDecompressedBlock = size_t{256} << 20;

 private:
  IoResult<void> decompress(std::span<const uint8_t> frame);

  std::vector<OwnedBytes> chunks_;
  size_t next_chunk_ = 0;
  OwnedBytes rest_;
  std::span<const uint8_t> block_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_capacity_ = 0;
  std::shared_ptr<DecompressionContexts> contexts_;
};

}  // namespace korvane
