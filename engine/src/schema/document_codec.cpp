/*
 * Turns a document into one stored record and back. A record is a VInt count, then per value a
 * 4-byte little-endian field id, a code and a payload. Writing keeps the values of stored fields
 * and copies node bytes unchanged where node and record agree on the layout; other values go
 * through a view and serialize_value. Reading moves a cursor over the record once and appends each
 * value to a fresh document, children before their container. A failed read drops that document,
 * while a failed write can leave partial bytes at the end of the output.
 */
#include "engine/src/schema/document_codec.h"

#include <cstring>
#include <string>

#include "common/src/fixed_width.h"
#include "common/src/json_reader.h"
#include "common/src/utf8.h"
#include "common/src/vint.h"
#include "engine/src/schema/term_value.h"
#include "engine/src/tokenizer/pre_tokenized_json.h"

namespace korvane {

namespace {

// Counts are written ahead of the entries they announce, so a difference shows only once the
// entries are in the output. The caller then has bytes no reader could follow and must discard
// them.
IoError count_mismatch(uint64_t announced, uint64_t written) {
  return IoError::custom(IoErrorKind::Other, "Unexpected number of entries written to serializer, expected " +
                                                 std::to_string(announced) + " entries, got " +
                                                 std::to_string(written) + " entries");
}

void put_code(StoredCode code, std::vector<uint8_t>& out) { out.push_back(static_cast<uint8_t>(code)); }

// Shifting makes the order little-endian on every host: the word 0x0102 becomes 02 01 and six
// zeros. Code and word are gathered in one local array so that the output grows once.
void put_code_and_word(StoredCode code, uint64_t word, std::vector<uint8_t>& out) {
  uint8_t bytes[9];
  bytes[0] = static_cast<uint8_t>(code);
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<uint8_t>(word >> (8 * i));
  out.insert(out.end(), bytes, bytes + 9);
}

void put_length_prefixed(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  vint_serialize_into_vec(bytes.size(), out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_code_and_bytes(StoredCode code, std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  put_code(code, out);
  put_length_prefixed(bytes, out);
}

std::span<const uint8_t> as_byte_span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Appends code and payload, without a field id, so it serves both top-level values and the
// elements of containers, which it reaches by recursion. On an error the bytes appended so far
// stay in the output.
IoResult<void> BinaryDocumentSerializer::serialize_value(const ValueView& value, std::vector<uint8_t>& out) {
  switch (value.kind()) {
    case ValueKind::Null: put_code(StoredCode::Null, out); return {};
    case ValueKind::String: put_code_and_bytes(StoredCode::Str, value.as_bytes(), out); return {};
    case ValueKind::Facet: put_code_and_bytes(StoredCode::Facet, value.as_bytes(), out); return {};
    case ValueKind::Bytes: put_code_and_bytes(StoredCode::Bytes, value.as_bytes(), out); return {};
    case ValueKind::U64: put_code_and_word(StoredCode::U64, value.as_u64(), out); return {};
    case ValueKind::I64: put_code_and_word(StoredCode::I64, static_cast<uint64_t>(value.as_i64()), out); return {};
    // The stored word is the f64_to_u64 mapping, not the raw bits that a node holds. This is why
    // node_payload does not offer F64 nodes for copying.
    case ValueKind::F64: put_code_and_word(StoredCode::F64, f64_to_u64(value.as_f64()), out); return {};
    case ValueKind::DateTime:
      put_code_and_word(StoredCode::Date, static_cast<uint64_t>(value.as_date().into_timestamp_nanos()), out);
      return {};
    case ValueKind::Bool:
      put_code(StoredCode::Bool, out);
      out.push_back(value.as_bool() ? 1 : 0);
      return {};
    case ValueKind::IpAddr: {
      put_code(StoredCode::IpAddr, out);
      Ipv6Addr addr = value.as_ip_addr();
      // Going through the octets backwards stores the address as a little-endian number; the
      // reader fills octets[15] first to undo it.
      out.insert(out.end(), addr.octets.rbegin(), addr.octets.rend());
      return {};
    }
    case ValueKind::PreTokStr: {
      put_code(StoredCode::Extended, out);
      out.push_back(kPreTokenizedExtension);
      // Rare: write_document copies a compact document's pre-tokenized
      // text as the JSON it already holds.
      std::string json;
      // The JSON text is built first because its length has to stand in front of it.
      append_pre_tokenized_json(json, value.as_pre_tok());
      put_length_prefixed(as_byte_span(json), out);
      return {};
    }
    case ValueKind::Array: {
      put_code(StoredCode::Array, out);
      // The count goes out before any element is visited, so it comes from container_len and is
      // checked against what the iterator really yields.
      uint64_t announced = value.container_len();
      vint_serialize_into_vec(announced, out);
      uint64_t written = 0;
      ArrayIter iter = value.array_iter();
      while (auto element = iter.next()) {
        KV_CHECK(serialize_value(*element, out));
        ++written;
      }
      if (written != announced) return make_error(count_mismatch(announced, written));
      return {};
    }
    case ValueKind::Object: {
      put_code(StoredCode::Object, out);
      // Keys and values count as items of their own: an object of 3 entries announces 6. The
      // reader refuses an odd number here.
      uint64_t announced = uint64_t{value.container_len()} * 2;
      vint_serialize_into_vec(announced, out);
      uint64_t written = 0;
      ObjectIter iter = value.object_iter();
      while (auto entry = iter.next()) {
        // A key carries its own Str code like any string value, and the reader insists on finding
        // that code before each key.
        put_code_and_bytes(StoredCode::Str, as_byte_span(entry->first), out);
        KV_CHECK(serialize_value(entry->second, out));
        written += 2;
      }
      if (written != announced) return make_error(count_mismatch(announced, written));
      return {};
    }
    // Nothing is written under this kind. The reader still accepts its code and turns such a value
    // into ordinary object nodes.
    case ValueKind::JSONObject: break;
  }
  return make_error(IoError::custom(IoErrorKind::Other, "a view has no JSONObject kind"));
}

namespace {

// A stored value that its node already holds as payload: texts and bytes
// (length and bytes), pre-tokenized text (its JSON, length-prefixed), the
// words of integers and dates. Other kinds are NotCopyable, left to
// serialize_value; a node outside the document's data is Unreadable.
struct NodePayload {
  enum class State : uint8_t { Copyable, NotCopyable, Unreadable };
  // Kinds that node_payload does not handle keep this default and so take the slower way through a
  // view.
  State state = State::NotCopyable;
  // The code, and for pre-tokenized text its extension byte.
  uint8_t code[2] = {0, 0};
  // Two only for pre-tokenized text, whose extension byte follows the code.
  uint8_t code_len = 1;
  // Borrows the document's node data, so the document must not change before the payload has been
  // copied out.
  std::span<const uint8_t> payload;

  // Field id, code and payload.
  size_t stored_len() const { return 4 + code_len + payload.size(); }
};

// Decides from the node type whether the bytes at the address can go into a record as they are,
// and finds their extent. It checks bounds before it forms a span, so an address outside the data
// gives Unreadable and not an invalid access.
[[gnu::always_inline]] inline NodePayload node_payload(std::span<const uint8_t> data, const CompactValue& compact) {
  NodePayload node;
  switch (compact.node_type) {
    case NodeType::Str:
    case NodeType::Facet:
    case NodeType::Bytes:
    case NodeType::PreTokStr: {
      if (compact.address >= data.size()) {
        node.state = NodePayload::State::Unreadable;
        return node;
      }
      std::span<const uint8_t> rest = data.subspan(compact.address);
      const size_t before = rest.size();
      auto len = vint_deserialize_one_byte_inline(rest);
      if (!len || *len > rest.size()) {
        node.state = NodePayload::State::Unreadable;
        return node;
      }
      // The payload starts at the length prefix, not at the text, since the record wants both. The
      // prefix size is how far decoding moved: with 20 bytes left before and 19 after, a text of 5
      // bytes gives 20 - 19 + 5 = 6.
      node.payload = data.subspan(compact.address, before - rest.size() + static_cast<size_t>(*len));
      switch (compact.node_type) {
        case NodeType::Str: node.code[0] = static_cast<uint8_t>(StoredCode::Str); break;
        case NodeType::Facet: node.code[0] = static_cast<uint8_t>(StoredCode::Facet); break;
        case NodeType::Bytes: node.code[0] = static_cast<uint8_t>(StoredCode::Bytes); break;
        default:
          node.code[0] = static_cast<uint8_t>(StoredCode::Extended);
          node.code[1] = kPreTokenizedExtension;
          node.code_len = 2;
          break;
      }
      node.state = NodePayload::State::Copyable;
      return node;
    }
    case NodeType::U64:
    case NodeType::I64:
    case NodeType::Date: {
      // Widened before adding, because a 32-bit sum could wrap: address 4294967295 plus 8 would
      // become 7 and pass the check.
      if (size_t{compact.address} + 8 > data.size()) {
        node.state = NodePayload::State::Unreadable;
        return node;
      }
      // Node and record both keep these words as 8 little-endian bytes, so no conversion is
      // needed.
      node.payload = data.subspan(compact.address, 8);
      node.code[0] = static_cast<uint8_t>(compact.node_type == NodeType::U64   ? StoredCode::U64
                                          : compact.node_type == NodeType::I64 ? StoredCode::I64
                                                                               : StoredCode::Date);
      node.state = NodePayload::State::Copyable;
      return node;
    }
    // These nodes differ from their stored form. A Bool lives in the address and has no bytes, F64
    // uses another word, and a container lists addresses that mean nothing outside this document.
    // IpAddr nodes also go through a view.
    default: return node;
  }
}

// Writes field id, code and payload at `to`, which has stored_len() bytes.
uint8_t* put_node_payload(uint32_t field, const NodePayload& node, uint8_t* to) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(field >> (8 * i));
  to[4] = node.code[0];
  // Written even when the code is one byte long; the payload copy below then overwrites it. That
  // stays within the room, as a copyable payload has at least its length prefix or a full word.
  to[5] = node.code[1];
  to += 4 + node.code_len;
  std::memcpy(to, node.payload.data(), node.payload.size());
  return to + node.payload.size();
}

IoError unreadable_node() { return IoError::custom(IoErrorKind::Other, "a document node could not be read"); }

// Works in two passes, because the count of stored values must come before the values. The first
// pass counts and collects up to kInPlaceValues payloads; if all of them can be copied, the record
// is written from those, otherwise a second pass goes over the values again.
template <class IsStored>
IoResult<void> write_stored_values(const IsStored& is_stored, const CompactDocument& document,
                                   std::vector<uint8_t>& out) {
  std::span<const FieldValueAddr> addrs = document.field_value_addrs();
  const std::span<const uint8_t> data = document.node_data();
  // Usually a document has few stored values, each copied straight from its
  // node: the record then takes its room once and is written in place.
  constexpr size_t kInPlaceValues = 8;
  NodePayload nodes[kInPlaceValues];
  uint32_t fields[kInPlaceValues];
  uint64_t announced = 0;
  size_t record_len = 0;
  // Turns false for good at the first value that cannot be copied, or at the ninth stored value.
  // The rest are then only counted, and the collected nodes and record_len are no longer used.
  // With no stored value it stays true and the record is just the count 0.
  bool in_place = true;
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (!is_stored(addrs[i].field)) continue;
    if (in_place && announced < kInPlaceValues) {
      const auto [field, compact] = document.field_value(i);
      nodes[announced] = node_payload(data, compact);
      fields[announced] = field;
      // An unreadable node also clears the flag, which leaves it to the second pass to report the
      // error.
      in_place = nodes[announced].state == NodePayload::State::Copyable;
      record_len += nodes[announced].stored_len();
    } else {
      in_place = false;
    }
    ++announced;
  }
  if (in_place) {
    uint8_t count[kMaxVIntLen];
    const size_t count_len = vint_encode(announced, count);
    const size_t at = out.size();
    // The exact size is known: a U64 takes 4 + 1 + 8 = 13 bytes and a 5-byte string 4 + 1 + 6 =
    // 11, so with a one-byte count the record is 25 bytes. The write pointer is taken after this
    // call because resizing may move the buffer.
    out.resize(at + count_len + record_len);
    uint8_t* to = out.data() + at;
    std::memcpy(to, count, count_len);
    to += count_len;
    for (size_t i = 0; i < announced; ++i) to = put_node_payload(fields[i], nodes[i], to);
    return {};
  }
  // From here values are appended one by one, behind whatever the output held before. An error
  // below leaves this count and the earlier values in place.
  vint_serialize_into_vec(announced, out);
  uint64_t written = 0;
  for (size_t i = 0; i < addrs.size(); ++i) {
    if (!is_stored(addrs[i].field)) continue;
    const auto [field, compact] = document.field_value(i);
    const NodePayload node = node_payload(data, compact);
    if (node.state == NodePayload::State::Unreadable) return make_error(unreadable_node());
    if (node.state == NodePayload::State::Copyable) {
      const size_t at = out.size();
      out.resize(at + node.stored_len());
      put_node_payload(field, node, out.data() + at);
    } else {
      // Reached for kinds whose stored form must be built. The view borrows from the document,
      // which stays unchanged during the call.
      std::optional<ValueView> view = document.read_value(compact);
      if (!view) return make_error(unreadable_node());
      write_u32_le(field, out);
      KV_CHECK(BinaryDocumentSerializer::serialize_value(*view, out));
    }
    ++written;
  }
  // Both passes ask the same predicate, so the counts agree as long as its answer for a field does
  // not change between them.
  if (written != announced) return make_error(count_mismatch(announced, written));
  return {};
}

}  // namespace

// Keeps one flag per field, in the order in which the schema lists its fields, so that writing
// many documents needs no schema lookup per value. The flags are a snapshot: a field added to the
// schema later is not in them.
StoredFieldSet::StoredFieldSet(const Schema& schema) {
  stored_.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) stored_.push_back(entry.is_stored() ? 1 : 0);
}

// Looks every value's field up in the schema. A field id the schema does not know counts as not
// stored, so its values are left out without an error.
IoResult<void> BinaryDocumentSerializer::write_document(const Schema& schema, const CompactDocument& document,
                                                        std::vector<uint8_t>& out) {
  return write_stored_values(
      [&](uint16_t field) {
        const FieldEntry* entry = schema.find_field_entry(Field(field));
        return entry != nullptr && entry->is_stored();
      },
      document, out);
}

// Writes the same kind of record but answers from the prepared flags. The set must have been built
// from the schema the document's field ids belong to.
IoResult<void> BinaryDocumentSerializer::write_document(const StoredFieldSet& stored, const CompactDocument& document,
                                                        std::vector<uint8_t>& out) {
  return write_stored_values([&](uint16_t field) { return stored.contains(field); }, document, out);
}

namespace {

using DecodeResult = tl::expected<NodeRef, DeserializeError>;

tl::unexpected<DeserializeError> corrupted(IoError error) {
  return tl::unexpected(DeserializeError::corrupted_value(std::move(error)));
}

tl::unexpected<DeserializeError> corrupted(std::string text) { return corrupted(IoError::invalid_data(std::move(text))); }

// Reads one record front to back, writing every value straight into the
// document's nodes. Owned by read_document for one call.
class RecordReader {
 public:
  // Borrows the record and the document, so both must outlive the reader. The version affects only
  // how dates are read.
  RecordReader(std::span<const uint8_t> bytes, uint32_t store_version, CompactDocument& document)
      : rest_(bytes), store_version_(store_version), document_(document) {}

