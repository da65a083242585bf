/*
 * Turns each field's terms and documents into the bytes of a segment's term dictionary, postings
 * and positions. InvertedIndexSerializer owns the three files; its make_field builds a
 * FieldSerializer over the files, a FieldBuffers or a TermRun. Within a field the order is
 * new_term, the documents, close_term, and at last close. Documents gather in a block that
 * flush_full_block packs when it fills, and close_term writes the skip data, the packed blocks and
 * a VInt tail. postings_written_ is the running offset from which the terms' ranges are taken, so
 * it must advance with each write of term data.
 */
#include "engine/src/postings/postings_serializer.h"

#include "common/src/fixed_width.h"
#include "common/src/task_group.h"
#include "common/src/thread_name.h"
#include "common/src/vint.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"
#include "engine/src/postings/skip_reader.h"
#include "engine/src/schema/field_entry.h"
#include "engine/src/schema/field_type.h"

namespace korvane {

namespace {

// A document's score for the block maxima, by its field-norm id and tf.
float block_max_score(const std::array<float, 256>& cache, uint8_t fieldnorm_id, uint32_t term_freq) {
  // Rises with tf towards 1 and falls as the cached length norm grows: with a cached 1.5, tf 1
  // gives 0.4 and tf 3 gives 0.67.
  const float tf = static_cast<float>(term_freq);
  return tf / (cache[fieldnorm_id] + tf);
}

// Writes `value` as a VInt at `out` (room for 5 bytes) and returns the end
// of it. Gaps and frequencies are mostly one byte.
uint8_t* put_u32_vint(uint32_t value, uint8_t* out) {
  // Low 7 bits go first, and the high bit marks the last byte, not a continuation: 300 is written
  // as 2C 82.
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value | 0x80);
  return out;
}

}  // namespace

FieldSerializer::FieldSerializer(IndexOption option, std::optional<FieldNormReader> fieldnorm_reader,
                                 float average_fieldnorm, TermDictionaryBuilder term_dictionary_builder,
                                 Write& terms_write, Write& postings_write,
                                 std::optional<PositionSerializer> position_serializer)
    : option_(option),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      average_fieldnorm_(average_fieldnorm),
      term_dictionary_builder_(std::move(term_dictionary_builder)),
      terms_write_(&terms_write),
      postings_write_(postings_write, kOutputRun),
      position_serializer_(std::move(position_serializer)),
      block_docs_(new uint32_t[kBlockLen]),
      block_term_freqs_(new uint32_t[kBlockLen]) {
  // make_field leaves the average at 0 under the opposite condition, so the cache is never built
  // from that placeholder. Without a cache, block_max gives {0, 0}.
  if (fieldnorm_reader_ && fieldnorm_reader_->num_docs() > 0) {
    tf_cache_ = bm25_tf_cache(average_fieldnorm_);
    for (size_t id = 0; id < 256; ++id) tf1_scores_[id] = block_max_score(*tf_cache_, static_cast<uint8_t>(id), 1);
  }
}

IoResult<void> FieldSerializer::new_term(std::span<const uint8_t> term, uint32_t term_doc_freq,
                                         bool record_term_freq) {
  // A second open would put two keys in the dictionary with no value between them.
  if (term_open_) {
    return make_error(IoError::custom(IoErrorKind::Other, "Called new_term, while the previous term was not closed."));
  }
  // A run keeps its keys in one flat vector, as the dictionary that counts is the one append_run
  // fills later.
  if (run_ != nullptr) {
    run_->keys.insert(run_->keys.end(), term.begin(), term.end());
    run_->key_ends.push_back(run_->keys.size());
  } else {
    KV_CHECK(term_dictionary_builder_.insert_key(term));
  }
  term_open_ = true;
  block_len_ = 0;
  // A term that never fills a block has its first tail gap counted from 0, which makes that gap
  // the document id itself.
  last_doc_in_previous_block_ = 0;
  term_doc_count_ = 0;
  term_info_ = TermInfo{};
  // Counts from the first byte after the token count, which make_field writes to the sink without
  // adding it to postings_written_.
  term_info_.postings_range.start = postings_written_;
  term_info_.positions_range.start = position_serializer_ ? position_serializer_->written_bytes() : 0;
  // Both the caller and the field's option must want frequencies. A JSON field can so hold terms
  // with and without them under one option.
  term_has_freq_ = record_term_freq && index_option_has_freq(option_);
  (void)term_doc_freq;  // the BM25 weight's idf does not change which document bounds a block
  term_has_block_max_ = term_has_freq_ && tf_cache_.has_value();
  return {};
}

