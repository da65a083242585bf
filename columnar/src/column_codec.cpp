/*
 * Picks the cheapest encoding for a run of u64 codes and writes it behind one codec byte. The
 * first pass feeds each chunk to the stats collector and to one estimator per candidate codec;
 * finalize() then closes the estimators, estimate() gives the sizes to compare, and the winner
 * reads the codes again in serialize(). Calls must keep that order, because an estimator can carry
 * what it learned in the first pass, such as a fitted line, into the later steps. The iterable has
 * to yield the same codes on both passes.
 */
#include "columnar/src/column_codec.h"

#include <cmath>
#include <limits>
#include <string>

#include "columnar/src/divider.h"
#include "common/src/fixed_width.h"
#include "common/src/vint.h"

namespace korvane {

namespace {

constexpr size_t kFlushBytes = 1 << 16;
// Midpoint added to wrapping differences, so that codes a little below the line still sort before
// codes above it: -3 becomes 2^63 - 4 and 5 becomes 2^63 + 4, which unsigned min and max order
// correctly.
constexpr uint64_t kDeviationShift = (uint64_t{1} << 63) - 1;

// Bytes go out to the sink in large chunks, not one word at a time.
class BufferedOut {
 public:
  explicit BufferedOut(Write& out) : out_(out) { buffer_.reserve(kFlushBytes + 64); }
  std::vector<uint8_t>& buffer() { return buffer_; }
  // Called between batches or blocks, so the buffer can run past kFlushBytes before it is emptied.
  IoResult<void> maybe_drain() {
    if (buffer_.size() < kFlushBytes) return {};
    return drain();
  }
  IoResult<void> drain() {
    KV_CHECK(out_.write_all(buffer_));
    buffer_.clear();
    return {};
  }

 private:
  Write& out_;
  std::vector<uint8_t> buffer_;
};

class BitpackedEstimator final : public ColumnCodecEstimator {
 public:
  // Nothing to learn per code: size and width follow from the column stats alone.
  void collect(std::span<const uint64_t>) override {}
  void finalize() override {}
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override {
    uint8_t num_bits = bit_width_for(stats.amplitude());
    return stats.encoded_len() + packed_len(stats.num_rows, num_bits);
  }
  IoResult<void> serialize(const ColumnStats& stats, BatchIter<uint64_t>& codes, Write& out) const override {
    KV_CHECK(stats.serialize(out));
    // The width is not written to the body, so a reader has to derive it from the stats; changing
    // the formula here changes the format.
    uint8_t num_bits = bit_width_for(stats.amplitude());
    U64Divider divider(stats.gcd);
    BufferedOut buffered(out);
    BitPacker packer;
    uint64_t batch[256];
    while (size_t len = codes.next_batch(batch)) {
      for (size_t i = 0; i < len; ++i) {
        // With a minimum of 100 and a gcd of 10, the codes 100, 110 and 130 are packed as 0, 1 and
        // 3.
        packer.write(divider.divide(batch[i] - stats.min_value), num_bits, buffered.buffer());
      }
      KV_CHECK(buffered.maybe_drain());
    }
    packer.flush(buffered.buffer());
    return buffered.drain();
  }
};

// Fits one line to the first kLinearBlockLen codes and measures the whole column against it, so
// all rows share one line and one bit width. A shorter column never gets a line and drops out of
// the choice.
class LinearEstimator final : public ColumnCodecEstimator {
 public:
  LinearEstimator() { buffer_.reserve(kLinearBlockLen); }

  void collect(std::span<const uint64_t> codes) override {
    for (uint64_t code : codes) {
      if (has_line_) {
        deviation_step(code);
        continue;
      }
      buffer_.push_back(code);
      if (buffer_.size() == kLinearBlockLen) {
        line_ = Line::fit(buffer_);
        has_line_ = true;
        // Replays the buffered codes from row 0, so the deviations also cover the rows that shaped
        // the line and row_ is right for the next code.
        for (uint64_t buffered : buffer_) deviation_step(buffered);
        buffer_.clear();
      }
    }
  }
  void finalize() override {
    if (!has_line_) return;
    // Shifts the line down or up to the lowest deviation, so that no collected code lies below it.
    // With deviations from -3 to 5 the intercept drops by 3 and the width has to hold 8.
    line_.intercept = line_.intercept + lowest_deviation_ - kDeviationShift;
    num_bits_ = bit_width_for(highest_deviation_ - lowest_deviation_);
  }
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override {
    if (!has_line_) return std::nullopt;
    // The 1 is the width byte that serialize() writes after the line.
    return stats.encoded_len() + line_.encoded_len() + 1 + packed_len(stats.num_rows, num_bits_);
  }
  IoResult<void> serialize(const ColumnStats& stats, BatchIter<uint64_t>& codes, Write& out) const override {
    KV_CHECK(stats.serialize(out));
    BufferedOut buffered(out);
    line_.serialize_into(buffered.buffer());
    buffered.buffer().push_back(num_bits_);
    BitPacker packer;
    uint32_t row = 0;
    uint64_t batch[256];
    while (size_t len = codes.next_batch(batch)) {
      // Subtracts the line from the raw code, without minimum or gcd, because the line was fitted
      // to raw codes. The row number runs on across batches, since one line covers the column.
      for (size_t i = 0; i < len; ++i) packer.write(batch[i] - line_.value_at(row++), num_bits_, buffered.buffer());
      KV_CHECK(buffered.maybe_drain());
    }
    packer.flush(buffered.buffer());
    return buffered.drain();
  }

