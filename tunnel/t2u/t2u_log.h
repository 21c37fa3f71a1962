// Tunnel log lines: "[time] [file:line] message\n" handed to the one sink.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "tunnel/t2u/t2u.h"

namespace pelora::t2u {

// Whether a sink is installed (lines are only formatted when one is).
bool log_enabled();
// Completes a line of the tunnel's log format in `text` (`size` bytes, its
// first `n` characters the prefix): the message, then a newline unless it
// ends in one. The length, or -1 when the line would pass 1021 characters
// (such a line is dropped, not cut).
int finish_log_line(char* text, size_t size, int n, const char* fmt, va_list ap);
void log_line(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace pelora::t2u

#define T2U_LOG(level, ...)                                                      \
  do {                                                                           \
    if (::pelora::t2u::log_enabled())                                            \
      ::pelora::t2u::log_line((level), __FILE__, __LINE__, __VA_ARGS__);         \
  } while (0)
