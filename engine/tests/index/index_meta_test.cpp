/*
 * Checks the text of meta.json in both directions: the exact output of index_meta_json, the forms
 * that parse_index_meta_json accepts or refuses, and the file round trip of write_meta_file and
 * load_meta_file. Parsing gives plain segment records, while loading turns them into SegmentMeta
 * objects tracked by an inventory and reports bad content as data corruption of meta.json. Output
 * and error messages are mostly compared literally, so a change of wording or layout breaks these
 * tests.
 */
#include "engine/src/index/index_meta.h"

#include <gtest/gtest.h>

#include "engine/src/directory/ram_directory.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/schema/schema_json.h"

namespace korvane {
namespace {

// The single schema used by nearly all tests here. kIdSchemaPretty spells out its text, so the two
// have to change together.
Schema id_schema() {
  SchemaBuilder builder;
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("id", FieldType::u64({.indexed = true}))).has_value());
  return std::move(builder).build();
}

// The parse result is dereferenced unchecked, so hex has to be a valid id.
SegmentId id_from_hex(std::string_view hex) { return SegmentId::from_bytes(*SegmentId::parse(hex).bytes); }

// The span points into the text without copying, so the text must stay alive for as long as the
// span is used.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A meta.json text around the given members, with a valid schema.
std::string meta_text(std::string_view members) {
  // The comma is added only when members follow, so an empty argument still gives valid JSON
  // holding just the schema.
  return "{\"schema\":" + schema_json_text(id_schema()) + (members.empty() ? "" : ",") + std::string(members) + "}";
}

std::string parse_error(std::string_view text) {
  auto parsed = parse_index_meta_json(text);
  EXPECT_FALSE(parsed.has_value()) << text;
  // An unexpected success returns an empty string, so the caller's comparison fails too and the
  // missing error is never read.
  return parsed ? std::string() : parsed.error().message();
}

// Written as it appears inside the top-level object: indented by one level and ending in a comma,
// because the opstamp always follows.
constexpr std::string_view kIdSchemaPretty =
    "  \"schema\": [\n"
    "    {\n"
    "      \"name\": \"id\",\n"
    "      \"type\": \"u64\",\n"
    "      \"options\": {\n"
    "        \"indexed\": true,\n"
    "        \"fieldnorms\": false,\n"
    "        \"fast\": false,\n"
    "        \"stored\": false\n"
    "      }\n"
    "    }\n"
    "  ],\n";

TEST(IndexMetaJsonTest, NewIndexText) {
  IndexMeta meta{IndexSettings{}, {}, id_schema(), 0, std::nullopt};
  // Two members are left out at their defaults: the absent payload, and the dedicated compression
  // thread, which is on by default. The text ends with a newline.
  EXPECT_EQ(index_meta_json(meta),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n" +
                std::string(kIdSchemaPretty) +
                "  \"opstamp\": 0\n"
                "}\n");
}

