// Internals shared by the context and the list modules.
#pragma once

#include "common/port_range.h"
#include "devsdk/src/sdk_context.h"

// Local media port ranges of live views and playbacks (movable for tests).
pelora::PortRange SDK_LivePortRange();
pelora::PortRange SDK_VodPortRange();
// Frees every record of every list (context teardown).
void SDK_FreeAllLists(SDK_CONTEXT_S* pstCtx);
