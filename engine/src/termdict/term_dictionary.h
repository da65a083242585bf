#pragma once

// The dictionary of one field: a transducer from term value bytes to term
// ordinals, then the TermInfo store of those ordinals.
//
//   FST | term info store | store length L: u64 LE | version: u32 LE (1)
//
// The field serializer appends the dictionary type (u32 LE, Fst = 1) after
// it; open_field_term_dictionary reads that last word.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/src/file_slice.h"
#include "common/src/result.h"
#include "common/src/task_group.h"
#include "common/src/write.h"
#include "engine/src/termdict/term_info.h"
#include "engine/src/termdict/term_info_store.h"
#include "fst/src/fst.h"
#include "fst/src/fst_builder.h"
#include "fst/src/fst_stream.h"

namespace korvane {

inline constexpr uint32_t kTermDictionaryVersion = 1;

enum class DictionaryType : uint32_t { Fst = 1, SSTable = 2 };

// Writes one field's dictionary into a sink that must outlive it. Keys are
// inserted when a term starts, values when it ends, so they pair up by
// ordinal. Owned by one thread.
//
// Given a task group, past kBackgroundAfter keys, the transducer is built
// on a thread of the group from batches of keys, beside the caller's postings; the sink is then
// written by that thread until finish, and by nobody else meanwhile.
class TermDictionaryBuilder {
 public:
  static constexpr uint64_t kBackgroundAfter = 4096;

  // Writes the transducer header at once. The transducer's registry comes
  // from `registries` when given (FstBuilder::create).
  static IoResult<TermDictionaryBuilder> create(Write& writer, TaskGroup* tasks = nullptr,
                                                SpareFstRegistries* registries = nullptr);

  TermDictionaryBuilder(TermDictionaryBuilder&&) noexcept;
  TermDictionaryBuilder& operator=(TermDictionaryBuilder&&) noexcept;
  // Without finish, the dictionary is abandoned unfinished.
  ~TermDictionaryBuilder();

  // A key not above the previous one fails with the transducer's
  // duplicate-key or out-of-order error, as an I/O error of kind Other. A
  // sink error may show only at a later key or at finish.
  IoResult<void> insert_key(std::span<const uint8_t> key);
  IoResult<void> insert_value(const TermInfo& term_info) { return term_info_store_writer_.write_term_info(term_info); }
  // Writes the transducer's end, the store, its length and the version.
  IoResult<void> finish();

  uint64_t num_terms() const { return term_ord_; }

 private:
  struct Background;

  TermDictionaryBuilder(Write& writer, FstBuilder fst_builder, TaskGroup* tasks);

  // Hands the transducer to a new thread; false when none can be started.
  bool start_background();
  IoResult<void> insert_key_in_background(std::span<const uint8_t> key);
  // Sends the remaining keys and waits for the thread to be done with them.
  void stop_background();

  Write* writer_;
  TaskGroup* tasks_;
  // On the heap: the thread works on it while this builder may move.
  std::unique_ptr<FstBuilder> fst_builder_;
  std::unique_ptr<Background> background_;
  TermInfoStoreWriter term_info_store_writer_;
  uint64_t term_ord_ = 0;
};

template <FstAutomaton A>
class TermStreamer;

// Bounds and automaton of a stream over a dictionary. A plain value.
template <FstAutomaton A>
class TermStreamerBuilder {
 public:
  TermStreamerBuilder(FstStreamBuilder<A> fst_stream, TermInfoStore term_info_store)
      : fst_stream_(std::move(fst_stream)), term_info_store_(std::move(term_info_store)) {}

  // Each call replaces the bound on its side.
  TermStreamerBuilder& ge(std::span<const uint8_t> key) { return fst_stream_.ge(key), *this; }
  TermStreamerBuilder& gt(std::span<const uint8_t> key) { return fst_stream_.gt(key), *this; }
  TermStreamerBuilder& le(std::span<const uint8_t> key) { return fst_stream_.le(key), *this; }
  TermStreamerBuilder& lt(std::span<const uint8_t> key) { return fst_stream_.lt(key), *this; }
  TermStreamerBuilder& ge(std::string_view key) { return fst_stream_.ge(key), *this; }
  TermStreamerBuilder& gt(std::string_view key) { return fst_stream_.gt(key), *this; }
  TermStreamerBuilder& le(std::string_view key) { return fst_stream_.le(key), *this; }
  TermStreamerBuilder& lt(std::string_view key) { return fst_stream_.lt(key), *this; }