TEST(IndexMetaJsonTest, SegmentsSettingsAndPayloadText) {
  SegmentMetaInventory inventory;
  // The id is given as bare hex digits here and written with hyphens in the text below.
  SegmentMeta plain = SegmentMeta::create(inventory, id_from_hex("6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b"), 3);
  SegmentMeta deleted =
      SegmentMeta::create(inventory, id_from_hex("00112233445566778899aabbccddeeff"), 9).with_delete_meta(2, 42);
  // The thread setting now differs from its default and is therefore written. A segment without
  // deletes, in contrast, gets an explicit null, unlike an absent payload.
  IndexSettings settings{Compressor::None, false, 100};
  IndexMeta meta{settings, {plain, deleted}, id_schema(), 43, "a \"payload\""};
  EXPECT_EQ(index_meta_json(meta),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"none\",\n"
            "    \"docstore_compress_dedicated_thread\": false,\n"
            "    \"docstore_blocksize\": 100\n"
            "  },\n"
            "  \"segments\": [\n"
            "    {\n"
            "      \"segment_id\": \"6f1f9a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b\",\n"
            "      \"max_doc\": 3,\n"
            "      \"deletes\": null\n"
            "    },\n"
            "    {\n"
            "      \"segment_id\": \"00112233-4455-6677-8899-aabbccddeeff\",\n"
            "      \"max_doc\": 9,\n"
            "      \"deletes\": {\n"
            "        \"num_deleted_docs\": 2,\n"
            "        \"opstamp\": 42\n"
            "      }\n"
            "    }\n"
            "  ],\n" +
                std::string(kIdSchemaPretty) +
                "  \"opstamp\": 43,\n"
                "  \"payload\": \"a \\\"payload\\\"\"\n"
                "}\n");

  // Parsing the text just checked must give back the same values, which ties the reader to the
  // writer's format.
  auto back = parse_index_meta_json(index_meta_json(meta));
  ASSERT_TRUE(back.has_value()) << back.error().to_text();
  EXPECT_EQ(back->index_settings, settings);
  ASSERT_EQ(back->segments.size(), 2u);
  EXPECT_EQ(back->segments[0].segment_id, plain.id());
  EXPECT_EQ(back->segments[0].deletes, std::nullopt);
  EXPECT_EQ(back->segments[1].max_doc, 9u);
  EXPECT_EQ(back->segments[1].deletes, (DeleteMeta{2, 42}));
  EXPECT_EQ(back->schema, id_schema());
  EXPECT_EQ(back->opstamp, 43u);
  EXPECT_EQ(back->payload, "a \"payload\"");
}

