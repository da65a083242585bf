/*
 * Builds and opens a term dictionary: a transducer mapping each key to its ordinal, followed by a
 * store of term infos looked up by that ordinal. Keys go straight into the transducer at first;
 * once enough have come and a task group is given, they travel in batches to a thread that inserts
 * them instead. While that thread runs, it alone may touch the transducer's builder, so finishing,
 * assigning over or destroying the dictionary builder joins it first. Opening works from the end
 * of the slice, where the length and version stand.
 */
#include "engine/src/termdict/term_dictionary.h"

#include <mutex>

#include "common/src/assert.h"
#include "common/src/channel.h"
#include "common/src/fixed_width.h"
#include "common/src/no_destructor.h"
#include "common/src/task_group.h"
#include "common/src/thread_name.h"
#include "fst/src/fst_bound.h"

namespace korvane {

namespace {

IoError fst_corrupted(const FstError& error) {
  return IoError::invalid_data("Fst data is corrupted: " + error.diagnostic());
}

}  // namespace

// Keys on their way to the transducer's thread, back to back, with where
// each one ends. Batches go back and forth, so none is allocated per key.
struct KeyBatch {
  std::vector<uint8_t> bytes;
  // Keys "ab" and "c" give the bytes "abc" and the ends 2 and 3; a key starts where the previous
  // one ends.
  std::vector<uint32_t> ends;
};

struct TermDictionaryBuilder::Background {
  static constexpr size_t kBatchKeys = 2048;
  static constexpr size_t kNumBatches = 4;

