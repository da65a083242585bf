/*
 * Appends compressed blocks to the store file and keeps count of the documents and bytes so far,
 * from which each checkpoint is made. With a task group, blocks and whole stores travel as
 * messages to a thread that owns the output; without one, the same code runs in the caller. The
 * first error ends the thread, and the next send that notices it, or the close, joins the thread
 * and returns that error. Only close turns the written blocks into a complete file.
 */
#include "engine/src/store/block_compressor.h"

#include <limits>
#include <string>

#include "common/src/assert.h"
#include "common/src/fixed_width.h"
#include "common/src/thread_name.h"
#include "engine/src/store/doc_store_footer.h"
#include "engine/src/store/lz4_block.h"

namespace korvane {

BlockCompressorImpl::BlockCompressorImpl(Compressor compressor, WriteHandle output)
    : compressor_(compressor), output_(std::move(output)) {}

IoResult<void> BlockCompressorImpl::compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs) {
  KV_ASSERT(num_docs > 0, "assertion failed: num_docs_in_block > 0");
  // Subtracts because adding the two 32-bit counts could wrap. Nothing is written yet, so a
  // refused block leaves the file and the numbering as they were.
  if (num_docs > std::numeric_limits<uint32_t>::max() - first_doc_in_block_) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Too many documents for one doc store"));
  }
  std::span<const uint8_t> stored = block;
  if (compressor_ == Compressor::Lz4) {
    const uint32_t uncompressed_len = static_cast<uint32_t>(block.size());
    // The raw LZ4 format does not record the uncompressed length, so it goes in front as 4
    // little-endian bytes: 300 becomes 44, 1, 0, 0. Uncompressed blocks get no such prefix.
    intermediary_buffer_.assign(4, 0);
    for (int i = 0; i < 4; ++i) intermediary_buffer_[i] = static_cast<uint8_t>(uncompressed_len >> (8 * i));
    KV_CHECK(lz4_compress_block(block, intermediary_buffer_));
    stored = intermediary_buffer_;
  }
  // The range comes from the writer's count before and after the write, so it includes the length
  // prefix.
  const uint64_t byte_start = output_.written_bytes();
  KV_CHECK(output_.write_all(stored));
  const Checkpoint checkpoint{first_doc_in_block_, first_doc_in_block_ + num_docs, byte_start,
                              output_.written_bytes()};
  skip_index_builder_.insert(checkpoint);
  first_doc_in_block_ = checkpoint.doc_end;
  return {};
}

IoResult<void> BlockCompressorImpl::stack(const StoreReader& reader) {
  // The footer names one compressor for the whole file, so blocks copied as they are must already
  // use it.
  if (reader.compressor() != compressor_) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput,
                                      "Cannot stack a doc store compressed with " +
                                          std::string(compressor_name(reader.compressor())) + " into one using " +
                                          std::string(compressor_name(compressor_))));
  }
  // Checked whole first: every shifted checkpoint must follow the one before.
  const std::vector<Checkpoint> checkpoints = KV_TRY(reader.block_checkpoints());
  const uint32_t doc_shift = first_doc_in_block_;
  // Read before the copy; afterwards the count would include the stacked bytes.
  const uint64_t byte_shift = output_.written_bytes();
  // The last checkpoint has the highest document end, so this one test covers the shifts below. An
  // empty store has no last checkpoint and passes.
  if (!checkpoints.empty() && checkpoints.back().doc_end > std::numeric_limits<uint32_t>::max() - doc_shift) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Too many documents for one doc store"));
  }
  auto data = KV_TRY(reader.data().read_bytes());
  KV_CHECK(output_.write_all(data.as_span()));
  for (const Checkpoint& checkpoint : checkpoints) {
    // With 100 documents and 5000 bytes already written, doc=[0..10), bytes=[0..120) becomes
    // doc=[100..110), bytes=[5000..5120).
    const Checkpoint shifted{checkpoint.doc_start + doc_shift, checkpoint.doc_end + doc_shift,
                             checkpoint.byte_start + byte_shift, checkpoint.byte_end + byte_shift};
    skip_index_builder_.insert(shifted);
    // Blocks written after the stacked ones number their documents on from here.
    first_doc_in_block_ = shifted.doc_end;
  }
  return {};
}

IoResult<void> BlockCompressorImpl::close() && {
  DocStoreFooter footer;
  // Taken before the skip index is written, so it counts the blocks alone and marks where the
  // index begins.
  footer.data_len = output_.written_bytes();
  footer.compressor = compressor_;
  KV_CHECK(std::move(skip_index_builder_).write(output_));
  std::vector<uint8_t> footer_bytes;
  footer.serialize(footer_bytes);
  KV_CHECK(output_.write_all(footer_bytes));
  WriteHandle handle = std::move(output_).finish();
  return std::move(handle).terminate();
}

