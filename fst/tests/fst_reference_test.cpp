/*
 * Compares complete transducer bytes from two builders over rows of sorted keys. In the builder
 * defined here, insert follows the prefix shared with the previous key along a stack of unfinished
 * nodes, compile_from freezes the nodes below that prefix, compile looks each one up in a
 * registry, and write appends it if no copy is found. Children are frozen before their parents, so
 * a transition can hold a finished address. finish has to come last, because it compiles the root
 * and appends the footer.
 */
#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fst/tests/fst_test_util.h"

namespace korvane {
namespace {

using fst_test::build_bytes;

// The builder written the plain way: one vector per node, a registry of
// whole node copies with its buckets reordered by rotation, every node
// hashed from scratch. Slow, but easy to check by reading; the real
// builder must give the same bytes for every input.
class ReferenceBuilder {
 public:
  ReferenceBuilder() : cells_(kTableSize * kMruSize) {
    put_u64(2);
    put_u64(0);
    stack_.push_back(Unfinished{});
  }

  // Requires: keys strictly increasing.
  void insert(const std::string& key, uint64_t out) {
    // In increasing order the empty key can only come first, so the count is set to 1. Its output
    // goes on the root itself, as there is no transition to carry it.
    if (key.empty()) {
      len_ = 1;
      stack_[0].node.is_final = true;
      stack_[0].node.final_output = out;
      return;
    }
    size_t i = 0;
    // Because keys strictly increase, a new key is never a prefix of the one before it, so this
    // loop stops while key[i] is still a real byte.
    while (i < key.size() && stack_[i].last && stack_[i].last->input == static_cast<uint8_t>(key[i])) {
      Pending& last = *stack_[i].last;
      // The shared transition keeps the smaller output and the rest moves down one node, so
      // earlier keys keep their sums. With "ab" 5 and then "ac" 3, 'a' drops to 3, 'b' receives 2
      // and 'c' is left with 0.
      const uint64_t common = std::min(last.output, out);
      const uint64_t extra = last.output - common;
      out -= common;
      last.output = common;
      if (extra > 0) {
        Unfinished& next = stack_[i + 1];
        // A key that ends at this node passes through none of its transitions, so its share goes
        // into the final output.
        if (next.node.is_final) next.node.final_output += extra;
        for (Trans& t : next.node.trans) t.output += extra;
        if (next.last) next.last->output += extra;
      }
      ++i;
    }
    ++len_;
    // Leaves exactly i + 1 nodes, so back() below is the node where the two keys part.
    compile_from(i);
    stack_.back().last = Pending{static_cast<uint8_t>(key[i]), out};
    for (size_t j = i + 1; j < key.size(); ++j) {
      Unfinished next;
      next.last = Pending{static_cast<uint8_t>(key[j]), 0};
      stack_.push_back(next);
    }
    Unfinished leaf;
    leaf.node.is_final = true;
    stack_.push_back(leaf);
  }

  std::vector<uint8_t> finish() {
    // Only the root stays on the stack. Without keys it is not final and has no transitions, and
    // is still written, as three zero bytes.
    compile_from(0);
    const uint64_t root = compile(stack_[0].node);
    put_u64(len_);
    put_u64(root);
    return out_;
  }

 private:
  static constexpr size_t kTableSize = 10000;
  static constexpr size_t kMruSize = 2;
  // Marks "no address". It cannot clash: 0 stands for the empty final node, and written nodes lie
  // after the 16 header bytes.
  static constexpr uint64_t kNone = 1;

  struct Trans {
    uint8_t input;
    uint64_t output;
    uint64_t addr;
    bool operator==(const Trans&) const = default;
  };
  // Equality covers the target addresses too, so two nodes match only if their children were
  // already merged to the same addresses.
  struct Node {
    bool is_final = false;
    uint64_t final_output = 0;
    std::vector<Trans> trans;
    bool operator==(const Node&) const = default;
  };
  struct Pending {
    uint8_t input;
    uint64_t output;
  };
  struct Unfinished {
    Node node;
    // The transition still open on the path of the latest key; it has no address until the node
    // below it is compiled.
    std::optional<Pending> last;
  };
  struct Cell {
    Node node;
    uint64_t addr = kNone;
  };

  // Pops from the deepest node up to depth + 1, handing each compiled address to the transition of
  // the node above. The deepest node has no open transition, which is why addr starts as kNone.
  void compile_from(size_t depth) {
    uint64_t addr = kNone;
    while (stack_.size() > depth + 1) {
      Unfinished popped = stack_.back();
      stack_.pop_back();
      if (addr != kNone) popped.node.trans.push_back(Trans{popped.last->input, popped.last->output, addr});
      addr = compile(popped.node);
    }
    Unfinished& top = stack_.back();
    if (top.last && addr != kNone) {
      top.node.trans.push_back(Trans{top.last->input, top.last->output, addr});
      top.last.reset();
    }
  }

