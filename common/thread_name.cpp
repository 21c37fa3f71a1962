/*
 * Cuts a name to 15 characters plus its terminator before handing it to pthread_setname_np; a null
 * name does nothing.
 */
#include "common/thread_name.h"

#include <cstring>

namespace pelora {

void set_thread_name(pthread_t thread, const char* name) {
  if (!name) return;
  char buf[16];
  std::strncpy(buf, name, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  pthread_setname_np(thread, buf);
}

void set_thread_name(const char* name) { set_thread_name(pthread_self(), name); }

}  // namespace pelora
