#include "engine/src/indexer/segment_files.h"
#include "engine/src/indexer/merger.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "columnar/src/columnar_merge.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"
#include "common/src/thread_name.h"
#include "engine/src/indexer/segment_serializer.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/term_type.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/src/store/doc_store_footer.h"
#include "engine/src/store/store_reader.h"

namespace korvane {

namespace {

// A source store with this many blocks is copied block by block.
constexpr size_t kMinStackedCheckpoints = 6;
constexpr size_t kDeltaBufferCapacity = 512;

// A document of the merged segment: where it comes from.
struct DocAddr {
  uint32_t segment_ord = 0;
  DocId doc = 0;
};

// Walks the term dictionaries of one field of every reader at once, in
// ascending byte order, giving each term once with the readers that hold it.
class TermMerger {
 public:
  explicit TermMerger(std::vector<TermStreamer<AlwaysMatch>> streams) : streams_(std::move(streams)) {
    live_.resize(streams_.size());
    for (size_t i = 0; i < streams_.size(); ++i) live_[i] = streams_[i].advance();
  }

  // False at the end, or when a dictionary is damaged (see error()).
  bool advance() {
    for (size_t ord : current_) live_[ord] = streams_[ord].advance();
    current_.clear();
    for (size_t i = 0; i < streams_.size(); ++i) {
      if (!live_[i] && streams_[i].error()) {
        error_ = *streams_[i].error();
        return false;
      }
    }
    const std::span<const uint8_t>* smallest = nullptr;
    std::span<const uint8_t> smallest_key;
    for (size_t i = 0; i < streams_.size(); ++i) {
      if (!live_[i]) continue;
      std::span<const uint8_t> key = streams_[i].key();
      if (smallest == nullptr ||
          std::lexicographical_compare(key.begin(), key.end(), smallest_key.begin(), smallest_key.end())) {
        smallest_key = key;
        smallest = &smallest_key;
        current_.clear();
        current_.push_back(i);
      } else if (std::equal(key.begin(), key.end(), smallest_key.begin(), smallest_key.end())) {
        current_.push_back(i);
      }
    }
    if (current_.empty()) return false;
    key_.assign(smallest_key.begin(), smallest_key.end());
    return true;
  }

  std::span<const uint8_t> key() const { return key_; }
  // The readers holding the current term, in segment order.
  std::span<const size_t> current_segment_ords() const { return current_; }
  const TermInfo& term_info(size_t segment_ord) const { return streams_[segment_ord].value(); }
  const std::optional<IoError>& error() const { return error_; }

