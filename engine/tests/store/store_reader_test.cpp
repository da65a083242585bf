/*
 * Tests reading a document store, from opening the file to fetching one document, walking over the
 * documents and stacking onto a writer. A file is made of blocks, then a skip index that maps
 * documents to blocks, then a footer; a read goes the other way, from footer through skip index to
 * block. Many tests assemble these parts by hand with one of them damaged, and check at which
 * stage the error appears and with what text. Others use stores from the regular writer to check
 * caching and deletions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/src/bit_set.h"
#include "common/src/fixed_width.h"
#include "common/src/vint.h"
#include "engine/src/store/doc_store_footer.h"
#include "engine/tests/store/store_test_support.h"

namespace korvane {
namespace {

using test_support::open_store;
using test_support::text_of;
using test_support::write_store;

std::string error_of(const IoResult<StoreReader>& result) { return result ? "opened" : result.error().message(); }

// The text of an I/O error inside an engine error, the engine error's otherwise.
std::string text_of_error(const KorvaneError& error) {
  return error.io_error() != nullptr ? error.io_error()->message() : error.message();
}

// A store of one block holding `block` (compressor None) or its stored form.
std::vector<uint8_t> store_with_block(const std::vector<uint8_t>& stored_block, uint32_t num_docs,
                                      Compressor compressor) {
  // A skip index is the number of layers, the end of each layer, then the layers. The high bit
  // marks the last byte of a number, so 0x81 is 1 and 0x80 is 0. The layer here has one group of
  // one block, starting at document 0 and byte 0, followed by its document count and its length in
  // bytes.
  std::vector<uint8_t> file = stored_block;
  file.push_back(0x81);  // one layer
  std::vector<uint8_t> layer = {0x81, 0x80, 0x80};
  vint_serialize_into_vec(num_docs, layer);
  vint_serialize_into_vec(stored_block.size(), layer);
  vint_serialize_into_vec(layer.size(), file);
  file.insert(file.end(), layer.begin(), layer.end());
  DocStoreFooter{2, stored_block.size(), compressor}.serialize(file);
  return file;
}

std::vector<uint8_t> lz4_stored(uint32_t declared_len, std::vector<uint8_t> compressed) {
  std::vector<uint8_t> stored;
  // The stored form is the decompressed length in four little-endian bytes, then the LZ4 block.
  // The length is written as given, so a test can declare a wrong one.
  write_u32_le(declared_len, stored);
  stored.insert(stored.end(), compressed.begin(), compressed.end());
  return stored;
}

TEST(StoreReaderTest, OpeningErrors) {
  // This file has 46 bytes: a block of 3 + 4 + 4 = 11, a skip index of 7 and a footer of 28.
  // Counted from the end, the version is at 28, the data length at 24 and the compressor at 16,
  // which is where the helpers below patch it.
  auto good = write_store({Compressor::None}, {"abc"});
  auto with_version = [&](uint32_t version) {
    auto bytes = good;
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 28 + i] = static_cast<uint8_t>(version >> (8 * i));
    return bytes;
  };
  auto with_byte = [&](size_t from_end, uint8_t value) {
    auto bytes = good;
    bytes[bytes.size() - from_end] = value;
    return bytes;
  };
  auto with_skip_index = [&](std::vector<uint8_t> skip_index) {
    std::vector<uint8_t> bytes = skip_index;
    DocStoreFooter{2, 0, Compressor::None}.serialize(bytes);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
    IoErrorKind kind;
  };
  // The first row is one byte short of a footer. Among the skip indexes, 0x01 lacks the high bit
  // that ends a number, 0x85 announces five layers but one end follows, 0x81 0x85 ends a layer at
  // 5 where one byte is left, and 0x82 0x82 0x81 ends the second layer at 1, before the first at
  // 2.
  const std::vector<Case> cases = {
      {"27 bytes", std::vector<uint8_t>(27, 0),
       "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27).", IoErrorKind::UnexpectedEof},
      {"version 3", with_version(3), "Invalid doc store version 3", IoErrorKind::InvalidData},
      {"version 0", with_version(0), "Invalid doc store version 0", IoErrorKind::InvalidData},
      {"compressor 2", with_byte(16, 2), "Unknown doc store compressor id 2", IoErrorKind::InvalidData},
      {"data past the footer", with_byte(24, 200), "Doc store data length 200 exceeds the file (len=46)",
       IoErrorKind::InvalidData},
      {"no skip index", with_skip_index({}), "Corrupted doc store skip index", IoErrorKind::InvalidData},
      {"unterminated layer count", with_skip_index({0x01}), "Corrupted doc store skip index",
       IoErrorKind::InvalidData},
      {"more layers than bytes", with_skip_index({0x85, 0x81}), "Corrupted doc store skip index",
       IoErrorKind::InvalidData},
      {"layer past the end", with_skip_index({0x81, 0x85, 0x00}), "Corrupted doc store skip index",
       IoErrorKind::InvalidData},
      {"layer ends going back", with_skip_index({0x82, 0x82, 0x81, 0, 0}), "Corrupted doc store skip index",
       IoErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    auto result = StoreReader::open(FileSlice::from_bytes(c.bytes), 0);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.error) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
  }
  auto version_1 = StoreReader::open(FileSlice::from_bytes(with_version(1)), 0);
  ASSERT_TRUE(version_1.has_value()) << error_of(version_1);
  EXPECT_EQ(version_1->doc_store_version(), 1u);
  EXPECT_EQ(text_of(version_1->doc_bytes(0).value()), "abc");
}

TEST(StoreReaderTest, LastDocumentEndsAtTheOffsets) {
  auto reader = open_store(write_store({Compressor::None}, {"first", "", "last"}));
  auto block = reader.read_block(reader.block_checkpoints().value()[0]).value();
  // The documents take 5 + 0 + 4 = 9 bytes and start at 0, 5 and 5. Each ends where the next one
  // starts; the last has no next and ends at 9, where the table of starts begins.
  EXPECT_EQ(StoreReader::doc_bytes_in_block(block, 0).value(), (ByteRange{0, 5}));
  EXPECT_EQ(StoreReader::doc_bytes_in_block(block, 1).value(), (ByteRange{5, 5}));
  EXPECT_EQ(StoreReader::doc_bytes_in_block(block, 2).value(), (ByteRange{5, 9}));
  EXPECT_EQ(text_of(reader.doc_bytes(2).value()), "last");
}

TEST(StoreReaderTest, BlockErrors) {
  // Two documents "ab" and "c": offsets 0 and 2, count 2.
  const std::vector<uint8_t> block = {'a', 'b', 'c', 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  const OwnedBytes owned(block);
  // Position 3 is beyond the count of 2 and is reported as a wrong block, while position 2, equal
  // to the count, ends in a short read.
  auto wrong_block = StoreReader::doc_bytes_in_block(owned, 3);
  EXPECT_EQ(wrong_block.error().kind(), KorvaneError::Kind::InternalError);
  EXPECT_EQ(wrong_block.error().message(), "Internal error: 'Attempted to read doc from wrong block'");
  EXPECT_EQ(text_of_error(StoreReader::doc_bytes_in_block(owned, 2).error()), "failed to fill whole buffer");

  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::string error;
  };
  // Two bytes cannot hold the four-byte count. A count of 2 needs 8 bytes of starts where 4 are
  // left. A start of 9 lies past the table, which begins at 1. Starts of 1 and then 0 would give
  // the first document a negative length.
  const std::vector<Case> cases = {
      {"shorter than its count", {1, 0}, "failed to fill whole buffer"},
      {"count past the block", {0, 0, 0, 0, 2, 0, 0, 0}, "doc store block offsets are out of range"},
      {"start past the offsets", {'a', 9, 0, 0, 0, 1, 0, 0, 0}, "doc store block offsets are out of range"},
      {"starts going back", {'a', 'b', 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, "doc store block offsets are out of range"},
  };
  for (const Case& c : cases) {
    auto range = StoreReader::doc_bytes_in_block(OwnedBytes(c.block), 0);
    ASSERT_FALSE(range.has_value()) << c.name;
    EXPECT_EQ(text_of_error(range.error()), c.error) << c.name;
  }
}

TEST(StoreReaderTest, Lz4DecodingErrors) {
  const std::vector<uint8_t> plain = {'x', 0, 0, 0, 0, 1, 0, 0, 0};  // one document "x"
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    std::string error;
  };
  // 0x90 promises nine literals, the size of the plain block. Declaring 3 leaves too little room
  // for them, 10 leaves one byte unfilled, and 0xFFFFFFFF is more than ten compressed bytes can
  // ever produce.
  const std::vector<Case> cases = {
      {"no length prefix", {9, 0, 0}, "expected another byte, found none"},
      {"literal out of bounds", lz4_stored(9, {0x90, 'x'}), "literal is out of bounds of the input"},
      {"missing byte", lz4_stored(9, {0xF0}), "expected another byte, found none"},
      {"offset out of bounds", lz4_stored(9, {0x10, 'x', 0x05, 0x00}),
       "the offset to copy is not contained in the decompressed buffer"},
      {"output too small", lz4_stored(3, {0x90, 'x', 0, 0, 0, 0, 1, 0, 0, 0}),
       "output is too small for the compressed data, use get_maximum_output_size to reserve enough space"},
      {"short output", lz4_stored(10, {0x90, 'x', 0, 0, 0, 0, 1, 0, 0, 0}),
       "doc store block not completely decompressed, data corruption"},
      {"declared size beyond any expansion", lz4_stored(0xFFFFFFFF, {0x90, 'x', 0, 0, 0, 0, 1, 0, 0, 0}),
       "doc store block not completely decompressed, data corruption"},
  };
  for (const Case& c : cases) {
    // The footer and skip index are in order, so the damage comes to light when the block is read,
    // not on opening.
    auto reader = open_store(store_with_block(c.stored, 1, Compressor::Lz4));
    auto doc = reader.doc_bytes(0);
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_EQ(text_of_error(doc.error()), c.error) << c.name;
    ASSERT_NE(doc.error().io_error(), nullptr) << c.name;
    EXPECT_EQ(doc.error().io_error()->kind(), IoErrorKind::InvalidData) << c.name;
  }
  auto valid = open_store(store_with_block(lz4_stored(9, {0x90, 'x', 0, 0, 0, 0, 1, 0, 0, 0}), 1, Compressor::Lz4));
  EXPECT_EQ(text_of(valid.doc_bytes(0).value()), "x");
  EXPECT_EQ(text_of(open_store(store_with_block(plain, 1, Compressor::None)).doc_bytes(0).value()), "x");
}

TEST(StoreReaderTest, DamagedSkipIndexIsAnError) {
  const std::vector<uint8_t> block = {'x', 0, 0, 0, 0, 1, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> layer;
    std::string error;
  };
  // 0xFF is a block length of 127 against 9 bytes of data. 0x01 leaves the document count
  // unfinished. The five 0x7F bytes and 0x81 form one number above the u32 range. In the last row
  // the block starts at document 1, so nothing covers document 0.
  const std::vector<Case> cases = {
      {"block past the data", {0x81, 0x80, 0x80, 0x81, 0xFF}, "Doc store block 0..127 lies outside the data (len=9)"},
      {"bad VInt", {0x81, 0x80, 0x80, 0x01}, "Reach end of buffer while reading VInt"},
      {"document past u32", {0x81, 0x80, 0x80, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x89},
       "Corrupted doc store skip index"},
      {"no block for the document", {0x81, 0x81, 0x80, 0x81, 0x89}, "Failed to lookup"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = block;
    file.push_back(0x81);
    vint_serialize_into_vec(c.layer.size(), file);
    file.insert(file.end(), c.layer.begin(), c.layer.end());
    DocStoreFooter{2, block.size(), Compressor::None}.serialize(file);
    auto reader = open_store(file);
    auto doc = reader.doc_bytes(0);
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_NE(text_of_error(doc.error()).find(c.error), std::string::npos) << c.name << ": " << doc.error().message();
    // A walk needs the same layer, so it is refused before it yields a document.
    EXPECT_FALSE(reader.iter_raw(nullptr).has_value()) << c.name;
  }
}

TEST(StoreReaderTest, UpperLayerPointingPastTheLayerBelow) {
  // Two layers: the top one sends the search 50 bytes into a 5-byte layer.
  const std::vector<uint8_t> block = {'x', 0, 0, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> file = block;
  const std::vector<uint8_t> top = {0x81, 0x80, 0xB2, 0x81, 0x81};
  const std::vector<uint8_t> bottom = {0x81, 0x80, 0x80, 0x81, 0x89};
  // Two layers, ending at 5 and 10 behind this header, with the top one stored first. Its 0xB2 is
  // the 50 that a lookup takes as its position in the bottom layer.
  file.insert(file.end(), {0x82, 0x85, 0x8A});
  file.insert(file.end(), top.begin(), top.end());
  file.insert(file.end(), bottom.begin(), bottom.end());
  DocStoreFooter{2, block.size(), Compressor::None}.serialize(file);
  auto doc = open_store(file).doc_bytes(0);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(text_of_error(doc.error()), "Corrupted doc store skip index");
}

TEST(StoreReaderTest, CacheHitsAndMisses) {
  std::vector<std::string> docs;
  for (int i = 0; i < 4; ++i) docs.push_back("document " + std::to_string(i));
  auto bytes = write_store({Compressor::Lz4, 10}, docs);  // one document per block
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<uint32_t> reads;
    CacheStats stats;
  };
  // The stats are blocks held, hits and misses. In A B A C B with room for two, the second A is a
  // hit and leaves B the oldest, C pushes B out, and the last B misses: one hit, four misses.
  // Without a cache, reads are not counted.
  const std::vector<Case> cases = {
      {"A B A with room for one", 1, {0, 1, 0}, {1, 0, 3}},
      {"A A with room for one", 1, {0, 0}, {1, 1, 1}},
      {"A B A with room for two", 2, {0, 1, 0}, {2, 1, 2}},
      {"A B C A: A was the least recent", 2, {0, 1, 2, 0}, {2, 0, 4}},
      {"A B A C B: B was the least recent", 2, {0, 1, 0, 2, 1}, {2, 1, 4}},
      {"no cache", 0, {0, 0, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto reader = open_store(bytes, c.capacity);
    for (uint32_t doc : c.reads) EXPECT_EQ(text_of(reader.doc_bytes(doc).value()), docs[doc]) << c.name;
    EXPECT_EQ(reader.cache_stats(), c.stats) << c.name;
  }
}

TEST(StoreReaderTest, IterRawWithAliveSets) {
  std::vector<std::string> docs;
  for (int i = 0; i < 40; ++i) docs.push_back("raw " + std::to_string(i));
  auto bytes = write_store({Compressor::Lz4, 64}, docs);
  auto reader = open_store(bytes, 1);
  ASSERT_GT(reader.block_checkpoints().value().size(), 5u);

  auto collect = [&](const AliveBitSet* alive) {
    std::vector<std::string> out;
    auto it = reader.iter_raw(alive).value();
    while (auto doc = it.next()) out.push_back(text_of(doc->value()));
    return out;
  };
  EXPECT_EQ(collect(nullptr), docs);

  // An alive set without a single bit marks the 40 documents as deleted, unlike the null pointer
  // above, which filters nothing.
  BitSet none = BitSet::with_max_value(40);
  auto all_deleted = AliveBitSet::from_bit_set(none);
  EXPECT_TRUE(collect(&all_deleted).empty());

  BitSet some = BitSet::with_max_value(40);
  std::vector<std::string> expected;
  for (uint32_t doc : {0u, 1u, 7u, 8u, 9u, 23u, 39u}) {
    some.insert(doc);
    expected.push_back(docs[doc]);
  }
  auto alive = AliveBitSet::from_bit_set(some);
  EXPECT_EQ(collect(&alive), expected);

  auto empty = open_store(write_store({Compressor::Lz4}, {}));
  EXPECT_FALSE(empty.iter_raw(nullptr).value().next().has_value());
}

TEST(StoreReaderTest, IterRawReportsAFailedBlockForEachOfItsDocuments) {
  // Block 1 of 3 is damaged; its documents fail, the others still read.
  auto bytes = write_store({Compressor::Lz4, 20}, {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"});
  // This reader serves to find where block 1 lies; the bytes are then damaged and opened anew.
  auto reader = open_store(bytes);
  auto checkpoints = reader.block_checkpoints().value();
  ASSERT_EQ(checkpoints.size(), 3u);
  ASSERT_EQ(checkpoints[1].doc_end - checkpoints[1].doc_start, 2u);
  // This is the low byte of the little-endian length, so a block of 4 + 4 + 8 + 4 = 20 bytes is
  // declared as 255.
  bytes[checkpoints[1].byte_start] = 0xFF;  // declared length beyond any expansion
  auto damaged = open_store(bytes);
  auto it = damaged.iter_raw(nullptr).value();
  std::vector<std::string> seen;
  while (auto doc = it.next()) {
    if (doc->has_value()) {
      seen.push_back(text_of(**doc));
    } else {
      // The walk gives a general message here, not the decompression error that doc_bytes reports.
      EXPECT_EQ(text_of_error(doc->error()), "error when reading block in doc store");
      EXPECT_EQ(doc->error().io_error()->kind(), IoErrorKind::InvalidData);
      seen.push_back("error");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"aaaa", "bbbb", "error", "error", "eeee", "ffff"}));
}

TEST(StoreReaderTest, DamagedBlockCheckpointsAreRefusedForWalksAndStacking) {
  // Two blocks of one document "x" each; the layers below describe them wrongly.
  const std::vector<uint8_t> block = {'x', 0, 0, 0, 0, 1, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> layer;
  };
  // The true layout is document 0 in bytes 0 to 9 and document 1 in bytes 9 to 18. The first two
  // rows begin a second group at byte 20 (0x94) or document 5 (0x85), leaving a gap. The third
  // puts a block of no documents and no bytes between the two. The fourth claims three documents
  // in 9 bytes, where the starts and count alone take 16. The last covers 9 of the 18 bytes.
  const std::vector<Case> cases = {
      {"a block restarting at byte 20", {0x81, 0x80, 0x80, 0x81, 0x89, 0x81, 0x81, 0x94, 0x81, 0x89}},
      {"a block restarting at document 5", {0x81, 0x80, 0x80, 0x81, 0x89, 0x81, 0x85, 0x89, 0x81, 0x89}},
      {"a block without documents", {0x83, 0x80, 0x80, 0x81, 0x89, 0x80, 0x80, 0x81, 0x89}},
      {"more documents than offsets fit", {0x82, 0x80, 0x80, 0x81, 0x89, 0x83, 0x89}},
      {"blocks short of the data", {0x81, 0x80, 0x80, 0x81, 0x89}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = block;
    file.insert(file.end(), block.begin(), block.end());
    file.push_back(0x81);
    vint_serialize_into_vec(c.layer.size(), file);
    file.insert(file.end(), c.layer.begin(), c.layer.end());
    DocStoreFooter{2, 2 * block.size(), Compressor::None}.serialize(file);
    auto reader = open_store(file);
    // Opening lets these layers through; the full list of checkpoints is where they are refused,
    // and walks and stacking end in the same error.
    auto checkpoints = reader.block_checkpoints();
    ASSERT_FALSE(checkpoints.has_value()) << c.name;
    EXPECT_EQ(checkpoints.error().message(), "Corrupted doc store skip index") << c.name;
    EXPECT_EQ(text_of_error(reader.iter_raw(nullptr).error()), "Corrupted doc store skip index") << c.name;

    auto out = std::make_shared<test_support::MemoryFile>();
    auto writer = test_support::new_store_writer({Compressor::None}, out);
    auto stacked = writer.stack(reader);
    ASSERT_FALSE(stacked.has_value()) << c.name;
    EXPECT_EQ(stacked.error().message(), "Corrupted doc store skip index") << c.name;
    // close() consumes the writer, so it comes last; its success shows that the refused stack left
    // the writer in working order.
    EXPECT_TRUE(std::move(writer).close().has_value()) << "the writer stays usable";
  }
}

}  // namespace
}  // namespace korvane
