/*
 * Builds shared byte views over a vector or an existing owner, and prints a short form of them for
 * diagnostics.
 */
#include "common/src/owned_bytes.h"

namespace korvane {

namespace {

class VecOwner final : public BytesOwner {
 public:
  explicit VecOwner(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const uint8_t> region() const override { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

OwnedBytes::OwnedBytes(std::vector<uint8_t> bytes) : data_(nullptr), len_(0) {
  // An empty vector needs no owner, so the view stays null with length 0.
  if (bytes.empty()) return;
  auto owner = std::make_shared<const VecOwner>(std::move(bytes));
  // Taken from the owner after the move, so the pointer refers to the storage that the view keeps
  // alive.
  auto region = owner->region();
  data_ = region.data();
  len_ = region.size();
  owner_ = std::move(owner);
}

OwnedBytes OwnedBytes::from_owner(std::shared_ptr<const BytesOwner> owner) {
  // `owner` must not be null. The region is read before `owner` is moved from in the next
  // statement.
  auto region = owner->region();
  return OwnedBytes(std::move(owner), region.data(), region.size());
}

std::string OwnedBytes::diagnostic() const {
  std::string out = "OwnedBytes([";
  size_t shown = len_ < 10 ? len_ : 10;
  for (size_t i = 0; i < shown; ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(data_[i]);
  }
  out += "], len=" + std::to_string(len_) + ")";
  return out;
}

}  // namespace korvane
