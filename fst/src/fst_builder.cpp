#include "fst/src/fst_builder.h"

#include <algorithm>

#include "common/src/assert.h"
#include "common/src/fixed_width.h"
#include "fst/src/fst_bound.h"
#include "fst/src/fst.h"

namespace korvane {

namespace {

constexpr size_t kFlushThreshold = 64 * 1024;

// Fills the new transition in place: building it on the stack and copying
// it in stalls on the store-to-load forward of its fields.
void append_transition(FstBuilderNode& node, uint8_t input, uint64_t output, uint64_t addr) {
  FstTransition& t = node.trans.emplace_back();
  t.input = input;
  t.output = output;
  t.addr = addr;
}

}  // namespace

FstBuilder::FstBuilder(Write& writer) : writer_(&writer), registry_(FstRegistry::acquire()) {
  buffer_.reserve(kFlushThreshold + 1024);
  stack_.reserve(64);
  push_unfinished(false, std::nullopt);
}

FstBuilder::~FstBuilder() { FstRegistry::release(std::move(registry_)); }

IoResult<FstBuilder> FstBuilder::create(Write& writer) {
  FstBuilder builder(writer);
  write_u64_le(kFstVersion, builder.buffer_);
  write_u64_le(0, builder.buffer_);
  KV_CHECK(builder.flush_buffer());
  return builder;
}

FstBuilder::Unfinished& FstBuilder::push_unfinished(bool is_final, std::optional<uint8_t> pending_input) {
  if (depth_ == stack_.size()) stack_.emplace_back();
  Unfinished& entry = stack_[depth_++];
  entry.node.is_final = is_final;
  entry.node.final_output = 0;
  entry.node.trans.clear();
  entry.has_last = pending_input.has_value();
  entry.last_input = pending_input.value_or(0);
  entry.last_output = 0;
  return entry;
}

FstResult<void> FstBuilder::insert(std::span<const uint8_t> key, uint64_t output) {
  if (failed_) return tl::unexpected(FstError(*failed_));
  if (has_last_key_) {
    const std::span<const uint8_t> previous(last_key_);
    const int order = compare_key_bytes(key, previous);
    if (order == 0) return tl::unexpected(FstError::duplicate_key(key));
    if (order < 0) return tl::unexpected(FstError::out_of_order(previous, key));
  }
  last_key_.assign(key.begin(), key.end());
  has_last_key_ = true;

  if (key.empty()) {
    // Only the first key can be empty.
    len_ = 1;
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = output;
    return {};
  }
  const size_t prefix_len = find_common_prefix_and_set_output(key, output);
  if (prefix_len == key.size()) {
    KV_ASSERT(output == 0, "assertion failed: out.is_zero()");
    return {};
  }
  ++len_;
  if (auto compiled = compile_from(prefix_len); !compiled) {
    failed_ = compiled.error();
    return tl::unexpected(FstError(compiled.error()));
  }
  add_suffix(key.subspan(prefix_len), output);
  return {};
}

size_t FstBuilder::find_common_prefix_and_set_output(std::span<const uint8_t> key, uint64_t& output) {
  size_t i = 0;
  while (i < key.size() && i + 1 < depth_) {
    Unfinished& entry = stack_[i];
    if (!entry.has_last || entry.last_input != key[i]) break;
    const uint64_t common = std::min(entry.last_output, output);
    const uint64_t extra = entry.last_output - common;
    KV_ASSERT(output >= common, "BUG: underflow subtraction not allowed");
    output -= common;
    entry.last_output = common;
    if (extra > 0) {
      // The node below now carries what the shared transition gave up.
      Unfinished& next = stack_[i + 1];
      if (next.node.is_final) next.node.final_output += extra;
      for (FstTransition& t : next.node.trans) t.output += extra;
      if (next.has_last) next.last_output += extra;
    }
    ++i;
  }
  return i;
}

IoResult<void> FstBuilder::compile_from(size_t depth) {
  // The address returned by the last compile of this loop; it can be 0 (an
  // unwritten empty final node) or a node found in the registry, unlike
  // last_addr_, which only a written node changes.
  uint64_t addr = kFstNoAddress;
  while (depth_ > depth + 1) {
    Unfinished& entry = stack_[--depth_];
    if (addr == kFstNoAddress) {
      KV_ASSERT(!entry.has_last, "assertion failed: unfinished.last.is_none()");
    } else {
      KV_ASSERT(entry.has_last, "assertion failed: unfinished.last.is_some()");
      append_transition(entry.node, entry.last_input, entry.last_output, addr);
      entry.has_last = false;
    }
    // The node above is compiled next only when it is popped here too.
    const Unfinished* parent = depth_ > depth + 1 ? &stack_[depth_ - 1] : nullptr;
    addr = KV_TRY(compile(entry.node, parent));
  }
  Unfinished& top = stack_[depth_ - 1];
  if (top.has_last) {
    KV_ASSERT(addr != kFstNoAddress, "assertion failed: addr != NONE_ADDRESS");
    append_transition(top.node, top.last_input, top.last_output, addr);
    top.has_last = false;
  }
  return {};
}

void FstBuilder::add_suffix(std::span<const uint8_t> suffix, uint64_t output) {
  Unfinished& top = stack_[depth_ - 1];
  KV_ASSERT(!top.has_last, "assertion failed: self.stack[last].last.is_none()");
  top.has_last = true;
  top.last_input = suffix[0];
  top.last_output = output;
  for (size_t i = 1; i < suffix.size(); ++i) push_unfinished(false, suffix[i]);
  push_unfinished(true, std::nullopt);
}

IoResult<uint64_t> FstBuilder::compile(const FstBuilderNode& node, const Unfinished* parent) {
  if (node.is_final && node.trans.empty() && node.final_output == 0) return kFstEmptyAddress;
  // The node is written before the lookup and taken back if an equal one
  // was written earlier. Its address is then known in time to start loading
  // the parent's bucket while this lookup waits for its own.
  const size_t mark = buffer_.size();
  write_fst_node(node, bytes_written(), last_addr_, buffer_);
  const uint64_t addr = bytes_written() - 1;
  if (parent != nullptr) {
    registry_->prefetch(parent->node, FstTransition{parent->last_input, parent->last_output, addr});
  }
  const FstRegistry::Entry entry = registry_->find(node);
  if (entry.found) {
    buffer_.resize(mark);
    return entry.addr;
  }
  last_addr_ = addr;
  registry_->set_address(entry.cell, addr);
  if (buffer_.size() >= kFlushThreshold) KV_CHECK(flush_buffer());
  return addr;
}

IoResult<void> FstBuilder::flush_buffer() {
  if (buffer_.empty()) return {};
  KV_CHECK(writer_->write_all(buffer_));
  flushed_ += buffer_.size();
  buffer_.clear();
  return {};
}

IoResult<void> FstBuilder::finish() {
  if (failed_) return tl::unexpected(*failed_);
  auto result = [&]() -> IoResult<void> {
    KV_CHECK(compile_from(0));
    KV_ASSERT(depth_ == 1 && !stack_[0].has_last, "assertion failed: self.stack[0].last.is_none()");
    depth_ = 0;
    const uint64_t root_addr = KV_TRY(compile(stack_[0].node, nullptr));
    write_u64_le(len_, buffer_);
    write_u64_le(root_addr, buffer_);
    KV_CHECK(flush_buffer());
    return writer_->flush();
  }();
  // Whatever happened, the builder is done.
  failed_ = result ? IoError::custom(IoErrorKind::Other, "the FST builder was already finished") : result.error();
  return result;
}

}  // namespace korvane