 private:
  // Requires a fitted line and codes in row order: each call takes the next row.
  void deviation_step(uint64_t code) {
    uint64_t deviation = code - line_.value_at(row_) + kDeviationShift;
    lowest_deviation_ = std::min(lowest_deviation_, deviation);
    highest_deviation_ = std::max(highest_deviation_, deviation);
    ++row_;
  }

  std::vector<uint64_t> buffer_;
  bool has_line_ = false;
  Line line_;
  uint32_t row_ = 0;
  uint64_t lowest_deviation_ = UINT64_MAX;
  uint64_t highest_deviation_ = 0;
  uint8_t num_bits_ = 0;
};

// The gain of storing codes divided by the gcd, as a 32-bit float product:
// it decides the codec, and with it the bytes written.
uint64_t gcd_gain(const ColumnStats& stats) {
  float gcd = static_cast<float>(stats.gcd);
  float num_rows = static_cast<float>(stats.num_rows);
  // For 1000 rows and a gcd of 10, floor(log2(10)) is 3 bits saved per row, so the gain is 3000 /
  // 8 = 375 bytes.
  float gain = (num_rows * std::floor(std::log2(gcd))) * 0.125f;
  // The negated test also sends NaN to 0, and the bound below keeps the cast to u64 defined.
  if (!(gain > 0.0f)) return 0;
  if (gain >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(gain);
}

// Fits a new line to every block of kLinearBlockLen codes; the last block may be shorter. The gcd
// is known only once the first pass ends, so that pass measures raw codes and estimate() makes up
// for it with gcd_gain(), while serialize() divides before fitting. The predicted size is
// therefore an approximation.
class BlockwiseLinearEstimator final : public ColumnCodecEstimator {
 public:
  BlockwiseLinearEstimator() { buffer_.reserve(kLinearBlockLen); }

  void collect(std::span<const uint64_t> codes) override {
    for (uint64_t code : codes) {
      buffer_.push_back(code);
      if (buffer_.size() == kLinearBlockLen) close_block();
    }
  }
  void finalize() override {
    if (!buffer_.empty()) close_block();
  }
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override {
    // The 4 is the table length that closes the body.
    uint64_t size = stats.encoded_len() + table_bytes_ + packed_bytes_ + 4;
    if (stats.gcd < 2) return size;
    uint64_t gain = gcd_gain(stats);
    // Stops at 0, since a wrapped difference would look like a huge size and lose the comparison.
    return gain > size ? 0 : size - gain;
  }
  IoResult<void> serialize(const ColumnStats& stats, BatchIter<uint64_t>& codes, Write& out) const override {
    KV_CHECK(stats.serialize(out));
    U64Divider divider(stats.gcd);
    BufferedOut buffered(out);
    std::vector<uint8_t> table;
    BitPacker packer;
    uint64_t block[kLinearBlockLen];
    uint32_t num_blocks = 0;
    for (;;) {
      size_t len = 0;
      // A batch may be shorter than asked for, so the block is topped up until it is full or the
      // codes end. Only the last block may be short, otherwise rows would be paired with the wrong
      // line.
      while (len < kLinearBlockLen) {
        size_t got = codes.next_batch(std::span<uint64_t>(block + len, kLinearBlockLen - len));
        if (got == 0) break;
        len += got;
      }
      if (len == 0) break;
      for (size_t i = 0; i < len; ++i) block[i] = divider.divide(block[i] - stats.min_value);
      std::span<const uint64_t> normalised(block, len);
      Line line = Line::fit(normalised);
      uint8_t num_bits = 0;
      for (size_t i = 0; i < len; ++i) {
        // Rows count from the start of the block, as they do in close_block(). The width must be
        // settled over the whole block before any of it is packed.
        block[i] -= line.value_at(static_cast<uint32_t>(i));
        num_bits = std::max(num_bits, bit_width_for(block[i]));
      }
      for (size_t i = 0; i < len; ++i) packer.write(block[i], num_bits, buffered.buffer());
      line.serialize_into(table);
      table.push_back(num_bits);
      ++num_blocks;
      KV_CHECK(buffered.maybe_drain());
      if (len < kLinearBlockLen) break;
    }
    // Catches a second pass whose block count does not match the rows counted in the first.
    KV_ASSERT(num_blocks == (uint64_t{stats.num_rows} + kLinearBlockLen - 1) / kLinearBlockLen,
              "assertion failed: num_blocks == num_rows.div_ceil(BLOCK_SIZE)");
    // One packer runs through all blocks and is flushed once, before the table is appended, so the
    // table cannot land ahead of the last packed bits. The length comes last so that a reader can
    // find the table from the end.
    packer.flush(buffered.buffer());
    std::vector<uint8_t>& bytes = buffered.buffer();
    bytes.insert(bytes.end(), table.begin(), table.end());
    write_u32_le(static_cast<uint32_t>(table.size()), bytes);
    return buffered.drain();
  }

 private:
  void close_block() {
    Line line = Line::fit(buffer_);
    uint64_t largest = 0;
    for (size_t i = 0; i < buffer_.size(); ++i) {
      // A code below the line would wrap to a huge difference and widen the block, so small widths
      // depend on the fitted line not passing above the codes.
      largest = std::max(largest, buffer_[i] - line.value_at(static_cast<uint32_t>(i)));
    }
    packed_bytes_ += packed_len(buffer_.size(), bit_width_for(largest));
    table_bytes_ += line.encoded_len() + 1;
    buffer_.clear();
  }

  std::vector<uint64_t> buffer_;
  uint64_t table_bytes_ = 0;
  uint64_t packed_bytes_ = 0;
};

}  // namespace

std::unique_ptr<ColumnCodecEstimator> new_estimator(CodecType codec) {
  switch (codec) {
    case CodecType::Bitpacked: return std::make_unique<BitpackedEstimator>();
    case CodecType::Linear: return std::make_unique<LinearEstimator>();
    case CodecType::BlockwiseLinear: return std::make_unique<BlockwiseLinearEstimator>();
  }
  return std::make_unique<BitpackedEstimator>();
}

IoResult<CodecType> serialize_u64_column_values_with_codec(const Iterable<uint64_t>& codes,
                                                           std::span<const CodecType> codecs, Write& out) {
  std::vector<std::unique_ptr<ColumnCodecEstimator>> estimators;
  for (CodecType codec : codecs) estimators.push_back(new_estimator(codec));
  ColumnStatsCollector collector;
  {
    std::unique_ptr<BatchIter<uint64_t>> pass = codes.boxed_iter();
    uint64_t batch[256];
    while (size_t len = pass->next_batch(batch)) {
      std::span<const uint64_t> chunk(batch, len);
      for (uint64_t code : chunk) collector.collect(code);
      for (auto& estimator : estimators) estimator->collect(chunk);
    }
  }
  // Checked before the first write, so a refused run leaves the sink untouched.
  if (collector.num_rows() > UINT32_MAX) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput,
                                      "A column holds " + std::to_string(collector.num_rows()) +
                                          " values, more than the 4294967295 a column can hold"));
  }
  for (auto& estimator : estimators) estimator->finalize();
  ColumnStats stats = collector.stats();
  // Estimators and codecs share their positions; codecs.size() means nothing chosen yet, which
  // also covers an empty candidate list.
  size_t best = codecs.size();
  uint64_t best_size = 0;
  for (size_t i = 0; i < estimators.size(); ++i) {
    std::optional<uint64_t> size = estimators[i]->estimate(stats);
    if (size && (best == codecs.size() || *size < best_size)) {
      best = i;
      best_size = *size;
    }
  }
  if (best == codecs.size()) return make_error(IoError::invalid_data("No available applicable codec."));
  // The estimates leave this byte out; it costs every candidate the same and cannot change the
  // choice.
  KV_CHECK(out.write_u8(static_cast<uint8_t>(codecs[best])));
  std::unique_ptr<BatchIter<uint64_t>> pass = codes.boxed_iter();
  KV_CHECK(estimators[best]->serialize(stats, *pass, out));
  return codecs[best];
}

IoResult<void> serialize_u64_column_values(const Iterable<uint64_t>& codes, std::span<const CodecType> codecs,
                                           Write& out) {
  KV_CHECK(serialize_u64_column_values_with_codec(codes, codecs, out));
  return {};
}

// Only looks at the byte; the caller slices it off. The bound has to follow the highest codec
// number, because the cast itself checks nothing.
IoResult<CodecType> read_codec_type(const OwnedBytes& block) {
  if (block.is_empty() || block[0] > 2) return make_error(IoError::invalid_data("Failed to read codec type"));
  return static_cast<CodecType>(block[0]);
}

}  // namespace korvane
