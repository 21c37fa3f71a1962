// The app's exception and alarm callbacks run on a thread of their own,
// "__SdkReportProc", one report after the other in the order they were
// handed over. The threads that notice an exception (the VMP receive
// thread, the RTSP engine's thread, a play port's receive thread, the
// keep-alive workers, the event server) only queue it: the app may then call
// any SDK function from its callback, also one that waits for the very
// thread that noticed the exception, or one that stops it.
#pragma once

#include <stdint.h>

#include "devsdk/include/syrvex_sdk.h"

extern "C" {

// Starts the report thread (with the context, SDK_InitCommon): 0, or 25
// when the thread could not be created.
uint32_t SDK_StartAppReports(void);
// Stops the report thread and drops what it has not delivered yet; the
// context's end does it too. Called on the report thread itself (from an
// app callback) it stops nothing and answers 25.
uint32_t SDK_StopAppReports(void);

// Queue a report for the app's exception callback (type, user ID, handle or
// channel, the registered user word) or its alarm callback (user ID,
// channel, a copy of `pstInfo`, its size). The callback registered when
// the report is delivered is the one called; without one, or while the
// thread does not run, the report is dropped. Never blocks on the app.
void SDK_ReportException(int32_t lType, int32_t lUserID, int32_t lHandle);
void SDK_ReportAlarm(int32_t lUserID, int32_t lChannel, const tagSYRVEXAlarmInfo* pstInfo);

// Waits until every report queued before the call has been delivered (or
// dropped): 1, or 0 when `s64TimeoutMs` (real time) ran out first or the
// caller is the report thread itself.
int32_t SDK_WaitAppReports(int64_t s64TimeoutMs);

}  // extern "C"
