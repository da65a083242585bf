// Column indexes from bytes (first byte: format version 1 or 2, then the
// index): opening either fails or gives an index whose row ranges,
// document-range conversions, selects and value-range searches stay within
// bounds and finish.
#include <algorithm>
#include <vector>

#include "columnar/src/column.h"
#include "columnar/src/column_block_accessor.h"
#include "columnar/src/column_codec.h"
#include "columnar/src/column_index.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Opens an index, walks its optional part directly, then puts the whole index into a Column over
// made-up values and reads it by document, by value window and by block. The number of values
// comes from the index's own answer for the full document range, and each document's rows are then
// checked against it. Loops stop after 1024 documents or ranks, so a short input that declares a
// huge index cannot set the running time.
constexpr uint32_t kMaxDocs = 1024;

void check_optional(const OptionalIndex& index) {
  // The rank at num_rows counts the non-null rows before the end, which is all of them.
  FUZZ_CHECK(index.rank(index.num_rows()) == index.num_non_null_rows());
  uint32_t num_docs = std::min(index.num_rows(), kMaxDocs);
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    // Damaged dense blocks may claim ranks past the members: callers clamp
    // rows to the values, so only termination matters here.
    (void)index.position_of(doc);
    (void)index.rank(doc);
  }
  SelectWalker walker = index.select_walker();
  uint32_t num_ranks = std::min(index.num_non_null_rows(), kMaxDocs);
  for (uint32_t rank = 0; rank < num_ranks; ++rank) walker.select(rank);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Even bytes mean version 2 and odd ones version 1, so the seeds' leading 2 and 1 stand for
  // themselves.
  uint32_t version = data[0] % 2 == 0 ? 2 : 1;
  auto index = ColumnIndex::open(OwnedBytes(std::vector<uint8_t>(data + 1, data + size)), version);
  if (!index) return 0;
  if (const OptionalIndex* optional = index->as_optional()) check_optional(*optional);
  if (const MultivaluedIndex* multivalued = index->as_multivalued()) {
    if (version == 2) check_optional(multivalued->optional_index());
  }

  // Rows 0..n-1 hold the value row % 7, over as many rows as the index asks for.
  uint32_t num_docs = kMaxDocs;
  // An index that is neither optional nor multivalued keeps the full 1024 documents; the others
  // are cut to the documents they cover.
  if (const OptionalIndex* optional = index->as_optional()) num_docs = std::min(num_docs, optional->num_rows());
  if (const MultivaluedIndex* multivalued = index->as_multivalued()) {
    num_docs = std::min(num_docs, multivalued->num_docs());
  }
  RowRange all_rows = index->docid_range_to_rowids(0, num_docs);
  // The cap at 4096 can leave fewer values than the index claims rows, so row_range below has to
  // stay within the values, not just within the index.
  uint32_t num_vals = std::min<uint32_t>(all_rows.end, 4096);
  std::vector<uint64_t> values(num_vals);
  for (uint32_t row = 0; row < num_vals; ++row) values[row] = row % 7;
  Column<uint64_t> column{*index, std::make_shared<VecColumnValues<uint64_t>>(values)};

  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    RowRange rows = column.row_range(doc);
    FUZZ_CHECK(rows.end <= num_vals);
    (void)column.first(doc);
  }
  std::vector<uint32_t> docs{12345};
  for (uint32_t window = 0; window < num_docs; window += 100) {
    uint32_t end = std::min(num_docs, window + 100);
    // Drops the previous window's hits but keeps the marker 12345 in front, which shows that the
    // search appends and leaves earlier entries alone.
    docs.resize(1);
    column.get_docids_for_value_range(2, 4, window, end, docs);
    FUZZ_CHECK(docs.front() == 12345);
  }
  std::vector<uint32_t> block;
  for (uint32_t doc = 0; doc < num_docs; doc += 3) block.push_back(doc);
  ColumnBlockAccessor<uint64_t> accessor;
  accessor.fetch_block_with_missing(block, column, 99);
  // With a full index docs() need not line up with values(), so the sizes are compared only for
  // the other kinds.
  FUZZ_CHECK(accessor.docs().size() == accessor.values().size() || index->is_full());
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  auto add = [&](uint8_t version, const SerializableColumnIndex& to_write) {
    VecWriter out;
    out.buffer().push_back(version);
    if (serialize_column_index(to_write, out)) seeds.emplace_back(out.buffer().begin(), out.buffer().end());
  };
  // The ids sit on both sides of 65536 and just below 131072, so the index spans more than one run
  // of 65536 rows.
  std::vector<uint32_t> sparse{0, 5, 65535, 65536, 131071};
  std::vector<uint32_t> dense;
  for (uint32_t doc = 0; doc < 70000; doc += 2) dense.push_back(doc);
  add(2, SerializableFullIndex{});
  add(2, SerializableOptionalIndex{sparse, 140000});
  add(2, SerializableOptionalIndex{dense, 70001});
  std::vector<uint32_t> with_values{0, 1, 2, 7, 9};
  // One more start than documents with values: the document at position i owns rows starts[i] to
  // starts[i + 1], so document 7, at position 3, owns rows 3 and 4.
  std::vector<uint64_t> starts{0, 1, 2, 3, 5, 6};
  SpanIterable<uint64_t> start_iterable(starts);
  add(2, SerializableMultivaluedIndex{with_values, 10, &start_iterable});
  // The same rows in the version 1 form, with a start for each of the 10 documents plus an end.
  // Equal neighbours mean no values: document 3 has 3 to 3, document 7 has 3 to 5.
  std::vector<uint64_t> all_starts{0, 1, 2, 3, 3, 3, 3, 3, 5, 5, 6};
  SpanIterable<uint64_t> all_iterable(all_starts);
  VecWriter v1;
  v1.buffer() = {1, 2};
  if (serialize_u64_column_values(all_iterable, kRowStartCodecs, v1)) {
    seeds.emplace_back(v1.buffer().begin(), v1.buffer().end());
  }
  return seeds;
}
