/*
 * Keeps a document as one buffer of encoded nodes plus a list of entries giving field, node type
 * and address, and converts JSON text and value views to that form and back. Writers append a node
 * and return its type and starting offset; a container is written after its children, as a
 * length-prefixed list of references to them. Readers check bounds and yield nothing for a node
 * that leaves the buffer. Parsing tries parse_usual_json first, then a pass that collects members,
 * and falls back to parse_json_values when that pass cannot keep a key or node.
 */
#include "engine/src/schema/compact_document.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "common/src/fixed_width.h"
#include "common/src/json_reader.h"
#include "common/src/vint.h"
#include "engine/src/tokenizer/pre_tokenized_json.h"

namespace korvane {

namespace {

constexpr size_t kInitialNodeCapacity = 1024;
constexpr size_t kInitialValueCapacity = 4;
// Node addresses are 32-bit, so the buffer may not outgrow the largest of them.
constexpr size_t kMaxNodeData = std::numeric_limits<uint32_t>::max();

// Neither copies nor checks the text encoding; the view is good as long as the bytes are.
std::string_view as_chars(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Length-prefixed bytes at `address`; none when they leave the buffer.
// Inlined: every text a document is read by comes through here.
[[gnu::always_inline]] inline std::optional<std::span<const uint8_t>> read_length_prefixed(std::span<const uint8_t> data, uint32_t address) {
  // Even an empty string has a length byte, so an address equal to the size is already outside.
  // This also keeps the subspan offset valid.
  if (address >= data.size()) return std::nullopt;
  std::span<const uint8_t> rest = data.subspan(address);
  auto len = vint_deserialize_one_byte_inline(rest);
  // `rest` now starts after the length. In a 10-byte buffer, address 4 with a one-byte length of 5
  // leaves bytes 5 to 9 and is accepted; a length of 6 is refused.
  if (!len || *len > rest.size()) return std::nullopt;
  return rest.first(static_cast<size_t>(*len));
}

std::optional<uint64_t> word_at(std::span<const uint8_t> data, uint32_t address) {
  // Widened before adding, so that an address near 4294967295 does not wrap around in 32 bits and
  // pass the test.
  if (size_t{address} + 8 > data.size()) return std::nullopt;
  return load_u64_le(data.data() + address);
}

}  // namespace

// Takes one reference off the front of `refs`: a type byte, then the address as a vint, the layout
// push_child writes. The type is checked before the cast, so a NodeRef never carries an id above
// kMaxNodeType. After an error `refs` may still hold bytes, which is why the iterators empty it
// themselves.
IoResult<NodeRef> read_child_ref(std::span<const uint8_t>& refs) {
  if (refs.empty()) return make_error(IoError::unexpected_eof());
  uint8_t node_type = refs[0];
  if (node_type > kMaxNodeType) {
    return make_error(IoError::invalid_data("Invalid value type id: " + std::to_string(node_type)));
  }
  refs = refs.subspan(1);
  uint32_t address = KV_TRY(read_u32_vint(refs));
  return NodeRef{static_cast<NodeType>(node_type), address};
}

CompactDocument::CompactDocument() : CompactDocument(kInitialNodeCapacity, kInitialValueCapacity) {}

CompactDocument::CompactDocument(size_t node_bytes, size_t values) {
  node_data_.reserve(node_bytes);
  field_values_.reserve(values);
}

IoResult<void> CompactDocument::check_room(size_t extra) const {
  // Compares with the room left instead of adding, so a huge `extra` cannot overflow. It relies on
  // the buffer never being larger than kMaxNodeData. With 5 bytes left, an 8-byte word is refused.
  if (extra > kMaxNodeData - node_data_.size()) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "document node data exceeds 4294967295 bytes"));
  }
  return {};
}

// Gives the address the next node will have, after checking that `extra` bytes fit. Nothing is
// written here, so the caller must append its node before another one is started.
Result<uint32_t> CompactDocument::start_node(size_t extra) {
  // check_room builds its success value only when the room is short: this
  // runs once per value written.
  if (extra > kMaxNodeData - node_data_.size()) {
    // The same test has just failed, so this holds an error and reading error() is valid.
    auto room = check_room(extra);
    return make_error(KorvaneError::invalid_argument(*room.error().custom_text()));
  }
  return static_cast<uint32_t>(node_data_.size());
}

// Eight little-endian bytes with no length in front: the node type alone tells the reader the
// width, as word_at expects.
Result<NodeRef> CompactDocument::write_word_node(NodeType node_type, uint64_t word) {
  uint32_t address = KV_TRY(start_node(8));
  write_u64_le(word, node_data_);
  return NodeRef{node_type, address};
}

