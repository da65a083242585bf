/*
 * Turns index metadata into the text of meta.json and back. Writing renders an IndexMeta into one
 * string, which goes to the directory as a single atomic write. Reading runs in stages: the bytes
 * are checked as UTF-8, parsed into untracked plain values, then checked for impossible document
 * counts. Only after every segment has passed does load_meta_file register them in the inventory,
 * so a refused file leaves no segment of it tracked. The small readers each fill a local value
 * through a table of field callbacks.
 */
#include "engine/src/index/index_meta.h"

#include <limits>

#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "common/src/json_writer.h"
#include "common/src/utf8.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/schema_json.h"

namespace korvane {
namespace {

using Presence = JsonRecordField::Presence;

// Built on the first call and kept, so the returned reference stays valid for callers that hold
// it. The reader, the writer and the corruption errors all take the name from here.
const std::filesystem::path& meta_filepath() {
  static const std::filesystem::path path("meta.json");
  return path;
}

void write_index_settings(JsonWriter& writer, const IndexSettings& settings) {
  writer.begin_object();
  writer.key("docstore_compression");
  writer.string_value(compressor_name(settings.docstore_compression));
  // Written only when it differs from the default of true. A file without the key reads back as
  // true, because read_index_settings starts from the default settings.
  if (!settings.docstore_compress_dedicated_thread) {
    writer.key("docstore_compress_dedicated_thread");
    writer.bool_value(false);
  }
  writer.key("docstore_blocksize");
  writer.u64_value(settings.docstore_blocksize);
  writer.end_object();
}

// The temporary-store flag of the segment is not stored; loading sets it to false again through
// from_committed. A segment without deletes still gets the key "deletes", with null as its value.
void write_segment(JsonWriter& writer, const SegmentMeta& segment) {
  writer.begin_object();
  writer.key("segment_id");
  writer.string_value(segment.id().hyphenated_string());
  writer.key("max_doc");
  writer.u64_value(segment.max_doc());
  writer.key("deletes");
  if (const auto& deletes = segment.deletes()) {
    writer.begin_object();
    writer.key("num_deleted_docs");
    writer.u64_value(deletes->num_deleted_docs);
    writer.key("opstamp");
    writer.u64_value(deletes->opstamp);
    writer.end_object();
  } else {
    writer.null_value();
  }
  writer.end_object();
}

JsonResult<Compressor> read_compressor(JsonReader& reader) {
  if (KV_TRY(reader.peek_kind()) != JsonKind::String) return json_fail(reader.invalid_type(json_expected::kString));
  std::string name = KV_TRY(read_json_string(reader));
  if (name == "none") return Compressor::None;
  if (name == "lz4") return Compressor::Lz4;
  // Matches by prefix, so "zstd" followed by parameters gets this message too instead of the one
  // for an unknown name.
  if (name.starts_with("zstd")) {
    return json_fail(reader.error("unsupported variant `zstd`, please enable Korvane's `zstd-compression` feature"));
  }
  return json_fail(reader.fix_position(json_unknown_variant(name, {"none", "lz4"})));
}

// The callbacks overwrite a value that already holds the defaults, so absent members keep them.
// For example, {"docstore_blocksize": 32768} gives lz4, a dedicated thread and blocks of 32768
// bytes.
JsonResult<IndexSettings> read_index_settings(JsonReader& reader) {
  IndexSettings settings;
  const JsonRecordField fields[] = {
      {"docstore_compression", Presence::Default,
       [&](JsonReader& r) -> JsonResult<void> {
         settings.docstore_compression = KV_TRY(read_compressor(r));
         return {};
       }},
      {"docstore_compress_dedicated_thread", Presence::Default,
       [&](JsonReader& r) -> JsonResult<void> {
         settings.docstore_compress_dedicated_thread = KV_TRY(read_json_bool(r));
         return {};
       }},
      {"docstore_blocksize", Presence::Default,
       [&](JsonReader& r) -> JsonResult<void> {
         // The limit passed to the reader is the largest size_t, so the cast cannot drop bits even
         // where size_t is narrower than 64 bits.
         settings.docstore_blocksize = static_cast<size_t>(
             KV_TRY(read_json_unsigned(r, std::numeric_limits<size_t>::max(), json_expected::kUsize)));
         return {};
       }},
  };
  KV_CHECK(read_json_record(reader, "struct IndexSettings", fields));
  return settings;
}

// Reads the two numbers without comparing them to the segment's size: the members of a segment may
// come in any order, so max_doc may not be known yet. load_meta_file makes that comparison.
JsonResult<DeleteMeta> read_delete_meta(JsonReader& reader) {
  DeleteMeta deletes;
  const JsonRecordField fields[] = {
      {"num_deleted_docs", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         deletes.num_deleted_docs = KV_TRY(read_json_u32(r));
         return {};
       }},
      {"opstamp", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         deletes.opstamp = KV_TRY(read_json_u64(r));
         return {};
       }},
  };
  KV_CHECK(read_json_record(reader, "struct DeleteMeta", fields));
  return deletes;
}

