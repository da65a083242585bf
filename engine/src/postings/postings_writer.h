#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/result.h"
#include "engine/src/postings/indexing_context.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/postings/recorder.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/field_entry.h"
#include "engine/src/schema/term.h"
#include "engine/src/tokenizer/token_stream.h"

namespace korvane {

// The whole term key (field header, JSON path, value) must fit the term
// index's key length; longer tokens and values are not indexed at all.
inline constexpr size_t kMaxTermKeyLen = 65535;

// Records the terms of one field while a segment is built and writes them
// out when it is finished. Holds only its token count; the terms live in
// the IndexingContext. Owned by one indexing worker.
class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // One occurrence of `term` (its whole key) in `doc`. A key longer than
  // kMaxTermKeyLen is skipped and not counted. Fails only when the arena is
  // exhausted.
  virtual IoResult<void> subscribe(DocId doc, uint32_t position, const Term& term, IndexingContext& ctx) = 0;
  // Writes every term of the field, in the given order.
  // Requires: `terms` sorted as TermEntry says, all of this field.
  virtual IoResult<void> serialize(std::span<const TermEntry> terms, std::span<const std::string> ordered_paths,
                                   const IndexingContext& ctx, FieldSerializer& serializer) = 0;
  // Subscribes every token of one text value. `term_buffer` holds the field
  // header (and, for JSON, the path); it is restored to that on return.
  // The last few tokens may be held back, their cache lines on the way,
  // until a later call or flush; an error may belong to an earlier value.
  virtual IoResult<void> index_text(DocId doc, TokenStream& tokens, Term& term_buffer, IndexingContext& ctx,
                                    IndexingPosition& indexing_position) = 0;
  // Subscribes the tokens index_text holds back.
  // Requires: called before the context's terms are collected for serialize.
  virtual IoResult<void> flush(IndexingContext& ctx) = 0;
  virtual uint64_t total_num_tokens() const = 0;
};

// Every term of the context as the writers' serialize takes them: sorted by
// (field, ordered path id, value bytes). A JSON key (type code "j") carries
// its path's unordered id, big-endian, in bytes 5..8; the table maps it to
// the path's rank in byte order of the path texts.
std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx,
                                           std::span<const uint32_t> unordered_to_ordered_path_id);

// The writer of a field by its type and indexing option: doc ids, term
// frequencies, or frequencies and positions; JSON fields get a writer whose
// strings use the field's option and whose other values keep doc ids.
std::unique_ptr<PostingsWriter> postings_writer_for(const FieldEntry& field_entry);

// The writer of one recorder kind.
template <class Recorder>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  IoResult<void> subscribe(DocId doc, uint32_t position, const Term& term, IndexingContext& ctx) override;
  IoResult<void> serialize(std::span<const TermEntry> terms, std::span<const std::string> ordered_paths,
                           const IndexingContext& ctx, FieldSerializer& serializer) override;
  IoResult<void> index_text(DocId doc, TokenStream& tokens, Term& term_buffer, IndexingContext& ctx,
                            IndexingPosition& indexing_position) override;
  IoResult<void> flush(IndexingContext& ctx) override;
  uint64_t total_num_tokens() const override { return total_num_tokens_; }

  // Writes one term under `term_value` (the value bytes new_term gets).
  static IoResult<void> serialize_term(std::span<const uint8_t> term_value, const Recorder& recorder,
                                       const IndexingContext& ctx, FieldSerializer& serializer);

 private:
  // A token waiting for its cache lines; `key` is the slot's room, reused
  // by every token that passes through the slot, of which the first
  // key_len bytes are the token's key.
  struct PendingToken {
    std::vector<uint8_t> key;
    uint32_t key_len = 0;
    uint32_t position = 0;
    uint32_t hash = 0;
    DocId doc = 0;
  };

  // Both inlined into index_text's loop: two calls per token would cost as
  // much as the lookup.
  [[gnu::always_inline]] IoResult<void> subscribe_hashed(DocId doc, uint32_t position, std::span<const uint8_t> key,
                                                         uint32_t hash, IndexingContext& ctx);
  // Queues one token and moves the queue on by one step.
  [[gnu::always_inline]] IoResult<void> push_token(DocId doc, uint32_t position, std::span<const uint8_t> prefix,
                                                   std::string_view text, IndexingContext& ctx);
  [[gnu::always_inline]] IoResult<void> subscribe_pending(const PendingToken& token, IndexingContext& ctx) {
    return subscribe_hashed(token.doc, token.position, std::span<const uint8_t>(token.key.data(), token.key_len),
                            token.hash, ctx);
  }
  PendingToken& pending_at(uint64_t index) { return pending_[index & (kQueueSlots - 1)]; }

  // A token's term goes through three cache misses in a row: its bucket,
  // its record, its list's tail. Each is asked for when the token is queued
  // or a few tokens later, and the token is subscribed once the queue holds
  // more than kSubscribeLag tokens after it, by when all three have arrived.
  // Tokens of one field keep their order, so every term sees its documents
  // and positions in order.
  static constexpr size_t kRecordLag = 4;
  static constexpr size_t kTailLag = 8;
  static constexpr size_t kSubscribeLag = 12;
  // A ring of slots, a power of two above kSubscribeLag.
  static constexpr size_t kQueueSlots = 16;
  static_assert(kQueueSlots > kSubscribeLag && (kQueueSlots & (kQueueSlots - 1)) == 0);

  uint64_t total_num_tokens_ = 0;
  // Tokens pushed and subscribed so far: the queue is pending_at(subscribed_)
  // up to pending_at(pushed_ - 1).
  std::array<PendingToken, kQueueSlots> pending_;
  uint64_t pushed_ = 0;
  uint64_t subscribed_ = 0;
};

// A JSON field: string values with `StringRecorder`, every other value with
// doc ids only. Both share the context's term index; their keys differ by
// the value type code.
template <class StringRecorder>
class JsonPostingsWriter final : public PostingsWriter {
 public:
  IoResult<void> subscribe(DocId doc, uint32_t position, const Term& term, IndexingContext& ctx) override {
    return non_str_writer_.subscribe(doc, position, term, ctx);
  }
  IoResult<void> serialize(std::span<const TermEntry> terms, std::span<const std::string> ordered_paths,
                           const IndexingContext& ctx, FieldSerializer& serializer) override;
  IoResult<void> index_text(DocId doc, TokenStream& tokens, Term& term_buffer, IndexingContext& ctx,
                            IndexingPosition& indexing_position) override {
    return str_writer_.index_text(doc, tokens, term_buffer, ctx, indexing_position);
  }
  IoResult<void> flush(IndexingContext& ctx) override {
    KV_CHECK(str_writer_.flush(ctx));
    return non_str_writer_.flush(ctx);
  }
  uint64_t total_num_tokens() const override {
    return str_writer_.total_num_tokens() + non_str_writer_.total_num_tokens();
  }

 private:
  SpecializedPostingsWriter<StringRecorder> str_writer_;
  SpecializedPostingsWriter<DocIdRecorder> non_str_writer_;
};

}  // namespace korvane
