#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/src/result.h"
#include "fst/src/fst_automaton.h"
#include "fst/src/fst_bound.h"
#include "sstable/src/delta_reader.h"
#include "sstable/src/sstable_dictionary.h"

namespace korvane {

// Walks the entries of a dictionary in key order between two bounds,
// optionally keeping only the keys an automaton accepts (static dispatch).
// All its blocks were read when it was opened. Single-threaded; the
// dictionary's table stays alive with it.
template <class Kind, class Automaton = AlwaysMatch>
class SSTableStreamer {
 public:
  using Value = typename Kind::Value;

  // The entries with lower <= key < upper (an absent bound is open), reading
  // only the blocks that can hold them.
  static IoResult<SSTableStreamer> open_range(const SSTableDictionary<Kind>& dictionary,
                                              std::optional<std::span<const uint8_t>> lower_inclusive,
                                              std::optional<std::span<const uint8_t>> upper_exclusive)
    requires std::is_same_v<Automaton, AlwaysMatch>
  {
    auto builder = dictionary.range();
    if (lower_inclusive) builder.ge(*lower_inclusive);
    if (upper_exclusive) builder.lt(*upper_exclusive);
    return builder.into_stream();
  }

  // Moves to the next entry; false at the end of the range, and also when a
  // damaged block stops the walk (then error() holds the reason).
  bool advance() {
    auto advanced = try_advance();
    return advanced && *advanced;
  }

  // The same, reporting a damaged block as its error.
  IoResult<bool> try_advance() {
    if (done_) {
      if (error_) return make_error(*error_);
      return false;
    }
    auto advanced = next_entry();
    if (!advanced) {
      error_ = advanced.error();
      done_ = true;
    }
    return advanced;
  }

  // The current key; valid until the next advance.
  std::span<const uint8_t> key() const { return key_; }
  uint64_t term_ord() const { return term_ord_; }
  Value value() const { return reader_.value(); }
  const std::optional<IoError>& error() const { return error_; }

 private:
  friend class SSTableStreamerBuilder<Kind, Automaton>;

  IoResult<bool> next_entry() {
    for (;;) {
      const bool has_entry = KV_TRY(reader_.advance());
      if (!has_entry) {
        done_ = true;
        return false;
      }
      ++term_ord_;
      const size_t keep = reader_.common_prefix_len();
      const std::span<const uint8_t> suffix = reader_.suffix();
      key_.resize(keep);
      key_.insert(key_.end(), suffix.begin(), suffix.end());
      bool accepted = true;
      if constexpr (!std::is_same_v<Automaton, AlwaysMatch>) {
        states_.resize(keep + 1);
        for (uint8_t byte : suffix) {
          const auto& state = states_.back();
          states_.push_back(automaton_.can_match(state) ? automaton_.accept(state, byte) : state);
        }
        accepted = automaton_.is_match(states_.back());
      }
      if (!lower_.is_unbounded()) {
        if (lower_.subceeded_by(key_)) continue;
        lower_ = FstBound::unbounded();
      }
      if (upper_.exceeded_by(key_)) {
        done_ = true;
        return false;
      }
      if (accepted) return true;
    }
  }

  SSTableStreamer(DeltaReader<typename Kind::ValueReader> reader, FstBound lower, FstBound upper,
                  uint64_t first_ordinal, Automaton automaton)
      : reader_(std::move(reader)),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        term_ord_(first_ordinal - 1),
        automaton_(std::move(automaton)) {
    if constexpr (!std::is_same_v<Automaton, AlwaysMatch>) states_.push_back(automaton_.start());
  }

