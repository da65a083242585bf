/*
 * Checks how segment ids turn into text and back, and how segment metas derive file names,
 * document counts and new metas. A meta is created in an inventory and is listed there while some
 * holder keeps it; the with_... calls leave their source as it was and enter a further meta with
 * the same id. Copies of one meta share its temporary store flag, while a derived meta starts with
 * its own. Tests that compare exact text use the fixed id kHex, the others generate one.
 */
#include "engine/src/index/segment_meta.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A parse gives either bytes or an error text. value_or keeps a failed parse from dereferencing an
// empty optional, since EXPECT_TRUE records the failure and goes on.
SegmentId id_from_hex(std::string_view hex) {
  UuidParse parsed = SegmentId::parse(hex);
  EXPECT_TRUE(parsed.bytes.has_value()) << hex << ": " << parsed.error;
  return SegmentId::from_bytes(parsed.bytes.value_or(UuidBytes{}));
}

constexpr std::string_view kHex = "6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5b";

TEST(SegmentIdTest, TextForms) {
  SegmentId id = id_from_hex(kHex);
  EXPECT_EQ(id.uuid_string(), kHex);
  EXPECT_EQ(id.hyphenated_string(), "6f1f9a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(id.short_uuid_string(), "6f1f9a1c");
  EXPECT_EQ(id.diagnostic(), "Seg(\"6f1f9a1c\")");
}

TEST(SegmentIdTest, ParsesEveryUuidFormAndRefusesOthers) {
  SegmentId expected = id_from_hex(kHex);
  // Upper case, hyphens, braces with mixed case and the URN prefix are different spellings of the
  // same 16 bytes, so all of them must compare equal to the plain form.
  for (std::string_view text : {"6F1F9A1C2B3D4E5F8A9B0C1D2E3F4A5B", "6f1f9a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b",
                                "{6f1f9a1c-2b3d-4e5f-8a9b-0c1D2E3F4A5B}",
                                "urn:uuid:6f1f9a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b"}) {
    UuidParse parsed = SegmentId::parse(text);
    ASSERT_TRUE(parsed.bytes.has_value()) << text;
    EXPECT_EQ(SegmentId::from_bytes(*parsed.bytes), expected) << text;
  }
  // In order: empty, too short, the right length with a 'g' as last digit, an underscore for a
  // hyphen, 36 characters with the hyphens in the wrong places, and square brackets instead of
  // braces.
  for (std::string_view text : {"", "6f1f9a1c", "6f1f9a1c2b3d4e5f8a9b0c1d2e3f4a5g", "6f1f9a1c-2b3d-4e5f-8a9b_0c1d2e3f4a5b",
                                "6f1f9a1c2b3d-4e5f-8a9b-0c1d2e3f4a5b-", "[6f1f9a1c-2b3d-4e5f-8a9b-0c1d2e3f4a5b]"}) {
    EXPECT_FALSE(SegmentId::parse(text).bytes.has_value()) << text;
  }
}

TEST(SegmentIdTest, GeneratedIdsAreVersionFourUuidsAndDiffer) {
  SegmentId a = SegmentId::generate();
  SegmentId b = SegmentId::generate();
  EXPECT_NE(a, b);
  // A version 4 UUID has 4 in the high half of byte 6 and the bits 10 at the top of byte 8. Six
  // bytes make 12 digits and two hyphens come before byte 6, so its first digit is character 14 of
  // the hyphenated text.
  for (const SegmentId& id : {a, b}) {
    EXPECT_EQ(id.bytes()[6] & 0xF0, 0x40);
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
    EXPECT_EQ(id.hyphenated_string()[14], '4');
  }
}

TEST(SegmentMetaTest, ComponentFileNames) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = SegmentMeta::create(inventory, id_from_hex(kHex), 10);
  // A meta without deletes still has a name for the Delete component, with 0 in the place of the
  // opstamp.
  const std::pair<SegmentComponent, std::string_view> rows[] = {
      {SegmentComponent::Postings, ".idx"},     {SegmentComponent::Positions, ".pos"},
      {SegmentComponent::FastFields, ".fast"},  {SegmentComponent::FieldNorms, ".fieldnorm"},
      {SegmentComponent::Terms, ".term"},       {SegmentComponent::Store, ".store"},
      {SegmentComponent::TempStore, ".store.temp"}, {SegmentComponent::Delete, ".0.del"},
  };
  for (const auto& [component, suffix] : rows) {
    EXPECT_EQ(meta.relative_path(component), std::string(kHex) + std::string(suffix));
  }
  // The number in the name is the opstamp 42, not the count of 3 deleted documents, so each new
  // delete file of a segment gets its own name.
  EXPECT_EQ(meta.with_delete_meta(3, 42).relative_path(SegmentComponent::Delete), std::string(kHex) + ".42.del");
}

