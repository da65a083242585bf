// The strict query grammar: any text either reads into a tree or gives the
// syntax error that holds the whole text; never a crash, never a hang.
#include "fuzz/support/fuzz_support.h"
#include "query-grammar/src/query_grammar.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view query = fuzz::as_text(data, size);
  auto parsed = query_grammar::parse_query(query);
  if (parsed) {
    // Printing walks the whole tree: a broken node shows here.
    (void)parsed->debug_text();
  } else {
    FUZZ_CHECK(parsed.error().query == query);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  return {"title:(a b) AND -c^2",
          "x:[1 TO 5} OR y:>=3",
          "x: IN [a 'b c' -1]",
          "\"big dog\"~2 'a b'* NOT z",
          "a\\ b title\\:x:y *",
          "(((a OR b) AND NOT c) d:*)"};
}
