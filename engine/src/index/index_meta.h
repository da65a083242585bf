#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/json_error.h"
#include "common/src/result.h"
#include "engine/src/directory/directory.h"
#include "engine/src/index/index_settings.h"
#include "engine/src/index/segment_meta.h"
#include "engine/src/schema/schema.h"

namespace korvane {

// The content of meta.json: the index's table of contents. A segment exists
// for readers once meta.json lists it. A plain value whose segment metas are
// shared, tracked handles.
struct IndexMeta {
  IndexSettings index_settings;
  // In the order the writer of the file gave.
  std::vector<SegmentMeta> segments;
  Schema schema;
  // The opstamp of the last commit; 0 for a new index.
  uint64_t opstamp = 0;
  // The payload given with the last commit.
  std::optional<std::string> payload;
};

// A segment of meta.json before its inventory tracks it.
struct UntrackedSegmentMeta {
  SegmentId segment_id;
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
};

// meta.json as read, before its segments are tracked.
struct UntrackedIndexMeta {
  IndexSettings index_settings;
  std::vector<UntrackedSegmentMeta> segments;
  Schema schema;
  uint64_t opstamp = 0;
  std::optional<std::string> payload;
};

// The text of meta.json: pretty JSON, keys "index_settings", "segments",
// "schema", "opstamp" and, when present, "payload", then one "\n".
std::string index_meta_json(const IndexMeta& meta);

// Reads the JSON of meta.json. Members may come in any order, unknown ones
// are skipped; each record may also be an array of its values in key order.
JsonResult<UntrackedIndexMeta> parse_index_meta_json(std::string_view text);

// Writes meta.json: syncs the directory, then replaces the file atomically.
// Failures are IoError; the previous file stays when the write fails.
Result<void> write_meta_file(const IndexMeta& meta, const Directory& directory);

// Reads meta.json and tracks its segments in `inventory`, in file order.
// Fails with OpenReadError, or DataCorruption on "meta.json" for text that is
// not UTF-8, does not parse, or lists a segment that cannot be (no documents,
// or more deleted documents than documents).
Result<IndexMeta> load_meta_file(const Directory& directory, const SegmentMetaInventory& inventory);

}  // namespace korvane
