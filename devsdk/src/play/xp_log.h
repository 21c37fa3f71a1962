// Play-port log lines go through the SDK's print with a level (2 progress,
// 3 warning, 4 failure).
#pragma once

#include "devsdk/src/sdk_log.h"

#define XP_LOG(level, ...) SDK_LogPrint((level), __FILE__, __LINE__, __VA_ARGS__)
