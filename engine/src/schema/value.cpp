/*
 * Moves document values between JSON, an owned tree and borrowed views. JSON becomes an OwnedValue
 * tree, which can be written back as JSON, printed, compared or seen through a ValueView. A view
 * holds a kind plus a pointer or words, and its document pointer tells which of two container
 * layouts it covers: null for owned vectors, set for encoded child references. The array and
 * object iterators take over that pointer and yield further views, so code that walks a value
 * needs no case for the layout. to_owned walks the same iterators to build a tree again.
 */
#include "engine/src/schema/value.h"

#include <cstring>

#include "common/src/base64.h"
#include "common/src/number_text.h"
#include "common/src/rfc3339.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/tokenizer/pre_tokenized_json.h"

namespace korvane {

OwnedValue OwnedValue::array(Array values) { return OwnedValue(Data(std::in_place_index<10>, std::move(values))); }

OwnedValue OwnedValue::object(Object entries) {
  return OwnedValue(Data(std::in_place_index<11>, std::move(entries)));
}

// Recurses once per nesting level and consumes its input, so strings are moved, not copied. Array
// order is kept.
OwnedValue OwnedValue::from_json_value(JsonValue value) {
  switch (value.kind()) {
    case JsonKind::Null: return null();
    case JsonKind::Bool: return boolean(*value.as_bool());
    case JsonKind::Number: {
      const JsonNumber& number = *value.as_number();
      // The signed test must come first: 5 becomes I64, 9223372036854775808 does not fit and
      // becomes U64, and 1.5 fails both tests and becomes F64.
      if (auto as_i64 = number.as_i64()) return i64(*as_i64);
      if (number.is_u64()) return u64(number.u64());
      return f64(number.as_f64());
    }
    case JsonKind::String: {
      std::string& text = *value.as_string();
      // The digit test spares other text a parse attempt. A string such as "42 apples" enters the
      // branch, fails to parse and stays a Str.
      if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        if (auto date_value = parse_rfc3339(text)) return date(*date_value);
      }
      return str(std::move(text));
    }
    case JsonKind::Array: {
      JsonArray& elements = *value.as_array();
      Array values;
      values.reserve(elements.size());
      for (JsonValue& element : elements) values.push_back(from_json_value(std::move(element)));
      return array(std::move(values));
    }
    case JsonKind::Object: return from_json_object(std::move(*value.as_object()));
  }
  return null();
}

OwnedValue OwnedValue::from_json_object(JsonObject object) {
  // Sorting also drops the earlier of equal keys, so it comes before the reserve and the loop:
  // {"b":1,"a":2,"b":3} yields a with 2, then b with 3.
  object.sort_keys_later_wins();
  Object entries;
  entries.reserve(object.size());
  for (JsonMember& member : object.members()) {
    entries.push_back(OwnedEntry{std::move(member.key), from_json_value(std::move(member.value))});
  }
  return OwnedValue::object(std::move(entries));
}

// Type and ValueKind number their cases differently (Array is 10 in one and 11 in the other), so
// each case is mapped by name, not cast. The dereferences hold because type() is the index of the
// active alternative. Text, bytes and containers are borrowed, while numbers, dates and addresses
// are copied into the view.
ValueView OwnedValue::as_view() const {
  switch (type()) {
    case Type::Null: return ValueView::null();
    case Type::Str: return ValueView::str(*as_str());
    case Type::PreTokStr: return ValueView::pre_tok(as_pre_tok());
    case Type::U64: return ValueView::u64(*as_u64());
    case Type::I64: return ValueView::i64(*as_i64());
    case Type::F64: return ValueView::f64(*as_f64());
    case Type::Bool: return ValueView::boolean(*as_bool());
    case Type::Date: return ValueView::date(*as_date());
    case Type::Facet: return ValueView::facet(as_facet()->encoded_str());
    case Type::Bytes: return ValueView::bytes(*as_bytes());
    case Type::Array: return ValueView::owned_array(*as_array());
    case Type::Object: return ValueView::owned_object(*as_object());
    case Type::IpAddr: return ValueView::ip_addr(*as_ip_addr());
  }
  return ValueView::null();
}

