/*
 * Checks a directory wrapper that records the files it creates in ".managed.json" and later
 * deletes those no longer in use. Creating a file first registers its name and saves the list;
 * garbage_collect then removes registered files that the caller does not name as living.
 * ProbeDirectory stands underneath in the tests about cost, failure and concurrency: it counts
 * writes, makes chosen operations fail, and holds threads at a known point. Its clones share that
 * state, so a test can steer the copy that the managed directory owns. The helpers write_file,
 * wrap and managed_json cover the usual steps of creating, opening and reading back the list.
 */
#include "engine/src/directory/managed_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/src/task_group.h"
#include "engine/src/directory/ram_directory.h"

namespace korvane {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A RamDirectory that counts atomic writes per path and fails to delete the
// paths it is told to. Clones share everything.
class ProbeDirectory final : public Directory {
 public:
  // State common to all clones, guarded by mutex. The single condition variable serves three
  // different waits, so it has to be signalled with notify_all: notify_one could wake a thread
  // whose own condition is still false.
  struct Shared {
    std::mutex mutex;
    // Counts attempts, including those that are then made to fail.
    std::map<std::filesystem::path, int> atomic_writes;
    std::set<std::filesystem::path> undeletable;
    // How many of the next atomic writes fail, whatever their path.
    int failing_saves = 0;
    // While set, the first save of ".managed.json" waits until it is cleared.
    bool hold_first_save = false;
    // While set, directory syncs wait until it is cleared.
    bool hold_syncs = false;
    // Threads inside sync_directory at the moment. A test polls this to learn that a sync has
    // begun.
    int syncs_waiting = 0;
    // While set, the first deletion of a file that is not a lock waits (a
    // while at most) for a second one to start beside it.
    bool await_second_delete = false;
    // Counted only while await_second_delete is set, and without names that start with a dot.
    int deletes_started = 0;
    bool deletes_overlapped = false;
    std::condition_variable released;
  };

  ProbeDirectory() : shared_(std::make_shared<Shared>()) {}

  int atomic_writes(const std::filesystem::path& path) const {
    std::lock_guard lock(shared_->mutex);
    // Looking up a path that was not written yet inserts a zero, so the answer is 0 and not an
    // error.
    return shared_->atomic_writes[path];
  }
  void make_undeletable(const std::filesystem::path& path) const {
    std::lock_guard lock(shared_->mutex);
    shared_->undeletable.insert(path);
  }
  const RamDirectory& ram() const { return ram_; }

