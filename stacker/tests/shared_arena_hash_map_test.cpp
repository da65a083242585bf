/*
 * Checks the hash function and two arena-backed hash maps: one that is handed its arena on each
 * call that reads or writes records, and one that owns its arena. Many tests count occurrences of
 * a key through bump(), then read the counters back through get(), an iterator or the returned
 * address. The map keeps the bucket table while keys and values lie in the arena as records, so a
 * map must be used with the same arena throughout. Bucket counts, record addresses and hashes are
 * written out as exact numbers, so changing the growth rule, record layout or seed means changing
 * them here.
 */
#include "stacker/src/shared_arena_hash_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stacker/src/arena_hash_map.h"
#include "stacker/src/murmurhash2.h"

namespace korvane {
namespace {

// The span borrows the characters. A temporary string passed straight to bump() lives until that
// full expression ends, but a span kept beyond it would dangle.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Counts occurrences: the value is the number of inserts of the key.
IoResult<ArenaAddr> bump(SharedArenaHashMap& map, MemoryArena& arena, std::string_view key) {
  // An absent key reaches the updater as nullopt and is stored as 1; a present one is replaced by
  // its old value plus 1. The result is the arena address of the value, not of its record, or the
  // error if no record could be allocated.
  return map.mutate_or_create<uint32_t>(arena, bytes_of(key),
                                        [](std::optional<uint32_t> v) { return v ? *v + 1 : uint32_t{1}; });
}

TEST(MurmurHash2Test, KnownValuesWithTheArenaSeed) {
  // Reference values from a separate implementation of the published algorithm.
  struct Row {
    std::string_view key;
    uint32_t hash;
  };
  // The hash consumes 4-byte blocks and then a tail, and these keys leave tails of 0 to 3 bytes:
  // "abcde" is one block and 1 byte, "hello world" two blocks and 3 bytes.
  const Row rows[] = {
      {"", 0xd883a4e0}, {"a", 0x1b292f1d},    {"ab", 0x91eaec4a},           {"abc", 0x7b292b52},
      {"abcd", 0x9a4a761a}, {"abcde", 0xb223e56e}, {"hello world", 0x6c171617},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(murmurhash2(bytes_of(row.key).data(), row.key.size()), row.hash) << row.key;
  }
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 32; ++i) ramp.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(murmurhash2(ramp.data(), ramp.size()), 0x828e45a1u);
  // With seed 0 and length 0 the state starts at 0 and the final mixing keeps it there. No byte is
  // read, so a null pointer is fine for length 0.
  EXPECT_EQ(murmurhash2(nullptr, 0, 0), 0u);
}

TEST(MurmurHash2Test, CopyAndHashMatchesHashOfTheConcatenation) {
  std::vector<uint8_t> bytes;
  // 37 is odd, so the 40 bytes stay distinct modulo 256 and a byte copied from the wrong place
  // shows. For example, i = 7 gives 270, stored as 14.
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
  // First lengths 0 to 9 put the seam between the pieces at every offset within a 4-byte block.
  // With 3 + 5, the first block takes three bytes from the first piece and one from the second.
  for (size_t first_len = 0; first_len <= 9; ++first_len) {
    for (size_t second_len = 0; first_len + second_len <= bytes.size(); ++second_len) {
      // The extra byte is a guard: it must still be 0xEE afterwards, which shows that the copy did
      // not write one past the combined length.
      std::vector<uint8_t> copy(first_len + second_len + 1, 0xEE);
      const uint32_t hash = copy_and_murmurhash2(copy.data(), bytes.data(), first_len, bytes.data() + first_len,
                                                 second_len);
      const size_t len = first_len + second_len;
      EXPECT_EQ(hash, murmurhash2(bytes.data(), len)) << first_len << "+" << second_len;
      EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(len), bytes.begin()));
      EXPECT_EQ(copy[len], 0xEE);
    }
  }
}

