/*
 * Holds the 34-row zone table and two linear lookups over it, one by exact name and one by exact
 * offset in minutes. Both return a pointer into the static table, so a found row stays valid for
 * the whole program.
 */
#include "vmssdk/sdk/base/time_zone.h"

#include <cstring>

namespace ns_NetSDK {

// Each row's index equals its position. Offsets fall from 720 to -780, positive meaning west, so
// CST-8 is -480.
const tagSURVMSTimeZone kTimeZones[kTimeZoneCount] = {
    {0, 720, "CST12"},      {1, 660, "CST11"},      {2, 600, "CST10"},     {3, 540, "CST9"},
    {4, 480, "CST8"},       {5, 420, "CST7"},       {6, 360, "CST6"},      {7, 300, "CST5"},
    {8, 270, "CST4:30"},    {9, 240, "CST4"},       {10, 210, "CST3:30"},  {11, 180, "CST3"},
    {12, 120, "CST2"},      {13, 60, "CST1"},       {14, 0, "CST0"},       {15, -60, "CST-1"},
    {16, -120, "CST-2"},    {17, -180, "CST-3"},    {18, -210, "CST-3:30"}, {19, -240, "CST-4"},
    {20, -270, "CST-4:30"}, {21, -300, "CST-5"},    {22, -330, "CST-5:30"}, {23, -345, "CST-5:45"},
    {24, -360, "CST-6"},    {25, -390, "CST-6:30"}, {26, -420, "CST-7"},   {27, -480, "CST-8"},
    {28, -540, "CST-9"},    {29, -570, "CST-9:30"}, {30, -600, "CST-10"},  {31, -660, "CST-11"},
    {32, -720, "CST-12"},   {33, -780, "CST-13"},
};

const tagSURVMSTimeZone* FindTimeZoneByName(const char* name) {
  // A null name matches nothing instead of reaching strcmp.
  if (!name) return nullptr;
  for (const auto& z : kTimeZones)
    if (std::strcmp(z.name, name) == 0) return &z;
  return nullptr;
}

const tagSURVMSTimeZone* FindTimeZoneByOffset(int32_t offset) {
  // The offset must match to the minute. For example, 330 finds nothing, since only -330
  // (CST-5:30) is in the table.
  for (const auto& z : kTimeZones)
    if (z.offset == offset) return &z;
  return nullptr;
}

}  // namespace ns_NetSDK
