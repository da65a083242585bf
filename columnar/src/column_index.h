#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "columnar/src/column_values.h"
#include "columnar/src/iterable.h"
#include "columnar/src/optional_index.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// How many values a document has in a column. Ordered: a merge takes the
// largest of its inputs. The number is the first byte of a serialized index.
enum class Cardinality : uint8_t { Full = 0, Optional = 1, Multivalued = 2 };

std::string_view cardinality_name(Cardinality cardinality);

// A half-open range of rows.
struct RowRange {
  RowId start = 0;
  RowId end = 0;
  bool empty() const { return end <= start; }
  uint32_t size() const { return end > start ? end - start : 0; }
  bool operator==(const RowRange&) const = default;
};

// The rows of documents with any number of values. Format version 1 keeps
// start offsets for every document (num_docs + 1 of them); version 2 keeps
// an OptionalIndex of the documents with values and start offsets for those
// only (one per member plus one). Immutable; copies share; thread-safe.
class MultivaluedIndex {
 public:
  static IoResult<MultivaluedIndex> open(OwnedBytes bytes, uint32_t format_version);

  uint32_t format_version() const { return format_version_; }
  uint32_t num_docs() const;
  RowRange range(uint32_t doc) const;
  RowRange docid_range_to_rowids(uint32_t doc_start, uint32_t doc_end) const;
  // Version 2 only: the documents that have values.
  const OptionalIndex& optional_index() const { return optional_index_; }
  const ColumnValuesHandle<RowId>& start_index_column() const { return start_index_column_; }
  // Rewrites ranks in place and returns how many documents it kept.
  size_t ranks_to_docids(uint32_t docid_start, std::span<uint32_t> ranks) const;

 private:
  uint32_t format_version_ = 2;
  OptionalIndex optional_index_;
  ColumnValuesHandle<RowId> start_index_column_;
};

// Which rows of a column belong to which document. Immutable; copies share
// their large parts; safe to share between threads.
//   Empty: no rows at all (in memory only: a missing column).
//   Full: document d has row d.
//   Optional: row = rank of the document among those with a value.
//   Multivalued: start offsets of each document's rows.
class ColumnIndex {
 public:
  struct Empty {
    uint32_t num_docs = 0;
  };
  struct Full {};

  ColumnIndex() : kind_(Full{}) {}
  static ColumnIndex empty(uint32_t num_docs) { return ColumnIndex(Empty{num_docs}); }
  static ColumnIndex full() { return ColumnIndex(Full{}); }
  explicit ColumnIndex(OptionalIndex optional) : kind_(std::move(optional)) {}
  explicit ColumnIndex(MultivaluedIndex multivalued) : kind_(std::move(multivalued)) {}

  //   u8 cardinality | Full: nothing | Optional: OptionalIndex |
  //   Multivalued v1: start offsets (u64 column values block) |
  //   Multivalued v2: OptionalIndex | start offsets | u32 LE OptionalIndex length
  static IoResult<ColumnIndex> open(OwnedBytes bytes, uint32_t format_version);

  // Empty reports Optional when it covers documents, else Full.
  Cardinality cardinality() const;
  RowRange value_row_ids(uint32_t doc) const;
  bool has_value(uint32_t doc) const;
  // Requires: doc_end <= the column's num_docs.
  RowRange docid_range_to_rowids(uint32_t doc_start, uint32_t doc_end) const;
  // Rewrites ascending row ids (from the documents starting at docid_start)
  // into the ascending ids of the documents owning them, each once.
  void ranks_to_docids(uint32_t docid_start, std::vector<uint32_t>& ranks) const {
    ranks.resize(ranks_to_docids(docid_start, std::span<uint32_t>(ranks)));
  }
  // The same on a span; returns how many documents were kept at its front.
  size_t ranks_to_docids(uint32_t docid_start, std::span<uint32_t> ranks) const;

  const Empty* as_empty() const { return std::get_if<Empty>(&kind_); }
  bool is_full() const { return std::holds_alternative<Full>(kind_); }
  const OptionalIndex* as_optional() const { return std::get_if<OptionalIndex>(&kind_); }
  const MultivaluedIndex* as_multivalued() const { return std::get_if<MultivaluedIndex>(&kind_); }

 private:
  explicit ColumnIndex(Empty empty) : kind_(empty) {}
  explicit ColumnIndex(Full full) : kind_(full) {}

  std::variant<Empty, Full, OptionalIndex, MultivaluedIndex> kind_;
};

// What a writer hands over to write a column index.
struct SerializableFullIndex {};
struct SerializableOptionalIndex {
  std::span<const RowId> non_null_row_ids;  // ascending, below num_rows
  uint32_t num_rows = 0;
};
struct SerializableMultivaluedIndex {
  std::span<const uint32_t> docs_with_values;  // ascending, below num_docs
  uint32_t num_docs = 0;
  // One start per document with values, plus the end; ascending.
  const Iterable<uint64_t>* start_offsets = nullptr;
};
using SerializableColumnIndex =
    std::variant<SerializableFullIndex, SerializableOptionalIndex, SerializableMultivaluedIndex>;

// Writes the serialized column index (format version 2) and returns its
// length in bytes. Fails with the sink's error.
IoResult<uint32_t> serialize_column_index(const SerializableColumnIndex& index, Write& out);

}  // namespace korvane