  // Copies the shared pointer along with the in-memory directory, so a setting made on the
  // original also governs the clone.
  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<ProbeDirectory>(*this); }
  std::string diagnostic() const override { return "ProbeDirectory"; }
  tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    return ram_.get_file_handle(path);
  }
  tl::expected<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override {
    return ram_.open_read(path);
  }
  tl::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    {
      std::unique_lock lock(shared_->mutex);
      // The order of the conditions matters: the counter moves only when the wait is requested and
      // the file is not a dot file, so deleting a lock file is not taken for the first deletion.
      if (shared_->await_second_delete && !path.native().starts_with('.') && ++shared_->deletes_started == 1) {
        // Waiting gives up the mutex, which lets a second deletion enter and raise the counter to
        // 2. If none comes within ten seconds the result is false and the deletion goes on, so the
        // test fails instead of hanging.
        shared_->deletes_overlapped = shared_->released.wait_for(lock, std::chrono::seconds(10),
                                                                 [&] { return shared_->deletes_started > 1; });
      }
      shared_->released.notify_all();
      if (shared_->undeletable.contains(path)) {
        return tl::make_unexpected(DeleteError::io(IoError::from_kind(IoErrorKind::PermissionDenied), path));
      }
    }
    // Done after the mutex is released, so the probe does not force deletions into single file.
    return ram_.delete_file(path);
  }
  tl::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override { return ram_.exists(path); }
  tl::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override {
    return ram_.open_write(path);
  }
  tl::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override {
    return ram_.atomic_read(path);
  }
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override {
    {
      std::unique_lock lock(shared_->mutex);
      // The attempt is counted before the wait. A test can therefore see the count reach 1 while
      // the save is still held, and knows that the saving thread has arrived here.
      if (++shared_->atomic_writes[path] == 1 && path == ".managed.json") {
        shared_->released.wait(lock, [&] { return !shared_->hold_first_save; });
      }
      // Checked after the wait, so a save that was held can still be made to fail once it is
      // released.
      if (shared_->failing_saves > 0) {
        --shared_->failing_saves;
        return make_error(IoError::from_kind(IoErrorKind::PermissionDenied));
      }
    }
    return ram_.atomic_write(path, bytes);
  }
  void fail_next_saves(int count) const {
    std::lock_guard lock(shared_->mutex);
    shared_->failing_saves = count;
  }
  void hold_first_save() const {
    std::lock_guard lock(shared_->mutex);
    shared_->hold_first_save = true;
  }
  void release_first_save() const {
    {
      std::lock_guard lock(shared_->mutex);
      // Changed under the mutex so that a thread between testing the condition and going to sleep
      // cannot miss the change.
      shared_->hold_first_save = false;
    }
    shared_->released.notify_all();
  }
  void hold_syncs() const {
    std::lock_guard lock(shared_->mutex);
    shared_->hold_syncs = true;
  }
  void release_syncs() const {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->hold_syncs = false;
    }
    shared_->released.notify_all();
  }
  void await_second_delete() const {
    std::lock_guard lock(shared_->mutex);
    shared_->await_second_delete = true;
  }
  bool deletes_overlapped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->deletes_overlapped;
  }
  int syncs_waiting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->syncs_waiting;
  }
  IoResult<void> sync_directory() const override {
    std::unique_lock lock(shared_->mutex);
    ++shared_->syncs_waiting;
    // Returns at once unless hold_syncs is set. While it waits the mutex is free, so other
    // operations on the probe continue.
    shared_->released.wait(lock, [&] { return !shared_->hold_syncs; });
    --shared_->syncs_waiting;
    return {};
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return ram_.watch(std::move(callback)); }

 private:
  RamDirectory ram_;
  std::shared_ptr<Shared> shared_;
};

std::string managed_json(const Directory& directory) {
  auto bytes = directory.atomic_read(".managed.json");
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

void write_file(const ManagedDirectory& directory, const std::filesystem::path& path) {
  auto handle = directory.open_write(path);
  // An ASSERT here ends only this helper. The calling test goes on and fails at its own checks.
  ASSERT_TRUE(handle.has_value()) << path;
  ASSERT_TRUE(handle->write_all(bytes_of("data")));
  ASSERT_TRUE(std::move(*handle).terminate());
}

ManagedDirectory wrap(const Directory& directory) {
  // The managed directory owns a clone, so the caller keeps its own object through which to look
  // at the same files.
  Result<ManagedDirectory> managed = ManagedDirectory::wrap(directory.box_clone());
  EXPECT_TRUE(managed.has_value()) << managed.error().message();
  return std::move(*managed);
}

TEST(ManagedDirectoryTest, RegistersEachCreatedFileOnce) {
  RamDirectory ram;
  ManagedDirectory managed = wrap(ram);
  // Wrapping alone writes nothing; the list first appears with the first registered file.
  EXPECT_EQ(managed_json(ram), "<missing>");
  write_file(managed, "a.idx");
  EXPECT_EQ(managed_json(ram), "[\"a.idx\"]\n");
  // Names that start with a dot are written but not registered, so the list below lacks this one.
  write_file(managed, ".hidden.lock");
  ASSERT_TRUE(managed.atomic_write("meta.json", bytes_of("{}")));
  EXPECT_EQ(managed_json(ram), "[\"a.idx\",\"meta.json\"]\n");
  // meta.json is written as it is, without a footer.
  EXPECT_EQ(*managed.atomic_read("meta.json"), bytes_of("{}"));
  // A second write of a registered name registers nothing new.
  ASSERT_TRUE(managed.delete_file("a.idx"));
  // Deleting a file directly leaves its name registered, which is why writing it again does not
  // change the list.
  EXPECT_EQ(managed.managed_paths().size(), 2u);
  write_file(managed, "a.idx");
  EXPECT_EQ(managed_json(ram), "[\"a.idx\",\"meta.json\"]\n");

  // Clones share the set; a new wrap reads it back.
  ManagedDirectory clone = managed;
  // Registered through the clone, yet visible through the original on the next line.
  write_file(clone, "b.pos");
  EXPECT_EQ(managed.managed_paths().size(), 3u);
  EXPECT_EQ(wrap(ram).managed_paths(), managed.managed_paths());
}

TEST(ManagedDirectoryTest, FilesRegisteredTogetherCostOneSave) {
  ProbeDirectory probe;
  ManagedDirectory managed = wrap(probe);
  const std::vector<std::filesystem::path> paths = {"s.idx", "s.pos", ".s.lock", "s.store"};
  ASSERT_TRUE(managed.register_files_as_managed(paths));
  EXPECT_EQ(probe.atomic_writes(".managed.json"), 1);
  // The batch is stored in sorted order, and ".s.lock" is left out like other dot files.
  EXPECT_EQ(managed_json(probe), "[\"s.idx\",\"s.pos\",\"s.store\"]\n");
  // Their writes, and registering them again, save nothing more.
  write_file(managed, "s.idx");
  write_file(managed, "s.store");
  ASSERT_TRUE(managed.register_files_as_managed(paths));
  EXPECT_EQ(probe.atomic_writes(".managed.json"), 1);
}

TEST(ManagedDirectoryTest, AFailedSaveIsReportedAndTheNextOneWritesEverything) {
  ProbeDirectory probe;
  ManagedDirectory managed = wrap(probe);
  // Makes the save of the list fail, not the creation of the file itself, since registration comes
  // first.
  probe.fail_next_saves(1);
  auto handle = managed.open_write("a.idx");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().io_error->kind(), IoErrorKind::PermissionDenied);
  write_file(managed, "b.idx");
  // The name "a.idx" stayed in the set although its save failed, so the next successful save
  // includes it.
  EXPECT_EQ(managed_json(probe), "[\"a.idx\",\"b.idx\"]\n");
}

