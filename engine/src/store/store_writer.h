#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "engine/src/directory/write_handle.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/document_codec.h"
#include "engine/src/schema/schema.h"
#include "engine/src/store/block_compressor.h"
#include "engine/src/index/index_settings.h"
#include "engine/src/store/store_reader.h"

namespace korvane {

// Writes one segment's document store: gathers stored records into a block,
// closes the block once it passes the block size and hands it to the block
// compressor. Owns the .store file's handle until close. Used by one thread
// (compression may run on its own thread behind it).
class StoreWriter {
 public:
  // Compresses on a thread of `tasks` when `dedicated_thread` and a group
  // is given, on the writing thread otherwise. Starting the thread can fail.
  static IoResult<StoreWriter> create(WriteHandle output, Compressor compressor, size_t block_size,
                                      bool dedicated_thread, TaskGroup* tasks = nullptr);
  StoreWriter(StoreWriter&&) noexcept = default;
  StoreWriter& operator=(StoreWriter&&) = delete;
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Appends the record of the stored values of `document`.
  IoResult<void> store_document(const Schema& schema, const CompactDocument& document);
  // The same, the stored fields given as a set built once per schema.
  IoResult<void> store_document(const StoredFieldSet& stored, const CompactDocument& document);
  // Appends a record that is already encoded (a merge copying documents).
  IoResult<void> store_bytes(std::span<const uint8_t> record);
  // Appends every block of `reader`'s store unchanged, after closing the
  // current block. Requires the same compressor; a damaged source store is
  // refused.
  IoResult<void> stack(const StoreReader& reader);
  // Closes the current block and finishes the file.
  IoResult<void> close() &&;

  // Bytes held by the current block and its offsets.
  size_t mem_usage() const { return current_block_.capacity() + 4 * doc_pos_.capacity(); }

 private:
  StoreWriter(BlockCompressor compressor, size_t block_size)
      : block_compressor_(std::move(compressor)), block_size_(block_size) {}

  template <class StoredFields>
  IoResult<void> store_record(const StoredFields& stored, const CompactDocument& document);
  IoResult<void> check_block_size();
  IoResult<void> send_current_block();

  BlockCompressor block_compressor_;
  size_t block_size_;
  std::vector<uint8_t> current_block_;
  std::vector<uint32_t> doc_pos_;
  uint32_t num_docs_in_current_block_ = 0;
};

}  // namespace korvane
