// What the RTSP client tests of the player and of the device SDK both take
// from a client: its log lines, state reports and delivered payloads; the
// packets a device pushes; and a manual clock stepped until a condition holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"

namespace rmtest {

inline std::mutex g_log_mu;
inline std::vector<std::string> g_log_lines;

// A client's log callback: every line kept as "<level> <text>".
inline void log_cb(uint32_t level, const char*, uint32_t, const char* fmt, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_log_mu);
  g_log_lines.push_back(std::to_string(level) + " " + buf);
}

inline std::vector<std::string> log_lines() {
  std::lock_guard<std::mutex> g(g_log_mu);
  return g_log_lines;
}

inline bool log_contains(const std::string& needle) {
  std::lock_guard<std::mutex> g(g_log_mu);
  for (const auto& l : g_log_lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

inline std::mutex g_state_mu;
inline std::vector<std::pair<uint64_t, uint32_t>> g_states;

inline void state_cb(uint64_t n, uint32_t code) {
  std::lock_guard<std::mutex> g(g_state_mu);
  g_states.emplace_back(n, code);
}

inline bool state_reported(uint64_t n, uint32_t code) {
  std::lock_guard<std::mutex> g(g_state_mu);
  for (auto& s : g_states)
    if (s.first == n && s.second == code) return true;
  return false;
}

// Payloads a callback delivered, in order.
class Captured {
 public:
  void add(const uint8_t* p, uint32_t len) {
    std::lock_guard<std::mutex> g(mu_);
    items_.emplace_back(reinterpret_cast<const char*>(p), len);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(mu_);
    return items_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    items_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> items_;
};

// A data callback that takes its time (while `slow_ms` is set), to catch a
// stop that returns while a callback still runs: `inside` while it runs.
struct SlowCallback {
  std::atomic<int> slow_ms{0};
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  void run() {
    inside = true;
    ++calls;
    if (const int ms = slow_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    inside = false;
  }
};

inline std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

// A pushed picture packet: head mark, L, type, word, data, tail mark, spare.
inline std::string picture_packet(const std::string& data, uint32_t type = 2) {
  const uint32_t L = static_cast<uint32_t>(8 + data.size());
  return be32(0x77AA77AA) + be32(L) + be32(type) + be32(7) + data + be32(0x77AB77AB) + be32(0);
}

inline pelora::ManualClock& manual_clock() {
  static pelora::ManualClock clk;  // outlives the clients' threads
  return clk;
}

// Steps a manual clock until `pred` holds. With `last_pass` (the clock time
// at which the engine's last finished pass began), each step waits for the
// engine to finish a pass for the new time before `pred` is looked at.
inline bool advance_until(pelora::ManualClock& clk, const std::function<bool()>& pred, int64_t max_ms,
                          int64_t step = 1000, const std::function<int64_t()>& last_pass = {}) {
  using namespace std::chrono_literals;
  using pelora::testing::wait_until;
  for (int64_t t = 0; t <= max_ms; t += step) {
    if (wait_until(pred, 60ms, 2ms)) return true;
    clk.advance(step);
    const int64_t now = clk.now_ms();
    if (last_pass) wait_until([&] { return last_pass() >= now; }, 1s, 1ms);
  }
  // A loaded machine may need a while to act on the last step.
  return wait_until(pred, 2s, 2ms);
}

}  // namespace rmtest
