/*
 * Compiles a text into a table-driven automaton that accepts keys within an edit distance of it.
 * Construction computes rows of the classic edit-distance table, and build_dfa treats each
 * distinct row as a node, exploring from the start node until no new one appears. Code points are
 * first reduced to classes, so the table needs one column per distinct code point of the text plus
 * class 0 for all others. At match time only the finished table is read, while LevenshteinDfa
 * decodes UTF-8 byte by byte between node changes.
 */
#include "engine/src/query/levenshtein_automaton.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/src/utf8.h"

namespace korvane {

namespace {

// A node's row of edit distances is kept as a band: every cell within the
// maximum lies in [k, k + width), the others are "beyond" (cap).
constexpr int kMaxWidth = 5;
// (nodes x classes) table entries above which a text is refused.
constexpr size_t kMaxTableEntries = size_t{1} << 23;

// Example: at maximum distance 1 the width is 3 and the cap 2, so the first row of a three-letter
// text, 0 1 2 3, is kept as k = 0 with cells 0 1 2.
struct Band {
  int32_t k = -1;  // -1: every cell beyond
  std::array<uint8_t, kMaxWidth> v{};
};

// Everything that decides how the rest of a key is judged; two nodes with equal fields are the
// same automaton state.
struct Node {
  Band row;
  Band prev;               // the row before, for transpositions
  int32_t prev_class = -1;  // the class read before, -1 when prev is unused
  int32_t sink = -1;        // prefix automata: matched for good, at this distance
};

// Writes the fields one by one, so that padding bytes inside the structs cannot make equal nodes
// look different. Each field has a fixed length, so no separators are needed.
std::string key_of(const Node& node) {
  std::string key;
  key.reserve(32);
  auto word = [&](int32_t value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
  word(node.row.k);
  key.append(reinterpret_cast<const char*>(node.row.v.data()), kMaxWidth);
  word(node.prev.k);
  key.append(reinterpret_cast<const char*>(node.prev.v.data()), kMaxWidth);
  word(node.prev_class);
  word(node.sink);
  return key;
}

// Computes rows for one text of n_ code points. Cell i is the cost of turning the key read so far
// into the first i code points; values above d_ are all stored as cap_, which keeps the number of
// different rows finite.
class Construction {
 public:
  Construction(std::vector<uint32_t> classes, uint8_t max_distance, bool transposition, bool prefix)
      : classes_(std::move(classes)),
        n_(static_cast<int32_t>(classes_.size()) - 1),
        d_(max_distance),
        cap_(static_cast<uint8_t>(max_distance + 1)),
        width_(2 * max_distance + 1),
        transposition_(transposition),
        prefix_(prefix) {}

  uint8_t cell(const Band& band, int32_t i) const {
    if (band.k < 0 || i < band.k || i >= band.k + width_) return cap_;
    return band.v[static_cast<size_t>(i - band.k)];
  }

  // Before any input, reaching the first i code points takes i edits. In prefix mode a text no
  // longer than the maximum distance is matched already, and finish() returns a sink at once.
  Node initial() const {
    std::vector<uint8_t> cells(static_cast<size_t>(n_) + 1);
    for (int32_t i = 0; i <= n_; ++i) cells[static_cast<size_t>(i)] = static_cast<uint8_t>(std::min<int32_t>(i, cap_));
    Node node;
    node.row = canonical(cells, 0);
    return finish(node);
  }

  // Derives the next row from the current one after reading class c. Class 0 equals no text
  // position, so it can never be a free match.
  Node step(const Node& node, uint32_t c) const {
    if (node.sink >= 0) return node;
    const bool prev_used = node.prev_class >= 0;
    // Only cells in [lo, hi] can be within the maximum. A new cell takes its value from the row at
    // i or i - 1, and a run of missing text characters extends it to the right by at most d_
    // cells.
    int32_t lo = INT32_MAX, hi = -1;
    if (node.row.k >= 0) {
      lo = node.row.k;
      hi = std::min(n_, node.row.k + width_ + d_);
    }
    if (prev_used) {
      // A swap consumes two text positions, so it starts from cell i - 2 of the earlier row.
      lo = std::min(lo, node.prev.k + 2);
      hi = std::max(hi, std::min(n_, node.prev.k + width_ + 1 + d_));
    }
    Node next;
    if (lo <= hi) {
      std::vector<uint8_t> cells(static_cast<size_t>(hi - lo + 1), cap_);
      for (int32_t i = lo; i <= hi; ++i) {
        uint32_t v = cap_;
        // The cheapest of three moves: match or replace a character, then skip an extra key
        // character, then, further below, skip a missing text character.
        if (i >= 1) v = std::min<uint32_t>(v, cell(node.row, i - 1) + (classes_[static_cast<size_t>(i)] == c ? 0u : 1u));
        v = std::min<uint32_t>(v, cell(node.row, i) + 1u);
        if (i > lo) v = std::min<uint32_t>(v, cells[static_cast<size_t>(i - 1 - lo)] + 1u);
        // The last two key characters are the two text characters at i - 1 and i in reverse. For
        // text "ab" and key "ba", cell 2 becomes cell 0 of the row before both, plus one: 0 + 1 =
        // 1.
        if (prev_used && i >= 2 && c != 0 && classes_[static_cast<size_t>(i)] == static_cast<uint32_t>(node.prev_class) &&
            classes_[static_cast<size_t>(i - 1)] == c) {
          v = std::min<uint32_t>(v, cell(node.prev, i - 2) + 1u);
        }
        cells[static_cast<size_t>(i - lo)] = static_cast<uint8_t>(std::min<uint32_t>(v, cap_));
      }
      next.row = canonical(cells, lo);
    }
    // The old row is kept only while a swap, costing one more edit, could still stay within the
    // maximum. Keeping it otherwise would split equal states into many nodes.
    if (transposition_ && c != 0 && min_cell(node.row) + 1 <= d_) {
      next.prev = node.row;
      next.prev_class = static_cast<int32_t>(c);
    }
    return finish(next);
  }

  uint8_t distance(const Node& node) const {
    return node.sink >= 0 ? static_cast<uint8_t>(node.sink) : cell(node.row, n_);
  }
  static bool is_dead(const Node& node) { return node.sink < 0 && node.row.k < 0 && node.prev_class < 0; }

 private:
  // Cells of indexes base, base + 1, ... as a band.
  Band canonical(const std::vector<uint8_t>& cells, int32_t base) const {
    Band band;
    // Leading cells beyond the maximum are dropped so that equal rows give equal bands. After j
    // key characters a cell within d_ lies between j - d_ and j + d_, hence 2 * d_ + 1 cells are
    // enough.
    for (size_t i = 0; i < cells.size(); ++i) {
      if (cells[i] <= d_) {
        band.k = base + static_cast<int32_t>(i);
        for (int32_t j = 0; j < width_; ++j) {
          const size_t at = i + static_cast<size_t>(j);
          band.v[static_cast<size_t>(j)] = at < cells.size() ? cells[at] : cap_;
        }
        return band;
      }
    }
    return band;
  }

  uint32_t min_cell(const Band& band) const {
    if (band.k < 0) return cap_;
    uint32_t low = cap_;
    for (int32_t j = 0; j < width_; ++j) low = std::min<uint32_t>(low, band.v[static_cast<size_t>(j)]);
    return low;
  }

  // In prefix mode, reaching the whole text within the maximum ends the work: step() returns a
  // sink unchanged, so any further characters are accepted. The distance is that of the first
  // match, not the best: text "abc" at maximum 1 sinks at distance 1 after "ab", even if "c"
  // follows.
  Node finish(Node node) const {
    if (prefix_ && cell(node.row, n_) <= d_) {
      Node sink;
      sink.sink = cell(node.row, n_);
      return sink;
    }
    return node;
  }

  std::vector<uint32_t> classes_;  // class of each text position 1..n (index 0 unused)
  int32_t n_;
  int32_t d_;
  uint8_t cap_;
  int32_t width_;
  bool transposition_;
  bool prefix_;
};

}  // namespace

const LevenshteinBuilder& LevenshteinBuilder::get(uint8_t max_distance, bool transposition_cost_one) {
  static std::once_flag once[6];
  static std::unique_ptr<LevenshteinBuilder> builders[6];
  // Two slots per distance: 2 with transposition cost one gives 2 * 2 + 1 = 5, the last.
  const size_t slot = size_t{max_distance} * 2 + (transposition_cost_one ? 1 : 0);
  std::call_once(once[slot], [&] {
    builders[slot].reset(new LevenshteinBuilder(max_distance, transposition_cost_one));
  });
  return *builders[slot];
}

Result<LevenshteinDfa> LevenshteinBuilder::build_dfa(std::string_view text, bool prefix) const {
  std::vector<char32_t> chars;
  for (size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const size_t len = decode_utf8(text, i, code_point);
    if (len == 0) return make_error(KorvaneError::invalid_argument("The fuzzy term text is not valid UTF-8."));
    chars.push_back(code_point);
    i += len;
  }
  LevenshteinDfa dfa;
  dfa.max_distance_ = max_distance_;
  dfa.code_points_ = chars;
  std::sort(dfa.code_points_.begin(), dfa.code_points_.end());
  dfa.code_points_.erase(std::unique(dfa.code_points_.begin(), dfa.code_points_.end()), dfa.code_points_.end());
  dfa.num_classes_ = static_cast<uint32_t>(dfa.code_points_.size()) + 1;
  for (uint32_t b = 0; b < 128; ++b) dfa.ascii_class_[b] = 0;
  for (size_t i = 0; i < dfa.code_points_.size(); ++i) {
    if (dfa.code_points_[i] < 128) dfa.ascii_class_[dfa.code_points_[i]] = static_cast<uint8_t>(i + 1);
  }
  // ascii_class_ holds classes below 256 only; past that ASCII code points
  // cannot be, as they sort first.
  std::vector<uint32_t> classes(chars.size() + 1, 0);
  // Index 0 stays unused so that cell i and classes[i] speak of the same text position.
  for (size_t i = 0; i < chars.size(); ++i) classes[i + 1] = dfa.class_of(chars[i]);

  Construction construction(std::move(classes), max_distance_, transposition_cost_one_, prefix);
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<Node> nodes;
  // Returns the id of an equal node, or appends this one; its id is its index in `nodes`.
  auto intern = [&](const Node& node) -> uint32_t {
    auto [it, inserted] = ids.emplace(key_of(node), static_cast<uint32_t>(nodes.size()));
    if (inserted) nodes.push_back(node);
    return it->second;
  };
  // Must be interned first, so that it gets id 0, the value of kDead.
  intern(Node{});  // the dead node, kDead
  dfa.start_node_ = intern(construction.initial());
  // `nodes` grows inside the loop, so it is walked by index. Rows are appended in id order, which
  // puts the transition for (node, c) at node * num_classes_ + c, where accept() looks it up.
  for (size_t at = 0; at < nodes.size(); ++at) {
    // Tested again for every node, so an oversized table stops growing early. The limit of 2^23
    // entries of four bytes is 32 MiB.
    if (nodes.size() * dfa.num_classes_ > kMaxTableEntries) {
      return make_error(KorvaneError::invalid_argument("The fuzzy term text is too long for an automaton."));
    }
    for (uint32_t c = 0; c < dfa.num_classes_; ++c) {
      const Node next = construction.step(nodes[at], c);
      dfa.transitions_.push_back(Construction::is_dead(next) ? LevenshteinDfa::kDead : intern(next));
    }
  }
  dfa.distances_.reserve(nodes.size());
  for (const Node& node : nodes) dfa.distances_.push_back(construction.distance(node));
  return dfa;
}

// Code points absent from the text share class 0. The others get their sorted index plus one,
// matching the columns build_dfa filled.
uint32_t LevenshteinDfa::class_of(char32_t code_point) const {
  auto it = std::lower_bound(code_points_.begin(), code_points_.end(), code_point);
  if (it == code_points_.end() || *it != code_point) return 0;
  return static_cast<uint32_t>(it - code_points_.begin()) + 1;
}

// Keeps the node unchanged until the code point is complete; accept() adds six bits per
// continuation byte. For C3 A9 the lead leaves 3, then 3 << 6 | 0x29 gives U+00E9. Stray
// continuation bytes and leads that no valid sequence uses go to the dead state.
LevenshteinDfa::State LevenshteinDfa::lead_byte(uint32_t node, uint8_t byte) const {
  State next{node};
  if (byte >= 0xC2 && byte <= 0xDF) {
    next.need = 1;
    next.code_point = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    next.need = 2;
    next.code_point = byte & 0x0F;
    if (byte == 0xE0) next.lo = 0xA0;  // no overlong forms
    if (byte == 0xED) next.hi = 0x9F;  // no surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    next.need = 3;
    next.code_point = byte & 0x07;
    if (byte == 0xF0) next.lo = 0x90;
    if (byte == 0xF4) next.hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return State{kDead};
  }
  return next;
}

bool LevenshteinDfa::matches(std::string_view key) const {
  State state = start();
  for (char byte : key) {
    state = accept(state, static_cast<uint8_t>(byte));
    // The dead node has no way out, so the rest of the key need not be read. A key that ends
    // inside a code point is refused by is_match().
    if (!can_match(state)) return false;
  }
  return is_match(state);
}

}  // namespace korvane
