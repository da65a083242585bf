/*
 * Stores a column of 128-bit values as bit-packed codes of at most 32 bits by dropping wide gaps
 * that no value falls in. build_compact_space picks the gaps and numbers what remains as sorted
 * ranges with consecutive codes; serialize_u128_column_values packs one code per row and puts the
 * ranges behind them. CompactSpaceReader::open rebuilds the ranges from those bytes, and rows are
 * then decoded or searched by code. Codes rise with the values, so a value range maps to a single
 * code range. One reader serves both the u128 view and the view of the bare codes.
 */
#include "columnar/src/compact_space.h"

#include <algorithm>
#include <bit>
#include <string>

#include "columnar/src/bitpacked_codec.h"
#include "common/src/fixed_width.h"

namespace korvane {

namespace {

constexpr u128 kU128Max = ~static_cast<u128>(0);
// Bits a blank costs in the parameters, against the bits it saves per row.
constexpr uint64_t kCostPerBlank = 36;
// Written after the row count; open refuses a column with another value here.
constexpr uint8_t kCompactSpaceCodec = 1;

IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

// Position of the highest set bit, counted from 1: 0 gives 0, 4 gives 3, and 2^64 gives 65.
uint32_t significant_bits(u128 value) {
  uint64_t high = static_cast<uint64_t>(value >> 64);
  if (high != 0) return 128 - static_cast<uint32_t>(std::countl_zero(high));
  return 64 - static_cast<uint32_t>(std::countl_zero(static_cast<uint64_t>(value)));
}

// A run of values that no row holds. length() would wrap to 0 for the whole u128 domain, but a
// blank always leaves out at least min_value.
struct Blank {
  u128 start;
  u128 end;  // inclusive
  u128 length() const { return end - start + 1; }
};

// A max-heap by blank length, with the exact push and pop walk that decides
// which of equally long blanks comes out first (and so the codes).
class BlankHeap {
 public:
  bool empty() const { return slots_.empty(); }
  void push(Blank blank) {
    slots_.push_back(blank);
    sift_up(slots_.size() - 1);
  }
  // Requires a non-empty heap. The hole at the root is moved down to a leaf first, and only then
  // is the last element put in and sifted up; stopping early on the way down could change the
  // order of equal lengths.
  Blank pop() {
    Blank top = slots_.front();
    Blank last = slots_.back();
    slots_.pop_back();
    if (!slots_.empty()) {
      slots_[0] = last;
      size_t pos = 0;
      size_t end = slots_.size();
      size_t child = 1;
      while (child + 1 < end) {
        // On a tie the right child moves up. This is part of the order that fixes the codes.
        if (slots_[child].length() <= slots_[child + 1].length()) ++child;
        slots_[pos] = slots_[child];
        pos = child;
        child = 2 * pos + 1;
      }
      // With an even number of slots the last parent has a left child only, which the loop above
      // does not reach.
      if (child + 1 == end) {
        slots_[pos] = slots_[child];
        pos = child;
      }
      slots_[pos] = last;
      sift_up(pos);
    }
    return top;
  }

 private:
  void sift_up(size_t pos) {
    Blank moving = slots_[pos];
    while (pos > 0) {
      size_t parent = (pos - 1) / 2;
      // Strictly shorter parents only: a blank never overtakes one of equal length.
      if (!(slots_[parent].length() < moving.length())) break;
      slots_[pos] = slots_[parent];
      pos = parent;
    }
    slots_[pos] = moving;
  }

