#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/src/fixed_width.h"
#include "common/src/io_error.h"
#include "common/src/result.h"
#include "common/src/vint.h"
#include "engine/src/schema/schema.h"
#include "engine/src/schema/value.h"
#include "engine/src/schema/value_from_json.h"

namespace korvane {

// The node types of a compact document: the leaf kinds keep their ValueKind
// numbers, but note the containers: 11 is an object and 12 an array.
enum class NodeType : uint8_t {
  Null = 0, Str = 1, U64 = 2, I64 = 3, F64 = 4, Date = 5, Facet = 6, Bytes = 7, IpAddr = 8, Bool = 9,
  PreTokStr = 10, Object = 11, Array = 12,
};
inline constexpr uint8_t kMaxNodeType = 12;
// Containers nest at most this deep: stored records deeper than this are
// refused on reading, so deeper values are refused on writing.
inline constexpr size_t kMaxValueNesting = 128;

// Where one value of a document starts: 7 bytes in memory, never in a file.
// Null has address 0; Bool keeps the boolean itself in the address.
struct __attribute__((packed)) FieldValueAddr {
  uint16_t field;
  uint8_t node_type;
  uint32_t address;
};
static_assert(sizeof(FieldValueAddr) == 7);

// A node written into a document: its type and address.
struct NodeRef {
  NodeType node_type;
  uint32_t address;
};

// One value inside a document; valid while the document lives unchanged.
struct CompactValue {
  const CompactDocument* doc;
  NodeType node_type;
  uint32_t address;
};

class CompactArrayIter;
class CompactObjectIter;

// A document written into buffers it does not own, as the writer's pending
// batch holds its documents: node bytes appended to `nodes`, addresses
// counted from `node_start`, and values appended to `values`.
struct DocumentTail {
  std::vector<uint8_t>& nodes;
  size_t node_start;
  std::vector<FieldValueAddr>& values;
  size_t value_start;
  uint64_t field_kind_mask = 0;
};

// The engine's document: every value encoded as nodes in one byte buffer,
// plus one 7-byte entry (field, node type, address) per added value. Nodes
// a container refers to come before it:
//
//   Str/Facet/Bytes/PreTokStr   VInt len, bytes (PreTokStr: its JSON text)
//   U64/I64/F64/Date            8 bytes little-endian (F64: raw bits)
//   IpAddr                      16 bytes, the address as a little-endian u128
//   Null/Bool                   no bytes
//   Object/Array                VInt len of the child list, then per child a
//                               reference: node-type byte, VInt address
//                               (objects: key Str node, then value)
//
// Owned by one thread at a time; moving is cheap, copying is refused.
class CompactDocument {
 public:
  CompactDocument();
  // A document that reserves room for `node_bytes` of nodes and `values`
  // values, for one whose size is known or small.
  CompactDocument(size_t node_bytes, size_t values);
  CompactDocument(const CompactDocument&) = delete;
  CompactDocument& operator=(const CompactDocument&) = delete;
  CompactDocument(CompactDocument&&) = default;
  CompactDocument& operator=(CompactDocument&&) = default;

  // Field ids above 65535, node data past the 32-bit address range and
  // containers nested deeper than kMaxValueNesting are refused with
  // InvalidArgument; the document keeps what it held before
  // except unreferenced node bytes.
  Result<void> add_field_value(uint32_t field, const OwnedValue& value);
  // Requires: `value` does not view this document (writing moves its nodes).
  Result<void> add_field_view(uint32_t field, const ValueView& value);

