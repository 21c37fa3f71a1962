// The time-zone table of the SDK's common definitions: 34 POSIX names
// ("CST" and the offset in hours, with ":30" or ":45" where needed) and their
// offsets in minutes west of UTC, from 12 hours west to 13 hours east.
#pragma once

#include <cstdint>

namespace ns_NetSDK {

struct tagSURVMSTimeZone {
  int32_t index;
  int32_t offset;  // minutes west of UTC (positive west)
  const char* name;
};

constexpr int kTimeZoneCount = 34;
extern const tagSURVMSTimeZone kTimeZones[kTimeZoneCount];

// The row with this name or offset, or null.
const tagSURVMSTimeZone* FindTimeZoneByName(const char* name);
const tagSURVMSTimeZone* FindTimeZoneByOffset(int32_t offset);

}  // namespace ns_NetSDK