// The room check counts the longest possible length prefix, whatever the actual one takes. `bytes`
// must not point into node_data_, which may reallocate while it is being appended to.
Result<NodeRef> CompactDocument::write_bytes_node(NodeType node_type, std::span<const uint8_t> bytes) {
  uint32_t address = KV_TRY(start_node(bytes.size() + kMaxVIntLen));
  vint_serialize_into_vec(bytes.size(), node_data_);
  node_data_.insert(node_data_.end(), bytes.begin(), bytes.end());
  return NodeRef{node_type, address};
}

// The counterpart of write_bytes_node for parse_json, with the same layout. When room is short it
// returns none, builds no error and leaves the buffer as it was; parse_json then reads the text
// again as whole values.
[[gnu::always_inline]] inline std::optional<NodeRef> CompactDocument::try_write_bytes_node(NodeType node_type, std::string_view bytes) {
  if (bytes.size() + kMaxVIntLen > kMaxNodeData - node_data_.size()) return std::nullopt;
  const auto address = static_cast<uint32_t>(node_data_.size());
  vint_serialize_into_vec(bytes.size(), node_data_);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  node_data_.insert(node_data_.end(), data, data + bytes.size());
  return NodeRef{node_type, address};
}

[[gnu::always_inline]] inline std::optional<NodeRef> CompactDocument::try_write_word_node(NodeType node_type, uint64_t word) {
  if (8 > kMaxNodeData - node_data_.size()) return std::nullopt;
  const auto address = static_cast<uint32_t>(node_data_.size());
  write_u64_le(word, node_data_);
  return NodeRef{node_type, address};
}

// The octets are stored last to first, so the node is a little-endian 128-bit number: for ::1 the
// first byte stored is 1. read_value reverses them again.
Result<NodeRef> CompactDocument::write_ip_addr_node(const Ipv6Addr& addr) {
  uint32_t address = KV_TRY(start_node(16));
  node_data_.insert(node_data_.end(), addr.octets.rbegin(), addr.octets.rend());
  return NodeRef{NodeType::IpAddr, address};
}

void CompactDocument::push_child(NodeRef child) {
  child_refs_.push_back(static_cast<uint8_t>(child.node_type));
  vint_serialize_into_vec(child.address, child_refs_);
}

// The references from `mark` to the end of child_refs_ belong to this container; those before it
// belong to the containers around it. If an outer array has 2 bytes of references when an inner
// one starts, the inner mark is 2, and the list is cut back to 2 bytes before the outer array adds
// its reference to the inner one. The cut is made on failure too.
Result<NodeRef> CompactDocument::end_children(NodeType node_type, size_t mark) {
  std::span<const uint8_t> children = std::span<const uint8_t>(child_refs_).subspan(mark);
  auto node = write_bytes_node(node_type, children);
  child_refs_.resize(mark);
  return node;
}

Result<NodeRef> CompactDocument::write_value(const ValueView& value) { return write_nested(value, 0); }

// Writes children first and then the container that refers to them, so references point back to
// earlier addresses. `depth` counts the containers around the value: containers are accepted at
// depths 0 to kMaxValueNesting - 1, and a leaf is accepted inside the deepest of them. On an error
// child_refs_ is restored, while nodes already written stay in the buffer with nothing referring
// to them.
Result<NodeRef> CompactDocument::write_nested(const ValueView& value, size_t depth) {
  if (!value.is_leaf() && depth >= kMaxValueNesting) {
    return make_error(KorvaneError::invalid_argument("value nested deeper than " + std::to_string(kMaxValueNesting) +
                                                     " levels"));
  }
  switch (value.kind()) {
    case ValueKind::Null: return null_node();
    case ValueKind::Bool: return bool_node(value.as_bool());
    case ValueKind::String: return write_bytes_node(NodeType::Str, value.as_bytes());
    case ValueKind::Facet: return write_bytes_node(NodeType::Facet, value.as_bytes());
    case ValueKind::Bytes: return write_bytes_node(NodeType::Bytes, value.as_bytes());
    case ValueKind::U64: return write_word_node(NodeType::U64, value.as_u64());
    // The cast keeps the two's complement bits, and read_value casts them back, so negative
    // numbers survive.
    case ValueKind::I64: return write_word_node(NodeType::I64, static_cast<uint64_t>(value.as_i64()));
    case ValueKind::F64: {
      double f = value.as_f64();
      uint64_t bits;
      // Copies the bit pattern, so -0.0 and NaN come back unchanged.
      std::memcpy(&bits, &f, 8);
      return write_word_node(NodeType::F64, bits);
    }
    case ValueKind::DateTime:
      return write_word_node(NodeType::Date, static_cast<uint64_t>(value.as_date().into_timestamp_nanos()));
    case ValueKind::IpAddr: return write_ip_addr_node(value.as_ip_addr());
    case ValueKind::PreTokStr: {
      // The text is appended to scratch_, so what an earlier value left there must go first.
      // `json` views scratch_ and is copied into the node before anything else touches it.
      scratch_.clear();
      append_pre_tokenized_json(scratch_, value.as_pre_tok());
      std::span<const uint8_t> json(reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size());
      return write_bytes_node(NodeType::PreTokStr, json);
    }
    case ValueKind::Array: {
      size_t mark = begin_children();
      ArrayIter iter = value.array_iter();
      while (auto element = iter.next()) {
        auto child = write_nested(*element, depth + 1);
        if (!child) {
          // Drops the references of the children done so far; left in place, they would be taken
          // for children of an enclosing container.
          child_refs_.resize(mark);
          return child;
        }
        push_child(*child);
      }
      return end_children(NodeType::Array, mark);
    }
    case ValueKind::Object: {
      size_t mark = begin_children();
      ObjectIter iter = value.object_iter();
      while (auto entry = iter.next()) {
        // An object's list alternates key and value references. Each key is a Str node of its own,
        // and CompactObjectIter::next relies on both the order and the type.
        auto key = write_bytes_node(NodeType::Str, std::span<const uint8_t>(
                                                       reinterpret_cast<const uint8_t*>(entry->first.data()),
                                                       entry->first.size()));
        if (!key) {
          child_refs_.resize(mark);
          return key;
        }
        push_child(*key);
        auto child = write_nested(entry->second, depth + 1);
        if (!child) {
          child_refs_.resize(mark);
          return child;
        }
        push_child(*child);
      }
      return end_children(NodeType::Object, mark);
    }
    case ValueKind::JSONObject: break;
  }
  return make_error(KorvaneError::internal_error("a view has no JSONObject kind"));
}