 private:
  std::vector<TermStreamer<AlwaysMatch>> streams_;
  std::vector<bool> live_;
  std::vector<size_t> current_;
  std::vector<uint8_t> key_;
  std::optional<IoError> error_;
};

// The work of merging a source's terms below `term_ord`, in bytes of
// postings and positions read, each term counting as kTermWork bytes more.
constexpr uint64_t kTermWork = 16;

// None when the dictionary is damaged.
std::optional<uint64_t> work_below(const TermDictionary& terms, uint64_t term_ord) {
  if (term_ord == 0) return 0;
  const IoResult<TermInfo> info = terms.term_info_from_ord(term_ord - 1);
  if (!info) return std::nullopt;
  return info->postings_range.end + info->positions_range.end + term_ord * kTermWork;
}

// The key of the term numbered `term_ord`: the dictionary's transducer maps
// each key to its number, so every transition's output is the smallest
// number below it. None when the bytes do not lead there.
std::optional<std::vector<uint8_t>> key_of_term_ord(const Fst& fst, uint64_t term_ord) {
  std::vector<uint8_t> key;
  FstNode node;
  if (!fst.decode_node(fst.root_addr(), &node)) return std::nullopt;
  uint64_t output = 0;
  // No honest key is longer than the transducer has bytes.
  for (uint64_t depth = 0; depth <= fst.as_bytes().len(); ++depth) {
    if (node.is_final() && output + node.final_output() == term_ord) return key;
    std::optional<FstTransition> below;
    for (uint32_t i = 0; i < node.len(); ++i) {
      const FstTransition t = node.transition(i);
      if (output + t.output > term_ord) break;
      below = t;
    }
    if (!below) return std::nullopt;
    key.push_back(below->input);
    output += below->output;
    if (!fst.decode_node(below->addr, &node)) return std::nullopt;
  }
  return std::nullopt;
}

// Keys that cut the union of `indexes`' terms into runs of about equal
// work, at most kMaxRuns, each of kWorkPerRun or more; none for one run.
// Sampled at fractions of each source's work, so that sources holding
// ranges of keys apart from each other are cut as well as alike ones. Only
// the merge's speed depends on them: a damaged source is not cut, and its
// merge meets the damage itself.
std::vector<std::vector<uint8_t>> split_keys(
    std::span<const std::shared_ptr<const InvertedIndexReader>> indexes) {
  constexpr uint64_t kWorkPerRun = 1 << 19;
  constexpr uint64_t kMaxRuns = 8;
  struct Sample {
    std::vector<uint8_t> key;
    uint64_t work = 0;
  };
  std::vector<uint64_t> source_work;
  uint64_t total_work = 0;
  for (const std::shared_ptr<const InvertedIndexReader>& index : indexes) {
    const std::optional<uint64_t> work = work_below(index->terms(), index->terms().num_terms());
    if (!work) return {};
    source_work.push_back(*work);
    total_work += source_work.back();
  }
  const uint64_t num_runs = std::clamp<uint64_t>(total_work / kWorkPerRun, 1, kMaxRuns);
  if (num_runs == 1) return {};
  const uint64_t samples_per_run = 2;
  const uint64_t num_samples = num_runs * samples_per_run;
  // Per source, keys at its work's fractions, in key order.
  std::vector<std::vector<Sample>> samples(indexes.size());
  for (size_t s = 0; s < indexes.size(); ++s) {
    const TermDictionary& terms = indexes[s]->terms();
    for (uint64_t q = 1; q < num_samples; ++q) {
      const uint64_t target = source_work[s] / num_samples * q;
      // The first term whose work below reaches the target.
      uint64_t low = 0;
      uint64_t high = terms.num_terms();
      while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        const std::optional<uint64_t> work = work_below(terms, mid);
        if (!work) return {};
        if (*work < target) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      if (low == 0 || low >= terms.num_terms()) continue;
      std::optional<std::vector<uint8_t>> key = key_of_term_ord(terms.fst(), low);
      if (!key || key->empty()) continue;
      if (!samples[s].empty() && !std::lexicographical_compare(samples[s].back().key.begin(), samples[s].back().key.end(),
                                                               key->begin(), key->end())) {
        continue;
      }
      const std::optional<uint64_t> work = work_below(terms, low);
      if (!work) return {};
      samples[s].push_back(Sample{std::move(*key), *work});
    }
  }
  std::vector<std::vector<uint8_t>> candidates;
  for (const std::vector<Sample>& of_source : samples) {
    for (const Sample& sample : of_source) candidates.push_back(sample.key);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // The union's work below a candidate: in each source, halfway between
  // its samples on either side.
  const auto estimate = [&](const std::vector<uint8_t>& key) {
    uint64_t work = 0;
    for (size_t s = 0; s < samples.size(); ++s) {
      const std::vector<Sample>& of_source = samples[s];
      const auto above = std::upper_bound(of_source.begin(), of_source.end(), key,
                                          [](const std::vector<uint8_t>& k, const Sample& x) { return k < x.key; });
      if (above != of_source.begin() && std::prev(above)->key == key) {
        work += std::prev(above)->work;
        continue;
      }
      const uint64_t low = above == of_source.begin() ? 0 : std::prev(above)->work;
      const uint64_t high = above == of_source.end() ? source_work[s] : above->work;
      work += low + (high - low) / 2;
    }
    return work;
  };
  std::vector<std::vector<uint8_t>> keys;
  size_t at = 0;
  for (uint64_t run = 1; run < num_runs; ++run) {
    const uint64_t target = total_work / num_runs * run;
    while (at < candidates.size() && estimate(candidates[at]) < target) ++at;
    if (at == candidates.size()) break;
    keys.push_back(std::move(candidates[at++]));
  }
  return keys;
}

// Copies the first `len` values of a term's position stream to `output`,
// through `buffer`.
IoResult<void> copy_positions(PositionReader& reader, uint64_t len, PositionSerializer& output,
                              std::vector<uint32_t>& buffer) {
  if (len > reader.max_stream_len()) return make_error(IoError::invalid_data("Positions data is corrupted"));
  buffer.resize(kDeltaBufferCapacity);
  for (uint64_t offset = 0; offset < len;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(len - offset, buffer.size()));
    const std::span<uint32_t> values(buffer.data(), count);
    KV_CHECK(reader.read(offset, values));
    output.write_all(values);
    offset += count;
  }
  return {};
}

// Opens the source segments that still hold documents and writes their
// merged content through a segment serializer. One thread.
class IndexMerger {
 public:
  static Result<IndexMerger> open(const Schema& schema, Compressor compressor, std::span<const Segment> segments);
  // Maps the documents, works out the field norms and opens the indexed
  // fields, cutting large ones into runs when `split`: everything that needs
  // no file of the new segment, so that it can go on while those files are
  // registered.
  Result<void> plan(bool split);
  // The new segment's document count. Fields are merged in parallel on
  // threads of `tasks`, when given. Requires: plan called.
  Result<uint32_t> write(SegmentSerializer serializer, TaskGroup* tasks);

