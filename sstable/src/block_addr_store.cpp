/*
 * Packs block addresses into a compact byte store and decodes single ones from it without
 * unpacking the rest. The writer gathers up to 128 addresses, fits one line to the byte positions
 * and one to the ordinals, and appends a meta record to one buffer and bit-packed residuals to
 * another; serialize flushes the partial group and joins the two. The reader splits them again:
 * get computes the bit position of a field directly, while locate_with_ord binary searches first
 * the metas, then the residuals of one store block.
 */
#include "sstable/src/block_addr_store.h"

#include <bit>
#include <cstring>

#include "sstable/src/sstable_errors.h"

namespace korvane {

namespace {

// read_bits loads 8 bytes and drops up to 7 leading bits, so 57 bits are sure to remain; 56 stays
// within that.
constexpr unsigned kMaxFieldBits = 56;

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t get_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

unsigned significant_bits(uint64_t v) { return v == 0 ? 0 : 64 - static_cast<unsigned>(std::countl_zero(v)); }

// Bits go in least significant first; full 64-bit words are written little
// endian and the last partial word as whole bytes.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void write(uint64_t value, unsigned num_bits) {
    if (num_bits == 0) return;
    if (num_bits < 64) value &= (uint64_t{1} << num_bits) - 1;
    acc_ |= value << used_;
    if (used_ + num_bits >= 64) {
      put_u64(out_, acc_);
      // The bits that did not fit start the next word: with used_ 60 and num_bits 10, 4 bits
      // complete the old word and value >> 4 leaves 6. An empty accumulator gets here only with a
      // 64-bit field, which leaves nothing over, and a shift by 64 would be undefined.
      acc_ = used_ == 0 ? 0 : value >> (64 - used_);
      used_ = used_ + num_bits - 64;
    } else {
      used_ += num_bits;
    }
  }
  // Pads to a whole byte, so each store block starts on a byte boundary and its meta can hold a
  // byte offset.
  void flush() {
    for (unsigned i = 0; i < (used_ + 7) / 8; ++i) out_.push_back(static_cast<uint8_t>(acc_ >> (8 * i)));
    acc_ = 0;
    used_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  unsigned used_ = 0;
};

// Requires: num_bits <= 56. Bytes past the end read as zero.
uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit_addr, unsigned num_bits) {
  if (num_bits == 0) return 0;
  const uint64_t byte = bit_addr / 8;
  if (byte >= data.size()) return 0;
  uint8_t word[8] = {};
  const size_t available = data.size() - static_cast<size_t>(byte);
  std::memcpy(word, data.data() + byte, available < 8 ? available : 8);
  const uint64_t v = get_le(word, 8) >> (bit_addr % 8);
  return v & ((uint64_t{1} << num_bits) - 1);
}

// x counts positions from the reference address and must not be 0, since fit_line divides by it.
struct Point {
  uint64_t x;
  uint64_t y;
};

// A slope through the points of smallest and largest slope, and the bits the
// residuals around it need (one more than their magnitude, for the sign shift).
struct Fit {
  uint32_t slope;
  unsigned bits;
};

// For (1,100), (2,210), (3,290) the slopes are 100, 105 and 96, so the outer points are the last
// two and the slope is (500 + 2) / 5 = 100. The largest deviation is then 10, which takes 4 bits,
// and one more makes 5. Without points the result is slope 0 and 1 bit.
Fit fit_line(std::span<const Point> points) {
  uint32_t slope = 0;
  if (!points.empty()) {
    Point min_point = points[0];
    Point max_point = points[0];
    uint32_t min_slope = static_cast<uint32_t>(points[0].y / points[0].x);
    uint32_t max_slope = min_slope;
    for (const Point& p : points.subspan(1)) {
      const uint32_t s = static_cast<uint32_t>(p.y / p.x);
      if (s <= min_slope) {
        min_slope = s;
        min_point = p;
      }
      if (s >= max_slope) {
        max_slope = s;
        max_point = p;
      }
    }
    const uint64_t x_sum = min_point.x + max_point.x;
    slope = static_cast<uint32_t>((min_point.y + max_point.y + x_sum / 2) / x_sum);
  }
  uint64_t max_deviation = 0;
  for (const Point& p : points) {
    const uint64_t predicted = uint64_t{slope} * p.x;
    const uint64_t deviation = p.y >= predicted ? p.y - predicted : predicted - p.y;
    if (deviation > max_deviation) max_deviation = deviation;
  }
  return Fit{slope, significant_bits(max_deviation) + 1};
}

}  // namespace