Result<void> CompactDocument::field_id_too_large() {
  return make_error(KorvaneError::invalid_argument("support only up to u16::MAX field ids"));
}

// Copies the node bytes to offset 0 of a new document, so addresses into the given span hold
// unchanged. The document has no field values yet; the caller adds the entries that point at these
// nodes.
CompactDocument CompactDocument::with_nodes_of(std::span<const uint8_t> node_data) {
  CompactDocument document(node_data.size(), kInitialValueCapacity);
  document.node_data_.assign(node_data.begin(), node_data.end());
  return document;
}

// Does the same as with_nodes_of for a document being reused, dropping its old field values first.
void CompactDocument::reset_to_nodes_of(std::span<const uint8_t> node_data) {
  clear();
  node_data_.assign(node_data.begin(), node_data.end());
}

// The vectors keep their capacity, which is what makes it worthwhile to hand an old document to
// parse_json as `room`. The kind mask describes field_values_, so the two must be reset together.
void CompactDocument::clear() {
  node_data_.clear();
  field_values_.clear();
  child_refs_.clear();
  field_kind_mask_ = 0;
}

Result<void> CompactDocument::add_field_view(uint32_t field, const ValueView& value) {
  // Checked first so that a refused field leaves no node bytes behind.
  if (field > std::numeric_limits<uint16_t>::max()) {
    return make_error(KorvaneError::invalid_argument("support only up to u16::MAX field ids"));
  }
  // The node comes before the entry that points to it, so a failed write adds no entry.
  NodeRef node = KV_TRY(write_value(value));
  return push_field_value(field, node);
}

Result<void> CompactDocument::add_field_value(uint32_t field, const OwnedValue& value) {
  return add_field_view(field, value.as_view());
}

// Returns none when a node leaves the buffer or a pre-tokenized text does not parse. Strings,
// facets and bytes are views into node_data_, so they end when the document is changed or
// destroyed.
std::optional<ValueView> CompactDocument::read_value(CompactValue value) const {
  std::span<const uint8_t> data = node_data_;
  switch (value.node_type) {
    case NodeType::Null: return ValueView::null();
    // A bool has no node bytes: the address itself is the value.
    case NodeType::Bool: return ValueView::boolean(value.address != 0);
    case NodeType::Str:
    case NodeType::Facet:
    case NodeType::Bytes:
    case NodeType::PreTokStr:
    case NodeType::Object:
    case NodeType::Array: {
      auto bytes = read_length_prefixed(data, value.address);
      if (!bytes) return std::nullopt;
      switch (value.node_type) {
        case NodeType::Str: return ValueView::str(as_chars(*bytes));
        case NodeType::Facet: return ValueView::facet(as_chars(*bytes));
        case NodeType::Bytes: return ValueView::bytes(*bytes);
        case NodeType::PreTokStr: {
          // The tokens are stored as JSON and parsed on each read, so this view owns its result
          // instead of pointing into the buffer.
          auto parsed = pre_tokenized_from_json(as_chars(*bytes));
          if (!parsed) return std::nullopt;
          return ValueView::pre_tok_owned(std::move(*parsed));
        }
        // Container views also carry the document, because their children are addresses into its
        // node buffer.
        case NodeType::Object: return ValueView::compact_object(this, *bytes);
        default: return ValueView::compact_array(this, *bytes);
      }
    }
    case NodeType::U64:
    case NodeType::I64:
    case NodeType::F64:
    case NodeType::Date: {
      auto word = word_at(data, value.address);
      if (!word) return std::nullopt;
      switch (value.node_type) {
        case NodeType::U64: return ValueView::u64(*word);
        case NodeType::I64: return ValueView::i64(static_cast<int64_t>(*word));
        case NodeType::F64: {
          double f;
          std::memcpy(&f, &*word, 8);
          return ValueView::f64(f);
        }
        default: return ValueView::date(DateTime::from_timestamp_nanos(static_cast<int64_t>(*word)));
      }
    }
    case NodeType::IpAddr: {
      if (size_t{value.address} + 16 > data.size()) return std::nullopt;
      Ipv6Addr addr;
      std::reverse_copy(data.begin() + value.address, data.begin() + value.address + 16, addr.octets.begin());
      return ValueView::ip_addr(addr);
    }
  }
  return std::nullopt;
}

