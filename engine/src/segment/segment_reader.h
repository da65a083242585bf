#pragma once

#include <cstdint>
#include <memory>
#include <atomic>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "common/src/alive_bit_set.h"
#include "common/src/file_slice.h"
#include "common/src/result.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/fastfield/fast_field_readers.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/index/segment.h"
#include "engine/src/index/segment_id.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/schema.h"
#include "engine/src/postings/inverted_index_reader.h"
#include "engine/src/store/store_reader.h"

namespace korvane {

// The alive documents of a segment in increasing order: the alive set's
// members, or every id below max_doc without one. Holds what it walks.
class AliveDocIds {
 public:
  class Iterator {
   public:
    using value_type = DocId;
    using difference_type = std::ptrdiff_t;
    DocId operator*() const { return alive_ ? **alive_ : doc_; }
    Iterator& operator++() {
      if (alive_) {
        ++*alive_;
      } else {
        ++doc_;
      }
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return alive_ ? *alive_ == std::default_sentinel : doc_ >= max_doc_; }

   private:
    friend class AliveDocIds;
    std::optional<AliveBitSet::Iterator> alive_;
    DocId doc_ = 0;
    DocId max_doc_ = 0;
  };

  Iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class SegmentReader;
  AliveDocIds(std::optional<AliveBitSet> alive, DocId max_doc) : alive_(std::move(alive)), max_doc_(max_doc) {}
  std::optional<AliveBitSet> alive_;
  DocId max_doc_;
};

// One committed segment opened for reading: its component files, its alive
// documents and a per-field cache of inverted-index readers. Cheap to copy
// (copies share everything, the cache included); safe to use from any
// number of threads.
class SegmentReader {
 public:
  static Result<SegmentReader> open(const Segment& segment) { return open_with_custom_alive_set(segment, std::nullopt); }
  // `extra_alive` further restricts the alive documents; it must cover the
  // segment's max_doc.
  static Result<SegmentReader> open_with_custom_alive_set(const Segment& segment,
                                                          std::optional<AliveBitSet> extra_alive);

  const SegmentId& segment_id() const { return segment_id_; }
  std::optional<uint64_t> delete_opstamp() const { return delete_opstamp_; }
  uint32_t max_doc() const { return max_doc_; }
  uint32_t num_docs() const { return num_docs_; }
  uint32_t num_deleted_docs() const { return max_doc_ - num_docs_; }
  bool has_deletes() const { return num_docs_ < max_doc_; }
  const Schema& schema() const { return schema_; }

  // Present exactly when some document is deleted.
  const std::optional<AliveBitSet>& alive_bitset() const { return alive_bitset_; }
  bool is_deleted(DocId doc) const { return alive_bitset_ && alive_bitset_->is_deleted(doc); }
  AliveDocIds doc_ids_alive() const { return AliveDocIds(alive_bitset_, max_doc_); }

  const FastFieldReaders& fast_fields() const { return fast_fields_; }
  const FieldNormReaders& fieldnorm_readers() const { return fieldnorm_readers_; }
  const FileSlice& store_file() const { return store_file_; }

  // The field's norms; SchemaError when the segment keeps none for it, and
  // data corruption when they do not hold one byte per document.
  Result<FieldNormReader> get_fieldnorms_reader(Field field) const;
  // A new store reader with its own cache of `cache_num_blocks` blocks.
  Result<StoreReader> get_store_reader(size_t cache_num_blocks) const;

  // The field's reader, opened once and then shared. A field without
  // postings (or not indexed) gets a new empty reader each time.
  Result<std::shared_ptr<const InvertedIndexReader>> inverted_index(Field field) const;

  // The same reader for use while this segment reader lives: one already
  // opened is reached without a lock or a reference count, as the hot
  // paths of a search ask for it several times per segment.
  class InvertedIndexView {
   public:
    const InvertedIndexReader* operator->() const { return reader_; }
    const InvertedIndexReader& operator*() const { return *reader_; }

   private:
    friend class SegmentReader;
    explicit InvertedIndexView(const InvertedIndexReader* reader) : reader_(reader) {}
    explicit InvertedIndexView(std::shared_ptr<const InvertedIndexReader> owned)
        : reader_(owned.get()), owned_(std::move(owned)) {}
    const InvertedIndexReader* reader_;
    // Set for a reader that is not kept.
    std::shared_ptr<const InvertedIndexReader> owned_;
  };
  Result<InvertedIndexView> inverted_index_view(Field field) const;

 private:
  struct InvertedIndexCache {
    explicit InvertedIndexCache(size_t num_fields) : opened(num_fields) {}
    std::shared_mutex mutex;
    std::unordered_map<Field, std::shared_ptr<const InvertedIndexReader>> readers;
    // By field id: the reader `readers` keeps, once it is there.
    std::vector<std::atomic<const InvertedIndexReader*>> opened;
  };

  struct Parts {
    CompositeFile termdict;
    CompositeFile postings;
    CompositeFile positions;
    FastFieldReaders fast_fields;
    FieldNormReaders fieldnorms;
    FileSlice store;
  };
  SegmentReader(const Segment& segment, Parts parts, std::optional<AliveBitSet> alive_bitset);

  SegmentId segment_id_;
  std::optional<uint64_t> delete_opstamp_;
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  CompositeFile termdict_composite_;
  CompositeFile postings_composite_;
  CompositeFile positions_composite_;
  FastFieldReaders fast_fields_;
  FieldNormReaders fieldnorm_readers_;
  FileSlice store_file_;
  Schema schema_;
  std::optional<AliveBitSet> alive_bitset_;
  std::shared_ptr<InvertedIndexCache> inverted_index_cache_;
};

}  // namespace korvane