// Registrations that arrive while a save is written wait for the next save,
// which writes them all; none returns before a save holding its path.
TEST(ManagedDirectoryTest, RegistrationsDuringASaveShareTheNextOne) {
  constexpr int kThreads = 6;
  ProbeDirectory probe;
  ManagedDirectory managed = wrap(probe);
  probe.hold_first_save();
  std::thread first([&] { write_file(managed, "first.idx"); });
  while (probe.atomic_writes(".managed.json") == 0) std::this_thread::yield();
  std::vector<std::thread> others;
  std::vector<std::string> seen(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    others.emplace_back([&, i] {
      const std::string name = "other" + std::to_string(i) + ".idx";
      write_file(managed, name);
      // Read directly after this thread's own registration returned, when the saved list must
      // already hold its name. Each thread writes its own element, so seen needs no lock.
      seen[i] = managed_json(probe);
    });
  }
  // The first save runs outside the lock: the others join the set meanwhile.
  while (managed.managed_paths().size() < size_t{kThreads + 1}) std::this_thread::yield();
  // Released only once all seven names are in the set. The six that joined during the first save
  // are then covered by one further save; an earlier release could split them over several.
  probe.release_first_save();
  first.join();
  for (std::thread& other : others) other.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(seen[i].find("other" + std::to_string(i) + ".idx"), std::string::npos) << seen[i];
  }
  // One save for "first.idx" and one for the other six together.
  EXPECT_EQ(probe.atomic_writes(".managed.json"), 2);
  EXPECT_EQ(managed.managed_paths().size(), size_t{kThreads + 1});
}

