/*
 * Maps between document ids and the rows of their values, and reads and writes the serialized form
 * of that mapping. ColumnIndex branches on the kind it holds, answers the simple kinds itself and
 * passes the rest to MultivaluedIndex. There the start offsets are looked up by document id in
 * format version 1, and in version 2 by position among the documents with values, with the
 * optional index translating between the two. Lookups leave the index unchanged; ranks_to_docids()
 * overwrites the caller's span.
 */
#include "columnar/src/column_index.h"

#include <algorithm>

#include "columnar/src/column_codec.h"
#include "common/src/counting_writer.h"
#include "common/src/fixed_width.h"

namespace korvane {

namespace {

IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

// Offsets that run backwards give an empty range instead of a negative one: 7 and 3 become 7 to 7.
RowRange make_range(RowId start, RowId end) { return RowRange{start, std::max(start, end)}; }

// Turns ascending row ids into the ascending, distinct positions of their
// owners among `num_owners` owners whose rows start at start[p], walking
// from position `first`: one pass. Rows below start[first] (possible only
// with damaged offsets) land on `first`.
size_t rows_to_owner_positions(const ColumnValues<RowId>& start, uint32_t first, uint32_t num_owners,
                               std::span<uint32_t> ranks) {
  // With starts 0, 2, 2, 5 and three owners, the rows 0, 1, 3 become the positions 0 and 2: owner
  // 1 has no rows and is stepped over. Rows past the last start stay with the last owner.
  uint32_t current = first;
  size_t written = 0;
  for (size_t i = 0; i < ranks.size(); ++i) {
    uint32_t row = ranks[i];
    while (current + 1 < num_owners && row >= start.get_val(current + 1)) ++current;
    // The output never overtakes the input, so rewriting in place loses no unread row. Since the
    // position never decreases, comparing with the last one written is enough to drop duplicates.
    if (written == 0 || ranks[written - 1] != current) ranks[written++] = current;
  }
  return written;
}

}  // namespace

std::string_view cardinality_name(Cardinality cardinality) {
  switch (cardinality) {
    case Cardinality::Full: return "Full";
    case Cardinality::Optional: return "Optional";
    case Cardinality::Multivalued: return "Multivalued";
  }
  return "?";
}

IoResult<MultivaluedIndex> MultivaluedIndex::open(OwnedBytes bytes, uint32_t format_version) {
  MultivaluedIndex index;
  index.format_version_ = format_version;
  if (format_version == 1) {
    index.start_index_column_ = KV_TRY(load_u32_column_values(std::move(bytes)));
    return index;
  }
  // Must come before the subtraction, which would otherwise reach in front of the buffer.
  if (bytes.len() < 4) return make_error(invalid_data());
  uint32_t optional_len = load_u32_le(bytes.data() + bytes.len() - 4);
  size_t rest = bytes.len() - 4;
  // The trailer tells where the optional index ends and the offsets begin: in 100 bytes with a
  // length of 20, they take bytes 0 to 20 and 20 to 96.
  if (optional_len > rest) return make_error(invalid_data());
  index.optional_index_ = KV_TRY(OptionalIndex::open(bytes.slice(0, optional_len)));
  index.start_index_column_ = KV_TRY(load_u32_column_values(bytes.slice(optional_len, rest)));
  return index;
}

uint32_t MultivaluedIndex::num_docs() const {
  if (format_version_ == 1) {
    uint32_t num_vals = start_index_column_->num_vals();
    // There is one more offset than documents; the test for 0 keeps the subtraction from wrapping.
    return num_vals == 0 ? 0 : num_vals - 1;
  }
  return optional_index_.num_rows();
}

RowRange MultivaluedIndex::range(uint32_t doc) const {
  const ColumnValues<RowId>& start = *start_index_column_;
  if (format_version_ == 1) {
    // Widened to 64 bits so that the largest document id cannot wrap to 0 and pass the check. A
    // document beyond the offsets has no rows.
    if (uint64_t{doc} + 1 >= start.num_vals()) return {};
    return make_range(start.get_val(doc), start.get_val(doc + 1));
  }
  std::optional<uint32_t> position = optional_index_.position_of(doc);
  if (!position || uint64_t{*position} + 1 >= start.num_vals()) return {};
  return make_range(start.get_val(*position), start.get_val(*position + 1));
}

RowRange MultivaluedIndex::docid_range_to_rowids(uint32_t doc_start, uint32_t doc_end) const {
  const ColumnValues<RowId>& start = *start_index_column_;
  uint32_t from = doc_start;
  uint32_t to = doc_end;
  if (format_version_ != 1) {
    // Turns document ids into positions among the documents with values. With documents 3 and 8
    // and starts 0, 2, 5, the range 4 to 9 has ranks 1 and 2 and gives rows 2 to 5.
    from = optional_index_.rank(doc_start);
    to = optional_index_.rank(doc_end);
  }
  uint32_t num_vals = start.num_vals();
  if (num_vals == 0) return {};
  // The last offset is the end of all rows, so positions beyond it are clamped there.
  from = std::min(from, num_vals - 1);
  to = std::min(to, num_vals - 1);
  return make_range(start.get_val(from), start.get_val(to));
}

size_t MultivaluedIndex::ranks_to_docids(uint32_t docid_start, std::span<uint32_t> ranks) const {
  if (ranks.empty()) return 0;
  const ColumnValues<RowId>& start = *start_index_column_;
  uint32_t num_vals = start.num_vals();
  if (format_version_ == 1) {
    if (num_vals < 2) return 0;
    // The walk starts at docid_start, so it must not lie after the owner of the first row: the
    // walk cannot go back. The last valid owner is num_vals - 2, as the final offset only marks an
    // end.
    uint32_t first = std::min(docid_start, num_vals - 2);
    return rows_to_owner_positions(start, first, num_vals - 1, ranks);
  }
  // Takes the smaller count when the optional index and the offsets disagree, so the walk stays
  // inside both.
  uint32_t num_members = std::min(optional_index_.num_non_null_rows(), num_vals == 0 ? 0 : num_vals - 1);
  if (num_members == 0) return 0;
  uint32_t first = std::min(optional_index_.rank(docid_start), num_members - 1);
  size_t kept = rows_to_owner_positions(start, first, num_members, ranks);
  SelectWalker walker = optional_index_.select_walker();
  // So far the span holds positions among the documents with values; this step makes them document
  // ids, in ascending order.
  for (uint32_t& rank : ranks.first(kept)) rank = walker.select(rank);
  return kept;
}

// The format version matters only for multivalued indexes. Empty is not produced here, since no
// code stands for it.
IoResult<ColumnIndex> ColumnIndex::open(OwnedBytes bytes, uint32_t format_version) {
  if (bytes.is_empty()) {
    return make_error(IoError::custom(IoErrorKind::UnexpectedEof, "Failed to deserialize column index. Empty buffer."));
  }
  uint8_t code = bytes[0];
  OwnedBytes rest = bytes.slice(1, bytes.len());
  switch (code) {
    case 0: return ColumnIndex::full();
    case 1: {
      OptionalIndex optional = KV_TRY(OptionalIndex::open(std::move(rest)));
      return ColumnIndex(std::move(optional));
    }
    case 2: {
      MultivaluedIndex multivalued = KV_TRY(MultivaluedIndex::open(std::move(rest), format_version));
      return ColumnIndex(std::move(multivalued));
    }
    default: return make_error(invalid_data());
  }
}

Cardinality ColumnIndex::cardinality() const {
  // The cases here and in the methods below are positions in the variant, not Cardinality numbers:
  // Full is 1 here but 0 in a file. Reordering the alternatives means changing each switch.
  switch (kind_.index()) {
    case 0: return std::get<Empty>(kind_).num_docs > 0 ? Cardinality::Optional : Cardinality::Full;
    case 1: return Cardinality::Full;
    case 2: return Cardinality::Optional;
    default: return Cardinality::Multivalued;
  }
}

RowRange ColumnIndex::value_row_ids(uint32_t doc) const {
  switch (kind_.index()) {
    case 0: return {};
    // Full stores no document count, so nothing is checked here and the caller must pass a
    // document that exists.
    case 1: return {doc, doc + 1};
    case 2: {
      std::optional<uint32_t> rank = std::get<OptionalIndex>(kind_).position_of(doc);
      if (!rank) return {};
      return {*rank, *rank + 1};
    }
    default: return std::get<MultivaluedIndex>(kind_).range(doc);
  }
}

bool ColumnIndex::has_value(uint32_t doc) const {
  switch (kind_.index()) {
    case 0: return false;
    case 1: return true;
    case 2: return std::get<OptionalIndex>(kind_).contains(doc);
    // Being listed is not enough: in version 1 a document without values has an entry too, with
    // equal start and end.
    default: return !std::get<MultivaluedIndex>(kind_).range(doc).empty();
  }
}

RowRange ColumnIndex::docid_range_to_rowids(uint32_t doc_start, uint32_t doc_end) const {
  switch (kind_.index()) {
    case 0: return {};
    case 1: return make_range(doc_start, doc_end);
    case 2: {
      const OptionalIndex& optional = std::get<OptionalIndex>(kind_);
      // Each document with a value has one row, so the ranks of the two bounds are the row bounds.
      return make_range(optional.rank(doc_start), optional.rank(doc_end));
    }
    default: return std::get<MultivaluedIndex>(kind_).docid_range_to_rowids(doc_start, doc_end);
  }
}

size_t ColumnIndex::ranks_to_docids(uint32_t docid_start, std::span<uint32_t> ranks) const {
  switch (kind_.index()) {
    case 0: return 0;
    // Row and document id are the same number, so the span is already right.
    case 1: return ranks.size();
    case 2: {
      SelectWalker walker = std::get<OptionalIndex>(kind_).select_walker();
      for (uint32_t& rank : ranks) rank = walker.select(rank);
      // No two rows share a document here, so the count stays the same.
      return ranks.size();
    }
    default: return std::get<MultivaluedIndex>(kind_).ranks_to_docids(docid_start, ranks);
  }
}

IoResult<uint32_t> serialize_column_index(const SerializableColumnIndex& index, Write& out) {
  // Counts what passes through, which yields both the returned length and the size of the optional
  // part.
  CountingWriter<Write*> counted(&out);
  if (std::holds_alternative<SerializableFullIndex>(index)) {
    KV_CHECK(counted.write_u8(static_cast<uint8_t>(Cardinality::Full)));
  } else if (const auto* optional = std::get_if<SerializableOptionalIndex>(&index)) {
    KV_CHECK(counted.write_u8(static_cast<uint8_t>(Cardinality::Optional)));
    KV_CHECK(serialize_optional_index(optional->non_null_row_ids, optional->num_rows, counted));
  } else {
    const auto& multivalued = std::get<SerializableMultivaluedIndex>(index);
    KV_ASSERT(multivalued.start_offsets != nullptr, "assertion failed: start offsets given");
    KV_CHECK(counted.write_u8(static_cast<uint8_t>(Cardinality::Multivalued)));
    uint64_t before = counted.written_bytes();
    KV_CHECK(serialize_optional_index(multivalued.docs_with_values, multivalued.num_docs, counted));
    uint64_t optional_len = counted.written_bytes() - before;
    KV_CHECK(serialize_u64_column_values(*multivalued.start_offsets, kRowStartCodecs, counted));
    // Written last because the length is known only after the optional index has gone out; open()
    // reads it from the end. A length that does not fit 32 bits also pushes the total over the
    // limit checked below.
    KV_CHECK(write_u32_le(static_cast<uint32_t>(optional_len), counted));
  }
  // The bytes have already gone to the sink when this fails, so the caller has to discard them.
  if (counted.written_bytes() > UINT32_MAX) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Column index larger than 4 GiB"));
  }
  return static_cast<uint32_t>(counted.written_bytes());
}

}  // namespace korvane
