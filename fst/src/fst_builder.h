#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/src/result.h"
#include "common/src/write.h"
#include "fst/src/fst_error.h"
#include "fst/src/fst_node.h"
#include "fst/src/fst_registry.h"

namespace korvane {

// Writes a transducer (layout in fst.h) in one pass from keys in strictly
// increasing byte order. A node is written as soon as no later key can
// change it, so memory stays proportional to the longest key plus the
// registry. Owned by one thread; the sink must outlive the builder.
class FstBuilder {
 public:
  // Writes the header to `writer`. With `spare`, the registry is taken
  // from it when one waits there, and given back cleared at the end.
  static IoResult<FstBuilder> create(Write& writer, SpareFstRegistries* spare = nullptr);

  FstBuilder(FstBuilder&&) = default;
  FstBuilder& operator=(FstBuilder&&) = default;
  ~FstBuilder();

  // Keys out of order fail with the duplicate-key or out-of-order error and
  // are not inserted; a sink error fails this and every later call.
  FstResult<void> insert(std::span<const uint8_t> key, uint64_t output) {
    // Inline, so that the caller sees a success with nothing to build: an
    // expected<void, FstError> made out of line is cleared whole each time.
    if (try_insert(key, output)) [[likely]] return {};
    return tl::unexpected(refusal(key));
  }
  FstResult<void> insert(std::string_view key, uint64_t output) {
    return insert(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()), output);
  }

  // Writes the remaining nodes, the root, the key count and the root
  // address, and flushes the sink. The builder takes no keys afterwards.
  IoResult<void> finish();

  // Keys inserted so far.
  uint64_t len() const { return len_; }
  // Bytes produced so far, written to the sink or buffered.
  uint64_t bytes_written() const { return flushed_ + buffer_size_; }

 private:
  // A node along the last key, with the transition toward the next node
  // down, whose target is not written yet. Its transitions are
  // trans_[trans_begin, trans_begin + ntrans): a node gains one only once
  // every node below it is written, so each node's transitions sit on top
  // of its parent's in one shared stack.
  struct Unfinished {
    uint64_t final_output;
    uint64_t last_output;
    // fst_node_hash of the node so far, when hash_valid; moving outputs
    // down the path makes it stale.
    uint64_t hash;
    size_t trans_begin;
    uint32_t ntrans;
    uint8_t last_input;
    bool is_final;
    bool has_last;
    bool hash_valid;
  };

  FstBuilder(Write& writer, SpareFstRegistries* spare);

  // False when the key was refused, or the sink failed now or before.
  bool try_insert(std::span<const uint8_t> key, uint64_t output);
  // Why try_insert refused `key`.
  FstError refusal(std::span<const uint8_t> key) const;

  // Moves outputs along the first `prefix_len` pending transitions, which
  // the key shares; gives what is left of `output` for its suffix.
  uint64_t find_common_prefix_and_set_output(size_t prefix_len, uint64_t output);
  // False when the sink failed; the error is kept in failed_.
  bool compile_from(size_t depth);
  bool flush_or_fail();
  void add_suffix(std::span<const uint8_t> suffix, uint64_t output);
  // Completes the pending transition of `entry`, the top of the path.
  void append_pending(Unfinished& entry, uint64_t addr);
  // A parent's hash and bucket, worked out when the node below it was
  // compiled, with the address that node was foreseen to get.
  struct Ahead {
    uint64_t addr;
    uint64_t hash;
    size_t bucket;
  };
  // Works out `parent`'s Ahead for its pending transition to `addr`, and
  // starts loading its bucket. `parent`, when given, is the node compiled
  // right after this one.
  void look_ahead(const Unfinished* parent, uint64_t addr, Ahead& ahead);
  // Writes the node of `entry`, or finds it written before; gives its
  // address. `ahead_holds`: `ahead` is this node's. `ahead` becomes the
  // parent's.
  uint64_t compile(const Unfinished& entry, const Unfinished* parent, bool ahead_holds, Ahead& ahead);
  // compile for a node that is not final and has one transition, given.
  uint64_t compile_chain(uint8_t input, uint64_t output, uint64_t target, const Unfinished* parent, bool ahead_holds,
                         Ahead& ahead);
  // Makes room for `bytes` more in the buffer.
  void reserve_buffer(size_t bytes) {
    if (buffer_capacity_ - buffer_size_ < bytes) grow_buffer(bytes);
  }
  void grow_buffer(size_t bytes);
  IoResult<void> flush_buffer();

  Write* writer_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_size_ = 0;
  size_t buffer_capacity_ = 0;
  uint64_t flushed_ = 0;
  // stack_[0, depth_) is the path of the last key; entries above are room
  // for the next key.
  std::vector<Unfinished> stack_;
  size_t depth_ = 0;
  std::vector<FstTransition> trans_;
  size_t trans_size_ = 0;
  std::unique_ptr<FstRegistry> registry_;
  SpareFstRegistries* spare_ = nullptr;
  std::unique_ptr<uint8_t[]> last_key_;
  size_t last_key_len_ = 0;
  size_t last_key_capacity_ = 0;
  bool has_last_key_ = false;
  uint64_t last_addr_ = kFstNoAddress;
  uint64_t len_ = 0;
  std::optional<IoError> failed_;
};

}  // namespace korvane