  size_t remaining() const { return rest_.size(); }

  tl::expected<uint64_t, DeserializeError> read_vint() {
    auto value = vint_deserialize(rest_);
    if (!value) return corrupted(value.error());
    return *value;
  }

  tl::expected<uint32_t, DeserializeError> read_u32() {
    if (rest_.size() < 4) return consume_all_and_fail();
    uint32_t value = load_u32_le(rest_.data());
    rest_ = rest_.subspan(4);
    return value;
  }

  // Takes one code byte, or two for code 7, whose second byte names the extended type. The numbers
  // must agree with the StoredCode values the writer emits, or existing records would be read as
  // other kinds.
  tl::expected<ValueKind, DeserializeError> read_value_type() {
    if (rest_.empty()) return consume_all_and_fail();
    uint8_t code = rest_[0];
    rest_ = rest_.subspan(1);
    switch (code) {
      case 0: return ValueKind::String;
      case 1: return ValueKind::U64;
      case 2: return ValueKind::I64;
      case 3: return ValueKind::Facet;
      case 4: return ValueKind::Bytes;
      case 5: return ValueKind::DateTime;
      case 6: return ValueKind::F64;
      case 7: {
        if (rest_.empty()) return consume_all_and_fail();
        uint8_t extension = rest_[0];
        rest_ = rest_.subspan(1);
        if (extension == kPreTokenizedExtension) return ValueKind::PreTokStr;
        return corrupted("No extended field type is associated with code " + std::to_string(extension));
      }
      case 8: return ValueKind::JSONObject;
      case 9: return ValueKind::Bool;
      case 10: return ValueKind::IpAddr;
      case 11: return ValueKind::Null;
      case 12: return ValueKind::Array;
      case 13: return ValueKind::Object;
      default: return corrupted("No field type is associated with code " + std::to_string(code));
    }
  }