std::pair<uint8_t, uint8_t> FieldSerializer::block_max() const {
  if (!term_has_block_max_) return {0, 0};
  const std::array<float, 256>& cache = *tf_cache_;
  uint8_t best_id = fieldnorm_reader_->fieldnorm_id(block_docs_[0]);
  uint32_t best_tf = block_term_freqs_[0];
  float best_score = block_max_score(cache, best_id, best_tf);
  for (size_t i = 1; i < kBlockLen; ++i) {
    const uint8_t id = fieldnorm_reader_->fieldnorm_id(block_docs_[i]);
    const uint32_t term_freq = block_term_freqs_[i];
    // The table holds the very value block_max_score gives for tf 1, so the shortcut cannot change
    // which document wins.
    const float score = term_freq == 1 ? tf1_scores_[id] : block_max_score(cache, id, term_freq);
    // Ties go to the later document.
    if (!(best_score > score)) {
      best_id = id;
      best_tf = term_freq;
      best_score = score;
    }
  }
  // Scores are compared with the full tf, and just the stored byte is capped: a winning tf of 300
  // is kept as 255.
  return {best_id, static_cast<uint8_t>(std::min<uint32_t>(best_tf, 255))};
}

// Appends the packed block to postings_buffer_ and its entry to skip_buffer_. Nothing reaches the
// sink yet, because the skip data precedes the blocks and its length is known only at close_term.
void FieldSerializer::flush_full_block() {
  size_t at = postings_buffer_.size();
  // The bit width is known only after packing, so room is made for the widest case, 32 bits, and
  // cut back to the real size below.
  postings_buffer_.resize(at + block_num_bytes(32));
  // The first block counts its gaps from "doc −1".
  const uint32_t initial = term_doc_count_ == 0 ? 0xFFFFFFFF : last_doc_in_previous_block_;
  const uint32_t doc_bits = pack_block_strictly_sorted(block_docs_.get(), initial, postings_buffer_.data() + at);
  postings_buffer_.resize(at + block_num_bytes(doc_bits));
  last_doc_in_previous_block_ = block_docs_[kBlockLen - 1];
  // A skip entry is the last document (4 bytes) and the doc width (1). Frequencies add their width
  // (1) and the block maximum (2), and positions a tf sum (4): 5, 8 or 12 bytes in all. The order
  // of the pushes is the format.
  write_u32_le(last_doc_in_previous_block_, skip_buffer_);
  skip_buffer_.push_back(static_cast<uint8_t>(doc_bits | kStrictDeltaFlag));
  if (term_has_freq_) {
    alignas(16) uint32_t stored[kBlockLen];
    uint32_t tf_sum = 0;
    for (size_t i = 0; i < kBlockLen; ++i) {
      // Packed frequencies are stored less one, so a block of ones becomes all zeros. A tf of 0
      // would wrap to 0xFFFFFFFF and force the full width.
      stored[i] = block_term_freqs_[i] - 1;
      tf_sum += block_term_freqs_[i];
    }
    const uint32_t tf_bits = block_num_bits(stored);
    at = postings_buffer_.size();
    postings_buffer_.resize(at + block_num_bytes(tf_bits));
    pack_block(stored, tf_bits, postings_buffer_.data() + at);
    skip_buffer_.push_back(static_cast<uint8_t>(tf_bits));
    // With positions, the sum is also the number of position deltas the block's documents own.
    if (option_ == IndexOption::WithFreqsAndPositions) write_u32_le(tf_sum, skip_buffer_);
    const auto [fieldnorm_id, term_freq] = block_max();
    skip_buffer_.push_back(fieldnorm_id);
    skip_buffer_.push_back(term_freq);
  }
  term_doc_count_ += kBlockLen;
  block_len_ = 0;
}

