#pragma once

#include <string>
#include <string_view>

#include "common/src/json_error.h"
#include "common/src/json_reader.h"
#include "common/src/json_value.h"
#include "engine/src/tokenizer/pre_tokenized_string.h"

namespace korvane {

// The JSON form of a pre-tokenized text, written compactly:
//
//   {"text":"...","tokens":[{"offset_from":0,"offset_to":5,"position":0,
//                            "text":"hello","position_length":1}, ...]}
//
// Readers accept the members in any order (others are skipped), or the
// values in field order as an array: [text, tokens] and, for a token,
// [offset_from, offset_to, position, text, position_length]. The tokens are
// not checked against the text.

// Writing cannot fail.
std::string pre_tokenized_to_json(const PreTokenizedString& value);
void append_pre_tokenized_json(std::string& out, const PreTokenizedString& value);

// One JSON text holding exactly the value (white space around it allowed).
JsonResult<PreTokenizedString> pre_tokenized_from_json(std::string_view text);
// The next value of `reader`.
JsonResult<PreTokenizedString> read_pre_tokenized(JsonReader& reader);
// A value already parsed; the error carries no position.
JsonResult<PreTokenizedString> pre_tokenized_from_json_value(const JsonValue& value);

}  // namespace korvane
