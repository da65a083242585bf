/*
 * Builds term dictionaries in memory, pins their exact bytes, and checks lookups, streams and
 * refusals against the keys and TermInfos that went in. Data mostly takes one path: key_of and
 * term_infos generate a field, build_dictionary feeds it to TermDictionaryBuilder, and
 * open_dictionary reads the bytes back. A term's ordinal is its place in key order, so one index
 * picks the key, its TermInfo and the expected ordinal. The bytes are laid out as transducer,
 * store, eight-byte store length, four-byte version, and the damage tests count offsets from that.
 * The last two tests drive the store alone, one against a second, deliberately plain writer.
 */
#include "engine/src/termdict/term_dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "common/src/fixed_width.h"
#include "common/src/write.h"
#include "engine/src/termdict/term_info_store.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The cast keeps the low eight bits, so values must lie in 0 to 255 to come out as written.
std::vector<uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Zero padding makes byte order equal numeric order, which the builder needs. This holds up to
// 99999: "term100000" would sort before "term99999" and be refused.
std::string key_of(size_t i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "term%05zu", i);
  return buffer;
}

// TermInfos that grow like a real field's: irregular postings lengths,
// positions only on some terms, doc freqs of several widths.
std::vector<TermInfo> term_infos(size_t n) {
  std::vector<TermInfo> infos;
  uint64_t postings = 0;
  uint64_t positions = 0;
  for (size_t i = 0; i < n; ++i) {
    // Each range starts where the previous one ended, as the store requires: it packs starts and
    // takes a term's end from the next start. Term 1 gets doc_freq 1919, postings {0, 17},
    // positions {0, 1}; term 2 gets 838, {17, 51}, {1, 3}. Every 13th term has empty postings and
    // every third has no positions.
    TermInfo info;
    info.doc_freq = static_cast<uint32_t>((i * 7919) % 3000);
    info.postings_range = {postings, postings + (i % 13) * 17};
    info.positions_range = {positions, positions + (i % 3 == 0 ? 0 : i)};
    postings = info.postings_range.end;
    positions = info.positions_range.end;
    infos.push_back(info);
  }
  return infos;
}

// Keys must be strictly ascending and infos at least as long as keys, since they are paired by
// index. The checks are EXPECT because gtest's ASSERT macros return without a value and cannot be
// used in a function that returns one.
std::vector<uint8_t> build_dictionary(const std::vector<std::string>& keys, const std::vector<TermInfo>& infos) {
  VecWriter writer;
  auto builder = TermDictionaryBuilder::create(writer);
  EXPECT_TRUE(builder.has_value());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(builder->insert_key(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(keys[i].data()),
                                                             keys[i].size())));
    EXPECT_TRUE(builder->insert_value(infos[i]));
  }
  EXPECT_TRUE(builder->finish());
  return writer.take();
}

TermDictionary open_dictionary(std::vector<uint8_t> bytes) {
  auto dictionary = TermDictionary::open(FileSlice::from_bytes(std::move(bytes)));
  // The streamed message is evaluated when the check fails and not otherwise, so error() is not
  // called on a dictionary that opened.
  EXPECT_TRUE(dictionary.has_value()) << dictionary.error().message();
  return *dictionary;
}

TEST(TermDictionary, EmptyDictionaryIs63Bytes) {
  VecWriter writer;
  auto builder = TermDictionaryBuilder::create(writer);
  // finish is called without a single key, which must still give a complete file: 35 bytes of
  // transducer, 16 of store and 12 of length and version make the 63 below.
  ASSERT_TRUE(builder && builder->finish());
  const std::vector<uint8_t>& bytes = writer.buffer();
  ASSERT_EQ(bytes.size(), 63u);
  // FST header: version 2, type 0; footer: no keys, root at 18.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
              ElementsAre(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  // The footer is the transducer's last 16 bytes: the key count at 19 and the root address at 27.
  // The root, 18, is the byte just before the footer.
  EXPECT_EQ(load_u64_le(bytes.data() + 19), 0u);
  EXPECT_EQ(load_u64_le(bytes.data() + 27), 18u);
  // Store: no block metas, no terms; its length 16; version 1.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 35, bytes.end()),
              ElementsAreArray(bytes_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                         16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})));

  TermDictionary empty = TermDictionary::empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  // get answers in two layers: the outer one can carry a read error, the inner nullopt means the
  // key is absent. Dereferencing first tells a missing term from a failed read.
  EXPECT_EQ(*empty.get("anything"), std::nullopt);
  auto stream = empty.stream();
  EXPECT_FALSE(stream.advance());
  EXPECT_FALSE(stream.error());
}