// A node that cannot be read becomes null here, so the caller cannot tell it from a stored null.
OwnedValue CompactDocument::container_to_owned(CompactValue value) const {
  std::optional<ValueView> view = read_value(value);
  return view ? view->to_owned() : OwnedValue::null();
}

std::vector<std::pair<uint32_t, std::vector<CompactValue>>> CompactDocument::values_grouped_by_field() const {
  std::vector<std::pair<uint32_t, CompactValue>> pairs;
  pairs.reserve(field_values_.size());
  for (auto pair : field_values()) pairs.push_back(pair);
  // The stable sort keeps the values of one field in the order they were added. Entries (2, a),
  // (1, b), (2, c) become groups 1: [b] and 2: [a, c].
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<uint32_t, std::vector<CompactValue>>> groups;
  for (const auto& [field, value] : pairs) {
    // Equal fields are adjacent after the sort, so looking at the last group is enough.
    if (groups.empty() || groups.back().first != field) groups.emplace_back(field, std::vector<CompactValue>{});
    groups.back().second.push_back(value);
  }
  return groups;
}

namespace {

// One member of a document's JSON text under a field of the schema: a node
// already written, or the index of the JSON value still to convert. The key
// views the text.
struct JsonFieldMember {
  std::string_view key;
  Field field;
  bool has_node;
  // Meaningful when has_node is true; otherwise `value` is used.
  NodeRef node;
  // An index and not a pointer, since the vector of values may reallocate as it grows.
  size_t value;
};
// push_back copies members into raw bytes with memcpy, which needs a trivially copyable type.
static_assert(std::is_trivially_copyable_v<JsonFieldMember>);

// The members of one text: a handful held in place, more on the heap.
class JsonFieldMembers {
 public:
  JsonFieldMembers() = default;
  JsonFieldMembers(const JsonFieldMembers&) = delete;
  JsonFieldMembers& operator=(const JsonFieldMembers&) = delete;

  // The reference returned holds until the next push_back or clear: growing the heap vector can
  // move the members.
  [[gnu::always_inline]] JsonFieldMember& push_back(const JsonFieldMember& member) {
    if (size_ < kInline) {
      JsonFieldMember* slot = inline_data() + size_++;
      std::memcpy(static_cast<void*>(slot), &member, sizeof(member));
      return *slot;
    }
    return spill(member);
  }
  size_t size() const { return size_; }
  // Both resets matter: an empty spilled_ sends data() back to the inline storage, and a zero
  // size_ makes push_back fill it from the start.
  void clear() {
    spilled_.clear();
    size_ = 0;
  }
  JsonFieldMember* data() { return spilled_.empty() ? inline_data() : spilled_.data(); }