TEST(SharedArenaHashMapTest, TableLengthIsTheLargestPowerOfTwoNotAboveTheCapacity) {
  struct Row {
    size_t capacity;
    size_t buckets;
  };
  for (Row row : {Row{1, 1}, Row{2, 2}, Row{3, 2}, Row{4, 4}, Row{5, 4}, Row{1000, 512}, Row{1024, 1024}}) {
    EXPECT_EQ(SharedArenaHashMap::with_capacity(row.capacity).num_buckets(), row.buckets) << row.capacity;
  }
  EXPECT_EQ(SharedArenaHashMap().num_buckets(), 4u);
  // Zero has no power of two at or below it, so the constructor aborts instead of making an empty
  // table. The death test runs the call in a child process, so the abort does not end this one.
  EXPECT_DEATH(SharedArenaHashMap::with_capacity(0), "assertion failed: n > 0");
}

TEST(SharedArenaHashMapTest, TableDoublesBeforeInsertWhenHalfFull) {
  // (initial capacity, bucket count after each of the first inserts)
  struct Row {
    size_t capacity;
    std::vector<size_t> buckets_after_insert;
  };
  const Row rows[] = {
      // Default: the third key grows to 8, the fifth to 16, the ninth to 32.
      {4, {4, 4, 8, 8, 16, 16, 16, 16, 32}},
      // Small tables jump straight to 8.
      {1, {1, 8, 8, 8, 16}},
      {2, {2, 8, 8, 8, 16}},
  };
  for (const Row& row : rows) {
    MemoryArena arena;
    SharedArenaHashMap map(row.capacity);
    // The table grows when twice the stored keys reaches the bucket count, tested before the
    // insert. From 4 buckets, 2 stored keys give 4 >= 4, so the third insert makes 8; 4 stored
    // give 8 >= 8, so the fifth makes 16.
    for (size_t i = 0; i < row.buckets_after_insert.size(); ++i) {
      ASSERT_TRUE(bump(map, arena, "key" + std::to_string(i)).has_value());
      EXPECT_EQ(map.num_buckets(), row.buckets_after_insert[i]) << "capacity " << row.capacity << " insert " << i;
      EXPECT_EQ(map.len(), i + 1);
    }
    // A bucket takes 8 bytes and records are charged to the arena, so 32 buckets report 256 bytes
    // however long the keys are.
    EXPECT_EQ(map.mem_usage(), map.num_buckets() * 8);
  }
  // The load is checked before the lookup, so updating a present key can grow the table too.
  MemoryArena arena;
  SharedArenaHashMap map;
  ASSERT_TRUE(bump(map, arena, "a").has_value());
  ASSERT_TRUE(bump(map, arena, "b").has_value());
  ASSERT_EQ(map.num_buckets(), 4u);
  // Two keys in 4 buckets already meet the growth limit, so this update doubles the table while
  // len() stays 2. Both counters must still be found after the move to the new table.
  ASSERT_TRUE(bump(map, arena, "a").has_value());
  EXPECT_EQ(map.num_buckets(), 8u);
  EXPECT_EQ(map.len(), 2u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("a")), 2u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("b")), 1u);
}