TEST(TermDictionary, OneTermDictionaryBytes) {
  // A lone term is its block's reference, so its values sit unpacked in the block meta. Only the
  // end of its postings goes into the packed bytes: 3 needs two bits, giving 0x03, while the zero
  // positions end takes no bits.
  TermInfo info{1, {0, 3}, {0, 0}};
  std::vector<uint8_t> bytes = build_dictionary({"a"}, {info});
  // After the transducer: the store (one block meta, one packed byte: the
  // half entry's postings end 3 in 2 bits), its length 56, version 1.
  const std::vector<uint8_t> store_and_tail = bytes_of({
      39, 0, 0, 0, 0, 0, 0, 0,    // block metas length
      1, 0, 0, 0, 0, 0, 0, 0,     // num_terms
      0, 0, 0, 0, 0, 0, 0, 0,     // offset of the block's packed bytes
      1, 0, 0, 0,                 // doc_freq
      0, 0, 0, 0, 0, 0, 0, 0,     // postings start
      3, 0, 0, 0,                 // postings length
      0, 0, 0, 0, 0, 0, 0, 0,     // positions start
      0, 0, 0, 0,                 // positions length
      0, 2, 0,                    // widths: doc_freq, postings, positions
      0x03,                       // half entry
      56, 0, 0, 0, 0, 0, 0, 0,    // store length
      1, 0, 0, 0,                 // version
  });
  // Guards the iterator arithmetic in the next check, which steps back 68 bytes from the end: a
  // store of 56 (16 of header, 39 of block meta, 1 packed) plus 12 of length and version.
  ASSERT_GT(bytes.size(), store_and_tail.size());
  EXPECT_THAT(std::vector<uint8_t>(bytes.end() - store_and_tail.size(), bytes.end()), ElementsAreArray(store_and_tail));

  TermDictionary dictionary = open_dictionary(bytes);
  EXPECT_EQ(dictionary.num_terms(), 1u);
  EXPECT_EQ(*dictionary.term_ord("a"), 0u);
  EXPECT_EQ(*dictionary.get("a"), info);
  EXPECT_EQ(*dictionary.get("b"), std::nullopt);
  EXPECT_EQ(*dictionary.get(""), std::nullopt);
}

TEST(TermDictionary, LookupsAcrossBlockBoundaries) {
  // 256 terms fill one block; 257 put a lone reference term into a second.
  for (size_t num_terms : {1u, 2u, 255u, 256u, 257u, 600u}) {
    // Sizes on both sides of the block length catch a block opened too early or too late; 600
    // gives two full blocks and a partial one of 88 terms.
    std::vector<std::string> keys;
    for (size_t i = 0; i < num_terms; ++i) keys.push_back(key_of(i));
    std::vector<TermInfo> infos = term_infos(num_terms);
    TermDictionary dictionary = open_dictionary(build_dictionary(keys, infos));
    ASSERT_EQ(dictionary.num_terms(), num_terms);
    for (size_t i = 0; i < num_terms; ++i) {
      ASSERT_EQ(*dictionary.term_ord(keys[i]), i);
      ASSERT_EQ(*dictionary.term_info_from_ord(i), infos[i]) << num_terms << " " << i;
    }
    // Ordinals run from 0 to num_terms - 1. The first one past the end must give an error, also
    // when num_terms is 256 and that ordinal would begin a block that does not exist.
    EXPECT_FALSE(dictionary.term_info_from_ord(num_terms).has_value());
    // The stream must carry its ordinal and TermInfo across block changes in step with the keys,
    // and stop exactly after the last term.
    auto stream = dictionary.stream();
    for (size_t i = 0; i < num_terms; ++i) {
      ASSERT_TRUE(stream.advance());
      EXPECT_EQ(std::string(stream.key().begin(), stream.key().end()), keys[i]);
      EXPECT_EQ(stream.term_ord(), i);
      EXPECT_EQ(stream.value(), infos[i]);
    }
    EXPECT_FALSE(stream.advance());
  }
}

