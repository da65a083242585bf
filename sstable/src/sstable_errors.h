#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/src/io_error.h"

namespace korvane {

// The fixed failure texts of sorted-string tables.
IoError sstable_corruption();
IoError sstable_unsupported_version(uint32_t version);
IoError sstable_failed_to_read_block_len();
IoError sstable_failed_to_read_block_content();
// "Keys should be increasing. ([1, 2] > [1])"
IoError sstable_keys_not_increasing(std::span<const uint8_t> previous, std::span<const uint8_t> key);
IoError sstable_ordinals_not_sorted(uint64_t ordinal, uint64_t previous);

// The debug form of a byte string as a list of byte values: "[97, 98]".
std::string byte_list_debug(std::span<const uint8_t> bytes);

}  // namespace korvane
