// Sorted-string tables: opening damaged bytes, lookups and streams end in
// error values; streamed keys come with their ordinals. For tables our
// writer made from a key list, keys ascend, and every key's ordinal, the key
// of every ordinal, the stream and streams from a bound all agree. The first
// byte picks bytes (even) or a key list (odd).
#include <algorithm>
#include <set>

#include "common/src/file_slice.h"
#include "common/src/write.h"
#include "fuzz/support/fuzz_support.h"
#include "sstable/src/sstable_dictionary.h"
#include "sstable/src/sstable_streamer.h"
#include "sstable/src/sstable_writer.h"

using namespace korvane;

namespace {

using Dictionary = SSTableDictionary<VoidSSTable>;
constexpr size_t kMaxKeys = 3000;

// Damaged blocks may decode to keys out of order; `ascending` checks the order.
std::vector<std::vector<uint8_t>> stream_keys(const Dictionary& dictionary, bool ascending, bool& complete) {
  std::vector<std::vector<uint8_t>> keys;
  complete = false;
  auto stream = dictionary.stream();
  if (!stream) return keys;
  while (keys.size() < kMaxKeys) {
    auto advanced = stream->try_advance();
    if (!advanced) return keys;
    if (!*advanced) {
      complete = true;
      break;
    }
    if (ascending && !keys.empty()) FUZZ_CHECK(keys.back() < std::vector<uint8_t>(stream->key().begin(), stream->key().end()));
    FUZZ_CHECK(stream->term_ord() == keys.size());
    keys.emplace_back(stream->key().begin(), stream->key().end());
  }
  return keys;
}

void check_damaged(const Dictionary& dictionary, std::span<const uint8_t> probe) {
  bool complete;
  auto keys = stream_keys(dictionary, false, complete);
  (void)dictionary.term_ord(probe);
  (void)dictionary.term_ord_or_next(probe);
  std::vector<uint8_t> out;
  for (uint64_t ord : {uint64_t{0}, uint64_t{1}, dictionary.num_terms() / 2, dictionary.num_terms()}) {
    (void)dictionary.ord_to_term(ord, out);
  }
  for (const auto& key : keys) (void)dictionary.term_ord(key);
  std::vector<uint64_t> ords = {0, 2, 5, 40};
  (void)dictionary.sorted_ords_to_term_cb(ords, [](std::span<const uint8_t>) {});
}

void check_written(const Dictionary& dictionary, const std::set<std::string>& keys) {
  FUZZ_CHECK(dictionary.num_terms() == keys.size());
  bool complete;
  auto streamed = stream_keys(dictionary, true, complete);
  FUZZ_CHECK(complete && streamed.size() == keys.size());
  std::vector<uint64_t> ords;
  uint64_t ord = 0;
  std::vector<uint8_t> out;
  for (const std::string& key : keys) {
    std::span<const uint8_t> bytes = fuzz::as_bytes(key);
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), streamed[ord].begin(), streamed[ord].end()));
    auto found = dictionary.term_ord(bytes);
    FUZZ_CHECK(found.has_value() && *found == std::optional<uint64_t>(ord));
    FUZZ_CHECK(*dictionary.term_ord_or_next(bytes) == TermOrdHit::exact(ord));
    FUZZ_CHECK(dictionary.ord_to_term(ord, out).value_or(false));
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), out.begin(), out.end()));
    // The key with a 0x00 appended lies between this key and the next.
    std::string after = key + '\0';
    auto next = dictionary.term_ord_or_next(fuzz::as_bytes(after));
    FUZZ_CHECK(next.has_value());
    if (keys.count(after) == 0) {
      // Past the last key the table answers next(u64 max) or, when the key
      // still falls in the last block, next(num_terms).
      FUZZ_CHECK(*next == TermOrdHit::next(ord + 1) ||
                 (ord + 1 == keys.size() && *next == TermOrdHit::next(UINT64_MAX)));
    }
    ords.push_back(ord++);
  }
  FUZZ_CHECK(!dictionary.ord_to_term(keys.size(), out).value_or(true));
  size_t seen = 0;
  auto walked = dictionary.sorted_ords_to_term_cb(ords, [&](std::span<const uint8_t> key) {
    FUZZ_CHECK(std::equal(key.begin(), key.end(), streamed[seen].begin(), streamed[seen].end()));
    ++seen;
  });
  FUZZ_CHECK(walked.has_value() && *walked && seen == keys.size());
  if (keys.empty()) return;
  const std::string& middle = *std::next(keys.begin(), static_cast<long>(keys.size() / 2));
  auto tail = dictionary.range().ge(fuzz::as_bytes(middle)).into_stream();
  FUZZ_CHECK(tail.has_value());
  size_t at = keys.size() / 2;
  while (tail->advance()) {
    FUZZ_CHECK(at < streamed.size());
    FUZZ_CHECK(std::equal(tail->key().begin(), tail->key().end(), streamed[at].begin(), streamed[at].end()));
    FUZZ_CHECK(tail->term_ord() == at);
    ++at;
  }
  FUZZ_CHECK(!tail->error().has_value() && at == streamed.size());
}

std::vector<uint8_t> write_table(const std::set<std::string>& keys) {
  VecWriter sink;
  VoidSSTableWriter writer(sink);
  for (const std::string& key : keys) {
    if (!writer.insert(key, VoidValue{})) std::abort();
  }
  if (!writer.finish()) std::abort();
  return sink.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    auto dictionary = Dictionary::open(FileSlice::from_bytes(std::vector<uint8_t>(rest.begin(), rest.end())));
    if (dictionary) check_damaged(*dictionary, rest.first(std::min<size_t>(rest.size(), 8)));
    return 0;
  }
  std::set<std::string> keys = fuzz::distinct_lines(fuzz::as_text(rest.data(), rest.size()), kMaxKeys);
  // Repeating the list makes tables of many blocks from short inputs.
  if ((data[0] & 2) != 0) {
    std::set<std::string> copies;
    for (int copy = 0; copy < 40; ++copy) {
      for (const std::string& key : keys) copies.insert(std::to_string(copy) + "/" + key);
    }
    keys = std::move(copies);
  }
  auto dictionary = Dictionary::open(FileSlice::from_bytes(write_table(keys)));
  FUZZ_CHECK(dictionary.has_value());
  check_written(*dictionary, keys);
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::set<std::string>> key_sets = {{}, {""}, {"a", "ab", "abc", "b"}, {"car", "cart", "cat", "dog"}};
  std::set<std::string> many;
  for (int i = 0; i < 2000; ++i) many.insert("term/" + std::to_string(i * 7919 % 100000));
  key_sets.push_back(many);
  std::vector<std::string> seeds;
  for (const auto& keys : key_sets) {
    std::vector<uint8_t> bytes = write_table(keys);
    seeds.push_back(std::string(1, '\0') + std::string(bytes.begin(), bytes.end()));
    if (keys.size() < 10) seeds.push_back(fuzz::lines_input('\3', keys));
  }
  return seeds;
}
