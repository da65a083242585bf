/*
 * Reads and writes the length-prefixed blocks of a table. read_block takes the next block from the
 * current chunk, moving to a later chunk when one runs out, and shows its content either in place
 * or, for zstd frames, from a buffer that decompress fills. The zstd contexts come from a pool
 * that readers can share; a context is out of the pool only while one frame is decoded.
 * encode_block is the writing side and appends blocks in the same layout.
 */
#include "sstable/src/block_reader.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "sstable/src/sstable_errors.h"

namespace korvane {

namespace {

// A zstd block yields at most 128 KiB and costs at least a 3-byte header,
// which bounds what a frame of a given size can honestly decompress to.
constexpr size_t kZstdMaxBlockOutput = size_t{128} << 10;
// Used when a frame does not declare its content size.
constexpr size_t kUndeclaredFrameCapacity = size_t{1} << 20;

std::atomic<size_t> live_context_count{0};

uint32_t read_u32_le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// unique_ptr calls this only for a non-null context, so each decrement matches one increment in
// decompress.
void DecompressionContexts::Free::operator()(ZSTD_DCtx_s* context) const {
  ZSTD_freeDCtx(context);
  live_context_count.fetch_sub(1, std::memory_order_relaxed);
}

size_t DecompressionContexts::live_contexts() { return live_context_count.load(std::memory_order_relaxed); }

IoResult<size_t> DecompressionContexts::decompress(std::span<uint8_t> out, std::span<const uint8_t> frame) {
  Context context = idle_.take().value_or(nullptr);
  if (!context) {
    context.reset(ZSTD_createDCtx());
    if (!context) return make_error(IoError::from_kind(IoErrorKind::OutOfMemory));
    live_context_count.fetch_add(1, std::memory_order_relaxed);
  }
  const size_t written = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), frame.data(), frame.size());
  // Given back before the error check, so a bad frame does not cost the pool a context; zstd
  // starts each frame afresh.
  idle_.give(std::move(context));
  if (ZSTD_isError(written)) return make_error(IoError::invalid_data(ZSTD_getErrorName(written)));
  return written;
}

BlockReader::BlockReader(OwnedBytes bytes, std::shared_ptr<DecompressionContexts> contexts)
    : rest_(std::move(bytes)), contexts_(std::move(contexts)) {}

BlockReader::BlockReader(std::vector<OwnedBytes> chunks) : chunks_(std::move(chunks)) {}

