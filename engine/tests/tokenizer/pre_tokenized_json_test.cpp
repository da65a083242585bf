/*
 * Pins down the JSON form of a pre-tokenized string: what the writer emits, what the reader
 * accepts and the wording of its errors. hello_world supplies a value that is written, read back
 * from several spellings and compared. The reader has two entry points, one that takes text and
 * one that takes an already parsed value, and the tables of accepted and refused forms run through
 * both, which must agree. The last tests cover the diagnostic text and the nesting limit for
 * skipped members.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/src/json_reader.h"
#include "engine/src/tokenizer/pre_tokenized_json.h"
#include "engine/tests/tokenizer/token_test_util.h"

namespace korvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

PreTokenizedString hello_world() {
  // A position length of 2 differs from the 1 that tok sets, so a writer or reader that drops the
  // field is noticed.
  Token wide = tok("World", 6, 11, 1);
  wide.position_length = 2;
  return PreTokenizedString{"Hello World", {tok("Hello", 0, 5, 0), wide}};
}

TEST(PreTokenizedJsonTest, WritesTheCompactForm) {
  EXPECT_EQ(pre_tokenized_to_json(hello_world()),
            R"({"text":"Hello World","tokens":[{"offset_from":0,"offset_to":5,"position":0,"text":"Hello",)"
            R"("position_length":1},{"offset_from":6,"offset_to":11,"position":1,"text":"World","position_length":2}]})");
  EXPECT_EQ(pre_tokenized_to_json(PreTokenizedString{"Hello world", {}}), R"({"text":"Hello world","tokens":[]})");
  EXPECT_EQ(pre_tokenized_to_json(PreTokenizedString{"q\"b\\n\né\x01\t", {}}),
            "{\"text\":\"q\\\"b\\\\n\\n\xC3\xA9\\u0001\\t\",\"tokens\":[]}");
  // The largest u64 has to come out digit for digit, which a detour through double or a signed
  // integer would spoil.
  Token big = tok("x", 0, 0, UINT64_MAX);
  EXPECT_THAT(pre_tokenized_to_json(PreTokenizedString{"", {big}}), HasSubstr("\"position\":18446744073709551615,"));
}

TEST(PreTokenizedJsonTest, ReadsEveryAcceptedForm) {
  const PreTokenizedString expected = hello_world();
  // The first form is the writer's own output, which makes this a round trip as well. In the array
  // form the order of the values carries the meaning: [0,5,0,"Hello",1] is offset_from, offset_to,
  // position, text, position_length. A token list may mix arrays and objects.
  const std::vector<std::string> forms = {
      pre_tokenized_to_json(expected),
      // Members in another order, with white space.
      R"( { "tokens" : [ {"position_length":1,"text":"Hello","position":0,"offset_to":5,"offset_from":0},
          {"offset_from":6,"offset_to":11,"position":1,"text":"World","position_length":2} ], "text" : "Hello World" } )",
      // Unknown members are skipped whatever they hold, in both objects.
      R"({"lang":{"deep":[[[1]]]},"text":"Hello World","tokens":[{"offset_from":0,"offset_to":5,"position":0,)"
      R"("text":"Hello","position_length":1,"score":-1.5},{"offset_from":6,"offset_to":11,"position":1,)"
      R"("text":"World","position_length":2}]})",
      // Arrays of the values in field order.
      R"(["Hello World",[[0,5,0,"Hello",1],[6,11,1,"World",2]]])",
      R"({"text":"Hello World","tokens":[[0,5,0,"Hello",1],{"offset_from":6,"offset_to":11,"position":1,"text":"World","position_length":2}]})",
  };
  for (const std::string& form : forms) {
    auto value = pre_tokenized_from_json(form);
    ASSERT_TRUE(value.has_value()) << form << ": " << value.error().to_text();
    EXPECT_EQ(*value, expected) << form;

    auto parsed = parse_json(form);
    ASSERT_TRUE(parsed.has_value());
    auto from_value = pre_tokenized_from_json_value(*parsed);
    ASSERT_TRUE(from_value.has_value()) << form;
    EXPECT_EQ(*from_value, expected) << form;
  }
  auto empty = pre_tokenized_from_json(R"({"text":"Hello world","tokens":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (PreTokenizedString{"Hello world", {}}));
  // The third value is the position, here 2^64 - 1, which must not be rounded or refused.
  auto big = pre_tokenized_from_json(R"({"text":"","tokens":[[0,0,18446744073709551615,"",1]]})");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->tokens[0].position, UINT64_MAX);
}

TEST(PreTokenizedJsonTest, RefusesWhatIsNotAValue) {
  struct Case {
    std::string json;
    std::string message;
  };
  // When several fields are missing, the first in the array form's order is named, so the token
  // without offsets and position reports offset_from. A negative integer is the right type with a
  // bad value, while 1.0 is the wrong type even though it is whole. Too short an array reports the
  // length found: [0,1,0,"a"] gives 4 where 5 are expected.
  const std::vector<Case> cases = {
      {R"("text")", "invalid type: string \"text\", expected struct PreTokenizedString"},
      {"5", "invalid type: integer `5`, expected struct PreTokenizedString"},
      {R"({"tokens":[]})", "missing field `text`"},
      {R"({"text":"a"})", "missing field `tokens`"},
      {R"({"text":"a","text":"b","tokens":[]})", "duplicate field `text`"},
      {R"({"text":"a","tokens":[],"tokens":[]})", "duplicate field `tokens`"},
      {R"({"text":5,"tokens":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"text":"a","tokens":{}})", "invalid type: map, expected a sequence"},
      {R"(["a"])", "invalid length 1, expected struct PreTokenizedString with 2 elements"},
      {R"([])", "invalid length 0, expected struct PreTokenizedString with 2 elements"},
      {R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a"}]})",
       "missing field `position_length`"},
      {R"({"text":"a","tokens":[{"text":"a","position_length":1}]})", "missing field `offset_from`"},
      {R"({"text":"a","tokens":[{"offset_from":-1,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"text":"a","tokens":[{"offset_from":1.0,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":1,"position_length":1}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"text":"a","tokens":[{"offset_from":0,"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
       "duplicate field `offset_from`"},
      {R"({"text":"a","tokens":[[0,1,0,"a"]]})", "invalid length 4, expected struct Token with 5 elements"},
      {R"({"text":"a","tokens":["a"]})", "invalid type: string \"a\", expected struct Token"},
  };
  for (const auto& c : cases) {
    auto value = pre_tokenized_from_json(c.json);
    ASSERT_FALSE(value.has_value()) << c.json;
    EXPECT_EQ(value.error().message(), c.message) << c.json;
    auto parsed = parse_json(c.json);
    // Refused documents still have to parse as JSON. For the duplicate field cases that means the
    // parsed value keeps both members, or the second reader could not report them.
    ASSERT_TRUE(parsed.has_value()) << c.json;
    auto from_value = pre_tokenized_from_json_value(*parsed);
    ASSERT_FALSE(from_value.has_value()) << c.json;
    EXPECT_EQ(from_value.error().message(), c.message) << c.json;
  }
  // Longer arrays, trailing text and broken JSON fail too.
  for (std::string json : {R"(["a",[],1])", R"({"text":"a","tokens":[[0,1,0,"a",1,2]]})",
                           R"({"text":"a","tokens":[]} x)", R"({"text":"a","tokens":[})", ""}) {
    // Only failure is checked here, not the wording, and only for the text reader, as broken JSON
    // has no parsed value to pass on.
    EXPECT_FALSE(pre_tokenized_from_json(json).has_value()) << json;
  }
}

TEST(PreTokenizedStringTest, DiagnosticForm) {
  EXPECT_EQ(hello_world().debug_text(),
            "PreTokenizedString { text: \"Hello World\", tokens: [Token { offset_from: 0, offset_to: 5, position: 0, "
            "text: \"Hello\", position_length: 1 }, Token { offset_from: 6, offset_to: 11, position: 1, "
            "text: \"World\", position_length: 2 }] }");
  EXPECT_EQ((PreTokenizedString{"say \"hi\"", {}}).debug_text(), "PreTokenizedString { text: \"say \\\"hi\\\"\", tokens: [] }");
}

TEST(PreTokenizedJsonTest, SkippedMembersMayNestUpTo127Levels) {
  // The outer object counts as one level, hence levels - 1 brackets: nested(3) ends in "x":[[]]}.
  // levels must be at least 2, since 1 would leave x without a value.
  auto nested = [](int levels) {
    return R"({"text":"a","tokens":[],"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(pre_tokenized_from_json(nested(127)).has_value());
  auto too_deep = pre_tokenized_from_json(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  // The depth limit holds although x is skipped. Only the start of the message is compared.
  EXPECT_THAT(too_deep.error().message(), StartsWith("recursion limit exceeded"));
}

}  // namespace
}  // namespace korvane