 private:
  IndexMerger(Schema schema, Compressor compressor, std::vector<SegmentReader> readers, uint32_t max_doc)
      : schema_(std::move(schema)), compressor_(compressor), readers_(std::move(readers)), max_doc_(max_doc) {}

  bool has_deletes() const {
    return std::any_of(readers_.begin(), readers_.end(), [](const SegmentReader& r) { return r.has_deletes(); });
  }
  // One indexed field's sources, opened for its merge.
  struct FieldSources {
    Field field;
    IndexOption record_option = IndexOption::Basic;
    std::vector<std::shared_ptr<const InvertedIndexReader>> indexes;
    uint64_t total_num_tokens = 0;
    // Keys that cut the field's terms into runs merged in parallel: run r
    // holds the terms from split_keys[r - 1] on and below split_keys[r].
    std::vector<std::vector<uint8_t>> split_keys;
  };

  Result<void> compute_fieldnorms();
  Result<void> write_fieldnorms(FieldNormsSerializer serializer) const;
  // The new segment's norms of `field`, none when it keeps none.
  IoResult<std::optional<FieldNormReader>> fieldnorm_reader(Field field) const;
  // With `split`, the field's terms are cut into runs.
  Result<FieldSources> open_field(Field field, const FieldEntry& entry, bool split);
  Result<void> write_postings(InvertedIndexSerializer& serializer, TaskGroup* tasks);
  // Merges the terms of run `run` of the field into `field_serializer`.
  Result<void> write_terms(const FieldSources& sources, size_t run, FieldSerializer& field_serializer) const;
  Result<void> write_storable_fields(StoreWriter& store);
  Result<void> write_fast_fields(Write& output);
  uint64_t total_num_tokens(Field field, const FieldEntry& entry,
                            std::span<const std::shared_ptr<const InvertedIndexReader>> indexes);

