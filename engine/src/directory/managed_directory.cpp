/*
 * Wraps another directory and remembers which files were created through it, so that garbage
 * collection can tell its own files from the rest. Creating a file first registers its name, which
 * saves the list, and then opens the inner writer behind a FooterProxy; reading strips that footer
 * again. Copies share one MetaInformation, whose lock guards the set and the save counters. Disk
 * writes of the list happen with that lock released, and the counters decide who writes and who
 * can rely on another thread's save. Collection lists the unused files under the locks, deletes
 * them without, and then shortens the list.
 */
#include "engine/src/directory/managed_directory.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "common/src/utf8.h"
#include "engine/src/directory/footer.h"

namespace korvane {
namespace {

const std::filesystem::path& managed_filepath() {
  static const std::filesystem::path path(".managed.json");
  return path;
}

// Only names the managed directory itself would register are ever
// collected: plain names inside the directory, none starting with "." (lock
// files, ".managed.json", temporary files). A name read from ".managed.json"
// must not lead garbage collection anywhere else, nor to a held lock file.
bool is_collectable_name(const std::string& name) {
  // "../x" fails on its first character and "sub/x" on the slash.
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A file's deletion waits for the device when the file system discards
// freed blocks at once; the device serves several such waits together.
constexpr size_t kMaxDeletionLanes = 8;
constexpr size_t kMinFilesPerLane = 4;

enum class Deletion : uint8_t { Deleted, Failed };

// A wrong type anywhere fails the whole list, while a string that is no collectable name is merely
// left out. Repeated names collapse in the set.
JsonResult<std::set<std::filesystem::path>> parse_managed_paths(std::string_view text) {
  JsonReader reader(text, kJsonDefaultDepthLimit);
  if (KV_TRY(reader.peek_kind()) != JsonKind::Array) return json_fail(reader.invalid_type("a sequence"));
  std::set<std::filesystem::path> paths;
  KV_CHECK(reader.begin_array());
  while (KV_TRY(reader.next_element())) {
    if (KV_TRY(reader.peek_kind()) != JsonKind::String) return json_fail(reader.invalid_type("a string"));
    std::string name(KV_TRY(reader.read_string()));
    if (is_collectable_name(name)) paths.insert(std::move(name));
  }
  KV_CHECK(reader.end_array());
  KV_CHECK(reader.finish());
  return paths;
}

}  // namespace

Result<ManagedDirectory> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto meta_informations = std::make_shared<MetaInformation>();
  auto bytes = directory->atomic_read(managed_filepath());
  if (bytes) {
    std::string text = to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    auto paths = parse_managed_paths(text);
    if (!paths) {
      return make_error(KorvaneError(DataCorruption{
          "Managed file cannot be deserialized: " + paths.error().diagnostic() + ". ", managed_filepath()}));
    }
    // Both counters stay at 0 here, so a freshly loaded set counts as saved.
    meta_informations->managed_paths = std::move(*paths);
  } else {
    const OpenReadError& error = bytes.error();
    switch (error.kind) {
      case OpenReadError::Kind::FileDoesNotExist: break;
      case OpenReadError::Kind::IoError: return make_error(KorvaneError(error));
      case OpenReadError::Kind::IncompatibleIndex: return make_error(KorvaneError::incompatible_index(*error.incompatibility));
    }
  }
  return ManagedDirectory(std::move(directory), std::move(meta_informations));
}

// The copy points to the same MetaInformation, so a name registered through one copy is seen, and
// its save shared, by all of them.
ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->box_clone()), meta_informations_(other.meta_informations_) {}

ManagedDirectory& ManagedDirectory::operator=(const ManagedDirectory& other) {
  if (this != &other) {
    directory_ = other.directory_->box_clone();
    meta_informations_ = other.meta_informations_;
  }
  return *this;
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const { return std::make_unique<ManagedDirectory>(*this); }

std::string ManagedDirectory::diagnostic() const {
  std::string paths;
  {
    std::shared_lock lock(meta_informations_->lock);
    for (const std::filesystem::path& path : meta_informations_->managed_paths) {
      if (!paths.empty()) paths += ", ";
      paths += debug_quote_path(path);
    }
  }
  return "ManagedDirectory { directory: " + directory_->diagnostic() +
         ", meta_informations: RwLock { data: MetaInformation { managed_paths: {" + paths +
         "} }, poisoned: false, .. } }";
}

tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> ManagedDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  FileSlice body = KV_TRY(open_read(path));
  return std::make_shared<FileSliceHandle>(std::move(body));
}