void BlockAddrStoreWriter::push(const BlockAddr& addr) {
  pending_.push_back(addr);
  if (pending_.size() == kStoreBlockLen) flush_store_block();
}

void BlockAddrStoreWriter::flush_store_block() {
  // serialize gets here with nothing pending when the address count is a multiple of 128.
  if (pending_.empty()) return;
  const BlockAddr& ref = pending_.front();
  const size_t count = pending_.size();
  std::vector<Point> range_points;
  std::vector<Point> ordinal_points;
  range_points.reserve(count);
  ordinal_points.reserve(count);
  for (size_t i = 1; i < count; ++i) {
    range_points.push_back({i, pending_[i].byte_range.start - ref.byte_range.start});
    ordinal_points.push_back({i, pending_[i].first_ordinal - ref.first_ordinal});
  }
  const uint64_t end_rel = pending_.back().byte_range.end - ref.byte_range.start;
  // The end of the last address is one more point, so there are count range fields but count - 1
  // ordinal fields. Other ends are not stored, as each is the start of the next address.
  range_points.push_back({count, end_rel});
  const Fit range_fit = fit_line(range_points);
  const Fit ordinal_fit = fit_line(ordinal_points);

  put_u64(metas_, packed_.size());
  put_u64(metas_, ref.byte_range.start);
  put_u64(metas_, ref.first_ordinal);
  put_u32(metas_, range_fit.slope);
  put_u32(metas_, ordinal_fit.slope);
  metas_.push_back(static_cast<uint8_t>(ordinal_fit.bits));
  metas_.push_back(static_cast<uint8_t>(range_fit.bits));
  const uint16_t block_len = static_cast<uint16_t>(count - 1);
  metas_.push_back(static_cast<uint8_t>(block_len));
  metas_.push_back(static_cast<uint8_t>(block_len >> 8));

  // Residuals can be negative; adding half the field's range makes them unsigned. With 5 bits the
  // shift is 16, so -10 is stored as 6 and 10 as 26.
  const uint64_t range_shift = uint64_t{1} << (range_fit.bits - 1);
  const uint64_t ordinal_shift = uint64_t{1} << (ordinal_fit.bits - 1);
  BitWriter bits(packed_);
  for (size_t i = 1; i < count; ++i) {
    bits.write(range_points[i - 1].y - uint64_t{range_fit.slope} * i + range_shift, range_fit.bits);
    bits.write(ordinal_points[i - 1].y - uint64_t{ordinal_fit.slope} * i + ordinal_shift, ordinal_fit.bits);
  }
  // Lands where the start of a following address would be, which lets get read an end as the next
  // start.
  bits.write(end_rel - uint64_t{range_fit.slope} * count + range_shift, range_fit.bits);
  bits.flush();
  pending_.clear();
}

void BlockAddrStoreWriter::serialize(std::vector<uint8_t>& out) {
  flush_store_block();
  put_u64(out, metas_.size());
  out.insert(out.end(), metas_.begin(), metas_.end());
  out.insert(out.end(), packed_.begin(), packed_.end());
}

// Checks only the framing; widths and offsets are checked on each lookup, by meta and packed_of.
IoResult<BlockAddrStore> BlockAddrStore::open(OwnedBytes bytes) {
  if (bytes.len() < 8) return make_error(sstable_corruption());
  const uint64_t metas_len = get_le(bytes.data(), 8);
  bytes.advance(8);
  if (metas_len > bytes.len() || metas_len % BlockAddrStoreWriter::kMetaLen != 0) {
    return make_error(sstable_corruption());
  }
  BlockAddrStore store;
  auto [metas, packed] = std::move(bytes).split(static_cast<size_t>(metas_len));
  store.metas_ = std::move(metas);
  store.packed_ = std::move(packed);
  return store;
}

std::optional<BlockAddrStore::Meta> BlockAddrStore::meta(size_t store_block) const {
  if (store_block >= num_store_blocks()) return std::nullopt;
  const uint8_t* p = metas_.data() + store_block * BlockAddrStoreWriter::kMetaLen;
  Meta m;
  m.offset = get_le(p, 8);
  m.ref_start = get_le(p + 8, 8);
  m.ref_ordinal = get_le(p + 16, 8);
  m.range_slope = static_cast<uint32_t>(get_le(p + 24, 4));
  m.ordinal_slope = static_cast<uint32_t>(get_le(p + 28, 4));
  m.ordinal_bits = p[32];
  m.range_bits = p[33];
  m.block_len = static_cast<uint16_t>(get_le(p + 34, 2));
  // Every writer field holds a sign shift, so no width is 0.
  if (m.ordinal_bits == 0 || m.ordinal_bits > kMaxFieldBits || m.range_bits == 0 || m.range_bits > kMaxFieldBits) {
    return std::nullopt;
  }
  return m;
}