// Accepts each text form that SegmentId::parse does, not just the hyphenated one that
// write_segment produces. The parser signals failure by leaving bytes empty and giving its reason
// in error.
JsonResult<SegmentId> read_segment_id(JsonReader& reader) {
  if (KV_TRY(reader.peek_kind()) != JsonKind::String) return json_fail(reader.invalid_type("a UUID string"));
  std::string text = KV_TRY(read_json_string(reader));
  UuidParse parsed = SegmentId::parse(text);
  if (!parsed.bytes) return json_fail(reader.error("UUID parsing failed: " + parsed.error));
  return SegmentId::from_bytes(*parsed.bytes);
}

JsonResult<UntrackedSegmentMeta> read_segment(JsonReader& reader) {
  std::optional<SegmentId> segment_id;
  // SegmentId has no default constructor, so the record starts with a placeholder id that is
  // replaced once the whole object has been read.
  UntrackedSegmentMeta segment{SegmentId::from_bytes({}), 0, std::nullopt};
  const JsonRecordField fields[] = {
      {"segment_id", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         segment_id = KV_TRY(read_segment_id(r));
         return {};
       }},
      {"max_doc", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         segment.max_doc = KV_TRY(read_json_u32(r));
         return {};
       }},
      {"deletes", Presence::Optional,
       [&](JsonReader& r) -> JsonResult<void> {
         // A null is consumed here and means no deletes. Any other value is left for
         // read_delete_meta.
         if (KV_TRY(read_json_null_if_present(r))) {
           segment.deletes.reset();
         } else {
           segment.deletes = KV_TRY(read_delete_meta(r));
         }
         return {};
       }},
  };
  KV_CHECK(read_json_record(reader, "struct InnerSegmentMeta", fields));
  // Safe to dereference because segment_id is a required field: without it, the check above has
  // already returned an error.
  segment.segment_id = *segment_id;
  return segment;
}

// Keeps the order of the file, which load_meta_file passes on. The first element that fails ends
// the read and discards those before it.
JsonResult<std::vector<UntrackedSegmentMeta>> read_segments(JsonReader& reader) {
  if (KV_TRY(reader.peek_kind()) != JsonKind::Array) return json_fail(reader.invalid_type(json_expected::kSequence));
  std::vector<UntrackedSegmentMeta> segments;
  KV_CHECK(reader.begin_array());
  while (KV_TRY(reader.next_element())) {
    UntrackedSegmentMeta segment = KV_TRY(read_segment(reader));
    segments.push_back(std::move(segment));
  }
  KV_CHECK(reader.end_array());
  return segments;
}

// Only the settings and the payload may be left out. Settings then take their defaults and the
// payload is absent.
JsonResult<UntrackedIndexMeta> read_index_meta(JsonReader& reader) {
  UntrackedIndexMeta meta;
  const JsonRecordField fields[] = {
      {"segments", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         meta.segments = KV_TRY(read_segments(r));
         return {};
       }},
      {"index_settings", Presence::Default,
       [&](JsonReader& r) -> JsonResult<void> {
         meta.index_settings = KV_TRY(read_index_settings(r));
         return {};
       }},
      {"schema", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         meta.schema = KV_TRY(read_schema_json(r));
         return {};
       }},
      {"opstamp", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         meta.opstamp = KV_TRY(read_json_u64(r));
         return {};
       }},
      {"payload", Presence::Optional,
       [&](JsonReader& r) -> JsonResult<void> {
         // An explicit null equals a missing payload, while an empty string is a payload that is
         // present.
         if (KV_TRY(read_json_null_if_present(r))) {
           meta.payload.reset();
         } else {
           meta.payload = KV_TRY(read_json_string(r));
         }
         return {};
       }},
  };
  KV_CHECK(read_json_record(reader, "struct UntrackedIndexMeta", fields));
  return meta;
}

