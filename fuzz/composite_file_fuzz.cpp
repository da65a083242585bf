// Composite files: opening damaged bytes fails with an error value; every
// sub-file an opened file lists opens, lies inside the file and reads.
#include "common/src/write.h"
#include "engine/src/directory/composite_file.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Checks that the lengths a composite file lists agree with the slices it opens and the bytes it
// reads. Seeds are built by CompositeWrite over MemoryFile, a Write that appends to a vector in
// memory.
class MemoryFile final : public Write {
 public:
  explicit MemoryFile(std::vector<uint8_t>* out) : out_(out) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() { return {}; }

 private:
  // Not owned: the MemoryFile is moved into the composite writer, and the caller's vector must
  // outlive it to receive the bytes.
  std::vector<uint8_t>* out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = CompositeFile::open(FileSlice::from_bytes(std::vector<uint8_t>(data, data + size)));
  if (!file) return 0;
  uint64_t total = 0;
  for (const auto& [addr, len] : file->space_usage()) {
    auto slice = file->open_read_with_idx(addr.field, addr.idx);
    FUZZ_CHECK(slice.has_value());
    FUZZ_CHECK(slice->len() == len);
    FUZZ_CHECK(len <= size);
    total += len;
    auto bytes = slice->read_bytes();
    FUZZ_CHECK(bytes.has_value());
    FUZZ_CHECK(bytes->len() == len);
  }
  // The sum is bounded as well as each length, so sub-files that each fit but overlap enough to
  // exceed the file are caught.
  FUZZ_CHECK(total <= size);
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  std::vector<std::vector<std::pair<uint32_t, std::string>>> layouts = {
      {}, {{1, "abcde"}, {3, ""}}, {{0, "x"}, {7, "yyyy"}, {300, std::string(200, 'z')}}};
  for (const auto& layout : layouts) {
    std::vector<uint8_t> bytes;
    auto composite = CompositeWrite<MemoryFile>::wrap(MemoryFile(&bytes));
    // The index runs on across fields, so the third layout writes field 0 at 0, field 7 at 1 and
    // field 300 at 2.
    uint64_t idx = 0;
    for (const auto& [field, content] : layout) {
      if (!composite.for_field_with_idx(field, idx++).write_all(fuzz::as_bytes(content))) std::abort();
    }
    // close consumes the writer, and bytes is copied into a seed only after it has succeeded.
    if (!std::move(composite).close()) std::abort();
    seeds.emplace_back(bytes.begin(), bytes.end());
  }
  return seeds;
}