 private:
  static constexpr size_t kInline = 8;
  [[gnu::noinline]] JsonFieldMember& spill(const JsonFieldMember& member) {
    // The ninth member moves the first eight to the heap as well, so data() gives one contiguous
    // run. From then on size_ stays at or above kInline and later members also come here, until
    // clear().
    if (spilled_.empty()) spilled_.assign(inline_data(), inline_data() + kInline);
    spilled_.push_back(member);
    ++size_;
    return spilled_.back();
  }
  JsonFieldMember* inline_data() { return std::launder(reinterpret_cast<JsonFieldMember*>(inline_)); }
  // Left unwritten until used: a text has a handful of members.
  alignas(JsonFieldMember) unsigned char inline_[kInline * sizeof(JsonFieldMember)];
  std::vector<JsonFieldMember> spilled_;
  size_t size_ = 0;
};

// Schemas up to this many fields are searched by walking their entries,
// which costs less than hashing the key.
constexpr size_t kFieldsWalked = 16;

// Whether `name` is `key`: inline, for the handful of bytes of a field name.
[[gnu::always_inline]] inline bool is_name(const std::string& name, std::string_view key) {
  const size_t size = key.size();
  // Equal lengths let the one `size` bound the reads from both strings.
  if (name.size() != size) return false;
  const char* a = name.data();
  const char* b = key.data();
  // Compares one word at offset `at`; the value of `word` is unused, its type sets the width.
  // memcpy allows for unaligned addresses.
  auto same = [&](size_t at, auto word) {
    decltype(word) x;
    decltype(word) y;
    std::memcpy(&x, a + at, sizeof(x));
    std::memcpy(&y, b + at, sizeof(y));
    return x == y;
  };
  // Two overlapping words cover the name.
  if (size >= 8) return size <= 16 ? same(0, uint64_t{}) && same(size - 8, uint64_t{}) : std::memcmp(a, b, size) == 0;
  // For 6 bytes these are bytes 0 to 3 and 2 to 5. Names under 4 bytes cannot fill a word and go
  // through the loop.
  if (size >= 4) return same(0, uint32_t{}) && same(size - 4, uint32_t{});
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The entry of the field named `key`, or null. The field at `guess` is
// tried first: texts often list their members in the schema's order.
[[gnu::always_inline]] inline const FieldEntry* field_named(const Schema& schema, std::span<const FieldEntry> fields,
                                                            std::string_view key, size_t guess = 0) {
  // The guess may be one past the last field, when the previous member matched that one, so it is
  // checked against the size first.
  if (guess < fields.size() && is_name(fields[guess].name(), key)) return &fields[guess];
  if (fields.size() > kFieldsWalked) {
    std::optional<Field> field = schema.field_by_name(key);
    // A field's id is its index in `fields`; parse_json uses the same rule in reverse to get the
    // id from the entry's position.
    return field ? &fields[field->id] : nullptr;
  }
  for (const FieldEntry& entry : fields) {
    if (is_name(entry.name(), key)) return &entry;
  }
  return nullptr;
}

// Stable insertion sort of a text's members by key: a document has a
// handful. Keys are field names: most differ in their first byte, and equal
// keys are those of one field.
template <typename Member>
void sort_members_by_key(Member* members, size_t count) {
  // The shortcut must order keys exactly as string_view does, which compares chars as unsigned;
  // plain signed chars would put bytes from 128 up before ASCII. Empty keys and equal first bytes
  // take the full comparison.
  auto by_key = [](const Member& a, const Member& b) {
    if (!a.key.empty() && !b.key.empty() && a.key[0] != b.key[0]) {
      return static_cast<unsigned char>(a.key[0]) < static_cast<unsigned char>(b.key[0]);
    }
    return a.key < b.key;
  };
  constexpr size_t kInsertionSorted = 16;
  if (count <= kInsertionSorted) {
    for (size_t i = 1; i < count; ++i) {
      // Moves a member left only past strictly greater keys, so equal keys keep their text order.
      // Keys b, a1, a2, where a1 and a2 are equal, end as a1, a2, b.
      for (size_t j = i; j > 0 && by_key(members[j], members[j - 1]); --j) std::swap(members[j], members[j - 1]);
    }
  } else {
    std::stable_sort(members, members + count, by_key);
  }
}

// Compares addresses, not contents: true when `part` lies inside the memory of `text`. That is how
// parse_json tells a key read in place from one built elsewhere.
bool views_into(std::string_view part, std::string_view text) {
  return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

}  // namespace

// One pass reads the text: a string given to a text or facet field and an
// unsigned integer given to a u64 field are written as nodes at once, without a JSON
// value in between; the values of other known fields are kept as JSON
// values, and members of unknown names are only read. Once the whole
// text has read as JSON, the members are taken in ascending key order, the
// later of two equal keys winning, so that a field value fails as it would
// in a map of the document. The usual text, an object of strings and
// numbers, is read by read_flat_json_object, and JsonReader reads the rest.
tl::expected<CompactDocument, DocumentParseError> CompactDocument::parse_json(const Schema& schema,
                                                                             std::string_view text,
                                                                             CompactDocument room) {
  // Built in the value returned, which every return gives: each move of a
  // document costs some dozens of instructions.
  tl::expected<CompactDocument, DocumentParseError> result(std::move(room));
  CompactDocument& document = *result;
  // Replaces the value that `document` refers to, so `document` must not be touched afterwards;
  // each use is followed by a return.
  auto fail = [&](DocumentParseError error) { result = tl::unexpected(std::move(error)); };
  document.clear();
  DocumentTail tail{document.node_data_, 0, document.field_values_, 0};
  // A refusal leaves the node buffer at its old size and adds no field values, so the slower path
  // below still starts with an empty document.
  if (parse_usual_json(schema, text, document.scratch_, tail)) {
    document.field_kind_mask_ = tail.field_kind_mask;
    return result;
  }
  JsonFieldMembers members;
  std::vector<JsonValue> values;
  // A node the document could not hold, or a key written with escapes (its
  // text is not the key): the whole-value path below takes the text over.
  bool whole_values = false;
  const std::span<const FieldEntry> fields = schema.fields();
  auto add_member = [&](std::string_view key, const FieldEntry* entry) -> JsonFieldMember& {
    whole_values |= !views_into(key, text);
    const Field field(static_cast<uint32_t>(entry - fields.data()));
    return members.push_back(JsonFieldMember{key, field, false, NodeRef{}, 0});
  };
  // A failed write leaves the member with neither node nor value. That is harmless, because
  // whole_values then makes the member list go unused.
  auto set_node = [&](JsonFieldMember& member, std::optional<NodeRef> node) {
    whole_values |= !node;
    if (node) member.node = *node;
    member.has_node = node.has_value();
  };
  auto set_value = [&](JsonFieldMember& member, JsonValue value) {
    values.push_back(std::move(value));
    member.value = values.size() - 1;
  };
  // Writes text and valid facets as nodes at once. Any other type, such as a date field given a
  // string, keeps a JSON value, to be converted when the members are taken in key order.
  auto take_string = [&](JsonFieldMember& member, FieldTypeKind type, std::string_view value) {
    if (type == FieldTypeKind::Str) return set_node(member, document.try_write_bytes_node(NodeType::Str, value));
    if (type == FieldTypeKind::Facet) {
      if (auto facet = Facet::from_text(value)) {
        return set_node(member, document.try_write_bytes_node(NodeType::Facet, facet->encoded_str()));
      }
      // Refused again, with its message, when the member's turn comes.
    }
    set_value(member, JsonValue(value));
  };
  auto take_u64 = [&](JsonFieldMember& member, FieldTypeKind type, uint64_t value) {
    if (type == FieldTypeKind::U64) return set_node(member, document.try_write_word_node(NodeType::U64, value));
    set_value(member, JsonValue(JsonNumber::from_u64(value)));
  };
  // Reads an object of any shape, where the flat reader takes the simple ones. It fills the same
  // members and values, and its first error makes the text count as not JSON.
  auto read_members = [&](JsonReader& reader) -> JsonResult<void> {
    KV_CHECK(reader.begin_object());
    while (true) {
      std::optional<std::string_view> key = KV_TRY(reader.next_key());
      if (!key) break;
      const FieldEntry* entry = field_named(schema, fields, *key);
      if (entry == nullptr) {
        // Read, not skipped: a number the whole-value reader refuses (out of
        // range) must fail here too.
        const JsonKind kind = KV_TRY(reader.peek_kind());
        if (kind == JsonKind::Number) {
          KV_CHECK(reader.read_number());
        } else if (kind == JsonKind::String) {
          KV_CHECK(reader.read_string());
        } else {
          KV_CHECK(reader.read_value());
        }
        continue;
      }
      // The reference stays valid through this round, since no other member is pushed before this
      // one is filled.
      JsonFieldMember& member = add_member(*key, entry);
      const FieldTypeKind type = entry->field_type().kind();
      const JsonKind kind = KV_TRY(reader.peek_kind());
      if (kind == JsonKind::String && (type == FieldTypeKind::Str || type == FieldTypeKind::Facet)) {
        take_string(member, type, KV_TRY(reader.read_string()));
      } else if (kind == JsonKind::Number && type == FieldTypeKind::U64) {
        JsonNumber number = KV_TRY(reader.read_number());
        if (number.is_u64()) {
          take_u64(member, type, number.u64());
        } else {
          // Numbers that are not unsigned integers, such as -1 for a u64 field, are left for the
          // conversion to accept or refuse.
          set_value(member, JsonValue(number));
        }
      } else {
        set_value(member, KV_TRY(reader.read_value()));
      }
    }
    KV_CHECK(reader.end_object());
    return reader.finish();
  };
  size_t guess = 0;
  const bool flat = read_flat_json_object(text, document.scratch_, [&](std::string_view key, const JsonFlatValue& value) {
    const FieldEntry* entry = field_named(schema, fields, key, guess);
    if (entry == nullptr) return;
    // Expects the field after this one next: a match at index 0 makes the next guess 1. An unknown
    // name leaves the guess where it was.
    guess = static_cast<size_t>(entry - fields.data()) + 1;
    JsonFieldMember& member = add_member(key, entry);
    const FieldTypeKind type = entry->field_type().kind();
    if (value.is_number) {
      take_u64(member, type, value.number);
    } else {
      take_string(member, type, value.string);
    }
  });
  // The flat reader can give up after the callback has already written nodes and members, so the
  // document, both lists and the flag go back to their starting state.
  if (!flat) {
    // Read again from the start.
    document.clear();
    members.clear();
    values.clear();
    whole_values = false;
    JsonReader reader(text, kJsonDefaultDepthLimit, document.scratch_);
    if (!read_members(reader)) {
      fail(DocumentParseError::not_json(text));
      return result;
    }
  }
  // Drops whatever was built so far; the text is parsed anew into a separate document, which
  // replaces this one or gives the error.
  if (whole_values) {
    auto whole = parse_json_values(schema, text);
    if (whole) {
      document = std::move(*whole);
    } else {
      fail(std::move(whole).error());
    }
    return result;
  }
  // Stable: of equal keys the last in the text stays last.
  JsonFieldMember* sorted = members.data();
  const size_t count = members.size();
  sort_members_by_key(sorted, count);
  for (size_t i = 0; i < count; ++i) {
    // Equal keys are neighbours after the sort, so a member followed by one of the same field has
    // been overridden. For {"n":1,"n":2} the first is skipped and 2 is kept; the node of 1 stays
    // in the buffer unreferenced.
    if (i + 1 < count && sorted[i + 1].field.id == sorted[i].field.id) continue;
    const JsonFieldMember& member = sorted[i];
    if (member.has_node && member.field.id <= std::numeric_limits<uint16_t>::max()) {
      document.append_field_value(static_cast<uint16_t>(member.field.id), member.node);
      continue;
    }
    // Reached by field ids above 65535, which do not fit the 16-bit id of an entry;
    // push_field_value returns a Result that can carry the refusal.
    if (member.has_node) {
      auto pushed = document.push_field_value(member.field.id, member.node);
      if (!pushed) {
        fail(DocumentParseError::engine(std::move(pushed).error()));
        return result;
      }
      continue;
    }
    // Every object of a document reads as a map: keys ascending, the later
    // of two equal keys wins, at every depth.
    JsonValue& value = values[member.value];
    sort_keys_later_wins_recursively(value);
    auto added = document.add_json_member(schema, member.field, std::string(member.key), std::move(value));
    if (!added) {
      fail(std::move(added).error());
      return result;
    }
  }
  return result;
}

// Handles a flat object with at most eight known members, each a string for a text field or an
// unsigned integer for a u64 field. Nodes are appended to tail.nodes, with addresses counted from
// tail.node_start, so the buffer may already hold other data. On false the buffer has its old size
// again and no entries were added, so the caller can parse the text another way.
bool CompactDocument::parse_usual_json(const Schema& schema, std::string_view text, std::string& scratch,
                                       DocumentTail& tail) {
  std::vector<uint8_t>& nodes = tail.nodes;
  const size_t old_size = nodes.size();
  // No node takes more than twice the bytes of its member in the text (a
  // u64's 8 bytes against `"":0`), so room for twice the text is written
  // without a check per node, and addresses within it fit 32 bits.
  const size_t room = 2 * text.size() + 16;
  // The first test keeps `room` below kMaxNodeData, so the subtraction in the second cannot wrap.
  if (text.size() > kMaxNodeData / 4 || old_size - tail.node_start > kMaxNodeData - room) return false;
  nodes.resize(old_size + room);
  // The buffer is not resized again until reading ends, so this pointer stays valid in the
  // callback. With node_start 100 and an old size of 130, `end` begins at 30, and the first node
  // has address 30 and lies at byte 130.
  uint8_t* const start = nodes.data() + tail.node_start;
  size_t end = old_size - tail.node_start;
  struct Member {
    std::string_view key;
    uint16_t field;
    NodeType node_type;
    uint32_t address;
  };
  constexpr size_t kUsualMembers = 8;
  Member members[kUsualMembers];
  size_t count = 0;
  size_t guess = 0;
  const std::span<const FieldEntry> fields = schema.fields();
  bool usual = true;
  const bool flat = read_flat_json_object(text, scratch, [&](std::string_view key, const JsonFlatValue& value) {
    const FieldEntry* entry = field_named(schema, fields, key, guess);
    if (entry == nullptr) return true;
    const auto id = static_cast<size_t>(entry - fields.data());
    guess = id + 1;
    // The type must match exactly: a facet, or a number for a text field, needs the handling in
    // parse_json.
    const FieldTypeKind wanted = value.is_number ? FieldTypeKind::U64 : FieldTypeKind::Str;
    // The count is tested before the slot is taken, so a ninth known member gives up instead of
    // overrunning the array, even if it repeats a key.
    if (count == kUsualMembers || id > std::numeric_limits<uint16_t>::max() || entry->field_type().kind() != wanted) {
      usual = false;
      return false;
    }
    Member& member = members[count++];
    member.key = key;
    member.field = static_cast<uint16_t>(id);
    member.address = static_cast<uint32_t>(end);
    if (value.is_number) {
      member.node_type = NodeType::U64;
      store_u64_le(value.number, start + end);
      end += 8;
    } else {
      member.node_type = NodeType::Str;
      uint8_t length[kMaxVIntLen];
      // The length is encoded aside first because its size decides where the text goes. A 5-byte
      // string takes one length byte and 5 of text, so `end` moves by 6. The layout is that of
      // write_bytes_node.
      const size_t length_size = vint_encode(value.string.size(), length);
      std::memcpy(start + end, length, length_size);
      std::memcpy(start + end + length_size, value.string.data(), value.string.size());
      end += length_size + value.string.size();
    }
    return true;
  });
  if (!flat || !usual) {
    nodes.resize(old_size);
    return false;
  }
  // Cuts off the unused part of the room. Into an empty buffer, {"n":7} is 7 bytes of text, gets
  // 30 bytes of room and keeps 8.
  nodes.resize(tail.node_start + end);
  // Of equal keys, the last in the text wins, as parse_json keeps it.
  sort_members_by_key(members, count);
  // Entries and mask bits are added only now that the whole text has been accepted, so a refusal
  // above has nothing to undo in them.
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && members[i + 1].field == members[i].field) continue;
    const Member& member = members[i];
    tail.values.push_back(FieldValueAddr{member.field, static_cast<uint8_t>(member.node_type), member.address});
    tail.field_kind_mask |= field_kind_bit(member.field, static_cast<uint8_t>(member.node_type));
  }
  return true;
}