  std::vector<Blank> slots_;
};

template <class Fn>
void for_each_u128(const Iterable<u128>& values, Fn&& fn) {
  std::unique_ptr<BatchIter<u128>> pass = values.boxed_iter();
  for_each_value(*pass, fn);
}

IoResult<uint8_t> read_u8(OwnedBytes& source) { return source.read_u8_exact(); }

}  // namespace

CompactSpace::Lookup CompactSpace::compact_of(u128 value) const {
  if (ranges_.empty()) return Lookup{std::nullopt, 0};
  size_t base = 0;
  size_t size = ranges_.size();
  while (size > 1) {
    size_t half = size / 2;
    if (!(value < ranges_[base + half].start)) base += half;
    size -= half;
  }
  const CompactRange& range = ranges_[base];
  if (value < range.start) return Lookup{std::nullopt, base};
  if (value > range.end) return Lookup{std::nullopt, base + 1};
  return Lookup{range.first_code + static_cast<uint32_t>(value - range.start), base};
}

// Inverse of compact_of for codes up to max_code(); a larger code is not caught and runs past the
// last range's end. Code 0 belongs to no range and yields the start of the first one.
u128 CompactSpace::unpack(uint64_t code) const {
  if (ranges_.empty()) return 0;
  if (code < ranges_.front().first_code) return ranges_.front().start;
  size_t base = 0;
  size_t size = ranges_.size();
  while (size > 1) {
    size_t half = size / 2;
    if (ranges_[base + half].first_code <= code) base += half;
    size -= half;
  }
  const CompactRange& range = ranges_[base];
  return range.start + static_cast<u128>(code - range.first_code);
}

uint32_t CompactSpace::max_code() const {
  if (ranges_.empty()) return 0;
  const CompactRange& last = ranges_.back();
  return last.first_code + static_cast<uint32_t>(last.end - last.start);
}

// Greedy choice of blanks, longest first, then the ranges are what the accepted blanks leave over.
// Six rows holding 10, 12 and 1000 span 991 values (10 bits); dropping 13..999 leaves 4 (3 bits),
// saving 7 * 6 = 42 bits against a cost of 36, so it is accepted. An empty column ends up with the
// single range 0..0.
IoResult<CompactSpaceInfo> build_compact_space(const Iterable<u128>& values) {
  // Columns repeat their addresses a lot: deduplicate whenever the buffer
  // has doubled, so memory follows the distinct values, not the rows.
  std::vector<u128> distinct;
  size_t compacted = 0;
  uint64_t num_rows = 0;
  auto compact = [&] {
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    compacted = distinct.size();
  };
  for_each_u128(values, [&](u128 value) {
    distinct.push_back(value);
    ++num_rows;
    // The limit grows with the distinct count, so sorting stays rare: first at 4096 values, then
    // once the buffer holds twice the survivors plus 4096.
    if (distinct.size() >= 2 * compacted + 4096) compact();
  });
  if (num_rows > UINT32_MAX) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "A column holds " + std::to_string(num_rows) +
                                                                     " values, more than the 4294967295 a column can hold"));
  }
  compact();
  u128 min_value = distinct.empty() ? 0 : distinct.front();
  u128 max_value = distinct.empty() ? 0 : distinct.back();

  BlankHeap heap;
  for (size_t i = 1; i < distinct.size(); ++i) {
    // Gaps shorter than 3 are never candidates and keep their codes: between 10 and 12, the value
    // 11 has a code although no row holds it.
    if (distinct[i] - distinct[i - 1] - 1 >= 3) heap.push(Blank{distinct[i - 1] + 1, distinct[i] - 1});
  }
  std::vector<Blank> accepted;
  // Everything outside min_value..max_value is dropped without weighing its cost, and is not part
  // of the amplitude below.
  if (min_value > 0) accepted.push_back(Blank{0, min_value - 1});
  if (max_value < kU128Max) accepted.push_back(Blank{max_value + 1, kU128Max});

  // The span of the full domain is 2^128, which would wrap to 0, so it is clamped.
  u128 amplitude = max_value - min_value == kU128Max ? kU128Max : max_value - min_value + 1;
  uint32_t amplitude_bits = significant_bits(amplitude);
  std::vector<Blank> staged;
  u128 staged_sum = 0;
  bool accepted_from_gaps = false;
  while (!heap.empty()) {
    Blank blank = heap.pop();
    staged_sum += blank.length();
    staged.push_back(blank);
    u128 new_amplitude = amplitude - staged_sum;
    uint32_t new_bits = significant_bits(new_amplitude);
    // A blank that does not lower the bit width saves nothing yet. It stays staged, so that
    // several blanks can cross the next power of two together and be accepted or refused as a
    // group.
    if (new_bits == amplitude_bits) continue;
    // Above 32 bits any narrowing is taken whatever its cost, because codes must fit in a
    // uint32_t. From there on the blanks have to pay for themselves.
    if (amplitude_bits <= 32) {
      uint64_t saving = uint64_t{amplitude_bits - new_bits} * num_rows;
      uint64_t cost = kCostPerBlank * staged.size();
      if (cost >= saving) continue;
    }
    accepted.insert(accepted.end(), staged.begin(), staged.end());
    accepted_from_gaps = true;
    staged.clear();
    staged_sum = 0;
    amplitude = new_amplitude;
    amplitude_bits = new_bits;
  }
  if (amplitude_bits > 32) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput,
                                      "The values of an IP address column are too widely spread to store"));
  }
  if (accepted.empty() && !accepted_from_gaps && !staged.empty()) accepted.push_back(staged.front());

  // Blanks were accepted by length; the walk below needs them by position to take the ranges
  // between neighbours.
  std::sort(accepted.begin(), accepted.end(), [](const Blank& a, const Blank& b) { return a.start < b.start; });
  std::vector<CompactRange> ranges;
  auto add_range = [&](u128 start, u128 end) {
    // Codes start at 1, so 0 is in no range, and each range continues where the previous one
    // stopped.
    uint32_t first_code = 1;
    if (!ranges.empty()) {
      const CompactRange& previous = ranges.back();
      first_code = previous.first_code + static_cast<uint32_t>(previous.end - previous.start + 1);
    }
    ranges.push_back(CompactRange{start, end, first_code});
  };
  if (!accepted.empty() && accepted.front().start != 0) add_range(0, accepted.front().start - 1);
  for (size_t i = 1; i < accepted.size(); ++i) {
    // Holds because at least one stored value lies between any two blanks.
    KV_ASSERT(accepted[i - 1].end < accepted[i].start && accepted[i].start - accepted[i - 1].end >= 2,
              "overlapping or adjacent ranges detected");
    add_range(accepted[i - 1].end + 1, accepted[i].start - 1);
  }
  if (!accepted.empty() && accepted.back().end != kU128Max) add_range(accepted.back().end + 1, kU128Max);
  if (ranges.empty()) add_range(0, 0);

  CompactSpace space(std::move(ranges));
  CompactSpace::Lookup max_lookup = space.compact_of(max_value);
  KV_ASSERT(max_lookup.code.has_value(), "could not convert max value to compact space");
  // max_value ends the last range, so its code bounds all others and the bit width can be taken
  // from it.
  KV_ASSERT(*max_lookup.code == space.max_code(), "assertion failed: max value has the max code");
  CompactSpaceInfo info;
  info.num_bits = static_cast<uint8_t>(significant_bits(space.max_code()));
  info.space = std::move(space);
  info.min_value = min_value;
  info.max_value = max_value;
  info.num_vals = static_cast<uint32_t>(num_rows);
  return info;
}

