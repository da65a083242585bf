/*
 * Turns bytes into padded base64 text and back. Encoding appends to the caller's string, three
 * bytes to four symbols. Decoding takes two passes: the first rejects foreign bytes and bad
 * lengths, so the second can unpack whole groups of four and has only the padding and leftover
 * bits to check. The unchecked form wraps the checked one and drops its error.
 */
#include "common/src/base64.h"

namespace korvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void append_base64(std::string& out, std::span<const uint8_t> bytes) {
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t word = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(kAlphabet[word >> 18]);
    out.push_back(kAlphabet[(word >> 12) & 63]);
    out.push_back(kAlphabet[(word >> 6) & 63]);
    out.push_back(kAlphabet[word & 63]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // Missing bytes count as zero bits: {1} gives 0x010000, whose top two sextets are 0 and 16,
  // hence "AQ==".
  uint32_t word = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
  out.push_back(kAlphabet[word >> 18]);
  out.push_back(kAlphabet[(word >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(word >> 6) & 63] : '=');
  out.push_back('=');
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::string Base64Error::debug_text() const {
  switch (kind) {
    case Kind::InvalidByte: return "InvalidByte(" + std::to_string(offset) + ", " + std::to_string(byte) + ")";
    case Kind::InvalidLength: return "InvalidLength(" + std::to_string(length) + ")";
    case Kind::InvalidLastSymbol:
      return "InvalidLastSymbol(" + std::to_string(offset) + ", " + std::to_string(byte) + ")";
    case Kind::InvalidPadding: return "InvalidPadding";
  }
  return "InvalidPadding";
}

tl::expected<std::vector<uint8_t>, Base64Error> base64_decode_checked(std::string_view text) {
  using Kind = Base64Error::Kind;
  auto byte_at = [&](size_t offset) { return static_cast<uint8_t>(text[offset]); };
  // Bytes outside the alphabet are reported first, wherever they are.
  const size_t full = text.size() / 4 * 4;
  for (size_t i = 0; i < text.size(); ++i) {
    if (sextet(text[i]) >= 0) continue;
    // Lets "=" through only in the last two places of a text of whole groups: in "AQ==" offsets 2
    // and 3 pass, while in "A=I=" offset 1 is an InvalidByte.
    const bool final_padding = text[i] == '=' && text.size() % 4 == 0 && i + 2 >= full && full > 0;
    if (!final_padding) return tl::unexpected(Base64Error{Kind::InvalidByte, i, byte_at(i), 0});
  }
  // One symbol over holds 6 bits, too few for a byte, so this is a wrong length rather than
  // missing padding.
  if (text.size() % 4 == 1) return tl::unexpected(Base64Error{Kind::InvalidLength, 0, 0, text.size()});
  if (text.size() % 4 != 0) return tl::unexpected(Base64Error{Kind::InvalidPadding, 0, 0, 0});
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    size_t padding = 0;
    if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    // The first pass accepts "AQ=I"; without this test the -1 from sextet would be shifted into
    // the word.
    if (padding == 0 && text[i + 2] == '=') return tl::unexpected(Base64Error{Kind::InvalidPadding, 0, 0, 0});
    uint32_t word = 0;
    for (size_t j = 0; j < 4 - padding; ++j) word |= static_cast<uint32_t>(sextet(text[i + j])) << (18 - 6 * j);
    const size_t last_symbol = i + 3 - padding;
    out.push_back(static_cast<uint8_t>(word >> 16));
    if (padding == 2) {
      // Two symbols carry 12 bits, of which 8 are used. "AB==" gives 0x001000, so the leftover
      // bits are not zero and offset 1 is reported.
      if ((word & 0xFFFF) != 0) {
        return tl::unexpected(Base64Error{Kind::InvalidLastSymbol, last_symbol, byte_at(last_symbol), 0});
      }
      break;
    }
    out.push_back(static_cast<uint8_t>(word >> 8));
    if (padding == 1) {
      if ((word & 0xFF) != 0) {
        return tl::unexpected(Base64Error{Kind::InvalidLastSymbol, last_symbol, byte_at(last_symbol), 0});
      }
      break;
    }
    out.push_back(static_cast<uint8_t>(word));
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  auto decoded = base64_decode_checked(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace korvane
