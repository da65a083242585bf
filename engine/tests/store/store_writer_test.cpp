/*
 * Checks the document store writer, from the exact bytes it emits to the errors it reports. The
 * usual path is to write records into memory, reopen the bytes with a reader and compare
 * checkpoints or documents with the input. The layout under test is compressed blocks, then a
 * layered skip index, then a 28-byte footer. Several tests repeat their cases with and without a
 * dedicated compressor thread, because both modes must give the same outcome. The failure tests
 * arm the MemoryFile before creating the writer and then write until an error comes back.
 */
#include <gtest/gtest.h>
#include <lz4.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "common/src/fixed_width.h"
#include "engine/src/schema/document_codec.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/store/doc_store_footer.h"
#include "engine/tests/store/store_test_support.h"

namespace korvane {
namespace {

using test_support::MemoryFile;
using test_support::new_store_writer;
using test_support::open_store;
using test_support::StoreSettings;
using test_support::text_of;
using test_support::write_store;

// Uses the real serializer, so comparing with this alone can't reveal a changed footer layout;
// FileBytesWithoutCompression pins the layout with literal bytes.
std::vector<uint8_t> footer_bytes(uint64_t data_len, Compressor compressor) {
  std::vector<uint8_t> bytes;
  DocStoreFooter{2, data_len, compressor}.serialize(bytes);
  return bytes;
}

std::vector<Checkpoint> checkpoints_of(const StoreReader& reader) { return reader.block_checkpoints().value(); }

TEST(StoreWriterTest, FileBytesWithoutCompression) {
  // The block takes 5 + 8 + 4 = 17 bytes. Small numbers in the index fill one byte with the high
  // bit set, so 17 appears as 0x91 and 5 as 0x85.
  auto bytes = write_store({Compressor::None}, {"abc", "de"});
  std::vector<uint8_t> expected = {
      'a', 'b', 'c', 'd', 'e',                          // documents
      0, 0, 0, 0, 3, 0, 0, 0,                           // their start offsets
      2, 0, 0, 0,                                       // document count
      0x81, 0x85,                                       // one layer, ending after 5 bytes
      0x81, 0x80, 0x80, 0x82, 0x91,                     // one checkpoint: docs 0..2, bytes 0..17
  };
  auto footer = footer_bytes(17, Compressor::None);
  expected.insert(expected.end(), footer.begin(), footer.end());
  EXPECT_EQ(bytes, expected);
  // Spelled out because the footer in the expected bytes came from the serializer itself: 4 bytes,
  // then the data length in 8, then the compressor id, then 15 zero bytes.
  EXPECT_EQ(footer, (std::vector<uint8_t>{2, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0}));
}

TEST(StoreWriterTest, Lz4BlockIsPrefixedWithItsLength) {
  auto bytes = write_store({Compressor::Lz4}, {"abc", "de"});
  const std::vector<uint8_t> block = {'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
  auto reader = open_store(bytes);
  auto checkpoints = checkpoints_of(reader);
  ASSERT_EQ(checkpoints.size(), 1u);
  // The checkpoint's range includes the 4-byte length prefix, so the LZ4 data itself is stored_len
  // - 4 bytes long.
  const size_t stored_len = checkpoints[0].byte_end;
  EXPECT_EQ(load_u32_le(bytes.data()), block.size());
  std::vector<char> decoded(block.size());
  ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(bytes.data() + 4), decoded.data(),
                                static_cast<int>(stored_len - 4), static_cast<int>(decoded.size())),
            static_cast<int>(block.size()));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), reinterpret_cast<const uint8_t*>(decoded.data())));
  auto footer = footer_bytes(stored_len, Compressor::Lz4);
  EXPECT_TRUE(std::equal(footer.begin(), footer.end(), bytes.end() - 28));
  // Counted from the start of the footer this is byte 28 - 16 = 12, right after the 4-byte and
  // 8-byte fields.
  EXPECT_EQ(bytes[bytes.size() - 16], 1) << "compressor id";
}

TEST(StoreWriterTest, BlockSizesPastTheU32RangeAreKept) {
  // A block size of 2^32 + 16 must not wrap to 16.
  auto reader = open_store(write_store({Compressor::None, (size_t{1} << 32) + 16}, {"aaaa", "bbbb", "cccc"}));
  // Each document counts as 4 + 8 = 12 bytes towards the block size. With a limit of 16, the
  // second would bring 24 and close a block, leaving two checkpoints instead of one.
  EXPECT_EQ(checkpoints_of(reader).size(), 1u);
}

