// Tunnel log lines: "[time] [file:line] message\n" handed to the one sink.
#pragma once

#include "tunnel/t2u/t2u.h"

namespace pelora::t2u {

// Whether a sink is installed (lines are only formatted when one is).
bool log_enabled();
void log_line(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace pelora::t2u

#define T2U_LOG(level, ...)                                                      \
  do {                                                                           \
    if (::pelora::t2u::log_enabled())                                            \
      ::pelora::t2u::log_line((level), __FILE__, __LINE__, __VA_ARGS__);         \
  } while (0)
