// .managed.json: any content either wraps or is refused as corrupt; the
// paths kept are plain file names, and a garbage collection with nothing
// living deletes only those.
#include <set>

#include "engine/src/directory/managed_directory.h"
#include "engine/src/directory/ram_directory.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RamDirectory ram;
  FUZZ_CHECK(ram.atomic_write(".managed.json", std::span<const uint8_t>(data, size)).has_value());
  auto managed = ManagedDirectory::wrap(ram.box_clone());
  if (!managed) {
    FUZZ_CHECK(managed.error().kind() == KorvaneError::Kind::DataCorruption);
    return 0;
  }
  std::vector<std::filesystem::path> paths = managed->managed_paths();
  for (const std::filesystem::path& path : paths) {
    const std::string& name = path.native();
    FUZZ_CHECK(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos);
    FUZZ_CHECK(ram.atomic_write(path, fuzz::as_bytes("x")).has_value());
  }
  auto collected = managed->garbage_collect([] { return LivingFiles{}; });
  FUZZ_CHECK(collected.has_value());
  std::set<std::filesystem::path> allowed(paths.begin(), paths.end());
  for (const std::filesystem::path& path : collected->deleted_paths) FUZZ_CHECK(allowed.contains(path));
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  return {"[\"a.idx\",\"meta.json\"]\n", "[]", "[\"../x\",\"/y\",\"a/b\"]", "{}"};
}
