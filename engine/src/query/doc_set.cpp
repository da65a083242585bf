/*
 * Generic versions of the doc set operations, built on doc() and advance() alone. The virtual
 * methods of DocSet forward to them, so a subclass gets them by default and can also call them
 * directly. Each loop starts at the current document, not after it.
 */
#include "engine/src/query/doc_set.h"

#include "common/src/alive_bit_set.h"

namespace korvane {

DocId default_seek(DocSet& doc_set, DocId target) {
  DocId doc = doc_set.doc();
  // Stops at TERMINATED even for a target beyond it.
  while (doc < target && doc != TERMINATED) doc = doc_set.advance();
  return doc;
}

// With 70 documents left, successive calls return 64, 6 and 0. A full block may also be the last
// one, so only a shorter result proves the end.
size_t default_fill_buffer(DocSet& doc_set, DocBlock& buffer) {
  if (doc_set.doc() == TERMINATED) return 0;
  for (size_t i = 0; i < kDocBlockLen; ++i) {
    buffer[i] = doc_set.doc();
    if (doc_set.advance() == TERMINATED) return i + 1;
  }
  return kDocBlockLen;
}

uint32_t default_count(DocSet& doc_set, const AliveBitSet& alive) {
  uint32_t count = 0;
  for (DocId doc = doc_set.doc(); doc != TERMINATED; doc = doc_set.advance()) count += alive.is_alive(doc);
  return count;
}

uint32_t default_count_including_deleted(DocSet& doc_set) {
  uint32_t count = 0;
  for (DocId doc = doc_set.doc(); doc != TERMINATED; doc = doc_set.advance()) ++count;
  return count;
}

DocId DocSet::seek(DocId target) { return default_seek(*this, target); }
size_t DocSet::fill_buffer(DocBlock& buffer) { return default_fill_buffer(*this, buffer); }
uint32_t DocSet::count(const AliveBitSet& alive) { return default_count(*this, alive); }
uint32_t DocSet::count_including_deleted() { return default_count_including_deleted(*this); }

}  // namespace korvane
