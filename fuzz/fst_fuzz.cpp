// Transducers: opening damaged bytes, lookups and streams end in error
// values. Keys written by our builder read back exactly: every key a stream
// yields comes in strictly ascending order and is found by a point lookup
// with the same output, and a stream from a lower bound yields the tail of
// the whole stream. (Damaged nodes may hold transitions out of order, so
// their streams need not ascend.) The first byte picks bytes (even) or a key
// list (odd).
#include <algorithm>
#include <set>

#include "common/src/owned_bytes.h"
#include "common/src/write.h"
#include "fst/src/fst.h"
#include "fst/src/fst_builder.h"
#include "fst/src/fst_stream.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

using Entries = std::vector<std::pair<std::vector<uint8_t>, uint64_t>>;

constexpr size_t kMaxEntries = 2000;

// The entries of a stream; `complete` unless it stopped early.
Entries entries_of(FstStream<AlwaysMatch> stream, bool& complete) {
  Entries entries;
  complete = false;
  while (entries.size() < kMaxEntries) {
    auto entry = stream.next();
    if (!entry) {
      complete = !stream.error().has_value();
      break;
    }
    entries.emplace_back(std::vector<uint8_t>(entry->key.begin(), entry->key.end()), entry->output);
  }
  return entries;
}

void check_damaged(const Fst& fst) {
  bool complete;
  Entries all = entries_of(fst.range().into_stream(), complete);
  for (const auto& [key, output] : all) (void)fst.get(key);
  if (!all.empty()) (void)entries_of(fst.range().ge(std::span<const uint8_t>(all[0].first)).into_stream(), complete);
}

void check_fst(const Fst& fst) {
  bool complete;
  Entries all = entries_of(fst.range().into_stream(), complete);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) FUZZ_CHECK(all[i - 1].first < all[i].first);
    auto found = fst.get(all[i].first);
    FUZZ_CHECK(found.has_value() && found->has_value());
    FUZZ_CHECK(**found == all[i].second);
    Fst::State state = fst.start();
    for (uint8_t byte : all[i].first) state = fst.accept(state, byte);
    FUZZ_CHECK(fst.is_match(state));
  }
  if (all.empty()) return;
  const auto& middle = all[all.size() / 2].first;
  bool tail_complete;
  Entries tail = entries_of(fst.range().ge(std::span<const uint8_t>(middle)).into_stream(), tail_complete);
  size_t skip = all.size() / 2;
  size_t common = std::min(tail.size(), all.size() - skip);
  FUZZ_CHECK(std::equal(tail.begin(), tail.begin() + common, all.begin() + skip));
}

std::vector<uint8_t> build(const std::set<std::string>& keys) {
  VecWriter sink;
  auto builder = FstBuilder::create(sink);
  if (!builder) std::abort();
  uint64_t output = 0;
  for (const std::string& key : keys) {
    if (!builder->insert(key, output)) std::abort();
    output = output * 31 + key.size();
  }
  if (!builder->finish()) std::abort();
  return sink.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    auto fst = Fst::open(OwnedBytes(std::vector<uint8_t>(rest.begin(), rest.end())));
    if (fst) check_damaged(*fst);
    return 0;
  }
  const std::set<std::string> keys = fuzz::distinct_lines(fuzz::as_text(rest.data(), rest.size()), kMaxEntries);
  auto fst = Fst::open(OwnedBytes(build(keys)));
  FUZZ_CHECK(fst.has_value());
  FUZZ_CHECK(fst->len() == keys.size());
  bool complete;
  Entries all = entries_of(fst->range().into_stream(), complete);
  FUZZ_CHECK(complete && all.size() == keys.size());
  size_t i = 0;
  uint64_t output = 0;
  for (const std::string& key : keys) {
    FUZZ_CHECK(std::string(all[i].first.begin(), all[i].first.end()) == key);
    FUZZ_CHECK(all[i].second == output);
    output = output * 31 + key.size();
    ++i;
  }
  check_fst(*fst);
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::set<std::string>> key_sets = {
      {}, {""}, {"a", "ab", "abc", "b"}, {"car", "cart", "cat", "dog", "dot", "\xff\xfe"}};
  std::set<std::string> many;
  for (int i = 0; i < 300; ++i) many.insert("key" + std::to_string(i * 7919 % 1000));
  key_sets.push_back(many);
  std::vector<std::string> seeds;
  for (const auto& keys : key_sets) {
    std::vector<uint8_t> bytes = build(keys);
    seeds.push_back(std::string(1, '\0') + std::string(bytes.begin(), bytes.end()));
    seeds.push_back(fuzz::lines_input('\1', keys));
  }
  return seeds;
}
