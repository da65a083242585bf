// Terms from stored bytes: any bytes give a term or none, never a crash;
// a typed value read from a term builds the same term again; the
// diagnostic texts are total.
#include "engine/src/schema/json_term.h"
#include "engine/src/schema/term.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sample_schema.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto term = Term::from_bytes({data, size});
  // Length alone decides, in both directions: kHeaderLen - 1 bytes must give no term, and
  // kHeaderLen bytes must give one even though nothing follows the header.
  FUZZ_CHECK(term.has_value() == (size >= Term::kHeaderLen));
  if (!term) return 0;
  (void)term->debug_text();
  (void)term->get_full_path(fuzz::sample_schema());
  Field field = term->field();
  TermValue value = term->value();
  // Each typed read that succeeds is rebuilt with the term's own field and compared with the whole
  // term, so a change in either the reading or the building side shows up here.
  if (auto u = value.as_u64()) FUZZ_CHECK(Term::from_field_u64(field, *u) == *term);
  if (auto i = value.as_i64()) FUZZ_CHECK(Term::from_field_i64(field, *i) == *term);
  if (auto f = value.as_f64()) FUZZ_CHECK(Term::from_field_f64(field, *f) == *term);
  if (auto d = value.as_date()) FUZZ_CHECK(Term::from_field_date(field, *d) == *term);
  if (auto ip = value.as_ip_addr()) FUZZ_CHECK(Term::from_field_ip_addr(field, *ip) == *term);
  if (auto s = value.as_str()) FUZZ_CHECK(Term::from_field_text(field, *s) == *term);
  if (auto json = value.as_json()) {
    const auto& [path, nested] = *json;
    // The path keeps its closing zero byte. Emptiness is tested first because back() on an empty
    // range is undefined.
    FUZZ_CHECK(!path.empty() && path.back() == 0);
    // The nested value may be absent, and a path without one is still accepted.
    if (nested) (void)nested->debug_text();
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  auto text = [](const Term& term) {
    // Copied by iterator range, so zero bytes inside a term stay in the seed instead of ending it.
    auto bytes = term.as_bytes();
    return std::string(bytes.begin(), bytes.end());
  };
  Field field(3);
  std::vector<std::string> seeds = {
      text(Term::from_field_text(field, "hello")), text(Term::from_field_u64(field, 42)),
      text(Term::from_field_i64(field, -7)),       text(Term::from_field_f64(field, 2.5)),
      text(Term::from_field_bool(field, true)),    text(Term::from_field_date(field, DateTime::from_timestamp_nanos(5))),
      text(Term::from_facet(field, *Facet::from_text("/a/b"))),
      text(Term::from_field_ip_addr(field, *parse_ip_addr("1.2.3.4")))};
  if (auto path = json_utils::json_path_term(Field(8), "a.b", false)) {
    // Seeds a path with a value after it, then the bare path below, which is added even when no
    // typed term comes from "42".
    if (auto typed = json_utils::json_term_from_text(*path, "42", false)) seeds.push_back(text(*typed));
    seeds.push_back(text(*path));
  }
  return seeds;
}
