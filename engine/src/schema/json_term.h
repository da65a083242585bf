#pragma once
// Terms of JSON object fields: a path inside the object, 0x00, then a typed
// value.
//
//   json_utils::json_path_term(field, "a.b", false)  value bytes "a" 01 "b" 00
//   json_utils::json_term_from_text(*term, "42", ..) then "i" and 42
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/schema/field.h"
#include "engine/src/schema/term.h"

namespace korvane::json_utils {

// Splits a dotted path: "." separates segments, "\" makes the next
// character literal (a trailing "\" is dropped). "" gives one empty segment.
std::vector<std::string> split_json_path(std::string_view path);

// The path-only JSON term of `field` for a dotted path. With
// `expand_dots_enabled` an escaped "." still separates segments. None for a
// path holding 0x00, which no JSON term can carry.
std::optional<Term> json_path_term(Field field, std::string_view path, bool expand_dots_enabled);

// Completes a path-only JSON term with the first reading of `text` that
// works, in this order: RFC 3339 date ("d", truncated to whole seconds when
// `truncate_date_to_seconds`), i64, u64, f64, "true"/"false". None when the
// text is none of these.
// Requires: `term` is a JSON term whose value ends right after its 0x00.
std::optional<Term> json_term_from_text(Term term, std::string_view text, bool truncate_date_to_seconds);

}  // namespace korvane::json_utils