TEST(SharedArenaHashMapTest, AMapStartedSmallCountsAsItsFullTableUntilItGrowsPastIt) {
  // Against a map made at full size, call for call: inserts, updates of
  // present keys (which can grow a table too) and lookups through both
  // insert paths.
  struct Row {
    size_t capacity;
    size_t first_buckets;
  };
  // A first size above the counted size is cut down to it: capacity 1000 counts as 512 buckets, so
  // 1024 becomes 512, and 4096 becomes 1024. The rows with 4 and 64 really start smaller than they
  // count.
  for (Row row : {Row{1024, 4}, Row{1024, 64}, Row{1000, 1024}, Row{1024, 4096}}) {
    MemoryArena arena;
    MemoryArena full_arena;
    SharedArenaHashMap map(row.capacity, row.first_buckets);
    SharedArenaHashMap full(row.capacity);
    EXPECT_EQ(map.num_buckets(), std::min(std::bit_floor(row.capacity), row.first_buckets));
    for (size_t i = 0; i < 1500; ++i) {
      // Calls 1100 to 1499 come back to keys 0 to 399, so 1100 distinct keys are stored and those
      // 400 end with a count of 2.
      const std::string key = "key" + std::to_string(i % 1100);
      if (i % 3 == 0) {
        ASSERT_TRUE(bump(map, arena, key).has_value());
        ASSERT_TRUE(bump(full, full_arena, key).has_value());
      } else {
        const uint32_t hash = SharedArenaHashMap::key_hash(bytes_of(key));
        bool is_new = false;
        bool full_is_new = false;
        // The initial 0 plus the increment below leaves 1 for a new key, the same as bump()
        // stores, so both insert paths can be mixed on one key.
        const IoResult<ArenaAddr> at = map.value_addr_or_insert<uint32_t>(arena, bytes_of(key), hash, 0, is_new);
        const IoResult<ArenaAddr> full_at =
            full.value_addr_or_insert<uint32_t>(full_arena, bytes_of(key), hash, 0, full_is_new);
        ASSERT_TRUE(at.has_value() && full_at.has_value());
        EXPECT_EQ(is_new, full_is_new);
        arena.write_at(*at, arena.read<uint32_t>(*at) + 1);
        full_arena.write_at(*full_at, full_arena.read<uint32_t>(*full_at) + 1);
      }
      // The reported memory follows the counted size, not the real table. With capacity 1024 and 4
      // first buckets, the map has 4 buckets after the first call yet reports 1024 * 8 = 8192
      // bytes.
      ASSERT_EQ(map.mem_usage(), full.mem_usage()) << "first buckets " << row.first_buckets << " call " << i;
      ASSERT_EQ(map.counted_buckets(), full.num_buckets());
      ASSERT_LE(map.num_buckets(), full.num_buckets());
      ASSERT_EQ(map.len(), full.len());
    }
    // Past the counted size the two tables are the same size.
    EXPECT_EQ(map.num_buckets(), full.num_buckets());
    for (size_t k = 0; k < 1100; ++k) {
      const std::string key = "key" + std::to_string(k);
      EXPECT_EQ(map.get<uint32_t>(arena, bytes_of(key)), full.get<uint32_t>(full_arena, bytes_of(key))) << key;
    }
  }
  // Moving and clearing keep what the map counts.
  MemoryArena arena;
  // Counts as 65536 buckets, or 524288 bytes, while the real table has 8.
  SharedArenaHashMap map(1 << 16, 8);
  ASSERT_TRUE(bump(map, arena, "a").has_value());
  SharedArenaHashMap moved(std::move(map));
  EXPECT_EQ(moved.mem_usage(), (size_t{1} << 16) * 8);
  moved.clear();
  EXPECT_EQ(moved.mem_usage(), (size_t{1} << 16) * 8);
  EXPECT_EQ(moved.num_buckets(), 8u);
}

TEST(SharedArenaHashMapTest, RecordLayoutAndInPlaceUpdate) {
  MemoryArena arena;
  SharedArenaHashMap map;
  IoResult<ArenaAddr> first = bump(map, arena, "abc");
  ASSERT_TRUE(first.has_value());
  // u16 key length, key bytes, then the value.
  EXPECT_EQ(*first, 5u);
  // The length is stored low byte first and the value follows the key without padding. Offset 5 is
  // not aligned for a uint32_t, so values have to go through the arena's read() and write_at()
  // rather than a cast pointer.
  const uint8_t expected[] = {3, 0, 'a', 'b', 'c', 1, 0, 0, 0};
  std::span<const uint8_t> record = arena.slice(0, sizeof(expected));
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), std::vector<uint8_t>(expected, expected + 9));

  // An update rewrites the value where it lies, so an address taken earlier stays valid and no
  // second record is made.
  IoResult<ArenaAddr> again = bump(map, arena, "abc");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(arena.read<uint32_t>(*first), 2u);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("abc")), 2u);
  EXPECT_FALSE(map.get<uint32_t>(arena, bytes_of("abd")).has_value());
  // The updater saw the stored value once per call.
  int calls = 0;
  ASSERT_TRUE(map.mutate_or_create<uint32_t>(arena, bytes_of("abc"), [&](std::optional<uint32_t> v) {
                   ++calls;
                   EXPECT_EQ(v, std::optional<uint32_t>(2));
                   return uint32_t{40};
                 })
                  .has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("abc")), 40u);
}

