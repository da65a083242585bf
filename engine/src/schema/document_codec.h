#pragma once
// The stored form of a document, one record per document in the store:
//
//   record  VInt count, then count x (field id u32 LE, value)
//   value   code byte, payload (numbers little-endian):
//     0 Str        VInt len, UTF-8       7 ext  byte 0: PreTokStr, VInt len, JSON
//     1 U64        8 bytes               8 JSON object text (read only, no length)
//     2 I64        8 bytes               9 Bool   one byte, 0 or 1
//     3 Facet      VInt len, encoded    10 IpAddr 16 bytes, the address as LE u128
//     4 Bytes      VInt len, bytes      11 Null   nothing
//     5 Date       i64 nanoseconds      12 Array  VInt count, values
//                  (store version 1:    13 Object VInt 2 x entries, then per
//                  microseconds)                  entry a code-0 key and a value
//     6 F64        order-preserving u64
//
// Only values of stored fields are written, in document order.
#include <cstdint>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "common/src/korvane_error.h"
#include "common/src/result.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/schema.h"
#include "engine/src/schema/value.h"

namespace korvane {

// Stored-value codes.
enum class StoredCode : uint8_t {
  Str = 0, U64 = 1, I64 = 2, Facet = 3, Bytes = 4, Date = 5, F64 = 6, Extended = 7, JsonObject = 8, Bool = 9,
  IpAddr = 10, Null = 11, Array = 12, Object = 13,
};
inline constexpr uint8_t kPreTokenizedExtension = 0;
// Deeper records are refused as corrupt; documents refuse deeper values.
inline constexpr size_t kMaxStoredNesting = kMaxValueNesting;

// Which fields of a schema are stored, by field id, so that writing a record
// asks no schema entry. Plain value; safe to share once built.
class StoredFieldSet {
 public:
  explicit StoredFieldSet(const Schema& schema);
  // False for an id the schema lacks.
  bool contains(uint32_t field) const { return field < stored_.size() && stored_[field] != 0; }

 private:
  std::vector<uint8_t> stored_;
};

// The writer of stored records. Stateless; safe to use from any thread.
struct BinaryDocumentSerializer {
  // Appends the record of the stored values of `document` to `out` (the
  // store's block buffer). Fails only when announced and written counts
  // differ, a broken invariant.
  static IoResult<void> write_document(const Schema& schema, const CompactDocument& document,
                                       std::vector<uint8_t>& out);
  // The same record, the stored fields taken from `stored`.
  static IoResult<void> write_document(const StoredFieldSet& stored, const CompactDocument& document,
                                       std::vector<uint8_t>& out);
  // Appends one value: code and payload.
  static IoResult<void> serialize_value(const ValueView& value, std::vector<uint8_t>& out);
};

// The reader of stored records. Stateless; safe to use from any thread.
struct BinaryDocumentDeserializer {
  // Reads a record written by write_document (or by an older version) into
  // a new document. Every damage is a DeserializeError: CorruptedValue
  // carrying the I/O error, or TypeMismatch for an object key that is not a
  // text.
  static tl::expected<CompactDocument, DeserializeError> read_document(std::span<const uint8_t> record,
                                                                       uint32_t store_version);
};

}  // namespace korvane