TEST(ManagedDirectoryTest, ANameThatIsNotTextCannotBeSaved) {
  RamDirectory ram;
  ManagedDirectory managed = wrap(ram);
  // The byte 0xff does not occur in valid UTF-8, so the name cannot be stored in the JSON list.
  auto handle = managed.open_write("\xff.idx");
  ASSERT_FALSE(handle.has_value());
  ASSERT_EQ(handle.error().kind, OpenWriteError::Kind::IoError);
  EXPECT_EQ(handle.error().io_error->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(handle.error().io_error->message(), "path contains invalid UTF-8 characters");
  // The name remains in the set even though the save failed, but no file was created for it.
  EXPECT_EQ(managed.managed_paths().size(), 1u);
  EXPECT_FALSE(*ram.exists("\xff.idx"));
}

TEST(ManagedDirectoryTest, WrapReadsTheListOrRefusesIt) {
  RamDirectory ram;
  EXPECT_TRUE(wrap(ram).managed_paths().empty());

  ASSERT_TRUE(ram.atomic_write(".managed.json", bytes_of("[\"x.idx\",\"x.idx\",\"../up\",\"/abs\",\"a/b\",\".\",\"..\",\"\"]")));
  // The repeated name is kept once. Absolute paths, paths with a directory part, ".", ".." and the
  // empty name are dropped without an error.
  EXPECT_EQ(wrap(ram).managed_paths(), (std::vector<std::filesystem::path>{"x.idx"}));

  // Four ways for the list to be unreadable: not an array, an element that is not a string, text
  // that ends too early, and bytes that are not UTF-8. Each one makes wrap fail, so a damaged list
  // is not mistaken for an empty one.
  for (std::string_view text : {std::string_view("{\"a\":1}"), std::string_view("[1]"), std::string_view("[\"a\""),
                                std::string_view("\"\xff\"")}) {
    ASSERT_TRUE(ram.atomic_write(".managed.json", bytes_of(text)));
    Result<ManagedDirectory> managed = ManagedDirectory::wrap(ram.box_clone());
    ASSERT_FALSE(managed.has_value()) << text;
    const DataCorruption* corruption = managed.error().data_corruption();
    ASSERT_NE(corruption, nullptr) << text;
    EXPECT_EQ(corruption->filepath, std::filesystem::path(".managed.json"));
    EXPECT_TRUE(corruption->comment.starts_with("Managed file cannot be deserialized: Error(")) << corruption->comment;
  }
  ASSERT_TRUE(ram.atomic_write(".managed.json", bytes_of("{\"a\":1}")));
  EXPECT_EQ(ManagedDirectory::wrap(ram.box_clone()).error().message(),
            "Data corrupted: 'Data corruption (in file `\".managed.json\"`): Managed file cannot be deserialized: "
            "Error(\"invalid type: map, expected a sequence\", line: 1, column: 0). .'");
}

TEST(ManagedDirectoryTest, GarbageCollectionKeepsLivingFiles) {
  ProbeDirectory probe;
  ManagedDirectory managed = wrap(probe);
  write_file(managed, "live.idx");
  ASSERT_TRUE(managed.atomic_write("meta.json", bytes_of("{}")));
  int saves = probe.atomic_writes(".managed.json");

  // The callback names the files still in use. "meta.json" is registered too and is not named
  // here, yet it must survive.
  auto result = managed.garbage_collect([] { return LivingFiles{"live.idx"}; });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->deleted_paths.empty());
  EXPECT_TRUE(result->failed_paths.empty());
  // Nothing was deleted, so the list is unchanged and is not saved again.
  EXPECT_EQ(probe.atomic_writes(".managed.json"), saves);
  EXPECT_TRUE(*managed.exists("live.idx"));
  EXPECT_TRUE(*managed.exists("meta.json"));
  // The meta lock was released again.
  EXPECT_TRUE(managed.acquire_lock(Lock{".korvane-meta.lock", false}).has_value());
}

// On one thread, or on several of a task group: the same files deleted and
// reported, in the list's order.
TEST(ManagedDirectoryTest, GarbageCollectionDeletesDeadFilesAndReportsFailures) {
  for (const bool with_tasks : {false, true}) {
    SCOPED_TRACE(with_tasks ? "with tasks" : "alone");
    ProbeDirectory probe;
    ManagedDirectory managed = wrap(probe);
    std::vector<std::filesystem::path> expected_deleted;
    for (int i = 0; i < 40; ++i) {
      // Starting at 100 keeps the numbers at three digits, so the sorted order of the names equals
      // the order in which they are created.
      const std::string name = "dead" + std::to_string(100 + i) + ".idx";
      write_file(managed, name);
      expected_deleted.push_back(name);
    }
    for (const char* name : {"gone.idx", "stuck.idx", "live.idx", "stuck2.idx"}) write_file(managed, name);
    // Removed behind the managed directory's back. A dead file that is already missing counts as
    // deleted, since the wanted state is reached.
    ASSERT_TRUE(probe.ram().delete_file("gone.idx"));
    expected_deleted.push_back("gone.idx");
    probe.make_undeletable("stuck.idx");
    probe.make_undeletable("stuck2.idx");
    // Not set for the run without tasks: there the first deletion would wait its full ten seconds
    // for a second one that cannot start beside it.
    if (with_tasks) probe.await_second_delete();

    TaskGroup tasks;
    auto result = managed.garbage_collect([] { return LivingFiles{"live.idx"}; }, with_tasks ? &tasks : nullptr);
    ASSERT_TRUE(result.has_value());
    // The comparison includes the order, which has to follow the list even when several threads
    // delete at once.
    EXPECT_EQ(result->deleted_paths, expected_deleted);
    EXPECT_EQ(result->failed_paths, (std::vector<std::filesystem::path>{"stuck.idx", "stuck2.idx"}));
    EXPECT_FALSE(*managed.exists("dead100.idx"));
    EXPECT_FALSE(*managed.exists("dead139.idx"));
    EXPECT_TRUE(*managed.exists("stuck.idx"));
    EXPECT_TRUE(*managed.exists("live.idx"));
    // Files that could not be deleted stay in the list beside the living one, so they are still
    // known to a later collection.
    EXPECT_EQ(managed_json(probe), "[\"live.idx\",\"stuck.idx\",\"stuck2.idx\"]\n");
    if (with_tasks) EXPECT_TRUE(probe.deletes_overlapped());
  }
}