  Sender<KeyBatch> batches;
  Receiver<KeyBatch> spares;
  KeyBatch filling;
  // The last accepted key stays on the inserting side, since the order check can no longer ask the
  // transducer's builder.
  std::vector<uint8_t> last_key;
  Task thread;
};

TermDictionaryBuilder::TermDictionaryBuilder(Write& writer, FstBuilder fst_builder, TaskGroup* tasks)
    : writer_(&writer), tasks_(tasks), fst_builder_(std::make_unique<FstBuilder>(std::move(fst_builder))) {}

TermDictionaryBuilder::TermDictionaryBuilder(TermDictionaryBuilder&&) noexcept = default;
TermDictionaryBuilder& TermDictionaryBuilder::operator=(TermDictionaryBuilder&& other) noexcept {
  if (this != &other) {
    // Joining comes first: the running thread holds a raw pointer to the FstBuilder that the
    // assignments below destroy. The other builder's thread may keep running, as its FstBuilder
    // lives on the heap and keeps its address when the pointer moves.
    stop_background();
    writer_ = other.writer_;
    tasks_ = other.tasks_;
    fst_builder_ = std::move(other.fst_builder_);
    background_ = std::move(other.background_);
    term_info_store_writer_ = std::move(other.term_info_store_writer_);
    term_ord_ = other.term_ord_;
  }
  return *this;
}

TermDictionaryBuilder::~TermDictionaryBuilder() { stop_background(); }

IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(Write& writer, TaskGroup* tasks,
                                                              SpareFstRegistries* registries) {
  FstBuilder fst_builder = KV_TRY(FstBuilder::create(writer, registries));
  return TermDictionaryBuilder(writer, std::move(fst_builder), tasks);
}

IoResult<void> TermDictionaryBuilder::insert_key(std::span<const uint8_t> key) {
  if (background_) return insert_key_in_background(key);
  FstResult<void> inserted = fst_builder_->insert(key, term_ord_);
  if (!inserted) return make_error(inserted.error().to_io_error());
  ++term_ord_;
  // The count only grows, so this start is tried once; if it fails, keys go on being inserted
  // directly. The key just inserted becomes the first one to compare against.
  if (term_ord_ == kBackgroundAfter && start_background()) background_->last_key.assign(key.begin(), key.end());
  return {};
}

bool TermDictionaryBuilder::start_background() {
  if (tasks_ == nullptr) return false;
  auto [batches, batch_receiver] = bounded_channel<KeyBatch>(Background::kNumBatches);
  auto [spare_sender, spares] = unbounded_channel<KeyBatch>();
  // Starting at 1 makes three spares; with the one being filled, four batches exist, as many as
  // the channel holds. A slow thread therefore holds the inserter back at the wait for a spare,
  // not at the send.
  for (size_t i = 1; i < Background::kNumBatches; ++i) {
    KeyBatch batch;
    batch.ends.reserve(Background::kBatchKeys);
    (void)spare_sender.send(std::move(batch));
  }
  IoResult<Task> thread =
      tasks_->spawn("term-dictionary", [fst = fst_builder_.get(), first_ord = term_ord_,
                                              receiver = std::move(batch_receiver),
                                              spare_sender = std::move(spare_sender)]() mutable {
        mark_current_thread_as_batch_work();
        // Numbering continues from the keys already inserted, so the ordinals come out the same as
        // without a thread.
        uint64_t ord = first_ord;
        while (std::optional<KeyBatch> batch = receiver.recv()) {
          size_t start = 0;
          for (const uint32_t end : batch->ends) {
            // Keys were checked in order as they came; only a sink error
            // can fail here, and the builder keeps it for finish.
            (void)fst->insert(std::span<const uint8_t>(batch->bytes).subspan(start, end - start), ord++);
            start = end;
          }
          batch->bytes.clear();
          batch->ends.clear();
          (void)spare_sender.send(std::move(*batch));
        }
      });
  if (!thread) return false;
  background_ = std::make_unique<Background>(
      Background{std::move(batches), std::move(spares), KeyBatch{}, {}, std::move(*thread)});
  background_->filling.ends.reserve(Background::kBatchKeys);
  return true;
}

// Checks the key against the last one at once, so the caller gets duplicate and order errors for
// the very key that caused them, not at finish. A refused key changes nothing: last_key, the batch
// and term_ord_ are touched only after the checks.
IoResult<void> TermDictionaryBuilder::insert_key_in_background(std::span<const uint8_t> key) {
  Background& background = *background_;
  const std::span<const uint8_t> previous(background.last_key);
  const int order = compare_key_bytes(key, previous);
  if (order == 0) return make_error(FstError::duplicate_key(key).to_io_error());
  if (order < 0) return make_error(FstError::out_of_order(previous, key).to_io_error());
  background.last_key.assign(key.begin(), key.end());
  KeyBatch& filling = background.filling;
  filling.bytes.insert(filling.bytes.end(), key.begin(), key.end());
  filling.ends.push_back(static_cast<uint32_t>(filling.bytes.size()));
  ++term_ord_;
  if (filling.ends.size() == Background::kBatchKeys) {
    (void)background.batches.send(std::move(filling));
    // The thread gives every batch back, so one comes back sooner or later.
    std::optional<KeyBatch> spare = background.spares.recv();
    KV_ASSERT(spare.has_value(), "assertion failed: the term dictionary thread returns its batches");
    filling = std::move(*spare);
  }
  return {};
}

// The order matters: the partial batch goes first, or its keys would be lost; releasing the sender
// then lets the thread's receive loop end, which the join waits for. Without a thread this does
// nothing, so it may be called again.
void TermDictionaryBuilder::stop_background() {
  if (!background_) return;
  if (!background_->filling.ends.empty()) (void)background_->batches.send(std::move(background_->filling));
  background_->batches.release();
  background_->thread.join();
  background_.reset();
}

// Writes the transducer, the term infos, the length of the term infos as u64 and the version as
// u32. These last 12 bytes are what open reads first.
IoResult<void> TermDictionaryBuilder::finish() {
  stop_background();
  KV_CHECK(fst_builder_->finish());
  KV_CHECK(term_info_store_writer_.serialize(*writer_));
  KV_CHECK(write_u64_le(term_info_store_writer_.serialized_len(), *writer_));
  return write_u32_le(kTermDictionaryVersion, *writer_);
}

IoResult<TermDictionary> TermDictionary::open(const FileSlice& slice) {
  if (slice.len() < 12) return make_error(IoError::unexpected_eof());
  auto [main_slice, footer_slice] = slice.split_from_end(12);
  OwnedBytes footer = KV_TRY(footer_slice.read_bytes());
  const uint64_t store_len = KV_TRY(read_u64_le(footer));
  const uint32_t version = KV_TRY(read_u32_le(footer));
  if (version != kTermDictionaryVersion) {
    return make_error(IoError::invalid_data("Unsupported fst version, expected " +
                                            std::to_string(kTermDictionaryVersion) + ", found " +
                                            std::to_string(version)));
  }
  // With 112 bytes in all, main_slice has 100, so a store_len of 30 leaves the first 70 to the
  // transducer.
  if (store_len > main_slice.len()) return make_error(IoError::unexpected_eof());
  auto [fst_slice, store_slice] = main_slice.split_from_end(store_len);
  OwnedBytes fst_bytes = KV_TRY(fst_slice.read_bytes());
  FstResult<Fst> fst = Fst::open(std::move(fst_bytes));
  if (!fst) return make_error(fst_corrupted(fst.error()));
  OwnedBytes store_bytes = KV_TRY(store_slice.read_bytes());
  TermDictionary dictionary;
  dictionary.fst_index_ = std::move(*fst);
  dictionary.term_info_store_ = KV_TRY(TermInfoStore::open(std::move(store_bytes)));
  return dictionary;
}

// Writes a dictionary without keys to memory on first use and opens it through the normal path, so
// it follows the same format as stored ones. The static is initialised once even with several
// threads, and callers get a copy.
TermDictionary TermDictionary::empty() {
  static const NoDestructor<TermDictionary> empty_dictionary([] {
    VecWriter writer;
    IoResult<TermDictionaryBuilder> builder = TermDictionaryBuilder::create(writer);
    KV_ASSERT(builder && builder->finish(), "assertion failed: the empty term dictionary builds in memory");
    IoResult<TermDictionary> dictionary = TermDictionary::open(FileSlice::from_bytes(writer.take()));
    KV_ASSERT(dictionary.has_value(), "assertion failed: the empty term dictionary opens");
    return *dictionary;
  }());
  return *empty_dictionary;
}

IoResult<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key) const {
  FstResult<std::optional<uint64_t>> ord = fst_index_.get(key);
  if (!ord) return make_error(fst_corrupted(ord.error()));
  return *ord;
}

