#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/src/io_error.h"

namespace korvane {

// Why Directory::delete_file failed. It has no texts: callers only tell a
// file that was not there from an I/O failure.
struct DeleteError {
  enum class Kind : uint8_t { FileDoesNotExist, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<IoError> io_error;  // IoError

  static DeleteError file_does_not_exist(std::filesystem::path path) {
    return DeleteError{Kind::FileDoesNotExist, std::move(path), std::nullopt};
  }
  static DeleteError io(IoError error, std::filesystem::path filepath) {
    return DeleteError{Kind::IoError, std::move(filepath), std::move(error)};
  }
  bool is_file_does_not_exist() const { return kind == Kind::FileDoesNotExist; }
};

}  // namespace korvane
