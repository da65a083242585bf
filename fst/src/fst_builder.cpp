#include "fst/src/fst_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/src/assert.h"
#include "common/src/fixed_width.h"
#include "fst/src/fst.h"

namespace korvane {

namespace {

constexpr size_t kFlushThreshold = 64 * 1024;
// Room for the widest node and the footer, so that the buffer only grows
// when one key's nodes fill more than this past the threshold.
constexpr size_t kBufferCapacity = kFlushThreshold + 2 * fst_node_max_bytes(256);

// Hash of a node just pushed, not final, before its first transition.
const uint64_t kOpenNodeHash = fst_hash_start(false, 0);

// Length of the common prefix of a[0, n) and b[0, n), a word at a time.
size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t diff = load_u64_le(a + i) ^ load_u64_le(b + i);
    if (diff != 0) return i + static_cast<size_t>(std::countr_zero(diff)) / 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

FstBuilder::FstBuilder(Write& writer)
    : writer_(&writer),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferCapacity)),
      buffer_capacity_(kBufferCapacity),
      stack_(64),
      trans_(256),
      registry_(FstRegistry::acquire()) {
  // The root: not final, no pending transition.
  stack_[0] = Unfinished{0, 0, kOpenNodeHash, 0, 0, 0, false, false, true};
  depth_ = 1;
}

FstBuilder::~FstBuilder() { FstRegistry::release(std::move(registry_)); }

IoResult<FstBuilder> FstBuilder::create(Write& writer) {
  FstBuilder builder(writer);
  uint8_t* out = builder.buffer_.get();
  out = fst_put_packed(kFstVersion, 8, out);
  out = fst_put_packed(0, 8, out);
  builder.buffer_size_ = static_cast<size_t>(out - builder.buffer_.get());
  KV_CHECK(builder.flush_buffer());
  return builder;
}

FstResult<void> FstBuilder::insert(std::span<const uint8_t> key, uint64_t output) {
  if (failed_) [[unlikely]] return tl::unexpected(FstError(*failed_));
  // The pending transitions along the path spell the last key, so the
  // common prefix with it is where the path and the key part.
  size_t prefix_len = 0;
  if (has_last_key_) {
    const uint8_t* last = last_key_.get();
    prefix_len = common_prefix(key.data(), last, std::min(key.size(), last_key_len_));
    if (prefix_len == key.size() || (prefix_len < last_key_len_ && key[prefix_len] < last[prefix_len]))
        [[unlikely]] {
      const std::span<const uint8_t> previous(last, last_key_len_);
      if (prefix_len == key.size() && key.size() == last_key_len_) return tl::unexpected(FstError::duplicate_key(key));
      return tl::unexpected(FstError::out_of_order(previous, key));
    }
  }
  if (key.size() > last_key_capacity_) [[unlikely]] {
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(std::max(key.size(), 2 * last_key_capacity_));
    if (prefix_len > 0) std::memcpy(grown.get(), last_key_.get(), prefix_len);
    last_key_ = std::move(grown);
    last_key_capacity_ = std::max(key.size(), 2 * last_key_capacity_);
  }
  if (key.size() > prefix_len) std::memcpy(last_key_.get() + prefix_len, key.data() + prefix_len, key.size() - prefix_len);
  last_key_len_ = key.size();
  has_last_key_ = true;

  if (key.empty()) {
    // Only the first key can be empty.
    len_ = 1;
    stack_[0].is_final = true;
    stack_[0].final_output = output;
    stack_[0].hash_valid = false;
    return {};
  }
  find_common_prefix_and_set_output(prefix_len, output);
  ++len_;
  if (auto compiled = compile_from(prefix_len); !compiled) [[unlikely]] {
    failed_ = compiled.error();
    return tl::unexpected(FstError(compiled.error()));
  }
  add_suffix(key.subspan(prefix_len), output);
  return {};
}

[[gnu::always_inline]] inline void FstBuilder::append_pending(Unfinished& entry, uint64_t addr) {
  KV_ASSERT(entry.has_last, "assertion failed: unfinished.last.is_some()");
  if (trans_size_ == trans_.size()) [[unlikely]] trans_.resize(2 * trans_.size());
  FstTransition& t = trans_[trans_size_++];
  t.input = entry.last_input;
  t.output = entry.last_output;
  t.addr = addr;
  ++entry.ntrans;
  entry.hash = fst_hash_add(entry.hash, entry.last_input, entry.last_output, addr);
  entry.has_last = false;
}

