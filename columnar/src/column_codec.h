#pragma once

// Writing and opening u64 column values blocks:
//
//   u8 codec (0 Bitpacked, 1 Linear, 2 BlockwiseLinear) | codec body
//
// The writer predicts the size of every candidate codec in one pass and
// encodes with the smallest (the earlier candidate on a tie) in a second.

#include <cstdint>
#include <memory>
#include <span>

#include "columnar/src/bitpacked_codec.h"
#include "columnar/src/blockwise_linear_codec.h"
#include "columnar/src/codec_column_values.h"
#include "columnar/src/codec_type.h"
#include "columnar/src/column_values.h"
#include "columnar/src/iterable.h"
#include "columnar/src/linear_codec.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// Requires: `codecs` in order of preference. Fails with the sink's error,
// invalid data "No available applicable codec." when no candidate applies,
// or invalid input when the run holds more than 2^32 - 1 codes.
IoResult<void> serialize_u64_column_values(const Iterable<uint64_t>& codes, std::span<const CodecType> codecs,
                                           Write& out);
// The same, also handing back the codec that was written (tests, merges).
IoResult<CodecType> serialize_u64_column_values_with_codec(const Iterable<uint64_t>& codes,
                                                           std::span<const CodecType> codecs, Write& out);

// The codec byte at the front of a block; "Failed to read codec type" when
// it is missing or unknown.
IoResult<CodecType> read_codec_type(const OwnedBytes& block);

// Opens a u64 column values block as values of T (u64, i64, f64, bool,
// DateTime or RowId) through the code mapping of T.
template <class T>
IoResult<ColumnValuesHandle<T>> open_u64_mapped(OwnedBytes block) {
  CodecType codec = KV_TRY(read_codec_type(block));
  OwnedBytes body = block.slice(1, block.len());
  switch (codec) {
    case CodecType::Bitpacked: {
      BitpackedValues values = KV_TRY(BitpackedValues::open(std::move(body)));
      return ColumnValuesHandle<T>(std::make_shared<CodecColumnValues<BitpackedValues, T>>(std::move(values)));
    }
    case CodecType::Linear: {
      LinearValues values = KV_TRY(LinearValues::open(std::move(body)));
      return ColumnValuesHandle<T>(std::make_shared<CodecColumnValues<LinearValues, T>>(std::move(values)));
    }
    case CodecType::BlockwiseLinear: {
      BlockwiseLinearValues values = KV_TRY(BlockwiseLinearValues::open(std::move(body)));
      return ColumnValuesHandle<T>(std::make_shared<CodecColumnValues<BlockwiseLinearValues, T>>(std::move(values)));
    }
  }
  return make_error(IoError::invalid_data("Failed to read codec type"));
}

// The row start offsets of a multivalued index.
inline IoResult<ColumnValuesHandle<RowId>> load_u32_column_values(OwnedBytes block) {
  return open_u64_mapped<RowId>(std::move(block));
}

}  // namespace korvane
