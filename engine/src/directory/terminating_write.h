#pragma once

#include <memory>

#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// The raw writer of one file: a byte sink with a final step that finishes the
// file (makes it durable, appends a footer). Owned by one writing thread.
class TerminatingWrite : public Write {
 public:
  // Finishes the file. Requires: nothing is written afterwards.
  virtual IoResult<void> terminate_ref() = 0;
};

// Finishes the file and releases its writer.
inline IoResult<void> terminate(std::unique_ptr<TerminatingWrite> writer) { return writer->terminate_ref(); }

}  // namespace korvane