  // Positioned before the first term.
  TermStreamer<A> into_stream() const { return TermStreamer<A>(fst_stream_.into_stream(), term_info_store_); }

 private:
  FstStreamBuilder<A> fst_stream_;
  TermInfoStore term_info_store_;
};

// The terms of a dictionary in key order, with their ordinals and
// TermInfos. Single-threaded; holds shares of the dictionary's bytes.
template <FstAutomaton A>
class TermStreamer {
 public:
  TermStreamer(FstStream<A> stream, TermInfoStore term_info_store)
      : stream_(std::move(stream)), term_info_store_(std::move(term_info_store)) {
    current_key_.reserve(100);
  }

  // Moves to the next term; false at the end or when the bytes turned out
  // damaged (then error() says so).
  bool advance() {
    if (error_) return false;
    std::optional<FstEntry> entry = stream_.next();
    if (!entry) {
      if (stream_.error()) error_ = IoError::invalid_data("Fst data is corrupted: " + stream_.error()->diagnostic());
      return false;
    }
    // Damaged nodes can list their transitions out of order; callers (the
    // merger above all) rely on strictly increasing keys.
    if (has_term_ && !std::lexicographical_compare(current_key_.begin(), current_key_.end(), entry->key.begin(),
                                                   entry->key.end())) {
      error_ = IoError::invalid_data("Fst data is corrupted: keys out of order");
      return false;
    }
    IoResult<TermInfo> info = term_info_store_.get(entry->output);
    if (!info) {
      error_ = info.error();
      return false;
    }
    current_key_.assign(entry->key.begin(), entry->key.end());
    term_ord_ = entry->output;
    term_info_ = *info;
    has_term_ = true;
    return true;
  }

  // The current term; valid until the next advance.
  std::span<const uint8_t> key() const { return current_key_; }
  uint64_t term_ord() const { return term_ord_; }
  const TermInfo& value() const { return term_info_; }
  const std::optional<IoError>& error() const { return error_; }

 private:
  FstStream<A> stream_;
  TermInfoStore term_info_store_;
  std::vector<uint8_t> current_key_;
  uint64_t term_ord_ = 0;
  TermInfo term_info_;
  std::optional<IoError> error_;
  bool has_term_ = false;
};

// One field's terms, opened for reading. Cheap to copy (copies share the
// bytes); immutable, safe to share between threads.
class TermDictionary {
 public:
  // `slice` ends with the version (the dictionary type already cut off).
  static IoResult<TermDictionary> open(const FileSlice& slice);
  // The dictionary of no terms, built once.
  static TermDictionary empty();

  uint64_t num_terms() const { return term_info_store_.num_terms(); }
  // Damaged transducer bytes met on the way are invalid data.
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const;
  IoResult<std::optional<uint64_t>> term_ord(std::string_view key) const { return term_ord(as_bytes(key)); }
  // `key` is the value bytes of a Term, without its field and type header.
  IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> key) const;
  IoResult<std::optional<TermInfo>> get(std::string_view key) const { return get(as_bytes(key)); }
  IoResult<TermInfo> term_info_from_ord(uint64_t term_ord) const { return term_info_store_.get(term_ord); }

  TermStreamerBuilder<AlwaysMatch> range() const { return {fst_index_.range(), term_info_store_}; }
  TermStreamer<AlwaysMatch> stream() const { return range().into_stream(); }
  // Only the keys `automaton` accepts.
  template <FstAutomaton A>
  TermStreamerBuilder<A> search(A automaton) const {
    return {fst_index_.search(std::move(automaton)), term_info_store_};
  }

  const Fst& fst() const { return fst_index_; }
  const TermInfoStore& term_info_store() const { return term_info_store_; }

 private:
  static std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  Fst fst_index_;
  TermInfoStore term_info_store_;
};

// Opens a field's sub-file of the .term file: its last u32 LE is the
// dictionary type, which must be Fst; the bytes before it are the
// dictionary.
IoResult<TermDictionary> open_field_term_dictionary(const FileSlice& sub_file);

}  // namespace korvane