// Adds one member of the JSON text to a field. A top-level array counts as several values of the
// field, whatever its type: [1,2] gives two entries and [] gives none. Elements before a bad one
// have been added by the time the error returns, so callers give up the whole document.
tl::expected<void, DocumentParseError> CompactDocument::add_json_member(const Schema& schema, Field field,
                                                                        const std::string& key, JsonValue value) {
  const FieldType& field_type = schema.get_field_entry(field).field_type();
  auto add = [&](JsonValue item) -> tl::expected<void, DocumentParseError> {
    auto converted = value_from_json(field_type, std::move(item));
    // A conversion failure names the key; a refusal by the document itself is passed on as an
    // engine error.
    if (!converted) return tl::unexpected(DocumentParseError::bad_field_value(key, std::move(converted).error()));
    auto added = add_field_value(field.id, *converted);
    if (!added) return tl::unexpected(DocumentParseError::engine(std::move(added).error()));
    return {};
  };
  if (JsonArray* elements = value.as_array()) {
    for (JsonValue& element : *elements) KV_CHECK(add(std::move(element)));
    return {};
  }
  return add(std::move(value));
}

// The slowest path, building the whole JSON tree first, for texts whose keys or nodes parse_json
// could not keep. Sorting the keys first, with the later duplicate winning, keeps the results and
// the first error in line with parse_json.
tl::expected<CompactDocument, DocumentParseError> CompactDocument::parse_json_values(const Schema& schema,
                                                                                    std::string_view text) {
  // Qualified, because inside the class the plain name finds the member function parse_json.
  auto parsed = korvane::parse_json(text, kJsonDefaultDepthLimit);
  if (!parsed || !parsed->is_object()) return tl::unexpected(DocumentParseError::not_json(text));
  JsonObject& object = *parsed->as_object();
  object.sort_keys_later_wins_recursively();
  CompactDocument document;
  for (JsonMember& member : object.members()) {
    std::optional<Field> field = schema.field_by_name(member.key);
    if (!field) continue;
    KV_CHECK(document.add_json_member(schema, *field, member.key, std::move(member.value)));
  }
  return document;
}

