#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/src/channel.h"
#include "common/src/counting_writer.h"
#include "common/src/result.h"
#include "common/src/task_group.h"
#include "engine/src/directory/write_handle.h"
#include "engine/src/index/index_settings.h"
#include "engine/src/store/skip_index_builder.h"
#include "engine/src/store/store_reader.h"

namespace korvane {

// Compresses closed blocks, writes them to the store file and records their
// checkpoints; finishes the file with the skip index and the footers.
// Owns the output. Used by one thread: the writer's or the compressor's.
class BlockCompressorImpl {
 public:
  BlockCompressorImpl(Compressor compressor, WriteHandle output);

  // Requires: num_docs > 0.
  IoResult<void> compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs);
  // Appends the stored blocks of `reader` unchanged, with their checkpoints
  // shifted behind what is written so far. A damaged source store or one
  // with another compressor is refused before anything is written.
  IoResult<void> stack(const StoreReader& reader);
  // Writes the skip index, the doc store footer and the common footer.
  IoResult<void> close() &&;

 private:
  Compressor compressor_;
  CountingWriter<WriteHandle> output_;
  SkipIndexBuilder skip_index_builder_;
  uint32_t first_doc_in_block_ = 0;
  std::vector<uint8_t> intermediary_buffer_;
};

// Hands closed blocks to a BlockCompressorImpl: directly, or through a
// channel of 3 messages to the thread "docstore-compressor-thread". Owned
// by the store writer; used by one thread.
class BlockCompressor {
 public:
  static constexpr size_t kChannelCapacity = 3;

  // On a thread of `tasks`, or on the caller's without a group.
  static IoResult<BlockCompressor> create(Compressor compressor, WriteHandle output, TaskGroup* tasks);
  BlockCompressor(BlockCompressor&&) noexcept;
  BlockCompressor& operator=(BlockCompressor&&) = delete;
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;
  // Without close, the file is abandoned unfinished and a compressor thread
  // is joined.
  ~BlockCompressor();

  IoResult<void> compress_block_and_write(std::vector<uint8_t> block, uint32_t num_docs);
  IoResult<void> stack(const StoreReader& reader);
  IoResult<void> close();

 private:
  struct CompressBlock {
    std::vector<uint8_t> block;
    uint32_t num_docs;
  };
  struct StackStore {
    StoreReader reader;
  };
  using Message = std::variant<CompressBlock, StackStore>;

  // What the compressor thread leaves behind for the joining side.
  struct ThreadState {
    std::atomic<bool> abandoned{false};
    IoResult<void> result;
    bool panicked = false;
  };

  struct Dedicated {
    std::optional<Sender<Message>> sender;
    Task thread;
    std::shared_ptr<ThreadState> state;
    bool joined = false;
  };

  BlockCompressor() = default;
  static void run_thread(BlockCompressorImpl impl, Receiver<Message> receiver, ThreadState& state);
  IoResult<void> send(Message message);
  IoResult<void> join();

  std::optional<BlockCompressorImpl> same_thread_;
  std::unique_ptr<Dedicated> dedicated_;
};

}  // namespace korvane