IoResult<void> FieldSerializer::close_term() {
  // Makes the call harmless when no term is open, which close() relies on after the last term was
  // closed.
  if (!term_open_) return {};
  // A term with no full block gets neither a skip length nor skip data; its postings are the tail
  // alone.
  if (term_doc_count_ > 0) {
    uint8_t skip_len[kMaxVIntLen];
    const size_t skip_len_len = vint_encode(skip_buffer_.size(), skip_len);
    KV_CHECK(postings_write_.write(skip_len, skip_len_len));
    KV_CHECK(postings_write_.write(skip_buffer_));
    KV_CHECK(postings_write_.write(postings_buffer_));
    postings_written_ += skip_len_len + skip_buffer_.size() + postings_buffer_.size();
    // The buffers are filled only by full blocks, so clearing them here leaves them empty for the
    // next term in either case.
    postings_buffer_.clear();
    skip_buffer_.clear();
  }
  // The last, partial block: doc gaps, then term frequencies, as VInts,
  // encoded straight into the output run.
  KV_CHECK(postings_write_.reserve(kTailMaxLen));
  // The reserve above covers the longest possible tail, which is why put_u32_vint can write
  // without checking for room.
  uint8_t* const tail_start = postings_write_.room();
  uint8_t* tail = tail_start;
  // Documents 5, 9 and 300 with no block before them give gaps 5, 4 and 291, written as 85 84 23
  // 82.
  DocId previous = last_doc_in_previous_block_;
  for (size_t i = 0; i < block_len_; ++i) {
    tail = put_u32_vint(block_docs_[i] - previous, tail);
    previous = block_docs_[i];
  }
  if (term_has_freq_) {
    // Tail frequencies are stored as they are, not less one as in a packed block: a tf of 1 is the
    // byte 81.
    for (size_t i = 0; i < block_len_; ++i) tail = put_u32_vint(block_term_freqs_[i], tail);
  }
  term_doc_count_ += static_cast<uint32_t>(block_len_);
  block_len_ = 0;
  const size_t tail_len = static_cast<size_t>(tail - tail_start);
  postings_write_.commit(tail_len);
  postings_written_ += tail_len;
  term_has_block_max_ = false;
  term_info_.postings_range.end = postings_written_;
  if (position_serializer_) {
    // Must come before written_bytes() is read, so that the range takes in whatever closing the
    // term writes.
    KV_CHECK(position_serializer_->close_term());
    term_info_.positions_range.end = position_serializer_->written_bytes();
  } else {
    term_info_.positions_range.end = term_info_.positions_range.start;
  }
  // The count of documents really written, not the hint given to new_term.
  term_info_.doc_freq = term_doc_count_;
  if (run_ != nullptr) {
    run_->infos.push_back(term_info_);
  } else {
    KV_CHECK(term_dictionary_builder_.insert_value(term_info_));
  }
  // Cleared last: if a write above fails, the term still counts as open and new_term refuses to
  // start another.
  term_open_ = false;
  return {};
}

IoResult<void> FieldSerializer::append_run(const TermRun& run) {
  KV_ASSERT(!term_open_ && run.key_ends.size() == run.infos.size(), "assertion failed: a closed run after a closed term");
  // Both bases are read before the run's bytes are added; read afterwards, they would shift each
  // range by the run's own length.
  const uint64_t postings_base = postings_written_;
  const uint64_t positions_base = position_serializer_ ? position_serializer_->written_bytes() : 0;
  // Leaves out the 8-byte token count at the head of the run's postings, since this field has
  // already written its own.
  const std::span<const uint8_t> term_data = run.term_data();
  KV_CHECK(postings_write_.write(term_data));
  postings_written_ += term_data.size();
  if (position_serializer_) KV_CHECK(position_serializer_->append_terms(run.positions.buffer()));
  size_t key_start = 0;
  for (size_t i = 0; i < run.infos.size(); ++i) {
    // key_ends of 3 and 7 cut the flat keys into bytes 0 to 3 and 3 to 7.
    KV_CHECK(term_dictionary_builder_.insert_key(
        std::span<const uint8_t>(run.keys).subspan(key_start, run.key_ends[i] - key_start)));
    key_start = run.key_ends[i];
    TermInfo info = run.infos[i];
    // A run's range of 0 to 40 becomes 1000 to 1040 when 1000 bytes of term data came before.
    // Without positions, the positions range stays 0 to 0.
    info.postings_range.start += postings_base;
    info.postings_range.end += postings_base;
    if (position_serializer_) {
      info.positions_range.start += positions_base;
      info.positions_range.end += positions_base;
    }
    KV_CHECK(term_dictionary_builder_.insert_value(info));
  }
  return {};
}