  uint64_t compile(const Node& node) {
    // The empty final node is never written; address 0 stands for it.
    if (node.is_final && node.trans.empty() && node.final_output == 0) return 0;
    uint64_t hash = 0xcbf29ce484222325;
    auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * 0x100000001b3; };
    mix(node.is_final ? 1 : 0);
    mix(node.final_output);
    for (const Trans& t : node.trans) {
      mix(t.input);
      mix(t.output);
      mix(t.addr);
    }
    // The registry forgets nodes, so which duplicates are reused depends on the hash, the table
    // size and the order in a bucket. Changing one of these can change the bytes.
    const auto bucket = cells_.begin() + static_cast<std::ptrdiff_t>((hash % kTableSize) * kMruSize);
    for (size_t pos = 0; pos < kMruSize; ++pos) {
      // An unused cell holds a default node, which equals the root of a transducer without keys;
      // the address check keeps that from being a hit.
      if (bucket[pos].addr != kNone && bucket[pos].node == node) {
        std::rotate(bucket, bucket + pos, bucket + pos + 1);
        return bucket[0].addr;
      }
    }
    // Brings the least recently used cell to the front, where it is overwritten, and moves the
    // newer one back.
    std::rotate(bucket, bucket + kMruSize - 1, bucket + kMruSize);
    write(node);
    bucket[0].node = node;
    bucket[0].addr = last_addr_;
    return last_addr_;
  }