// A collection syncs the directory after its deletions; new files are
// registered meanwhile, not behind that sync.
TEST(ManagedDirectoryTest, RegistrationsGoOnWhileACollectionSyncsItsDeletions) {
  ProbeDirectory probe;
  ManagedDirectory managed = wrap(probe);
  write_file(managed, "dead.idx");
  // Set after the file is written, so the only thread to be held is the collection that starts
  // next.
  probe.hold_syncs();
  std::thread collection([&] { EXPECT_TRUE(managed.garbage_collect([] { return LivingFiles{}; })); });
  while (probe.syncs_waiting() == 0) std::this_thread::yield();
  // A mutex and condition of the test's own, so that waiting for the registration has a time
  // limit. Joining the thread directly would hang if registration were stuck behind the sync.
  std::mutex mutex;
  std::condition_variable changed;
  bool registered = false;
  std::thread registration([&] {
    write_file(managed, "new.idx");
    std::lock_guard lock(mutex);
    registered = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // EXPECT rather than ASSERT, because returning here would destroy threads that were not
    // joined, and that ends the process.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return registered; }));
  }
  // Has to come before the joins, since the collection cannot finish while its sync is held.
  probe.release_syncs();
  registration.join();
  collection.join();
  EXPECT_FALSE(*managed.exists("dead.idx"));
  EXPECT_EQ(managed_json(probe), "[\"new.idx\"]\n");
}

TEST(ManagedDirectoryTest, HostileNamesInTheListAreNeverDeleted) {
  RamDirectory ram;
  const char* hostile[] = {"../x", "/x", "a/b", "..", ".", ".korvane-writer.lock", ".tmpAbc123"};
  // The in-memory directory takes these strings as plain names, so each file really exists and its
  // survival can be checked.
  for (const char* name : hostile) ASSERT_TRUE(ram.atomic_write(name, bytes_of("keep")));
  ASSERT_TRUE(ram.atomic_write(
      ".managed.json", bytes_of(R"(["../x","/x","a/b","..",".",".korvane-writer.lock",".tmpAbc123","dead.idx"])")));
  ASSERT_TRUE(ram.atomic_write("dead.idx", bytes_of("x")));
  ManagedDirectory managed = wrap(ram);
  // No file is named as living, so the names are spared because of their form: they leave the
  // directory, have a directory part or start with a dot. Only "dead.idx" is an ordinary name and
  // goes.
  auto result = managed.garbage_collect([] { return LivingFiles{}; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->deleted_paths, (std::vector<std::filesystem::path>{"dead.idx"}));
  for (const char* name : hostile) EXPECT_TRUE(*ram.exists(name)) << name;
}

TEST(ManagedDirectoryTest, Diagnostic) {
  RamDirectory ram;
  ManagedDirectory managed = wrap(ram);
  write_file(managed, "a.idx");
  // The text is compared character by character, so a new field or a different spacing in the
  // diagnostic fails here.
  EXPECT_EQ(managed.diagnostic(),
            "ManagedDirectory { directory: RamDirectory, meta_informations: RwLock { data: MetaInformation { "
            "managed_paths: {\"a.idx\"} }, poisoned: false, .. } }");
}

}  // namespace
}  // namespace korvane
