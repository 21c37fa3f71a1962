#include "common/testing/sanitizer_hooks.h"

// Declared weak: a build without a sanitizer has no runtime defining it, and
// the address is then null instead of an unresolved symbol at link time.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace pelora::testing {

void on_sanitizer_death(void (*print)()) {
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(print);
}

}  // namespace pelora::testing
