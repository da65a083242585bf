/*
 * Implements an index directory on a disk folder with POSIX calls, under one canonical root held
 * in a State that copies of the directory share. Reads through get_file_handle map a file, or
 * reuse a live mapping found in a weak cache guarded by cache_mutex. Writes through open_write go
 * to a FileWriter, which has the kernel start writing early and makes the data durable at
 * terminate_ref. atomic_write instead writes a temporary file, syncs it, renames it and syncs the
 * folder, in that order. UniqueFd owns the descriptors throughout, so early returns close them.
 */
#include "engine/src/directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "common/src/os_random.h"
#include "engine/src/directory/file_watcher.h"

namespace korvane {
namespace {

// Closes the descriptor it owns. Move-only.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Self-move keeps the descriptor: holding 5, release() returns 5 and leaves -1, so reset(5)
    // closes nothing and stores 5 again.
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens a file, trying again when a signal interrupts the call. On failure it returns -1 with
// errno set, so a caller must read errno before making another system call. O_CLOEXEC keeps the
// descriptor out of programs started by exec, where a copy would also keep a flock held.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Loops because write may accept only part of the bytes: of 10000 bytes with 4096 accepted, the
// next round offers the remaining 5904. An empty span makes no system call.
IoResult<void> write_all_fd(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error(IoError::last_os_error());
    }
    // Zero bytes accepted from a non-empty span is no progress, and looping on it might never end,
    // so it becomes an error.
    if (written == 0) return make_error(IoError::from_kind(IoErrorKind::WriteZero));
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

IoResult<void> fsync_fd(int fd) {
  if (::fsync(fd) != 0) return make_error(IoError::last_os_error());
  return {};
}

// Makes the folder's entries durable, that is names created, renamed or removed in it; fsync of a
// file alone does not promise that for its name.
IoResult<void> fsync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return make_error(IoError::last_os_error());
  return fsync_fd(fd.get());
}

// The same kind as `error`, its text followed by " at path " and `path`.
IoError at_path(const IoError& error, const std::filesystem::path& path) {
  return IoError::custom(error.kind(), error.message() + " at path " + debug_quote_path(path));
}

// One read-only mapping of a whole file, unmapped with its last view.
class Mmap final : public BytesOwner {
 public:
  // Requires: `data` comes from a successful mmap of exactly `len` bytes, since the destructor
  // unmaps that range.
  Mmap(const uint8_t* data, size_t len) : data_(data), len_(len) {}
  ~Mmap() override { ::munmap(const_cast<uint8_t*>(data_), len_); }
  std::span<const uint8_t> region() const override { return {data_, len_}; }

 private:
  const uint8_t* data_;
  size_t len_;
};

// Asks the kernel to start writing `len` bytes at `offset` of the file to
// the device, without waiting. Only a hint: a failure is left to the fsync
// that follows.
void start_write_back(int fd, uint64_t offset, uint64_t len) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(len), SYNC_FILE_RANGE_WRITE);
}

// The raw writer of a file on disk. Used by one thread.
//
// The data is durable at terminate, not before; but the device starts
// receiving it at every flush and every kWriteBackStep bytes, so that the
// fsync closing a file, and the fsyncs of the other files of a segment
// closed right before it, wait for little more than their last bytes.
class FileWriter final : public TerminatingWrite {
 public:
  // 1 MiB, counted from the end of the last range handed to the kernel.
  static constexpr uint64_t kWriteBackStep = uint64_t{1} << 20;

  explicit FileWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    KV_CHECK(write_all_fd(fd_.get(), bytes));
    written_ += bytes.size();
    // Both counters start at 0 on a file just created, so they double as file offsets. With
    // 1,048,000 bytes pending, a write of 8192 brings them to 1,056,192, past the step, and the
    // whole pending range is started at once.
    if (written_ - written_back_ >= kWriteBackStep) start_pending_write_back();
    return {};
  }
  IoResult<void> flush() override {
    start_pending_write_back();
    return {};
  }
  // Covers the whole file, including bytes no write-back was started for. The file's name in its
  // folder is made durable separately, by sync_directory.
  IoResult<void> terminate_ref() override { return fsync_fd(fd_.get()); }

 private:
  void start_pending_write_back() {
    // Needed because sync_file_range takes a length of 0 to mean everything up to the end of the
    // file, not nothing.
    if (written_ == written_back_) return;
    start_write_back(fd_.get(), written_back_, written_ - written_back_);
    written_back_ = written_;
  }

  UniqueFd fd_;
  uint64_t written_ = 0;
  uint64_t written_back_ = 0;
};