TEST(IndexMetaJsonTest, ReaderDefaultsAndAlternativeForms) {
  // Without index_settings the defaults apply, a null payload counts as absent, and unknown
  // members such as extra are skipped.
  auto minimal = parse_index_meta_json(meta_text(R"("segments":[],"opstamp":5,"payload":null,"extra":{"x":[1]})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_text();
  EXPECT_EQ(minimal->index_settings, IndexSettings{});
  EXPECT_EQ(minimal->opstamp, 5u);
  EXPECT_EQ(minimal->payload, std::nullopt);

  auto settings = parse_index_meta_json(
      meta_text(R"("segments":[],"opstamp":0,"index_settings":{"docstore_blocksize":7,"unknown":1})"));
  ASSERT_TRUE(settings.has_value()) << settings.error().to_text();
  // Only the block size was given; the other two settings keep their defaults, and the unknown one
  // is ignored.
  EXPECT_EQ(settings->index_settings, (IndexSettings{Compressor::Lz4, true, 7}));

  // Records as arrays of their values; a segment id in each UUID form.
  std::string schema = schema_json_text(id_schema());
  // In array form the position replaces the name, and the order is segments, settings, schema,
  // opstamp, payload. That differs from the written text, where the settings come first. The
  // segments mix array and object form, and the object members may come in any order.
  auto arrays = parse_index_meta_json(
      "[[[\"6F1F9A1C2B3D4E5F8A9B0C1D2E3F4A5B\",3,null],"
      "{\"segment_id\":\"{6f1f9a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b}\",\"max_doc\":4,\"deletes\":[1,2]},"
      "{\"max_doc\":5,\"segment_id\":\"urn:uuid:6f1f9a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b\"}],"
      "[\"none\",false,10]," + schema + ",8,\"p\"]");
  ASSERT_TRUE(arrays.has_value()) << arrays.error().to_text();
  ASSERT_EQ(arrays->segments.size(), 3u);
  // The upper-case, braced and urn:uuid: spellings must all end up as the same id.
  for (const auto& segment : arrays->segments) {
    EXPECT_EQ(segment.segment_id.uuid_string(), "6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b");
  }
  // The array [1,2] reads as 1 deleted document at opstamp 2.
  EXPECT_EQ(arrays->segments[1].deletes, (DeleteMeta{1, 2}));
  // This segment left out deletes altogether, which means the same as null.
  EXPECT_EQ(arrays->segments[2].deletes, std::nullopt);
  EXPECT_EQ(arrays->index_settings, (IndexSettings{Compressor::None, false, 10}));
  EXPECT_EQ(arrays->payload, "p");
}

TEST(IndexMetaJsonTest, Refusals) {
  // Each row pairs a text with its full error message. When several fields are missing, segments
  // is named first. A repeated field is refused rather than the last one winning. 4294967296 is
  // 2^32, one more than a u32 holds. An array must have all its elements, so a segment of two is
  // refused although the object form may omit deletes. The zstd row needs the delimiter j because
  // its text contains the characters that would end a plain raw string.
  const std::pair<std::string, std::string> rows[] = {
      {meta_text(R"("segments":[])"), "missing field `opstamp`"},
      {meta_text(""), "missing field `segments`"},
      {R"({"opstamp":1})", "missing field `segments`"},
      {meta_text(R"("segments":[],"opstamp":1,"opstamp":2)"), "duplicate field `opstamp`"},
      {meta_text(R"j("segments":[],"opstamp":1,"index_settings":{"docstore_compression":"zstd(level=3)"})j"),
       "unsupported variant `zstd`, please enable Korvane's `zstd-compression` feature"},
      {meta_text(R"("segments":[],"opstamp":1,"index_settings":{"docstore_compression":"gzip"})"),
       "unknown variant `gzip`, expected `none` or `lz4`"},
      {meta_text(R"("segments":[],"opstamp":1,"index_settings":{"docstore_blocksize":1,"docstore_blocksize":2})"),
       "duplicate field `docstore_blocksize`"},
      {"5", "invalid type: integer `5`, expected struct UntrackedIndexMeta"},
      {meta_text(R"("segments":[],"opstamp":1,"index_settings":"x")"),
       "invalid type: string \"x\", expected struct IndexSettings"},
      {meta_text(R"("segments":[5],"opstamp":1)"), "invalid type: integer `5`, expected struct InnerSegmentMeta"},
      {meta_text(R"("segments":[{"segment_id":"6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b","max_doc":1,"deletes":5}],"opstamp":1)"),
       "invalid type: integer `5`, expected struct DeleteMeta"},
      {meta_text(R"("segments":[{"segment_id":"6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b","max_doc":1,"deletes":{"opstamp":3}}],"opstamp":1)"),
       "missing field `num_deleted_docs`"},
      {meta_text(R"("segments":[{"max_doc":1}],"opstamp":1)"), "missing field `segment_id`"},
      {meta_text(R"("segments":[{"segment_id":"6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b","max_doc":4294967296}],"opstamp":1)"),
       "invalid value: integer `4294967296`, expected u32"},
      {meta_text(R"("segments":[["6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b",1]],"opstamp":1)"),
       "invalid length 2, expected struct InnerSegmentMeta with 3 elements"},
      {meta_text(R"("segments":[],"opstamp":-1)"), "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [text, message] : rows) EXPECT_EQ(parse_error(text), message) << text;
  // Only the start is compared, so the details of the UUID failure stay free to change.
  EXPECT_TRUE(parse_error(meta_text(R"("segments":[{"segment_id":"nope","max_doc":1}],"opstamp":1)"))
                  .starts_with("UUID parsing failed"));
  // The 200 nested arrays sit under an unknown member, so the depth limit holds for skipped values
  // too. The compared text is 24 characters long, and whatever follows it is cut off.
  EXPECT_EQ(parse_error("{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}").substr(0, 24), "recursion limit exceeded");
}

TEST(MetaFileTest, WriteThenLoadTracksTheSegments) {
  RamDirectory directory;
  // The segment to be written belongs to an inventory of its own, so the count checked later
  // includes only what loading created.
  SegmentMetaInventory writer_inventory;
  SegmentMeta segment = SegmentMeta::create(writer_inventory, SegmentId::generate(), 12).with_delete_meta(2, 3);
  ASSERT_TRUE(write_meta_file(IndexMeta{IndexSettings{}, {segment}, id_schema(), 4, std::nullopt}, directory));

  SegmentMetaInventory inventory;
  Result<IndexMeta> meta = load_meta_file(directory, inventory);
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  ASSERT_EQ(meta->segments.size(), 1u);
  // Equality holds although the two segments belong to different inventories.
  EXPECT_EQ(meta->segments[0], segment);
  EXPECT_FALSE(meta->segments[0].counts_temp_store());
  EXPECT_EQ(inventory.count(), 1u);
  EXPECT_EQ(meta->opstamp, 4u);
  // Overwriting the result destroys the loaded meta and with it the last reference to its segment,
  // so the inventory must drop to 0: it tracks segments without keeping them alive.
  meta = make_error(KorvaneError::internal_error("dropped"));
  EXPECT_EQ(inventory.count(), 0u);
}

TEST(MetaFileTest, LoadFailures) {
  SegmentMetaInventory inventory;
  RamDirectory directory;
  // Nothing has been written yet. A missing file is reported as a failure to open, distinct from
  // the corruption errors below.
  Result<IndexMeta> missing = load_meta_file(directory, inventory);
  ASSERT_FALSE(missing.has_value());
  ASSERT_EQ(missing.error().kind(), KorvaneError::Kind::OpenReadError);
  EXPECT_EQ(missing.error().open_read_error()->kind, OpenReadError::Kind::FileDoesNotExist);

  // Replaces meta.json with the given text, loads it and returns the reported corruption, so each
  // case below comes down to comparing one comment.
  auto corruption = [&](std::string_view text) -> DataCorruption {
    EXPECT_TRUE(directory.atomic_write("meta.json", bytes_of(text)));
    Result<IndexMeta> meta = load_meta_file(directory, inventory);
    EXPECT_FALSE(meta.has_value()) << text;
    // For any other outcome an empty record is returned, so the caller's comparison fails instead
    // of a null pointer being followed.
    if (meta || meta.error().data_corruption() == nullptr) return DataCorruption{};
    EXPECT_EQ(meta.error().data_corruption()->filepath, std::filesystem::path("meta.json"));
    return *meta.error().data_corruption();
  };
  // The byte 0xFF cannot occur in UTF-8. The encoding is reported as its own error, not as a JSON
  // one.
  EXPECT_EQ(corruption("{\"a\":\"\xff\"}").comment, "Meta file does not contain valid utf8 file.");
  // Column 27 is the closing brace, the point at which the object is known to lack a field. The
  // content is quoted with its own quotes escaped.
  EXPECT_EQ(corruption(R"({"segments":[],"schema":[]})").comment,
            "Meta file cannot be deserialized. Error(\"missing field `opstamp`\", line: 1, column: 27). Content: "
            "\"{\\\"segments\\\":[],\\\"schema\\\":[]}\"");
  // The id is valid and the JSON well formed, so this is a check on the meaning. The message
  // shortens the id to its first 8 hex digits.
  EXPECT_EQ(corruption(meta_text(R"("segments":[{"segment_id":"6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b","max_doc":0}],"opstamp":1)"))
                .comment,
            "Segment Seg(\"6f1f9a1c\") has no documents");
  EXPECT_EQ(corruption(meta_text(R"("segments":[{"segment_id":"6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b","max_doc":2,)"
                                 R"("deletes":{"num_deleted_docs":3,"opstamp":1}}],"opstamp":1)"))
                .comment,
            "Segment Seg(\"6f1f9a1c\") has 3 deleted documents but only 2 documents");
  // 2147483648 is 2^31. It fits the u32 that parsing asks for, so the lower limit for a segment is
  // what refuses it.
  EXPECT_EQ(corruption(meta_text(R"("segments":[{"segment_id":"6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b","max_doc":2147483648}],"opstamp":1)"))
                .comment,
            "Segment Seg(\"6f1f9a1c\") has 2147483648 documents, more than a segment can hold");
  // After all these failures no segment may remain tracked.
  EXPECT_EQ(inventory.count(), 0u);
}

}  // namespace
}  // namespace korvane