IoResult<void> FieldSerializer::close() {
  KV_CHECK(close_term());
  // Up to this point the last bytes may sit in the output buffer, so a run must be closed too
  // before its postings are complete.
  KV_CHECK(postings_write_.write_out());
  if (position_serializer_) KV_CHECK(position_serializer_->close());
  KV_CHECK(term_dictionary_builder_.finish());
  // The dictionary type goes after the finished dictionary in the same sink, and so ends the
  // field's terms.
  return write_u32_le(static_cast<uint32_t>(DictionaryType::Fst), *terms_write_);
}

Result<void> write_fields_in_order(InvertedIndexSerializer& serializer, TaskGroup* tasks, std::span<const Field> fields,
                                   const std::function<bool(size_t)>& apart,
                                   const std::function<Result<FieldSerializer>(size_t, FieldBuffers*)>& open,
                                   const std::function<Result<void>(size_t, FieldSerializer&)>& write) {
  struct ApartField {
    FieldBuffers buffers;
    Result<void> result;
    Task thread;
    // On an early return the remaining threads still use their buffers and the callers' functions
    // by reference, so each job waits for its thread before its members go.
    ~ApartField() {
      if (thread.joinable()) thread.join();
    }
  };
  // A null slot means the field is written on this thread, straight into the files.
  std::vector<std::unique_ptr<ApartField>> jobs(fields.size());
  // Starts at 1 because this thread writes the first field at once and would gain nothing from
  // buffering it.
  for (size_t i = 1; tasks != nullptr && i < fields.size(); ++i) {
    if (!apart(i)) continue;
    auto job = std::make_unique<ApartField>();
    // The index and the job's address are captured by value: the loop changes one, and the
    // unique_ptr is moved into jobs while the thread runs. The job itself does not move.
    IoResult<Task> thread = tasks->spawn("field-postings", [&, i, job = job.get()] {
      mark_current_thread_as_batch_work();
      // The inner function gives KV_TRY somewhere to return to, so an error from open lands in the
      // result.
      job->result = [&]() -> Result<void> {
        FieldSerializer field_serializer = KV_TRY(open(i, &job->buffers));
        return write(i, field_serializer);
      }();
    });
    // Without a thread, the field is written in its turn here.
    if (!thread) continue;
    job->thread = std::move(*thread);
    jobs[i] = std::move(job);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (jobs[i]) {
      // The join comes before any look at the result or the buffers, which the thread writes
      // without a lock.
      jobs[i]->thread.join();
      // A later field's failure waits here until the fields before it are done, which is how the
      // first error in field order wins.
      KV_CHECK(std::move(jobs[i]->result));
      KV_CHECK(serializer.append_field(fields[i], jobs[i]->buffers));
      // Frees the field's buffers now, not after the last field.
      jobs[i].reset();
      continue;
    }
    FieldSerializer field_serializer = KV_TRY(open(i, nullptr));
    KV_CHECK(write(i, field_serializer));
  }
  return {};
}

InvertedIndexSerializer::InvertedIndexSerializer(Schema schema, WriteHandle terms, WriteHandle postings,
                                                 WriteHandle positions, TaskGroup* tasks,
                                                 SpareFstRegistries* registries)
    : schema_(std::move(schema)),
      tasks_(tasks),
      registries_(registries),
      terms_write_(std::make_unique<CompositeWrite<WriteHandle>>(CompositeWrite<WriteHandle>::wrap(std::move(terms)))),
      postings_write_(
          std::make_unique<CompositeWrite<WriteHandle>>(CompositeWrite<WriteHandle>::wrap(std::move(postings)))),
      positions_write_(
          std::make_unique<CompositeWrite<WriteHandle>>(CompositeWrite<WriteHandle>::wrap(std::move(positions)))) {}