TEST(StoreWriterTest, EmptyStore) {
  for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    auto bytes = write_store({compressor}, {});
    std::vector<uint8_t> expected = {0x80};  // no layers
    auto footer = footer_bytes(0, compressor);
    expected.insert(expected.end(), footer.begin(), footer.end());
    EXPECT_EQ(bytes, expected);
    // A store without documents must still open; only the lookup fails, and it does so through an
    // error value.
    auto reader = open_store(bytes);
    EXPECT_TRUE(checkpoints_of(reader).empty());
    EXPECT_EQ(reader.doc_bytes(0).error().message(), "An invalid argument was passed: 'Failed to lookup Doc #0.'");
  }
}

TEST(StoreWriterTest, BlockBoundaries) {
  struct Case {
    const char* name;
    std::vector<size_t> doc_sizes;
    std::vector<uint32_t> block_ends;
  };
  // The size check counts 8 bytes per document, although the file stores 4-byte offsets. Counting
  // 4 would give 152 x 104 = 15,808 and leave the block open.
  std::vector<size_t> hundred_bytes(160, 100);
  std::vector<size_t> ten_small_then_big(10, 10);
  // The size is checked after a document is added. Ten small ones count 180 bytes, the large one
  // joins them and closes the block at 11, and the last is left for close() to write.
  ten_small_then_big.push_back(20000);
  ten_small_then_big.push_back(10);
  const std::vector<Case> cases = {
      // 152 x (100 + 8) = 16,416 > 16,384; 151 documents stay below.
      {"100-byte documents", hundred_bytes, {152, 160}},
      {"a large document alone", {20000, 10}, {1, 2}},
      {"a large document closes the block in progress", ten_small_then_big, {11, 12}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> docs;
    for (size_t size : c.doc_sizes) docs.push_back(std::string(size, 'x'));
    // Block limits apply to the uncompressed size: runs of one letter shrink greatly under LZ4,
    // yet the block ends must be the same.
    for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
      auto reader = open_store(write_store({compressor}, docs));
      std::vector<uint32_t> ends;
      for (const Checkpoint& checkpoint : checkpoints_of(reader)) ends.push_back(checkpoint.doc_end);
      EXPECT_EQ(ends, c.block_ends) << c.name;
    }
  }
}

// Builds repeatable records of differing length and content, so that a mixed-up lookup shows.
// Record 40 gets 40 % 37 = 3 letters of 'a' + 14, giving "doc 40:ooo"; records 0, 100, 200 and so
// on are empty.
std::vector<std::string> varied_docs(size_t count) {
  std::vector<std::string> docs;
  for (size_t i = 0; i < count; ++i) {
    std::string doc = "doc " + std::to_string(i) + ":";
    doc.append(i % 37, static_cast<char>('a' + i % 26));
    if (i % 100 == 0) doc.clear();  // empty records too
    docs.push_back(doc);
  }
  return docs;
}

TEST(StoreWriterTest, RoundTripsUnderEachCompressorAndThreadMode) {
  const auto docs = varied_docs(3000);  // about 260 blocks of 512 bytes: three layers
  for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    auto same_thread = write_store({compressor, 512, false}, docs);
    auto dedicated = write_store({compressor, 512, true}, docs);
    EXPECT_EQ(same_thread, dedicated) << "the compressor thread must not change the bytes";
    auto reader = open_store(same_thread, 4);
    ASSERT_EQ(checkpoints_of(reader).back().doc_end, docs.size());
    for (uint32_t doc = 0; doc < docs.size(); ++doc) {
      auto bytes = reader.doc_bytes(doc);
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result.
      ASSERT_TRUE(bytes.has_value()) << doc << ": " << bytes.error().message();
      ASSERT_EQ(text_of(*bytes), docs[doc]) << doc;
    }
    // Ids start at 0, so the document count is the first id that must be refused.
    EXPECT_EQ(reader.doc_bytes(docs.size()).error().message(),
              "An invalid argument was passed: 'Failed to lookup Doc #3000.'");
  }
}