tl::expected<FileSlice, OpenReadError> ManagedDirectory::open_read(const std::filesystem::path& path) const {
  FileSlice file = KV_TRY(directory_->open_read(path));
  auto extracted = extract_footer(file);
  // A missing or damaged footer surfaces as an I/O error that carries the path, and only a footer
  // that reads well gets as far as the format check.
  if (!extracted) return tl::make_unexpected(OpenReadError::io(extracted.error(), path));
  auto& [body, footer] = *extracted;
  uint32_t format = footer.version.index_format_version;
  // Both ends are included: formats 4 and 7 open, 3 and 8 are refused.
  if (format < kOldestReadableIndexFormat || format > kNewestReadableIndexFormat) {
    return tl::make_unexpected(OpenReadError::incompatible_index(
        Incompatibility::format_version_mismatch(korvane_version(), footer.version)));
  }
  return std::move(body);
}

tl::expected<void, DeleteError> ManagedDirectory::delete_file(const std::filesystem::path& path) const {
  return directory_->delete_file(path);
}

tl::expected<bool, OpenReadError> ManagedDirectory::exists(const std::filesystem::path& path) const {
  return directory_->exists(path);
}

tl::expected<WriteHandle, OpenWriteError> ManagedDirectory::open_write(const std::filesystem::path& path) const {
  // A new name is registered before its file exists. If creation then fails, the list holds a name
  // without a file, which collection clears; the other order could leave a file that no list
  // mentions.
  if (auto registered = register_file_as_managed(path); !registered) {
    return tl::make_unexpected(OpenWriteError::io(registered.error(), path));
  }
  WriteHandle handle = KV_TRY(directory_->open_write(path));
  auto raw = std::move(handle).into_inner();
  if (!raw) return tl::make_unexpected(OpenWriteError::io(raw.error(), path));
  // The proxy takes the place of the raw writer in a new handle, so that every byte written
  // through it enters the checksum.
  return WriteHandle(std::make_unique<FooterProxy>(std::move(*raw)));
}

tl::expected<std::vector<uint8_t>, OpenReadError> ManagedDirectory::atomic_read(const std::filesystem::path& path) const {
  return directory_->atomic_read(path);
}

