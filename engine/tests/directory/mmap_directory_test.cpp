/*
 * Checks the on-disk directory against real files in temporary folders: opening, shared mappings,
 * create-once writes, atomic replacement, locks, watching and the managed wrapper on top. Tests
 * that need a second process start this same binary again through spawn_child, which passes a mode
 * and a folder in an environment variable. ChildProcess.Run reads that variable, acts on the
 * folder and answers through its exit code, which wait_exit_code hands to the parent test. In an
 * ordinary run the variable is absent and ChildProcess.Run skips itself.
 */
#include "engine/src/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/testing/temp_dir.h"
#include "engine/src/directory/managed_directory.h"

extern char** environ;

namespace korvane {
namespace {

using std::chrono::milliseconds;
using test_support::TempDir;

// The span borrows the text without copying, so the text must live until the call that takes the
// span has returned.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads straight from the disk, past the directory and its mappings, so a stale mapping cannot
// hide what the file really holds.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

MmapDirectory open_dir(const TempDir& dir) {
  auto directory = MmapDirectory::open(dir.path());
  EXPECT_TRUE(directory.has_value());
  return std::move(*directory);
}

// Sorted because directory_iterator gives no fixed order. Dot files are included, which is how
// leftover temporary files show up; folders are listed but not entered.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The child process modes of these tests: this binary run again with
// KORVANE_TEST_CHILD set to "<mode>:<folder>", running only ChildProcess.Run.
constexpr const char* kChildVariable = "KORVANE_TEST_CHILD";

// The two contents the killed writer alternates between.
std::string big_content(char fill) { return "{\"fill\":\"" + std::string(4 << 20, fill) + "\"}\n"; }

// Returns the child's pid, or -1 if it could not start. The strings are non-const locals because
// argv and the environment take char*, and they must stay alive until posix_spawn returns.
pid_t spawn_child(const std::string& mode, const std::filesystem::path& folder) {
  std::string variable = std::string(kChildVariable) + "=" + mode + ":" + folder.string();
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.push_back(variable.data());
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=ChildProcess.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

// Folds both ways of ending into one number: a normal exit gives its code, a signal gives 128 plus
// its number, so SIGKILL (9) gives 137. A failed wait gives -1.
int wait_exit_code(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Exit codes: 0 lock taken, 1 lock busy, 2 other lock error, 10 folder not opened, 11 unknown
// mode. _exit leaves at once, so the test framework's own result cannot replace the code.
TEST(ChildProcess, Run) {
  const char* value = std::getenv(kChildVariable);
  if (value == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  std::string text = value;
  // Splits at the first colon only: "lock:/tmp/x" gives mode "lock" and folder "/tmp/x", and later
  // colons stay in the folder.
  std::string mode = text.substr(0, text.find(':'));
  auto directory = MmapDirectory::open(text.substr(text.find(':') + 1));
  if (!directory) _exit(10);
  if (mode == "lock") {
    auto lock = directory->acquire_lock(Lock{".korvane-writer.lock", false});
    _exit(lock ? 0 : (lock.error().is_busy() ? 1 : 2));
  }
  if (mode == "write") {
    std::string contents[] = {big_content('a'), big_content('b')};
    // Never ends by itself; the parent kills it. Alternating contents make each replacement a
    // visible change.
    for (size_t i = 0;; ++i) (void)directory->atomic_write("meta.json", bytes_of(contents[i % 2]));
  }
  _exit(11);
}

TEST(MmapDirectoryTest, OpenRequiresAnExistingFolder) {
  TempDir dir;
  auto missing = MmapDirectory::open(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenDirectoryError::Kind::DoesNotExist);
  EXPECT_EQ(missing.error().path, dir.path() / "missing");

  std::ofstream(dir.path() / "plain") << "x";
  auto plain = MmapDirectory::open(dir.path() / "plain");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, OpenDirectoryError::Kind::NotADirectory);

  std::filesystem::create_directory(dir.path() / "sub");
  // The ".." must be resolved, so that the root path and the diagnostic text show the canonical
  // folder.
  auto relative = MmapDirectory::open(dir.path() / "sub" / ".." / "sub");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->root_path(), std::filesystem::canonical(dir.path() / "sub"));
  EXPECT_EQ(relative->diagnostic(), "MmapDirectory(\"" + relative->root_path().string() + "\")");
}

TEST(MmapDirectoryTest, OneMappingIsSharedWhileAViewLives) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  ASSERT_TRUE(directory.atomic_write("a.idx", bytes_of("first")));
  const uint8_t* first_data = nullptr;
  {
    auto one = directory.get_file_handle("a.idx");
    ASSERT_TRUE(one.has_value());
    auto bytes = (*one)->read_bytes(0, 5);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->as_string_view(), "first");
    // Kept only to compare addresses: equal bytes could come from a second mapping, an equal
    // address shows the first one was reused.
    first_data = bytes->data();

    // A clone shares the cache; the replaced file is not mapped again while
    // the first mapping lives.
    std::unique_ptr<Directory> clone = directory.box_clone();
    ASSERT_TRUE(directory.atomic_write("a.idx", bytes_of("second!")));
    auto two = clone->get_file_handle("a.idx");
    ASSERT_TRUE(two.has_value());
    // The file on disk now holds the 7 bytes of "second!", so a length of 5 shows that the old
    // mapping is still served.
    EXPECT_EQ((*two)->len(), 5u);
    EXPECT_EQ((*two)->read_bytes(0, 5)->data(), first_data);
  }
  // The handles and bytes of the old mapping ended with the scope above, so this open maps the
  // current file.
  auto fresh = directory.open_read("a.idx");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->read_bytes()->as_string_view(), "second!");
}

