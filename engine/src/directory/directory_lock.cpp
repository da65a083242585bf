#include "engine/src/directory/directory_lock.h"

namespace korvane {

const Lock& index_writer_lock() {
  static const Lock lock{".korvane-writer.lock", false};
  return lock;
}

const Lock& meta_lock() {
  static const Lock lock{".korvane-meta.lock", true};
  return lock;
}

}  // namespace korvane