// block_ may point into buffer_, whose heap memory stays put when the pointer moves, so the copied
// span remains valid here. The source must lose its span and capacity, or they would describe a
// buffer it no longer has.
BlockReader::BlockReader(BlockReader&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      next_chunk_(other.next_chunk_),
      rest_(std::move(other.rest_)),
      block_(other.block_),
      buffer_(std::move(other.buffer_)),
      buffer_capacity_(std::exchange(other.buffer_capacity_, 0)),
      contexts_(std::move(other.contexts_)) {
  other.block_ = {};
}

BlockReader& BlockReader::operator=(BlockReader&& other) noexcept {
  if (this != &other) {
    chunks_ = std::move(other.chunks_);
    next_chunk_ = other.next_chunk_;
    rest_ = std::move(other.rest_);
    block_ = std::exchange(other.block_, {});
    buffer_ = std::move(other.buffer_);
    buffer_capacity_ = std::exchange(other.buffer_capacity_, 0);
    contexts_ = std::move(other.contexts_);
  }
  return *this;
}

BlockReader::~BlockReader() = default;

IoResult<bool> BlockReader::read_block() {
  // Cleared first, so block() is empty after the end or a failure, and no span is left into a
  // buffer that decompress may replace.
  block_ = {};
  while (rest_.is_empty()) {
    if (next_chunk_ >= chunks_.size()) return false;
    rest_ = chunks_[next_chunk_++];
  }
  if (rest_.len() < 4) return make_error(sstable_failed_to_read_block_len());
  const uint32_t block_len = read_u32_le(rest_.data());
  rest_.advance(4);
  if (block_len <= 1) {
    // The end marker (or an empty block, which no writer produces) ends the blocks.
    rest_ = OwnedBytes();
    next_chunk_ = chunks_.size();
    return false;
  }
  if (rest_.len() < block_len) return make_error(sstable_failed_to_read_block_content());
  const std::span<const uint8_t> raw = rest_.advance(block_len);
  const uint8_t flag = raw[0];
  const std::span<const uint8_t> content = raw.subspan(1);
  if (flag == 1) {
    KV_CHECK(decompress(content));
  } else {
    block_ = content;
  }
  return true;
}

IoResult<void> BlockReader::decompress(std::span<const uint8_t> frame) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return make_error(sstable_corruption());
  // A 300-byte frame is allowed at most 101 * 128 KiB, about 12.6 MiB; a larger declared size
  // fails before a buffer is allocated.
  const size_t honest_bound = std::min(kMaxDecompressedBlock, (frame.size() / 3 + 1) * kZstdMaxBlockOutput);
  size_t capacity;
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    capacity = std::min(kUndeclaredFrameCapacity, honest_bound);
  } else {
    if (declared > honest_bound) return make_error(sstable_corruption());
    capacity = static_cast<size_t>(declared);
  }
  // The null test matters for a first frame declaring 0 bytes, which the capacity comparison would
  // not catch; it gets 1 byte.
  if (capacity > buffer_capacity_ || !buffer_) {
    // Left uninitialised: decompression writes every byte we later read.
    buffer_.reset(new uint8_t[std::max<size_t>(capacity, 1)]);
    buffer_capacity_ = std::max<size_t>(capacity, 1);
  }
  if (!contexts_) contexts_ = std::make_shared<DecompressionContexts>();
  // The span ends at capacity, even if the buffer is larger, so a frame yielding more than that
  // fails in zstd.
  const size_t written = KV_TRY(contexts_->decompress(std::span<uint8_t>(buffer_.get(), capacity), frame));
  block_ = std::span<const uint8_t>(buffer_.get(), written);
  return {};
}

}  // namespace korvane

namespace korvane {

namespace {
constexpr size_t kMaxPlainBlockContent = 2048;
constexpr int kZstdLevel = 3;

// Writes the 5-byte header at `at`.
void put_block_header(uint8_t* at, size_t content_len, uint8_t flag) {
  const uint32_t len = static_cast<uint32_t>(content_len + 1);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(len >> (8 * i));
  at[4] = flag;
}
}  // namespace

IoResult<void> encode_block(std::span<const uint8_t> values, std::span<const uint8_t> keys,
                            std::vector<uint8_t>& scratch, std::vector<uint8_t>& out) {
  const size_t content_len = values.size() + keys.size();
  // The header stores content_len + 1 in 32 bits, so UINT32_MAX would wrap to 0, the end marker.
  if (content_len >= UINT32_MAX) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "SSTable block too large"));
  }
  if (content_len > kMaxPlainBlockContent) {
    scratch.clear();
    scratch.insert(scratch.end(), values.begin(), values.end());
    scratch.insert(scratch.end(), keys.begin(), keys.end());
    const size_t start = out.size();
    // Compresses straight into out behind room for the header; the bound is zstd's worst case, and
    // out is cut back afterwards.
    out.resize(start + 5 + ZSTD_compressBound(content_len));
    const size_t compressed =
        ZSTD_compress(out.data() + start + 5, out.size() - start - 5, scratch.data(), scratch.size(), kZstdLevel);
    if (ZSTD_isError(compressed)) {
      out.resize(start);
      return make_error(IoError::custom(IoErrorKind::Other, ZSTD_getErrorName(compressed)));
    }
    if (compressed < content_len) {
      put_block_header(out.data() + start, compressed, 1);
      out.resize(start + 5 + compressed);
      return {};
    }
    out.resize(start);
  }
  // Reached by small content and by content zstd did not shrink. Empty content would get length 1,
  // which read_block takes for the end.
  out.resize(out.size() + 5);
  put_block_header(out.data() + out.size() - 5, content_len, 0);
  out.insert(out.end(), values.begin(), values.end());
  out.insert(out.end(), keys.begin(), keys.end());
  return {};
}

}  // namespace korvane
