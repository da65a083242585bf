/*
 * Drives the creation, opening, locking and clean-up of an index whose files live in a
 * RamDirectory, so the tests can look at single files without touching the disk. A test keeps the
 * directory object and hands box_clone() to the builder or to Index::open; the clone shares its
 * files with the original, which is why files written by the index can be checked through `ram`.
 * Writer leases and segments are live objects here: a lease holds the writer lock and a segment
 * keeps its meta in the inventory until it is destroyed, so scopes and resets in the tests are
 * part of what is checked.
 */
#include "engine/src/index/index.h"

#include <gtest/gtest.h>

#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/index/segment.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// Two schemas with the same field name can still differ through `indexed`, which the schema
// comparison test depends on. build() is called on an rvalue, so the builder is used up here.
Schema schema_with(std::string name, bool indexed = true) {
  SchemaBuilder builder;
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked(std::move(name), FieldType::u64({.indexed = indexed}))).has_value());
  return std::move(builder).build();
}

// A failed read gives "<missing>" instead of an error, so a text comparison in a test fails with a
// readable value.
std::string file_text(const Directory& directory, const std::filesystem::path& path) {
  auto bytes = directory.atomic_read(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and can't be used in a
// function that returns an Index. The streamed error() is evaluated only when the check fails.
Index create_index(const RamDirectory& ram, const Schema& schema) {
  Result<Index> index = IndexBuilder().set_schema(schema).create(ram.box_clone());
  EXPECT_TRUE(index.has_value()) << index.error().message();
  return std::move(*index);
}

TEST(IndexBuilderTest, RefusesToCreateWithoutSchema) {
  IndexBuilder builder;
  Result<void> valid = builder.validate();
  ASSERT_FALSE(valid.has_value());
  EXPECT_EQ(valid.error().message(), KorvaneError::invalid_argument("no schema passed").message());
  Result<Schema> schema = builder.get_schema();
  ASSERT_FALSE(schema.has_value());
  EXPECT_EQ(schema.error().kind(), KorvaneError::Kind::IndexBuilderMissingArgument);
  EXPECT_EQ(schema.error().message(), KorvaneError::index_builder_missing_argument("schema").message());

  RamDirectory ram;
  // create() reports the missing schema as InvalidArgument, the same text as validate(), while
  // get_schema() above has a kind of its own.
  Result<Index> index = IndexBuilder().create(ram.box_clone());
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(*index.error().text(), "no schema passed");
  // The refusal has to come before the first write, or a failed create would leave a directory
  // that looks like an index.
  EXPECT_FALSE(*ram.exists("meta.json"));
}

TEST(IndexBuilderTest, CreateWritesTheMetaFileOfANewIndex) {
  RamDirectory ram;
  Schema schema = schema_with("id");
  EXPECT_FALSE(*Index::exists(ram));
  Index index = create_index(ram, schema);
  EXPECT_TRUE(*Index::exists(ram));
  // A new index has no segments and opstamp 0. This compares with the serializer; the literal text
  // below pins the format itself, which the serializer alone could change unnoticed.
  EXPECT_EQ(file_text(ram, "meta.json"), index_meta_json(IndexMeta{IndexSettings{}, {}, schema, 0, std::nullopt}));
  EXPECT_TRUE(file_text(ram, "meta.json").starts_with("{\n  \"index_settings\": {\n    \"docstore_compression\": \"lz4\",\n"
                                                      "    \"docstore_blocksize\": 16384\n  },\n  \"segments\": [],\n"));
  // The managed list names the meta file but not itself.
  EXPECT_EQ(file_text(ram, ".managed.json"), "[\"meta.json\"]\n");
  EXPECT_EQ(index.schema(), schema);
  EXPECT_EQ(index.settings(), IndexSettings{});

  // Creating again replaces the meta file, whatever it held.
  IndexSettings settings{Compressor::None, false, 512};
  // Leaves a meta file of zero bytes, so the create below can only succeed if it doesn't need to
  // parse the old content.
  ASSERT_TRUE(ram.atomic_write("meta.json", std::span<const uint8_t>()));
  Result<Index> again = IndexBuilder().set_schema(schema).set_settings(settings).create(ram.box_clone());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->settings(), settings);
  EXPECT_EQ(file_text(ram, "meta.json"), index_meta_json(IndexMeta{settings, {}, schema, 0, std::nullopt}));
}

TEST(IndexTest, OpenReadsSchemaAndSettingsBack) {
  RamDirectory ram;
  // Compression None differs from the "lz4" a default index writes, so falling back to default
  // settings on open would be caught.
  IndexSettings settings{Compressor::None, true, 99};
  ASSERT_TRUE(IndexBuilder().set_schema(schema_with("id")).set_settings(settings).create(ram.box_clone()));
  Result<Index> opened = Index::open(ram.box_clone());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->schema(), schema_with("id"));
  EXPECT_EQ(opened->settings(), settings);
  EXPECT_TRUE(opened->tokenizers().get("default").has_value());

  RamDirectory empty;
  // open() doesn't create anything: an empty directory is an error that names the file it looked
  // for.
  Result<Index> missing = Index::open(empty.box_clone());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'");
}