// Ends at the first damaged reference and empties refs_, so later calls also return none. The
// value points back to the document, which must outlive it.
std::optional<CompactValue> CompactArrayIter::next() {
  if (refs_.empty()) return std::nullopt;
  auto ref = read_child_ref(refs_);
  if (!ref) {
    refs_ = {};
    return std::nullopt;
  }
  return CompactValue{doc_, ref->node_type, ref->address};
}

// An element whose node cannot be read comes out as null, and the iteration goes on; only a
// damaged reference ends it.
std::optional<OwnedValue> CompactArrayIter::next_owned() {
  auto value = next();
  if (!value) return std::nullopt;
  return doc_->container_to_owned(*value);
}

std::optional<std::pair<std::string_view, CompactValue>> CompactObjectIter::next() {
  if (refs_.empty()) return std::nullopt;
  auto key_ref = read_child_ref(refs_);
  if (!key_ref) {
    refs_ = {};
    return std::nullopt;
  }
  auto key = read_length_prefixed(doc_->node_data(), key_ref->address);
  // The key and value references are taken as a pair. A key without a value, an unreadable key or
  // one that is not a Str node ends the iteration for good.
  auto value_ref = read_child_ref(refs_);
  if (!key || key_ref->node_type != NodeType::Str || !value_ref) {
    refs_ = {};
    return std::nullopt;
  }
  return std::pair{as_chars(*key), CompactValue{doc_, value_ref->node_type, value_ref->address}};
}

}  // namespace korvane