TEST(SegmentMetaTest, DerivedCounts) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = SegmentMeta::create(inventory, SegmentId::generate(), 10);
  EXPECT_EQ(meta.num_deleted_docs(), 0u);
  EXPECT_EQ(meta.num_docs(), 10u);
  EXPECT_FALSE(meta.has_deletes());
  EXPECT_EQ(meta.delete_opstamp(), std::nullopt);

  // The arguments are the number of deleted documents and the opstamp. max_doc stays at 10 and
  // num_docs() is the difference, 10 - 4 = 6.
  SegmentMeta deleted = meta.with_delete_meta(4, 7);
  EXPECT_EQ(deleted.id(), meta.id());
  EXPECT_EQ(deleted.max_doc(), 10u);
  EXPECT_EQ(deleted.num_deleted_docs(), 4u);
  EXPECT_EQ(deleted.num_docs(), 6u);
  EXPECT_TRUE(deleted.has_deletes());
  EXPECT_EQ(deleted.delete_opstamp(), 7u);

  // A delete file that deletes nothing still names its opstamp.
  SegmentMeta none_deleted = meta.with_delete_meta(0, 9);
  // has_deletes() goes by the count, delete_opstamp() by whether there is a delete meta, so a
  // count of zero gives false together with opstamp 9.
  EXPECT_FALSE(none_deleted.has_deletes());
  EXPECT_EQ(none_deleted.delete_opstamp(), 9u);
}

TEST(SegmentMetaTest, TempStoreCountsUntilUntrackedForEveryCopy) {
  SegmentMetaInventory inventory;
  SegmentMeta fresh = SegmentMeta::create(inventory, SegmentId::generate(), 0);
  SegmentMeta meta = fresh.with_max_doc(5);
  EXPECT_EQ(meta.max_doc(), 5u);
  SegmentMeta copy = meta;
  EXPECT_TRUE(copy.counts_temp_store());
  // Eight files, one for each component, as long as the temporary store counts.
  EXPECT_EQ(meta.list_files().size(), 8u);
  // Called on `meta` but checked through `copy`: the flag is shared, so the copy's list drops from
  // 8 files to 7 as well.
  meta.untrack_temp_docstore();
  EXPECT_FALSE(copy.counts_temp_store());
  std::vector<std::filesystem::path> files = copy.list_files();
  EXPECT_EQ(files.size(), 7u);
  EXPECT_EQ(std::count(files.begin(), files.end(), copy.relative_path(SegmentComponent::TempStore)), 0);
  // A derived meta has a flag of its own, set again.
  EXPECT_TRUE(meta.with_delete_meta(1, 2).counts_temp_store());
  // A meta read from a commit starts with the flag off.
  EXPECT_FALSE(SegmentMeta::from_committed(inventory, SegmentId::generate(), 3, std::nullopt).counts_temp_store());
}

TEST(SegmentMetaTest, InventoryListsMetasWhileHeld) {
  SegmentMetaInventory inventory;
  // The optional lets the test drop this meta while the one derived from it lives on.
  std::optional<SegmentMeta> first = SegmentMeta::create(inventory, SegmentId::generate(), 0);
  SegmentMeta second = first->with_max_doc(3);
  EXPECT_EQ(inventory.list().size(), 2u);
  first.reset();
  auto live = inventory.list();
  // The derived meta doesn't keep its source in the list; the entry left is the one with max_doc
  // 3.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->max_doc, 3u);
}

TEST(SegmentMetaTest, Diagnostic) {
  SegmentMetaInventory inventory;
  SegmentMeta meta = SegmentMeta::create(inventory, id_from_hex(kHex), 3);
  EXPECT_EQ(meta.diagnostic(), "SegmentMeta { segment_id: Seg(\"6f1f9a1c\"), max_doc: 3, deletes: None }");
  EXPECT_EQ(meta.with_delete_meta(1, 5).diagnostic(),
            "SegmentMeta { segment_id: Seg(\"6f1f9a1c\"), max_doc: 3, deletes: Some(DeleteMeta { num_deleted_docs: 1, "
            "opstamp: 5 }) }");
}

}  // namespace
}  // namespace korvane
