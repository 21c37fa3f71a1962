// The VMS SDK's own log lines: level, this file and line, module 355.
#pragma once

#include "vmssdk/include/survms_sdk.h"

#define VMS_LOG(level, ...) SURVMS_WriteLog((level), __FILE__, __LINE__, SURVMS_LOG_MODULE, __VA_ARGS__)
