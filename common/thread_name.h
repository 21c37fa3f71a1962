// Linux limits thread names to 15 characters; longer names are truncated
// rather than dropped, so every worker stays identifiable in a debugger.
#pragma once

#include <pthread.h>

namespace pelora {

void set_thread_name(const char* name);
void set_thread_name(pthread_t thread, const char* name);

}  // namespace pelora
