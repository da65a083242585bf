#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/src/schema/doc_id.h"

namespace korvane {

class AliveBitSet;

// Ids per block of `DocSet::fill_buffer` and `Weight::for_each_no_score`.
inline constexpr size_t kDocBlockLen = 64;
using DocBlock = std::array<DocId, kDocBlockLen>;

// An ascending cursor over the document ids of one segment. A new doc set
// already stands on its first document (or on TERMINATED); once exhausted it
// stays on TERMINATED. Used by one thread at a time, for one pass.
class DocSet {
 public:
  virtual ~DocSet() = default;

  // The next document id, or TERMINATED.
  virtual DocId advance() = 0;
  // The first id >= target at or after the current one. A target at or below
  // the current document returns it without moving.
  // Requires: target <= TERMINATED.
  virtual DocId seek(DocId target);
  // Writes up to 64 ids from the current one on; returns how many. Leaves
  // the cursor on the document after the last one written.
  virtual size_t fill_buffer(DocBlock& buffer);
  virtual DocId doc() const = 0;
  virtual uint32_t size_hint() const = 0;
  // The remaining documents (the current one included) that `alive` keeps.
  // Exhausts the doc set.
  virtual uint32_t count(const AliveBitSet& alive);
  // The remaining documents, the current one included. Exhausts the doc set.
  virtual uint32_t count_including_deleted();
};

// The shared default loops, for doc sets that override an operation but
// still want the generic form for some concrete type.
DocId default_seek(DocSet& doc_set, DocId target);
size_t default_fill_buffer(DocSet& doc_set, DocBlock& buffer);
uint32_t default_count(DocSet& doc_set, const AliveBitSet& alive);
uint32_t default_count_including_deleted(DocSet& doc_set);

}  // namespace korvane