TEST(SharedArenaHashMapTest, KeysWithTheSameHashKeepTheirOwnRecords) {
  // Distinct keys whose hashes collide.
  ASSERT_EQ(murmurhash2(bytes_of("term6657").data(), 8), murmurhash2(bytes_of("term105613").data(), 10));
  // Both asserts guard the premise of the test. With a different seed the keys would no longer
  // collide, and the checks below would pass without exercising the key comparison.
  ASSERT_EQ(murmurhash2(bytes_of("term8344").data(), 8), murmurhash2(bytes_of("term127833").data(), 10));
  MemoryArena arena;
  SharedArenaHashMap map;
  // The order also moves colliding keys through two doublings: the third call finds 2 keys in 4
  // buckets and grows to 8, and the sixth finds 4 keys in 8 and grows to 16.
  const std::pair<std::string_view, uint32_t> inserts[] = {
      {"term6657", 1}, {"term105613", 1}, {"term6657", 2}, {"term8344", 1},
      {"term127833", 1}, {"term127833", 2}, {"term127833", 3}, {"term105613", 2},
  };
  for (const auto& [key, count_after] : inserts) {
    IoResult<ArenaAddr> addr = bump(map, arena, key);
    ASSERT_TRUE(addr.has_value());
    EXPECT_EQ(arena.read<uint32_t>(*addr), count_after) << key;
  }
  EXPECT_EQ(map.len(), 4u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("term6657")), 2u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("term105613")), 2u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("term8344")), 1u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("term127833")), 3u);
}

// The lookup the indexing loop uses: the value's address, the initial value
// stored for a new key, the caller updating in place. Colliding keys, and
// a full arena that refuses new keys only.
TEST(SharedArenaHashMapTest, ValueAddrOrInsertTellsNewKeysFromStoredOnes) {
  MemoryArena arena;
  SharedArenaHashMap map;
  auto count = [&](std::string_view key, bool expect_new) -> uint32_t {
    // Starts as the opposite of the expected answer, so the check fails if the call leaves the
    // flag unwritten.
    bool is_new = !expect_new;
    const uint32_t hash = SharedArenaHashMap::key_hash(bytes_of(key));
    IoResult<ArenaAddr> addr = map.value_addr_or_insert<uint32_t>(arena, bytes_of(key), hash, 100, is_new);
    EXPECT_TRUE(addr.has_value()) << key;
    if (!addr) return 0;
    EXPECT_EQ(is_new, expect_new) << key;
    // The initial value is 100, so the first count of a key gives 101. Any other start would mean
    // that the value was not stored or that another key's record was returned.
    const uint32_t value = arena.read<uint32_t>(*addr) + 1;
    arena.write_at(*addr, value);
    EXPECT_EQ(map.value_addr(arena, bytes_of(key)), std::optional<ArenaAddr>(*addr)) << key;
    return value;
  };
  EXPECT_EQ(count("term6657", true), 101u);
  EXPECT_EQ(count("term105613", true), 101u);
  EXPECT_EQ(count("term6657", false), 102u);
  EXPECT_EQ(count("term105613", false), 102u);
  EXPECT_EQ(map.len(), 2u);

  while (arena.num_pages() < MemoryArena::kMaxPages) ASSERT_TRUE(arena.allocate_space(MemoryArena::kPageSize));
  bool is_new = false;
  const uint32_t hash = SharedArenaHashMap::key_hash(bytes_of("new key"));
  // The last page was taken by a whole-page allocation, so not one byte is left for a record. The
  // refusal must leave the map as it was, with len() still 2.
  IoResult<ArenaAddr> refused = map.value_addr_or_insert<uint32_t>(arena, bytes_of("new key"), hash, 0, is_new);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::OutOfMemory);
  EXPECT_EQ(map.len(), 2u);
  EXPECT_EQ(count("term6657", false), 103u);
}

