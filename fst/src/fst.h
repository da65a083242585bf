#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/src/owned_bytes.h"
#include "fst/src/fst_automaton.h"
#include "fst/src/fst_error.h"
#include "fst/src/fst_node.h"

namespace korvane {

template <FstAutomaton A>
class FstStreamBuilder;

// File layout, integers little-endian:
//
//   u64 version (2; 1 also read)  u64 fst type  | nodes ... |  u64 number of keys  u64 root address
//
// Nodes are described in fst_node.h.
inline constexpr uint64_t kFstVersion = 2;
inline constexpr size_t kFstHeaderLen = 16;
inline constexpr size_t kFstFooterLen = 16;

// An immutable finite state transducer from sorted byte keys to u64 outputs,
// read in place from its bytes. Copies share the bytes; safe to share
// between threads.
//
// It is also the automaton of its own key set (state: the node address
// reached, none once a byte left the set), for intersecting with other
// transducers' streams.
class Fst {
 public:
  // The transducer of no keys.
  Fst();

  // Checks the header and footer. Nodes are decoded, and checked, only
  // when a lookup or stream reaches them.
  static FstResult<Fst> open(OwnedBytes data);

  // The output of `key`, none when it is not in the set, or the format
  // error when the walk meets bytes that are no node.
  FstResult<std::optional<uint64_t>> get(std::span<const uint8_t> key) const;
  FstResult<std::optional<uint64_t>> get(std::string_view key) const {
    return get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  }

  FstResult<FstNode> root() const { return node(root_addr_); }
  FstResult<FstNode> node(uint64_t addr) const;
  // The fast form for walks: false when the bytes at `addr` are no node.
  bool decode_node(uint64_t addr, FstNode* out) const {
    return FstNode::decode(data_.data(), data_.len(), version_, addr, out);
  }

  uint64_t version() const { return version_; }
  uint64_t fst_type() const { return fst_type_; }
  uint64_t root_addr() const { return root_addr_; }
  // Number of keys.
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // Valid while any copy of this Fst lives.
  const OwnedBytes& as_bytes() const { return data_; }

  // Streams (fst_stream.h): every key in order, or the keys `automaton`
  // accepts.
  FstStreamBuilder<AlwaysMatch> range() const;
  template <FstAutomaton A>
  FstStreamBuilder<A> search(A automaton) const;

  // Automaton of the key set. Bytes that are no node end the walk, as a
  // byte outside the set would.
  using State = std::optional<uint64_t>;
  State start() const { return root_addr_; }
  bool is_match(const State& state) const;
  bool can_match(const State& state) const { return state.has_value(); }
  State accept(const State& state, uint8_t byte) const;

 private:
  OwnedBytes data_;
  uint64_t version_ = kFstVersion;
  uint64_t fst_type_ = 0;
  uint64_t root_addr_ = kFstEmptyAddress;
  uint64_t len_ = 0;
};

}  // namespace korvane
