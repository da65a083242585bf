/*
 * Builds text analyzers for JavaScript and runs them. A builder is constructed from a tokenizer
 * descriptor, each filter call appends one filter, and build ends the chain with an analyzer. The
 * descriptors are plain settings that become engine tokenizers and filters here, where a bad
 * pattern, gram size or language is turned into an error. The chain moves from builder object to
 * builder object, so each can be used once. An analyzer can be run many times; its buffers stay in
 * the object and are overwritten by the next run.
 */
#include "addon/src/text_analyzer_class.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "addon/src/tokenizer_class.h"
#include "engine/src/tokenizer/alphanum_only_filter.h"
#include "engine/src/tokenizer/ascii_fold_filter.h"
#include "engine/src/tokenizer/facet_tokenizer.h"
#include "engine/src/tokenizer/language.h"
#include "engine/src/tokenizer/lowercase_filter.h"
#include "engine/src/tokenizer/ngram_tokenizer.h"
#include "engine/src/tokenizer/raw_tokenizer.h"
#include "engine/src/tokenizer/regex_tokenizer.h"
#include "engine/src/tokenizer/remove_long_filter.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/split_compound_words.h"
#include "engine/src/tokenizer/stemmer_filter.h"
#include "engine/src/tokenizer/stopword_filter.h"
#include "engine/src/tokenizer/whitespace_tokenizer.h"

