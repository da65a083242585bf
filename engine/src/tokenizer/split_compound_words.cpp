/*
 * Splits a token into dictionary words by taking the longest match at each offset, without
 * backtracking. Parts are stored last first, so the stream emits them in text order by lowering
 * `part_count`.
 */
#include "engine/src/tokenizer/split_compound_words.h"

namespace korvane {

void CompoundSplitState::split(const CompoundDictionary& dictionary, const Token& token) {
  cuts.clear();
  part_count = 0;
  const std::string_view text = token.text;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t length = dictionary.longest_match_at(text, pos);
    if (length == 0) break;
    cuts.push_back(pos);
    pos += length;
  }
  // An uncovered remainder leaves `part_count` at 0, and the stream then shows the inner token
  // unchanged.
  if (pos != text.size()) return;
  size_t end = text.size();
  // Cuts {0, 4} in a 9-byte text give parts[0] = bytes 4 to 9 and parts[1] = bytes 0 to 4.
  for (size_t i = cuts.size(); i-- > 0;) {
    if (part_count == parts.size()) parts.emplace_back();
    Token& part = parts[part_count++];
    part.offset_from = token.offset_from;
    part.offset_to = token.offset_to;
    part.position = token.position;
    part.position_length = token.position_length;
    part.text.assign(text.substr(cuts[i], end - cuts[i]));
    end = cuts[i];
  }
}

Result<SplitCompoundWords> SplitCompoundWords::from_dictionary(std::span<const std::string> words) {
  auto dictionary = KV_TRY(CompoundDictionary::build(words));
  return SplitCompoundWords(std::make_shared<const CompoundDictionary>(std::move(dictionary)));
}

}  // namespace korvane
