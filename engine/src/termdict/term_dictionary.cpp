#include "engine/src/termdict/term_dictionary.h"

#include <mutex>

#include "common/src/fixed_width.h"

namespace korvane {

namespace {

IoError fst_corrupted(const FstError& error) {
  return IoError::invalid_data("Fst data is corrupted: " + error.diagnostic());
}

}  // namespace

IoResult<TermDictionaryBuilder> TermDictionaryBuilder::create(Write& writer) {
  FstBuilder fst_builder = KV_TRY(FstBuilder::create(writer));
  return TermDictionaryBuilder(writer, std::move(fst_builder));
}

IoResult<void> TermDictionaryBuilder::insert_key(std::span<const uint8_t> key) {
  FstResult<void> inserted = fst_builder_.insert(key, term_ord_);
  if (!inserted) return make_error(inserted.error().to_io_error());
  ++term_ord_;
  return {};
}

IoResult<void> TermDictionaryBuilder::finish() {
  KV_CHECK(fst_builder_.finish());
  KV_CHECK(term_info_store_writer_.serialize(*writer_));
  KV_CHECK(write_u64_le(term_info_store_writer_.serialized_len(), *writer_));
  return write_u32_le(kTermDictionaryVersion, *writer_);
}

IoResult<TermDictionary> TermDictionary::open(const FileSlice& slice) {
  if (slice.len() < 12) return make_error(IoError::unexpected_eof());
  auto [main_slice, footer_slice] = slice.split_from_end(12);
  OwnedBytes footer = KV_TRY(footer_slice.read_bytes());
  const uint64_t store_len = KV_TRY(read_u64_le(footer));
  const uint32_t version = KV_TRY(read_u32_le(footer));
  if (version != kTermDictionaryVersion) {
    return make_error(IoError::invalid_data("Unsupported fst version, expected " +
                                            std::to_string(kTermDictionaryVersion) + ", found " +
                                            std::to_string(version)));
  }
  if (store_len > main_slice.len()) return make_error(IoError::unexpected_eof());
  auto [fst_slice, store_slice] = main_slice.split_from_end(store_len);
  OwnedBytes fst_bytes = KV_TRY(fst_slice.read_bytes());
  FstResult<Fst> fst = Fst::open(std::move(fst_bytes));
  if (!fst) return make_error(fst_corrupted(fst.error()));
  OwnedBytes store_bytes = KV_TRY(store_slice.read_bytes());
  TermDictionary dictionary;
  dictionary.fst_index_ = std::move(*fst);
  dictionary.term_info_store_ = KV_TRY(TermInfoStore::open(std::move(store_bytes)));
  return dictionary;
}

TermDictionary TermDictionary::empty() {
  static const TermDictionary empty_dictionary = [] {
    VecWriter writer;
    IoResult<TermDictionaryBuilder> builder = TermDictionaryBuilder::create(writer);
    KV_ASSERT(builder && builder->finish(), "assertion failed: the empty term dictionary builds in memory");
    IoResult<TermDictionary> dictionary = TermDictionary::open(FileSlice::from_bytes(writer.take()));
    KV_ASSERT(dictionary.has_value(), "assertion failed: the empty term dictionary opens");
    return *dictionary;
  }();
  return empty_dictionary;
}

IoResult<std::optional<uint64_t>> TermDictionary::term_ord(std::span<const uint8_t> key) const {
  FstResult<std::optional<uint64_t>> ord = fst_index_.get(key);
  if (!ord) return make_error(fst_corrupted(ord.error()));
  return *ord;
}

IoResult<std::optional<TermInfo>> TermDictionary::get(std::span<const uint8_t> key) const {
  std::optional<uint64_t> ord = KV_TRY(term_ord(key));
  if (!ord) return std::optional<TermInfo>();
  TermInfo info = KV_TRY(term_info_store_.get(*ord));
  return std::optional<TermInfo>(info);
}

IoResult<TermDictionary> open_field_term_dictionary(const FileSlice& sub_file) {
  if (sub_file.len() < 4) return make_error(IoError::unexpected_eof());
  auto [dictionary_slice, type_slice] = sub_file.split_from_end(4);
  OwnedBytes type_bytes = KV_TRY(type_slice.read_bytes());
  const uint32_t type = KV_TRY(read_u32_le(type_bytes));
  if (type == static_cast<uint32_t>(DictionaryType::SSTable)) {
    return make_error(IoError::invalid_data("Unsupported dictionary type, compiled korvane with Fst, but got SSTable"));
  }
  if (type != static_cast<uint32_t>(DictionaryType::Fst)) {
    return make_error(IoError::invalid_data("Unsupported dictionary type, found " + std::to_string(type)));
  }
  return TermDictionary::open(dictionary_slice);
}

}  // namespace korvane