KorvaneError meta_corruption(std::string comment) {
  return KorvaneError(DataCorruption{std::move(comment), meta_filepath()});
}

}  // namespace

// Names every value other than None "lz4", so a new compressor needs a case here as well as in
// read_compressor, or it would be stored under the wrong name.
std::string_view compressor_name(Compressor compressor) {
  return compressor == Compressor::None ? "none" : "lz4";
}

std::string index_meta_json(const IndexMeta& meta) {
  std::string out;
  JsonWriter writer(out, JsonLayout::Pretty);
  writer.begin_object();
  writer.key("index_settings");
  write_index_settings(writer, meta.index_settings);
  writer.key("segments");
  writer.begin_array();
  for (const SegmentMeta& segment : meta.segments) write_segment(writer, segment);
  writer.end_array();
  writer.key("schema");
  write_schema_json(writer, meta.schema);
  writer.key("opstamp");
  writer.u64_value(meta.opstamp);
  // An absent payload leaves the key out altogether, unlike the deletes of a segment, which are
  // written as null.
  if (meta.payload) {
    writer.key("payload");
    writer.string_value(*meta.payload);
  }
  writer.end_object();
  out.push_back('\n');
  return out;
}

JsonResult<UntrackedIndexMeta> parse_index_meta_json(std::string_view text) {
  JsonReader reader(text, kJsonDefaultDepthLimit);
  UntrackedIndexMeta meta = KV_TRY(read_index_meta(reader));
  // Reading the record stops at its closing bracket, so this call is what examines the rest of the
  // text.
  KV_CHECK(reader.finish());
  return meta;
}

Result<void> write_meta_file(const IndexMeta& meta, const Directory& directory) {
  std::string text = index_meta_json(meta);
  // Comes before the write so that the directory entries of the segment files are synced before a
  // meta.json that lists them can appear.
  KV_CHECK(directory.sync_directory());
  KV_CHECK(directory.atomic_write(meta_filepath(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  return {};
}

Result<IndexMeta> load_meta_file(const Directory& directory, const SegmentMetaInventory& inventory) {
  auto bytes = directory.atomic_read(meta_filepath());
  // A failed read keeps its own error, so callers can tell a file that could not be read from one
  // whose content is bad.
  if (!bytes) return make_error(KorvaneError(bytes.error()));
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) return make_error(meta_corruption("Meta file does not contain valid utf8 file."));
  auto parsed = parse_index_meta_json(text);
  if (!parsed) {
    return make_error(meta_corruption("Meta file cannot be deserialized. " + parsed.error().diagnostic() +
                                      ". Content: " + debug_quote(text)));
  }
  // All segments are checked before the first one is tracked below. These limits also keep bad
  // file content from reaching the assertion in from_committed, which would treat it as a
  // programming error.
  for (const UntrackedSegmentMeta& segment : parsed->segments) {
    if (segment.max_doc == 0) {
      return make_error(meta_corruption("Segment " + segment.segment_id.diagnostic() + " has no documents"));
    }
    // Document ids must stay below TERMINATED.
    if (segment.max_doc > TERMINATED) {
      return make_error(meta_corruption("Segment " + segment.segment_id.diagnostic() + " has " +
                                        std::to_string(segment.max_doc) + " documents, more than a segment can hold"));
    }
    // Equality is allowed: 10 deleted of 10 documents loads, 11 of 10 is refused.
    if (segment.deletes && segment.deletes->num_deleted_docs > segment.max_doc) {
      return make_error(meta_corruption("Segment " + segment.segment_id.diagnostic() + " has " +
                                        std::to_string(segment.deletes->num_deleted_docs) +
                                        " deleted documents but only " + std::to_string(segment.max_doc) +
                                        " documents"));
    }
  }
  // Moves out the schema and payload only; parsed->segments is still intact for the loop below.
  IndexMeta meta{parsed->index_settings, {}, std::move(parsed->schema), parsed->opstamp, std::move(parsed->payload)};
  meta.segments.reserve(parsed->segments.size());
  for (const UntrackedSegmentMeta& segment : parsed->segments) {
    meta.segments.push_back(
        SegmentMeta::from_committed(inventory, segment.segment_id, segment.max_doc, segment.deletes));
  }
  return meta;
}

}  // namespace korvane