  // Reads the payload that follows a type code and returns the reference of the node written for
  // it; the caller lists that under a field or in a container. The depth is the number of
  // containers around the value, 0 at the top.
  DecodeResult read_value(ValueKind kind, size_t depth) {
    switch (kind) {
      case ValueKind::Null: return CompactDocument::null_node();
      case ValueKind::String: {
        auto text = KV_TRY(read_text());
        return node(document_.write_bytes_node(NodeType::Str, text));
      }
      case ValueKind::Facet: {
        auto text = KV_TRY(read_text());
        return node(document_.write_bytes_node(NodeType::Facet, text));
      }
      case ValueKind::Bytes: {
        auto bytes = KV_TRY(read_length_prefixed());
        return node(document_.write_bytes_node(NodeType::Bytes, bytes));
      }
      case ValueKind::U64: return node(document_.write_word_node(NodeType::U64, KV_TRY(read_word())));
      case ValueKind::I64: return node(document_.write_word_node(NodeType::I64, KV_TRY(read_word())));
      case ValueKind::F64: {
        // Undoes f64_to_u64, then takes the raw bits, which is the form an F64 node holds.
        double value = u64_to_f64(KV_TRY(read_word()));
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return node(document_.write_word_node(NodeType::F64, bits));
      }
      case ValueKind::DateTime: {
        int64_t count = static_cast<int64_t>(KV_TRY(read_word()));
        // Version 1 stores count microseconds while nodes hold nanoseconds: 1500000 becomes
        // 1500000000. A count that DateTime cannot represent is refused.
        if (store_version_ == 1) {
          std::optional<DateTime> date = DateTime::from_timestamp_micros(count);
          if (!date) return corrupted("date of " + std::to_string(count) + " microseconds is out of range");
          count = date->into_timestamp_nanos();
        }
        return node(document_.write_word_node(NodeType::Date, static_cast<uint64_t>(count)));
      }
      case ValueKind::Bool: {
        if (rest_.empty()) return consume_all_and_fail();
        uint8_t byte = rest_[0];
        rest_ = rest_.subspan(1);
        if (byte > 1) return corrupted("invalid bool value on deserialization, data corrupted");
        return CompactDocument::bool_node(byte == 1);
      }
      case ValueKind::IpAddr: {
        if (rest_.size() < 16) return consume_all_and_fail();
        Ipv6Addr addr;
        for (int i = 0; i < 16; ++i) addr.octets[15 - i] = rest_[i];
        rest_ = rest_.subspan(16);
        return node(document_.write_ip_addr_node(addr));
      }
      case ValueKind::PreTokStr: {
        auto text = KV_TRY(read_text());
        std::string_view json(reinterpret_cast<const char*>(text.data()), text.size());
        // Checked here so that the document only holds readable nodes.
        if (!pre_tokenized_from_json(json)) return corrupted("Failed to parse string data as PreTokenizedString.");
        return node(document_.write_bytes_node(NodeType::PreTokStr, text));
      }
      case ValueKind::Array: {
        // Refusing here also bounds the recursion, so a record of endlessly nested arrays cannot
        // exhaust the stack.
        if (depth >= kMaxStoredNesting) return corrupted("stored value nested deeper than 128 levels");
        uint64_t count = KV_TRY(read_vint());
        size_t mark = document_.begin_children();
        // The count reserves nothing. Each element needs at least a code byte, so a count larger
        // than the record fails as soon as the bytes run out.
        for (uint64_t i = 0; i < count; ++i) {
          ValueKind element_kind = KV_TRY(read_value_type());
          // An inner container is finished inside this call before its reference is pushed, which
          // keeps the marks properly nested and puts children ahead of their parent.
          NodeRef element = KV_TRY(read_value(element_kind, depth + 1));
          document_.push_child(element);
        }
        return node(document_.end_children(NodeType::Array, mark));
      }
      case ValueKind::Object: {
        if (depth >= kMaxStoredNesting) return corrupted("stored value nested deeper than 128 levels");
        uint64_t items = KV_TRY(read_vint());
        if (items % 2 != 0) return corrupted("object with an odd item count " + std::to_string(items));
        size_t mark = document_.begin_children();
        for (uint64_t i = 0; i < items; i += 2) {
          ValueKind key_kind = KV_TRY(read_value_type());
          // Only the type code tells a key from a value, so any other kind here means the items
          // are out of step.
          if (key_kind != ValueKind::String) {
            return tl::unexpected(DeserializeError::type_mismatch(ValueKind::String, key_kind));
          }
          auto key = KV_TRY(read_text());
          NodeRef key_node = KV_TRY(node(document_.write_bytes_node(NodeType::Str, key)));
          document_.push_child(key_node);
          ValueKind value_kind = KV_TRY(read_value_type());
          NodeRef value_node = KV_TRY(read_value(value_kind, depth + 1));
          document_.push_child(value_node);
        }
        return node(document_.end_children(NodeType::Object, mark));
      }
      case ValueKind::JSONObject: {
        // This kind has no length prefix. The parser is given everything left in the record, and
        // the end of the JSON object decides where the value ends.
        std::string_view text(reinterpret_cast<const char*>(rest_.data()), rest_.size());
        JsonReader reader(text, kJsonDefaultDepthLimit);
        auto kind_ahead = reader.peek_kind();
        if (!kind_ahead) return corrupted(kind_ahead.error().to_text());
        // Checked before parsing, so that as_object below has an object to return.
        if (*kind_ahead != JsonKind::Object) return corrupted("stored JSON value is not an object");
        auto json = reader.read_value();
        if (!json) return corrupted(json.error().to_text());
        // Moves past just the JSON text, so the next field id is read from the byte after it.
        rest_ = rest_.subspan(reader.offset());
        // Kept in a named variable because the view passed to write_value borrows from it.
        OwnedValue value = OwnedValue::from_json_object(std::move(*json->as_object()));
        return node(document_.write_value(value.as_view()));
      }
    }
    return corrupted("unknown value kind");
  }

