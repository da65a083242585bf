/*
 * Makes the descriptors that JavaScript gets from the static methods of TokenizerStatic and
 * FilterStatic. A call's arguments are read in order, the first one that fails to convert ends the
 * call, and the rest goes as a descriptor to tokenizer_result or filter_result, which wrap it in a
 * JavaScript object. No engine tokenizer or filter is built here. The ClassSpec functions at the
 * end tie the JavaScript names to these functions.
 */
#include "addon/src/tokenizer_class.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvane::addon {

namespace {

using TokenizerKind = TokenizerObject::Kind;
using FilterKind = FilterObject::Kind;

// Moves the descriptor to the heap and gives its ownership to make_instance, so two calls with
// equal arguments still allocate two descriptors.
Js<napi_value> tokenizer_result(const Call& call, TokenizerObject descriptor) {
  return make_instance(call.env, std::make_unique<TokenizerObject>(std::move(descriptor)));
}

Js<napi_value> filter_result(const Call& call, FilterObject descriptor) {
  return make_instance(call.env, std::make_unique<FilterObject>(std::move(descriptor)));
}

// The kind is a template argument, not a parameter, so that each kind has a function of its own
// that takes just the Call; static_method needs such a function as its template argument.
template <TokenizerKind kKind>
Js<napi_value> plain_tokenizer(const Call& call) {
  return tokenizer_result(call, TokenizerObject{.kind = kKind});
}

// Arguments left out become 2, 3 and false, the same values as the defaults in TokenizerObject;
// keep the two places equal. The bounds are not compared here: ngram(5) gives min_gram 5 with
// max_gram 3.
Js<napi_value> ngram(const Call& call) {
  Js<std::optional<uint32_t>> min_gram = call.optional<uint32_t>(0, to_u32);
  if (!min_gram) return fail(std::move(min_gram.error()));
  Js<std::optional<uint32_t>> max_gram = call.optional<uint32_t>(1, to_u32);
  if (!max_gram) return fail(std::move(max_gram.error()));
  Js<std::optional<bool>> prefix_only = call.optional<bool>(2, to_bool);
  if (!prefix_only) return fail(std::move(prefix_only.error()));
  return tokenizer_result(call, TokenizerObject{.kind = TokenizerKind::Ngram,
                                                .min_gram = min_gram->value_or(2),
                                                .max_gram = max_gram->value_or(3),
                                                .prefix_only = prefix_only->value_or(false)});
}

// The pattern is kept as text and not compiled, so this call does not tell whether it is a valid
// expression.
Js<napi_value> regex(const Call& call) {
  Js<std::string> pattern = call.string(0);
  if (!pattern) return fail(std::move(pattern.error()));
  return tokenizer_result(call, TokenizerObject{.kind = TokenizerKind::Regex, .pattern = std::move(*pattern)});
}

template <FilterKind kKind>
Js<napi_value> plain_filter(const Call& call) {
  return filter_result(call, FilterObject{.kind = kKind});
}

// A failed conversion of the list fails the call, so no descriptor is made from part of the words.
template <FilterKind kKind>
Js<napi_value> word_filter(const Call& call) {
  Js<std::vector<std::string>> words = to_array<std::string>(call.env, call.arg(0), to_string);
  if (!words) return fail(std::move(words.error()));
  return filter_result(call, FilterObject{.kind = kKind, .words = std::move(*words)});
}

// The language is not looked up here; an unknown name still yields a descriptor.
template <FilterKind kKind>
Js<napi_value> language_filter(const Call& call) {
  Js<std::string> language = call.string(0);
  if (!language) return fail(std::move(language.error()));
  return filter_result(call, FilterObject{.kind = kKind, .language = std::move(*language)});
}

// The limit is read as a required argument, so the descriptor's default of 0 is not a fallback for
// a missing one.
Js<napi_value> remove_long(const Call& call) {
  Js<uint32_t> limit = call.u32(0);
  if (!limit) return fail(std::move(limit.error()));
  return filter_result(call, FilterObject{.kind = FilterKind::RemoveLong, .limit = *limit});
}

}  // namespace

// A new tokenizer kind needs an entry here besides its enumerator in TokenizerObject::Kind, or
// JavaScript has no method that makes it.
ClassSpec tokenizer_static_class() {
  return ClassSpec{"TokenizerStatic",
                   nullptr,
                   {
                       {"facet", static_method<plain_tokenizer<TokenizerKind::Facet>>, PropertyKind::Static},
                       {"ngram", static_method<ngram>, PropertyKind::Static},
                       {"raw", static_method<plain_tokenizer<TokenizerKind::Raw>>, PropertyKind::Static},
                       {"regex", static_method<regex>, PropertyKind::Static},
                       {"simple", static_method<plain_tokenizer<TokenizerKind::Simple>>, PropertyKind::Static},
                       {"whitespace", static_method<plain_tokenizer<TokenizerKind::Whitespace>>, PropertyKind::Static},
                   }};
}

ClassSpec tokenizer_class() { return ClassSpec{"Tokenizer", nullptr, {}}; }

// The word and language filters share one template per argument shape, so the kind named in an
// entry is what tells stemmer from stopword and customStopword from splitCompound.
ClassSpec filter_static_class() {
  return ClassSpec{"FilterStatic",
                   nullptr,
                   {
                       {"alphanumOnly", static_method<plain_filter<FilterKind::AlphanumOnly>>, PropertyKind::Static},
                       {"asciiFold", static_method<plain_filter<FilterKind::AsciiFold>>, PropertyKind::Static},
                       {"customStopword", static_method<word_filter<FilterKind::CustomStopword>>, PropertyKind::Static},
                       {"lowercase", static_method<plain_filter<FilterKind::Lowercase>>, PropertyKind::Static},
                       {"removeLong", static_method<remove_long>, PropertyKind::Static},
                       {"splitCompound", static_method<word_filter<FilterKind::SplitCompound>>, PropertyKind::Static},
                       {"stemmer", static_method<language_filter<FilterKind::Stemmer>>, PropertyKind::Static},
                       {"stopword", static_method<language_filter<FilterKind::Stopword>>, PropertyKind::Static},
                   }};
}

ClassSpec filter_class() { return ClassSpec{"Filter", nullptr, {}}; }

}  // namespace korvane::addon
