/*
 * Makes random segment ids and formats them for messages.
 */
#include "engine/src/index/segment_id.h"

#include "common/src/os_random.h"

namespace korvane {

SegmentId SegmentId::generate() {
  UuidBytes bytes;
  fill_os_random(bytes);
  // Version 4, variant 1.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Only the top two bits change, so 0xFF becomes 0xBF; 122 of the 128 bits stay random.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return SegmentId(bytes);
}

std::string SegmentId::diagnostic() const { return "Seg(\"" + short_uuid_string() + "\")"; }

}  // namespace korvane
