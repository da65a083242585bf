#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/src/file_slice.h"
#include "common/src/json_error.h"
#include "common/src/korvane_error.h"
#include "common/src/result.h"
#include "engine/src/directory/terminating_write.h"

namespace korvane {

// The version of this build, written into every footer.
const Version& korvane_version();

// Index format versions this build reads.
inline constexpr uint32_t kOldestReadableIndexFormat = 4;
inline constexpr uint32_t kNewestReadableIndexFormat = 7;

// The footer that seals every file written through the managed directory:
//
//   [body][footer JSON: J bytes][J: u32 LE][magic 1337: u32 LE]
//
// The JSON is {"version":{"major":..,"minor":..,"patch":..,
// "index_format_version":..},"crc":..}, the crc being the CRC-32 of the body.
struct Footer {
  static constexpr uint32_t kMagic = 1337;
  // The longest footer JSON a reader accepts.
  static constexpr uint32_t kMaxJsonLength = 50000;

  Version version;
  uint32_t crc = 0;

  bool operator==(const Footer&) const = default;

  // Everything after the body: JSON, its length, the magic number.
  std::vector<uint8_t> to_bytes() const;
  std::string json_text() const;
};

// Reads the footer JSON: an object with "version" and "crc" in any order
// (unknown keys skipped), or the array [version, crc]; the version likewise
// an object or an array of its four numbers.
JsonResult<Footer> parse_footer_json(std::string_view text);

// Splits a whole file into its body and footer. Damage is an I/O error:
// UnexpectedEof for a file too short for its tail or its footer, InvalidData
// for a wrong magic number, a footer length above kMaxJsonLength or JSON
// that does not read. Reads only the tail, never the body.
IoResult<std::pair<FileSlice, Footer>> extract_footer(const FileSlice& file);

// The raw writer of a managed file: passes every byte to the wrapped writer
// while it runs the CRC, and on terminate appends the footer of this build.
// Owned by one writing thread.
class FooterProxy final : public TerminatingWrite {
 public:
  explicit FooterProxy(std::unique_ptr<TerminatingWrite> writer) : writer_(std::move(writer)) {}

  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  // Writes the footer, then terminates and releases the wrapped writer.
  IoResult<void> terminate_ref() override;

 private:
  uint32_t crc_ = 0;
  std::unique_ptr<TerminatingWrite> writer_;
};

}  // namespace korvane
