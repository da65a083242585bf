/*
 * Converts facets between the encoded string, the escaped slash text and the list of segments.
 * Parsing turns each unescaped slash after the first into a separator, and printing reverses this.
 * The prefix test and the ordering read the encoded bytes directly, without splitting them.
 */
#include "engine/src/schema/facet.h"

#include <algorithm>
#include <cstring>

#include "common/src/korvane_error.h"

namespace korvane {

std::string FacetParseError::message() const { return "Failed to parse the facet string: '" + text + "'"; }

std::string FacetParseError::diagnostic() const { return "FacetParseError(" + debug_quote(text) + ")"; }

tl::expected<Facet, Utf8Error> Facet::from_encoded(std::string_view bytes) {
  if (std::optional<Utf8Error> error = validate_utf8(bytes)) return tl::unexpected(*error);
  return Facet(std::string(bytes));
}

namespace {

template <class Segment>
std::string join_segments(std::span<const Segment> segments) {
  std::string encoded;
  encoded.reserve(100);
  for (size_t i = 0; i < segments.size(); ++i) {
    // Testing the index rather than the output keeps an empty first segment: "" and "a" give 0x00
    // then "a".
    if (i > 0) encoded += Facet::kSeparator;
    encoded += segments[i];
  }
  return encoded;
}

}  // namespace

Facet Facet::from_path(std::span<const std::string_view> segments) { return Facet(join_segments(segments)); }

Facet Facet::from_path(std::span<const std::string> segments) { return Facet(join_segments(segments)); }

tl::expected<Facet, FacetParseError> Facet::from_text(std::string_view text) {
  // Text that is not UTF-8 would give a facet that from_encoded refuses when
  // a stored document is read back.
  if (text.empty() || text.front() != '/' || !is_valid_utf8(text)) {
    return tl::unexpected(FacetParseError{std::string(text)});
  }
  std::string encoded;
  encoded.reserve(text.size());
  size_t piece_start = 1;
  // Runs between special characters are copied whole. After a backslash the next piece starts at
  // the escaped character, so /a\/b/c appends "a", then "/b", a separator and "c".
  bool escaped = false;
  // "/" and "\" are ASCII and never inside a multi-byte character, so the
  // walk can go byte by byte; an escaped lead byte keeps its continuation.
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (c == '/') {
      encoded.append(text.substr(piece_start, i - piece_start));
      encoded += kSeparator;
      piece_start = i + 1;
    } else if (c == '\\') {
      encoded.append(text.substr(piece_start, i - piece_start));
      piece_start = i + 1;
      escaped = true;
    }
  }
  // Nothing is left after a final slash: "/" gives the root, while "/a/" keeps its separator and
  // so ends in an empty segment.
  if (piece_start < text.size()) encoded.append(text.substr(piece_start));
  return Facet(std::move(encoded));
}

std::vector<std::string_view> Facet::to_path() const {
  std::vector<std::string_view> segments;
  std::string_view rest = encoded_;
  for (;;) {
    const size_t end = rest.find(kSeparator);
    if (end == std::string_view::npos) {
      segments.push_back(rest);
      return segments;
    }
    segments.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
}

std::string Facet::to_path_string() const {
  std::string text;
  text.reserve(encoded_.size() + 1);
  text += '/';
  for (const char c : encoded_) {
    if (c == kSeparator) {
      text += '/';
      continue;
    }
    if (c == '/' || c == '\\') text += '\\';
    text += c;
  }
  return text;
}

std::string Facet::debug_text() const { return "Facet(" + to_path_string() + ")"; }

bool Facet::is_prefix_of(const Facet& other) const {
  const std::string& s = encoded_;
  const std::string& o = other.encoded_;
  // Rules out equal facets and keeps the index s.size() below within range.
  if (s.size() >= o.size()) return false;
  if (o.compare(0, s.size(), s) != 0) return false;
  // The separator check stops "a" from counting as a prefix of "ab". The root needs its own case,
  // as no separator precedes a first segment.
  return s.empty() || o[s.size()] == kSeparator;
}

std::strong_ordering Facet::operator<=>(const Facet& other) const {
  const size_t common = std::min(encoded_.size(), other.encoded_.size());
  // memcmp compares unsigned bytes, so non-ASCII text sorts after ASCII even where char is signed.
  // On a tie the shorter string, such as an ancestor, comes first.
  const int c = std::memcmp(encoded_.data(), other.encoded_.data(), common);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return encoded_.size() <=> other.encoded_.size();
}

}  // namespace korvane
