// Regex patterns: any text either compiles into an automaton or fails with one
// of the refusal texts, syntax errors pointing inside the pattern. Where RE2
// reads the same pattern the same way, the automaton accepts exactly the
// subjects RE2 matches in full, and a transducer stream over the subjects
// yields exactly those.
//
// Input: the pattern, then subjects, separated by 0x00 bytes.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "common/src/utf8.h"
#include "common/src/write.h"
#include "fst/src/fst.h"
#include "fst/src/fst_builder.h"
#include "fst/src/fst_stream.h"
#include "fst/src/regex/fst_regex.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

void check_refusal(const RegexError& error, std::string_view pattern) {
  const std::string message = error.message();
  if (error.kind() != RegexError::Kind::Syntax) {
    FUZZ_CHECK(!message.empty());
    return;
  }
  FUZZ_CHECK(message.rfind("regex syntax error at position ", 0) == 0);
  const std::optional<Utf8Error> fault = validate_utf8(pattern);
  const size_t chars = fault ? utf8_char_count(pattern.substr(0, fault->valid_up_to)) : utf8_char_count(pattern);
  FUZZ_CHECK(error.syntax_error().position <= chars);
}

// Constructs whose meaning differs between our syntax and RE2's: the Unicode
// Perl classes (ASCII in RE2) and property classes, whose tables follow
// different Unicode versions; counts with leading zeros, which RE2 reads as
// literal text.
bool reads_alike_in_re2(std::string_view pattern) {
  for (size_t i = 0; i + 2 < pattern.size(); ++i) {
    const bool count_start = pattern[i] == '{' || pattern[i] == ',';
    if (count_start && pattern[i + 1] == '0' && pattern[i + 2] >= '0' && pattern[i + 2] <= '9') return false;
  }
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    const char next = pattern[i + 1];
    if (std::string_view("dDsSwWpP").find(next) != std::string_view::npos) return false;
    ++i;
  }
  return true;
}

// Subjects made of the pattern's own characters, so that matches are likely.
std::vector<std::string> subjects_from(std::string_view pattern) {
  std::vector<std::string> chars;
  size_t i = 0;
  while (i < pattern.size()) {
    char32_t c = 0;
    const size_t len = decode_utf8(pattern, i, c);
    if (len == 0) {
      ++i;
      continue;
    }
    chars.emplace_back(pattern.substr(i, len));
    i += len;
  }
  std::vector<std::string> out = {""};
  for (size_t a = 0; a < chars.size() && out.size() < 64; ++a) {
    out.push_back(chars[a]);
    for (size_t b = a; b < chars.size() && b < a + 4; ++b) {
      out.push_back(chars[a] + chars[b]);
      out.push_back(chars[a] + chars[b] + chars[a]);
    }
  }
  return out;
}

Fst fst_of(const std::set<std::string>& keys) {
  VecWriter sink;
  auto builder = FstBuilder::create(sink);
  FUZZ_CHECK(builder.has_value());
  uint64_t ordinal = 0;
  for (const std::string& key : keys) FUZZ_CHECK(builder->insert(fuzz::as_bytes(key), ordinal++).has_value());
  FUZZ_CHECK(builder->finish().has_value());
  auto fst = Fst::open(OwnedBytes(sink.take()));
  FUZZ_CHECK(fst.has_value());
  return std::move(*fst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> parts = fuzz::split_at_nul(fuzz::as_text(data, size));
  const std::string pattern = parts[0];
  // Smaller limits than queries use: the same paths, but patterns that grow
  // up to the limits cost less time per run.
  RegexLimits limits;
  limits.size_limit = 1 << 18;
  limits.state_limit = 250;
  RegexResult<FstRegex> regex = FstRegex::create(pattern, limits);
  if (!regex) {
    check_refusal(regex.error(), pattern);
    return 0;
  }
  if (regex->dfa().num_states() < 64) FUZZ_CHECK(!regex->dump().empty());

  RE2::Options options;
  options.set_log_errors(false);
  const RE2 oracle(pattern, options);
  if (!oracle.ok() || !reads_alike_in_re2(pattern)) return 0;

  std::set<std::string> subjects;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (is_valid_utf8(parts[i])) subjects.insert(parts[i]);
  }
  for (std::string& subject : subjects_from(pattern)) subjects.insert(std::move(subject));

  std::vector<std::string> expected;
  for (const std::string& subject : subjects) {
    const bool matched = RE2::FullMatch(subject, oracle);
    FUZZ_CHECK(regex->matches(subject) == matched);
    if (matched) expected.push_back(subject);
  }
  const Fst fst = fst_of(subjects);
  auto stream = fst.search(*regex).into_stream();
  std::vector<std::string> streamed;
  while (auto entry = stream.next()) streamed.emplace_back(entry->key.begin(), entry->key.end());
  FUZZ_CHECK(!stream.error().has_value());
  FUZZ_CHECK(streamed == expected);
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  using namespace std::string_literals;
  return {"a",
          "a+",
          "ab|c\0ab\0c\0abc"s,
          "a{2,3}",
          "[a-zé]+",
          "(?i)k\xE2\x84\xAA",
          "\\p{Greek}+x",
          "(?i)[^σ]{1,2}\0Σς\0x"s,
          "(a|b)*c",
          ".\\x{1F600}",
          "(?P<n>x)(?:y|)+",
          "[[:alpha:]-]{0,3}",
          "a+?",
          "^a$",
          "(?-u:\\xFF)",
          "[ab]*a[ab]{10}",
          "(((a)))",
          "\\w\\d\\s"};
}