  // Node building, for decoders that write straight into a document.
  Result<NodeRef> write_value(const ValueView& value);
  Result<NodeRef> write_word_node(NodeType node_type, uint64_t word);
  Result<NodeRef> write_bytes_node(NodeType node_type, std::span<const uint8_t> bytes);
  Result<NodeRef> write_ip_addr_node(const Ipv6Addr& addr);
  static NodeRef null_node() { return {NodeType::Null, 0}; }
  static NodeRef bool_node(bool value) { return {NodeType::Bool, value ? 1u : 0u}; }
  // A container: begin_children gives a mark, push_child collects the
  // references of its written children, end_children writes the container.
  // Containers nest: an inner one ends before the outer one goes on.
  size_t begin_children() const { return child_refs_.size(); }
  void push_child(NodeRef child);
  // Requires: node_type is Object or Array; mark from the matching begin_children.
  Result<NodeRef> end_children(NodeType node_type, size_t mark);
  // Inline: a caller's success path then builds no error value.
  Result<void> push_field_value(uint32_t field, NodeRef node) {
    if (field > std::numeric_limits<uint16_t>::max()) return field_id_too_large();
    append_field_value(static_cast<uint16_t>(field), node);
    return {};
  }
  // A document holding a copy of another document's node bytes and no values
  // yet: push_field_value then lists those nodes under fields of its own.
  // Requires: `node_data` is the node_data() of a document.
  static CompactDocument with_nodes_of(std::span<const uint8_t> node_data);
  // Makes this document what with_nodes_of(node_data) returns, keeping the
  // room it has: a spent document reused so, instead of a fresh one.
  // Requires: `node_data` does not view this document.
  void reset_to_nodes_of(std::span<const uint8_t> node_data);
  // Makes this document a copy of the one whose node_data(),
  // field_value_addrs() and field_kind_mask() these are, keeping the room it
  // has.
  // Requires: neither span views this document.
  void assign(std::span<const uint8_t> node_data, std::span<const FieldValueAddr> values, uint64_t field_kind_mask) {
    node_data_.assign(node_data.begin(), node_data.end());
    field_values_.assign(values.begin(), values.end());
    child_refs_.clear();
    field_kind_mask_ = field_kind_mask;
  }
  // Bytes of room held for nodes.
  size_t node_capacity() const { return node_data_.capacity(); }
  void reserve_values(size_t count) { field_values_.reserve(count); }

  // The bit that a value of `node_type` in `field` sets in field_kind_mask.
  // Fields 0 to 4 map to bits of their own; later ones share bits with them.
  static constexpr uint64_t field_kind_bit(uint32_t field, uint8_t node_type) {
    return uint64_t{1} << ((field * (kMaxNodeType + 1) + node_type) % 64);
  }
  // One bit per (field, node type) of the values added (field_kind_bit).
  // A check for values of the wrong kind can rule them out from this alone,
  // without reading the value list, which is often out of cache by then.
  uint64_t field_kind_mask() const { return field_kind_mask_; }

  size_t num_values() const { return field_values_.size(); }
  // Valid until the document next changes.
  std::span<const FieldValueAddr> field_value_addrs() const { return field_values_; }
  std::span<const uint8_t> node_data() const { return node_data_; }
  // Requires: i < num_values().
  std::pair<uint32_t, CompactValue> field_value(size_t i) const {
    // Copied out first: the entry is packed, and a reference to one of its
    // members would be misaligned.
    const FieldValueAddr& addr = field_values_[i];
    uint32_t field = addr.field;
    uint32_t address = addr.address;
    return {field, CompactValue{this, static_cast<NodeType>(addr.node_type), address}};
  }

  // The (field id, value) pairs in insertion order, for range-for loops;
  // valid until the document next changes.
  class FieldValues {
   public:
    class Iterator {
     public:
      Iterator(const CompactDocument* doc, size_t i) : doc_(doc), i_(i) {}
      std::pair<uint32_t, CompactValue> operator*() const { return doc_->field_value(i_); }
      Iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator==(const Iterator& other) const { return i_ == other.i_; }

     private:
      const CompactDocument* doc_;
      size_t i_;
    };
    explicit FieldValues(const CompactDocument* doc) : doc_(doc) {}
    Iterator begin() const { return Iterator(doc_, 0); }
    Iterator end() const { return Iterator(doc_, doc_->num_values()); }

   private:
    const CompactDocument* doc_;
  };
  FieldValues field_values() const { return FieldValues(this); }

  // The view of a node, decoded in place: texts borrow node_data and stay
  // valid until the document next changes. None for a node the document did
  // not write (a broken invariant).
  std::optional<ValueView> read_value(CompactValue value) const;
  // The bytes of a Str, Facet or Bytes node, read without building a view;
  // valid until the document next changes. None for another node type or a
  // node the document did not write.
  // Inline, as read_word: indexing reads every text value this way.
  std::optional<std::string_view> read_text(CompactValue value) const {
    if (value.node_type != NodeType::Str && value.node_type != NodeType::Facet &&
        value.node_type != NodeType::Bytes) {
      return std::nullopt;
    }
    if (value.address >= node_data_.size()) return std::nullopt;
    std::span<const uint8_t> rest = std::span<const uint8_t>(node_data_).subspan(value.address);
    const IoResult<uint64_t> len = vint_deserialize_one_byte_inline(rest);
    if (!len || *len > rest.size()) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(*len));
  }
  // The word of a U64, I64, F64 (raw bits) or Date (nanoseconds) node, read
  // without building a view. None for another node type or a node the
  // document did not write.
  std::optional<uint64_t> read_word(CompactValue value) const {
    if (value.node_type != NodeType::U64 && value.node_type != NodeType::I64 && value.node_type != NodeType::F64 &&
        value.node_type != NodeType::Date) {
      return std::nullopt;
    }
    if (size_t{value.address} + 8 > node_data_.size()) return std::nullopt;
    return load_u64_le(node_data_.data() + value.address);
  }
  // A deep copy; Null for a node that cannot be read.
  OwnedValue container_to_owned(CompactValue value) const;