namespace korvane::addon {

namespace {

// BoxTokenizer gives every kind one type, so the builder need not know which was picked. Regex and
// n-gram creation report failures through a Result, so they are checked before boxing.
Js<BoxTokenizer> build_tokenizer(const TokenizerObject& descriptor) {
  switch (descriptor.kind) {
    case TokenizerObject::Kind::Raw: return BoxTokenizer(RawTokenizer());
    case TokenizerObject::Kind::Simple: return BoxTokenizer(SimpleTokenizer());
    case TokenizerObject::Kind::Whitespace: return BoxTokenizer(WhitespaceTokenizer());
    case TokenizerObject::Kind::Facet: return BoxTokenizer(FacetTokenizer());
    case TokenizerObject::Kind::Regex: {
      Result<RegexTokenizer> tokenizer = RegexTokenizer::create(descriptor.pattern);
      if (!tokenizer) return generic_failure("Invalid regex pattern: " + tokenizer.error().message());
      return BoxTokenizer(std::move(*tokenizer));
    }
    case TokenizerObject::Kind::Ngram: {
      Result<NgramTokenizer> tokenizer =
          NgramTokenizer::create(descriptor.min_gram, descriptor.max_gram, descriptor.prefix_only);
      if (!tokenizer) return fail(JsError::engine(tokenizer.error()));
      return BoxTokenizer(std::move(*tokenizer));
    }
  }
  return generic_failure("Unknown tokenizer kind");
}

// One of the eighteen names, after full lowercasing; "Unsupported
// language: " with the text as given otherwise.
Js<Language> resolve_language(const std::string& text) {
  // Works on a copy because the error has to show the text as it was given: "FRENCH" is looked up
  // as "french".
  std::string lowered = text;
  std::string scratch;
  lowercase_token_text(lowered, scratch);
  std::optional<Language> language = language_from_name(lowered);
  if (!language) return generic_failure("Unsupported language: " + text);
  return *language;
}

Js<void> add_filter(TextAnalyzerBuilder& builder, const FilterObject& descriptor) {
  switch (descriptor.kind) {
    case FilterObject::Kind::AlphanumOnly: builder.add_filter(AlphanumOnlyFilter()); return {};
    case FilterObject::Kind::AsciiFold: builder.add_filter(AsciiFoldFilter()); return {};
    case FilterObject::Kind::Lowercase: builder.add_filter(LowercaseFilter()); return {};
    case FilterObject::Kind::RemoveLong: builder.add_filter(RemoveLongFilter(descriptor.limit)); return {};
    case FilterObject::Kind::Stemmer: {
      Js<Language> language = resolve_language(descriptor.language);
      if (!language) return fail(std::move(language.error()));
      builder.add_filter(StemmerFilter(*language));
      return {};
    }
    case FilterObject::Kind::Stopword: {
      Js<Language> language = resolve_language(descriptor.language);
      if (!language) return fail(std::move(language.error()));
      // Five languages have a stemmer but no list: no filter can be built.
      std::optional<StopwordFilter> filter = StopwordFilter::for_language(*language);
      if (!filter) return generic_failure("Unsupported language: " + descriptor.language);
      builder.add_filter(*filter);
      return {};
    }
    case FilterObject::Kind::CustomStopword:
      builder.add_filter(StopwordFilter::from_words(descriptor.words));
      return {};
    case FilterObject::Kind::SplitCompound: {
      Result<SplitCompoundWords> filter = SplitCompoundWords::from_dictionary(descriptor.words);
      if (!filter) return fail(JsError::engine(filter.error()));
      builder.add_filter(*filter);
      return {};
    }
  }
  return generic_failure("Unknown filter kind");
}

Js<std::unique_ptr<TextAnalyzerBuilderObject>> construct(const Call& call) {
  Js<TokenizerObject*> descriptor = call.instance<TokenizerObject>(0);
  if (!descriptor) return fail(std::move(descriptor.error()));
  Js<BoxTokenizer> tokenizer = build_tokenizer(**descriptor);
  if (!tokenizer) return fail(std::move(tokenizer.error()));
  auto native = std::make_unique<TextAnalyzerBuilderObject>();
  native->builder.emplace(std::move(*tokenizer));
  return native;
}

// Takes the chain out of `self`: from here on it is consumed, whatever
// follows.
Js<TextAnalyzerBuilder> take_builder(TextAnalyzerBuilderObject& self) {
  if (!self.builder) return generic_failure("Builder has already been consumed");
  TextAnalyzerBuilder builder = std::move(*self.builder);
  // Moving out of an optional leaves it engaged, so without the reset a second use would pass the
  // check above and carry on with a moved-from builder.
  self.builder.reset();
  return builder;
}

Js<napi_value> filter(const Call& call, TextAnalyzerBuilderObject& self) {
  Js<FilterObject*> descriptor = call.instance<FilterObject>(0);
  if (!descriptor) return fail(std::move(descriptor.error()));
  // The descriptor is checked first, so a wrong argument leaves the builder usable. Once taken,
  // the chain is gone even if add_filter fails, for example on an unsupported language, and the
  // caller has to start with a new builder.
  Js<TextAnalyzerBuilder> builder = take_builder(self);
  if (!builder) return fail(std::move(builder.error()));
  if (Js<void> added = add_filter(*builder, **descriptor); !added) return fail(std::move(added.error()));
  auto native = std::make_unique<TextAnalyzerBuilderObject>();
  native->builder.emplace(std::move(*builder));
  return make_instance(call.env, std::move(native));
}

Js<napi_value> build(const Call& call, TextAnalyzerBuilderObject& self) {
  Js<TextAnalyzerBuilder> builder = take_builder(self);
  if (!builder) return fail(std::move(builder.error()));
  return make_instance(call.env, std::make_unique<TextAnalyzerObject>(std::move(*builder).build()));
}

// Most words of a text repeat: each distinct token text becomes one
// JavaScript string, found again through an open-addressing table of at
// most kMadeSlots slots kept by the analyzer. Past half full, tokens not in
// it get strings of their own.
constexpr size_t kMadeSlots = 8192;

// Past this, tokens are handed over one by one: far below the longest
// string V8 makes.
constexpr size_t kMaxJoinedBytes = size_t{1} << 28;

// ASCII text is its own Latin-1 form, which V8 copies without decoding.
napi_status make_token_string(napi_env env, std::string_view token, napi_value* value) {
  // One byte of 0x80 or more sends the whole text through UTF-8 decoding; as Latin-1, the two
  // bytes of "é" would turn into two characters.
  bool ascii = true;
  for (char c : token) ascii &= static_cast<unsigned char>(c) < 0x80;
  return ascii ? napi_create_string_latin1(env, token.data(), token.size(), value)
               : napi_create_string_utf8(env, token.data(), token.size(), value);
}

// Returns one of two shapes, a single string of tokens joined by NUL or an array of token strings,
// and the JavaScript side has to handle both.
Js<napi_value> analyze(const Call& call, TextAnalyzerObject& self) {
  Js<std::string> text = call.string(0);
  if (!text) return fail(std::move(text.error()));
  self.texts.clear();
  self.ends.clear();
  TokenStream& stream = self.analyzer.reused_token_stream(*text);
  while (stream.advance()) {
    // Tokens are laid end to end with a NUL between them: "ab" and "c" take four bytes, with ends
    // 2 and 4. The test looks at `ends`, not at `texts`, because a first token that is empty still
    // needs its separator.
    if (!self.ends.empty()) self.texts.push_back('\0');
    self.texts.append(stream.token().text);
    self.ends.push_back(self.texts.size());
  }
  const size_t count = self.ends.size();
  const std::string_view texts = self.texts;
  // When no token holds a NUL, the texts go over as they are, one string
  // that the JavaScript side splits: several times faster than setting the
  // array's elements one by one through Node-API.
  if (count > 0 && texts.size() <= kMaxJoinedBytes &&
      static_cast<size_t>(std::count(texts.begin(), texts.end(), '\0')) + 1 == count) {
    // Here the NULs are exactly the separators, one fewer than the tokens. A run without tokens
    // goes to the array path instead, since splitting an empty string gives one empty token, not
    // none.
    napi_value value = nullptr;
    if (napi_status status = make_token_string(call.env, texts, &value); status != napi_ok) {
      return fail(JsError{status, "Failed to create string", nullptr});
    }
    return value;
  }
  Js<napi_value> array = js_array(call.env, count);
  if (!array) return array;
  // Each token starts one past the end of the one before, which skips the NUL: with ends 2 and 4,
  // token 1 starts at 3 and has length 1.
  const auto token_text = [&](size_t i) {
    const size_t start = i == 0 ? 0 : self.ends[i - 1] + 1;
    return texts.substr(start, self.ends[i] - start);
  };
  // The size stays a power of two, as the mask slots - 1 below requires. 100 tokens give 256
  // slots, the first doubling that reaches 200; 10000 tokens stop at 8192.
  size_t slots = 16;
  while (slots < 2 * count && slots < kMadeSlots) slots *= 2;
  // The table is cleared for each run that gets here, because a napi_value is valid only during
  // the native call that made it and the indexes refer to this run's tokens.
  self.made.assign(slots, TextAnalyzerObject::MadeString{TextAnalyzerObject::kNone, nullptr});
  size_t filled = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view token = token_text(i);
    size_t slot = std::hash<std::string_view>{}(token) & (slots - 1);
    // Probing stops at an empty slot or at the same text; equal hashes alone prove nothing. An
    // empty slot is there to be found because at most half of them are filled.
    while (self.made[slot].token != TextAnalyzerObject::kNone && token_text(self.made[slot].token) != token) {
      slot = (slot + 1) & (slots - 1);
    }
    napi_value value = self.made[slot].value;
    if (value == nullptr) {
      if (napi_status status = make_token_string(call.env, token, &value); status != napi_ok) {
        return fail(JsError{status, "Failed to create string", nullptr});
      }
      // At 8192 slots, 4096 distinct texts are stored and later ones are made anew each time;
      // those already stored are still found.
      if (2 * filled < slots) {
        // Only the token's index is kept; its text is read back from `texts`, which must not
        // change during the loop.
        self.made[slot] = TextAnalyzerObject::MadeString{i, value};
        filled += 1;
      }
    }
    if (Js<void> set = set_element(call.env, *array, static_cast<uint32_t>(i), value); !set) {
      return fail(std::move(set.error()));
    }
  }
  return array;
}

}  // namespace

ClassSpec text_analyzer_builder_class() {
  return ClassSpec{"TextAnalyzerBuilder",
                   constructor<TextAnalyzerBuilderObject, construct>,
                   {
                       {"build", method<TextAnalyzerBuilderObject, build>, PropertyKind::Method},
                       {"filter", method<TextAnalyzerBuilderObject, filter>, PropertyKind::Method},
                   }};
}

// No constructor is supplied: the builder's build method makes the instances.
ClassSpec text_analyzer_class() {
  return ClassSpec{"TextAnalyzer",
                   nullptr,
                   {
                       {"analyze", method<TextAnalyzerObject, analyze>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
