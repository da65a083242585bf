#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/src/utf8.h"

namespace korvane {

// The failure of Facet::from_text: it holds the whole rejected text.
struct FacetParseError {
  std::string text;

  bool operator==(const FacetParseError&) const = default;
  // "Failed to parse the facet string: '<text>'".
  std::string message() const;
  // FacetParseError("<text>").
  std::string diagnostic() const;
};

// A hierarchical category path such as /electronics/phones. Held encoded:
// the segments joined by the byte 0x00, so that byte order puts every facet
// right before its descendants; the root is the empty string. A plain value
// that owns its string.
class Facet {
 public:
  static constexpr char kSeparator = '\0';

  // The root.
  Facet() = default;
  static Facet root() { return Facet(); }

  // The facet whose encoded form is these bytes, taken as already encoded.
  static tl::expected<Facet, Utf8Error> from_encoded(std::string_view bytes);
  static tl::expected<Facet, Utf8Error> from_encoded(std::span<const uint8_t> bytes) {
    return from_encoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // The segments joined by 0x00 as they are: no escaping, no check. A
  // segment holding 0x00 therefore becomes two segments.
  static Facet from_path(std::span<const std::string_view> segments);
  static Facet from_path(std::span<const std::string> segments);
  // Parses the text form: "/" before every segment, "\" escaping the next
  // character. Text that is empty, does not begin with "/" or is not UTF-8
  // is refused.
  static tl::expected<Facet, FacetParseError> from_text(std::string_view text);

  bool is_root() const { return encoded_.empty(); }
  // The encoded form, as terms and stored documents carry it; valid while
  // the facet lives.
  const std::string& encoded_str() const { return encoded_; }
  // The segments; the root gives one empty segment. The views live as long
  // as the facet.
  std::vector<std::string_view> to_path() const;
  // The text form: "/" + segment for each segment, with "/" and "\" inside a
  // segment escaped by "\". The root gives "/".
  std::string to_path_string() const;
  // Facet(<text form>).
  std::string debug_text() const;

  // True when `other` is a strict descendant of this facet.
  bool is_prefix_of(const Facet& other) const;

  bool operator==(const Facet&) const = default;
  // Byte order of the encoded forms.
  std::strong_ordering operator<=>(const Facet& other) const;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}

  std::string encoded_;
};

}  // namespace korvane

template <>
struct std::hash<korvane::Facet> {
  size_t operator()(const korvane::Facet& facet) const noexcept { return std::hash<std::string>{}(facet.encoded_str()); }
};