 private:
  // The error of a fixed-width read that runs out of bytes.
  tl::unexpected<DeserializeError> consume_all_and_fail() {
    // Leaves nothing to read, so remaining() is 0 after a short read.
    rest_ = {};
    return corrupted(IoError::unexpected_eof());
  }

  tl::expected<uint64_t, DeserializeError> read_word() {
    if (rest_.size() < 8) return consume_all_and_fail();
    uint64_t word = load_u64_le(rest_.data());
    rest_ = rest_.subspan(8);
    return word;
  }

  tl::expected<std::span<const uint8_t>, DeserializeError> read_length_prefixed() {
    uint64_t len = KV_TRY(read_vint());
    // Compared as 64 bits before the cast to size_t, so a huge length is refused and not cut down
    // to a small one.
    if (len > rest_.size()) return consume_all_and_fail();
    std::span<const uint8_t> bytes = rest_.first(static_cast<size_t>(len));
    rest_ = rest_.subspan(static_cast<size_t>(len));
    return bytes;
  }

  // The result points into the record. It becomes independent of it once write_bytes_node has
  // copied it into the document.
  tl::expected<std::span<const uint8_t>, DeserializeError> read_text() {
    auto bytes = KV_TRY(read_length_prefixed());
    if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      return corrupted("stream did not contain valid UTF-8");
    }
    return bytes;
  }

