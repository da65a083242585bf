#pragma once

#include <memory>
#include <optional>

#include "common/src/result.h"
#include "engine/src/directory/directory.h"
#include "engine/src/index/index.h"

namespace korvane {

// Creates a new index: a schema (required), settings and the two tokenizer
// registries, each with its defaults until set. Used by one thread.
class IndexBuilder {
 public:
  IndexBuilder() = default;

  IndexBuilder& set_schema(Schema schema);
  IndexBuilder& set_settings(IndexSettings settings);
  IndexBuilder& set_tokenizers(TokenizerManager tokenizers);
  IndexBuilder& set_fast_field_tokenizers(TokenizerManager tokenizers);

  // InvalidArgument "no schema passed" without a schema.
  Result<void> validate() const;
  // IndexBuilderMissingArgument "schema" without a schema.
  Result<Schema> get_schema() const;

  // Writes a new meta.json into `directory` (replacing any there) and
  // returns the index over it. The builder is spent afterwards.
  Result<Index> create(std::unique_ptr<Directory> directory);

 private:
  std::optional<Schema> schema_;
  IndexSettings settings_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
};

}  // namespace korvane
