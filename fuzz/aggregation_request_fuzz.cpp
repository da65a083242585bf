// The aggregation request reader: any text is read or refused with a
// positioned error; what is read copies equal, and its derived forms
// (internal terms request, histogram of a date histogram) never fail badly.
#include "common/src/json_reader.h"
#include "engine/src/aggregation/aggregation_request.h"
#include "engine/src/aggregation/date_histogram_interval.h"
#include "engine/src/aggregation/terms_aggregation_internal.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Checks one level of the request tree and calls itself for the aggregations nested under each
// entry, so every rule here holds at any depth. An empty level ends the recursion.
void check_level(const Aggregations& aggregations) {
  const NamedAggregation* previous = nullptr;
  for (const NamedAggregation& entry : aggregations) {
    // Names are unique and ascending.
    FUZZ_CHECK(previous == nullptr || previous->name < entry.name);
    previous = &entry;
    // Compares addresses, so find must give back the stored aggregation itself and not merely an
    // equal one.
    FUZZ_CHECK(aggregations.find(entry.name) == &entry.aggregation);
    const Aggregation& aggregation = entry.aggregation;
    if (const TermsAggregation* terms = aggregation.as<TermsAggregation>()) {
      TermsAggregationInternal internal = TermsAggregationInternal::from_req(*terms);
      FUZZ_CHECK(internal.segment_size >= internal.size);
      if (terms->order && terms->order->target.kind == OrderTarget::Kind::SubAggregation) {
        // The name has to come out free of dots: for an order on m.avg, the dot may not stay in
        // the name part.
        OrderPath path = split_order_path(terms->order->target.path);
        FUZZ_CHECK(path.name.find('.') == std::string_view::npos);
      }
    }
    if (const DateHistogramAggregationReq* date = aggregation.as<DateHistogramAggregationReq>()) {
      // A failed conversion is an accepted outcome; only a histogram that was produced has its
      // interval checked.
      Result<HistogramAggregation> histogram = to_histogram_req(*date);
      if (histogram) {
        // A NaN interval fails here too, as both comparisons are false for it.
        FUZZ_CHECK(histogram->interval >= 0 && histogram->interval <= static_cast<double>(kMaxIntervalMillis));
      }
    }
    check_level(aggregation.sub_aggregation);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  JsonResult<Aggregations> request = Aggregations::deserialize(text);
  // A refusal is a normal result, provided it says where and why.
  if (!request) {
    FUZZ_CHECK(request.error().has_position());
    FUZZ_CHECK(!request.error().message().empty());
    return 0;
  }
  // What the request reader accepts is JSON.
  FUZZ_CHECK(parse_json(text, kAggregationJsonDepthLimit).has_value());
  // Compared before check_level runs, so equality is tested on the request just as it was read.
  Aggregations copy = *request;
  FUZZ_CHECK(copy == *request);
  check_level(*request);
  return 0;
}

// The seeds mix object and array forms of the same kind of request and reach the special branches
// of check_level: the first orders terms by a sub-aggregation, the third holds a date histogram
// with an offset.
std::vector<std::string> korvane::fuzz::seeds() {
  return {
      R"({"a": {"terms": {"field": "t", "size": 3, "order": {"m.avg": "asc"}, "missing": "n/a"},
              "aggs": {"m": {"stats": {"field": "p", "missing": "0.5"}}}}})",
      R"({"h": {"histogram": ["f", "2.5", null, null, {"min": "2020-01-01T00:00:00Z", "max": 5}, null, true]}})",
      R"({"d": {"date_histogram": {"field": "d", "fixed_interval": "30s", "offset": "-2h"}}})",
      R"({"r": {"range": {"field": "p", "ranges": [{}, {"from": "10", "to": 20}, ["k"]]}}})",
      R"({"p": {"percentiles": {"field": "l", "percents": [50, 99]}}, "c": {"cardinality": ["u", 1.5]}})",
      R"({"t": {"top_hits": {"sort": [{"date": {"desc": null}}], "size": 3, "docvalue_fields": ["a*"]}}})",
      R"({"e": {"extended_stats": {"field": "x", "sigma": 3}}, "v": {"value_count": ["x"]}})",
      R"({"a": {"avg": {"field": "x"}, "max": {"field": "y"}}})",
  };
}
