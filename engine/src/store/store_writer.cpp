/*
 * Collects records in one buffer, noting where each starts, until the block passes its size limit.
 * The offsets and the document count are then added behind the records, and the finished block
 * goes to the block compressor together with its count. Stacking another store and closing the
 * file both send the unfinished block first, so documents keep the order they were given in.
 */
#include "engine/src/store/store_writer.h"

#include <limits>

#include "common/src/fixed_width.h"
#include "engine/src/schema/document_codec.h"

namespace korvane {

IoResult<StoreWriter> StoreWriter::create(WriteHandle output, Compressor compressor, size_t block_size,
                                          bool dedicated_thread, TaskGroup* tasks) {
  auto block_compressor =
      KV_TRY(BlockCompressor::create(compressor, std::move(output), dedicated_thread ? tasks : nullptr));
  return StoreWriter(std::move(block_compressor), block_size);
}

template <class StoredFields>
IoResult<void> StoreWriter::store_record(const StoredFields& stored, const CompactDocument& document) {
  const size_t start = current_block_.size();
  if (start > std::numeric_limits<uint32_t>::max()) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Doc store block too large"));
  }
  auto written = BinaryDocumentSerializer::write_document(stored, document, current_block_);
  if (!written) {
    // A failed write may leave part of a record behind; cutting back to start keeps the block as
    // it was before the call, with no offset noted for the remains.
    current_block_.resize(start);
    return written;
  }
  doc_pos_.push_back(static_cast<uint32_t>(start));
  ++num_docs_in_current_block_;
  return check_block_size();
}

IoResult<void> StoreWriter::store_document(const Schema& schema, const CompactDocument& document) {
  return store_record(schema, document);
}

IoResult<void> StoreWriter::store_document(const StoredFieldSet& stored, const CompactDocument& document) {
  return store_record(stored, document);
}

IoResult<void> StoreWriter::store_bytes(std::span<const uint8_t> record) {
  const size_t start = current_block_.size();
  if (start > std::numeric_limits<uint32_t>::max()) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Doc store block too large"));
  }
  doc_pos_.push_back(static_cast<uint32_t>(start));
  current_block_.insert(current_block_.end(), record.begin(), record.end());
  ++num_docs_in_current_block_;
  return check_block_size();
}

IoResult<void> StoreWriter::check_block_size() {
  // Each document counts for 8 bytes although its stored offset takes 4. With a limit of 100, two
  // documents of 84 bytes together give exactly 100 and stay; one byte more sends the block.
  const uint64_t block_len = current_block_.size() + 8 * uint64_t{num_docs_in_current_block_};
  if (block_len > block_size_) return send_current_block();
  return {};
}

IoResult<void> StoreWriter::send_current_block() {
  if (current_block_.empty()) return {};
  // The offsets and the count go after the documents; an offset past the u32
  // range cannot be written.
  if (current_block_.size() > std::numeric_limits<uint32_t>::max() - 4 * (doc_pos_.size() + 1)) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Doc store block too large"));
  }
  for (uint32_t position : doc_pos_) write_u32_le(position, current_block_);
  write_u32_le(num_docs_in_current_block_, current_block_);
  std::vector<uint8_t> block;
  // The swap hands the full buffer on without copying, and the new one gets the same capacity so
  // that the next block seldom has to grow it.
  block.swap(current_block_);
  current_block_.reserve(block.capacity());
  const uint32_t num_docs = num_docs_in_current_block_;
  doc_pos_.clear();
  num_docs_in_current_block_ = 0;
  return block_compressor_.compress_block_and_write(std::move(block), num_docs);
}

IoResult<void> StoreWriter::stack(const StoreReader& reader) {
  KV_CHECK(send_current_block());
  return block_compressor_.stack(reader);
}

IoResult<void> StoreWriter::close() && {
  KV_CHECK(send_current_block());
  return block_compressor_.close();
}

}  // namespace korvane