  // Node data past 4 GiB cannot come from a record a store holds.
  static DecodeResult node(Result<NodeRef> written) {
    if (!written) return corrupted(IoError::invalid_data(written.error().message()));
    return *written;
  }

  std::span<const uint8_t> rest_;
  uint32_t store_version_;
  CompactDocument& document_;
};

}  // namespace

// Builds the document locally and returns it only when every announced value was read. Any failure
// returns early and drops it, along with child references of containers left unfinished.
tl::expected<CompactDocument, DeserializeError> BinaryDocumentDeserializer::read_document(
    std::span<const uint8_t> record, uint32_t store_version) {
  CompactDocument document;
  RecordReader reader(record, store_version, document);
  uint64_t count = KV_TRY(reader.read_vint());
  // Every value takes at least five bytes, so a damaged count reserves no more than the record.
  document.reserve_values(static_cast<size_t>(std::min<uint64_t>(count, reader.remaining() / 5)));
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t field = KV_TRY(reader.read_u32());
    // Refused before the value is decoded: 65535 passes and 65536 does not, since a value entry
    // holds its field id in 16 bits.
    if (field > 0xFFFF) return corrupted("support only up to u16::MAX field ids, found field " + std::to_string(field));
    ValueKind kind = KV_TRY(reader.read_value_type());
    NodeRef node = KV_TRY(reader.read_value(kind, 0));
    auto pushed = document.push_field_value(field, node);
    if (!pushed) return corrupted(IoError::invalid_data(pushed.error().message()));
  }
  return document;
}

}  // namespace korvane