std::optional<ValueView> OwnedValue::as_leaf() const {
  if (type() == Type::Array || type() == Type::Object) return std::nullopt;
  return as_view();
}

void OwnedValue::serialize_json(JsonWriter& writer) const {
  switch (type()) {
    case Type::Null: writer.null_value(); return;
    case Type::Str: writer.string_value(*as_str()); return;
    // The text is already JSON, so it goes out raw; as a string value it would be quoted and
    // escaped.
    case Type::PreTokStr: writer.raw_value(pre_tokenized_to_json(*as_pre_tok())); return;
    case Type::U64: writer.u64_value(*as_u64()); return;
    case Type::I64: writer.i64_value(*as_i64()); return;
    case Type::F64: writer.f64_value(*as_f64()); return;
    case Type::Bool: writer.bool_value(*as_bool()); return;
    case Type::Date: writer.string_value(as_date()->diagnostic()); return;
    case Type::Facet: writer.string_value(as_facet()->to_path_string()); return;
    case Type::Bytes: writer.string_value(base64_encode(*as_bytes())); return;
    case Type::Array:
      writer.begin_array();
      for (const OwnedValue& element : *as_array()) element.serialize_json(writer);
      writer.end_array();
      return;
    case Type::Object:
      writer.begin_object();
      for (const OwnedEntry& entry : *as_object()) {
        writer.key(entry.key);
        entry.value.serialize_json(writer);
      }
      writer.end_object();
      return;
    case Type::IpAddr: writer.string_value(ip_addr_json_text(*as_ip_addr())); return;
  }
}

namespace {

// Indexed by OwnedValue::Type, so the order must follow that enum: Date is 7 and picks the eighth
// name.
constexpr const char* kTypeNames[] = {"Null",  "Str",  "PreTokStr", "U64",   "I64",    "F64",   "Bool",
                                      "Date",  "Facet", "Bytes",    "Array", "Object", "IpAddr"};

// Bytes print as decimal numbers: 0x01 0xFF gives [1, 255], and no bytes give [].
void append_byte_list(std::string& out, std::span<const uint8_t> bytes) {
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out.push_back(']');
}

}  // namespace

void OwnedValue::append_debug(std::string& out) const {
  // Null prints without parentheses, so it leaves before the opening one is written.
  if (type() == Type::Null) {
    out += "Null";
    return;
  }
  out += kTypeNames[static_cast<size_t>(type())];
  out.push_back('(');
  switch (type()) {
    case Type::Null: break;
    case Type::Str: out += debug_quote(*as_str()); break;
    case Type::PreTokStr: out += as_pre_tok()->debug_text(); break;
    case Type::U64: append_u64(out, *as_u64()); break;
    case Type::I64: append_i64(out, *as_i64()); break;
    case Type::F64: append_f64_debug(out, *as_f64()); break;
    case Type::Bool: out += *as_bool() ? "true" : "false"; break;
    case Type::Date: out += as_date()->diagnostic(); break;
    case Type::Facet: out += as_facet()->debug_text(); break;
    case Type::Bytes: append_byte_list(out, *as_bytes()); break;
    case Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const OwnedValue& element : *as_array()) {
        if (!first) out += ", ";
        first = false;
        element.append_debug(out);
      }
      out.push_back(']');
      break;
    }
    case Type::Object: {
      out.push_back('[');
      bool first = true;
      for (const OwnedEntry& entry : *as_object()) {
        if (!first) out += ", ";
        first = false;
        out.push_back('(');
        out += debug_quote(entry.key);
        out += ", ";
        entry.value.append_debug(out);
        out.push_back(')');
      }
      out.push_back(']');
      break;
    }
    case Type::IpAddr: append_ipv6_text(out, *as_ip_addr()); break;
  }
  out.push_back(')');
}

std::string OwnedValue::debug_text() const {
  std::string out;
  append_debug(out);
  return out;
}