std::optional<std::span<const uint8_t>> BlockAddrStore::packed_of(const Meta& m) const {
  if (m.offset > packed_.len()) return std::nullopt;
  return packed_.as_span().subspan(static_cast<size_t>(m.offset));
}

std::optional<BlockAddr> BlockAddrStore::get(uint64_t block_id) const {
  const uint64_t store_block = block_id / BlockAddrStoreWriter::kStoreBlockLen;
  const uint64_t inner = block_id % BlockAddrStoreWriter::kStoreBlockLen;
  if (store_block >= num_store_blocks()) return std::nullopt;
  const auto m = meta(static_cast<size_t>(store_block));
  if (!m || inner > m->block_len) return std::nullopt;
  const auto data = packed_of(*m);
  if (!data) return std::nullopt;
  const unsigned r = m->range_bits;
  const unsigned q = m->ordinal_bits;
  const uint64_t w = r + q;
  // The end field is the last one read, so its final bit bounds the other reads too: with r = 5, q
  // = 3 and inner = 2 it ends at bit 21, which takes 3 bytes.
  if (inner * w + r > uint64_t{data->size()} * 8) return std::nullopt;
  const uint64_t range_shift = uint64_t{1} << (r - 1);
  const uint64_t ordinal_shift = uint64_t{1} << (q - 1);
  // Wrapping arithmetic undoes the writer's; damaged values are caught where
  // the address is used.
  BlockAddr addr;
  if (inner == 0) {
    addr.byte_range.start = m->ref_start;
    addr.first_ordinal = m->ref_ordinal;
  } else {
    const uint64_t bit = (inner - 1) * w;
    addr.byte_range.start = m->ref_start + read_bits(*data, bit, r) + uint64_t{m->range_slope} * inner - range_shift;
    addr.first_ordinal =
        m->ref_ordinal + read_bits(*data, bit + r, q) + uint64_t{m->ordinal_slope} * inner - ordinal_shift;
  }
  // The end is the range field of the next position, hence the slope times inner + 1.
  addr.byte_range.end =
      m->ref_start + read_bits(*data, inner * w, r) + uint64_t{m->range_slope} * (inner + 1) - range_shift;
  return addr;
}

std::optional<uint64_t> BlockAddrStore::locate_with_ord(uint64_t ordinal) const {
  // The last store block whose reference ordinal is at most `ordinal`.
  size_t lo = 0;
  size_t hi = num_store_blocks();
  // Store blocks before lo start at or below the ordinal, those from hi on above it; this relies
  // on ascending reference ordinals.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const auto m = meta(mid);
    if (!m) return std::nullopt;
    if (m->ref_ordinal <= ordinal) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return std::nullopt;
  const size_t store_block = lo - 1;
  const auto m = meta(store_block);
  if (!m) return std::nullopt;
  const auto data = packed_of(*m);
  if (!data) return std::nullopt;
  const uint64_t target = ordinal - m->ref_ordinal;
  const unsigned r = m->range_bits;
  const unsigned q = m->ordinal_bits;
  const uint64_t w = r + q;
  const uint64_t ordinal_shift = uint64_t{1} << (q - 1);
  auto relative_ordinal = [&](uint64_t i) {
    return read_bits(*data, (i - 1) * w + r, q) + uint64_t{m->ordinal_slope} * i - ordinal_shift;
  };
  // Entries 1..block_len below the target; an exact hit names its own entry.
  uint64_t below_lo = 1;
  uint64_t below_hi = uint64_t{m->block_len} + 1;
  while (below_lo < below_hi) {
    const uint64_t mid = below_lo + (below_hi - below_lo) / 2;
    if (relative_ordinal(mid) < target) {
      below_lo = mid + 1;
    } else {
      below_hi = mid;
    }
  }
  // below_lo is the first entry at or above the target, so the one before it covers the target
  // unless the two are equal. With relative ordinals 10, 25, 40, target 30 gives inner 2, 25 also
  // gives 2, and 5 gives 0, the reference. A target past the last entry gives block_len.
  uint64_t inner = below_lo - 1;
  if (below_lo <= m->block_len && relative_ordinal(below_lo) == target) inner = below_lo;
  return uint64_t{store_block} * BlockAddrStoreWriter::kStoreBlockLen + inner;
}

}  // namespace korvane