// Layout: row count, codec byte, packed codes, parameters, then the parameters' length in 4 bytes.
// The values are iterated twice, once to build the space and once to encode, so both passes must
// yield the same rows.
IoResult<void> serialize_u128_column_values(const Iterable<u128>& values, Write& out) {
  CompactSpaceInfo info = KV_TRY(build_compact_space(values));
  std::vector<uint8_t> bytes;
  vint_serialize_into_vec(info.num_vals, bytes);
  bytes.push_back(kCompactSpaceCodec);
  BitPacker packer;
  bool all_found = true;
  std::unique_ptr<BatchIter<u128>> pass = values.boxed_iter();
  u128 batch[256];
  while (size_t len = pass->next_batch(batch)) {
    for (size_t i = 0; i < len; ++i) {
      CompactSpace::Lookup lookup = info.space.compact_of(batch[i]);
      all_found &= lookup.code.has_value();
      packer.write(lookup.code.value_or(0), info.num_bits, bytes);
    }
    // Checked once per batch, before that batch can reach the sink; a missing code was packed as 0
    // until here. Earlier batches may already be written.
    if (!all_found) {
      return make_error(IoError::invalid_data("Could not convert value to compact_space. This is a bug."));
    }
    if (bytes.size() >= (1 << 16)) {
      KV_CHECK(out.write_all(bytes));
      bytes.clear();
    }
  }
  packer.flush(bytes);

  std::vector<uint8_t> params;
  // open reads these eight bytes and discards them, so the two must change together.
  write_u64_le(0, params);
  vint_serialize_u128_into_vec(info.min_value, params);
  vint_serialize_u128_into_vec(info.max_value, params);
  vint_serialize_u128_into_vec(info.num_vals, params);
  params.push_back(info.num_bits);
  std::span<const CompactRange> ranges = info.space.ranges();
  vint_serialize_into_vec(ranges.size(), params);
  u128 previous_end = 0;
  for (const CompactRange& range : ranges) {
    // Ranges are stored as the distance from the previous inclusive end, then end minus start:
    // 10..12 and 1000..1000 become 10, 2, 988, 0. Only the first distance can be 0.
    vint_serialize_u128_into_vec(range.start - previous_end, params);
    vint_serialize_u128_into_vec(range.end - range.start, params);
    previous_end = range.end;
  }
  bytes.insert(bytes.end(), params.begin(), params.end());
  // Comes last so that open can find the parameters from the end; the length of the codes is not
  // stored.
  write_u32_le(static_cast<uint32_t>(params.size()), bytes);
  return out.write_all(bytes);
}