IoResult<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  std::optional<uint64_t> ord = KV_TRY(term_ord(key));
  if (!ord) return std::optional<TermInfo>();
  TermInfo info = KV_TRY(term_info_store_.get(*ord));
  return std::optional<TermInfo>(info);
}

// The sub-file ends in a 4-byte dictionary type behind the dictionary's own 12-byte footer, so the
// type is cut off before open looks for that footer.
IoResult<TermDictionary> open_field_term_dictionary(const FileSlice& sub_file) {
  if (sub_file.len() < 4) return make_error(IoError::unexpected_eof());
  auto [dictionary_slice, type_slice] = sub_file.split_from_end(4);
  OwnedBytes type_bytes = KV_TRY(type_slice.read_bytes());
  const uint32_t type = KV_TRY(read_u32_le(type_bytes));
  if (type == static_cast<uint32_t>(DictionaryType::SSTable)) {
    return make_error(IoError::invalid_data("Unsupported dictionary type, compiled korvane with Fst, but got SSTable"));
  }
  if (type != static_cast<uint32_t>(DictionaryType::Fst)) {
    return make_error(IoError::invalid_data("Unsupported dictionary type, found " + std::to_string(type)));
  }
  return TermDictionary::open(dictionary_slice);
}

}  // namespace korvane