TEST(MmapDirectoryTest, EmptyAndMissingFiles) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  std::ofstream(dir.path() / "empty");
  // mmap refuses a length of zero, so an empty file cannot be mapped the usual way. The second
  // pass checks that the first open left nothing behind that breaks the next.
  for (int i = 0; i < 2; ++i) {
    auto empty = directory.get_file_handle("empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE((*empty)->is_empty());
  }
  auto missing = directory.get_file_handle("missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenReadError::Kind::FileDoesNotExist);
  // This error carries the full path under the root, while the one from atomic_read below carries
  // the path as the caller gave it.
  EXPECT_EQ(missing.error().path, directory.root_path() / "missing");
  auto missing_read = directory.atomic_read("missing");
  ASSERT_FALSE(missing_read.has_value());
  EXPECT_EQ(missing_read.error().path, std::filesystem::path("missing"));
  auto deleted = directory.delete_file("missing");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().is_file_does_not_exist());

  std::filesystem::create_directory(dir.path() / "folder");
  // The star reads the bool inside the result; without it the check would only tell whether the
  // call succeeded.
  EXPECT_FALSE(*directory.exists("missing"));
  // A path below a plain file is reported by the system as "not a directory" rather than "no such
  // file"; it must still count as absent, not as an error.
  EXPECT_FALSE(*directory.exists("empty/below"));
  EXPECT_TRUE(*directory.exists("empty"));
  EXPECT_TRUE(*directory.exists("folder"));
}

TEST(MmapDirectoryTest, WritesAreNewFilesFinishedByTerminate) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  auto handle = directory.open_write("a.idx");
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->write_all(bytes_of("hello")));
  // terminate consumes the handle, hence the move.
  ASSERT_TRUE(std::move(*handle).terminate());
  EXPECT_EQ(read_text(dir.path() / "a.idx"), "hello");

  auto again = directory.open_write("a.idx");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(again.error().path, std::filesystem::path("a.idx"));
  // The refused open must not have truncated the file.
  EXPECT_EQ(read_text(dir.path() / "a.idx"), "hello");

  // A mapped file can be deleted; its views stay readable.
  auto mapped = directory.open_read("a.idx");
  ASSERT_TRUE(mapped.has_value());
  ASSERT_TRUE(directory.delete_file("a.idx"));
  EXPECT_EQ(mapped->read_bytes()->as_string_view(), "hello");
}

TEST(MmapDirectoryTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  // The umask belongs to the whole process, so it is fixed for the mode check below and then put
  // back.
  mode_t previous_umask = ::umask(022);
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("a much longer first content")));
  // Shorter than the first content, so an overwrite in place would leave a visible tail.
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("short")));
  ::umask(previous_umask);
  EXPECT_EQ(read_text(dir.path() / "meta.json"), "short");
  EXPECT_EQ(*directory.atomic_read("meta.json"), std::vector<uint8_t>({'s', 'h', 'o', 'r', 't'}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"meta.json"});
  struct stat info;
  ASSERT_EQ(::stat((dir.path() / "meta.json").c_str(), &info), 0);
  // 0666 without the umask bits 022 gives 0644. Rename keeps the mode of the temporary file, so a
  // private mode such as 0600 would show here.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A folder in the way: the rename fails, the temporary file goes.
  std::filesystem::create_directories(dir.path() / "blocked" / "inner");
  auto blocked = directory.atomic_write("blocked", bytes_of("x"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"blocked", "meta.json"}));
  EXPECT_TRUE(directory.sync_directory());
}

