#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/result.h"
#include "engine/src/index/index.h"
#include "engine/src/reader/index_reader.h"

// The engine calls behind the Index and IndexWriter classes, free of
// Node-API so that the choices they make read in one place.
namespace korvane::addon {

// What opening an index can fail with: the directory itself (its own text,
// without the engine prefix) or the engine.
struct OpenFailure {
  std::string message;
};

// The index at `path` (which must be an existing directory), or in memory
// without a path. With `reuse`, an index there is opened and its schema
// compared; without, a new empty index replaces whatever was there.
tl::expected<Index, OpenFailure> open_or_create_index(const Schema& schema, const std::optional<std::string>& path,
                                                      bool reuse);
// The index at `path` as its meta.json describes it; every failure is the
// engine error's text.
Result<Index> open_existing_index(const std::string& path);
// Whether `path`, an existing directory, holds meta.json.
tl::expected<bool, OpenFailure> index_exists(const std::string& path);

// Registers the stemming analyzers every index of the add-on offers.
void register_stemming_analyzers(const Index& index);

// "commit", "on-commit", "oncommit" (any case) and "manual"; none otherwise.
std::optional<ReloadPolicy> parse_reload_policy(std::string_view word);

inline constexpr uint64_t kDefaultWriterHeapSize = 128'000'000;
inline constexpr uint64_t kMaxDefaultWriterThreads = 8;

// The processors this process may run on (its CPU affinity mask).
Result<uint64_t> available_processors();

// Worker threads for a writer of `heap` bytes: `requested` when given and
// not 0; else as many as processors (at most 8), lowered so that each gets
// at least the per-thread minimum, but at least one.
uint64_t writer_threads(uint64_t heap, std::optional<uint32_t> requested, uint64_t processors);

}  // namespace korvane::addon
