/*
 * Turns the output of a tokenizer or analyzer into plain vectors that tests can compare and print.
 * tokens_of opens a stream over the text and collect drains it; texts_of then keeps just the texts
 * where offsets and positions do not matter.
 */
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/tokenizer/text_analyzer.h"
#include "engine/src/tokenizer/token.h"
#include "engine/src/tokenizer/token_stream.h"

namespace korvane {

// googletest finds this by argument-dependent lookup, so it must stay in Token's namespace.
inline void PrintTo(const Token& token, std::ostream* out) {
  *out << "{\"" << token.text << "\" " << token.offset_from << ".." << token.offset_to << " @" << token.position
       << " len " << token.position_length << "}";
}

// A token as a tokenizer makes it (position length 1).
inline Token tok(std::string_view text, uint64_t from, uint64_t to, uint64_t position) {
  Token token;
  token.text = std::string(text);
  token.offset_from = from;
  token.offset_to = to;
  token.position = position;
  token.position_length = 1;
  return token;
}

// Starts after the stream's current token, so a stream already advanced gives only the rest.
inline std::vector<Token> collect(TokenStream& stream) {
  std::vector<Token> tokens;
  while (stream.advance()) tokens.push_back(stream.token());
  return tokens;
}

template <class T>
std::vector<Token> tokens_of(T& tokenizer, std::string_view text) {
  auto stream = tokenizer.box_token_stream(text);
  return collect(*stream);
}

inline std::vector<Token> tokens_of(TextAnalyzer& analyzer, std::string_view text) {
  auto stream = analyzer.token_stream(text);
  return collect(*stream);
}

// Inside the body analyzer is an lvalue, so this calls the overload above and not itself.
inline std::vector<Token> tokens_of(TextAnalyzer&& analyzer, std::string_view text) { return tokens_of(analyzer, text); }

inline std::vector<std::string> texts_of(const std::vector<Token>& tokens) {
  std::vector<std::string> texts;
  for (const Token& token : tokens) texts.push_back(token.text);
  return texts;
}

}  // namespace korvane
