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

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    size_t padding = 0;
    if (last) {
      if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    }
    uint32_t word = 0;
    for (size_t j = 0; j < 4 - padding; ++j) {
      int value = sextet(text[i + j]);
      if (value < 0) return std::nullopt;
      word |= static_cast<uint32_t>(value) << (18 - 6 * j);
    }
    out.push_back(static_cast<uint8_t>(word >> 16));
    if (padding == 2) {
      if ((word & 0xFFFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<uint8_t>(word >> 8));
    if (padding == 1) {
      if ((word & 0xFF) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<uint8_t>(word));
  }
  return out;
}

}  // namespace korvane