TEST(StoreWriterTest, NineBlocksMakeTwoLayers) {
  std::vector<std::string> docs(9, std::string(200, 'k'));
  auto bytes = write_store({Compressor::None, 100}, docs);  // one document per block
  auto reader = open_store(bytes);
  // The skip index is whatever lies between the end of the data and the 28-byte footer.
  auto skip_index = SkipIndex::open(OwnedBytes(std::vector<uint8_t>(bytes.begin() + reader.data_len(),
                                                                      bytes.end() - 28)))
                        .value();
  // A checkpoint block holds at most 8 entries. Nine entries fill two blocks, which need a layer
  // above to point at them.
  ASSERT_EQ(skip_index.num_layers(), 2u);
  // Top layer first: two checkpoints in one block, over the two blocks of layer 0.
  CheckpointCursor top(skip_index.layer(0));
  auto first = top.next().value();
  auto second = top.next().value();
  EXPECT_FALSE(top.next().value().has_value());
  // Must come before the dereferences below, since the cursor returns an empty optional at its
  // end.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->doc_start, 0u);
  EXPECT_EQ(first->doc_end, 8u);
  EXPECT_EQ(second->doc_start, 8u);
  EXPECT_EQ(second->doc_end, 9u);
  EXPECT_EQ(first->byte_start, 0u);
  // Byte ranges in the top layer are offsets into the layer below, not into the store's data, so
  // the last one ends at that layer's size.
  EXPECT_EQ(second->byte_end, skip_index.layer(1).size());
  // Layer 0: a block of 8 checkpoints, then a block of 1.
  EXPECT_EQ(skip_index.layer(1)[0], 0x88);
  // The end of the first block is where the second begins; its leading byte is the entry count, 1,
  // with the high bit set.
  EXPECT_EQ(skip_index.layer(1)[first->byte_end], 0x81);
  EXPECT_EQ(checkpoints_of(reader).size(), 9u);
  for (uint32_t doc = 0; doc < 9; ++doc) EXPECT_EQ(text_of(reader.doc_bytes(doc).value()), docs[doc]);
}

TEST(StoreWriterTest, StackingThenMoreDocuments) {
  for (bool dedicated : {false, true}) {
    for (Compressor compressor : {Compressor::None, Compressor::Lz4}) {
      const StoreSettings settings{compressor, 100, dedicated};
      std::vector<std::string> stacked_docs;
      // Each record is 29 bytes and counts as 37. The third brings a block to 111, past the limit
      // of 100, so nine records make three blocks of three.
      for (int i = 0; i < 9; ++i) stacked_docs.push_back("stacked " + std::to_string(i) + std::string(20, 's'));
      auto stacked_bytes = write_store(settings, stacked_docs);
      auto stacked = open_store(stacked_bytes);
      auto stacked_checkpoints = checkpoints_of(stacked);
      ASSERT_EQ(stacked_checkpoints.size(), 3u);

      auto file = std::make_shared<MemoryFile>();
      // With a limit of 1 MiB these short records never fill a block, so any block boundary in the
      // merged store comes from stack() or close().
      StoreWriter writer = new_store_writer({compressor, 1 << 20, dedicated}, file);
      std::vector<std::string> expected;
      for (int i = 0; i < 10; ++i) expected.push_back("before " + std::to_string(i));
      for (const auto& doc : expected) ASSERT_TRUE(writer.store_bytes({(const uint8_t*)doc.data(), doc.size()}));
      // Stacking has to close the block in progress first; otherwise the ten pending documents
      // would land after the stacked ones and every id would be off.
      ASSERT_TRUE(writer.stack(stacked));
      expected.insert(expected.end(), stacked_docs.begin(), stacked_docs.end());
      for (int i = 0; i < 5; ++i) {
        std::string doc = "after " + std::to_string(i);
        ASSERT_TRUE(writer.store_bytes({(const uint8_t*)doc.data(), doc.size()}));
        expected.push_back(doc);
      }
      ASSERT_TRUE(writer.stack(stacked));  // twice, straight after another stack
      expected.insert(expected.end(), stacked_docs.begin(), stacked_docs.end());
      ASSERT_TRUE(std::move(writer).close());

      auto merged = open_store(file->bytes, 2);
      auto checkpoints = checkpoints_of(merged);
      // One block of ten earlier documents, three stacked blocks, one block of five later
      // documents, and the three stacked blocks again.
      ASSERT_EQ(checkpoints.size(), 1u + 3u + 1u + 3u);
      const uint64_t block_len = checkpoints[0].byte_end;
      // Stacked blocks stay separate despite the larger block size. Their checkpoints only shift,
      // by the 10 documents and the block_len bytes in front of them.
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(checkpoints[1 + i].doc_start, stacked_checkpoints[i].doc_start + 10);
        EXPECT_EQ(checkpoints[1 + i].byte_start, stacked_checkpoints[i].byte_start + block_len);
      }
      EXPECT_EQ(checkpoints[4].doc_start, 19u) << "documents after a stack number on from it";
      EXPECT_EQ(checkpoints.back().doc_end, expected.size());
      for (uint32_t doc = 0; doc < expected.size(); ++doc) {
        EXPECT_EQ(text_of(merged.doc_bytes(doc).value()), expected[doc]) << doc;
      }
    }
  }
}