// Reads the row count and codec from the front and the parameters from the back; what lies between
// is the codes. Codes are not stored with the ranges but counted up again from 1, just as
// build_compact_space assigned them.
IoResult<std::shared_ptr<const CompactSpaceReader>> CompactSpaceReader::open(OwnedBytes bytes) {
  uint64_t num_vals = KV_TRY(vint_deserialize(bytes));
  uint8_t codec = KV_TRY(read_u8(bytes));
  if (codec != kCompactSpaceCodec) {
    return make_error(IoError::invalid_data("Unknown code `" + std::to_string(codec) + "`."));
  }
  if (num_vals > UINT32_MAX) return make_error(invalid_data());
  if (bytes.len() < 4) return make_error(IoError::unexpected_eof());
  uint32_t params_len = load_u32_le(bytes.data() + bytes.len() - 4);
  size_t rest = bytes.len() - 4;
  if (params_len > rest) return make_error(IoError::unexpected_eof());
  OwnedBytes codes = bytes.slice(0, rest - params_len);
  OwnedBytes params = bytes.slice(rest - params_len, rest);

  KV_CHECK(read_u64_le(params));
  u128 min_value = KV_TRY(vint_deserialize_u128(params));
  u128 max_value = KV_TRY(vint_deserialize_u128(params));
  u128 params_num_vals = KV_TRY(vint_deserialize_u128(params));
  uint8_t num_bits = KV_TRY(read_u8(params));
  uint64_t num_ranges = KV_TRY(vint_deserialize(params));
  // A range takes at least two bytes, one per vint, so a count above half the remaining bytes is
  // refused before memory is reserved for it.
  if (params_num_vals != num_vals || num_bits == 0 || num_bits > 32 || num_ranges == 0 ||
      num_ranges > params.len() / 2 || min_value > max_value) {
    return make_error(invalid_data());
  }
  std::vector<CompactRange> ranges;
  ranges.reserve(num_ranges);
  u128 previous_end = 0;
  u128 next_code = 1;
  for (uint64_t i = 0; i < num_ranges; ++i) {
    u128 delta = KV_TRY(vint_deserialize_u128(params));
    u128 length = KV_TRY(vint_deserialize_u128(params));
    // A zero distance after the first range would make it overlap the previous one, and the second
    // test keeps the start from wrapping.
    if ((i > 0 && delta == 0) || delta > kU128Max - previous_end) return make_error(invalid_data());
    u128 start = previous_end + delta;
    if (length > kU128Max - start) return make_error(invalid_data());
    u128 end = start + length;
    if (next_code + length > UINT32_MAX) return make_error(invalid_data());
    ranges.push_back(CompactRange{start, end, static_cast<uint32_t>(next_code)});
    next_code += length + 1;
    previous_end = end;
  }
  CompactSpace space(std::move(ranges));
  // CompactSpaceU64Accessor takes its bounds from the codes of these two values, so both must lie
  // inside a range.
  if (!space.compact_of(min_value).code || !space.compact_of(max_value).code) return make_error(invalid_data());
  if (packed_len(num_vals, num_bits) > codes.len()) return make_error(invalid_data());
  return std::shared_ptr<const CompactSpaceReader>(new CompactSpaceReader(
      std::move(codes), BitUnpacker(num_bits), std::move(space), min_value, max_value, static_cast<uint32_t>(num_vals)));
}

