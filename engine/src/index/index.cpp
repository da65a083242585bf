/*
 * Opens, creates and administers an index whose presence is marked by meta.json in its directory.
 * Opening wraps the directory, loads the meta and builds the Index through from_parts;
 * IndexBuilder::create writes a first meta file and then takes the same last step. The segment
 * inventory is the shared state: new segment metas are created in it, and garbage collection asks
 * it which files are still in use. A writer must first obtain a lease, which checks its options
 * and carries the directory's writer lock.
 */
#include "engine/src/index/index.h"

#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/index/segment.h"
#include "engine/src/tokenizer/field_tokenizers.h"

namespace korvane {

Result<Index> Index::open(std::unique_ptr<Directory> directory) {
  ManagedDirectory managed = KV_TRY(ManagedDirectory::wrap(std::move(directory)));
  // The inventory filled while loading has to be the one the index keeps, because living_files
  // lists segment files from it.
  SegmentMetaInventory inventory;
  IndexMeta meta = KV_TRY(load_meta_file(managed, inventory));
  return from_parts(std::move(managed), meta, std::move(inventory));
}

Result<Index> Index::open_or_create(std::unique_ptr<Directory> directory, const Schema& schema) {
  // The check borrows the directory before either branch takes ownership of it.
  if (!KV_TRY(exists(*directory))) return IndexBuilder().set_schema(schema).create(std::move(directory));
  Index index = KV_TRY(open(std::move(directory)));
  // An existing index is never adapted to the given schema: any difference is an error, and the
  // stored meta is left as it is.
  if (!(index.schema() == schema)) {
    return make_error(KorvaneError::schema_error("An index exists but the schema does not match."));
  }
  return index;
}

Result<Index> Index::create_in_ram(const Schema& schema) {
  return IndexBuilder().set_schema(schema).create(std::make_unique<RamDirectory>());
}

// Only meta.json is looked for, so a directory holding other files still counts as having no
// index. A failed lookup is an error, not a "no".
Result<bool> Index::exists(const Directory& directory) {
  auto found = directory.exists("meta.json");
  if (!found) return make_error(KorvaneError(found.error()));
  return *found;
}

Index Index::from_parts(ManagedDirectory directory, const IndexMeta& meta, SegmentMetaInventory inventory) {
  return Index(std::move(directory), meta.schema, meta.index_settings, std::move(inventory));
}

// The segment starts with a max_doc of 0, as no documents have been counted for it yet.
Segment Index::new_segment() const { return segment(new_segment_meta(SegmentId::generate(), 0)); }

SegmentMeta Index::new_segment_meta(SegmentId segment_id, uint32_t max_doc) const {
  return SegmentMeta::create(inventory_, segment_id, max_doc);
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

Result<IndexMeta> Index::load_metas() const { return load_meta_file(directory_, inventory_); }

// Loads the metas anew on each call instead of keeping a list in the index, so the result can
// differ between calls.
Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  IndexMeta meta = KV_TRY(load_metas());
  return std::move(meta.segments);
}

// Starts from the tracked metas rather than from the segments meta.json names, so a segment that
// is tracked but not listed there keeps its files. The meta file belongs to no segment and is
// therefore added by hand.
LivingFiles Index::living_files() const {
  LivingFiles files{"meta.json"};
  for (const auto& tracked : inventory_.list()) {
    for (std::filesystem::path& path : list_segment_files(tracked.get())) files.insert(std::move(path));
  }
  return files;
}

Result<GarbageCollectionResult> Index::garbage_collect_files(TaskGroup* tasks) const {
  // Passed as a callback, so the list is built when the collection asks for it and not before the
  // call.
  return directory_.garbage_collect([this] { return living_files(); }, tasks);
}

// Checks run from the thread count through the lock and the budget to the analyzers, and the first
// failure is the one reported.
Result<IndexWriterLease> Index::lease_writer(uint64_t num_threads, uint64_t overall_memory_budget) const {
  if (num_threads == 0) return make_error(KorvaneError::invalid_argument("At least one worker thread is required, got 0"));
  // The budget is split evenly with integer division, so 100,000,000 bytes over 8 threads give
  // 12,500,000 each. The zero check above must stay ahead of this division.
  IndexWriterOptions options{overall_memory_budget / num_threads, num_threads, kWriterMergeThreads};
  // Taken before the budget is checked, so while another writer holds the lock even a bad budget
  // is reported as a lock failure.
  auto lock = directory_.acquire_lock(index_writer_lock());
  if (!lock) {
    return make_error(KorvaneError::lock_failure(
        lock.error(),
        "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
        "`IndexWriter` working on this `Directory`, in this process or in a different process."));
  }
  if (options.memory_budget_per_thread < kMinMemoryBudgetPerThread) {
    return make_error(KorvaneError::invalid_argument("The memory arena in bytes per thread needs to be at least " +
                                                     std::to_string(kMinMemoryBudgetPerThread) + "."));
  }
  // The upper bound is itself refused, whereas a budget of exactly kMinMemoryBudgetPerThread
  // passes.
  if (options.memory_budget_per_thread >= kFirstRefusedMemoryBudgetPerThread) {
    return make_error(KorvaneError::invalid_argument("The memory arena in bytes per thread cannot exceed " +
                                                     std::to_string(kFirstRefusedMemoryBudgetPerThread)));
  }
  // A worker looks the analyzers up for every segment it starts; a name no
  // registry holds is refused here, before any document is acknowledged.
  // Registrations only add, so what passes now passes for every segment.
  KV_CHECK(field_tokenizers(schema(), tokenizers()));
  KV_CHECK(fast_field_tokenizers(schema(), fast_field_tokenizer()));
  // The lock moves into the lease, so from here on its holder decides how long it lasts.
  return IndexWriterLease{options, std::move(*lock)};
}

Result<void> write_new_meta_file(const Schema& schema, const IndexSettings& settings, const Directory& directory) {
  KV_CHECK(write_meta_file(IndexMeta{settings, {}, schema, 0, std::nullopt}, directory));
  // Must follow the write: it makes the directory's entry for the new file durable, not just the
  // file's contents.
  KV_CHECK(directory.sync_directory());
  return {};
}

// Both open calls derive the path from the segment and component and go through the index's
// managed directory.
tl::expected<WriteHandle, OpenWriteError> Segment::open_write(SegmentComponent component) const {
  return index_.directory().open_write(relative_path(component));
}

tl::expected<FileSlice, OpenReadError> Segment::open_read(SegmentComponent component) const {
  return index_.directory().open_read(relative_path(component));
}

IndexBuilder& IndexBuilder::set_schema(Schema schema) {
  schema_ = std::move(schema);
  return *this;
}

IndexBuilder& IndexBuilder::set_settings(IndexSettings settings) {
  settings_ = settings;
  return *this;
}

IndexBuilder& IndexBuilder::set_tokenizers(TokenizerManager tokenizers) {
  tokenizers_ = std::move(tokenizers);
  return *this;
}

IndexBuilder& IndexBuilder::set_fast_field_tokenizers(TokenizerManager tokenizers) {
  fast_field_tokenizers_ = std::move(tokenizers);
  return *this;
}

// The schema is the only required part; settings and tokenizers may be left at their defaults.
Result<void> IndexBuilder::validate() const {
  if (!schema_) return make_error(KorvaneError::invalid_argument("no schema passed"));
  return {};
}

// Returns a copy, so the builder keeps its schema for create.
Result<Schema> IndexBuilder::get_schema() const {
  if (!schema_) return make_error(KorvaneError::index_builder_missing_argument("schema"));
  return *schema_;
}

// Does not look for an existing index; open_or_create asks exists before it calls this. The schema
// is validated first because it is dereferenced below without a further check.
Result<Index> IndexBuilder::create(std::unique_ptr<Directory> directory) {
  KV_CHECK(validate());
  ManagedDirectory managed = KV_TRY(ManagedDirectory::wrap(std::move(directory)));
  KV_CHECK(write_new_meta_file(*schema_, settings_, managed));
  // Repeats the values just written, which saves reading the meta file back.
  IndexMeta meta{settings_, {}, *schema_, 0, std::nullopt};
  Index index = Index::from_parts(std::move(managed), meta, SegmentMetaInventory());
  // The tokenizer managers are moved out while schema and settings are copied, so set them again
  // before creating a second index from the same builder.
  index.set_tokenizers(std::move(tokenizers_));
  index.set_fast_field_tokenizers(std::move(fast_field_tokenizers_));
  return index;
}

}  // namespace korvane
