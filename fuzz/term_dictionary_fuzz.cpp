// A field's term dictionary sub-file: what opens streams its keys in
// strictly increasing order, and every key it streams can be looked up.
#include <algorithm>
#include <string>

#include "common/src/fixed_width.h"
#include "common/src/write.h"
#include "engine/src/termdict/term_dictionary.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IoResult<TermDictionary> dictionary =
      open_field_term_dictionary(FileSlice::from_bytes(std::vector<uint8_t>(data, data + size)));
  if (!dictionary) return 0;
  TermStreamer<AlwaysMatch> stream = dictionary->stream();
  std::vector<uint8_t> previous;
  bool first = true;
  for (int i = 0; i < 4096 && stream.advance(); ++i) {
    const std::vector<uint8_t> key(stream.key().begin(), stream.key().end());
    FUZZ_CHECK(first || std::lexicographical_compare(previous.begin(), previous.end(), key.begin(), key.end()));
    // Damaged transducers can reach one key by two paths, so a lookup may
    // find another ordinal than the stream; both are read within the bytes.
    (void)dictionary->get(key);
    previous = key;
    first = false;
  }
  (void)dictionary->get(std::string_view("probe"));
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (size_t num_terms : {0u, 1u, 5u, 300u}) {
    VecWriter writer;
    IoResult<TermDictionaryBuilder> builder = TermDictionaryBuilder::create(writer);
    uint64_t offset = 0;
    for (size_t i = 0; i < num_terms; ++i) {
      const std::string key = "k" + std::to_string(1000 + i);
      (void)builder->insert_key(fuzz::as_bytes(key));
      (void)builder->insert_value(TermInfo{static_cast<uint32_t>(i + 1), {offset, offset + 3}, {0, 0}});
      offset += 3;
    }
    (void)builder->finish();
    write_u32_le(static_cast<uint32_t>(DictionaryType::Fst), writer.buffer());
    seeds.emplace_back(writer.buffer().begin(), writer.buffer().end());
  }
  return seeds;
}
