#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

// The JSON paths of one segment being built, numbered in order of first use.
// Owned by the segment's worker.
class PathToUnorderedId {
 public:
  uint32_t get_or_allocate(std::string_view path) {
    auto found = ids_.find(path);
    if (found != ids_.end()) return found->second;
    const uint32_t id = static_cast<uint32_t>(ids_.size());
    ids_.emplace(std::string(path), id);
    return id;
  }

  size_t size() const { return ids_.size(); }

  // The paths sorted bytewise, and for each unordered id its rank there.
  void ordered(std::vector<std::string>& ordered_paths, std::vector<uint32_t>& unordered_to_ordered) const;

 private:
  // FNV-1a over the bytes and a final 0xFF.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const noexcept {
      uint64_t hash = 0xcbf29ce484222325ULL;
      for (char byte : path) {
        hash ^= static_cast<uint8_t>(byte);
        hash *= 0x100000001b3ULL;
      }
      hash ^= 0xFF;
      hash *= 0x100000001b3ULL;
      return static_cast<size_t>(hash);
    }
  };
  struct PathEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  std::unordered_map<std::string, uint32_t, PathHash, PathEqual> ids_;
};

}  // namespace korvane
