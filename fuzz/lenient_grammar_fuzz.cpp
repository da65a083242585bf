// The lenient query grammar never fails: every text gives a tree, and every
// error points inside the query.
#include "fuzz/support/fuzz_support.h"
#include "query-grammar/src/query_grammar.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view query = fuzz::as_text(data, size);
  auto parsed = query_grammar::parse_query_lenient(query);
  (void)parsed.ast.debug_text();
  for (const auto& error : parsed.errors) {
    FUZZ_CHECK(error.position <= query.size());
    FUZZ_CHECK(!error.message.empty());
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  return {"(a b", "\"abc", "x:[1 TO", "x: IN [a b", "*foo", "AND a", "(x:>=5)", "a:b:c NOT"};
}
