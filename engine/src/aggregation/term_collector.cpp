/*
 * Counts a segment's values per term and, when the request nests aggregations, feeds each term's
 * documents to a sub-collector of its own. Counting runs on raw column codes, in a hash map or,
 * for a small string dictionary, in an array; codes become keys only at the end, after the list
 * has been ordered and cut to segment_size. Documents without a value in any of an entry's columns
 * can be counted by a separate collector that yields one bucket, and the builder picks between the
 * two. Blocks come first, then flush, then the intermediate result, which empties the counts.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "columnar/src/compact_space.h"
#include "common/src/aggregation_error.h"
#include "common/src/korvane_error.h"
#include "engine/src/aggregation/bucket_collectors.h"
#include "engine/src/aggregation/fast_field_value.h"
#include "engine/src/aggregation/terms_aggregation_internal.h"
#include "engine/src/aggregation/u64_map.h"

namespace korvane {

namespace {

// In the counts of a string column this code means "no value". It is not an ordinal, so it is not
// looked up in the dictionary; add_str_buckets replaces it with the request's missing key.
constexpr uint64_t kMissingOrdinal = std::numeric_limits<uint64_t>::max();

// A float term's key: integral values as I64 (or U64 beyond it), the rest F64.
IntermediateKey f64_term_key(double value) {
  // 3.0 becomes I64 3 and 2.5 stays F64. 1e19 lies past 2^63 (about 9.22e18) but below 2^64 and
  // becomes U64, while -1e19 fits neither integer type and stays F64, as do infinities and NaN.
  if (std::isfinite(value) && std::trunc(value) == value) {
    if (std::fabs(value) <= 9223372036854775808.0) return IntermediateKey{saturating_f64_to_i64(value)};
    if (value >= 0.0 && value <= 18446744073709551615.0) return IntermediateKey{saturating_f64_to_u64(value)};
  }
  return IntermediateKey{value};
}

class SegmentTermCollector final : public SegmentAggregationCollector {
 public:
  SegmentTermCollector(TermsAggregationInternal req, SegmentCollectorBox blueprint, ColumnType column_type,
                       size_t accessor_idx)
      : req_(std::move(req)), blueprint_(std::move(blueprint)), column_type_(column_type),
        accessor_idx_(accessor_idx) {}

  // Copies the counting state field by field on top of what the constructor takes, so a new field
  // that holds state has to be added here too, or copies would lose it.
  SegmentCollectorBox clone_box() const override {
    auto copy = std::make_unique<SegmentTermCollector>(req_, blueprint_ ? blueprint_->clone_box() : nullptr,
                                                       column_type_, accessor_idx_);
    copy->entries_ = entries_;
    copy->dense_counts_ = dense_counts_;
    copy->dense_decided_ = dense_decided_;
    clone_sub_collectors(sub_aggs_, copy->sub_aggs_);
    return copy;
  }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    // Taken before use_dense_counts can allocate its array, so that the array is charged as well.
    // Only the growth of this collector's own tables during the block is reported to the limit,
    // once the block has been counted.
    const uint64_t before = memory_estimate();
    const std::span<const uint64_t> values = fetch_entry_values(entry, docs, entry.missing_code);
    if (use_dense_counts(entry, values.size())) {
      // Ordinals of a small dictionary count in an array: no hashing.
      const uint64_t num_terms = dense_counts_.size();
      for (uint64_t code : values) {
        // The array has one slot per dictionary ordinal. A code past it, such as kMissingOrdinal,
        // would index out of bounds and is counted in the map instead.
        if (code < num_terms) {
          ++dense_counts_[code];
        } else {
          ++entries_.get_or_insert(code);
        }
      }
    } else {
      for (uint64_t code : values) ++entries_.get_or_insert(code);
    }
    if (blueprint_) {
      const std::span<const uint32_t> owners = fetched_docs(entry, docs);
      for (size_t i = 0; i < values.size(); ++i) {
        // values and owners run in parallel: a document with two values appears twice in owners
        // and goes to two buckets. The nested collector gets only the nested entries, so its
        // fetches do not overwrite this entry's buffers during the loop.
        KV_CHECK(collect_in_bucket(sub_aggs_, values[i], *blueprint_, owners[i], entry.nested_entries));
      }
    }
    const uint64_t after = memory_estimate();
    if (after > before) KV_CHECK(entry.limits.add_memory_consumed(after - before));
    return {};
  }

  Result<void> flush(AggregationsWithAccessor& level) override {
    return flush_sub_collectors(sub_aggs_, level.entries[accessor_idx_].nested_entries);
  }

  // Gathers the non-zero counts from map and array, orders and cuts them while they are still
  // plain codes, and only then builds keys and sub-results. Terms dropped by the cut therefore
  // cost no dictionary lookup and no sub-result.
  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    std::vector<std::pair<uint64_t, uint32_t>> pairs = entries_.take_entries();
    for (uint64_t ordinal = 0; ordinal < dense_counts_.size(); ++ordinal) {
      if (dense_counts_[ordinal] != 0) pairs.emplace_back(ordinal, dense_counts_[ordinal]);
    }
    dense_counts_.clear();
    const OrderTarget::Kind target = req_.order.target.kind;
    const bool asc = req_.order.order == OrderDirection::Asc;
    IntermediateTermBucketResult result;
    if (target == OrderTarget::Kind::Key) {
      // Compares codes, not decoded keys. In a string column kMissingOrdinal is the largest code,
      // so the missing term comes last when ascending and is the first to fall to the cut; when
      // descending it comes first.
      std::sort(pairs.begin(), pairs.end(),
                [asc](const auto& a, const auto& b) { return asc ? a.first < b.first : a.first > b.first; });
    } else if (target == OrderTarget::Kind::Count) {
      std::sort(pairs.begin(), pairs.end(),
                [asc](const auto& a, const auto& b) { return asc ? a.second < b.second : a.second > b.second; });
    }
    // Ordering by a sub-aggregation keeps all pairs, since their counts do not tell how the
    // buckets will rank. Otherwise, with segment_size 2 and counts 9, 5, 4, 1 in descending order,
    // 9 and 5 stay, the error bound is 4 and the other documents sum to 5.
    if (target != OrderTarget::Kind::SubAggregation && pairs.size() > req_.segment_size) {
      result.doc_count_error_upper_bound = pairs[req_.segment_size].second;
      for (size_t i = req_.segment_size; i < pairs.size(); ++i) result.sum_other_doc_count += pairs[i].second;
      pairs.resize(req_.segment_size);
    }

    auto bucket_of = [&](uint64_t code, uint32_t count) -> Result<IntermediateTermBucketEntry> {
      IntermediateTermBucketEntry bucket;
      bucket.doc_count = count;
      if (blueprint_) {
        // A code may have no sub-collector, in which case the bucket keeps its default sub-result.
        if (SegmentCollectorBox* sub = sub_aggs_.find(code); sub && *sub) {
          KV_CHECK((*sub)->add_intermediate_aggregation_result(entry.nested_entries, bucket.sub_aggregation));
        }
      }
      return bucket;
    };

    if (column_type_ == ColumnType::Str) {
      KV_CHECK(add_str_buckets(entry, pairs, result, bucket_of));
    } else {
      std::shared_ptr<const CompactSpaceU64Accessor> ip_view;
      if (column_type_ == ColumnType::IpAddr) {
        ip_view = downcast_compact_space_accessor(entry.accessor.values);
        // Address codes can be unpacked only through the compact-space accessor. Without any pairs
        // the loop below does not run, so a null view is accepted then.
        if (!ip_view && !pairs.empty()) {
          return make_error(KorvaneError(
              AggregationError::internal_error("Type mismatch: Could not downcast to CompactSpaceU64Accessor")));
        }
      }
      for (const auto& [code, count] : pairs) {
        IntermediateKey key;
        switch (column_type_) {
          case ColumnType::Bool: key = IntermediateKey{code != 0}; break;
          case ColumnType::I64: key = IntermediateKey{i64_from_code(code)}; break;
          case ColumnType::F64: key = f64_term_key(f64_from_code(code)); break;
          case ColumnType::DateTime: key = IntermediateKey{date_text(i64_from_code(code))}; break;
          case ColumnType::IpAddr: key = IntermediateKey{Ipv6Addr::from_u128(ip_view->unpack(code))}; break;
          default: key = IntermediateKey{code}; break;
        }
        KV_CHECK(insert_bucket(result, std::move(key), KV_TRY(bucket_of(code, count))));
      }
    }
    return results.push(entry.name, IntermediateAggregationResult{std::move(result)});
  }

 private:
  // The constant term cancels out when collect_block takes the difference of two estimates. Making
  // an array for 1000 terms adds 13000, plus whatever the maps grow by in the same block. What
  // sub-collectors hold inside is not part of this figure.
  uint64_t memory_estimate() const {
    return 13 * (entries_.capacity() + dense_counts_.size()) + 25 * sub_aggs_.capacity() + 200;
  }

  // Whether this block counts into the array of a small dictionary's
  // ordinals, made at the first block of many values (documents collected
  // one at a time under a bucket keep to the map).
  bool use_dense_counts(const AggregationWithAccessor& entry, size_t num_values) {
    if (!dense_counts_.empty()) return true;
    // A block below the threshold leaves the question open, so a later, larger block can still
    // switch to the array.
    if (dense_decided_ || num_values < kDenseMinValues) return false;
    // Set before the checks that can refuse, so a refused collector keeps to the map and does not
    // ask the dictionary again.
    dense_decided_ = true;
    if (column_type_ != ColumnType::Str || !entry.string_column) return false;
    const uint64_t num_terms = entry.string_column->dictionary().num_terms();
    if (num_terms == 0 || num_terms > kDenseMaxTerms) return false;
    dense_counts_.assign(num_terms, 0);
    return true;
  }

  // Bounds the array at 65536 counters of four bytes, 256 KiB for one collector.
  static constexpr uint64_t kDenseMaxTerms = 1 << 16;
  // Compared with the number of fetched values, not documents: 255 values stay in the map, 256
  // settle the choice.
  static constexpr size_t kDenseMinValues = 256;

  // Two codes can give one key (a missing value equal to a real term): the
  // bucket already there absorbs the new one.
  static Result<void> insert_bucket(IntermediateTermBucketResult& result, IntermediateKey key,
                                    IntermediateTermBucketEntry bucket) {
    // If the missing value is "none" with count 2 and a real term "none" has count 3, the result
    // is one bucket of 5 with the sub-results merged.
    auto [position, inserted] = result.entries.try_emplace(std::move(key));
    if (inserted) {
      position->second = std::move(bucket);
      return {};
    }
    position->second.doc_count += bucket.doc_count;
    return position->second.sub_aggregation.merge_fruits(std::move(bucket.sub_aggregation));
  }

  template <class BucketOf>
  Result<void> add_str_buckets(AggregationWithAccessor& entry, std::vector<std::pair<uint64_t, uint32_t>>& pairs,
                               IntermediateTermBucketResult& result, BucketOf& bucket_of) {
    std::optional<std::pair<uint64_t, uint32_t>> missing_pair;
    std::vector<uint64_t> ordinals;
    std::vector<uint32_t> counts;
    // The dictionary lookup below works on sorted ordinals, so the order set by the caller is
    // given up here. Nothing is lost: the cut has been made, and the buckets go into a container
    // looked up by key.
    std::sort(pairs.begin(), pairs.end());
    for (const auto& pair : pairs) {
      if (pair.first == kMissingOrdinal) {
        missing_pair = pair;
        continue;
      }
      ordinals.push_back(pair.first);
      counts.push_back(pair.second);
    }
    if (!ordinals.empty()) {
      if (!entry.string_column) return make_error(KorvaneError::internal_error("terms of a string column without a dictionary"));
      std::vector<std::string> terms;
      terms.reserve(ordinals.size());
      const bool complete = KV_TRY(entry.string_column->dictionary().sorted_ords_to_term_cb(
          ordinals, [&](std::span<const uint8_t> term) { terms.emplace_back(term.begin(), term.end()); }));
      // An incomplete lookup would leave fewer terms than ordinals, and the loop below pairs
      // terms, ordinals and counts by position.
      if (!complete) return make_error(KorvaneError(IoError::invalid_data("term ordinal past the dictionary")));
      for (size_t i = 0; i < ordinals.size(); ++i) {
        KV_CHECK(insert_bucket(result, IntermediateKey{std::move(terms[i])}, KV_TRY(bucket_of(ordinals[i], counts[i]))));
      }
    }
    // Handled apart from the dictionary, after the real terms, so that a missing key equal to a
    // real term merges into that term's bucket.
    if (missing_pair) {
      if (!req_.missing) return make_error(KorvaneError::internal_error("missing term counted without a missing value"));
      KV_CHECK(insert_bucket(result, IntermediateKey::from_key(*req_.missing),
                             KV_TRY(bucket_of(missing_pair->first, missing_pair->second))));
    }
    // With min_doc_count 0, terms that were not counted are wanted too. They are added in the
    // order of the dictionary stream with count 0 and empty sub-results, skipping keys already
    // there, until segment_size buckets exist: with 2 found and a segment_size of 5, at most 3 are
    // added.
    if (req_.min_doc_count == 0 && entry.string_column) {
      auto stream = KV_TRY(entry.string_column->dictionary().stream());
      while (result.entries.size() < req_.segment_size) {
        if (!KV_TRY(stream.try_advance())) break;
        IntermediateKey key{std::string(stream.key().begin(), stream.key().end())};
        if (result.entries.count(key) != 0) continue;
        IntermediateTermBucketEntry empty;
        empty.sub_aggregation = IntermediateAggregationResults::empty_from_req(entry.request->sub_aggregation);
        result.entries.emplace(std::move(key), std::move(empty));
      }
    }
    return {};
  }

  U64Map<uint32_t> entries_;
  std::vector<uint32_t> dense_counts_;
  bool dense_decided_ = false;
  SubCollectorMap sub_aggs_;
  TermsAggregationInternal req_;
  SegmentCollectorBox blueprint_;
  ColumnType column_type_;
  size_t accessor_idx_;
};

// Counts the documents that have no value in any of the entry's columns and delivers them as one
// bucket under the request's missing key. It reads row ranges only, no values, and hands each such
// document to the single nested collector, if there is one.
class TermMissingAgg final : public SegmentAggregationCollector {
 public:
  TermMissingAgg(size_t accessor_idx, SegmentCollectorBox sub_agg)
      : accessor_idx_(accessor_idx), sub_agg_(std::move(sub_agg)) {}

  SegmentCollectorBox clone_box() const override {
    auto copy = std::make_unique<TermMissingAgg>(accessor_idx_, sub_agg_ ? sub_agg_->clone_box() : nullptr);
    copy->missing_count_ = missing_count_;
    return copy;
  }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    for (uint32_t doc : docs) {
      // One column with a value is enough to skip the document. With no columns at all, any_of is
      // false and each document counts as missing.
      const bool has_value = std::any_of(entry.all_accessors.begin(), entry.all_accessors.end(),
                                         [doc](const TypedU64Column& column) { return !column.column.row_range(doc).empty(); });
      if (has_value) continue;
      ++missing_count_;
      if (sub_agg_) KV_CHECK(sub_agg_->collect(doc, entry.nested_entries));
    }
    return {};
  }

  Result<void> flush(AggregationsWithAccessor& level) override {
    if (sub_agg_) return sub_agg_->flush(level.entries[accessor_idx_].nested_entries);
    return {};
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    const auto& request = *entry.request->as<TermsAggregation>();
    IntermediateTermBucketEntry bucket;
    bucket.doc_count = missing_count_;
    if (sub_agg_) KV_CHECK(sub_agg_->add_intermediate_aggregation_result(entry.nested_entries, bucket.sub_aggregation));
    IntermediateTermBucketResult result;
    // The request must carry a missing value, as it is read without a check. The bucket is
    // delivered even when its count is 0.
    result.entries.emplace(IntermediateKey::from_key(*request.missing), std::move(bucket));
    return results.push(entry.name, IntermediateAggregationResult{std::move(result)});
  }

 private:
  uint32_t missing_count_ = 0;
  size_t accessor_idx_;
  SegmentCollectorBox sub_agg_;
};

}  // namespace

Result<SegmentCollectorBox> build_terms_collector(AggregationWithAccessor& entry, size_t accessor_idx) {
  const Aggregation& request = *entry.request;
  SegmentCollectorBox sub;
  // Nested collectors are built first, since both kinds of collector take them; a failure there is
  // returned before the column type or the order is looked at.
  if (!request.sub_aggregation.empty()) sub = KV_TRY(build_segment_agg_collector(entry.nested_entries));
  if (entry.is_missing_entry()) return SegmentCollectorBox(std::make_unique<TermMissingAgg>(accessor_idx, std::move(sub)));
  if (entry.column_type == ColumnType::Bytes) {
    return make_error(KorvaneError::invalid_argument("terms aggregation is not supported for column type Bytes"));
  }
  TermsAggregationInternal internal = TermsAggregationInternal::from_req(*request.as<TermsAggregation>());
  if (internal.order.target.kind == OrderTarget::Kind::SubAggregation) {
    // For an order path "stats.avg" only "stats" is looked up among the sub-aggregations; the
    // property "avg" is not checked here.
    const std::string_view name = split_order_path(internal.order.target.path).name;
    if (request.sub_aggregation.find(name) == nullptr) {
      return make_error(KorvaneError::invalid_argument("could not find aggregation with name " + std::string(name) +
                                                       " in metric sub_aggregations"));
    }
  }
  return SegmentCollectorBox(
      std::make_unique<SegmentTermCollector>(std::move(internal), std::move(sub), entry.column_type, accessor_idx));
}

}  // namespace korvane
