#include "engine/src/schema/compact_document.h"

#include <algorithm>
#include <limits>

#include "common/src/fixed_width.h"
#include "common/src/json_reader.h"
#include "common/src/vint.h"
#include "engine/src/tokenizer/pre_tokenized_json.h"

namespace korvane {

namespace {

constexpr size_t kInitialNodeCapacity = 1024;
constexpr size_t kInitialValueCapacity = 4;
constexpr size_t kMaxNodeData = std::numeric_limits<uint32_t>::max();

std::string_view as_chars(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Length-prefixed bytes at `address`; none when they leave the buffer.
// Inlined: every text a document is read by comes through here.
[[gnu::always_inline]] inline std::optional<std::span<const uint8_t>> read_length_prefixed(std::span<const uint8_t> data, uint32_t address) {
  if (address >= data.size()) return std::nullopt;
  std::span<const uint8_t> rest = data.subspan(address);
  auto len = vint_deserialize_one_byte_inline(rest);
  if (!len || *len > rest.size()) return std::nullopt;
  return rest.first(static_cast<size_t>(*len));
}

std::optional<uint64_t> word_at(std::span<const uint8_t> data, uint32_t address) {
  if (size_t{address} + 8 > data.size()) return std::nullopt;
  return load_u64_le(data.data() + address);
}

}  // namespace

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
  if (extra > kMaxNodeData - node_data_.size()) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "document node data exceeds 4294967295 bytes"));
  }
  return {};
}

Result<uint32_t> CompactDocument::start_node(size_t extra) {
  auto room = check_room(extra);
  if (!room) return make_error(KorvaneError::invalid_argument(*room.error().custom_text()));
  return static_cast<uint32_t>(node_data_.size());
}

Result<NodeRef> CompactDocument::write_word_node(NodeType node_type, uint64_t word) {
  uint32_t address = KV_TRY(start_node(8));
  write_u64_le(word, node_data_);
  return NodeRef{node_type, address};
}

Result<NodeRef> CompactDocument::write_bytes_node(NodeType node_type, std::span<const uint8_t> bytes) {
  uint32_t address = KV_TRY(start_node(bytes.size() + kMaxVIntLen));
  vint_serialize_into_vec(bytes.size(), node_data_);
  node_data_.insert(node_data_.end(), bytes.begin(), bytes.end());
  return NodeRef{node_type, address};
}

Result<NodeRef> CompactDocument::write_ip_addr_node(const Ipv6Addr& addr) {
  uint32_t address = KV_TRY(start_node(16));
  node_data_.insert(node_data_.end(), addr.octets.rbegin(), addr.octets.rend());
  return NodeRef{NodeType::IpAddr, address};
}

void CompactDocument::push_child(NodeRef child) {
  child_refs_.push_back(static_cast<uint8_t>(child.node_type));
  vint_serialize_into_vec(child.address, child_refs_);
}

Result<NodeRef> CompactDocument::end_children(NodeType node_type, size_t mark) {
  std::span<const uint8_t> children = std::span<const uint8_t>(child_refs_).subspan(mark);
  auto node = write_bytes_node(node_type, children);
  child_refs_.resize(mark);
  return node;
}