TEST(TermDictionary, ZeroWidthBlocks) {
  // Every term after the reference has doc_freq 0 and the same offsets.
  std::vector<std::string> keys;
  std::vector<TermInfo> infos;
  for (size_t i = 0; i < 300; ++i) {
    keys.push_back(key_of(i));
    // Terms 0 and 256 are the references of the two blocks and carry doc_freq 5. For the others
    // every packed value is 0, so all three widths are 0 and the blocks have no packed bytes; the
    // reader must rebuild the terms from the reference offsets alone.
    infos.push_back(TermInfo{i % 256 == 0 ? 5u : 0u, {40, 40}, {0, 0}});
  }
  TermDictionary dictionary = open_dictionary(build_dictionary(keys, infos));
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(*dictionary.term_info_from_ord(i), infos[i]);
}

TEST(TermDictionary, StreamBounds) {
  std::vector<std::string> keys = {"apple", "banana", "cherry", "date"};
  TermDictionary dictionary = open_dictionary(build_dictionary(keys, term_infos(keys.size())));
  auto collect = [](auto stream) {
    std::vector<std::string> out;
    while (stream.advance()) out.emplace_back(stream.key().begin(), stream.key().end());
    return out;
  };
  // These four pin which bounds include their key: ge and le do, gt and lt do not.
  EXPECT_THAT(collect(dictionary.range().ge("banana").into_stream()), ElementsAre("banana", "cherry", "date"));
  EXPECT_THAT(collect(dictionary.range().gt("banana").into_stream()), ElementsAre("cherry", "date"));
  EXPECT_THAT(collect(dictionary.range().lt("cherry").into_stream()), ElementsAre("apple", "banana"));
  EXPECT_THAT(collect(dictionary.range().le("cherry").into_stream()), ElementsAre("apple", "banana", "cherry"));
  // A bound need not be a key itself. "b" falls between "apple" and "banana", and "d" sorts before
  // "date", so "date" is left out.
  EXPECT_THAT(collect(dictionary.range().ge("b").lt("d").into_stream()), ElementsAre("banana", "cherry"));
}

TEST(TermDictionary, KeysOutOfOrderAreRefused) {
  VecWriter writer;
  auto builder = TermDictionaryBuilder::create(writer);
  ASSERT_TRUE(builder);
  const uint8_t b[] = {'b'};
  const uint8_t a[] = {'a'};
  // No value is inserted between the keys: order is checked by insert_key itself, against the last
  // accepted key. That is why 'a' is still refused after the repeated 'b' has failed.
  ASSERT_TRUE(builder->insert_key(b));
  auto repeated = builder->insert_key(b);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().kind(), IoErrorKind::Other);
  auto smaller = builder->insert_key(a);
  ASSERT_FALSE(smaller);
  EXPECT_EQ(smaller.error().kind(), IoErrorKind::Other);
}

// The span points into the string, which must outlive its use. Passing a temporary is fine for the
// length of the call, so insert_key must not hold on to the view after it returns.
std::span<const uint8_t> key_bytes(const std::string& key) {
  return {reinterpret_cast<const uint8_t*>(key.data()), key.size()};
}

