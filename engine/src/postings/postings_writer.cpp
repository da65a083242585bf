#include "engine/src/postings/postings_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "common/src/fixed_width.h"
#include "common/src/prefetch.h"
#include "engine/src/schema/field_type.h"
#include "engine/src/schema/term_type.h"

namespace korvane {

template <class Recorder>
IoResult<void> SpecializedPostingsWriter<Recorder>::subscribe(DocId doc, uint32_t position, const Term& term,
                                                              IndexingContext& ctx) {
  const std::span<const uint8_t> key = term.as_bytes();
  if (key.size() > kMaxTermKeyLen) return {};
  // Held-back tokens of this writer go first, so their terms keep their order.
  KV_CHECK(flush(ctx));
  ++total_num_tokens_;
  return subscribe_hashed(doc, position, key, SharedArenaHashMap::key_hash(key), ctx);
}

template <class Recorder>
inline IoResult<void> SpecializedPostingsWriter<Recorder>::subscribe_hashed(DocId doc, uint32_t position,
                                                                            std::span<const uint8_t> key,
                                                                            uint32_t hash, IndexingContext& ctx) {
  bool is_new = false;
  IoResult<ArenaAddr> stored = ctx.term_index.value_addr_or_insert<Recorder>(key, hash, Recorder{}, is_new);
  if (!stored) [[unlikely]]
    return make_error(stored.error());
  Recorder recorder = ctx.term_index.read<Recorder>(*stored);
  IoResult<void> recorded = recorder.record(ctx.arena, is_new, doc, position);
  ctx.term_index.write(*stored, recorder);
  return recorded;
}

template <class Recorder>
IoResult<void> SpecializedPostingsWriter<Recorder>::index_text(DocId doc, TokenStream& tokens, Term& term_buffer,
                                                               IndexingContext& ctx,
                                                               IndexingPosition& indexing_position) {
  const std::span<const uint8_t> prefix = term_buffer.as_bytes();
  uint32_t end_position = indexing_position.end_position;
  uint32_t num_tokens = 0;
  IoResult<void> result;
  while (tokens.advance()) {
    const Token& token = tokens.token();
    if (prefix.size() + token.text.size() > kMaxTermKeyLen) continue;
    const uint32_t start = indexing_position.end_position + static_cast<uint32_t>(token.position);
    end_position = std::max(end_position, start + static_cast<uint32_t>(token.position_length));
    result = push_token(doc, start, prefix, token.text, ctx);
    if (!result) break;
    ++num_tokens;
  }
  // One position of gap between successive values of a field.
  indexing_position.end_position = end_position + 1;
  indexing_position.num_tokens += num_tokens;
  return result;
}

template <class Recorder>
inline IoResult<void> SpecializedPostingsWriter<Recorder>::push_token(DocId doc, uint32_t position,
                                                                      std::span<const uint8_t> prefix,
                                                                      std::string_view text, IndexingContext& ctx) {
  const size_t len = prefix.size() + text.size();
  PendingToken& slot = pending_at(pushed_);
  if (slot.key.size() < len) [[unlikely]]
    slot.key.resize(std::max<size_t>(len, 64));
  // Keys are at most kMaxTermKeyLen long, so none is cut before hashing.
  slot.hash = copy_and_murmurhash2(slot.key.data(), prefix.data(), prefix.size(),
                                   reinterpret_cast<const uint8_t*>(text.data()), text.size());
  slot.key_len = static_cast<uint32_t>(len);
  slot.position = position;
  slot.doc = doc;
  ctx.term_index.prefetch(slot.hash);
  ++pushed_;
  ++total_num_tokens_;

  const uint64_t queued = pushed_ - subscribed_;
  if (queued > kRecordLag) {
    const PendingToken& token = pending_at(pushed_ - 1 - kRecordLag);
    ctx.term_index.prefetch_record(token.hash, token.key_len, sizeof(Recorder));
  }
  if (queued > kTailLag) {
    const PendingToken& token = pending_at(pushed_ - 1 - kTailLag);
    if (std::optional<Recorder> recorder = ctx.term_index.probable_value<Recorder>(token.hash, token.key_len)) {
      ctx.arena.prefetch_for_write(recorder->list.tail());
    }
  }
  if (queued > kSubscribeLag) return subscribe_pending(pending_at(subscribed_++), ctx);
  return {};
}

template <class Recorder>
IoResult<void> SpecializedPostingsWriter<Recorder>::flush(IndexingContext& ctx) {
  // The last tokens in the queue have not had all their lines asked for.
  for (uint64_t i = subscribed_; i < pushed_; ++i) {
    const PendingToken& token = pending_at(i);
    ctx.term_index.prefetch_record(token.hash, token.key_len, sizeof(Recorder));
  }
  for (uint64_t i = subscribed_; i < pushed_; ++i) {
    const PendingToken& token = pending_at(i);
    if (std::optional<Recorder> recorder = ctx.term_index.probable_value<Recorder>(token.hash, token.key_len)) {
      ctx.arena.prefetch_for_write(recorder->list.tail());
    }
  }
  while (subscribed_ < pushed_) KV_CHECK(subscribe_pending(pending_at(subscribed_++), ctx));
  return {};
}

template <class Recorder>
IoResult<void> SpecializedPostingsWriter<Recorder>::serialize_term(std::span<const uint8_t> term_value,
                                                                   const Recorder& recorder,
                                                                   const IndexingContext& ctx,
                                                                   FieldSerializer& serializer) {
  KV_CHECK(serializer.new_term(term_value, recorder.term_doc_freq(), Recorder::kHasFrequencies));
  KV_CHECK(recorder.serialize(ctx.arena, serializer));
  return serializer.close_term();
}

template <class Recorder>
IoResult<void> SpecializedPostingsWriter<Recorder>::serialize(std::span<const TermEntry> terms,
                                                              std::span<const std::string> /*ordered_paths*/,
                                                              const IndexingContext& ctx,
                                                              FieldSerializer& serializer) {
  // Terms come in key order, their records and lists in arena order: the
  // record of a term some places ahead is asked for, and once it has
  // arrived it is read into a ring and the first block of its list asked
  // for, then the second and the third, each once the block holding its
  // link has arrived. Most lists have no more blocks than that.
  constexpr size_t kRecordAhead = 16;
  constexpr size_t kListAhead[] = {9, 6, 3};
  constexpr size_t kRingLen = 16;
  static_assert(kRingLen > kListAhead[0]);
  std::array<Recorder, kRingLen> upcoming;
  const MemoryArena& records = ctx.term_index.arena();
  const MemoryArena& lists = ctx.arena;
  const size_t num_terms = terms.size();
  for (size_t i = 0; i < std::min(num_terms, kListAhead[0]); ++i) {
    upcoming[i] = records.read<Recorder>(terms[i].recorder_addr);
  }
  for (size_t i = 0; i < num_terms; ++i) {
    if (i + kRecordAhead < num_terms) {
      prefetch_read(terms[i + kRecordAhead].value_bytes.data());
      records.prefetch(terms[i + kRecordAhead].recorder_addr);
    }
    if (i + kListAhead[0] < num_terms) {
      Recorder& ahead = upcoming[(i + kListAhead[0]) % kRingLen];
      ahead = records.read<Recorder>(terms[i + kListAhead[0]].recorder_addr);
      lists.prefetch(ahead.list.block_addr(lists, 0));
    }
    for (uint32_t block = 1; block < 3; ++block) {
      if (i + kListAhead[block] < num_terms) {
        lists.prefetch(upcoming[(i + kListAhead[block]) % kRingLen].list.block_addr(lists, block));
      }
    }
    KV_CHECK(serialize_term(terms[i].value_bytes, upcoming[i % kRingLen], ctx, serializer));
  }
  return {};
}

template <class StringRecorder>
IoResult<void> JsonPostingsWriter<StringRecorder>::serialize(std::span<const TermEntry> terms,
                                                             std::span<const std::string> ordered_paths,
                                                             const IndexingContext& ctx,
                                                             FieldSerializer& serializer) {
  // path, 0x00, value type code, value
  std::vector<uint8_t> term_value;
  size_t path_len = 0;
  bool have_path = false;
  uint32_t path_id = 0;
  for (const TermEntry& term : terms) {
    if (!have_path || term.ordered_path_id != path_id) {
      if (term.ordered_path_id >= ordered_paths.size()) {
        return make_error(IoError::custom(IoErrorKind::InvalidInput, "JSON term names an unknown path"));
      }
      const std::string& path = ordered_paths[term.ordered_path_id];
      term_value.assign(path.begin(), path.end());
      term_value.push_back(0);
      path_len = term_value.size();
      path_id = term.ordered_path_id;
      have_path = true;
    }
    term_value.resize(path_len);
    term_value.insert(term_value.end(), term.value_bytes.begin(), term.value_bytes.end());
    const bool is_string = !term.value_bytes.empty() && term.value_bytes[0] == static_cast<uint8_t>(TermType::Str);
    if (is_string) {
      KV_CHECK(SpecializedPostingsWriter<StringRecorder>::serialize_term(
          term_value, ctx.term_index.read<StringRecorder>(term.recorder_addr), ctx, serializer));
    } else {
      KV_CHECK(SpecializedPostingsWriter<DocIdRecorder>::serialize_term(
          term_value, ctx.term_index.read<DocIdRecorder>(term.recorder_addr), ctx, serializer));
    }
  }
  return {};
}

template class SpecializedPostingsWriter<DocIdRecorder>;
template class SpecializedPostingsWriter<TermFrequencyRecorder>;
template class SpecializedPostingsWriter<TfAndPositionRecorder>;
template class JsonPostingsWriter<DocIdRecorder>;
template class JsonPostingsWriter<TermFrequencyRecorder>;
template class JsonPostingsWriter<TfAndPositionRecorder>;

namespace {

// A term's order in two words, (field, ordered path id) and the first 8
// value bytes big-endian, zero-padded, with the term's place in the
// unsorted entries. The words sort most terms without touching their key
// bytes, which sit scattered over the arena.
struct TermSortKey {
  uint64_t field_and_path;
  uint64_t value_prefix;
  uint32_t index;
};

uint32_t load_u32_be(const uint8_t* bytes) { return __builtin_bswap32(load_u32_le(bytes)); }
uint64_t load_u64_be(const uint8_t* bytes) { return __builtin_bswap64(load_u64_le(bytes)); }

// The `len` bytes at `at` as the high bytes of a big-endian word, zero-padded,
// in one load: a short value is read as the 8 bytes that end with it.
// Requires: the 7 bytes before `at` readable when len < 8.
uint64_t value_prefix_at(const uint8_t* at, size_t len) {
  if (len >= 8) return load_u64_be(at);
  if (len == 0) return 0;
  return load_u64_be(at + len - 8) << (8 * (8 - len));
}

// One stable pass over byte `shift / 8` of a word of the keys.
template <uint64_t TermSortKey::*kWord>
void radix_pass(std::span<const TermSortKey> keys, TermSortKey* out, uint32_t shift) {
  std::array<uint32_t, 256> count{};
  for (const TermSortKey& key : keys) ++count[static_cast<uint8_t>(key.*kWord >> shift)];
  uint32_t offset = 0;
  for (uint32_t& bucket : count) {
    const uint32_t bucket_len = bucket;
    bucket = offset;
    offset += bucket_len;
  }
  for (const TermSortKey& key : keys) out[count[static_cast<uint8_t>(key.*kWord >> shift)]++] = key;
}

// Sorts by the two words, value_prefix then field_and_path, a byte at a
// time from the lowest, passing over only the bytes set in the `varying`
// masks (the bytes in which some keys differ): most bytes of
// field_and_path are the same in every key and cost nothing.
void radix_sort_by_words(std::vector<TermSortKey>& keys, uint64_t varying_prefix, uint64_t varying_field_and_path) {
  if (keys.size() < 2) return;
  std::vector<TermSortKey> scratch(keys.size());
  for (uint32_t shift = 0; shift < 64; shift += 8) {
    if (static_cast<uint8_t>(varying_prefix >> shift) == 0) continue;
    radix_pass<&TermSortKey::value_prefix>(keys, scratch.data(), shift);
    keys.swap(scratch);
  }
  for (uint32_t shift = 0; shift < 64; shift += 8) {
    if (static_cast<uint8_t>(varying_field_and_path >> shift) == 0) continue;
    radix_pass<&TermSortKey::field_and_path>(keys, scratch.data(), shift);
    keys.swap(scratch);
  }
}

// The record addresses of the table's occupied buckets, in table order, at
// most `len` of them. Buckets are looked at four at a time: most of a table
// is empty, and four empty addresses AND to the empty address.
// Requires: room for len + 3 addresses at `out`.
size_t occupied_buckets(const SharedArenaHashMap::Table& buckets, size_t len, ArenaAddr* out) {
  size_t found = 0;
  size_t at = 0;
  for (; at + 4 <= buckets.size() && found < len; at += 4) {
    const ArenaAddr a0 = buckets[at].addr;
    const ArenaAddr a1 = buckets[at + 1].addr;
    const ArenaAddr a2 = buckets[at + 2].addr;
    const ArenaAddr a3 = buckets[at + 3].addr;
    if ((a0 & a1 & a2 & a3) == kNullArenaAddr) continue;
    out[found] = a0;
    found += a0 != kNullArenaAddr;
    out[found] = a1;
    found += a1 != kNullArenaAddr;
    out[found] = a2;
    found += a2 != kNullArenaAddr;
    out[found] = a3;
    found += a3 != kNullArenaAddr;
  }
  for (; at < buckets.size() && found < len; ++at) {
    if (!buckets[at].is_empty()) out[found++] = buckets[at].addr;
  }
  return std::min(found, len);
}

}  // namespace

std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx,
                                           std::span<const uint32_t> unordered_to_ordered_path_id) {
  const size_t len = ctx.term_index.len();
  const MemoryArena& records = ctx.term_index.arena();
  std::vector<ArenaAddr> record_addrs(len + 3);
  const size_t num_records = occupied_buckets(ctx.term_index.map().buckets(), len, record_addrs.data());

  std::vector<TermEntry> unsorted(num_records);
  std::vector<TermSortKey> keys(num_records);
  // Value bytes 8 to 16 of each unsorted entry, read while its key is in
  // cache: they settle most ties of the words.
  std::vector<uint64_t> next_prefixes(num_records);
  uint64_t varying_prefix = 0;
  uint64_t varying_field_and_path = 0;
  size_t num_terms = 0;
  // Records lie in the arena in insertion order, not table order: each is
  // asked for kRecordsAhead records before its turn.
  constexpr size_t kRecordsAhead = 24;
  for (size_t i = 0; i < num_records; ++i) {
    if (i + kRecordsAhead < num_records) prefetch_read(records.slice(record_addrs[i + kRecordsAhead]));
    const SharedArenaHashMap::Entry entry = SharedArenaHashMap::entry_at(records, record_addrs[i]);
    const std::span<const uint8_t> key = entry.key;
    if (key.size() < Term::kHeaderLen) continue;
    TermEntry& term = unsorted[num_terms];
    term.field = Field(load_u32_be(key.data()));
    term.recorder_addr = entry.value_addr;
    if (key[4] == term_type_code(TermType::Json) && key.size() >= Term::kHeaderLen + 4) {
      const uint32_t unordered = load_u32_be(key.data() + Term::kHeaderLen);
      term.ordered_path_id =
          unordered < unordered_to_ordered_path_id.size() ? unordered_to_ordered_path_id[unordered] : unordered;
      term.value_bytes = key.subspan(Term::kHeaderLen + 4);
    } else {
      term.value_bytes = key.subspan(Term::kHeaderLen);
    }
    // The record's key length and term header come before the value bytes:
    // a short value's prefix may read them.
    const uint8_t* value = term.value_bytes.data();
    const size_t value_len = term.value_bytes.size();
    TermSortKey& sort_key = keys[num_terms];
    sort_key.field_and_path = (uint64_t{term.field.id} << 32) | term.ordered_path_id;
    sort_key.value_prefix = value_prefix_at(value, value_len);
    sort_key.index = static_cast<uint32_t>(num_terms);
    varying_field_and_path |= sort_key.field_and_path ^ keys[0].field_and_path;
    varying_prefix |= sort_key.value_prefix ^ keys[0].value_prefix;
    next_prefixes[num_terms] = value_len > 8 ? value_prefix_at(value + 8, value_len - 8) : 0;
    ++num_terms;
  }
  keys.resize(num_terms);
  radix_sort_by_words(keys, varying_prefix, varying_field_and_path);
  // Equal words: the first 8 bytes match, or one value is a prefix of the
  // other padded with zeros; the next 8 bytes decide the same way, then the
  // bytes, a shorter prefix first.
  const auto by_value_bytes = [&](const TermSortKey& a, const TermSortKey& b) {
    const uint64_t a_next = next_prefixes[a.index];
    const uint64_t b_next = next_prefixes[b.index];
    if (a_next != b_next) return a_next < b_next;
    const std::span<const uint8_t> x = unsorted[a.index].value_bytes;
    const std::span<const uint8_t> y = unsorted[b.index].value_bytes;
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
  };
  for (size_t begin = 0; begin + 1 < keys.size();) {
    size_t end = begin + 1;
    while (end < keys.size() && keys[end].value_prefix == keys[begin].value_prefix &&
           keys[end].field_and_path == keys[begin].field_and_path) {
      ++end;
    }
    if (end - begin > 1) std::sort(keys.begin() + begin, keys.begin() + end, by_value_bytes);
    begin = end;
  }
  std::vector<TermEntry> entries(keys.size());
  constexpr size_t kGatherAhead = 16;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + kGatherAhead < keys.size()) prefetch_read(&unsorted[keys[i + kGatherAhead].index]);
    entries[i] = unsorted[keys[i].index];
  }
  return entries;
}

namespace {

template <template <class> class Writer>
std::unique_ptr<PostingsWriter> writer_for_option(IndexOption option) {
  switch (option) {
    case IndexOption::Basic: return std::make_unique<Writer<DocIdRecorder>>();
    case IndexOption::WithFreqs: return std::make_unique<Writer<TermFrequencyRecorder>>();
    case IndexOption::WithFreqsAndPositions: return std::make_unique<Writer<TfAndPositionRecorder>>();
  }
  return std::make_unique<Writer<DocIdRecorder>>();
}

}  // namespace

std::unique_ptr<PostingsWriter> postings_writer_for(const FieldEntry& field_entry) {
  const FieldType& field_type = field_entry.field_type();
  const TextFieldIndexing* indexing = field_type.text_indexing();
  const IndexOption option = indexing ? indexing->record : IndexOption::Basic;
  if (field_type.json_object_options() != nullptr) return writer_for_option<JsonPostingsWriter>(option);
  if (indexing) return writer_for_option<SpecializedPostingsWriter>(option);
  return std::make_unique<SpecializedPostingsWriter<DocIdRecorder>>();
}

}  // namespace korvane