Result<NodeRef> CompactDocument::write_value(const ValueView& value) { return write_nested(value, 0); }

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
    case ValueKind::I64: return write_word_node(NodeType::I64, static_cast<uint64_t>(value.as_i64()));
    case ValueKind::F64: {
      double f = value.as_f64();
      uint64_t bits;
      std::memcpy(&bits, &f, 8);
      return write_word_node(NodeType::F64, bits);
    }
    case ValueKind::DateTime:
      return write_word_node(NodeType::Date, static_cast<uint64_t>(value.as_date().into_timestamp_nanos()));
    case ValueKind::IpAddr: return write_ip_addr_node(value.as_ip_addr());
    case ValueKind::PreTokStr: {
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

Result<void> CompactDocument::push_field_value(uint32_t field, NodeRef node) {
  if (field > std::numeric_limits<uint16_t>::max()) {
    return make_error(KorvaneError::invalid_argument("support only up to u16::MAX field ids"));
  }
  field_values_.push_back(FieldValueAddr{static_cast<uint16_t>(field), static_cast<uint8_t>(node.node_type),
                                         node.address});
  field_kind_mask_ |= field_kind_bit(field, static_cast<uint8_t>(node.node_type));
  return {};
}

CompactDocument CompactDocument::with_nodes_of(std::span<const uint8_t> node_data) {
  CompactDocument document(node_data.size(), kInitialValueCapacity);
  document.node_data_.assign(node_data.begin(), node_data.end());
  return document;
}

void CompactDocument::reset_to_nodes_of(std::span<const uint8_t> node_data) {
  node_data_.assign(node_data.begin(), node_data.end());
  field_values_.clear();
  child_refs_.clear();
  field_kind_mask_ = 0;
}

Result<void> CompactDocument::add_field_view(uint32_t field, const ValueView& value) {
  // Checked first so that a refused field leaves no node bytes behind.
  if (field > std::numeric_limits<uint16_t>::max()) {
    return make_error(KorvaneError::invalid_argument("support only up to u16::MAX field ids"));
  }
  NodeRef node = KV_TRY(write_value(value));
  return push_field_value(field, node);
}

Result<void> CompactDocument::add_field_value(uint32_t field, const OwnedValue& value) {
  return add_field_view(field, value.as_view());
}

std::optional<ValueView> CompactDocument::read_value(CompactValue value) const {
  std::span<const uint8_t> data = node_data_;
  switch (value.node_type) {
    case NodeType::Null: return ValueView::null();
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
          auto parsed = pre_tokenized_from_json(as_chars(*bytes));
          if (!parsed) return std::nullopt;
          return ValueView::pre_tok_owned(std::move(*parsed));
        }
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

OwnedValue CompactDocument::container_to_owned(CompactValue value) const {
  std::optional<ValueView> view = read_value(value);
  return view ? view->to_owned() : OwnedValue::null();
}

std::vector<std::pair<uint32_t, std::vector<CompactValue>>> CompactDocument::values_grouped_by_field() const {
  std::vector<std::pair<uint32_t, CompactValue>> pairs;
  pairs.reserve(field_values_.size());
  for (auto pair : field_values()) pairs.push_back(pair);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<uint32_t, std::vector<CompactValue>>> groups;
  for (const auto& [field, value] : pairs) {
    if (groups.empty() || groups.back().first != field) groups.emplace_back(field, std::vector<CompactValue>{});
    groups.back().second.push_back(value);
  }
  return groups;
}

namespace {

// One member of a document's JSON text under a field of the schema: a node
// already written, or the JSON value still to convert.
struct JsonFieldMember {
  std::string key;
  Field field;
  std::optional<NodeRef> node;
  JsonValue value;
};

}  // namespace

// One pass reads the text: a string given to a text field and an unsigned
// integer given to a u64 field are written as nodes at once, without a JSON
// value in between; the values of other known fields are kept as JSON
// values, and members of unknown names are only read. Once the whole
// text has read as JSON, the members are taken in ascending key order, the
// later of two equal keys winning, so that a field value fails as it would
// in a map of the document.
tl::expected<CompactDocument, DocumentParseError> CompactDocument::parse_json(const Schema& schema,
                                                                             std::string_view text,
                                                                             CompactDocument room) {
  CompactDocument document = std::move(room);
  document.reset_to_nodes_of({});
  std::vector<JsonFieldMember> members;
  members.reserve(schema.num_fields() < 8 ? schema.num_fields() : 8);
  bool node_refused = false;
  JsonReader reader(text, kJsonDefaultDepthLimit);
  auto read_members = [&]() -> JsonResult<void> {
    KV_CHECK(reader.begin_object());
    while (true) {
      std::optional<std::string_view> key = KV_TRY(reader.next_key());
      if (!key) break;
      std::optional<Field> field = schema.field_by_name(*key);
      if (!field) {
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
      JsonFieldMember& member = members.emplace_back(JsonFieldMember{std::string(*key), *field, std::nullopt, {}});
      const FieldTypeKind type = schema.get_field_entry(*field).field_type().kind();
      const JsonKind kind = KV_TRY(reader.peek_kind());
      if (type == FieldTypeKind::Str && kind == JsonKind::String) {
        std::string_view value = KV_TRY(reader.read_string());
        Result<NodeRef> node = document.write_bytes_node(
            NodeType::Str, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
        node_refused |= !node;
        if (node) member.node = *node;
      } else if (type == FieldTypeKind::U64 && kind == JsonKind::Number) {
        JsonNumber number = KV_TRY(reader.read_number());
        if (number.is_u64()) {
          Result<NodeRef> node = document.write_word_node(NodeType::U64, number.u64());
          node_refused |= !node;
          if (node) member.node = *node;
        } else {
          member.value = JsonValue(number);
        }
      } else {
        member.value = KV_TRY(reader.read_value());
      }
    }
    KV_CHECK(reader.end_object());
    return reader.finish();
  };
  if (!read_members()) return tl::unexpected(DocumentParseError::not_json(text));
  // A node the document could not hold fails where the whole-value path
  // below would fail, so that path takes the document over.
  if (node_refused) return parse_json_values(schema, text);
  // Stable: of equal keys the last in the text stays last. A document has a
  // handful of members, which an insertion sort orders without a buffer.
  auto by_key = [](const JsonFieldMember& a, const JsonFieldMember& b) { return a.key < b.key; };
  constexpr size_t kInsertionSorted = 16;
  if (members.size() <= kInsertionSorted) {
    for (size_t i = 1; i < members.size(); ++i) {
      for (size_t j = i; j > 0 && by_key(members[j], members[j - 1]); --j) std::swap(members[j], members[j - 1]);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), by_key);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    JsonFieldMember& member = members[i];
    if (member.node) {
      auto pushed = document.push_field_value(member.field.id, *member.node);
      if (!pushed) return tl::unexpected(DocumentParseError::engine(std::move(pushed).error()));
      continue;
    }
    // Every object of a document reads as a map: keys ascending, the later
    // of two equal keys wins, at every depth.
    sort_keys_later_wins_recursively(member.value);
    KV_CHECK(document.add_json_member(schema, member.field, member.key, std::move(member.value)));
  }
  return document;
}

tl::expected<void, DocumentParseError> CompactDocument::add_json_member(const Schema& schema, Field field,
                                                                        const std::string& key, JsonValue value) {
  const FieldType& field_type = schema.get_field_entry(field).field_type();
  auto add = [&](JsonValue item) -> tl::expected<void, DocumentParseError> {
    auto converted = value_from_json(field_type, std::move(item));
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

tl::expected<CompactDocument, DocumentParseError> CompactDocument::parse_json_values(const Schema& schema,
                                                                                    std::string_view text) {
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

std::optional<CompactValue> CompactArrayIter::next() {
  if (refs_.empty()) return std::nullopt;
  auto ref = read_child_ref(refs_);
  if (!ref) {
    refs_ = {};
    return std::nullopt;
  }
  return CompactValue{doc_, ref->node_type, ref->address};
}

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
  auto value_ref = read_child_ref(refs_);
  if (!key || key_ref->node_type != NodeType::Str || !value_ref) {
    refs_ = {};
    return std::nullopt;
  }
  return std::pair{as_chars(*key), CompactValue{doc_, value_ref->node_type, value_ref->address}};
}

}  // namespace korvane
