#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace korvane {

// A field's id: its position in the schema. A plain copyable value; terms,
// documents and columns carry it instead of the field name.
struct Field {
  uint32_t id = 0;

  constexpr Field() = default;
  constexpr explicit Field(uint32_t field_id) : id(field_id) {}
  auto operator<=>(const Field&) const = default;

  // "Field(3)".
  std::string debug_text() const { return "Field(" + std::to_string(id) + ")"; }
};

}  // namespace korvane

template <>
struct std::hash<korvane::Field> {
  size_t operator()(korvane::Field field) const noexcept { return std::hash<uint32_t>{}(field.id); }
};
