#include "engine/src/postings/postings_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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
                                                                   ArenaAddr recorder_addr,
                                                                   const IndexingContext& ctx,
                                                                   FieldSerializer& serializer) {
  const Recorder recorder = ctx.term_index.read<Recorder>(recorder_addr);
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
  // arrived, the first block of its list, then the second and the third,
  // each once the block holding its link has arrived. Most lists have no
  // more blocks than that.
  constexpr size_t kRecordAhead = 16;
  constexpr size_t kListAhead[] = {9, 6, 3};
  const MemoryArena& lists = ctx.arena;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i + kRecordAhead < terms.size()) {
      prefetch_read(terms[i + kRecordAhead].value_bytes.data());
      ctx.term_index.arena().prefetch(terms[i + kRecordAhead].recorder_addr);
    }
    for (uint32_t block = 0; block < 3; ++block) {
      if (i + kListAhead[block] < terms.size()) {
        const Recorder ahead = ctx.term_index.read<Recorder>(terms[i + kListAhead[block]].recorder_addr);
        lists.prefetch(ahead.list.block_addr(lists, block));
      }
    }
    const TermEntry& term = terms[i];
    KV_CHECK(serialize_term(term.value_bytes, term.recorder_addr, ctx, serializer));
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
      KV_CHECK(SpecializedPostingsWriter<StringRecorder>::serialize_term(term_value, term.recorder_addr, ctx,
                                                                         serializer));
    } else {
      KV_CHECK(SpecializedPostingsWriter<DocIdRecorder>::serialize_term(term_value, term.recorder_addr, ctx,
                                                                        serializer));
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

// Value bytes [offset, offset + 8) big-endian, zero-padded.
uint64_t value_prefix_of(std::span<const uint8_t> value_bytes, size_t offset = 0) {
  if (offset >= value_bytes.size()) return 0;
  value_bytes = value_bytes.subspan(offset);
  uint64_t prefix = 0;
  const size_t len = std::min<size_t>(value_bytes.size(), 8);
  for (size_t i = 0; i < len; ++i) prefix |= uint64_t{value_bytes[i]} << (56 - 8 * i);
  return prefix;
}

// One stable pass over byte `shift / 8` of a word of the keys, unless all
// keys share it.
template <uint64_t TermSortKey::*kWord>
void radix_pass(std::vector<TermSortKey>& keys, std::vector<TermSortKey>& scratch, std::array<uint32_t, 256>& count,
                uint32_t shift) {
  if (count[static_cast<uint8_t>(keys[0].*kWord >> shift)] == keys.size()) return;
  uint32_t offset = 0;
  for (uint32_t& bucket : count) {
    const uint32_t bucket_len = bucket;
    bucket = offset;
    offset += bucket_len;
  }
  for (const TermSortKey& key : keys) scratch[count[static_cast<uint8_t>(key.*kWord >> shift)]++] = key;
  keys.swap(scratch);
}

// Sorts by the two words, value_prefix then field_and_path, a byte at a
// time from the lowest; most bytes of field_and_path are the same in every
// key and cost no pass.
void radix_sort_by_words(std::vector<TermSortKey>& keys) {
  if (keys.size() < 2) return;
  std::vector<std::array<uint32_t, 256>> counts(16);
  for (auto& count : counts) count.fill(0);
  for (const TermSortKey& key : keys) {
    for (uint32_t digit = 0; digit < 8; ++digit) {
      ++counts[digit][static_cast<uint8_t>(key.value_prefix >> (8 * digit))];
      ++counts[8 + digit][static_cast<uint8_t>(key.field_and_path >> (8 * digit))];
    }
  }
  std::vector<TermSortKey> scratch(keys.size());
  for (uint32_t digit = 0; digit < 8; ++digit) {
    radix_pass<&TermSortKey::value_prefix>(keys, scratch, counts[digit], 8 * digit);
  }
  for (uint32_t digit = 0; digit < 8; ++digit) {
    radix_pass<&TermSortKey::field_and_path>(keys, scratch, counts[8 + digit], 8 * digit);
  }
}

}  // namespace

std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx,
                                           std::span<const uint32_t> unordered_to_ordered_path_id) {
  std::vector<TermEntry> unsorted;
  std::vector<TermSortKey> keys;
  // Value bytes 8 to 16 of each unsorted entry, read while its key is in
  // cache: they settle most ties of the words.
  std::vector<uint64_t> next_prefixes;
  unsorted.reserve(ctx.term_index.len());
  keys.reserve(ctx.term_index.len());
  next_prefixes.reserve(ctx.term_index.len());
  // The table is walked in order, its records scattered over the arena:
  // the iterator asks for a record a few buckets ahead, which is too few
  // to hide the misses; a second cursor keeps kRecordsAhead records asked
  // for.
  constexpr size_t kRecordsAhead = 24;
  const SharedArenaHashMap::Table& buckets = ctx.term_index.map().buckets();
  const MemoryArena& records = ctx.term_index.arena();
  size_t ahead = 0;
  const auto prefetch_next_record = [&] {
    while (ahead < buckets.size()) {
      const SharedArenaHashMap::Bucket& bucket = buckets[ahead++];
      if (!bucket.is_empty()) {
        prefetch_read(records.slice(bucket.addr));
        return;
      }
    }
  };
  for (size_t i = 0; i < kRecordsAhead; ++i) prefetch_next_record();
  SharedArenaHashMap::Iterator it = ctx.term_index.iter();
  while (std::optional<SharedArenaHashMap::Entry> entry = it.iter_next()) {
    prefetch_next_record();
    const std::span<const uint8_t> key = entry->key;
    if (key.size() < Term::kHeaderLen) continue;
    TermEntry term;
    term.field = Field((uint32_t{key[0]} << 24) | (uint32_t{key[1]} << 16) | (uint32_t{key[2]} << 8) | key[3]);
    term.recorder_addr = entry->value_addr;
    if (key[4] == term_type_code(TermType::Json) && key.size() >= Term::kHeaderLen + 4) {
      const uint32_t unordered = (uint32_t{key[5]} << 24) | (uint32_t{key[6]} << 16) | (uint32_t{key[7]} << 8) | key[8];
      term.ordered_path_id =
          unordered < unordered_to_ordered_path_id.size() ? unordered_to_ordered_path_id[unordered] : unordered;
      term.value_bytes = key.subspan(Term::kHeaderLen + 4);
    } else {
      term.value_bytes = key.subspan(Term::kHeaderLen);
    }
    keys.push_back(TermSortKey{(uint64_t{term.field.id} << 32) | term.ordered_path_id,
                               value_prefix_of(term.value_bytes), static_cast<uint32_t>(unsorted.size())});
    next_prefixes.push_back(value_prefix_of(term.value_bytes, 8));
    unsorted.push_back(term);
  }
  radix_sort_by_words(keys);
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
  for (size_t begin = 0; begin < keys.size();) {
    size_t end = begin + 1;
    while (end < keys.size() && keys[end].value_prefix == keys[begin].value_prefix &&
           keys[end].field_and_path == keys[begin].field_and_path) {
      ++end;
    }
    if (end - begin > 1) std::sort(keys.begin() + begin, keys.begin() + end, by_value_bytes);
    begin = end;
  }
  std::vector<TermEntry> entries;
  entries.reserve(keys.size());
  constexpr size_t kGatherAhead = 16;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + kGatherAhead < keys.size()) prefetch_read(&unsorted[keys[i + kGatherAhead].index]);
    entries.push_back(unsorted[keys[i].index]);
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