// Past kBackgroundAfter keys the transducer is built on its own thread: the
// bytes are those of a transducer built in line, for dictionaries that stop
// before, at and after the switch, on a batch boundary and inside a batch.
TEST(TermDictionary, TransducerBuiltAsideHasTheSameBytes) {
  const size_t after = TermDictionaryBuilder::kBackgroundAfter;
  for (size_t num_terms : {after - 1, after, after + 1, after + 3 * 2048, after + 5 * 2048 + 17}) {
    std::vector<std::string> keys;
    // Keys with shared prefixes and suffixes, so that the registry matters.
    for (size_t i = 0; i < num_terms; ++i) keys.push_back(key_of(i % 7919) + std::to_string(i));
    // Appending i without padding breaks the order, hence the sort: i = 7919 gives
    // "term000007919", which belongs near the start. Keys stay distinct because the first nine
    // characters have a fixed length and the rest is i itself.
    std::sort(keys.begin(), keys.end());
    std::vector<TermInfo> infos = term_infos(num_terms);
    const std::vector<uint8_t> dictionary_bytes = build_dictionary(keys, infos);

    // Builds the reference transducer directly, on this thread, with the ordinal as each key's
    // value, just as the dictionary must number its terms.
    VecWriter fst_writer;
    auto fst_builder = FstBuilder::create(fst_writer);
    ASSERT_TRUE(fst_builder);
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(fst_builder->insert(keys[i], i));
    ASSERT_TRUE(fst_builder->finish());
    const std::vector<uint8_t>& fst_bytes = fst_writer.buffer();
    ASSERT_GT(dictionary_bytes.size(), fst_bytes.size());
    // The dictionary file begins with the transducer, so comparing that prefix is enough; the size
    // check before it keeps std::equal in bounds.
    ASSERT_TRUE(std::equal(fst_bytes.begin(), fst_bytes.end(), dictionary_bytes.begin())) << num_terms;

    TermDictionary dictionary = open_dictionary(dictionary_bytes);
    ASSERT_EQ(dictionary.num_terms(), num_terms);
    // A stride of 97 shares no factor with the block length of 256, so the sampled terms fall on
    // changing places within their blocks.
    for (size_t i = 0; i < num_terms; i += 97) {
      ASSERT_EQ(*dictionary.term_ord(keys[i]), i);
      ASSERT_EQ(*dictionary.term_info_from_ord(i), infos[i]);
    }
  }
}

TEST(TermDictionary, KeysOutOfOrderAreRefusedWhileBuiltAside) {
  VecWriter writer;
  auto builder = TermDictionaryBuilder::create(writer);
  ASSERT_TRUE(builder);
  const size_t num_terms = TermDictionaryBuilder::kBackgroundAfter + 10;
  // All keys go in before any value. The builder pairs the two by order of arrival, so later there
  // must be exactly one value for each accepted key.
  for (size_t i = 0; i < num_terms; ++i) ASSERT_TRUE(builder->insert_key(key_bytes(key_of(i))));
  const std::string last = key_of(num_terms - 1);
  auto repeated = builder->insert_key(key_bytes(last));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().kind(), IoErrorKind::Other);
  // Even with the transducer on another thread, a duplicate is reported by the insert_key call
  // that caused it, with the message the transducer builder would give.
  EXPECT_EQ(repeated.error().message(), FstError::duplicate_key(key_bytes(last)).to_io_error().message());
  auto smaller = builder->insert_key(key_bytes(key_of(3)));
  ASSERT_FALSE(smaller);
  EXPECT_EQ(smaller.error().kind(), IoErrorKind::Other);
  // The refused keys left no trace.
  for (const TermInfo& info : term_infos(num_terms)) ASSERT_TRUE(builder->insert_value(info));
  ASSERT_TRUE(builder->finish());
  TermDictionary dictionary = open_dictionary(writer.take());
  // A refused key that had taken an ordinal would show up here as a larger count or as a shifted
  // ordinal for the last term.
  EXPECT_EQ(dictionary.num_terms(), num_terms);
  EXPECT_EQ(*dictionary.term_ord(last), num_terms - 1);
}