  // Fields in ascending id, each with its values in insertion order.
  std::vector<std::pair<uint32_t, std::vector<CompactValue>>> values_grouped_by_field() const;

  // A document from JSON text: members in ascending key order, unknown
  // names skipped, arrays added element by element.
  // Built in the room of `room` (a spent document), emptied first.
  static tl::expected<CompactDocument, DocumentParseError> parse_json(const Schema& schema, std::string_view text,
                                                                      CompactDocument room = CompactDocument());
  // What parse_json makes of the usual record, appended to `tail`: one
  // object (as read_flat_json_object takes it) of strings under text
  // fields, unsigned integers under u64 fields, and members of names the
  // schema lacks. False, with `tail` as it was, for every other text, which
  // parse_json reads then. Strings are unescaped in `scratch`.
  static bool parse_usual_json(const Schema& schema, std::string_view text, std::string& scratch, DocumentTail& tail);

 private:
  // The same through one JSON value of the whole text.
  static tl::expected<CompactDocument, DocumentParseError> parse_json_values(const Schema& schema,
                                                                             std::string_view text);
  // Adds `value` (an array: each element) to `field`, named `key` in failures.
  tl::expected<void, DocumentParseError> add_json_member(const Schema& schema, Field field, const std::string& key,
                                                         JsonValue value);
  // Empties the document, keeping its room.
  void clear();
  IoResult<void> check_room(size_t extra) const;
  Result<NodeRef> write_nested(const ValueView& value, size_t depth);
  Result<uint32_t> start_node(size_t extra);
  // write_bytes_node and write_word_node without the error value, for the
  // JSON reader's hot path: none when the node would not fit.
  std::optional<NodeRef> try_write_bytes_node(NodeType node_type, std::string_view bytes);
  std::optional<NodeRef> try_write_word_node(NodeType node_type, uint64_t word);
  static Result<void> field_id_too_large();
  // push_field_value for a field id known to fit 16 bits.
  void append_field_value(uint16_t field, NodeRef node) {
    field_values_.push_back(FieldValueAddr{field, static_cast<uint8_t>(node.node_type), node.address});
    field_kind_mask_ |= field_kind_bit(field, static_cast<uint8_t>(node.node_type));
  }

  std::vector<uint8_t> node_data_;
  std::vector<FieldValueAddr> field_values_;
  // Child references of the containers being written; reused.
  std::vector<uint8_t> child_refs_;
  // Reused text room: the JSON of pre-tokenized strings being written, and
  // the strings unescaped while parse_json reads a text.
  std::string scratch_;
  uint64_t field_kind_mask_ = 0;
};

// The elements of a compact array, decoded one reference at a time. A
// damaged reference ends the iteration.
class CompactArrayIter {
 public:
  CompactArrayIter(const CompactDocument* doc, std::span<const uint8_t> refs) : doc_(doc), refs_(refs) {}
  std::optional<CompactValue> next();
  std::optional<OwnedValue> next_owned();
  std::span<const uint8_t> remaining() const { return refs_; }

 private:
  const CompactDocument* doc_;
  std::span<const uint8_t> refs_;
};

// The entries of a compact object: key text (borrowed) and value.
class CompactObjectIter {
 public:
  CompactObjectIter(const CompactDocument* doc, std::span<const uint8_t> refs) : doc_(doc), refs_(refs) {}
  std::optional<std::pair<std::string_view, CompactValue>> next();
  std::span<const uint8_t> remaining() const { return refs_; }

 private:
  const CompactDocument* doc_;
  std::span<const uint8_t> refs_;
};

// The reference at the front of `refs`, which is advanced past it.
// "Invalid value type id: N" for a node type above 12.
IoResult<NodeRef> read_child_ref(std::span<const uint8_t>& refs);

}  // namespace korvane
