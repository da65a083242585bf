// File footers: any bytes either open as a body that ends where the footer
// begins, or are refused with an error; a body sealed again by our writer
// opens to the same bytes.
#include "engine/src/directory/footer.h"
#include "engine/src/directory/managed_directory.h"
#include "engine/src/directory/ram_directory.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileSlice file = FileSlice::from_bytes(std::vector<uint8_t>(data, data + size));
  auto extracted = extract_footer(file);
  if (!extracted) {
    FUZZ_CHECK(extracted.error().kind() == IoErrorKind::InvalidData ||
               extracted.error().kind() == IoErrorKind::UnexpectedEof);
    return 0;
  }
  const auto& [body, footer] = *extracted;
  FUZZ_CHECK(body.len() + 8 <= size);
  FUZZ_CHECK(parse_footer_json(footer.json_text()) == footer);

  // Through the managed directory, the body sealed again reads back whole.
  RamDirectory ram;
  auto managed = ManagedDirectory::wrap(ram.box_clone());
  FUZZ_CHECK(managed.has_value());
  auto handle = managed->open_write("f.idx");
  FUZZ_CHECK(handle.has_value());
  auto bytes = body.read_bytes();
  FUZZ_CHECK(bytes.has_value());
  FUZZ_CHECK(handle->write_all(bytes->as_span()).has_value());
  FUZZ_CHECK(std::move(*handle).terminate().has_value());
  auto reread = managed->open_read("f.idx");
  FUZZ_CHECK(reread.has_value());
  auto reread_bytes = reread->read_bytes();
  FUZZ_CHECK(reread_bytes.has_value() && reread_bytes->as_string_view() == bytes->as_string_view());
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> out;
  for (std::string_view body : {std::string_view(""), std::string_view("abc")}) {
    std::string file(body);
    std::vector<uint8_t> footer = Footer{korvane_version(), 0}.to_bytes();
    file.append(footer.begin(), footer.end());
    out.push_back(std::move(file));
  }
  std::vector<uint8_t> array_form = Footer{Version{0, 1, 2, 4}, 7}.to_bytes();
  std::string json = "[[0,1,2,4],7]";
  std::string file = "xyz" + json;
  for (uint32_t v : {static_cast<uint32_t>(json.size()), Footer::kMagic}) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  out.push_back(std::move(file));
  return out;
}