TEST(TermDictionary, BuilderDroppedWhileBuildingAside) {
  // The writer is declared outside the inner scope because the builder writes to it and must be
  // gone before it is destroyed.
  VecWriter writer;
  {
    auto builder = TermDictionaryBuilder::create(writer);
    ASSERT_TRUE(builder);
    for (size_t i = 0; i < TermDictionaryBuilder::kBackgroundAfter + 3000; ++i) {
      ASSERT_TRUE(builder->insert_key(key_bytes(key_of(i))));
    }
    // The move happens while construction runs aside, and the next insert must continue through
    // the new owner. Key 99999 sorts after all earlier ones as long as kBackgroundAfter + 3000
    // stays below 100000.
    TermDictionaryBuilder moved = std::move(*builder);
    ASSERT_TRUE(moved.insert_key(key_bytes(key_of(99999))));
  }
  // finish is never called, so the builders' destructors alone have to end the work. The buffer is
  // read only after both are gone; it already holds bytes, though not a complete dictionary.
  EXPECT_FALSE(writer.buffer().empty());
}

TEST(TermDictionary, OpenErrors) {
  std::vector<uint8_t> good = build_dictionary({"a", "b"}, term_infos(2));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    const char* text;  // null: any
  };
  std::vector<uint8_t> version2 = good;
  // The version is the last four bytes, little-endian, so its low byte lies four from the end.
  version2[version2.size() - 4] = 2;
  std::vector<uint8_t> huge_store = good;
  // The store length starts 12 bytes from the end. Setting its byte 6 adds 0x7F << 48, far more
  // than the file holds.
  huge_store[huge_store.size() - 12 + 6] = 0x7F;
  std::vector<uint8_t> bad_fst = good;
  bad_fst[0] = 9;
  // Dropping 20 bytes at the front leaves the length and version intact, so the store is still
  // found and the damage shows in the transducer.
  std::vector<uint8_t> truncated(good.begin() + 20, good.end());
  const Case cases[] = {
      {"version 2", version2, IoErrorKind::InvalidData, "Unsupported fst version, expected 1, found 2"},
      {"store longer than file", huge_store, IoErrorKind::UnexpectedEof, nullptr},
      {"too short", bytes_of({1, 0, 0}), IoErrorKind::UnexpectedEof, nullptr},
      {"fst version", bad_fst, IoErrorKind::InvalidData, nullptr},
      {"front cut off", truncated, IoErrorKind::InvalidData, nullptr},
  };
  for (const Case& c : cases) {
    auto dictionary = TermDictionary::open(FileSlice::from_bytes(c.bytes));
    ASSERT_FALSE(dictionary.has_value()) << c.name;
    EXPECT_EQ(dictionary.error().kind(), c.kind) << c.name << ": " << dictionary.error().message();
    if (c.text) {
      EXPECT_EQ(dictionary.error().message(), c.text) << c.name;
    }
  }
  auto bad_fst_dictionary = TermDictionary::open(FileSlice::from_bytes(bad_fst));
  // Only the start of this message is pinned, which is why the table gives no text for the case.
  EXPECT_THAT(bad_fst_dictionary.error().message(), ::testing::StartsWith("Fst data is corrupted: Fst("));
}

