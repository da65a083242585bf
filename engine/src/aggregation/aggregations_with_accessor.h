#pragma once

// One request level resolved against one segment: each entry's columns,
// missing code, reusable block buffers, limits copy and resolved
// sub-aggregations. Built at the start of a segment, read by its
// collectors, dropped at its end (which gives the limits' memory back).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "columnar/src/column_block_accessor.h"
#include "columnar/src/dynamic_column.h"
#include "common/src/result.h"
#include "engine/src/aggregation/aggregation_limits.h"
#include "engine/src/aggregation/aggregation_request.h"
#include "engine/src/fastfield/fast_field_readers.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

struct AggregationWithAccessor;

struct AggregationsWithAccessor {
  std::vector<AggregationWithAccessor> entries;

  // Resolves every entry of `request` (and, recursively, their
  // sub-aggregations) against the segment. `request` must outlive the result.
  static Result<AggregationsWithAccessor> build(const Aggregations& request, const SegmentReader& segment,
                                                uint32_t segment_ordinal, const AggregationLimits& limits);
};

struct AggregationWithAccessor {
  std::string name;
  // Borrowed from the request tree, which outlives the segment's run.
  const Aggregation* request = nullptr;
  // terms and cardinality: the code standing for `missing` in this column.
  std::optional<uint64_t> missing_code;
  AggregationsWithAccessor nested_entries;
  ColumnBlockAccessor<uint64_t> block_buffers;
  // Values of a run of consecutive documents of a full column, read in one go.
  std::vector<uint64_t> run_values;
  Column<uint64_t> accessor;
  ColumnType column_type = ColumnType::U64;
  // Every column of the field for the extra missing entry of terms and
  // cardinality; one per sort key for top_hits; else empty.
  std::vector<TypedU64Column> all_accessors;
  // terms and cardinality: the field's string column, when it has one.
  std::optional<StrColumn> string_column;
  AggregationLimits limits;
  uint32_t segment_ordinal = 0;
  // top_hits: every column of each docvalue field, by field name.
  std::map<std::string, std::vector<DynamicColumn>> docvalue_columns;

  AggregationWithAccessor(std::string entry_name, const Aggregation* entry_request, AggregationLimits entry_limits)
      : name(std::move(entry_name)), request(entry_request), accessor(Column<uint64_t>::empty(0)),
        limits(std::move(entry_limits)) {}

  // Whether this is the extra entry that counts documents without a value.
  bool is_missing_entry() const { return !all_accessors.empty() && request->kind() != AggregationKind::TopHits; }
};

// The code of a terms or cardinality `missing` value in a column of
// `column_type` (u64::MAX for string columns, which no ordinal reaches).
// InvalidArgument when the column type cannot hold it.
Result<uint64_t> missing_code_for(const Key& missing, ColumnType column_type, std::string_view field_name);

// The names that `docvalue_fields` stand for in a column listing: exact
// names, and `*` globs matched against every column name (JSON path parts
// joined by "."); sorted, each once. A glob that matches nothing fails.
Result<std::vector<std::string>> expand_docvalue_fields(const std::vector<std::string>& patterns,
                                                        const std::vector<std::string>& column_names);

}  // namespace korvane
