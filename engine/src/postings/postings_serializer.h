#pragma once

// A field's sub-file of the postings file (.idx):
//
//   total_num_tokens: u64 LE | term data: the postings of every term, in term order
//
// TermInfo postings ranges count from the first byte of the term data. A
// term's postings are laid out as block_segment_postings.h shows, their skip
// entries as skip_reader.h shows.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bitpacker/src/block_packer.h"
#include "common/src/assert.h"
#include "common/src/result.h"
#include "common/src/task_group.h"
#include "common/src/write.h"
#include "common/src/write_buffer.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/directory/write_handle.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/positions/position_serializer.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/index_option.h"
#include "engine/src/schema/schema.h"
#include "engine/src/termdict/term_dictionary.h"
#include "engine/src/fieldnorm/bm25_length_norm.h"
#include "engine/src/termdict/term_info.h"

namespace korvane {

// Writes the terms, postings and positions of one field. Borrows the
// serializer that made it, which must outlive it. One thread.
struct TermRun;

class FieldSerializer {
 public:
  FieldSerializer(FieldSerializer&&) = default;
  FieldSerializer& operator=(FieldSerializer&&) = default;

  // Starts a term; `term` is its value bytes (no field header), strictly
  // above the field's previous term, which must be closed. The doc-freq
  // hint only feeds the block maxima.
  IoResult<void> new_term(std::span<const uint8_t> term, uint32_t term_doc_freq, bool record_term_freq);
  // Requires: docs strictly increasing within the term; as many position
  // deltas as `term_freq` when the field keeps positions, none otherwise.
  void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) {
    if (position_serializer_) {
      KV_ASSERT(position_deltas.size() == term_freq, "assertion failed: term_freq == position_deltas.len()");
      position_serializer_->write_all(position_deltas);
    }
    write_doc_without_positions(doc, term_freq);
  }
  // The positions of the open term, none when the field keeps none. A
  // writer may hand a document's position gaps to it one by one, then the
  // document to write_doc_without_positions.
  PositionSerializer* position_serializer() { return position_serializer_ ? &*position_serializer_ : nullptr; }
  // write_doc for a document whose `term_freq` position gaps, if the field
  // keeps positions, went to position_serializer() already. Inline: the
  // recorders call it once per posting.
  void write_doc_without_positions(DocId doc, uint32_t term_freq) {
    block_docs_[block_len_] = doc;
    block_term_freqs_[block_len_] = term_freq;
    ++block_len_;
    if (block_len_ == kBlockLen) flush_full_block();
  }
  // Ends the term. The sink receives the terms' postings in runs of
  // nearly kOutputRun bytes or more, and the rest at close; a sink error
  // may show at a later term.
  IoResult<void> close_term();
  // Closes the open term, the positions and the term dictionary.
  IoResult<void> close();
  // Adds the terms of `run`, all above this field's terms so far, as if
  // they were written here. Requires: no term open; `run` closed.
  IoResult<void> append_run(const TermRun& run);

  IndexOption index_option() const { return option_; }

 private:
  friend class InvertedIndexSerializer;
  FieldSerializer(IndexOption option, std::optional<FieldNormReader> fieldnorm_reader, float average_fieldnorm,
                  TermDictionaryBuilder term_dictionary_builder, Write& terms_write, Write& postings_write,
                  std::optional<PositionSerializer> position_serializer);

  static constexpr size_t kOutputRun = 64 * 1024;

  void flush_full_block();
  // The block's best (field-norm id, tf) under the term's BM25 weight.
  std::pair<uint8_t, uint8_t> block_max() const;

  IndexOption option_;
  std::optional<FieldNormReader> fieldnorm_reader_;
  float average_fieldnorm_;
  TermDictionaryBuilder term_dictionary_builder_;
  Write* terms_write_;
  WriteBuffer postings_write_;
  uint64_t postings_written_ = 0;
  std::optional<PositionSerializer> position_serializer_;

  std::vector<uint8_t> postings_buffer_;
  std::vector<uint8_t> skip_buffer_;
  std::unique_ptr<uint32_t[]> block_docs_;
  std::unique_ptr<uint32_t[]> block_term_freqs_;
  // The VInts of a partial block: a doc gap and a frequency of 5 bytes at
  // most per document.
  static constexpr size_t kTailMaxLen = kBlockLen * 2 * 5;
  static_assert(kTailMaxLen <= kOutputRun);
  size_t block_len_ = 0;
  DocId last_doc_in_previous_block_ = 0;
  // Documents of the open term in full blocks; the block holds the rest.
  uint32_t term_doc_count_ = 0;
  bool term_has_freq_ = false;
  bool term_open_ = false;
  // The field's BM25 length normalisation, built once per field; used for
  // the block maxima of terms with frequencies when the field has norms.
  std::optional<std::array<float, 256>> tf_cache_;
  // The block-max score of a document with tf 1 by field-norm id, worked
  // out as for any tf: most documents have tf 1.
  std::array<float, 256> tf1_scores_{};
  bool term_has_block_max_ = false;
  TermInfo term_info_;
  // Set for a serializer of a run: its terms go there, not to the
  // dictionary.
  TermRun* run_ = nullptr;
};