TEST(MmapDirectoryTest, LocksExcludeThisAndOtherProcesses) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  const Lock writer_lock{".korvane-writer.lock", false};
  {
    auto first = directory.acquire_lock(writer_lock);
    ASSERT_TRUE(first.has_value());
    // Even a clone in the same process must be refused, and the non-blocking lock reports busy
    // instead of waiting.
    auto second = directory.box_clone()->acquire_lock(writer_lock);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().is_busy());

    pid_t child = spawn_child("lock", dir.path());
    ASSERT_GT(child, 0);
    // Exactly 1: the child opened the folder and found the lock busy, rather than failing in
    // another way.
    EXPECT_EQ(wait_exit_code(child), 1);
  }
  // The lock file stays after release, so its presence does not mean that the lock is held.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".korvane-writer.lock"));
  // The lock is a temporary released at the end of this statement, which leaves it free for the
  // child below.
  EXPECT_TRUE(directory.acquire_lock(writer_lock).has_value());
  pid_t child = spawn_child("lock", dir.path());
  ASSERT_GT(child, 0);
  EXPECT_EQ(wait_exit_code(child), 0);
}

TEST(MmapDirectoryTest, ABlockingLockWaitsForItsHolder) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  // Held in an optional so that reset() can release it in the middle of the test.
  std::optional<DirectoryLock> held = *directory.acquire_lock(Lock{".korvane-meta.lock", true});
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto lock = directory.acquire_lock(Lock{".korvane-meta.lock", true});
    acquired = lock.has_value();
  });
  std::this_thread::sleep_for(milliseconds(100));
  // A waiter that starts late also leaves this false, so a slow machine cannot make the check
  // fail.
  EXPECT_FALSE(acquired.load());
  held.reset();
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

TEST(MmapDirectoryTest, AKilledWriterLeavesTheOldOrTheNewMetaFile) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  const std::string contents[] = {big_content('a'), big_content('b')};
  // Gives a valid file even when a child is killed before its first write finishes.
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of(contents[0])));
  int killed_while_writing = 0;
  for (int round = 0; round < 6; ++round) {
    pid_t child = spawn_child("write", dir.path());
    ASSERT_GT(child, 0);
    // The delays run 40, 77, 114 up to 225 ms, so the kills fall at different points of the write
    // cycle. Contents of over 4 MiB keep each write long enough to be hit.
    std::this_thread::sleep_for(milliseconds(40 + 37 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // 137 shows that the child was still running when killed and had not left early with 10 or 11.
    EXPECT_EQ(wait_exit_code(child), 128 + SIGKILL);
    std::string meta = read_text(dir.path() / "meta.json");
    EXPECT_TRUE(meta == contents[0] || meta == contents[1]) << "round " << round << ": " << meta.size() << " bytes";
    // A kill in the middle of a write leaves its temporary file behind.
    for (const std::string& name : names_in(dir.path())) {
      if (name.starts_with(".tmp")) {
        ++killed_while_writing;
        // Removed so that the next round does not count it again.
        std::filesystem::remove(dir.path() / name);
      }
    }
  }
  // At least one kill must have landed inside a write, or the rounds would have proved nothing
  // about interrupted writes.
  EXPECT_GT(killed_while_writing, 0);
}

TEST(MmapDirectoryTest, WatchSeesCommitsFromAnotherHandle) {
  TempDir dir;
  MmapDirectory directory = open_dir(dir);
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{}\n")));
  std::atomic<int> calls{0};
  auto handle = directory.watch([&] { ++calls; });
  ASSERT_TRUE(handle.has_value());
  // Polls every 10 ms for up to 3 seconds and returns as soon as the count is reached; extra calls
  // are accepted.
  auto wait_for = [&](int target) {
    auto deadline = std::chrono::steady_clock::now() + milliseconds(3000);
    while (calls.load() < target && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    return calls.load() >= target;
  };
  // The file was written before the watch began, so this first call reports the existing content.
  // Waiting for it keeps it apart from the commit below.
  EXPECT_TRUE(wait_for(1));
  // Opened separately rather than cloned, so the change has to be noticed through the folder
  // itself.
  auto other = MmapDirectory::open(dir.path());
  ASSERT_TRUE(other->atomic_write("meta.json", bytes_of("{\"opstamp\":1}\n")));
  EXPECT_TRUE(wait_for(2));
}

TEST(MmapDirectoryTest, ManagedFilesOnDisk) {
  TempDir dir;
  Result<ManagedDirectory> managed = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(open_dir(dir)));
  ASSERT_TRUE(managed.has_value());
  auto handle = managed->open_write("seg.idx");
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->write_all(bytes_of("abc")));
  ASSERT_TRUE(std::move(*handle).terminate());
  auto body = managed->open_read("seg.idx");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->read_bytes()->as_string_view(), "abc");
  EXPECT_EQ(read_text(dir.path() / ".managed.json"), "[\"seg.idx\"]\n");
  // An empty living set makes seg.idx garbage. The list of managed files and the lock file are not
  // collected, as the names below show.
  auto collected = managed->garbage_collect([] { return LivingFiles{}; });
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->deleted_paths, std::vector<std::filesystem::path>{"seg.idx"});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".korvane-meta.lock", ".managed.json"}));
}

}  // namespace
}  // namespace korvane
