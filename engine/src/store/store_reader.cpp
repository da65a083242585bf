/*
 * Opens a store file by cutting its parts off from the end, then answers lookups and walks over
 * the stored documents. A lookup goes from the skip index to a checkpoint, from there to a
 * decompressed block through the shared cache, and last through the offsets at the block's end to
 * the record. A walk first loads and checks the whole list of block checkpoints, then goes through
 * the documents in order with one block at a time. Both paths use the same block reading and
 * offset decoding.
 */
#include "engine/src/store/store_reader.h"

#include <string>

#include "common/src/fixed_width.h"
#include "engine/src/schema/document_codec.h"
#include "engine/src/store/doc_store_footer.h"
#include "engine/src/store/lz4_block.h"

namespace korvane {

namespace {

IoError lz4_error(Lz4DecodeError error) { return IoError::invalid_data(std::string(lz4_decode_error_text(error))); }

IoError not_completely_decompressed() {
  return IoError::invalid_data("doc store block not completely decompressed, data corruption");
}

IoError damaged_block() { return IoError::invalid_data("doc store block offsets are out of range"); }

// Any LZ4 input byte yields at most 255 output bytes, so a larger declared
// size can never be reached and is refused before allocating.
uint64_t max_lz4_output(uint64_t compressed_len) { return 255 * compressed_len + 64; }

// A block holds at least one document and a 4-byte offset for each, plus
// its count: a checkpoint claiming more documents than that is damaged, and
// walks over it stay bounded by the size of the data.
bool holds_its_documents(const Checkpoint& checkpoint, Compressor compressor) {
  if (checkpoint.doc_end <= checkpoint.doc_start) return false;
  const uint64_t stored_len = checkpoint.byte_end - checkpoint.byte_start;
  // A compressed block starts with a 4-byte length that yields no output, hence the - 4; a shorter
  // one can hold nothing.
  const uint64_t max_block_len =
      compressor == Compressor::None ? stored_len : (stored_len < 4 ? 0 : max_lz4_output(stored_len - 4));
  // Three documents need at least 4 * 3 + 4 = 16 bytes for offsets and count, even when their
  // records are empty. Widening to 64 bits keeps the product from wrapping.
  return 4 * uint64_t{checkpoint.doc_end - checkpoint.doc_start} + 4 <= max_block_len;
}

}  // namespace

IoResult<StoreReader> StoreReader::open(const FileSlice& store_file, size_t cache_num_blocks) {
  const size_t len = store_file.len();
  if (len < DocStoreFooter::kSizeInBytes) {
    return make_error(IoError::custom(IoErrorKind::UnexpectedEof,
                                      "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" +
                                          std::to_string(len) + ")."));
  }
  // The file is data, skip index, footer, and only the footer has a fixed size, so it is cut off
  // first; its data_len then tells where the data ends and the skip index begins.
  auto [body, footer_slice] = store_file.split_from_end(DocStoreFooter::kSizeInBytes);
  auto footer_bytes = KV_TRY(footer_slice.read_bytes());
  if (footer_bytes.len() != DocStoreFooter::kSizeInBytes) return make_error(IoError::unexpected_eof());
  const DocStoreFooter footer = KV_TRY(DocStoreFooter::deserialize(footer_bytes.as_span()));
  if (footer.data_len > body.len()) {
    return make_error(IoError::invalid_data("Doc store data length " + std::to_string(footer.data_len) +
                                            " exceeds the file (len=" + std::to_string(len) + ")"));
  }
  auto [data, skip_index_slice] = body.split(static_cast<size_t>(footer.data_len));
  auto skip_index_bytes = KV_TRY(skip_index_slice.read_bytes());

  StoreReader reader;
  reader.compressor_ = footer.compressor;
  reader.doc_store_version_ = footer.doc_store_version;
  reader.data_ = data;
  reader.skip_index_len_ = skip_index_bytes.len();
  auto skip_index = KV_TRY(SkipIndex::open(std::move(skip_index_bytes)));
  reader.skip_index_ = std::make_shared<const SkipIndex>(std::move(skip_index));
  reader.cache_ = std::make_shared<BlockCache>(cache_num_blocks);
  return reader;
}

CacheStats StoreReader::cache_stats() const {
  CacheStats stats;
  {
    std::lock_guard lock(cache_->mutex);
    stats.num_entries = cache_->lru ? cache_->lru->len() : 0;
  }
  stats.cache_hits = cache_->hits.load(std::memory_order_relaxed);
  stats.cache_misses = cache_->misses.load(std::memory_order_relaxed);
  return stats;
}

IoResult<OwnedBytes> StoreReader::decompress(OwnedBytes stored) const {
  if (compressor_ == Compressor::None) return stored;
  if (stored.len() < 4) return make_error(lz4_error(Lz4DecodeError::ExpectedAnotherByte));
  const uint32_t uncompressed_len = load_u32_le(stored.data());
  std::span<const uint8_t> compressed = stored.as_span().subspan(4);
  // For 10 compressed bytes the limit is 255 * 10 + 64 = 2614, so a declared length of 3000 is
  // refused here.
  if (uncompressed_len > max_lz4_output(compressed.size())) return make_error(not_completely_decompressed());
  std::vector<uint8_t> block(uncompressed_len);
  auto written = lz4_decompress_block(compressed, block);
  if (!written) return make_error(lz4_error(written.error()));
  // The buffer was sized from the declared length, so a shorter result would leave zero bytes at
  // its end that look like content.
  if (*written != uncompressed_len) return make_error(not_completely_decompressed());
  return OwnedBytes(std::move(block));
}

// Blocks are cached under their start offset. The lock is not held while reading and
// decompressing, so other threads can go on using the cache; two threads missing the same block
// may both read it and both put it. Without a cache neither counter moves.
IoResult<OwnedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  if (cache_->lru) {
    std::lock_guard lock(cache_->mutex);
    if (std::optional<OwnedBytes> cached = cache_->lru->get(checkpoint.byte_start)) {
      cache_->hits.fetch_add(1, std::memory_order_relaxed);
      return *std::move(cached);
    }
    cache_->misses.fetch_add(1, std::memory_order_relaxed);
  }
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.len()) {
    return make_error(IoError::invalid_data("Doc store block " + std::to_string(checkpoint.byte_start) + ".." +
                                            std::to_string(checkpoint.byte_end) + " lies outside the data (len=" +
                                            std::to_string(data_.len()) + ")"));
  }
  auto stored = KV_TRY(data_.read_bytes_slice(static_cast<size_t>(checkpoint.byte_start),
                                              static_cast<size_t>(checkpoint.byte_end)));
  auto block = KV_TRY(decompress(std::move(stored)));
  if (cache_->lru) {
    std::lock_guard lock(cache_->mutex);
    cache_->lru->put(checkpoint.byte_start, block);
  }
  return block;
}

