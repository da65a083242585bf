/*
 * Writes and reads the tail that seals a managed file. On the way out, FooterProxy runs a checksum
 * over the body as it passes through, and terminate_ref() appends the footer's bytes before it
 * ends the wrapped writer. On the way in, extract_footer() works backwards from the end of the
 * file: the fixed 8 bytes first, then the JSON they measure, and what is left is the body. The
 * stored checksum is handed back to the caller without being compared to the body.
 */
#include "engine/src/directory/footer.h"

#include <zlib.h>

#include "common/src/fixed_width.h"
#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "common/src/json_writer.h"

namespace korvane {
namespace {

using Presence = JsonRecordField::Presence;

JsonResult<Version> read_version(JsonReader& reader) {
  Version version;
  // The setter keeps a reference to its slot, so `version` must outlive the field table that holds
  // these setters.
  auto field = [](uint32_t& slot) {
    return [&slot](JsonReader& r) -> JsonResult<void> {
      slot = KV_TRY(read_json_u32(r));
      return {};
    };
  };
  const JsonRecordField fields[] = {
      {"major", Presence::Required, field(version.major)},
      {"minor", Presence::Required, field(version.minor)},
      {"patch", Presence::Required, field(version.patch)},
      {"index_format_version", Presence::Required, field(version.index_format_version)},
  };
  KV_CHECK(read_json_record(reader, "struct Version", fields));
  return version;
}

IoError finished_error() { return IoError::custom(IoErrorKind::Other, "the file was already terminated"); }

uint32_t crc32_of(uint32_t crc, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

}  // namespace

const Version& korvane_version() {
  static const Version version{0, 25, 0, 7};
  return version;
}

std::string Footer::json_text() const {
  std::string out;
  JsonWriter writer(out, JsonLayout::Compact);
  writer.begin_object();
  writer.key("version");
  writer.begin_object();
  writer.key("major");
  writer.u64_value(version.major);
  writer.key("minor");
  writer.u64_value(version.minor);
  writer.key("patch");
  writer.u64_value(version.patch);
  writer.key("index_format_version");
  writer.u64_value(version.index_format_version);
  writer.end_object();
  writer.key("crc");
  writer.u64_value(crc);
  writer.end_object();
  return out;
}

// The stored length counts the JSON alone, without the 8 bytes that follow it: 80 bytes of JSON
// give an 88-byte footer whose length field says 80.
std::vector<uint8_t> Footer::to_bytes() const {
  std::string json = json_text();
  std::vector<uint8_t> bytes;
  bytes.reserve(json.size() + 8);
  bytes.insert(bytes.end(), json.begin(), json.end());
  write_u32_le(static_cast<uint32_t>(json.size()), bytes);
  // The magic number goes last, where a reader that knows only the file's size can find it.
  write_u32_le(kMagic, bytes);
  return bytes;
}

JsonResult<Footer> parse_footer_json(std::string_view text) {
  JsonReader reader(text, kJsonDefaultDepthLimit);
  Footer footer;
  const JsonRecordField fields[] = {
      {"version", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         footer.version = KV_TRY(read_version(r));
         return {};
       }},
      {"crc", Presence::Required,
       [&](JsonReader& r) -> JsonResult<void> {
         footer.crc = KV_TRY(read_json_u32(r));
         return {};
       }},
  };
  KV_CHECK(read_json_record(reader, "struct Footer", fields));
  KV_CHECK(reader.finish());
  return footer;
}

// For a 1000-byte file whose length field says 80, the tail is bytes 992 to 1000, the JSON 912 to
// 992 and the body 0 to 912.
IoResult<std::pair<FileSlice, Footer>> extract_footer(const FileSlice& file) {
  const size_t len = file.len();
  if (len < 4) {
    return make_error(IoError::custom(IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=" +
                                                                      std::to_string(len) + ")."));
  }
  // Below 8 bytes, the unsigned `len - 8` further down would wrap around to a huge offset.
  if (len < 8) {
    return make_error(IoError::custom(IoErrorKind::UnexpectedEof,
                                      "File corrupted. The file is smaller than its 8-byte footer tail (len=" +
                                          std::to_string(len) + ")."));
  }
  OwnedBytes tail = KV_TRY(file.read_bytes_slice(len - 8, len));
  const uint32_t json_len = load_u32_le(tail.data());
  const uint32_t magic = load_u32_le(tail.data() + 4);
  // The magic number is checked before the length is used, so a file without a footer is reported
  // as such and not as one with an odd length.
  if (magic != Footer::kMagic) {
    return make_error(IoError::invalid_data(
        "Footer magic byte mismatch. File corrupted or index was created using old an korvane version which is not "
        "supported anymore. Please use korvane 0.15 or above to recreate the index."));
  }
  // The cap comes before the read, so a damaged length cannot ask for a huge block.
  if (json_len > Footer::kMaxJsonLength) {
    return make_error(IoError::invalid_data("Footer seems invalid as it suggests a footer len of " +
                                            std::to_string(json_len) +
                                            ". File is corrupted, or the index was created with a different & old "
                                            "version of korvane."));
  }
  const size_t footer_len = static_cast<size_t>(json_len) + 8;
  // Equality passes: a file that is all footer has an empty body.
  if (footer_len > len) {
    return make_error(IoError::custom(IoErrorKind::UnexpectedEof,
                                      "File corrupted. The file is smaller than it's footer bytes (len=" +
                                          std::to_string(footer_len) + ")."));
  }
  OwnedBytes json = KV_TRY(file.read_bytes_slice(len - footer_len, len - 8));
  auto footer = parse_footer_json(json.as_string_view());
  if (!footer) {
    const std::string& message = footer.error().message();
    // JSON that breaks off early is reported as a truncated file, although all the bytes its
    // length announced were there; other parse errors count as invalid data.
    IoErrorKind kind = message.starts_with("EOF while parsing") ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData;
    return make_error(IoError::custom(kind, footer.error().to_text()));
  }
  return std::pair<FileSlice, Footer>(file.slice_to(len - footer_len), *footer);
}

// The checksum moves on only after the wrapped writer has accepted the bytes. Each call continues
// from the previous value, so how the body is cut into writes does not change the result.
IoResult<void> FooterProxy::write_all(std::span<const uint8_t> bytes) {
  if (writer_ == nullptr) return make_error(finished_error());
  KV_CHECK(writer_->write_all(bytes));
  crc_ = crc32_of(crc_, bytes);
  return {};
}

IoResult<void> FooterProxy::flush() {
  // Flushing after termination succeeds and does nothing, whereas writing or terminating again is
  // an error.
  if (writer_ == nullptr) return {};
  return writer_->flush();
}

IoResult<void> FooterProxy::terminate_ref() {
  if (writer_ == nullptr) return make_error(finished_error());
  // Taking the writer out first marks the proxy as finished even if a step below fails, so a
  // second call cannot append another footer.
  std::unique_ptr<TerminatingWrite> writer = std::move(writer_);
  std::vector<uint8_t> footer = Footer{korvane_version(), crc_}.to_bytes();
  // The footer goes straight to the wrapped writer, past this class's write_all(), which keeps its
  // bytes out of the checksum.
  KV_CHECK(writer->write_all(footer));
  return writer->terminate_ref();
}

}  // namespace korvane
