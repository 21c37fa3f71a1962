// What the two RTSP clients' benchmarks measure the same way: time and CPU
// readings, ffmpeg's time to its first picture on the same server, and many
// sessions held at once with the CPU and bandwidth they cost.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"

namespace rmbench {

using Clock = std::chrono::steady_clock;

inline int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One run of `ffmpeg -rtsp_transport tcp -i URL -frames:v 1 -f null -`
// (process start included) into `out`, in ms, when it succeeded.
inline void ffmpeg_first_picture(const std::string& url, std::vector<double>& out) {
  const auto f0 = Clock::now();
  const int rc = pelora::testing::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
                                       "-frames:v", "1", "-f", "null", "-"});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - f0).count();
  if (rc == 0) out.push_back(ms);
}

// Sessions started by `start` (its session number, or false when it
// failed), held for `seconds` while `bytes` of each are counted; prints the
// figures and, after `before_stop`, stops them with `stop` (true when the
// TEARDOWN was answered).
inline void hold_sessions(int sessions, int seconds, const std::function<bool(int, uint64_t*)>& start,
                          const std::function<uint64_t(uint64_t)>& bytes, const std::function<bool(uint64_t)>& stop,
                          const std::function<void()>& before_stop = {}) {
  std::vector<uint64_t> ids;
  const auto s0 = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    uint64_t n = 0;
    if (!start(i, &n)) break;
    ids.push_back(n);
  }
  const double start_s = std::chrono::duration<double>(Clock::now() - s0).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  uint64_t b0 = 0;
  for (uint64_t n : ids) b0 += bytes(n);
  const double c0 = cpu_seconds();
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const double cpu = cpu_seconds() - c0;
  uint64_t b1 = 0;
  int live = 0;
  for (uint64_t n : ids) {
    b1 += bytes(n);
    live += bytes(n) > 0;
  }
  std::printf("sessions held: %zu of %d requested (%d receiving media), started in %.2f s\n", ids.size(), sessions,
              live, start_s);
  std::printf("client CPU while holding them: %.1f%% of one core (%.3f%% per session), %.2f MB/s received\n",
              100.0 * cpu / wall, ids.empty() ? 0.0 : 100.0 * cpu / wall / static_cast<double>(ids.size()),
              static_cast<double>(b1 - b0) / wall / 1e6);
  if (before_stop) before_stop();
  int stopped = 0;
  for (uint64_t n : ids) stopped += stop(n);
  std::printf("stopped with TEARDOWN answered: %d of %zu\n", stopped, ids.size());
}

}  // namespace rmbench
