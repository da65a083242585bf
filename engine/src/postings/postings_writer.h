#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
  virtual IoResult<void> index_text(DocId doc, TokenStream& tokens, Term& term_buffer, IndexingContext& ctx,
                                    IndexingPosition& indexing_position) = 0;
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
  uint64_t total_num_tokens() const override { return total_num_tokens_; }

  // Writes one term under `term_value` (the value bytes new_term gets).
  static IoResult<void> serialize_term(std::span<const uint8_t> term_value, ArenaAddr recorder_addr,
                                       const IndexingContext& ctx, std::vector<uint8_t>& buffer,
                                       std::vector<uint32_t>& positions, FieldSerializer& serializer);

 private:
  struct PendingToken {
    size_t key_offset;
    uint32_t key_len;
    uint32_t position;
    uint32_t hash;
  };

  IoResult<void> subscribe_hashed(DocId doc, uint32_t position, std::span<const uint8_t> key, uint32_t hash,
                                  IndexingContext& ctx);

  // Tokens looked up together by index_text: enough to cover the latency
  // of a cache miss, few enough that their lines stay in L1.
  static constexpr size_t kTokenBatch = 32;

  uint64_t total_num_tokens_ = 0;
  // Reused by index_text: the keys of one batch and where each starts.
  std::vector<uint8_t> scratch_keys_;
  std::vector<PendingToken> scratch_tokens_;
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
  uint64_t total_num_tokens() const override {
    return str_writer_.total_num_tokens() + non_str_writer_.total_num_tokens();
  }

 private:
  SpecializedPostingsWriter<StringRecorder> str_writer_;
  SpecializedPostingsWriter<DocIdRecorder> non_str_writer_;
};

}  // namespace korvane