TEST(StoreWriterTest, StackingRefusesAnotherCompressor) {
  auto lz4_store = open_store(write_store({Compressor::Lz4}, {"a"}));
  auto file = std::make_shared<MemoryFile>();
  StoreWriter writer = new_store_writer({Compressor::None}, file);
  // The footer records a single compressor id for the whole store, so blocks packed in another way
  // could not be read back. The message names the source's compressor first, then the writer's.
  auto stacked = writer.stack(lz4_store);
  ASSERT_FALSE(stacked.has_value());
  EXPECT_EQ(stacked.error().message(), "Cannot stack a doc store compressed with lz4 into one using none");
}

TEST(StoreWriterTest, StoredDocumentsReadBack) {
  SchemaBuilder builder;
  TextOptions stored_text;
  stored_text.stored = true;
  const Field title = builder.add_field(FieldEntry::unchecked("title", FieldType::str(stored_text))).value();
  // Default text options leave the field unstored, so its value must be dropped on writing.
  const Field hidden = builder.add_field(FieldEntry::unchecked("hidden", FieldType::str(TextOptions{}))).value();
  const Field count =
      builder.add_field(FieldEntry::unchecked("count", FieldType::u64(NumericOptions{.stored = true}))).value();
  const Schema schema = std::move(builder).build();

  auto file = std::make_shared<MemoryFile>();
  StoreWriter writer = new_store_writer({Compressor::Lz4, 16384, true}, file);
  std::vector<std::vector<uint8_t>> records;
  for (uint64_t i = 0; i < 50; ++i) {
    CompactDocument document;
    ASSERT_TRUE(document.add_field_value(title.id, OwnedValue::str("title " + std::to_string(i))));
    ASSERT_TRUE(document.add_field_value(hidden.id, OwnedValue::str("not stored")));
    ASSERT_TRUE(document.add_field_value(count.id, OwnedValue::u64(i)));
    std::vector<uint8_t> record;
    // Serializing separately gives the expected bytes: store_document must produce the same record
    // as this direct call.
    ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, document, record));
    records.push_back(record);
    ASSERT_TRUE(writer.store_document(schema, document));
  }
  // Has to be asked before close(), which consumes the writer.
  EXPECT_GT(writer.mem_usage(), 0u);
  ASSERT_TRUE(std::move(writer).close());
  auto reader = open_store(file->bytes, 1);
  for (uint32_t doc = 0; doc < 50; ++doc) {
    auto bytes = reader.doc_bytes(doc).value();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), records[doc]);
    auto document = reader.get(doc).value();
    EXPECT_EQ(document.num_values(), 2u) << "only the stored values";
    std::vector<uint8_t> again;
    // Encoding the decoded document again must restore the identical record, which shows that
    // field ids, values and their order survived the trip.
    ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, document, again));
    EXPECT_EQ(again, records[doc]);
  }
}

TEST(StoreWriterTest, CompressorThreadIsNamed) {
  auto file = std::make_shared<MemoryFile>();
  {
    StoreWriter writer = new_store_writer({Compressor::Lz4, 16384, true}, file);
    // 100 bytes don't fill a 16,384-byte block, so this document is still pending when close() is
    // called.
    ASSERT_TRUE(writer.store_bytes(std::vector<uint8_t>(100, 'n')));
    ASSERT_TRUE(std::move(writer).close());
  }
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(file->writer_threads.empty());
  for (const auto& name : file->writer_threads) EXPECT_EQ(name, "docstore-compressor-thread");

  // The operating system keeps the first 15 bytes.
  std::string os_name;
  auto probe = std::make_shared<MemoryFile>();
  // Asks the system for the thread name, where MemoryWrite records the one from
  // current_thread_name(). It writes to the string without a lock on the compressor thread, so the
  // test reads the string only after close() has returned.
  struct OsNameWrite final : TerminatingWrite {
    std::string* out;
    explicit OsNameWrite(std::string* out) : out(out) {}
    IoResult<void> write_all(std::span<const uint8_t>) override {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      *out = name;
      return {};
    }
    IoResult<void> flush() override { return {}; }
    IoResult<void> terminate_ref() override { return {}; }
  };
  auto writer = StoreWriter::create(WriteHandle(std::make_unique<OsNameWrite>(&os_name)), Compressor::None, 16384,
                                    true, &test_support::store_test_tasks())
                    .value();
  // No document is needed: even an empty store writes its index and footer, so write_all runs at
  // least once.
  ASSERT_TRUE(std::move(writer).close());
  EXPECT_EQ(os_name, "docstore-compre");
}