TEST(IndexTest, OpenOrCreateComparesSchemas) {
  RamDirectory ram;
  Result<Index> created = Index::open_or_create(ram.box_clone(), schema_with("id"));
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(*Index::exists(ram));
  EXPECT_TRUE(Index::open_or_create(ram.box_clone(), schema_with("id")).has_value());
  // One schema differs in field name, one only in the indexed option, and one has no fields, so
  // comparing names alone would not be enough.
  for (const Schema& other : {schema_with("other"), schema_with("id", false), Schema()}) {
    Result<Index> mismatch = Index::open_or_create(ram.box_clone(), other);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().message(), "Schema error: 'An index exists but the schema does not match.'");
  }
}

TEST(IndexTest, WriterLeaseChecksThreadsBudgetAndTheLock) {
  RamDirectory ram;
  Index index = create_index(ram, schema_with("id"));
  {
    // The lease lives until the end of this block. Its destruction frees the lock, which the
    // budget rows below need.
    Result<IndexWriterLease> lease = index.lease_writer(2, 100'000'000);
    ASSERT_TRUE(lease.has_value()) << lease.error().message();
    // The budget passed in is the total for all workers: 100'000'000 over 2 threads is 50'000'000
    // each.
    EXPECT_EQ(lease->options.memory_budget_per_thread, 50'000'000u);
    EXPECT_EQ(lease->options.num_worker_threads, 2u);
    EXPECT_EQ(lease->options.num_merge_threads, 4u);
    EXPECT_TRUE(*ram.exists(".korvane-writer.lock"));

    // The lock belongs to the directory and not to the Index object, so a copy is refused while
    // the first lease is held.
    Index copy = index;
    Result<IndexWriterLease> second = copy.lease_writer(1, 100'000'000);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), KorvaneError::Kind::LockFailure);
    EXPECT_EQ(second.error().message(),
              "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. If you are using a regular "
              "directory, this means there is already an `IndexWriter` working on this `Directory`, in this process "
              "or in a different process.\")");
  }

  // With one thread the total equals the share per thread, so the rows probe the limits directly.
  // 15'000'000 is the lowest accepted value; the upper limit is exclusive, so 4'293'967'294 passes
  // and 4'293'967'295 is refused. An empty text marks an accepted row.
  const std::pair<uint64_t, std::string> budgets[] = {
      {14'999'999, "The memory arena in bytes per thread needs to be at least 15000000."},
      {15'000'000, ""},
      {4'293'967'294, ""},
      {4'293'967'295, "The memory arena in bytes per thread cannot exceed 4293967295"},
  };
  for (const auto& [budget, text] : budgets) {
    // The lease ends with each pass of the loop; kept any longer, it would make the next row fail
    // on the lock instead of the budget.
    Result<IndexWriterLease> lease = index.lease_writer(1, budget);
    if (text.empty()) {
      EXPECT_TRUE(lease.has_value()) << budget;
      continue;
    }
    ASSERT_FALSE(lease.has_value()) << budget;
    EXPECT_EQ(lease.error().kind(), KorvaneError::Kind::InvalidArgument);
    EXPECT_EQ(*lease.error().text(), text);
  }
  // A refused budget left the lock free.
  EXPECT_TRUE(index.lease_writer(3, 90'000'000).has_value());

  // No share per thread can be worked out for zero threads, so this is refused with its own
  // message.
  Result<IndexWriterLease> no_thread = index.lease_writer(0, 100'000'000);
  ASSERT_FALSE(no_thread.has_value());
  EXPECT_EQ(*no_thread.error().text(), "At least one worker thread is required, got 0");
}

TEST(IndexTest, SegmentsWriteAndReadSealedComponentFiles) {
  RamDirectory ram;
  Index index = create_index(ram, schema_with("id"));
  Segment segment = index.new_segment();
  EXPECT_EQ(segment.max_doc(), 0u);
  EXPECT_TRUE(segment.meta().counts_temp_store());
  auto handle = segment.open_write(SegmentComponent::Postings);
  ASSERT_TRUE(handle.has_value());
  const uint8_t body[] = {1, 2, 3, 4};
  ASSERT_TRUE(handle->write_all(body));
  // terminate() is called on an rvalue and ends the use of the handle; the file is read back only
  // after it.
  ASSERT_TRUE(std::move(*handle).terminate());

  // The file was written through `segment` and is read through `full`: changing the document count
  // keeps the id, and with it the file names.
  Segment full = segment.with_max_doc(4);
  auto slice = full.open_read(SegmentComponent::Postings);
  ASSERT_TRUE(slice.has_value());
  EXPECT_EQ(slice->len(), 4u);
  // Terms was never written for this segment, so opening it reports a missing file.
  EXPECT_EQ(full.open_read(SegmentComponent::Terms).error().kind, OpenReadError::Kind::FileDoesNotExist);

  SegmentMeta meta = index.new_segment_meta(SegmentId::generate(), 7);
  EXPECT_EQ(index.segment(meta).max_doc(), 7u);
  // Three metas are alive: those of `segment` and `full`, and `meta` itself. The temporary segment
  // made from `meta` above adds none.
  EXPECT_EQ(index.inventory().count(), 3u);
}

TEST(IndexTest, GarbageCollectionKeepsTheFilesOfLiveMetasOnly) {
  RamDirectory ram;
  Index index = create_index(ram, schema_with("id"));
  // ASSERT works in this lambda because it returns void, but a failure leaves only the lambda and
  // not the test. The files stay empty, since only their existence matters.
  auto write_component = [](const Segment& segment, SegmentComponent component) {
    auto handle = segment.open_write(component);
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(std::move(*handle).terminate());
  };
  // Held in an optional so that reset() can end its life in the middle of the test.
  std::optional<Segment> dropped = index.new_segment();
  Segment kept = index.new_segment();
  for (const Segment* segment : {&*dropped, &kept}) {
    write_component(*segment, SegmentComponent::Store);
    write_component(*segment, SegmentComponent::TempStore);
  }
  // The path must be taken before reset(), as the segment is gone afterwards.
  const std::filesystem::path dropped_store = dropped->relative_path(SegmentComponent::Store);
  dropped.reset();
  // From here the temporary store of `kept` no longer counts as living, although its meta is still
  // held.
  kept.meta().untrack_temp_docstore();

  LivingFiles living = index.living_files();
  EXPECT_TRUE(living.contains("meta.json"));
  EXPECT_TRUE(living.contains(kept.relative_path(SegmentComponent::Store)));
  EXPECT_FALSE(living.contains(kept.relative_path(SegmentComponent::TempStore)));
  EXPECT_FALSE(living.contains(dropped_store));

  Result<GarbageCollectionResult> collected = index.garbage_collect_files();
  ASSERT_TRUE(collected.has_value());
  // Of the four component files written, only the Store of `kept` stays: both files of `dropped`
  // and the TempStore of `kept` go, 4 - 1 = 3.
  EXPECT_EQ(collected->deleted_paths.size(), 3u);
  EXPECT_FALSE(*ram.exists(dropped_store));
  EXPECT_FALSE(*ram.exists(kept.relative_path(SegmentComponent::TempStore)));
  EXPECT_TRUE(*ram.exists(kept.relative_path(SegmentComponent::Store)));
  EXPECT_TRUE(*ram.exists("meta.json"));
}

TEST(IndexTest, CopiesShareInventoryAndTokenizers) {
  RamDirectory ram;
  Index index = create_index(ram, schema_with("id"));
  Index copy = index;
  Segment segment = copy.new_segment();
  // The segment made through the copy is counted by the original, so garbage collection through
  // either sees the same live metas.
  EXPECT_EQ(index.inventory().count(), 1u);
  copy.tokenizers().register_tokenizer("mine", default_analyzer());
  EXPECT_TRUE(index.tokenizers().get("mine").has_value());
  // The fast field tokenizers are a separate set, so registering in the one leaves the other
  // alone.
  EXPECT_FALSE(index.fast_field_tokenizer().get("mine").has_value());
  // `segment` is alive in the inventory but was never committed, so it is not searchable.
  Result<std::vector<SegmentMeta>> metas = copy.searchable_segment_metas();
  ASSERT_TRUE(metas.has_value());
  EXPECT_TRUE(metas->empty());
}

}  // namespace
}  // namespace korvane