// Files written here carry no footer and must be read with atomic_read(); open_read() would look
// for one.
IoResult<void> ManagedDirectory::atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const {
  KV_CHECK(register_file_as_managed(path));
  return directory_->atomic_write(path, bytes);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

tl::expected<DirectoryLock, LockError> ManagedDirectory::acquire_lock(const Lock& lock) const {
  return directory_->acquire_lock(lock);
}

Result<WatchHandle> ManagedDirectory::watch(WatchCallback callback) const { return directory_->watch(std::move(callback)); }

IoResult<void> ManagedDirectory::register_file_as_managed(const std::filesystem::path& path) const {
  return register_files_as_managed(std::span(&path, 1));
}

IoResult<void> ManagedDirectory::register_files_as_managed(std::span<const std::filesystem::path> paths) const {
  std::unique_lock lock(meta_informations_->lock);
  // Noted before the loop, since the inserts below would hide it and the save gives up the lock
  // for a while.
  const bool was_empty = meta_informations_->managed_paths.empty();
  bool added = false;
  for (const std::filesystem::path& path : paths) {
    if (path.native().starts_with('.')) continue;
    added |= meta_informations_->managed_paths.insert(path).second;
  }
  // When every name was known already or starts with ".", nothing is written.
  if (!added) return {};
  ++meta_informations_->version;
  KV_CHECK(save_managed_paths(lock));
  // The first managed file creates ".managed.json" itself.
  if (was_empty) return directory_->sync_directory();
  return {};
}

// Suppose this caller wants version 5 while another thread is writing 4. It waits, and if version
// 6 has been registered by then, it writes the set as of 6; the caller that wanted 6 then finds
// saved_version at 6 and returns without writing.
IoResult<void> ManagedDirectory::save_managed_paths(std::unique_lock<std::shared_mutex>& lock) const {
  MetaInformation& meta = *meta_informations_;
  // Fixed on entry, so that a steady stream of later registrations cannot keep this caller in the
  // loop.
  const uint64_t wanted = meta.version;
  while (meta.saved_version < wanted) {
    if (meta.saving) {
      // Waiting releases the lock, so everything is looked at afresh afterwards: the save may have
      // covered this version, failed, or been followed by another.
      meta.save_done.wait(lock);
      continue;
    }
    std::string text;
    JsonWriter writer(text, JsonLayout::Compact);
    writer.begin_array();
    for (const std::filesystem::path& path : meta.managed_paths) {
      // This return comes before `saving` is set, so it leaves no thread waiting for a save that
      // never ends.
      if (!is_valid_utf8(path.native())) return make_error(IoError::invalid_data("path contains invalid UTF-8 characters"));
      writer.string_value(path.native());
    }
    writer.end_array();
    text.push_back('\n');
    // Taken under the same lock as the text, so the number matches what is written; meta.version
    // may move on during the write.
    const uint64_t version = meta.version;
    meta.saving = true;
    lock.unlock();
    IoResult<void> written = directory_->atomic_write(
        managed_filepath(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    lock.lock();
    meta.saving = false;
    // After a failure the old count stands, so a woken waiter finds its version still unsaved and
    // becomes the next writer.
    if (written) meta.saved_version = version;
    meta.save_done.notify_all();
    // Whoever waited for this save tries again itself.
    if (!written) return written;
  }
  return {};
}

// `living_files` runs with the list's lock held in shared mode, so it must not create or register
// files through this directory or a copy of it: registration needs the same lock exclusively and
// would deadlock.
Result<GarbageCollectionResult> ManagedDirectory::garbage_collect(const std::function<LivingFiles()>& living_files,
                                                                 TaskGroup* tasks) const {
  std::vector<std::filesystem::path> to_delete;
  {
    // Held until the listing is done, so no name can join the set after the living files were
    // computed and be mistaken for an unused one.
    std::shared_lock read_lock(meta_informations_->lock);
    auto meta_lock_guard = directory_->acquire_lock(meta_lock());
    if (!meta_lock_guard) return make_error(KorvaneError::lock_failure(meta_lock_guard.error(), std::nullopt));
    LivingFiles living = living_files();
    // atomic_write() registers "meta.json" like any other name, so without this line it could be
    // collected.
    living.insert("meta.json");
    for (const std::filesystem::path& path : meta_informations_->managed_paths) {
      // Registration filters out only a leading ".", so a path with a slash can be in the set; the
      // check here keeps it from being deleted.
      if (!living.contains(path) && is_collectable_name(path.native())) to_delete.push_back(path);
    }
  }

  // One slot per file, each written by the single lane that drew its index, so the lanes need no
  // lock.
  std::vector<Deletion> outcomes(to_delete.size());
  std::atomic<size_t> next{0};
  const auto delete_files = [&] {
    for (size_t i = next.fetch_add(1); i < to_delete.size(); i = next.fetch_add(1)) {
      auto deleted = directory_->delete_file(to_delete[i]);
      // A file that is already gone counts as deleted, so that its name leaves the list too.
      outcomes[i] = deleted || deleted.error().is_file_does_not_exist() ? Deletion::Deleted : Deletion::Failed;
    }
  };
  {
    std::vector<Task> lanes;
    // One lane for every four files, from 1 to 8: 3 files give 1 lane, 10 give 2 and 100 give 8.
    // Without a task group there is just the calling thread.
    const size_t num_lanes =
        tasks == nullptr ? 1 : std::clamp<size_t>(to_delete.size() / kMinFilesPerLane, 1, kMaxDeletionLanes);
    for (size_t lane = 1; lane < num_lanes; ++lane) {
      IoResult<Task> task = tasks->spawn("gc-delete", delete_files);
      // Failing to start a thread only costs speed, because the lanes draw from one counter and
      // the calling thread works through whatever is left.
      if (!task) break;
      lanes.push_back(std::move(*task));
    }
    delete_files();
    // The lanes use this function's locals by reference and fill `outcomes`, so they must end
    // before the results are read.
    for (Task& lane : lanes) lane.join();
  }
  GarbageCollectionResult result;
  for (size_t i = 0; i < to_delete.size(); ++i) {
    (outcomes[i] == Deletion::Deleted ? result.deleted_paths : result.failed_paths).push_back(to_delete[i]);
  }

  if (!result.deleted_paths.empty()) {
    // The deletions are durable before a list without their files is saved;
    // the sync is waited for without the list's lock, which registrations of
    // new files take.
    KV_CHECK(directory_->sync_directory());
    std::unique_lock write_lock(meta_informations_->lock);
    // Names are erased one by one, which keeps those that were registered while the deletions ran.
    for (const std::filesystem::path& path : result.deleted_paths) meta_informations_->managed_paths.erase(path);
    // Without a new version, the save would find nothing outstanding and return without writing
    // the shorter list.
    ++meta_informations_->version;
    KV_CHECK(save_managed_paths(write_lock));
  }
  return result;
}

std::vector<std::filesystem::path> ManagedDirectory::managed_paths() const {
  // The result is a copy taken under the lock, and may be out of date as soon as it is returned.
  std::shared_lock lock(meta_informations_->lock);
  return {meta_informations_->managed_paths.begin(), meta_informations_->managed_paths.end()};
}

}  // namespace korvane
