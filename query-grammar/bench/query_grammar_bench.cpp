// Parsing time of long queries, strict and lenient: both must stay linear
// in the query's length.
#include <benchmark/benchmark.h>

#include "query-grammar/src/query_grammar.h"

namespace korvane::query_grammar {
namespace {

// About `bytes` of a realistic mix: fields, phrases, ranges, groups, boosts.
std::string long_query(size_t bytes) {
  static constexpr std::string_view kParts[] = {
      "title:apple ", "\"big red dog\"~2 ", "AND price:[10 TO 20} ", "-banned ", "(body:a OR body:b) ",
      "tag: IN [x y z] ", "rank:>=5 ", "fresh^2.5 ", "NOT old ", "author:(ann bob) ",
  };
  std::string query;
  for (size_t i = 0; query.size() < bytes; ++i) query += kParts[i % std::size(kParts)];
  return query;
}

void BM_StrictParse(benchmark::State& state) {
  const std::string query = long_query(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse_query(query);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_StrictParse)->Arg(10 << 10)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

void BM_LenientParse(benchmark::State& state) {
  const std::string query = long_query(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse_query_lenient(query);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_LenientParse)->Arg(10 << 10)->Arg(100 << 10)->Arg(1000 << 10)->Unit(benchmark::kMillisecond);

// Deep input that the cap stops: must not cost more than flat input.
void BM_StrictDeepParentheses(benchmark::State& state) {
  const std::string query(static_cast<size_t>(state.range(0)), '(');
  for (auto _ : state) {
    auto parsed = parse_query(query);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_StrictDeepParentheses)->Arg(100 << 10)->Unit(benchmark::kMillisecond);

void BM_LenientDeepParentheses(benchmark::State& state) {
  const std::string query(static_cast<size_t>(state.range(0)), '(');
  for (auto _ : state) {
    auto parsed = parse_query_lenient(query);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_LenientDeepParentheses)->Arg(100 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::query_grammar