// The key length is a u16, so 65535 bytes is the longest key a record can describe. Longer keys
// are cut on insert and on lookup alike, and keys that differ only beyond that point share one
// record.
TEST(SharedArenaHashMapTest, KeysAreCutAt65535Bytes) {
  MemoryArena arena;
  SharedArenaHashMap map;
  std::string long_key(70000, 'x');
  for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<char>('a' + i % 26);
  std::string same_prefix = long_key.substr(0, 65535) + "different tail";
  std::string exact = long_key.substr(0, 65535);
  std::string one_short = long_key.substr(0, 65534);

  ASSERT_TRUE(bump(map, arena, long_key).has_value());
  ASSERT_TRUE(bump(map, arena, same_prefix).has_value());
  ASSERT_TRUE(bump(map, arena, exact).has_value());
  // One byte below the limit is a different key, so the four inserts make two records: three of
  // them count on the 65535-byte key and one on this.
  ASSERT_TRUE(bump(map, arena, one_short).has_value());
  EXPECT_EQ(map.len(), 2u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of(long_key)), 3u);
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of(one_short)), 1u);

  std::map<size_t, uint32_t> counts_by_key_len;
  SharedArenaHashMap::Iterator it = map.iter(arena);
  while (std::optional<SharedArenaHashMap::Entry> entry = it.iter_next()) {
    counts_by_key_len[entry->key.size()] = arena.read<uint32_t>(entry->value_addr);
    EXPECT_EQ(text_of(entry->key), long_key.substr(0, entry->key.size()));
  }
  EXPECT_EQ(counts_by_key_len, (std::map<size_t, uint32_t>{{65534, 1}, {65535, 3}}));
}

TEST(SharedArenaHashMapTest, IterationYieldsEveryKeyOnceInBucketOrder) {
  for (size_t num_keys : {0, 1, 3, 100, 5000}) {
    MemoryArena arena;
    SharedArenaHashMap map;
    for (size_t i = 0; i < num_keys; ++i) {
      std::string key = "k" + std::to_string(i);
      ASSERT_TRUE(map.mutate_or_create<uint64_t>(arena, bytes_of(key), [&](std::optional<uint64_t>) {
                       return uint64_t{i};
                     }).has_value());
    }
    // Bucket order: the addresses of the occupied buckets, in table order.
    std::vector<ArenaAddr> bucket_order;
    for (const SharedArenaHashMap::Bucket& b : map.buckets()) {
      // Address 0 is a valid record, the first one in a new arena, so emptiness is asked of the
      // bucket and not read from a zero address.
      if (!b.is_empty()) bucket_order.push_back(b.addr);
    }
    std::vector<ArenaAddr> seen_records;
    std::set<uint64_t> values;
    SharedArenaHashMap::Iterator it = map.iter(arena);
    while (std::optional<SharedArenaHashMap::Entry> entry = it.iter_next()) {
      uint64_t value = arena.read<uint64_t>(entry->value_addr);
      EXPECT_EQ(text_of(entry->key), "k" + std::to_string(value));
      values.insert(value);
      // Steps back from the value over the key and the 2-byte length to the start of the record,
      // which is the address the bucket holds.
      seen_records.push_back(entry->value_addr - 2 - static_cast<ArenaAddr>(entry->key.size()));
    }
    EXPECT_EQ(values.size(), num_keys);
    EXPECT_EQ(seen_records, bucket_order);
    // An exhausted iterator keeps returning nothing when asked again.
    EXPECT_FALSE(it.iter_next().has_value());
  }
}

TEST(SharedArenaHashMapTest, TwoMapsShareOneArena) {
  // The maps share only the memory: each has its own table, so the same key gets two records with
  // separate counters.
  MemoryArena arena;
  SharedArenaHashMap left;
  SharedArenaHashMap right;
  ASSERT_TRUE(bump(left, arena, "same").has_value());
  ASSERT_TRUE(bump(right, arena, "same").has_value());
  ASSERT_TRUE(bump(right, arena, "same").has_value());
  EXPECT_EQ(*left.get<uint32_t>(arena, bytes_of("same")), 1u);
  EXPECT_EQ(*right.get<uint32_t>(arena, bytes_of("same")), 2u);
}