TEST(TermDictionary, DictionaryTypeOfTheSubFile) {
  std::vector<uint8_t> good = build_dictionary({"a"}, term_infos(1));
  struct Case {
    uint32_t type;
    const char* text;
  };
  const Case cases[] = {
      {1, nullptr},
      {2, "Unsupported dictionary type, compiled korvane with Fst, but got SSTable"},
      {7, "Unsupported dictionary type, found 7"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> sub_file = good;
    // The type goes after the dictionary's own version, as the last four bytes. It has to be read
    // and cut off before the rest can be opened as a dictionary.
    write_u32_le(c.type, sub_file);
    auto dictionary = open_field_term_dictionary(FileSlice::from_bytes(sub_file));
    if (!c.text) {
      ASSERT_TRUE(dictionary.has_value());
      EXPECT_EQ(dictionary->num_terms(), 1u);
    } else {
      ASSERT_FALSE(dictionary.has_value());
      EXPECT_EQ(dictionary.error().message(), c.text);
    }
  }
}

// The store as the layout describes it, written a bit at a time.
std::vector<uint8_t> store_bit_by_bit(const std::vector<TermInfo>& infos) {
  std::vector<uint8_t> metas;
  std::vector<uint8_t> packed;
  // Zero has width 0, so a field that is zero throughout a block takes no bits; 5 would take 3.
  auto width = [](uint64_t value) { return static_cast<uint32_t>(std::bit_width(value)); };
  for (size_t begin = 0; begin < infos.size(); begin += kTermInfoBlockLen) {
    const size_t end = std::min(infos.size(), begin + kTermInfoBlockLen);
    const TermInfo& ref = infos[begin];
    const TermInfo& last = infos[end - 1];
    // The reference term is skipped because its doc_freq is stored whole in the block meta; a
    // large one must not widen the packed entries.
    uint32_t max_doc_freq = 0;
    for (size_t j = begin + 1; j < end; ++j) max_doc_freq = std::max(max_doc_freq, infos[j].doc_freq);
    const uint32_t doc_freq_bits = width(max_doc_freq);
    // Offsets never decrease within a block, so the end of the last term is the largest value to
    // pack, and its width fits every start as well.
    const uint32_t postings_bits = width(last.postings_range.end - ref.postings_range.start);
    const uint32_t positions_bits = width(last.positions_range.end - ref.positions_range.start);
    // The meta records where this block's packed bytes begin, so it must be written before any of
    // them are appended.
    write_u64_le(packed.size(), metas);
    write_u32_le(ref.doc_freq, metas);
    write_u64_le(ref.postings_range.start, metas);
    write_u32_le(static_cast<uint32_t>(ref.postings_range.len()), metas);
    write_u64_le(ref.positions_range.start, metas);
    write_u32_le(static_cast<uint32_t>(ref.positions_range.len()), metas);
    metas.push_back(static_cast<uint8_t>(doc_freq_bits));
    metas.push_back(static_cast<uint8_t>(postings_bits));
    metas.push_back(static_cast<uint8_t>(positions_bits));
    std::vector<bool> bits;
    auto put = [&](uint64_t value, uint32_t num_bits) {
      // Lowest bit first, so a value can run on from the high bits of one byte into the low bits
      // of the next.
      for (uint32_t b = 0; b < num_bits; ++b) bits.push_back((value >> b) & 1);
    };
    for (size_t j = begin + 1; j < end; ++j) {
      put(infos[j].postings_range.start - ref.postings_range.start, postings_bits);
      put(infos[j].positions_range.start - ref.positions_range.start, positions_bits);
      put(infos[j].doc_freq, doc_freq_bits);
    }
    // The half entry closes the last term, which has no following start to serve as its end. For
    // the two-term case of the test below, term 1 packs starts 11 and 3 in 5 and 3 bits, giving
    // 0x6B; the ends 25 and 4 then give 0x99.
    put(last.postings_range.end - ref.postings_range.start, postings_bits);
    put(last.positions_range.end - ref.positions_range.start, positions_bits);
    // Each block is padded with zero bits to a whole byte, because the next block's offset counts
    // bytes.
    for (size_t at = 0; at < bits.size(); at += 8) {
      uint8_t byte = 0;
      for (size_t b = 0; b < 8 && at + b < bits.size(); ++b) byte |= static_cast<uint8_t>(bits[at + b] << b);
      packed.push_back(byte);
    }
  }
  std::vector<uint8_t> store;
  write_u64_le(metas.size(), store);
  write_u64_le(infos.size(), store);
  store.insert(store.end(), metas.begin(), metas.end());
  store.insert(store.end(), packed.begin(), packed.end());
  return store;
}

TEST(TermInfoStore, BytesAreTheLayoutWrittenBitByBit) {
  // Offsets wide enough to cross words at every phase, positions or none,
  // doc freqs up to 32 bits, and blocks of 1 to 256 terms.
  struct Case {
    size_t num_terms;
    uint64_t postings_step;
    // A step of 0 leaves every range empty except that of a block's first term.
    uint64_t positions_step;
    uint32_t doc_freq_mask;
  };
  const Case cases[] = {{1, 3, 0, 0xFF},           {2, 1, 1, 0},
                        {256, 40'000'000, 0, ~0u}, {257, 9, 7, 0xFFF},
                        {700, 1'000'003, 333, ~0u}, {513, 1ull << 40, 1ull << 30, 0x7}};
  for (const Case& c : cases) {
    std::vector<TermInfo> infos;
    uint64_t postings = 5;
    uint64_t positions = 0;
    for (size_t i = 0; i < c.num_terms; ++i) {
      TermInfo info;
      // The multiplication scatters the bits of i, so a mask of ~0u yields doc freqs that need up
      // to 32 bits, and a mask of 0 yields width 0.
      info.doc_freq = static_cast<uint32_t>(i * 2654435761u) & c.doc_freq_mask;
      // A block's first term keeps lengths that fit u32.
      const bool first_of_block = i % kTermInfoBlockLen == 0;
      // Other terms may be longer than u32, since only their offsets are stored. With a step of 1
      // << 40 a block spans about 2^51, still below the width of 57 that the next test shows being
      // refused.
      info.postings_range = {postings, postings + (first_of_block ? 11 : (i * 31) % 17 * c.postings_step)};
      info.positions_range = {positions, positions + (first_of_block ? 3 : (i % 5) * c.positions_step)};
      postings = info.postings_range.end;
      positions = info.positions_range.end;
      infos.push_back(info);
    }
    TermInfoStoreWriter writer;
    for (const TermInfo& info : infos) ASSERT_TRUE(writer.write_term_info(info));
    VecWriter out;
    ASSERT_TRUE(writer.serialize(out));
    EXPECT_EQ(out.take(), store_bit_by_bit(infos)) << c.num_terms << " terms";
  }
}

TEST(TermInfoStore, DamagedStoresAreInvalidData) {
  TermInfoStoreWriter writer;
  // 300 terms make two blocks, so the metas occupy bytes 16 to 93, 39 for each block, and the
  // packed bytes follow.
  for (const TermInfo& info : term_infos(300)) ASSERT_TRUE(writer.write_term_info(info));
  VecWriter out;
  ASSERT_TRUE(writer.serialize(out));
  const std::vector<uint8_t> good = out.take();
  auto open = [](std::vector<uint8_t> bytes) { return TermInfoStore::open(OwnedBytes(std::move(bytes))); };
  ASSERT_TRUE(open(good));

  std::vector<uint8_t> wrong_count = good;
  wrong_count[9] = 0xFF;  // num_terms no longer matches two block metas
  EXPECT_EQ(open(wrong_count).error().kind(), IoErrorKind::InvalidData);
  std::vector<uint8_t> wide = good;
  // The three widths are the last bytes of a meta, at 36, 37 and 38, after 36 bytes of offset and
  // reference values.
  wide[16 + 37] = 57;  // postings width of block 0
  EXPECT_EQ(open(wide).error().kind(), IoErrorKind::InvalidData);
  std::vector<uint8_t> far_offset = good;
  far_offset[16 + 39 + 7] = 0x10;  // offset of block 1
  EXPECT_EQ(open(far_offset).error().kind(), IoErrorKind::InvalidData);
  // 40 bytes hold the 16-byte header but only 24 of the 78 bytes of metas it announces, so this is
  // a short read and not a contradiction in the data.
  std::vector<uint8_t> short_metas(good.begin(), good.begin() + 40);
  EXPECT_EQ(open(short_metas).error().kind(), IoErrorKind::UnexpectedEof);

  // Packed bytes cut short read as zeros: no read past the end, and the
  // damaged entries are either plausible or refused.
  std::vector<uint8_t> cut(good.begin(), good.end() - 20);
  // Opening succeeds because the header and metas are whole; missing packed bytes matter only to
  // get.
  auto store = open(cut);
  ASSERT_TRUE(store);
  for (uint64_t ord = 0; ord < 300; ++ord) (void)store->get(ord);
}

}  // namespace
}  // namespace korvane