TEST(StoreWriterTest, WriteErrorsReachTheCaller) {
  for (bool dedicated : {false, true}) {
    auto file = std::make_shared<MemoryFile>();
    // With no budget at all, the first non-empty write to reach the file fails.
    file->budget = 0;
    StoreWriter writer = new_store_writer({Compressor::None, 16, dedicated}, file);
    // Blocks reach the raw writer once the 8192-byte write buffer is full.
    IoResult<void> result;
    std::vector<uint8_t> doc(9000, 'w');
    // Each document exceeds the 16-byte limit and forms its own block, larger than the write
    // buffer. With a dedicated thread the failure happens in the background and may surface only
    // on a later call, hence the repeated sends and the close() below.
    for (int i = 0; i < 10 && result; ++i) result = writer.store_bytes(doc);
    if (result) result = std::move(writer).close();
    ASSERT_FALSE(result.has_value()) << dedicated;
    EXPECT_EQ(result.error().message(), "disk full") << dedicated;
    // A file whose write failed must not be marked as complete.
    EXPECT_FALSE(file->terminated);
  }
}

TEST(StoreWriterTest, CompressorThreadErrorThenAlreadyJoined) {
  auto file = std::make_shared<MemoryFile>();
  file->budget = 0;
  StoreWriter writer = new_store_writer({Compressor::None, 16, true}, file);
  std::vector<uint8_t> doc(9000, 'w');
  IoResult<void> result;
  int sends = 0;
  // There is no close() here: store_bytes alone must deliver the thread's error. Up to 100 sends
  // give the background failure time to show.
  for (; sends < 100 && result; ++sends) result = writer.store_bytes(doc);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "disk full");
  // The failing call already joined the thread and took its error, so later calls get this general
  // one instead of "disk full" again.
  auto again = writer.store_bytes(doc);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Thread already joined.");
  EXPECT_EQ(again.error().kind(), IoErrorKind::Other);
}

TEST(StoreWriterTest, FaultOnTheCompressorThread) {
  auto file = std::make_shared<MemoryFile>();
  // The exception is thrown on the compressor thread, where letting it escape would end the
  // process. It must arrive at the caller as an error value, with a fixed message in place of the
  // original text.
  file->throw_on_write = true;
  StoreWriter writer = new_store_writer({Compressor::None, 16, true}, file);
  IoResult<void> result;
  std::vector<uint8_t> doc(9000, 'p');
  for (int i = 0; i < 100 && result; ++i) result = writer.store_bytes(doc);
  if (result) result = std::move(writer).close();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Compressing thread panicked.");
}

TEST(StoreWriterTest, DroppedWriterJoinsItsThreadAndLeavesTheFileUnfinished) {
  for (bool dedicated : {false, true}) {
    auto file = std::make_shared<MemoryFile>();
    {
      // The inner scope destroys the writer without close(), and the checks after it rely on the
      // destructor having waited for the thread.
      StoreWriter writer = new_store_writer({Compressor::None, 16, dedicated}, file);
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.store_bytes(std::vector<uint8_t>(9000, 'd')));
    }
    // Every block sent was written before the drop returned, and no more.
    std::lock_guard lock(file->mutex);
    // A block here takes 9,000 + 4 + 4 = 9,008 bytes, so the bound asks for at least four of the
    // five.
    EXPECT_GE(file->bytes.size(), 4u * 9000u) << dedicated;
    EXPECT_FALSE(file->terminated) << dedicated;
    for (const auto& name : file->writer_threads) {
      // Without a dedicated thread the writes run on the test's own thread and carry its name.
      EXPECT_EQ(name, dedicated ? "docstore-compressor-thread" : current_thread_name());
    }
  }
}

}  // namespace
}  // namespace korvane
