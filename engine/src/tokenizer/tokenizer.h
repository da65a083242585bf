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
  // Like box_token_stream, but the stream is one the tokenizer keeps and
  // rewinds onto each new text, so opening it allocates nothing after the
  // first time. Valid until the next call or the tokenizer's end.
  // Requires: as for box_token_stream; the previous stream is done with.
  virtual TokenStream& reused_token_stream(std::string_view text) = 0;
  virtual std::unique_ptr<Tokenizer> box_clone() const = 0;
};

namespace tokenizer_detail {

// The stream a tokenizer keeps for reuse. It points into the tokenizer that
// opened it, so a copied or moved tokenizer starts without one.
class ReusedStream {
 public:
  ReusedStream() = default;
  ReusedStream(const ReusedStream&) {}
  ReusedStream(ReusedStream&&) noexcept {}
  ReusedStream& operator=(const ReusedStream&) {
    stream_.reset();
    return *this;
  }
  ReusedStream& operator=(ReusedStream&&) noexcept {
    stream_.reset();
    return *this;
  }

  // `Stream` is the same type at every call on one tokenizer.
  template <class Stream>
  TokenStream& reset(Stream&& fresh) {
    using Concrete = std::remove_cvref_t<Stream>;
    if constexpr (std::is_move_assignable_v<Concrete>) {
      if (stream_) {
        static_cast<Concrete&>(*stream_) = std::move(fresh);
        return *stream_;
      }
    }
    stream_ = std::make_unique<Concrete>(std::move(fresh));
    return *stream_;
  }

 private:
  BoxTokenStream stream_;
};

}  // namespace tokenizer_detail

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
  TokenStream& reused_token_stream(std::string_view text) override {
    return reused_.reset(static_cast<Derived&>(*this).token_stream(text));
  }
  std::unique_ptr<Tokenizer> box_clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }

 private:
  tokenizer_detail::ReusedStream reused_;
};

// The stream of a boxed tokenizer: forwards to the stream the boxed
// tokenizer keeps, which lives as long as that tokenizer.
class ForwardingTokenStream final : public TokenStream {
 public:
  explicit ForwardingTokenStream(TokenStream& inner) : inner_(&inner) {}
  bool advance() override { return inner_->advance(); }
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }

 private:
  TokenStream* inner_;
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

  // The boxed tokenizer's own stream is reused, so a chain composed at run
  // time allocates no stream per text below its outermost stage.
  ForwardingTokenStream token_stream(std::string_view text) {
    return ForwardingTokenStream(inner_->reused_token_stream(text));
  }
  BoxTokenStream box_token_stream(std::string_view text) override {
    return std::make_unique<ForwardingTokenStream>(token_stream(text));
  }
  TokenStream& reused_token_stream(std::string_view text) override { return inner_->reused_token_stream(text); }
  std::unique_ptr<Tokenizer> box_clone() const override { return std::make_unique<BoxTokenizer>(*this); }

  // The boxed tokenizer itself, for callers that want no forwarding level.
  Tokenizer& inner() { return *inner_; }
  const Tokenizer& inner() const { return *inner_; }

 private:
  std::unique_ptr<Tokenizer> inner_;
};

}  // namespace korvane
