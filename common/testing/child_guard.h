// Children of a test program must not outlive it, however it ends: an
// assertion that aborts, a sanitizer report, or the test runner's kill at its
// time-out. Destructors do not run then, so a small watchdog process, started
// with the first guarded child, holds the read end of a pipe whose only
// writer is the test program; when the program is gone the pipe reads end of
// file and the watchdog ends every process group still registered (the
// simulators, web servers, GStreamer peers and ffmpeg senders with whatever
// they started themselves).
#pragma once

#include <sys/types.h>

namespace pelora::testing {

// Registers the process group `pgid` (a child that called setpgid(0, 0)).
void guard_process_group(pid_t pgid);
// Forgets it once the group's leader was reaped, so a reused number is never hit.
void release_process_group(pid_t pgid);

}  // namespace pelora::testing
