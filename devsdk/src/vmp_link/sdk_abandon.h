// The end of a program's goodbyes: requests that still wait for a device's
// answer are given up, so that a device that hangs cannot hold the program
// for one time-out per request. Until the next start-up (a fresh context).
#pragma once

#include <stdint.h>

extern "C" {

// Marks the context's requests abandoned and wakes every request waiting
// for its answer (each then ends as a time-out does). Safe from any thread.
void VMP_AbandonRequests(void);
// 1 once the requests are abandoned: a request then neither connects nor waits.
int32_t VMP_RequestsAbandoned(void);

}  // extern "C"
