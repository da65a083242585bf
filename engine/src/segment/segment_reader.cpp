/*
 * Opens a committed segment's component files, settles which documents are alive and hands out
 * per-field readers. After opening, what still changes is the cache of inverted-index readers,
 * which copies of the segment reader share. It has two sides: a map guarded by a mutex, which owns
 * the readers, and an array of atomic pointers by field id, which lets views skip the lock. A
 * reader must be in the map before its pointer is published.
 */
#include "engine/src/segment/segment_reader.h"

#include <mutex>
#include <string>

#include "columnar/src/columnar_reader.h"

namespace korvane {

// Without an alive set the iterator's own stays unset and it counts up from 0 instead; a segment
// of 3 documents then yields 0, 1, 2.
AliveDocIds::Iterator AliveDocIds::begin() const {
  Iterator it;
  if (alive_) it.alive_.emplace(alive_->iter_alive().begin());
  it.max_doc_ = max_doc_;
  return it;
}

// Members are initialised in the order the class declares them, and two of them depend on it:
// num_docs_ reads alive_bitset before that is moved into alive_bitset_, and the cache takes its
// size from schema_, which must already be set. With 10 documents and 7 alive, num_docs_ is 7 and
// num_deleted_docs() gives 3.
SegmentReader::SegmentReader(const Segment& segment, Parts parts, std::optional<AliveBitSet> alive_bitset)
    : segment_id_(segment.id()),
      delete_opstamp_(segment.meta().delete_opstamp()),
      max_doc_(segment.max_doc()),
      num_docs_(alive_bitset ? alive_bitset->num_alive_docs() : segment.max_doc()),
      termdict_composite_(std::move(parts.termdict)),
      postings_composite_(std::move(parts.postings)),
      positions_composite_(std::move(parts.positions)),
      fast_fields_(std::move(parts.fast_fields)),
      fieldnorm_readers_(std::move(parts.fieldnorms)),
      store_file_(std::move(parts.store)),
      schema_(segment.schema()),
      alive_bitset_(std::move(alive_bitset)),
      inverted_index_cache_(std::make_shared<InvertedIndexCache>(schema_.num_fields())) {}

Result<SegmentReader> SegmentReader::open_with_custom_alive_set(const Segment& segment,
                                                                std::optional<AliveBitSet> extra_alive) {
  const uint32_t max_doc = segment.max_doc();
  // Checked before any file is opened: a set made for 90 documents is refused for a segment of
  // 100.
  if (extra_alive && extra_alive->max_value() != max_doc) {
    return make_error(KorvaneError::invalid_argument("An alive set of " + std::to_string(extra_alive->max_value()) +
                                                     " documents cannot restrict a segment of " +
                                                     std::to_string(max_doc)));
  }

  FileSlice termdict_file = KV_TRY(segment.open_read(SegmentComponent::Terms));
  CompositeFile termdict = KV_TRY(CompositeFile::open(termdict_file));
  FileSlice store_file = KV_TRY(segment.open_read(SegmentComponent::Store));
  FileSlice postings_file = KV_TRY(segment.open_read(SegmentComponent::Postings));
  CompositeFile postings = KV_TRY(CompositeFile::open(postings_file));
  // Segments whose fields keep no positions may have no positions file.
  CompositeFile positions = CompositeFile::empty();
  if (auto positions_file = segment.open_read(SegmentComponent::Positions)) {
    positions = KV_TRY(CompositeFile::open(*positions_file));
  }
  FileSlice fast_file = KV_TRY(segment.open_read(SegmentComponent::FastFields));
  ColumnarReader columnar = KV_TRY(ColumnarReader::open(fast_file));
  FastFieldReaders fast_fields(std::make_shared<const ColumnarReader>(std::move(columnar)), segment.schema());
  FileSlice fieldnorms_file = KV_TRY(segment.open_read(SegmentComponent::FieldNorms));
  FieldNormReaders fieldnorms = KV_TRY(FieldNormReaders::open(fieldnorms_file));

  std::optional<AliveBitSet> stored_alive;
  if (segment.meta().has_deletes()) {
    FileSlice delete_file = KV_TRY(segment.open_read(SegmentComponent::Delete));
    OwnedBytes delete_bytes = KV_TRY(delete_file.read_bytes());
    AliveBitSet alive = KV_TRY(AliveBitSet::open(std::move(delete_bytes)));
    // The same size rule as for the caller's set, but a mismatch here means bad stored data, hence
    // invalid data and not an invalid argument.
    if (alive.max_value() != max_doc) {
      return make_error(IoError::invalid_data("The delete file covers " + std::to_string(alive.max_value()) +
                                              " documents, the segment has " + std::to_string(max_doc)));
    }
    stored_alive = std::move(alive);
  }

  std::optional<AliveBitSet> alive;
  // With both sets, a document is alive only if both hold it: {0, 2, 3} and {0, 1, 3} leave {0,
  // 3}. With neither, alive stays nullopt, which means that no document is deleted.
  if (stored_alive && extra_alive) {
    alive = KV_TRY(AliveBitSet::intersect(*stored_alive, *extra_alive));
  } else if (stored_alive) {
    alive = std::move(stored_alive);
  } else {
    alive = std::move(extra_alive);
  }

  Parts parts{std::move(termdict), std::move(postings), std::move(positions), std::move(fast_fields),
              std::move(fieldnorms), std::move(store_file)};
  return SegmentReader(segment, std::move(parts), std::move(alive));
}

Result<FieldNormReader> SegmentReader::get_fieldnorms_reader(Field field) const {
  auto reader = KV_TRY(fieldnorm_readers_.get_field(field));
  if (!reader) {
    const FieldEntry* entry = schema_.find_field_entry(field);
    const std::string name = entry != nullptr ? entry->name() : field.debug_text();
    return make_error(KorvaneError::schema_error("Field norm not found for field " + debug_quote(name) +
                                                 ". Was the field set to record norm during indexing?"));
  }
  if (reader->num_docs() != max_doc_) {
    return make_error(DataCorruption::comment_only("Field norms of field " + std::to_string(field.id) + " hold " +
                                                   std::to_string(reader->num_docs()) + " documents, the segment has " +
                                                   std::to_string(max_doc_)));
  }
  return *reader;
}

// The store is parsed on each call, so a damaged one shows up here and not when the segment is
// opened.
Result<StoreReader> SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  auto reader = KV_TRY(StoreReader::open(store_file_, cache_num_blocks));
  return reader;
}

Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::inverted_index(Field field) const {
  {
    // The shared lock ends with this block. Asking for the exclusive lock below while still
    // holding it would block the thread on its own mutex.
    std::shared_lock lock(inverted_index_cache_->mutex);
    auto found = inverted_index_cache_->readers.find(field);
    if (found != inverted_index_cache_->readers.end()) return found->second;
  }

  // entry is null for a field outside the schema. record_option is then empty too, so the early
  // return below is taken before entry->name() could be reached with null.
  const FieldEntry* entry = schema_.find_field_entry(field);
  const std::optional<IndexOption> record_option =
      entry != nullptr ? entry->field_type().index_record_option() : std::nullopt;
  std::optional<FileSlice> postings_file = postings_composite_.open_read(field.id);
  if (!postings_file || !record_option) {
    return std::make_shared<const InvertedIndexReader>(
        InvertedIndexReader::empty(record_option.value_or(IndexOption::Basic)));
  }

  std::optional<FileSlice> termdict_file = termdict_composite_.open_read(field.id);
  if (!termdict_file) {
    return make_error(DataCorruption::comment_only("Failed to open field " + debug_quote(entry->name()) +
                                                   "'s term dictionary in the composite file. Has the schema been "
                                                   "modified?"));
  }
  std::optional<FileSlice> positions_file = positions_composite_.open_read(field.id);
  if (!positions_file) {
    return make_error(DataCorruption::comment_only("Failed to open field " + debug_quote(entry->name()) +
                                                   "'s positions in the composite file. Has the schema been "
                                                   "modified?"));
  }

  // Opened with no lock held, so lookups by other threads are not held up. Two threads may open
  // the same field at once; the emplace below decides which reader stays.
  TermDictionary terms = KV_TRY(open_field_term_dictionary(*termdict_file));
  InvertedIndexReader opened = KV_TRY(InvertedIndexReader::open(std::move(terms), std::move(*postings_file),
                                                                std::move(*positions_file), *record_option, max_doc_));
  auto reader = std::make_shared<const InvertedIndexReader>(std::move(opened));
  std::unique_lock lock(inverted_index_cache_->mutex);
  // A reader another thread kept first stays: views may point at it.
  auto [kept, inserted] = inverted_index_cache_->readers.emplace(field, reader);
  // Only the thread whose reader went into the map publishes a pointer: a reader that lost is
  // freed on return, and a pointer to it would dangle. Map entries are not erased, so a published
  // pointer lives as long as the cache. The release store pairs with the acquire load in
  // inverted_index_view().
  if (inserted && field.id < inverted_index_cache_->opened.size()) {
    inverted_index_cache_->opened[field.id].store(reader.get(), std::memory_order_release);
  }
  return kept->second;
}

// The first call for a field goes through inverted_index() and its view shares ownership; later
// calls find the published pointer and copy just that. Such a view must not outlive the last copy
// of this segment reader. An empty reader is not published, so its view owns it.
Result<SegmentReader::InvertedIndexView> SegmentReader::inverted_index_view(Field field) const {
  if (field.id < inverted_index_cache_->opened.size()) {
    if (const InvertedIndexReader* kept = inverted_index_cache_->opened[field.id].load(std::memory_order_acquire)) {
      return InvertedIndexView(kept);
    }
  }
  return InvertedIndexView(KV_TRY(inverted_index(field)));
}

}  // namespace korvane