  // Zero still takes one byte; 255 gives 1 and 256 gives 2. The limit of 8 also keeps the shift
  // below 64.
  static uint8_t pack_size(uint64_t value) {
    uint8_t size = 1;
    while (size < 8 && value >= (uint64_t{1} << (8 * size))) ++size;
    return size;
  }
  void pack(uint64_t value, uint8_t size) {
    for (uint8_t i = 0; i < size; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void put_u64(uint64_t value) { pack(value, 8); }
  // Codes are positions counted from 1, so 't' is 1 and 'a' is 5, and 0 means the input byte must
  // be stored. The 63 characters fit the low six bits of the state byte.
  static uint8_t code_of(uint8_t byte) {
    static const std::string common = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
    const size_t at = common.find(static_cast<char>(byte));
    return at == std::string::npos ? 0 : static_cast<uint8_t>(at + 1);
  }

  void write(const Node& node) {
    const uint64_t lowest = out_.size();
    // Targets are stored as distances back from the node's first byte. A written target lies below
    // it, so its distance is at least 1 and 0 is free for the empty final node.
    auto delta = [lowest](const Trans& t) { return t.addr == 0 ? 0 : lowest - t.addr; };
    const size_t n = node.trans.size();
    if (n == 1 && !node.is_final) {
      const Trans& t = node.trans[0];
      const uint8_t code = code_of(t.input);
      // The target is the node written just before and there is no output, so neither a distance
      // nor a sizes byte is needed.
      if (t.addr == last_addr_ && t.output == 0) {
        if (code == 0) out_.push_back(t.input);
        out_.push_back(0xC0 | code);
      } else {
        const uint8_t osize = t.output == 0 ? 0 : pack_size(t.output);
        const uint8_t tsize = pack_size(delta(t));
        pack(t.output, osize);
        pack(delta(t), tsize);
        out_.push_back(static_cast<uint8_t>(tsize << 4 | osize));
        if (code == 0) out_.push_back(t.input);
        out_.push_back(0x80 | code);
      }
    } else {
      // One width serves all outputs of the node and another all distances, so the widest value
      // decides. If every output is zero, none is stored and the size is recorded as 0.
      uint8_t osize = pack_size(node.final_output);
      bool any_outputs = node.final_output != 0;
      uint8_t tsize = 0;
      for (const Trans& t : node.trans) {
        osize = std::max(osize, pack_size(t.output));
        any_outputs = any_outputs || t.output != 0;
        tsize = std::max(tsize, pack_size(delta(t)));
      }
      if (any_outputs) {
        if (node.is_final) pack(node.final_output, osize);
        // Transitions are written last to first, which puts the first one nearest the state byte
        // at the end of the node.
        for (size_t i = n; i-- > 0;) pack(node.trans[i].output, osize);
      }
      for (size_t i = n; i-- > 0;) pack(delta(node.trans[i]), tsize);
      for (size_t i = n; i-- > 0;) out_.push_back(node.trans[i].input);
      if (n > 32) {
        // Maps an input byte to its transition's position, with 255 for absent inputs. With 256
        // transitions no input is absent, and 255 is then a real position.
        std::vector<uint8_t> index(256, 255);
        for (size_t i = 0; i < n; ++i) index[node.trans[i].input] = static_cast<uint8_t>(i);
        out_.insert(out_.end(), index.begin(), index.end());
      }
      out_.push_back(static_cast<uint8_t>((any_outputs ? osize : 0) | tsize << 4));
      const uint8_t final_bit = node.is_final ? 0x40 : 0;
      // Counts from 1 to 63 fit in the state byte; others get a byte of their own below it. 256
      // does not fit in that byte and is written as 1, which is unambiguous because a real count
      // of 1 never gets there.
      if (n >= 1 && n <= 63) {
        out_.push_back(static_cast<uint8_t>(n) | final_bit);
      } else {
        out_.push_back(n == 256 ? 1 : static_cast<uint8_t>(n));
        out_.push_back(final_bit);
      }
    }
    // A node's address is that of its last byte, the state byte.
    last_addr_ = out_.size() - 1;
  }

  std::vector<uint8_t> out_;
  std::vector<Unfinished> stack_;
  std::vector<Cell> cells_;
  uint64_t last_addr_ = kNone;
  uint64_t len_ = 0;
};

std::vector<uint8_t> reference_bytes(const std::vector<std::pair<std::string, uint64_t>>& entries) {
  ReferenceBuilder builder;
  for (const auto& [key, output] : entries) builder.insert(key, output);
  return builder.finish();
}

TEST(FstReferenceTest, BytesAgreeWithThePlainBuilder) {
  std::mt19937_64 rng(7);
  // The set sorts the keys and drops duplicates, as the builders need; the length range must allow
  // `count` distinct keys.
  auto random_keys = [&rng](size_t count, size_t min_len, size_t max_len, auto next_byte) {
    std::set<std::string> keys;
    while (keys.size() < count) {
      std::string key(min_len + rng() % (max_len - min_len + 1), '\0');
      for (char& c : key) c = static_cast<char>(next_byte());
      keys.insert(key);
    }
    return std::vector<std::string>(keys.begin(), keys.end());
  };
  // Three draws in four come from 'a' to 'f', so keys share many prefixes and endings.
  auto letter = [&rng] { return 'a' + (rng() % 4 != 0 ? rng() % 6 : rng() % 26); };
  auto any_byte = [&rng] { return rng() % 256; };
  auto few_bytes = [&rng] { return "ab"[rng() % 2]; };

  std::vector<std::string> wide;  // nodes of 33 to 256 transitions
  for (int first = 0; first < 256; first += 3) {
    for (int second = 0; second < (first % 7 == 0 ? 256 : 40); ++second) {
      wide.push_back(std::string{static_cast<char>(first), static_cast<char>(second)});
    }
  }
  std::vector<std::string> long_keys;  // deeper than the stack's first room
  for (int i = 0; i < 300; ++i) long_keys.push_back(std::string(40 + i % 90, 'q') + std::to_string(1000 + i * 13));
  // The run of 'q' starts over at 40 every 90 keys, so the keys are not generated in order.
  std::sort(long_keys.begin(), long_keys.end());
  long_keys.erase(std::unique(long_keys.begin(), long_keys.end()), long_keys.end());

  enum class Outputs { Ordinals, Zero, Random, Large };
  struct Row {
    const char* name;
    std::vector<std::string> keys;
    Outputs outputs;
  };
  // Braced lists are evaluated from left to right, so the rows draw from rng in a fixed order;
  // moving a random row changes the keys of others.
  std::vector<Row> rows = {
      {"letters, ordinals", random_keys(30000, 1, 12, letter), Outputs::Ordinals},
      {"letters, random outputs", random_keys(30000, 1, 12, letter), Outputs::Random},
      {"letters, no outputs", random_keys(20000, 2, 9, letter), Outputs::Zero},
      {"bytes, large outputs", random_keys(20000, 1, 5, any_byte), Outputs::Large},
      {"two letters, random outputs", random_keys(3000, 1, 16, few_bytes), Outputs::Random},
      {"wide nodes, ordinals", wide, Outputs::Ordinals},
      {"wide nodes, random outputs", wide, Outputs::Random},
      {"long keys, random outputs", long_keys, Outputs::Random},
      {"one key", {"only"}, Outputs::Ordinals},
      {"nothing", {}, Outputs::Ordinals},
  };
  // The empty key first, with and without an output.
  for (Outputs outputs : {Outputs::Zero, Outputs::Random}) {
    std::vector<std::string> keys = random_keys(500, 1, 6, letter);
    // The random keys have at least one byte, so the empty key is no duplicate and belongs in
    // front.
    keys.insert(keys.begin(), "");
    rows.push_back({"empty key first", keys, outputs});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<std::string, uint64_t>> entries;
    for (size_t i = 0; i < row.keys.size(); ++i) {
      uint64_t output = 0;
      switch (row.outputs) {
        case Outputs::Ordinals: output = i; break;
        case Outputs::Zero: output = 0; break;
        // A third of the outputs are forced to zero, so nodes with and without outputs are mixed.
        case Outputs::Random: output = rng() % 3 == 0 ? 0 : rng() % 100000; break;
        case Outputs::Large: output = rng() >> (rng() % 64); break;
      }
      entries.emplace_back(row.keys[i], output);
    }
    const std::vector<uint8_t> expected = reference_bytes(entries);
    const std::vector<uint8_t> got = build_bytes(entries);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

}  // namespace
}  // namespace korvane
