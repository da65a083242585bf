/*
 * Turns a field name and a JavaScript value into the engine term to look up. The name is resolved
 * to a field first, then one switch picks the coercion and the term constructor by type. The two
 * public term functions differ only in where that type comes from, the schema or the caller. A
 * failed coercion, parse or range check returns an error in place of a term.
 */
#include "addon/src/term_convert.h"

#include <cmath>
#include <limits>
#include <string>

#include "addon/src/convert.h"
#include "common/src/date_time.h"
#include "common/src/ip_addr.h"
#include "common/src/number_text.h"
#include "engine/src/schema/facet.h"
#include "engine/src/schema/json_term.h"

namespace korvane::addon {

namespace {

// The value as JavaScript's String() would make it, read into `out`. A
// string is read as it is: its coercion is itself.
Js<void> coerced_text(napi_env env, napi_value value, TextValue& out) {
  if (read_text(env, value, out) == napi_ok) return {};
  napi_value text = nullptr;
  // Coercion can run the value's own toString and can throw, as it does for a Symbol, so the
  // status is checked before the text is read.
  napi_status status = napi_coerce_to_string(env, value, &text);
  if (status != napi_ok) return fail(coercion_failure(status, "a string"));
  return to_text(env, text, out);
}

// A u64 exactly: a BigInt in [0, 2^64 - 1], or a number (coerced, so "42"
// works) that is an integer in [0, 2^53], where every integer is exact.
// Anything else is refused rather than wrapped.
Js<uint64_t> exact_u64(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return generic_failure("Failed to read a value's type");
  // A bigint has to be picked out before coercion, because JavaScript throws on converting one to
  // a number this way, and a double would lose digits past 2^53.
  if (type == napi_bigint) {
    uint64_t result = 0;
    bool lossless = false;
    if (napi_get_value_bigint_uint64(env, value, &result, &lossless) != napi_ok) {
      return generic_failure("Failed to read a bigint");
    }
    // Without this check -1n would come through as 2^64 - 1.
    if (!lossless) return invalid_arg("Expected an unsigned 64-bit integer, found a bigint outside [0, 2^64 - 1]");
    return result;
  }
  Js<napi_value> number = coerced_number(env, value);
  if (!number) return fail(std::move(number.error()));
  Js<double> read = to_f64(env, *number);
  if (!read) return fail(std::move(read.error()));
  constexpr double kMaxExact = 9007199254740992.0;  // 2^53
  // The range test is negated so that NaN, which fails every comparison, is refused. It has to
  // come before the cast below, which is undefined for a double outside the uint64_t range. 1.5
  // fails the trunc test; "42" arrives here as 42.0 and passes.
  if (!(*read >= 0.0 && *read <= kMaxExact) || std::trunc(*read) != *read) {
    return invalid_arg("Expected an unsigned integer of at most 2^53 (or a bigint), found " + f64_plain_text(*read));
  }
  return static_cast<uint64_t>(*read);
}

Js<Field> field_of(const Schema& schema, std::string_view field_name) {
  std::optional<Field> field = schema.field_by_name(field_name);
  if (!field) return invalid_arg("Field '" + std::string(field_name) + "' is not defined in the schema.");
  return *field;
}

// `type` need not be the field's own type: the term gets the field's id and a value encoded as
// `type`.
Js<Term> convert(napi_env env, Field field, FieldTypeKind type, napi_value value) {
  switch (type) {
    case FieldTypeKind::Str: {
      TextValue text;
      if (Js<void> read = coerced_text(env, value, text); !read) return fail(std::move(read.error()));
      return Term::from_field_text(field, text.view());
    }
    case FieldTypeKind::U64: {
      Js<uint64_t> read = exact_u64(env, value);
      if (!read) return fail(std::move(read.error()));
      return Term::from_field_u64(field, *read);
    }
    case FieldTypeKind::I64: {
      Js<napi_value> number = coerced_number(env, value);
      if (!number) return fail(std::move(number.error()));
      Js<int64_t> read = to_i64(env, *number);
      if (!read) return fail(std::move(read.error()));
      return Term::from_field_i64(field, *read);
    }
    case FieldTypeKind::F64: {
      Js<napi_value> number = coerced_number(env, value);
      if (!number) return fail(std::move(number.error()));
      Js<double> read = to_f64(env, *number);
      if (!read) return fail(std::move(read.error()));
      return Term::from_field_f64(field, *read);
    }
    case FieldTypeKind::Bool: {
      // This is JavaScript truthiness, not parsing: the string "false" gives true, while "", 0 and
      // NaN give false.
      napi_value flag = nullptr;
      napi_status status = napi_coerce_to_bool(env, value, &flag);
      if (status != napi_ok) return fail(coercion_failure(status, "a boolean"));
      Js<bool> read = to_bool(env, flag);
      if (!read) return fail(std::move(read.error()));
      return Term::from_field_bool(field, *read);
    }
    case FieldTypeKind::Date: {
      Js<napi_value> number = coerced_number(env, value);
      if (!number) return fail(std::move(number.error()));
      // The number counts seconds, while a JavaScript Date coerces to milliseconds, so callers
      // have to divide by 1000 first.
      Js<int64_t> seconds = to_i64(env, *number);
      if (!seconds) return fail(std::move(seconds.error()));
      std::optional<DateTime> date = DateTime::from_timestamp_secs(*seconds);
      if (!date) return invalid_arg("Date out of range: " + std::to_string(*seconds) + " seconds");
      return Term::from_field_date(field, *date);
    }
    case FieldTypeKind::Facet: {
      TextValue text;
      if (Js<void> read = coerced_text(env, value, text); !read) return fail(std::move(read.error()));
      auto facet = Facet::from_text(text.view());
      if (!facet) return invalid_arg(facet.error().message());
      return Term::from_facet(field, *facet);
    }
    case FieldTypeKind::Bytes: {
      TextValue text;
      if (Js<void> read = coerced_text(env, value, text); !read) return fail(std::move(read.error()));
      // The term holds the bytes of the text as they stand; hex or base64 is not decoded.
      return Term::from_field_bytes(field, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.view().data()),
                                                                    text.view().size()));
    }
    case FieldTypeKind::JsonObject: {
      TextValue text;
      if (Js<void> read = coerced_text(env, value, text); !read) return fail(std::move(read.error()));
      // The text is read as a path into the JSON object, not as a value to match.
      std::optional<Term> term = json_utils::json_path_term(field, text.view(), false);
      if (!term) return invalid_arg("Invalid JSON path: a path cannot hold a nul byte");
      return std::move(*term);
    }
    case FieldTypeKind::IpAddr: {
      TextValue text;
      if (Js<void> read = coerced_text(env, value, text); !read) return fail(std::move(read.error()));
      // The result is an Ipv6Addr, the one form in which the term takes an address.
      std::optional<Ipv6Addr> addr = parse_ip_addr(text.view());
      if (!addr) return invalid_arg("Invalid IP address: " + std::string(kInvalidIpAddrSyntax));
      return Term::from_field_ip_addr(field, *addr);
    }
  }
  // Reached only when `type` holds a number outside the cases above, each of which returns.
  return generic_failure("Unknown field type");
}

}  // namespace

Js<Term> js_to_term(napi_env env, const Schema& schema, std::string_view field_name, napi_value value) {
  Js<Field> field = field_of(schema, field_name);
  if (!field) return fail(std::move(field.error()));
  return convert(env, *field, schema.get_field_entry(*field).field_type().kind(), value);
}

// The caller's `type` wins over the schema's: with Str, "42" on a U64 field becomes a text term,
// where js_to_term would make the number 42. The field must still exist.
Js<Term> js_to_bound_term(napi_env env, const Schema& schema, std::string_view field_name, FieldTypeKind type,
                          napi_value value) {
  Js<Field> field = field_of(schema, field_name);
  if (!field) return fail(std::move(field.error()));
  return convert(env, *field, type, value);
}

Js<Field> js_field(napi_env, const Schema& schema, std::string_view field_name) { return field_of(schema, field_name); }

}  // namespace korvane::addon
