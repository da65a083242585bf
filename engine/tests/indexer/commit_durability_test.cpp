/*
 * Checks that commits on disk survive the death of the process that wrote them. The test binary
 * starts itself again as a child that indexes and commits without end; the parent kills it,
 * reopens the index and counts the documents. The two processes share only a folder with the index
 * and a progress file, to which the child adds its running total after each commit. Since the
 * report follows the commit, the index may be ahead of the file but must not be behind it. A
 * second test reopens an index in the same process and compares opstamps.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "engine/src/directory/mmap_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/tests/support/schema_support.h"

// Declared outside the namespaces, so that it names the C library's variable and not a new one of
// this test.
extern char** environ;

namespace korvane {
namespace {

using test_support::TempDir;

constexpr uint32_t kDocsPerCommit = 40;
// This binary run again with this variable set to "<folder>" runs only
// ChildIndexer.Run, which indexes into <folder>/index until it is killed.
constexpr const char* kChildVariable = "KORVANE_INDEXER_CHILD";

// The child, the parent after the kill and the reopening test all come through here with the same
// schema, so the first call creates the index and later ones open it.
Result<Index> open_index(const std::filesystem::path& folder) {
  auto directory = MmapDirectory::open(folder);
  if (!directory) return make_error(KorvaneError(directory.error()));
  return Index::open_or_create(std::make_unique<MmapDirectory>(std::move(*directory)),
                               test_support::stored_body_schema());
}

CompactDocument body_doc(const std::string& text) {
  CompactDocument document;
  (void)document.add_field_value(0, OwnedValue::str(text));
  return document;
}

// Documents of the index's last commit; every segment must open.
uint32_t committed_docs(const Index& index) {
  uint32_t docs = 0;
  auto metas = index.searchable_segment_metas();
  EXPECT_TRUE(metas.has_value());
  // EXPECT_TRUE doesn't leave the function, so this return keeps the loop from dereferencing a
  // failed result.
  if (!metas) return 0;
  for (const SegmentMeta& meta : *metas) {
    auto reader = SegmentReader::open(index.segment(meta));
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().message());
    docs += meta.num_docs();
  }
  return docs;
}

// A normal run of the binary skips this test, as the variable is not set. Each failure in the
// child has its own exit code, and _exit ends the process at once without running destructors or
// gtest's reporting.
TEST(ChildIndexer, Run) {
  const char* value = std::getenv(kChildVariable);
  if (value == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  const std::filesystem::path folder = value;
  auto index = open_index(folder / "index");
  if (!index) _exit(10);
  auto writer = index->writer(2, 40'000'000);
  if (!writer) _exit(11);
  std::ofstream progress(folder / "progress", std::ios::app);
  // The loop has no end of its own; only the parent's kill or a failed step stops it.
  for (uint32_t commit = 1;; ++commit) {
    for (uint32_t i = 0; i < kDocsPerCommit; ++i) {
      if (!writer->add_document(body_doc("document " + std::to_string(commit) + " of the killed writer"))) _exit(12);
    }
    if (!writer->commit()) _exit(13);
    // Written only after commit() succeeded and flushed at once, so the line is with the kernel
    // and outlives a SIGKILL. After the third commit it reads 120.
    progress << commit * kDocsPerCommit << "\n" << std::flush;
  }
}

// Returns the child's process id, or -1 if it couldn't be started. The arrays hold pointers into
// the local strings and the parent's environment, which all live until posix_spawn returns.
pid_t spawn_child(const std::filesystem::path& folder) {
  std::string variable = std::string(kChildVariable) + "=" + folder.string();
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.push_back(variable.data());
  // Like environ itself, the list must end with a null pointer.
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=ChildIndexer.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

// Returns the last total and sets `lines` to the number of reports. A file that doesn't exist yet
// gives zero for both, so the parent can poll before the child has created it.
uint32_t last_reported(const std::filesystem::path& folder, size_t& lines) {
  std::ifstream in(folder / "progress");
  std::string line;
  uint32_t last = 0;
  lines = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    last = static_cast<uint32_t>(std::stoul(line));
    ++lines;
  }
  return last;
}

TEST(CommitDurability, AKilledWriterLeavesItsLastCommit) {
  // The fixed seed makes the delays the same in each run of the test.
  std::mt19937 rng(7);
  for (int round = 0; round < 2; ++round) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "index");
    const pid_t child = spawn_child(dir.path());
    ASSERT_GT(child, 0);
    size_t commits = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The comma runs last_reported for its output `commits` and drops the total. Round 0 waits for
    // 3 commits, round 1 for 4, and the deadline ends the wait if the child hangs.
    while (last_reported(dir.path(), commits), commits < 3u + round && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(commits, 3u) << "the child made no progress";
    // Round 0 kills right after a commit, while the next documents are
    // indexed; later rounds at any point, commits included.
    if (round > 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20'000));
    // SIGKILL can't be caught, so the child gets no chance to finish or clean up.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Once waitpid returns the child is gone, so neither the progress file nor the index can
    // change under the checks below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that called _exit fails here, with the raw wait status in the message: on Linux,
    // exit code 10 shows as 2560.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;
    // Read again because the child may have committed more between the last poll and the kill.
    const uint32_t reported = last_reported(dir.path(), commits);

    auto index = open_index(dir.path() / "index");
    ASSERT_TRUE(index.has_value()) << index.error().message();
    const uint32_t docs = committed_docs(*index);
    // A commit may have landed after the last report; none half way.
    EXPECT_TRUE(docs == reported || docs == reported + kDocsPerCommit) << docs << " after " << reported;
    // A new writer over the survivor works.
    auto writer = index->writer(1, 15'000'000);
    // The child died holding the writer lock, so this also shows that the lock doesn't outlive its
    // process.
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    ASSERT_TRUE(writer->add_document(body_doc("after the crash")));
    ASSERT_TRUE(writer->commit());
    EXPECT_EQ(committed_docs(*index), docs + 1);
  }
}

TEST(CommitDurability, MetaFileHoldsTheCommit) {
  TempDir dir;
  Opstamp opstamp = 0;
  {
    // Index and writer are destroyed at the end of this block, so the checks after it work from
    // what the files hold.
    auto index = open_index(dir.path());
    ASSERT_TRUE(index.has_value());
    auto writer = index->writer(2, 40'000'000);
    ASSERT_TRUE(writer.has_value());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->add_document(body_doc("three documents")));
    auto committed = writer->commit();
    ASSERT_TRUE(committed.has_value());
    opstamp = *committed;
    // Stamps of a new index start at 0, so the three adds take 0 to 2 and the commit can't be
    // below 3.
    EXPECT_GE(opstamp, 3u);
  }
  auto reopened = open_index(dir.path());
  ASSERT_TRUE(reopened.has_value());
  auto meta = reopened->load_metas();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->opstamp, opstamp);
  EXPECT_EQ(committed_docs(*reopened), 3u);
  // The next writer starts stamping at the committed opstamp.
  auto writer = reopened->writer(1, 15'000'000);
  ASSERT_TRUE(writer.has_value());
  EXPECT_EQ(writer->commit_opstamp(), opstamp);
  EXPECT_EQ(*writer->add_document(body_doc("next")), opstamp);
}

}  // namespace
}  // namespace korvane