// A run of a field's terms, written apart from the field by a field
// serializer of its own, to be appended after the terms before it. Not safe
// to share.
struct TermRun {
  // The run's term data after the field's token count.
  std::span<const uint8_t> term_data() const {
    return std::span<const uint8_t>(postings.buffer()).subspan(std::min<size_t>(8, postings.buffer().size()));
  }

  VecWriter postings;
  VecWriter positions;
  // The keys one after the other; each term's key ends at its key_end.
  std::vector<uint8_t> keys;
  std::vector<size_t> key_ends;
  // TermInfo ranges count from the run's start.
  std::vector<TermInfo> infos;
  // Takes the dictionary a run serializer does not build.
  VecWriter unused_terms;
};

// The three sub-files of one field, written into memory apart from the
// files, to be appended to them in field order. Not safe to share.
struct FieldBuffers {
  VecWriter terms;
  VecWriter postings;
  VecWriter positions;
};

class InvertedIndexSerializer;

// Writes `fields` in order. With `tasks`, each field after the first for
// which apart(i) holds is written meanwhile into memory, on a thread of the
// group each, and appended in its turn: the files hold the bytes of writing
// the fields one after another. open(i, buffers) opens field i, into
// `buffers` unless null; write(i, serializer) writes its terms and closes
// it. The first error in field order is returned.
Result<void> write_fields_in_order(InvertedIndexSerializer& serializer, TaskGroup* tasks, std::span<const Field> fields,
                                   const std::function<bool(size_t)>& apart,
                                   const std::function<Result<FieldSerializer>(size_t, FieldBuffers*)>& open,
                                   const std::function<Result<void>(size_t, FieldSerializer&)>& write);

// Writes a segment's term dictionaries (.term), postings (.idx) and
// positions (.pos), field by field. Owns the three files; one thread, but
// for new_field_apart. Given a task group, its dictionaries are built and
// its files closed partly on threads of the group.
class InvertedIndexSerializer {
 public:
  // `registries`, when given, lends the term dictionaries' registries.
  InvertedIndexSerializer(Schema schema, WriteHandle terms, WriteHandle postings, WriteHandle positions,
                          TaskGroup* tasks = nullptr, SpareFstRegistries* registries = nullptr);

  // Starts the field's sub-file in all three files; the field's option is
  // the record option of an indexed text or JSON field, else "basic".
  // Requires: each field at most once; the previous field serializer closed.
  IoResult<FieldSerializer> new_field(Field field, uint64_t total_num_tokens,
                                      std::optional<FieldNormReader> fieldnorm_reader);
  // new_field into `buffers`, which must outlive the field serializer, not
  // into the files; safe to call from any thread, beside the others. Once
  // that field serializer is closed, append_field puts the field in place.
  IoResult<FieldSerializer> new_field_apart(Field field, uint64_t total_num_tokens,
                                            std::optional<FieldNormReader> fieldnorm_reader,
                                            FieldBuffers& buffers) const;
  // Writes a field made by new_field_apart into the three files, as
  // new_field would have. Requires: as for new_field.
  IoResult<void> append_field(Field field, const FieldBuffers& buffers);
  // A field serializer of the field's terms from some term on, into `run`
  // (which must outlive it), to be added to the field's own serializer with
  // append_run. Safe to call from any thread, as new_field_apart.
  IoResult<FieldSerializer> new_term_run(Field field, uint64_t total_num_tokens,
                                         std::optional<FieldNormReader> fieldnorm_reader, TermRun& run) const;
  // Hands the buffered bytes of the three files on toward them.
  IoResult<void> flush();
  // Writes the three tables of sub-files and terminates the files.
  IoResult<void> close() &&;

 private:
  IoResult<FieldSerializer> make_field(Field field, uint64_t total_num_tokens,
                                       std::optional<FieldNormReader> fieldnorm_reader, Write& terms,
                                       Write& postings, Write& positions, TaskGroup* tasks) const;

  Schema schema_;
  TaskGroup* tasks_;
  SpareFstRegistries* registries_;
  std::unique_ptr<CompositeWrite<WriteHandle>> terms_write_;
  std::unique_ptr<CompositeWrite<WriteHandle>> postings_write_;
  std::unique_ptr<CompositeWrite<WriteHandle>> positions_write_;
};

}  // namespace korvane
