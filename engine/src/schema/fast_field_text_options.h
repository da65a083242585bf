#pragma once

#include <string>
#include <variant>

#include "engine/src/schema/tokenizer_name.h"

namespace korvane {

// Whether a text or JSON field is fast, and if so whether its text values
// go through an analyzer before they are recorded in the columnar store.
// A plain value.
class FastFieldTextOptions {
 public:
  // Not fast.
  FastFieldTextOptions() : repr_(false) {}
  // IsEnabled(flag): fast or not, values recorded as they are.
  static FastFieldTextOptions enabled(bool flag) { return FastFieldTextOptions(Repr(flag)); }
  // EnabledWithTokenizer: fast, values run through the named analyzer.
  static FastFieldTextOptions with_tokenizer(TokenizerName tokenizer) {
    return FastFieldTextOptions(Repr(std::move(tokenizer)));
  }

  bool is_fast() const {
    const bool* flag = std::get_if<bool>(&repr_);
    return flag == nullptr || *flag;
  }
  // The analyzer of the EnabledWithTokenizer form; null for IsEnabled.
  const TokenizerName* tokenizer() const { return std::get_if<TokenizerName>(&repr_); }

  bool operator==(const FastFieldTextOptions&) const = default;

  // IsEnabled(true) or EnabledWithTokenizer { with_tokenizer: TokenizerName("raw") }.
  std::string debug_text() const;

 private:
  using Repr = std::variant<bool, TokenizerName>;
  explicit FastFieldTextOptions(Repr repr) : repr_(std::move(repr)) {}
  Repr repr_;
};

}  // namespace korvane
