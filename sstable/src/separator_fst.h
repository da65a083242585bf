#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "fst/src/fst.h"

namespace korvane {

// The block index of a version-3 table maps each block's separator to its
// block number through a transducer.

// Appends the transducer of `separators` (strictly increasing), the i-th
// mapped to i, to `out`.
IoResult<void> build_separator_fst(std::span<const std::span<const uint8_t>> separators, std::vector<uint8_t>& out);

// Opens the transducer part of an index.
FstResult<Fst> open_separator_fst(OwnedBytes bytes);

// The output of the smallest separator at or after `key`, none when all are
// smaller. Damaged transducer bytes fail with "SSTable corruption", and the
// walk is bounded so that no byte pattern makes it run away.
IoResult<std::optional<uint64_t>> first_separator_at_or_after(const Fst& fst, std::span<const uint8_t> key);

}  // namespace korvane