// Finds a record from the tail of the block. With records of 5 and 7 bytes the block is 24 long:
// count 2 in the last 4 bytes, offsets 0 and 5 from byte 12 on. Position 1 then starts at 5 and,
// being the last, ends where the offsets start, at 12.
Result<ByteRange> StoreReader::doc_bytes_in_block(const OwnedBytes& block, uint32_t position) {
  if (block.len() < 4) return make_error(IoError::unexpected_eof());
  const size_t len = block.len();
  const uint64_t num_docs = load_u32_le(block.data() + len - 4);
  // num_docs is 64 bits wide, so even the largest u32 count cannot wrap here, and the subtraction
  // below cannot go under zero.
  if (4 * num_docs + 4 > len) return make_error(damaged_block());
  const size_t offsets_start = len - 4 - 4 * static_cast<size_t>(num_docs);
  if (position > num_docs) return make_error(KorvaneError::internal_error("Attempted to read doc from wrong block"));
  if (position == num_docs) return make_error(IoError::unexpected_eof());
  const uint8_t* offsets = block.data() + offsets_start;
  ByteRange range;
  range.start = load_u32_le(offsets + 4 * static_cast<size_t>(position));
  range.end = position + 1 < num_docs ? load_u32_le(offsets + 4 * (static_cast<size_t>(position) + 1))
                                      : static_cast<uint64_t>(offsets_start);
  if (range.start > range.end || range.end > offsets_start) return make_error(damaged_block());
  return range;
}