IoResult<BlockCompressor> BlockCompressor::create(Compressor compressor, WriteHandle output, TaskGroup* tasks) {
  BlockCompressor block_compressor;
  BlockCompressorImpl impl(compressor, std::move(output));
  if (tasks == nullptr) {
    block_compressor.same_thread_.emplace(std::move(impl));
    return block_compressor;
  }
  auto [sender, receiver] = bounded_channel<Message>(kChannelCapacity);
  // A block comes every few hundred documents; watching for the next one
  // after each only took a core from the indexing threads.
  receiver.sleep_at_once();
  auto dedicated = std::make_unique<Dedicated>();
  // The thread's lambda holds its own reference, so the state lives as long as either side needs
  // it.
  dedicated->state = std::make_shared<ThreadState>();
  auto thread = tasks->spawn(
      "docstore-compressor-thread",
      [impl = std::move(impl), receiver = std::move(receiver), state = dedicated->state]() mutable {
        run_thread(std::move(impl), std::move(receiver), *state);
      });
  if (!thread) return make_error(std::move(thread).error());
  dedicated->thread = std::move(*thread);
  dedicated->sender.emplace(std::move(sender));
  block_compressor.dedicated_ = std::move(dedicated);
  return block_compressor;
}

void BlockCompressor::run_thread(BlockCompressorImpl impl, Receiver<Message> receiver, ThreadState& state) {
  mark_current_thread_as_batch_work();
  try {
    IoResult<void> result;
    while (std::optional<Message> message = receiver.recv()) {
      if (auto* compress = std::get_if<CompressBlock>(&*message)) {
        result = impl.compress_block_and_write(compress->block, compress->num_docs);
      } else {
        result = impl.stack(std::get<StackStore>(*message).reader);
      }
      if (!result) break;
    }
    // Wake a sender waiting on a full channel: nothing is received any more.
    receiver.release();
    // The file is finished only if no message failed and the owner did not give up. The result
    // starts out as success, so a store without blocks is closed too.
    if (result && !state.abandoned.load()) result = std::move(impl).close();
    // Needs no lock: the other side reads the result and the panic flag only after joining the
    // thread.
    state.result = std::move(result);
  } catch (...) {
    state.panicked = true;
  }
}

BlockCompressor::BlockCompressor(BlockCompressor&& other) noexcept
    : same_thread_(std::move(other.same_thread_)), dedicated_(std::move(other.dedicated_)) {
  // A moved-from optional still holds a value. Without the reset, the source would go on taking
  // the same-thread path with an emptied object.
  other.same_thread_.reset();
}

BlockCompressor::~BlockCompressor() {
  if (dedicated_ && !dedicated_->joined) {
    // Must be set before the sender is dropped. Otherwise the thread could see the channel end
    // first and finish the file as if it had been closed.
    dedicated_->state->abandoned.store(true);
    dedicated_->sender.reset();
    (void)join();
  }
}

IoResult<void> BlockCompressor::join() {
  if (dedicated_->joined) return make_error(IoError::custom(IoErrorKind::Other, "Thread already joined."));
  // The result is moved out below, so it can be handed over once; a later call gets the error
  // above.
  dedicated_->joined = true;
  dedicated_->thread.join();
  if (dedicated_->state->panicked) return make_error(IoError::custom(IoErrorKind::Other, "Compressing thread panicked."));
  return std::move(dedicated_->state->result);
}

IoResult<void> BlockCompressor::send(Message message) {
  if (dedicated_->joined || !dedicated_->sender) return join();
  if (dedicated_->sender->send(std::move(message))) return {};
  // The thread stopped receiving: it failed, and its error says why.
  dedicated_->sender.reset();
  // Returns the thread's own error. The line below is reached only if the thread ended without
  // one.
  KV_CHECK(join());
  return make_error(IoError::custom(IoErrorKind::Other, "Unidentified error."));
}

IoResult<void> BlockCompressor::compress_block_and_write(std::vector<uint8_t> block, uint32_t num_docs) {
  if (same_thread_) return same_thread_->compress_block_and_write(block, num_docs);
  return send(CompressBlock{std::move(block), num_docs});
}

IoResult<void> BlockCompressor::stack(const StoreReader& reader) {
  if (same_thread_) return same_thread_->stack(reader);
  // The message carries its own copy of the reader, since the thread may use it after this call
  // has returned.
  return send(StackStore{reader});
}

IoResult<void> BlockCompressor::close() {
  if (same_thread_) {
    // Moved out and reset first, so a second close finds neither member set and gets the error
    // below.
    BlockCompressorImpl impl = std::move(*same_thread_);
    same_thread_.reset();
    return std::move(impl).close();
  }
  if (!dedicated_) return make_error(IoError::custom(IoErrorKind::Other, "Thread already joined."));
  // Dropping the sender ends the receive loop; the thread then writes the index and the footers,
  // and join waits for that.
  dedicated_->sender.reset();
  return join();
}

}  // namespace korvane
