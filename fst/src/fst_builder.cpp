#include "fst/src/fst_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/src/assert.h"
#include "common/src/fixed_width.h"
#include "fst/src/fst.h"
#include "fst/src/fst_bound.h"

namespace korvane {

namespace {

constexpr size_t kFlushThreshold = 64 * 1024;
// Room for the widest node and the footer, so that the buffer only grows
// when one key's nodes fill more than this past the threshold.
constexpr size_t kBufferCapacity = kFlushThreshold + 2 * fst_node_max_bytes(256);

// No address: what an Ahead holds when nothing was worked out.
constexpr uint64_t kNoAhead = ~uint64_t{0};

// Hash of a node just pushed, not final, before its first transition.
constexpr uint64_t kOpenNodeHash = fst_hash_start(false, 0);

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

// Copies a key's few bytes: a call to memcpy costs more than they do.
void copy_bytes(const uint8_t* from, size_t n, uint8_t* to) {
  for (; n >= 8; n -= 8, from += 8, to += 8) std::memcpy(to, from, 8);
  if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace

FstBuilder::FstBuilder(Write& writer, SpareFstRegistries* spare)
    : writer_(&writer),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferCapacity)),
      buffer_capacity_(kBufferCapacity),
      stack_(64),
      trans_(256),
      spare_(spare) {
  if (spare_ != nullptr) {
    if (std::optional<std::unique_ptr<FstRegistry>> kept = spare_->take()) registry_ = std::move(*kept);
  }
  if (!registry_) registry_ = std::make_unique<FstRegistry>();
  // The root: not final, no pending transition.
  stack_[0] = Unfinished{0, 0, kOpenNodeHash, 0, 0, 0, false, false, true};
  depth_ = 1;
}

FstBuilder::~FstBuilder() {
  // A moved-from builder holds no registry.
  if (spare_ == nullptr || !registry_) return;
  registry_->clear();
  spare_->give(std::move(registry_));
}

IoResult<FstBuilder> FstBuilder::create(Write& writer, SpareFstRegistries* spare) {
  FstBuilder builder(writer, spare);
  uint8_t* out = builder.buffer_.get();
  out = fst_put_packed(kFstVersion, 8, out);
  out = fst_put_packed(0, 8, out);
  builder.buffer_size_ = static_cast<size_t>(out - builder.buffer_.get());
  KV_CHECK(builder.flush_buffer());
  return builder;
}

bool FstBuilder::try_insert(std::span<const uint8_t> key, uint64_t output) {
  if (failed_) [[unlikely]] return false;
  // The pending transitions along the path spell the last key, so the
  // common prefix with it is where the path and the key part.
  size_t prefix_len = 0;
  if (has_last_key_) {
    const uint8_t* last = last_key_.get();
    prefix_len = common_prefix(key.data(), last, std::min(key.size(), last_key_len_));
    if (prefix_len == key.size() || (prefix_len < last_key_len_ && key[prefix_len] < last[prefix_len]))
        [[unlikely]] {
      return false;
    }
  }
  if (key.size() > last_key_capacity_) [[unlikely]] {
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(std::max(key.size(), 2 * last_key_capacity_));
    if (prefix_len > 0) std::memcpy(grown.get(), last_key_.get(), prefix_len);
    last_key_ = std::move(grown);
    last_key_capacity_ = std::max(key.size(), 2 * last_key_capacity_);
  }
  copy_bytes(key.data() + prefix_len, key.size() - prefix_len, last_key_.get() + prefix_len);
  last_key_len_ = key.size();
  has_last_key_ = true;

  if (key.empty()) {
    // Only the first key can be empty.
    len_ = 1;
    stack_[0].is_final = true;
    stack_[0].final_output = output;
    stack_[0].hash_valid = false;
    return true;
  }
  output = find_common_prefix_and_set_output(prefix_len, output);
  ++len_;
  if (!compile_from(prefix_len)) [[unlikely]] return false;
  add_suffix(key.subspan(prefix_len), output);
  return true;
}

FstError FstBuilder::refusal(std::span<const uint8_t> key) const {
  if (failed_) return FstError(*failed_);
  // A refused key left the last key as it was.
  const std::span<const uint8_t> previous(last_key_.get(), last_key_len_);
  if (compare_key_bytes(key, previous) == 0) return FstError::duplicate_key(key);
  return FstError::out_of_order(previous, key);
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

[[gnu::always_inline]] inline void FstBuilder::look_ahead(const Unfinished* parent, uint64_t addr, Ahead& ahead) {
  if (parent == nullptr || !parent->hash_valid) {
    ahead.addr = kNoAhead;
    return;
  }
  ahead.addr = addr;
  ahead.hash = fst_hash_add(parent->hash, parent->last_input, parent->last_output, addr);
  ahead.bucket = FstRegistry::bucket_of(ahead.hash);
  registry_->prefetch(ahead.bucket, !parent->is_final && parent->ntrans == 0);
}

[[gnu::always_inline]] inline uint64_t FstBuilder::compile(const Unfinished& entry, const Unfinished* parent,
                                                           bool ahead_holds, Ahead& ahead) {
  if (entry.is_final && entry.ntrans == 0 && entry.final_output == 0) {
    ahead.addr = kNoAhead;
    return kFstEmptyAddress;
  }
  const FstBuilderNode node{entry.is_final, entry.final_output, trans_.data() + entry.trans_begin, entry.ntrans};
  const uint64_t hash = entry.hash_valid ? entry.hash : fst_node_hash(node);
  const size_t bucket = ahead_holds ? ahead.bucket : FstRegistry::bucket_of(hash);
  // The node is written before the lookup and taken back if an equal one
  // was written earlier. Its address is then known in time to start loading
  // the parent's bucket while this lookup waits for its own.
  reserve_buffer(fst_node_max_bytes(entry.ntrans));
  const size_t mark = buffer_size_;
  uint8_t* end = write_fst_node(node, flushed_ + mark, last_addr_, buffer_.get() + mark);
  buffer_size_ = static_cast<size_t>(end - buffer_.get());
  const uint64_t addr = flushed_ + buffer_size_ - 1;
  look_ahead(parent, addr, ahead);
  const FstRegistry::Entry found = registry_->find(node, hash, bucket);
  if (found.found) {
    buffer_size_ = mark;
    return found.addr;
  }
  last_addr_ = addr;
  registry_->set_address(found.cell, addr);
  return addr;
}

[[gnu::always_inline]] inline uint64_t FstBuilder::compile_chain(uint8_t input, uint64_t output, uint64_t target,
                                                                 const Unfinished* parent, bool ahead_holds,
                                                                 Ahead& ahead) {
  // Most nodes of a term dictionary: its bytes are few and their size is
  // known before writing, so the lookup goes first and a hit writes nothing.
  const size_t bucket =
      ahead_holds ? ahead.bucket : FstRegistry::bucket_of(fst_hash_add(kOpenNodeHash, input, output, target));
  const uint64_t lowest = flushed_ + buffer_size_;
  const uint8_t code = fst_common_input_code(input);
  const bool next_node = target == last_addr_ && output == 0;
  uint8_t osize = 0;
  uint8_t tsize = 0;
  uint64_t delta = 0;
  size_t size = code == 0 ? 2 : 1;
  if (!next_node) {
    osize = output == 0 ? 0 : fst_pack_size(output);
    delta = target == kFstEmptyAddress ? 0 : lowest - target;
    tsize = fst_pack_size(delta);
    size += size_t{osize} + tsize + 1;
  }
  const uint64_t addr = lowest + size - 1;
  look_ahead(parent, addr, ahead);
  const FstRegistry::Entry found = registry_->find_chain(bucket, input, output, target);
  if (found.found) return found.addr;
  reserve_buffer(32);
  uint8_t* out = buffer_.get() + buffer_size_;
  if (next_node) {
    if (code == 0) *out++ = input;
    *out = 0xC0 | code;
  } else {
    out = fst_put_packed(output, osize, out);
    out = fst_put_packed(delta, tsize, out);
    *out++ = static_cast<uint8_t>(tsize << 4 | osize);
    if (code == 0) *out++ = input;
    *out = 0x80 | code;
  }
  buffer_size_ += size;
  last_addr_ = addr;
  registry_->set_address(found.cell, addr);
  return addr;
}

[[gnu::always_inline]] inline uint64_t FstBuilder::find_common_prefix_and_set_output(size_t prefix_len,
                                                                                     uint64_t output) {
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
  return output;
}


bool FstBuilder::compile_from(size_t depth) {
  // The address returned by the last compile of this loop; it can be 0 (an
  // unwritten empty final node) or a node found in the registry, unlike
  // last_addr_, which only a written node changes.
  uint64_t addr = kFstNoAddress;
  // What the last compile worked out for the node popped next; it holds
  // when that compile wrote its node, at the address it foresaw.
  Ahead ahead{kNoAhead, 0, 0};
  // Locals, which the node bytes written below cannot alias.
  Unfinished* const stack = stack_.data();
  size_t top = depth_ - 1;
  for (; top > depth; --top) {
    Unfinished& entry = stack[top];
    // The node above is compiled next only when it is popped here too.
    const Unfinished* parent = top - 1 > depth ? &stack[top - 1] : nullptr;
    const bool ahead_holds = addr == ahead.addr;
    if (addr == kFstNoAddress) {
      KV_ASSERT(!entry.has_last, "assertion failed: unfinished.last.is_none()");
      addr = compile(entry, parent, false, ahead);
    } else if (!entry.is_final && entry.ntrans == 0) {
      KV_ASSERT(entry.has_last, "assertion failed: unfinished.last.is_some()");
      addr = compile_chain(entry.last_input, entry.last_output, addr, parent, ahead_holds, ahead);
    } else {
      append_pending(entry, addr);
      addr = compile(entry, parent, ahead_holds, ahead);
      trans_size_ = entry.trans_begin;
    }
  }
  depth_ = top + 1;
  Unfinished& last = stack[top];
  if (last.has_last) {
    KV_ASSERT(addr != kFstNoAddress, "assertion failed: addr != NONE_ADDRESS");
    append_pending(last, addr);
  }
  if (buffer_size_ >= kFlushThreshold) [[unlikely]] return flush_or_fail();
  return true;
}

bool FstBuilder::flush_or_fail() {
  IoResult<void> flushed = flush_buffer();
  if (!flushed) failed_ = std::move(flushed.error());
  return flushed.has_value();
}

[[gnu::always_inline]] inline void FstBuilder::add_suffix(std::span<const uint8_t> suffix, uint64_t output) {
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
    if (!compile_from(0)) return tl::unexpected(*failed_);
    KV_ASSERT(depth_ == 1 && !stack_[0].has_last, "assertion failed: self.stack[0].last.is_none()");
    depth_ = 0;
    Ahead none{kNoAhead, 0, 0};
    const uint64_t root_addr = compile(stack_[0], nullptr, false, none);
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