Result<OwnedBytes> StoreReader::doc_bytes(uint32_t doc) const {
  auto checkpoint = KV_TRY(skip_index_->seek(doc));
  // The range is checked again because doc - doc_start below is unsigned and would wrap for a
  // document before the block.
  if (!checkpoint || doc < checkpoint->doc_start || doc >= checkpoint->doc_end) {
    return make_error(KorvaneError::invalid_argument("Failed to lookup Doc #" + std::to_string(doc) + "."));
  }
  auto block = KV_TRY(read_block(*checkpoint));
  const ByteRange range = KV_TRY(doc_bytes_in_block(block, doc - checkpoint->doc_start));
  return block.slice(static_cast<size_t>(range.start), static_cast<size_t>(range.end));
}

Result<CompactDocument> StoreReader::get(uint32_t doc) const {
  auto bytes = KV_TRY(doc_bytes(doc));
  auto document = BinaryDocumentDeserializer::read_document(bytes.as_span(), doc_store_version_);
  if (!document) return make_error(KorvaneError(std::move(document).error()));
  return std::move(*document);
}

IoResult<std::vector<Checkpoint>> StoreReader::block_checkpoints() const {
  std::vector<Checkpoint> checkpoints;
  CheckpointCursor cursor = this->checkpoints();
  Checkpoint previous{};
  while (true) {
    auto checkpoint = KV_TRY(cursor.next());
    if (!checkpoint) break;
    if (!checkpoint->follows(previous) || !holds_its_documents(*checkpoint, compressor_)) {
      return make_error(IoError::invalid_data("Corrupted doc store skip index"));
    }
    previous = *checkpoint;
    checkpoints.push_back(*checkpoint);
  }
  // Catches a layer that ends early; a store without checkpoints passes only when its data is
  // empty too.
  if (previous.byte_end != data_.len()) return make_error(IoError::invalid_data("Corrupted doc store skip index"));
  return checkpoints;
}

Result<StoreDocIterator> StoreReader::iter_raw(const AliveBitSet* alive) const {
  auto checkpoints = KV_TRY(block_checkpoints());
  std::optional<AliveBitSet> alive_copy;
  if (alive != nullptr) alive_copy = *alive;
  return StoreDocIterator(*this, std::move(checkpoints), std::move(alive_copy));
}

StoreDocIterator::StoreDocIterator(StoreReader reader, std::vector<Checkpoint> checkpoints,
                                   std::optional<AliveBitSet> alive)
    : reader_(std::move(reader)), checkpoints_(std::move(checkpoints)), alive_(std::move(alive)) {
  // The last checkpoint's end serves as the number of documents, as the checkpoints start at 0
  // without gaps. With no checkpoints num_docs_ stays 0 and the first next() ends the walk.
  if (!checkpoints_.empty()) {
    num_docs_ = checkpoints_.back().doc_end;
    current_ = checkpoints_.front();
    next_checkpoint_ = 1;
  }
}

std::optional<Result<OwnedBytes>> StoreDocIterator::next() {
  while (doc_ < num_docs_) {
    const uint32_t doc = doc_++;
    // One step forward is enough, since block_checkpoints admits only blocks of at least one
    // document that follow each other.
    if (current_ && doc >= current_->doc_end) {
      current_.reset();
      if (next_checkpoint_ < checkpoints_.size()) current_ = checkpoints_[next_checkpoint_++];
      block_.reset();
      position_in_block_ = 0;
    }
    // The position moves on for deleted documents too, because they still have an offset in the
    // block: if document 0 is deleted, document 1 is still found at position 1.
    const uint32_t position = position_in_block_++;
    if (alive_ && !alive_->is_alive(doc)) continue;
    if (!current_) {
      return Result<OwnedBytes>(tl::unexpected(KorvaneError(DataCorruption::comment_only(
          "the current checkpoint in the doc store iterator is none, this should never happen"))));
    }
    // Reading waits for an alive document, so a block whose documents are all deleted is not read.
    // A failed read is kept as well: further alive documents of that block report the error
    // without another try, and the next block starts fresh.
    if (!block_) block_ = reader_.read_block(*current_);
    if (!*block_) {
      return Result<OwnedBytes>(
          tl::unexpected(KorvaneError(IoError::custom(block_->error().kind(), "error when reading block in doc store"))));
    }
    const OwnedBytes& block = **block_;
    auto range = StoreReader::doc_bytes_in_block(block, position);
    if (!range) return Result<OwnedBytes>(tl::unexpected(std::move(range).error()));
    return Result<OwnedBytes>(block.slice(static_cast<size_t>(range->start), static_cast<size_t>(range->end)));
  }
  return std::nullopt;
}

}  // namespace korvane