// Decodes through a small uint32_t buffer, as the unpacker yields 32-bit codes and the caller
// wants 64-bit ones. Requires start + len to stay within the column's rows; it is not checked
// here.
void CompactSpaceReader::get_codes(uint32_t start, uint64_t* out, size_t len) const {
  constexpr size_t kBatch = 256;
  uint32_t codes[kBatch];
  for (size_t done = 0; done < len; done += kBatch) {
    uint32_t count = static_cast<uint32_t>(std::min(kBatch, len - done));
    unpacker_.decode_range(start + static_cast<uint32_t>(done), count, codes_.as_span(), codes);
    for (uint32_t i = 0; i < count; ++i) out[done + i] = codes[i];
  }
}

// Both code bounds are inclusive while `end` is exclusive; an end past the last row is cut back to
// the row count.
void CompactSpaceReader::append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                                       std::vector<RowId>& hits) const {
  end = std::min(end, num_vals_);
  if (lo > hi || start >= end) return;
  unpacker_.append_ids_for_value_range(lo, hi, start, end, codes_.as_span(), hits);
}

// Turns inclusive value bounds into code bounds by moving a bound that lies in a blank inwards.
// With ranges 10..12 and 1000..1000, the query 500..5000 becomes codes 4..4.
void CompactSpaceReader::get_row_ids_for_value_range(u128 low, u128 high, RowId start, RowId end,
                                                     std::vector<RowId>& hits) const {
  if (high < low) return;
  CompactSpace::Lookup lo = space_.compact_of(low);
  CompactSpace::Lookup hi = space_.compact_of(high);
  // Both bounds lie in the same blank, as for 20..900 in that example, so no row can match. This
  // also leaves lo.range_above a valid index below, since a low bound past the last range always
  // ends here.
  if (!lo.code && !hi.code && lo.range_above == hi.range_above) return;
  std::span<const CompactRange> ranges = space_.ranges();
  uint64_t lo_code = lo.code ? *lo.code : ranges[lo.range_above].first_code;
  uint64_t hi_code;
  if (hi.code) {
    hi_code = *hi.code;
  } else {
    if (hi.range_above == 0) return;
    const CompactRange& below = ranges[hi.range_above - 1];
    // Last code of the nearest range below the high bound.
    hi_code = below.first_code + static_cast<uint64_t>(below.end - below.start);
  }
  append_row_ids_for_code_range(lo_code, hi_code, start, end, hits);
}

// The bounds are read through reader_, so it must stay declared ahead of them in the class. As
// codes rise with values, the codes of the smallest and largest value are the smallest and largest
// codes.
CompactSpaceU64Accessor::CompactSpaceU64Accessor(std::shared_ptr<const CompactSpaceReader> reader)
    : reader_(std::move(reader)),
      min_code_(reader_->space().compact_of(reader_->min_value()).code.value_or(0)),
      max_code_(reader_->space().compact_of(reader_->max_value()).code.value_or(0)) {}

IoResult<ColumnValuesHandle<u128>> open_u128_column_values(OwnedBytes bytes) {
  std::shared_ptr<const CompactSpaceReader> reader = KV_TRY(CompactSpaceReader::open(std::move(bytes)));
  return ColumnValuesHandle<u128>(std::move(reader));
}

// Same bytes as open_u128_column_values, but the values seen are codes; they compare only within
// this column, since another column has its own ranges.
IoResult<ColumnValuesHandle<uint64_t>> open_u128_as_compact_u64(OwnedBytes bytes) {
  std::shared_ptr<const CompactSpaceReader> reader = KV_TRY(CompactSpaceReader::open(std::move(bytes)));
  return ColumnValuesHandle<uint64_t>(std::make_shared<CompactSpaceU64Accessor>(std::move(reader)));
}

// Null when the handle holds another kind of column; otherwise the result shares ownership with
// it.
std::shared_ptr<const CompactSpaceU64Accessor> downcast_compact_space_accessor(
    const ColumnValuesHandle<uint64_t>& values) {
  return std::dynamic_pointer_cast<const CompactSpaceU64Accessor>(values);
}

}  // namespace korvane