[[gnu::always_inline]] inline uint64_t FstBuilder::compile(const Unfinished& entry, const Unfinished* parent) {
  if (entry.is_final && entry.ntrans == 0 && entry.final_output == 0) return kFstEmptyAddress;
  const FstBuilderNode node{entry.is_final, entry.final_output, trans_.data() + entry.trans_begin, entry.ntrans};
  const uint64_t hash = entry.hash_valid ? entry.hash : fst_node_hash(node);
  // The node is written before the lookup and taken back if an equal one
  // was written earlier. Its address is then known in time to start loading
  // the parent's bucket while this lookup waits for its own.
  reserve_buffer(fst_node_max_bytes(entry.ntrans));
  const size_t mark = buffer_size_;
  uint8_t* end = write_fst_node(node, flushed_ + mark, last_addr_, buffer_.get() + mark);
  buffer_size_ = static_cast<size_t>(end - buffer_.get());
  const uint64_t addr = flushed_ + buffer_size_ - 1;
  if (parent != nullptr && parent->hash_valid) {
    registry_->prefetch(fst_hash_add(parent->hash, parent->last_input, parent->last_output, addr),
                        !parent->is_final && parent->ntrans == 0);
  }
  const FstRegistry::Entry found = registry_->find(node, hash);
  if (found.found) {
    buffer_size_ = mark;
    return found.addr;
  }
  last_addr_ = addr;
  registry_->set_address(found.cell, addr);
  return addr;
}

void FstBuilder::find_common_prefix_and_set_output(size_t prefix_len, uint64_t& output) {
  for (size_t i = 0; i < prefix_len; ++i) {
    Unfinished& entry = stack_[i];
    const uint64_t common = std::min(entry.last_output, output);
    const uint64_t extra = entry.last_output - common;
    output -= common;
    entry.last_output = common;
    if (extra > 0) {
      // The node below now carries what the shared transition gave up.
      Unfinished& next = stack_[i + 1];
      if (next.is_final) next.final_output += extra;
      FstTransition* trans = trans_.data() + next.trans_begin;
      for (uint32_t t = 0; t < next.ntrans; ++t) trans[t].output += extra;
      if (next.has_last) next.last_output += extra;
      next.hash_valid = false;
    }
  }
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
      append_pending(entry, addr);
    }
    // The node above is compiled next only when it is popped here too.
    const Unfinished* parent = depth_ > depth + 1 ? &stack_[depth_ - 1] : nullptr;
    addr = compile(entry, parent);
    trans_size_ = entry.trans_begin;
  }
  Unfinished& top = stack_[depth_ - 1];
  if (top.has_last) {
    KV_ASSERT(addr != kFstNoAddress, "assertion failed: addr != NONE_ADDRESS");
    append_pending(top, addr);
  }
  if (buffer_size_ >= kFlushThreshold) KV_CHECK(flush_buffer());
  return {};
}

void FstBuilder::add_suffix(std::span<const uint8_t> suffix, uint64_t output) {
  Unfinished& top = stack_[depth_ - 1];
  KV_ASSERT(!top.has_last, "assertion failed: self.stack[last].last.is_none()");
  top.has_last = true;
  top.last_input = suffix[0];
  top.last_output = output;
  if (depth_ + suffix.size() > stack_.size()) stack_.resize(std::max(depth_ + suffix.size(), 2 * stack_.size()));
  Unfinished* entry = stack_.data() + depth_;
  for (size_t i = 1; i < suffix.size(); ++i) {
    *entry++ = Unfinished{0, 0, kOpenNodeHash, trans_size_, 0, suffix[i], false, true, true};
  }
  *entry = Unfinished{0, 0, fst_hash_start(true, 0), trans_size_, 0, 0, true, false, true};
  depth_ += suffix.size();
}


void FstBuilder::grow_buffer(size_t bytes) {
  const size_t capacity = std::max(buffer_size_ + bytes, 2 * buffer_capacity_);
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  std::memcpy(grown.get(), buffer_.get(), buffer_size_);
  buffer_ = std::move(grown);
  buffer_capacity_ = capacity;
}

IoResult<void> FstBuilder::flush_buffer() {
  if (buffer_size_ == 0) return {};
  KV_CHECK(writer_->write_all(std::span<const uint8_t>(buffer_.get(), buffer_size_)));
  flushed_ += buffer_size_;
  buffer_size_ = 0;
  return {};
}

IoResult<void> FstBuilder::finish() {
  if (failed_) return tl::unexpected(*failed_);
  auto result = [&]() -> IoResult<void> {
    KV_CHECK(compile_from(0));
    KV_ASSERT(depth_ == 1 && !stack_[0].has_last, "assertion failed: self.stack[0].last.is_none()");
    depth_ = 0;
    const uint64_t root_addr = compile(stack_[0], nullptr);
    reserve_buffer(16);
    uint8_t* out = buffer_.get() + buffer_size_;
    out = fst_put_packed(len_, 8, out);
    out = fst_put_packed(root_addr, 8, out);
    buffer_size_ = static_cast<size_t>(out - buffer_.get());
    KV_CHECK(flush_buffer());
    return writer_->flush();
  }();
  // Whatever happened, the builder is done.
  failed_ = result ? IoError::custom(IoErrorKind::Other, "the FST builder was already finished") : result.error();
  return result;
}

}  // namespace korvane
