/*
 * Builds the two lock descriptions on first use and hands out references to them; taking the locks
 * happens elsewhere.
 */
#include "engine/src/directory/directory_lock.h"

#include "common/src/no_destructor.h"

namespace korvane {

const Lock& index_writer_lock() {
  static const NoDestructor<Lock> lock(Lock{".korvane-writer.lock", false});
  return *lock;
}

const Lock& meta_lock() {
  static const NoDestructor<Lock> lock(Lock{".korvane-meta.lock", true});
  return *lock;
}

}  // namespace korvane