TEST(SharedArenaHashMapTest, FullArenaRefusesNewKeysButUpdatesStoredOnes) {
  MemoryArena arena;
  SharedArenaHashMap map;
  ASSERT_TRUE(bump(map, arena, "present").has_value());
  while (arena.num_pages() < MemoryArena::kMaxPages) ASSERT_TRUE(arena.allocate_space(MemoryArena::kPageSize));
  // The failed insert must not leave a bucket behind, or a later lookup or iteration would follow
  // it to a record that was not written. The length, get() and the iterator are each checked for
  // that.
  IoResult<ArenaAddr> refused = bump(map, arena, "new key");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::OutOfMemory);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_FALSE(map.get<uint32_t>(arena, bytes_of("new key")).has_value());
  // Updating needs no arena space because the counter is overwritten in place.
  ASSERT_TRUE(bump(map, arena, "present").has_value());
  EXPECT_EQ(*map.get<uint32_t>(arena, bytes_of("present")), 2u);
  size_t entries = 0;
  SharedArenaHashMap::Iterator it = map.iter(arena);
  while (it.iter_next()) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(SharedArenaHashMapTest, ProbableValueAddrGuessesFromTheFirstProbeBucketOnly) {
  MemoryArena arena;
  SharedArenaHashMap map(64);
  const IoResult<ArenaAddr> stored = bump(map, arena, "term");
  ASSERT_TRUE(stored);
  const uint32_t hash = SharedArenaHashMap::key_hash(bytes_of("term"));
  // The call gets a hash and a key length but neither the key nor the arena, so it cannot compare
  // key bytes. The result is a hint, and a caller still has to confirm the key.
  EXPECT_EQ(map.probable_value_addr(hash, 4, sizeof(uint32_t)), std::optional<ArenaAddr>(*stored));
  // Another hash in the same bucket, or an empty bucket: no guess.
  EXPECT_EQ(map.probable_value_addr(hash + 64, 4, sizeof(uint32_t)), std::nullopt);
  EXPECT_EQ(map.probable_value_addr(hash + 1, 4, sizeof(uint32_t)), std::nullopt);
  // A guessed value that would run past the record's page: no guess.
  EXPECT_EQ(map.probable_value_addr(hash, MemoryArena::kPageSize, sizeof(uint32_t)), std::nullopt);
  EXPECT_EQ(SharedArenaHashMap(4).probable_value_addr(hash, 4, 4), std::nullopt);
}

TEST(ArenaHashMapTest, OwnsItsArenaAndCountsItsMemory) {
  ArenaHashMap map;
  // Four buckets of 8 bytes plus the arena's page 0, which is counted before anything is stored.
  EXPECT_EQ(map.mem_usage(), 4 * 8 + MemoryArena::kPageSize);
  struct Column {
    uint32_t rows;
    uint8_t kind;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(map.mutate_or_create<Column>(bytes_of("price"), [](std::optional<Column> c) {
                     // The first call starts from rows 0 and kind 7 and later calls from the
                     // stored struct, so three calls give 3 rows and keep kind 7.
                     Column next = c.value_or(Column{0, 7});
                     ++next.rows;
                     return next;
                   }).has_value());
  }
  std::optional<Column> column = map.get<Column>(bytes_of("price"));
  ASSERT_TRUE(column.has_value());
  EXPECT_EQ(column->rows, 3u);
  EXPECT_EQ(column->kind, 7);
  EXPECT_EQ(map.len(), 1u);

  // The move takes the table and the arena together. The addresses in the buckets are relative to
  // the arena, so they stay valid in the new owner.
  ArenaHashMap moved(std::move(map));
  EXPECT_EQ(moved.get<Column>(bytes_of("price"))->rows, 3u);
  EXPECT_EQ(moved.mem_usage(), 4 * 8 + MemoryArena::kPageSize);
}

}  // namespace
}  // namespace korvane
