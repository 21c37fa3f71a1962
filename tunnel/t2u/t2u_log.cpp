/*
 * Formats tunnel log lines as a timestamp and file:line prefix plus the message, and hands each to
 * the one installed sink. The sink sits in an atomic and is read once per line. Nothing is
 * formatted when no sink is set.
 */
#include "tunnel/t2u/t2u_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"

namespace pelora::t2u {

namespace {
std::atomic<t2u_log_callback> g_log{nullptr};
constexpr int kMaxLine = 1021;
}  // namespace

bool log_enabled() { return g_log.load(std::memory_order_acquire) != nullptr; }

void log_line(int level, const char* file, int line, const char* fmt, ...) {
  t2u_log_callback cb = g_log.load(std::memory_order_acquire);
  if (!cb) return;
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  // Seconds of wall time from pelora::clock(), so a manual clock also moves the timestamps.
  const time_t secs = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
  struct tm tm_local {};
  localtime_r(&secs, &tm_local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%y-%m-%d %H:%M:%S", &tm_local);

  // finish_log_line returns -1 for any buffer smaller than kMaxLine + 2.
  char text[kMaxLine + 2];
  const int n = std::snprintf(text, sizeof text, "[%s] [%s:%d] ", stamp, base, line);
  va_list ap;
  va_start(ap, fmt);
  const int len = finish_log_line(text, sizeof text, n, fmt, ap);
  va_end(ap);
  if (len > 0) cb(level, text);
}

int finish_log_line(char* text, size_t size, int n, const char* fmt, va_list ap) {
  if (n < 0 || n > kMaxLine || size < static_cast<size_t>(kMaxLine) + 2) return -1;
  const int m = std::vsnprintf(text + n, size - static_cast<size_t>(n), fmt, ap);
  // Over-long lines are dropped rather than cut.
  if (m < 0 || n + m > kMaxLine) return -1;
  n += m;
  if (n == 0 || text[n - 1] != '\n') {
    // A 1021-character line without a trailing newline has no room to add one, so it is dropped.
    if (n + 1 > kMaxLine) return -1;
    text[n++] = '\n';
    text[n] = '\0';
  }
  return n;
}

}  // namespace pelora::t2u

extern "C" void t2u_set_log_callback(t2u_log_callback cb) {
  pelora::t2u::g_log.store(cb, std::memory_order_release);
}
