#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// How the blocks of a document store are compressed. The value is the id
// kept in the store's footer; the names are those of the index settings.
enum class Compressor : uint8_t { None = 0, Lz4 = 1 };

inline constexpr std::string_view compressor_name(Compressor compressor) {
  return compressor == Compressor::None ? "none" : "lz4";
}

inline constexpr std::optional<Compressor> compressor_from_name(std::string_view name) {
  if (name == "none") return Compressor::None;
  if (name == "lz4") return Compressor::Lz4;
  return std::nullopt;
}

inline constexpr std::optional<Compressor> compressor_from_id(uint8_t id) {
  if (id == 0) return Compressor::None;
  if (id == 1) return Compressor::Lz4;
  return std::nullopt;
}

}  // namespace korvane