IoResult<FieldSerializer> InvertedIndexSerializer::new_field(Field field, uint64_t total_num_tokens,
                                                            std::optional<FieldNormReader> fieldnorm_reader) {
  Write& terms = terms_write_->for_field(field.id);
  Write& postings = postings_write_->for_field(field.id);
  Write& positions = positions_write_->for_field(field.id);
  return make_field(field, total_num_tokens, std::move(fieldnorm_reader), terms, postings, positions, tasks_);
}

IoResult<FieldSerializer> InvertedIndexSerializer::new_field_apart(Field field, uint64_t total_num_tokens,
                                                                  std::optional<FieldNormReader> fieldnorm_reader,
                                                                  FieldBuffers& buffers) const {
  return make_field(field, total_num_tokens, std::move(fieldnorm_reader), buffers.terms, buffers.postings,
                    buffers.positions, tasks_);
}

IoResult<void> InvertedIndexSerializer::append_field(Field field, const FieldBuffers& buffers) {
  KV_CHECK(terms_write_->for_field(field.id).write_all(buffers.terms.buffer()));
  KV_CHECK(postings_write_->for_field(field.id).write_all(buffers.postings.buffer()));
  return positions_write_->for_field(field.id).write_all(buffers.positions.buffer());
}

IoResult<FieldSerializer> InvertedIndexSerializer::new_term_run(Field field, uint64_t total_num_tokens,
                                                                std::optional<FieldNormReader> fieldnorm_reader,
                                                                TermRun& run) const {
  // No task group is passed, since the dictionary built here goes to unused_terms and is thrown
  // away.
  FieldSerializer serializer = KV_TRY(make_field(field, total_num_tokens, std::move(fieldnorm_reader),
                                                 run.unused_terms, run.postings, run.positions, nullptr));
  serializer.run_ = &run;
  return serializer;
}

IoResult<FieldSerializer> InvertedIndexSerializer::make_field(Field field, uint64_t total_num_tokens,
                                                             std::optional<FieldNormReader> fieldnorm_reader,
                                                             Write& terms, Write& postings, Write& positions,
                                                             TaskGroup* tasks) const {
  const FieldType& field_type = schema_.get_field_entry(field).field_type();
  IndexOption option = IndexOption::Basic;
  if (field_type.text_indexing() != nullptr) option = field_type.index_record_option().value_or(IndexOption::Basic);
  // Written directly to the sink before the FieldSerializer and its buffer exist, so the count is
  // sure to come first.
  KV_CHECK(write_u64_le(total_num_tokens, postings));
  TermDictionaryBuilder term_dictionary_builder = KV_TRY(TermDictionaryBuilder::create(terms, tasks, registries_));
  float average_fieldnorm = 0.0f;
  if (fieldnorm_reader && fieldnorm_reader->num_docs() > 0) {
    // 1200 tokens over 300 documents give an average of 4. The guard avoids a division by zero.
    average_fieldnorm = static_cast<float>(total_num_tokens) / static_cast<float>(fieldnorm_reader->num_docs());
  }
  std::optional<PositionSerializer> position_serializer;
  // From here on, having a position serializer is the sign that the field keeps positions.
  if (option == IndexOption::WithFreqsAndPositions) position_serializer.emplace(positions);
  return FieldSerializer(option, std::move(fieldnorm_reader), average_fieldnorm, std::move(term_dictionary_builder),
                         terms, postings, std::move(position_serializer));
}

// Reaches the three file writers only. Postings still in an open FieldSerializer's own buffer
// leave it at its close.
IoResult<void> InvertedIndexSerializer::flush() {
  KV_CHECK(terms_write_->flush());
  KV_CHECK(postings_write_->flush());
  return positions_write_->flush();
}

IoResult<void> InvertedIndexSerializer::close() && {
  // Each close ends in an fsync; waited for one after another, they took
  // several milliseconds per segment.
  return run_all_at_once(
      tasks_, "postings-close", [&] { return std::move(*terms_write_).close(); },
      [&] { return std::move(*postings_write_).close(); }, [&] { return std::move(*positions_write_).close(); });
}

}  // namespace korvane
