// What every simulated device is set up with: the options all of them take,
// the request log they keep, and their main().
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tools/cli/stop_signals.h"

namespace pelora::tools {

// The settings every simulator has.
struct SimConfig {
  std::string bind = "127.0.0.1";
  uint16_t port = 0;
  uint16_t control_port = 0;
  std::string user = "admin";
  std::string password = "admin";
  std::string log_path;
  size_t max_sessions = 16;
};

enum class OptionRead { kOther, kTaken, kBad };

// The value after option args[i] into `out`, moving `i` to it; false with
// `error` when there is none.
bool option_value(const std::vector<std::string>& args, size_t& i, std::string& out, std::string& error);

// Reads args[i] when it is one of the options every simulator takes
// (--port, --control-port, --bind, --user, --password, --log, and
// --max-sessions up to `max_sessions`) and moves `i` past its value; kBad
// with `error` for a missing or bad value, kOther for any other argument.
OptionRead read_common_option(const std::vector<std::string>& args, size_t& i, SimConfig& c, uint64_t max_sessions,
                              std::string& error);

// The lines a simulator records, one per request: the latest `keep` for the
// control port's "requests", and every one appended to a file when one is open.
class RequestLog {
 public:
  explicit RequestLog(size_t keep = 10000) : keep_(keep) {}
  ~RequestLog() { close(); }
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  bool open(const std::string& path, std::string& error);
  void close();
  void add(const std::string& line);
  // The kept lines, each ending in '\n'.
  std::string text() const;
  void clear();

 private:
  const size_t keep_;
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
  FILE* file_ = nullptr;
};

// main() of a simulator: reads the command line (exit 2 on a bad one, with
// the usage), starts the simulator, prints "control on 127.0.0.1:CPORT" and
// "listening on ADDR:PORT", and stops it on SIGTERM or SIGINT.
template <typename Simulator, typename Config, typename Parse, typename Usage>
int simulator_main(const char* program, int argc, char** argv, Parse parse_args, Usage usage) {
  Config cfg;
  bool help = false;
  std::string error;
  if (!parse_args(std::vector<std::string>(argv + 1, argv + argc), cfg, help, error)) {
    std::fprintf(stderr, "%s: %s\n%s", program, error.c_str(), usage().c_str());
    return 2;
  }
  if (help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  // Every thread inherits this mask; only sigwait below sees the signals.
  const sigset_t stop_signals = block_stop_signals();
  Simulator sim(cfg);
  if (!sim.start(error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }
  std::printf("control on 127.0.0.1:%u\n", sim.control_port());
  std::printf("listening on %s:%u\n", cfg.bind.c_str(), sim.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  sim.stop();
  return 0;
}

}  // namespace pelora::tools
