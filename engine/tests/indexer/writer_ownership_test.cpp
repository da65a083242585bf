#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_dir.h"
#include "engine/src/directory/mmap_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/segment_updater.h"
#include "engine/src/reader/index_reader.h"
#include "engine/tests/support/schema_support.h"

namespace korvane {
namespace {

using ::testing::IsEmpty;
using test_support::TempDir;

// What of the process a writer or an index may leave behind: its threads,
// and the mappings advised for huge pages, which only korvane's large
// tables and arenas ask for.
struct ProcessView {
  std::set<std::string> tids;
  size_t huge_page_mappings = 0;
};

ProcessView view_process() {
  ProcessView view;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    view.tids.insert(entry.path().filename().string());
  }
  std::ifstream smaps("/proc/self/smaps");
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos) ++view.huge_page_mappings;
  }
  return view;
}

std::string thread_name(const std::string& tid) {
  std::ifstream comm("/proc/self/task/" + tid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The names of the threads there now and not in `before`. A joined thread
// may stay listed a moment after its join returns, so this waits up to a
// second for the list to match `allowed`.
std::vector<std::string> new_threads(const ProcessView& before, const std::set<std::string>& allowed = {}) {
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 100; ++attempt) {
    names.clear();
    for (const std::string& tid : view_process().tids) {
      if (before.tids.count(tid) != 0) continue;
      const std::string name = thread_name(tid);
      if (!name.empty() && allowed.count(name) == 0) names.push_back(name);
    }
    if (names.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return names;
}

CompactDocument body_doc(uint32_t i) {
  CompactDocument document;
  (void)document.add_field_value(
      0, OwnedValue::str("word" + std::to_string(i % 5000) + " common text " + std::to_string(i)));
  return document;
}

TEST(WriterOwnership, NoThreadOrMappingOutlivesTheWriterAndThenTheIndex) {
  TempDir dir;
  // A sanitizer starts a thread of its own with the process's first thread:
  // it is there before the count.
  std::thread([] {}).join();
  const ProcessView before = view_process();
  {
    auto directory = MmapDirectory::open(dir.path());
    ASSERT_TRUE(directory.has_value());
    auto index = Index::open_or_create(std::make_unique<MmapDirectory>(std::move(*directory)),
                                       test_support::stored_body_schema());
    ASSERT_TRUE(index.has_value());
    {
      auto lease = index->lease_writer(4, 4 * 20'000'000);
      ASSERT_TRUE(lease.has_value());
      auto writer = IndexWriter::from_lease(*index, std::move(*lease), segment_updater_services());
      ASSERT_TRUE(writer.has_value());
      // Two generations, large enough segments for every finalisation
      // thread, a reader reloading on commit, and merges.
      uint32_t next = 0;
      for (int commit = 0; commit < 2; ++commit) {
        for (int i = 0; i < 40'000; ++i) ASSERT_TRUE(writer->add_document(body_doc(next++)));
        ASSERT_TRUE(writer->commit());
      }
      auto reader = IndexReaderBuilder(*index).reload_policy(ReloadPolicy::OnCommit).try_into();
      ASSERT_TRUE(reader.has_value());
      EXPECT_EQ(reader->searcher().num_docs(), next);
      const ProcessView during = view_process();
      EXPECT_GT(during.tids.size(), before.tids.size());
      ASSERT_TRUE(std::move(*writer).wait_merging_threads());
      if (during.huge_page_mappings == before.huge_page_mappings) {
        GTEST_LOG_(INFO) << "no mapping advised for huge pages seen: the mapping check proves nothing here";
      }
    }
    // The index may keep its meta-file watcher; nothing of the writer's or
    // the reader's is left.
    EXPECT_THAT(new_threads(before, {"thread-korvane-"}), IsEmpty());
    EXPECT_EQ(view_process().huge_page_mappings, before.huge_page_mappings);
  }
  EXPECT_THAT(new_threads(before), IsEmpty());
  EXPECT_EQ(view_process().huge_page_mappings, before.huge_page_mappings);
}

}  // namespace
}  // namespace korvane