bool OwnedValue::operator==(const OwnedValue& other) const {
  if (type() != other.type()) return false;
  // Variant equality would use floating-point ==, under which NaN differs from itself. Floats
  // inside arrays and objects get the same treatment, since comparing their elements comes back to
  // this operator.
  if (type() == Type::F64) {
    return std::memcmp(as_f64(), other.as_f64(), sizeof(double)) == 0;
  }
  return data_ == other.data_;
}

double ValueView::as_f64() const {
  double value;
  std::memcpy(&value, &words_[0], 8);
  return value;
}

Ipv6Addr ValueView::as_ip_addr() const {
  Ipv6Addr addr;
  std::memcpy(addr.octets.data(), words_, 16);
  return addr;
}

// The word holds the bit pattern, not a converted number, so -0.0 keeps its sign when as_f64
// copies it back.
ValueView ValueView::f64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return word_view(ValueKind::F64, bits);
}

// The octets fill both words in memory order and as_ip_addr copies them back the same way, so the
// host's byte order does not matter.
ValueView ValueView::ip_addr(const Ipv6Addr& addr) {
  ValueView view(ValueKind::IpAddr);
  std::memcpy(view.words_, addr.octets.data(), 16);
  return view;
}

// Only the pointer is kept, so the string must outlive this view and its copies.
ValueView ValueView::pre_tok(const PreTokenizedString* borrowed) {
  ValueView view(ValueKind::PreTokStr);
  view.span_.data = borrowed;
  return view;
}

// The data pointer aims into the shared allocation, so as_pre_tok reads both forms alike. Copies
// of the view share that allocation, and their pointers stay valid until the last copy goes.
ValueView ValueView::pre_tok_owned(PreTokenizedString owned) {
  ValueView view(ValueKind::PreTokStr);
  view.pre_tok_owned_ = std::make_shared<const PreTokenizedString>(std::move(owned));
  view.span_.data = view.pre_tok_owned_.get();
  return view;
}

// doc_ stays null, which tells the iterators and container_len that the span size counts elements
// and not bytes.
ValueView ValueView::owned_array(const OwnedValue::Array& values) {
  ValueView view(ValueKind::Array);
  view.span_ = {values.data(), values.size()};
  return view;
}

ValueView ValueView::owned_object(const OwnedValue::Object& entries) {
  ValueView view(ValueKind::Object);
  view.span_ = {entries.data(), entries.size()};
  return view;
}

// Requires a non-null doc, or the iterators would take the reference bytes for OwnedValue objects.
// Here the span size is in bytes.
ValueView ValueView::compact_array(const CompactDocument* doc, std::span<const uint8_t> refs) {
  ValueView view(ValueKind::Array);
  view.doc_ = doc;
  view.span_ = {refs.data(), refs.size()};
  return view;
}

ValueView ValueView::compact_object(const CompactDocument* doc, std::span<const uint8_t> refs) {
  ValueView view(ValueKind::Object);
  view.doc_ = doc;
  view.span_ = {refs.data(), refs.size()};
  return view;
}

// Another kind gives a default iterator, whose equal null pointers make the first next() return
// none.
ArrayIter ValueView::array_iter() const {
  ArrayIter iter;
  if (kind_ != ValueKind::Array) return iter;
  iter.doc_ = doc_;
  if (doc_ == nullptr) {
    iter.owned_ = static_cast<const OwnedValue*>(span_.data);
    iter.owned_end_ = iter.owned_ + span_.size;
  } else {
    // as_bytes only repackages the pointer and size, so it serves here although the kind is not
    // Bytes.
    iter.refs_ = as_bytes();
  }
  return iter;
}

ObjectIter ValueView::object_iter() const {
  ObjectIter iter;
  if (kind_ != ValueKind::Object) return iter;
  iter.doc_ = doc_;
  if (doc_ == nullptr) {
    iter.owned_ = static_cast<const OwnedEntry*>(span_.data);
    iter.owned_end_ = iter.owned_ + span_.size;
  } else {
    iter.refs_ = as_bytes();
  }
  return iter;
}

