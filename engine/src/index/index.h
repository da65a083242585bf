#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "common/src/result.h"
#include "engine/src/directory/directory.h"
#include "engine/src/directory/managed_directory.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/index/index_settings.h"
#include "engine/src/index/segment_meta.h"
#include "engine/src/schema/schema.h"
#include "engine/src/tokenizer/tokenizer_manager.h"

namespace korvane {

class Segment;
class IndexWriter;

// What the index writer is built with.
struct IndexWriterOptions {
  uint64_t memory_budget_per_thread = 0;
  uint64_t num_worker_threads = 0;
  uint64_t num_merge_threads = 0;
};

// The checked options of a new index writer and the writer lock it holds
// for its whole life. Move-only: the lock is released with the lease.
struct IndexWriterLease {
  IndexWriterOptions options;
  DirectoryLock directory_lock;
};

// Per-thread indexing budgets a writer accepts: at least the minimum and
// below the first refused value, which leaves room for the segment writer's
// margin of 1,000,000 bytes inside 32-bit arena offsets.
inline constexpr uint64_t kMinMemoryBudgetPerThread = 15'000'000;
inline constexpr uint64_t kFirstRefusedMemoryBudgetPerThread = 4'293'967'295;
inline constexpr uint64_t kWriterMergeThreads = 4;

// The engine's handle on one index: its managed directory, schema, settings,
// tokenizer registries and the inventory of its live segment metas. Copies
// share the files, schema, registries and inventory; a copy is cheap and
// each copy may be used on its own thread.
class Index {
 public:
  // The index in `directory` as its meta.json describes it.
  static Result<Index> open(std::unique_ptr<Directory> directory);
  // Opens the index in `directory` when it holds one, refusing one whose
  // schema differs from `schema` with SchemaError "An index exists but the
  // schema does not match."; creates it with `schema` and default settings
  // otherwise.
  static Result<Index> open_or_create(std::unique_ptr<Directory> directory, const Schema& schema);
  // A new index in memory with `schema` and default settings.
  static Result<Index> create_in_ram(const Schema& schema);
  // Whether the directory holds meta.json.
  static Result<bool> exists(const Directory& directory);
  // The index over `directory` with the schema and settings of `meta`,
  // default tokenizer registries and `inventory` for its segment metas.
  static Index from_parts(ManagedDirectory directory, const IndexMeta& meta, SegmentMetaInventory inventory);

  const ManagedDirectory& directory() const { return directory_; }
  const Schema& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  // The analyzers of indexed text. Registrations through the returned
  // handle are seen by every copy.
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  // The normalizers of text fast fields.
  const TokenizerManager& fast_field_tokenizer() const { return fast_field_tokenizers_; }
  void set_tokenizers(TokenizerManager tokenizers) { tokenizers_ = std::move(tokenizers); }
  void set_fast_field_tokenizers(TokenizerManager tokenizers) { fast_field_tokenizers_ = std::move(tokenizers); }
  const SegmentMetaInventory& inventory() const { return inventory_; }

  // A new segment with a fresh id, no documents and no deletes.
  Segment new_segment() const;
  // A new tracked meta without deletes whose temporary store counts.
  SegmentMeta new_segment_meta(SegmentId segment_id, uint32_t max_doc) const;
  Segment segment(SegmentMeta meta) const;

  // The current meta.json, its segments tracked by this index.
  Result<IndexMeta> load_metas() const;
  // The segments of the current meta.json, in its order.
  Result<std::vector<SegmentMeta>> searchable_segment_metas() const;

  // meta.json and the files of every live segment meta.
  LivingFiles living_files() const;
  // Deletes the managed files that no live segment meta uses, several at a
  // time on threads of `tasks` when given.
  Result<GarbageCollectionResult> garbage_collect_files(TaskGroup* tasks = nullptr) const;

  // Checks the arguments of a new index writer and takes the writer lock.
  // The per-thread budget is overall_memory_budget / num_threads. Fails with
  // InvalidArgument for no thread, LockFailure when another writer holds the
  // lock (in this process or another), then InvalidArgument for a per-thread
  // budget out of range, releasing the lock. The index writer is built from
  // the lease.
  Result<IndexWriterLease> lease_writer(uint64_t num_threads, uint64_t overall_memory_budget) const;
  // The index writer of a lease, with its segment updater, delete queue and
  // worker threads started. Defined with the writer (engine/src/indexer).
  Result<IndexWriter> writer(uint64_t num_threads, uint64_t overall_memory_budget) const;

 private:
  Index(ManagedDirectory directory, Schema schema, IndexSettings settings, SegmentMetaInventory inventory)
      : directory_(std::move(directory)),
        schema_(std::move(schema)),
        settings_(settings),
        inventory_(std::move(inventory)) {}

  ManagedDirectory directory_;
  Schema schema_;
  IndexSettings settings_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  SegmentMetaInventory inventory_;
};

// Writes the meta.json of a new index: no segments, opstamp 0, no payload;
// then syncs the directory once more.
Result<void> write_new_meta_file(const Schema& schema, const IndexSettings& settings, const Directory& directory);

}  // namespace korvane
