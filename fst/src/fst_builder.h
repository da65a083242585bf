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
  // Writes the header to `writer`.
  static IoResult<FstBuilder> create(Write& writer);

  FstBuilder(FstBuilder&&) = default;
  FstBuilder& operator=(FstBuilder&&) = default;
  ~FstBuilder();

  // Keys out of order fail with the duplicate-key or out-of-order error and
  // are not inserted; a sink error fails this and every later call.
  FstResult<void> insert(std::span<const uint8_t> key, uint64_t output);
  FstResult<void> insert(std::string_view key, uint64_t output) {
    return insert(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()), output);
  }

  // Writes the remaining nodes, the root, the key count and the root
  // address, and flushes the sink. The builder takes no keys afterwards.
  IoResult<void> finish();

  // Keys inserted so far.
  uint64_t len() const { return len_; }
  // Bytes produced so far, written to the sink or buffered.
  uint64_t bytes_written() const { return flushed_ + buffer_.size(); }

 private:
  // A node along the last key, with the transition toward the next node
  // down, whose target is not written yet.
  struct Unfinished {
    FstBuilderNode node;
    bool has_last = false;
    uint8_t last_input = 0;
    uint64_t last_output = 0;
  };

  explicit FstBuilder(Write& writer);

  Unfinished& push_unfinished(bool is_final, std::optional<uint8_t> pending_input);
  size_t find_common_prefix_and_set_output(std::span<const uint8_t> key, uint64_t& output);
  IoResult<void> compile_from(size_t depth);
  void add_suffix(std::span<const uint8_t> suffix, uint64_t output);
  // `parent`, when given, is the node compiled right after this one, whose
  // pending transition will point here.
  IoResult<uint64_t> compile(const FstBuilderNode& node, const Unfinished* parent);
  IoResult<void> flush_buffer();

  Write* writer_;
  std::vector<uint8_t> buffer_;
  uint64_t flushed_ = 0;
  // stack_[0, depth_) is the path of the last key; entries above keep their
  // allocations for the next key.
  std::vector<Unfinished> stack_;
  size_t depth_ = 0;
  std::unique_ptr<FstRegistry> registry_;
  std::vector<uint8_t> last_key_;
  bool has_last_key_ = false;
  uint64_t last_addr_ = kFstNoAddress;
  uint64_t len_ = 0;
  std::optional<IoError> failed_;
};

}  // namespace korvane