// Holds the flock of an open lock file; closing the file releases it.
class FlockGuard final : public DirectoryLock::Guard {
 public:
  // Requires: `fd` already holds the lock; the guard only keeps it open.
  explicit FlockGuard(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

constexpr std::string_view kTempNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bounds the search for a free name, so a folder full of clashing names ends in an error rather
// than an endless loop.
constexpr int kTempNameAttempts = 65536;

std::string random_temp_name() {
  uint8_t random[6];
  fill_os_random(random);
  std::string name = ".tmp";
  // Maps each byte onto the 62 characters by remainder: 200 % 62 is 14, which gives 'O'. Names
  // need not be unique, as the exclusive create in atomic_write detects a clash.
  for (uint8_t b : random) name.push_back(kTempNameAlphabet[b % kTempNameAlphabet.size()]);
  return name;
}

}  // namespace

struct MmapDirectory::State {
  // The watcher's path is built from the member root_path, because `root` has been moved from by
  // then. This relies on root_path being declared before watcher.
  explicit State(std::filesystem::path root) : root_path(std::move(root)), watcher(root_path / "meta.json") {}

  std::filesystem::path root_path;
  // Held for the whole of get_file_handle, so one file is mapped at most once
  // at a time; mapped bytes are then read without any lock.
  std::mutex cache_mutex;
  // Keyed by full path. The pointers are weak so that the cache never keeps a file mapped by
  // itself; an expired entry stays until the same path is asked for again.
  std::unordered_map<std::string, std::weak_ptr<const BytesOwner>> cache;
  FileWatcher watcher;
};

tl::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return tl::make_unexpected(OpenDirectoryError::does_not_exist(path));
  char resolved[PATH_MAX];
  // Resolves symbolic links and relative parts once, so later calls do not depend on the working
  // directory of the process. The buffer must hold PATH_MAX bytes, as realpath requires.
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return tl::make_unexpected(OpenDirectoryError::io(IoError::last_os_error(), path));
  }
  // Checks the resolved path, the one that will be used from here on; a folder that vanished since
  // the first stat ends up here too.
  if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return tl::make_unexpected(OpenDirectoryError::not_a_directory(path));
  }
  return MmapDirectory(std::make_shared<State>(std::filesystem::path(resolved)));
}

const std::filesystem::path& MmapDirectory::root_path() const { return state_->root_path; }

std::unique_ptr<Directory> MmapDirectory::box_clone() const { return std::make_unique<MmapDirectory>(*this); }

std::string MmapDirectory::diagnostic() const { return "MmapDirectory(" + debug_quote_path(state_->root_path) + ")"; }

tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> MmapDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  const std::filesystem::path full_path = state_->root_path / path;
  std::lock_guard lock(state_->cache_mutex);
  auto cached = state_->cache.find(full_path.native());
  if (cached != state_->cache.end()) {
    // lock() either takes a share of the mapping, which keeps it from being unmapped meanwhile, or
    // returns null when the last view is gone; the file is then mapped afresh below.
    if (std::shared_ptr<const BytesOwner> mapping = cached->second.lock()) {
      return std::make_shared<OwnedBytesHandle>(OwnedBytes::from_owner(std::move(mapping)));
    }
    state_->cache.erase(cached);
  }

  UniqueFd fd(open_retrying(full_path.c_str(), O_RDONLY));
  if (!fd.valid()) {
    IoError error = IoError::last_os_error();
    if (error.kind() == IoErrorKind::NotFound) return tl::make_unexpected(OpenReadError::file_does_not_exist(full_path));
    return tl::make_unexpected(OpenReadError::io(std::move(error), full_path));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return tl::make_unexpected(OpenReadError::io(IoError::last_os_error(), full_path));
  // mmap rejects a length of 0, so an empty file gets a handle without a mapping and is not
  // cached.
  if (info.st_size == 0) return std::make_shared<OwnedBytesHandle>(OwnedBytes::empty());
  const size_t len = static_cast<size_t>(info.st_size);
  // The mapping outlives the descriptor, which is closed on return. Its length is fixed here, so
  // bytes appended to the file later are not part of this view.
  void* data = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return tl::make_unexpected(OpenReadError::io(IoError::last_os_error(), full_path));
  auto mapping = std::make_shared<const Mmap>(static_cast<const uint8_t*>(data), len);
  // Must come before `mapping` is moved into the handle below: the cache needs the live pointer to
  // derive its weak one.
  state_->cache.insert_or_assign(full_path.native(), mapping);
  return std::make_shared<OwnedBytesHandle>(OwnedBytes::from_owner(std::move(mapping)));
}

tl::expected<void, DeleteError> MmapDirectory::delete_file(const std::filesystem::path& path) const {
  // Removes only the name. Mappings already handed out stay readable, since the system keeps the
  // file's data until its last use ends.
  if (::unlink((state_->root_path / path).c_str()) != 0) {
    IoError error = IoError::last_os_error();
    if (error.kind() == IoErrorKind::NotFound) return tl::make_unexpected(DeleteError::file_does_not_exist(path));
    return tl::make_unexpected(DeleteError::io(std::move(error), path));
  }
  return {};
}

tl::expected<bool, OpenReadError> MmapDirectory::exists(const std::filesystem::path& path) const {
  struct stat info;
  if (::stat((state_->root_path / path).c_str(), &info) == 0) return true;
  // ENOTDIR means a parent in the path is not a folder, so nothing can exist below it. Other
  // failures, such as a denied permission, leave the answer unknown and are returned as errors.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return tl::make_unexpected(OpenReadError::io(IoError::last_os_error(), path));
}