  DeltaReader<typename Kind::ValueReader> reader_;
  FstBound lower_;
  FstBound upper_;
  std::vector<uint8_t> key_;
  // Wraps to the first ordinal on the first entry.
  uint64_t term_ord_;
  Automaton automaton_;
  // states_[i]: the automaton's state after the first i bytes of the key.
  std::vector<typename Automaton::State> states_;
  bool done_ = false;
  std::optional<IoError> error_;
};

// Sets the bounds of a stream; each call replaces the bound on its side.
template <class Kind, class Automaton = AlwaysMatch>
class SSTableStreamerBuilder {
 public:
  SSTableStreamerBuilder(SSTableDictionary<Kind> dictionary, Automaton automaton)
      : dictionary_(std::move(dictionary)), automaton_(std::move(automaton)) {}

  SSTableStreamerBuilder& ge(std::span<const uint8_t> key) { return set(lower_, FstBound::included(key)); }
  SSTableStreamerBuilder& gt(std::span<const uint8_t> key) { return set(lower_, FstBound::excluded(key)); }
  SSTableStreamerBuilder& le(std::span<const uint8_t> key) { return set(upper_, FstBound::included(key)); }
  SSTableStreamerBuilder& lt(std::span<const uint8_t> key) { return set(upper_, FstBound::excluded(key)); }
  SSTableStreamerBuilder& ge(std::string_view key) { return set(lower_, FstBound::included(key)); }
  SSTableStreamerBuilder& gt(std::string_view key) { return set(lower_, FstBound::excluded(key)); }
  SSTableStreamerBuilder& le(std::string_view key) { return set(upper_, FstBound::included(key)); }
  SSTableStreamerBuilder& lt(std::string_view key) { return set(upper_, FstBound::excluded(key)); }

  // Reads, in one read, the blocks from the lower bound's to the upper
  // bound's.
  IoResult<SSTableStreamer<Kind, Automaton>> into_stream() const {
    const SSTableIndex& index = dictionary_.sstable_index();
    const FileSlice& data = dictionary_.sstable_data();
    uint64_t start = 0;
    uint64_t first_ordinal = 0;
    uint64_t end = data.len();
    bool empty = false;
    if (!lower_.is_unbounded()) {
      const auto block = KV_TRY(index.get_block_with_key(lower_.key()));
      if (block) {
        start = block->byte_range.start;
        first_ordinal = block->first_ordinal;
      } else {
        empty = true;
      }
    }
    if (!upper_.is_unbounded()) {
      const auto block = KV_TRY(index.get_block_with_key(upper_.key()));
      if (block) end = block->byte_range.end;
    }
    if (end > data.len()) return make_error(sstable_corruption());
    // A lower bound past the upper bound's block selects nothing.
    if (start > end) empty = true;
    OwnedBytes bytes;
    if (!empty) bytes = KV_TRY(data.read_bytes_slice(static_cast<size_t>(start), static_cast<size_t>(end)));
    return SSTableStreamer<Kind, Automaton>(DeltaReader<typename Kind::ValueReader>(
                                                BlockReader(std::move(bytes), dictionary_.decompression_contexts())),
                                            lower_, upper_, first_ordinal, automaton_);
  }

 private:
  SSTableStreamerBuilder& set(FstBound& side, FstBound bound) {
    side = std::move(bound);
    return *this;
  }

  SSTableDictionary<Kind> dictionary_;
  Automaton automaton_;
  FstBound lower_;
  FstBound upper_;
};

template <class Kind>
IoResult<SSTableStreamer<Kind, AlwaysMatch>> SSTableDictionary<Kind>::stream() const {
  return range().into_stream();
}

template <class Kind>
SSTableStreamerBuilder<Kind, AlwaysMatch> SSTableDictionary<Kind>::range() const {
  return SSTableStreamerBuilder<Kind, AlwaysMatch>(*this, AlwaysMatch{});
}

template <class Kind>
template <class Automaton>
SSTableStreamerBuilder<Kind, Automaton> SSTableDictionary<Kind>::search(Automaton automaton) const {
  return SSTableStreamerBuilder<Kind, Automaton>(*this, std::move(automaton));
}

}  // namespace korvane
