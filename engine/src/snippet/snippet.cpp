/*
 * Renders a text fragment as HTML with its highlighted byte ranges wrapped in a prefix and a
 * postfix. Ranges are sorted and overlaps merged first, so that one pass can alternate between
 * plain and highlighted pieces. Both are escaped, while prefix and postfix go in as they are.
 */
#include "engine/src/snippet/snippet.h"

#include <algorithm>

namespace korvane {

// copied marks the start of the text not yet written: for a&b, the ampersand writes a and its
// entity and sets copied to 2, and the last append adds b.
void append_html_escaped(std::string& out, std::string_view text) {
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#x27;"; break;
      default: continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(entity);
    copied = i + 1;
  }
  out.append(text.substr(copied));
}

std::string Snippet::to_html() const {
  std::vector<ByteRange> ranges = highlighted_;
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  std::vector<ByteRange> merged;
  merged.reserve(ranges.size());
  for (const ByteRange& range : ranges) {
    // Overlaps join, so highlights do not nest: 0..5 and 3..8 become 0..8. Ranges that only touch,
    // such as 0..5 and 5..8, stay separate.
    if (!merged.empty() && range.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  const std::string_view fragment = fragment_;
  std::string html;
  html.reserve(fragment.size() + merged.size() * (prefix_.size() + postfix_.size()) + 16);
  size_t at = 0;
  for (const ByteRange& range : merged) {
    // Ranges must lie within the fragment, as substr throws for a start past its end.
    append_html_escaped(html, fragment.substr(at, range.start - at));
    html.append(prefix_);
    append_html_escaped(html, fragment.substr(range.start, range.end - range.start));
    html.append(postfix_);
    at = range.end;
  }
  append_html_escaped(html, fragment.substr(at));
  return html;
}

}  // namespace korvane
