#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/src/byte_range.h"

namespace korvane {

// The best passage of a text for a query, with the byte ranges of its
// matched tokens. A plain value; an empty snippet has no fragment, no ranges
// and no markers.
class Snippet {
 public:
  Snippet() = default;
  // Requires: every range lies within `fragment`, start <= end.
  Snippet(std::string fragment, std::vector<ByteRange> highlighted)
      : fragment_(std::move(fragment)), highlighted_(std::move(highlighted)), prefix_("<b>"), postfix_("</b>") {}

  const std::string& fragment() const { return fragment_; }
  // Byte ranges into fragment(), in token order.
  const std::vector<ByteRange>& highlighted() const { return highlighted_; }
  bool is_empty() const { return fragment_.empty() && highlighted_.empty(); }

  // The fragment HTML-escaped, each maximal run of overlapping ranges
  // wrapped in "<b>" and "</b>". Ranges that only touch stay apart.
  std::string to_html() const;

 private:
  std::string fragment_;
  std::vector<ByteRange> highlighted_;
  std::string prefix_;
  std::string postfix_;
};

// Appends `text` with &, <, >, " and ' replaced by their HTML entities.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace korvane