tl::expected<WriteHandle, OpenWriteError> MmapDirectory::open_write(const std::filesystem::path& path) const {
  // O_EXCL makes the check for an existing file and its creation one step, so of two writers
  // opening the same new path only one succeeds.
  UniqueFd fd(open_retrying((state_->root_path / path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!fd.valid()) {
    IoError error = IoError::last_os_error();
    if (error.kind() == IoErrorKind::AlreadyExists) return tl::make_unexpected(OpenWriteError::file_already_exists(path));
    return tl::make_unexpected(OpenWriteError::io(std::move(error), path));
  }
  return WriteHandle(std::make_unique<FileWriter>(std::move(fd)));
}

// Reads through a descriptor of its own, bypassing the mapping cache. If atomic_write renames a
// new file over the path meanwhile, this descriptor still refers to the old one, so the result is
// not a mix of both.
tl::expected<std::vector<uint8_t>, OpenReadError> MmapDirectory::atomic_read(const std::filesystem::path& path) const {
  UniqueFd fd(open_retrying((state_->root_path / path).c_str(), O_RDONLY));
  if (!fd.valid()) {
    IoError error = IoError::last_os_error();
    if (error.kind() == IoErrorKind::NotFound) return tl::make_unexpected(OpenReadError::file_does_not_exist(path));
    return tl::make_unexpected(OpenReadError::io(std::move(error), path));
  }
  std::vector<uint8_t> content;
  uint8_t buffer[8192];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected(OpenReadError::io(IoError::last_os_error(), path));
    }
    if (got == 0) return content;
    content.insert(content.end(), buffer, buffer + got);
  }
}

IoResult<void> MmapDirectory::atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const {
  const std::filesystem::path full_path = state_->root_path / path;
  const std::filesystem::path folder = full_path.parent_path();
  // An empty `path` is caught here: joined to the root it yields a path ending in a slash, which
  // has no file name.
  if (folder.empty() || !full_path.has_filename()) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "path " + debug_quote_path(full_path) + " has no parent"));
  }

  std::filesystem::path temp_path;
  UniqueFd fd;
  for (int attempt = 0; attempt < kTempNameAttempts && !fd.valid(); ++attempt) {
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems.
    temp_path = folder / random_temp_name();
    // Mode 0666 less the umask, as for any other file of the index.
    fd.reset(open_retrying(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
    // errno is still the one from open: `fd` was empty, so reset() closed nothing in between. Only
    // a name clash is worth another attempt.
    if (!fd.valid() && errno != EEXIST) return make_error(at_path(IoError::last_os_error(), temp_path));
  }
  if (!fd.valid()) {
    return make_error(IoError::custom(IoErrorKind::AlreadyExists,
                                      "too many temporary files exist at path " + debug_quote_path(folder)));
  }

  IoResult<void> written = write_all_fd(fd.get(), bytes);
  if (!written) written = make_error(at_path(written.error(), temp_path));
  // Syncing before the rename matters: otherwise a crash could leave the target's name on a file
  // whose content never reached the device. Each later step runs only while `written` holds no
  // error, so the first error is the one returned.
  if (written) written = fsync_fd(fd.get());
  fd.reset();
  if (written && ::rename(temp_path.c_str(), full_path.c_str()) != 0) written = make_error(IoError::last_os_error());
  // The result of unlink is ignored so that the error which caused the cleanup is the one
  // reported.
  if (!written) {
    ::unlink(temp_path.c_str());
    return written;
  }
  // An error from this last step comes after the rename: the new content is already in place, and
  // only the durability of its name is in doubt.
  return fsync_folder(folder);
}

IoResult<void> MmapDirectory::sync_directory() const { return fsync_folder(state_->root_path); }

tl::expected<DirectoryLock, LockError> MmapDirectory::acquire_lock(const Lock& lock) const {
  UniqueFd fd(open_retrying((state_->root_path / lock.filepath).c_str(), O_WRONLY | O_CREAT, 0666));
  if (!fd.valid()) return tl::make_unexpected(LockError::io(IoError::last_os_error()));
  // flock locks belong to the open file description, so a second open of the
  // same lock file conflicts even within this process.
  int operation = LOCK_EX | (lock.is_blocking ? 0 : LOCK_NB);
  int locked;
  do {
    locked = ::flock(fd.get(), operation);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (!lock.is_blocking) return tl::make_unexpected(LockError::busy());
    return tl::make_unexpected(LockError::io(IoError::last_os_error()));
  }
  // The guard takes over the descriptor, and with it the lock. On the error returns above, `fd`
  // closes the file instead.
  return DirectoryLock(std::make_unique<FlockGuard>(std::move(fd)));
}

Result<WatchHandle> MmapDirectory::watch(WatchCallback callback) const {
  return state_->watcher.watch(std::move(callback));
}

}  // namespace korvane