size_t ValueView::container_len() const {
  if (kind_ != ValueKind::Array && kind_ != ValueKind::Object) return 0;
  if (doc_ == nullptr) return span_.size;
  // A reference is a node-type byte (at most 12) and a VInt whose last byte
  // alone has bit 7 set: one such byte per reference.
  size_t refs = 0;
  for (uint8_t b : as_bytes()) refs += b >> 7;
  // An object lists a key reference and a value reference per entry, so four marked bytes mean two
  // entries.
  return kind_ == ValueKind::Object ? refs / 2 : refs;
}

// For compact nodes the inner iterator is rebuilt at each call from the references left over.
// refs_ is updated before the value is read, so the next call starts at the following element.
std::optional<ValueView> ArrayIter::next() {
  if (doc_ == nullptr) {
    if (owned_ == owned_end_) return std::nullopt;
    return (owned_++)->as_view();
  }
  CompactArrayIter compact(doc_, refs_);
  std::optional<CompactValue> value = compact.next();
  refs_ = compact.remaining();
  if (!value) return std::nullopt;
  std::optional<ValueView> view = doc_->read_value(*value);
  // An element that cannot be read ends the walk, and the caller sees the same none as at the end.
  // container_len can then exceed the number of elements yielded.
  if (!view) refs_ = {};
  return view;
}

std::optional<std::pair<std::string_view, ValueView>> ObjectIter::next() {
  if (doc_ == nullptr) {
    if (owned_ == owned_end_) return std::nullopt;
    const OwnedEntry& entry = *owned_++;
    // The key is a view into the entry, so it lives no longer than the owned object.
    return std::pair<std::string_view, ValueView>(entry.key, entry.value.as_view());
  }
  CompactObjectIter compact(doc_, refs_);
  auto entry = compact.next();
  refs_ = compact.remaining();
  if (!entry) return std::nullopt;
  std::optional<ValueView> view = doc_->read_value(entry->second);
  if (!view) {
    // Dropping the remaining references stops the walk here; the key already read is not reported.
    refs_ = {};
    return std::nullopt;
  }
  return std::pair<std::string_view, ValueView>(entry->first, *view);
}

// Recurses through the iterators, so the result no longer depends on the viewed value or document.
// A compact child that cannot be read cuts its container short and does not fail the copy.
OwnedValue ValueView::to_owned() const {
  switch (kind_) {
    case ValueKind::Null: return OwnedValue::null();
    case ValueKind::String: return OwnedValue::str(std::string(as_str()));
    case ValueKind::U64: return OwnedValue::u64(as_u64());
    case ValueKind::I64: return OwnedValue::i64(as_i64());
    case ValueKind::F64: return OwnedValue::f64(as_f64());
    case ValueKind::DateTime: return OwnedValue::date(as_date());
    case ValueKind::Facet: {
      // The encoded text is checked again on the way back, and a rejected one becomes Null.
      auto facet = Facet::from_encoded(as_str());
      // Facets a document holds were checked when they were made.
      return facet ? OwnedValue::facet(std::move(*facet)) : OwnedValue::null();
    }
    case ValueKind::Bytes: return OwnedValue::bytes(std::vector<uint8_t>(as_bytes().begin(), as_bytes().end()));
    case ValueKind::IpAddr: return OwnedValue::ip_addr(as_ip_addr());
    case ValueKind::Bool: return OwnedValue::boolean(as_bool());
    case ValueKind::PreTokStr: return OwnedValue::pre_tok(as_pre_tok());
    case ValueKind::Array: {
      OwnedValue::Array values;
      ArrayIter iter = array_iter();
      // For a compact array span_.size is a byte count, so only an owned one gives a count to
      // reserve.
      if (doc_ == nullptr) values.reserve(span_.size);
      while (auto element = iter.next()) values.push_back(element->to_owned());
      return OwnedValue::array(std::move(values));
    }
    case ValueKind::Object: {
      OwnedValue::Object entries;
      ObjectIter iter = object_iter();
      if (doc_ == nullptr) entries.reserve(span_.size);
      while (auto entry = iter.next()) entries.push_back(OwnedEntry{std::string(entry->first), entry->second.to_owned()});
      return OwnedValue::object(std::move(entries));
    }
    case ValueKind::JSONObject: break;
  }
  return OwnedValue::null();
}

}  // namespace korvane