  Schema schema_;
  // The new store's: a source store compressed otherwise is re-written.
  Compressor compressor_;
  std::vector<SegmentReader> readers_;
  uint32_t max_doc_;
  std::vector<DocAddr> new_to_old_;
  // Old doc id to new doc id, per reader with deletes; TERMINATED for a
  // deleted document. A reader without deletes maps doc to its base + doc.
  std::vector<std::vector<DocId>> old_to_new_;
  std::vector<DocId> doc_bases_;
  // The new segment's field-norm ids, per field that keeps norms.
  std::vector<std::pair<Field, OwnedBytes>> fieldnorm_ids_;
  std::vector<FieldSources> fields_;
};

Result<IndexMerger> IndexMerger::open(const Schema& schema, Compressor compressor, std::span<const Segment> segments) {
  std::vector<SegmentReader> readers;
  uint64_t max_doc = 0;
  for (const Segment& segment : segments) {
    if (segment.meta().num_docs() == 0) continue;
    readers.push_back(KV_TRY(SegmentReader::open(segment)));
    max_doc += readers.back().num_docs();
  }
  if (max_doc >= kMaxDocLimit) {
    return make_error(KorvaneError::invalid_argument("The segment resulting from this merge would have " +
                                                     std::to_string(max_doc) + " docs,which exceeds the limit " +
                                                     std::to_string(kMaxDocLimit) + "."));
  }
  return IndexMerger(schema, compressor, std::move(readers), static_cast<uint32_t>(max_doc));
}

Result<void> IndexMerger::plan(bool split) {
  new_to_old_.reserve(max_doc_);
  for (uint32_t ord = 0; ord < readers_.size(); ++ord) {
    for (DocId doc : readers_[ord].doc_ids_alive()) new_to_old_.push_back(DocAddr{ord, doc});
  }
  old_to_new_.resize(readers_.size());
  doc_bases_.resize(readers_.size());
  for (size_t ord = 0, base = 0; ord < readers_.size(); base += readers_[ord].num_docs(), ++ord) {
    doc_bases_[ord] = static_cast<DocId>(base);
    if (readers_[ord].has_deletes()) old_to_new_[ord].assign(readers_[ord].max_doc(), TERMINATED);
  }
  for (size_t new_doc = 0; new_doc < new_to_old_.size(); ++new_doc) {
    const DocAddr addr = new_to_old_[new_doc];
    if (readers_[addr.segment_ord].has_deletes()) old_to_new_[addr.segment_ord][addr.doc] = static_cast<DocId>(new_doc);
  }
  KV_CHECK(compute_fieldnorms());
  for (size_t id = 0; id < schema_.num_fields(); ++id) {
    const Field field{static_cast<uint32_t>(id)};
    const FieldEntry& entry = schema_.get_field_entry(field);
    if (entry.is_indexed()) fields_.push_back(KV_TRY(open_field(field, entry, split)));
  }
  return {};
}

Result<uint32_t> IndexMerger::write(SegmentSerializer serializer, TaskGroup* tasks) {
  std::optional<FieldNormsSerializer> fieldnorms_serializer = serializer.extract_fieldnorms_serializer();
  KV_ASSERT(fieldnorms_serializer.has_value(), "assertion failed: field norms written once");
  // The field norms, the store and the fast fields have files of their
  // own: they are written beside the postings, on a thread of the group,
  // when there is one.
  const auto write_beside = [&]() -> Result<void> {
    KV_CHECK(write_fieldnorms(std::move(*fieldnorms_serializer)));
    KV_CHECK(write_storable_fields(serializer.get_store_writer()));
    return write_fast_fields(serializer.get_fast_field_write());
  };
  Result<void> beside_result;
  Task beside;
  if (tasks != nullptr) {
    IoResult<Task> thread = tasks->spawn("merge-store", [&] {
      mark_current_thread_as_batch_work();
      beside_result = write_beside();
    });
    if (thread) beside = std::move(*thread);
  }
  const Result<void> postings = write_postings(serializer.get_postings_serializer(), tasks);
  if (beside.joinable()) {
    beside.join();
  } else if (postings) {
    beside_result = write_beside();
  }
  KV_CHECK(postings);
  KV_CHECK(beside_result);
  KV_CHECK(std::move(serializer).close());
  return max_doc_;
}

Result<void> IndexMerger::compute_fieldnorms() {
  std::vector<FieldNormReader> sources;
  for (size_t id = 0; id < schema_.num_fields(); ++id) {
    const Field field{static_cast<uint32_t>(id)};
    const FieldEntry& entry = schema_.get_field_entry(field);
    if (!entry.is_indexed() || !entry.has_fieldnorms()) continue;
    sources.clear();
    for (const SegmentReader& reader : readers_) {
      Result<FieldNormReader> fieldnorms = reader.get_fieldnorms_reader(field);
      if (!fieldnorms) {
        return make_error(KorvaneError::schema_error("Field norm not found for field \"" + entry.name() +
                                                     "\". Was the field set to record norm during indexing?"));
      }
      sources.push_back(std::move(*fieldnorms));
    }
    std::vector<uint8_t> ids(max_doc_);
    for (size_t new_doc = 0; new_doc < new_to_old_.size(); ++new_doc) {
      const DocAddr addr = new_to_old_[new_doc];
      ids[new_doc] = sources[addr.segment_ord].fieldnorm_id(addr.doc);
    }
    fieldnorm_ids_.emplace_back(field, OwnedBytes(std::move(ids)));
  }
  return {};
}

Result<void> IndexMerger::write_fieldnorms(FieldNormsSerializer serializer) const {
  for (const auto& [field, ids] : fieldnorm_ids_) KV_CHECK(serializer.serialize_field(field, ids.as_span()));
  KV_CHECK(std::move(serializer).close());
  return {};
}

IoResult<std::optional<FieldNormReader>> IndexMerger::fieldnorm_reader(Field field) const {
  for (const auto& [norms_field, ids] : fieldnorm_ids_) {
    if (norms_field == field) return std::optional<FieldNormReader>(KV_TRY(FieldNormReader::from_bytes(ids)));
  }
  return std::optional<FieldNormReader>();
}

uint64_t IndexMerger::total_num_tokens(Field field, const FieldEntry& entry,
                                       std::span<const std::shared_ptr<const InvertedIndexReader>> indexes) {
  uint64_t total = 0;
  for (size_t ord = 0; ord < readers_.size(); ++ord) {
    const SegmentReader& reader = readers_[ord];
    if (!reader.has_deletes()) {
      total += indexes[ord]->total_num_tokens();
      continue;
    }
    Result<FieldNormReader> fieldnorms =
        entry.has_fieldnorms() ? reader.get_fieldnorms_reader(field) : Result<FieldNormReader>(make_error(
                                                                            KorvaneError::system_error("none")));
    if (fieldnorms) {
      for (DocId doc : reader.doc_ids_alive()) total += fieldnorms->fieldnorm(doc);
      continue;
    }
    if (reader.max_doc() == 0) continue;
    const double estimate = static_cast<double>(indexes[ord]->total_num_tokens()) *
                            (static_cast<double>(reader.num_docs()) / static_cast<double>(reader.max_doc()));
    total += estimate >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                : static_cast<uint64_t>(estimate);
  }
  return total;
}

Result<IndexMerger::FieldSources> IndexMerger::open_field(Field field, const FieldEntry& entry, bool split) {
  FieldSources sources;
  sources.field = field;
  const std::optional<IndexOption> record_option = entry.field_type().index_record_option();
  KV_ASSERT(record_option.has_value(), "assertion failed: an indexed field records postings");
  sources.record_option = *record_option;
  for (const SegmentReader& reader : readers_) sources.indexes.push_back(KV_TRY(reader.inverted_index(field)));
  sources.total_num_tokens = total_num_tokens(field, entry, sources.indexes);
  if (split) sources.split_keys = split_keys(sources.indexes);
  return sources;
}

Result<void> IndexMerger::write_postings(InvertedIndexSerializer& serializer, TaskGroup* tasks) {
  const std::vector<FieldSources>& fields = fields_;
  // Every run of a field but its first is merged apart, into memory, on a
  // thread of the group each; the field's serializer appends the runs in
  // term order. The fields after the first are merged apart too
  // (write_fields_in_order): the files hold the same bytes as a merge on one
  // thread.
  struct RunJob {
    std::function<Result<void>()> work;
    TermRun run;
    Result<void> result;
    Task thread;
    ~RunJob() {
      if (thread.joinable()) thread.join();
    }
  };
  std::vector<std::vector<std::unique_ptr<RunJob>>> runs(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    for (size_t run = 1; run <= fields[i].split_keys.size(); ++run) {
      auto job = std::make_unique<RunJob>();
      std::optional<FieldNormReader> fieldnorms = KV_TRY(fieldnorm_reader(fields[i].field));
      job->work = [this, &serializer, &sources = fields[i], run, job = job.get(),
                   fieldnorms = std::move(fieldnorms)]() mutable -> Result<void> {
        FieldSerializer run_serializer = KV_TRY(
            serializer.new_term_run(sources.field, sources.total_num_tokens, std::move(fieldnorms), job->run));
        KV_CHECK(write_terms(sources, run, run_serializer));
        KV_CHECK(run_serializer.close());
        return {};
      };
      IoResult<Task> thread = tasks->spawn("field-postings", [job = job.get()] {
        mark_current_thread_as_batch_work();
        job->result = job->work();
      });
      // Without a thread, the run is merged in its turn.
      if (thread) job->thread = std::move(*thread);
      runs[i].push_back(std::move(job));
    }
  }
  const auto write_field = [&](size_t i, FieldSerializer& field_serializer) -> Result<void> {
    KV_CHECK(write_terms(fields[i], 0, field_serializer));
    for (std::unique_ptr<RunJob>& job : runs[i]) {
      if (job->thread.joinable()) {
        job->thread.join();
      } else {
        job->result = job->work();
      }
      KV_CHECK(std::move(job->result));
      KV_CHECK(field_serializer.append_run(job->run));
      job.reset();
    }
    KV_CHECK(field_serializer.close());
    return {};
  };
  std::vector<Field> field_ids;
  for (const FieldSources& sources : fields) field_ids.push_back(sources.field);
  // Every field after the first is merged apart, small ones too: one merged
  // in its turn waits for all the fields before it.
  return write_fields_in_order(
      serializer, tasks, field_ids, [](size_t) { return true; },
      [&](size_t i, FieldBuffers* buffers) -> Result<FieldSerializer> {
        std::optional<FieldNormReader> fieldnorms = KV_TRY(fieldnorm_reader(fields[i].field));
        if (buffers == nullptr) {
          return KV_TRY(serializer.new_field(fields[i].field, fields[i].total_num_tokens, std::move(fieldnorms)));
        }
        return KV_TRY(
            serializer.new_field_apart(fields[i].field, fields[i].total_num_tokens, std::move(fieldnorms), *buffers));
      },
      write_field);
}

Result<void> IndexMerger::write_terms(const FieldSources& sources, size_t run,
                                      FieldSerializer& field_serializer) const {
  std::vector<TermStreamer<AlwaysMatch>> streams;
  streams.reserve(sources.indexes.size());
  for (const std::shared_ptr<const InvertedIndexReader>& index : sources.indexes) {
    TermStreamerBuilder<AlwaysMatch> range = index->terms().range();
    if (run > 0) range.ge(std::span<const uint8_t>(sources.split_keys[run - 1]));
    if (run < sources.split_keys.size()) range.lt(std::span<const uint8_t>(sources.split_keys[run]));
    streams.push_back(range.into_stream());
  }
  TermMerger merger(std::move(streams));
  // Every run reads the sources through bytes of its own: the threads of a
  // merge taking and dropping shares of one file's bytes for every term
  // spent an eighth of their time waiting on its count.
  std::vector<InvertedIndexReader> indexes;
  indexes.reserve(sources.indexes.size());
  for (const std::shared_ptr<const InvertedIndexReader>& index : sources.indexes) {
    indexes.push_back(KV_TRY(index->with_own_bytes()));
  }
  // One cursor per reader, reopened on each term: a cursor carries two
  // blocks of decoded values.
  std::vector<SegmentPostings> postings(readers_.size());
  SegmentPostings counter;
  std::vector<size_t> kept;
  std::vector<uint32_t> deltas;
  deltas.reserve(kDeltaBufferCapacity);
  while (merger.advance()) {
    kept.clear();
    uint64_t total_doc_freq = 0;
    for (size_t ord : merger.current_segment_ords()) {
      const TermInfo& info = merger.term_info(ord);
      KV_CHECK(indexes[ord].read_postings_into(info, sources.record_option, postings[ord]));
      uint32_t doc_freq = info.doc_freq;
      if (readers_[ord].has_deletes()) {
        doc_freq = 0;
        counter = postings[ord];
        for (DocId doc = counter.doc(); doc != TERMINATED; doc = counter.advance()) {
          doc_freq += !readers_[ord].is_deleted(doc);
        }
      }
      if (postings[ord].corrupted()) {
        return make_error(KorvaneError(IoError::invalid_data("Postings are corrupted")));
      }
      if (doc_freq == 0) continue;
      total_doc_freq += doc_freq;
      kept.push_back(ord);
    }
    if (total_doc_freq == 0) continue;
    const bool has_term_freq = !postings[kept.front()].block_postings().freqs().empty();
    for (size_t ord : kept) {
      if (postings[ord].block_postings().freqs().empty() == has_term_freq) {
        return make_error(KorvaneError(DataCorruption::comment_only("Term freqs are inconsistent across segments")));
      }
    }
    KV_CHECK(field_serializer.new_term(merger.key(), static_cast<uint32_t>(total_doc_freq), has_term_freq));
    PositionSerializer* const positions = field_serializer.position_serializer();
    for (size_t ord : kept) {
      SegmentPostings& source = postings[ord];
      const std::vector<DocId>& mapping = old_to_new_[ord];
      const bool mapped = readers_[ord].has_deletes();
      if (!mapped && has_term_freq && positions != nullptr && source.has_positions()) {
        // Nothing deleted: the source's position stream is the merged
        // term's next run of values, copied whole after its documents
        // instead of document by document.
        uint64_t stream_len = 0;
        for (DocId doc = source.doc(); doc != TERMINATED; doc = source.advance()) {
          const uint32_t term_freq = source.term_freq();
          stream_len += term_freq;
          field_serializer.write_doc_without_positions(doc_bases_[ord] + doc, term_freq);
        }
        if (source.corrupted()) return make_error(KorvaneError(IoError::invalid_data("Postings are corrupted")));
        KV_CHECK(copy_positions(*source.position_reader(), stream_len, *positions, deltas));
        continue;
      }
      for (DocId doc = source.doc(); doc != TERMINATED; doc = source.advance()) {
        // The postings reader yields no doc at or past its segment's max_doc.
        DocId new_doc = doc_bases_[ord] + doc;
        if (mapped) {
          if (doc >= mapping.size() || mapping[doc] == TERMINATED) continue;
          new_doc = mapping[doc];
        }
        uint32_t term_freq = 0;
        deltas.clear();
        if (has_term_freq) {
          if (source.has_positions()) KV_CHECK(source.position_deltas(deltas));
          term_freq = source.term_freq();
        }
        field_serializer.write_doc(new_doc, term_freq, deltas);
      }
      if (source.corrupted()) return make_error(KorvaneError(IoError::invalid_data("Postings are corrupted")));
    }
    KV_CHECK(field_serializer.close_term());
  }
  if (merger.error()) return make_error(KorvaneError(*merger.error()));
  return {};
}

Result<void> IndexMerger::write_storable_fields(StoreWriter& store) {
  for (const SegmentReader& reader : readers_) {
    const StoreReader source = KV_TRY(reader.get_store_reader(1));
    size_t checkpoints = 0;
    CheckpointCursor cursor = source.checkpoints();
    while (checkpoints <= kMinStackedCheckpoints) {
      std::optional<Checkpoint> checkpoint = KV_TRY(cursor.next());
      if (!checkpoint) break;
      ++checkpoints;
    }
    // A version-1 store keeps dates in another unit: its blocks cannot be
    // copied into a current store as they are.
    const bool stackable = !reader.has_deletes() && checkpoints >= kMinStackedCheckpoints &&
                           source.compressor() == compressor_ &&
                           source.doc_store_version() == DocStoreFooter::kVersion;
    if (stackable) {
      KV_CHECK(store.stack(source));
      continue;
    }
    const AliveBitSet* alive = reader.alive_bitset() ? &*reader.alive_bitset() : nullptr;
    StoreDocIterator documents = KV_TRY(source.iter_raw(alive));
    while (std::optional<Result<OwnedBytes>> document = documents.next()) {
      const OwnedBytes bytes = KV_TRY(std::move(*document));
      KV_CHECK(store.store_bytes(bytes.as_span()));
    }
  }
  return {};
}

Result<void> IndexMerger::write_fast_fields(Write& output) {
  std::vector<std::pair<std::string, ColumnType>> required;
  for (const FieldEntry& entry : schema_.fields()) {
    if (!entry.is_fast()) continue;
    if (std::optional<ColumnType> type = column_type_of_value_type(entry.field_type().value_type())) {
      required.emplace_back(entry.name(), *type);
    }
  }
  std::vector<ColumnarReader> columnars;
  columnars.reserve(readers_.size());
  for (const SegmentReader& reader : readers_) columnars.push_back(reader.fast_fields().columnar());
  MergeRowOrder order;
  if (has_deletes()) {
    std::vector<RowAddr> rows;
    rows.reserve(new_to_old_.size());
    for (const DocAddr& addr : new_to_old_) rows.push_back(RowAddr{addr.segment_ord, addr.doc});
    std::vector<std::optional<AliveBitSet>> alive;
    for (const SegmentReader& reader : readers_) alive.push_back(reader.alive_bitset());
    order = MergeRowOrder::shuffled(std::move(rows), std::move(alive));
  } else {
    order = MergeRowOrder::stacked_from(columnars);
  }
  KV_CHECK(merge_columnar(columnars, required, order, output));
  return {};
}

}  // namespace

Result<std::optional<SegmentEntry>> merge_segments(const Index& index, std::vector<SegmentEntry> entries,
                                                   Opstamp target_opstamp, TaskGroup* tasks) {
  uint64_t total = 0;
  for (const SegmentEntry& entry : entries) total += entry.meta.num_docs();
  if (total == 0) return std::optional<SegmentEntry>();
  const Segment new_segment = index.new_segment();
  // Registering the new segment's files syncs the list of managed files:
  // the sources are opened and the merge planned meanwhile.
  Result<void> registered;
  Task registering;
  if (tasks != nullptr) {
    IoResult<Task> thread = tasks->spawn("merge-register", [&] { registered = register_new_segment_files(new_segment); });
    if (thread) registering = std::move(*thread);
  }
  if (!registering.joinable()) registered = register_new_segment_files(new_segment);
  for (SegmentEntry& entry : entries) KV_CHECK(advance_deletes(index.segment(entry.meta), entry, target_opstamp));
  DeleteCursor delete_cursor = entries.front().delete_cursor;
  std::vector<Segment> segments;
  segments.reserve(entries.size());
  for (const SegmentEntry& entry : entries) segments.push_back(index.segment(entry.meta));
  IndexMerger merger = KV_TRY(IndexMerger::open(index.schema(), index.settings().docstore_compression, segments));
  KV_CHECK(merger.plan(tasks != nullptr));
  if (registering.joinable()) registering.join();
  KV_CHECK(std::move(registered));
  SegmentSerializer serializer = KV_TRY(SegmentSerializer::for_segment(new_segment, tasks));
  const uint32_t max_doc = KV_TRY(merger.write(std::move(serializer), tasks));
  SegmentMeta meta = index.new_segment_meta(new_segment.id(), max_doc);
  meta.untrack_temp_docstore();
  return std::optional<SegmentEntry>(SegmentEntry{std::move(meta), std::move(delete_cursor), std::nullopt});
}

}  // namespace korvane
