#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/src/tokenizer/token_stream.h"

namespace korvane {

// A clonable tokenizer: it owns one Token that its streams rewrite, so it has
// at most one open stream at a time. Used by one thread at a time; copies
// made with box_clone are independent (read-only data is shared).
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  // Resets the token (and the filters' scratch state) and opens a stream.
  // Requires: no other stream of this tokenizer is open; `text` outlives the
  // stream.
  virtual BoxTokenStream box_token_stream(std::string_view text) = 0;
  virtual std::unique_ptr<Tokenizer> box_clone() const = 0;
};

// Implements the polymorphic interface of a concrete tokenizer `Derived`
// from its `token_stream(text)`, which returns a concrete stream by value.
// Concrete streams are `final`, so a chain of concrete stages calls its
// stages directly; only the outermost stream is reached through a pointer.
template <class Derived>
class TokenizerBase : public Tokenizer {
 public:
  BoxTokenStream box_token_stream(std::string_view text) override {
    auto& self = static_cast<Derived&>(*this);
    using Stream = std::remove_cvref_t<decltype(self.token_stream(text))>;
    return std::make_unique<Stream>(self.token_stream(text));
  }
  std::unique_ptr<Tokenizer> box_clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

// The stream of a boxed tokenizer: forwards to the boxed inner stream.
class ForwardingTokenStream final : public TokenStream {
 public:
  explicit ForwardingTokenStream(BoxTokenStream inner) : inner_(std::move(inner)) {}
  bool advance() override { return inner_->advance(); }
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }

 private:
  BoxTokenStream inner_;
};

// A boxed tokenizer, itself a tokenizer: the inner stage of dynamically
// composed chains. Copying clones the inner tokenizer.
class BoxTokenizer final : public Tokenizer {
 public:
  // Requires: `inner` is not null.
  explicit BoxTokenizer(std::unique_ptr<Tokenizer> inner) : inner_(std::move(inner)) {}
  template <class T>
    requires(std::is_base_of_v<Tokenizer, T> && !std::is_same_v<T, BoxTokenizer>)
  explicit BoxTokenizer(T tokenizer) : inner_(std::make_unique<T>(std::move(tokenizer))) {}

  BoxTokenizer(const BoxTokenizer& other) : inner_(other.inner_->box_clone()) {}
  BoxTokenizer& operator=(const BoxTokenizer& other) {
    if (this != &other) inner_ = other.inner_->box_clone();
    return *this;
  }
  BoxTokenizer(BoxTokenizer&&) noexcept = default;
  BoxTokenizer& operator=(BoxTokenizer&&) noexcept = default;

  ForwardingTokenStream token_stream(std::string_view text) {
    return ForwardingTokenStream(inner_->box_token_stream(text));
  }
  BoxTokenStream box_token_stream(std::string_view text) override {
    return std::make_unique<ForwardingTokenStream>(token_stream(text));
  }
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<BoxTokenizer>(*this); }

  // The boxed tokenizer itself, for callers that want no forwarding level.
  Tokenizer& inner() { return *inner_; }
  const Tokenizer& inner() const { return *inner_; }

 private:
  std::unique_ptr<Tokenizer> inner_;
};

}  // namespace korvane
