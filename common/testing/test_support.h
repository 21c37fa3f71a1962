// Helpers shared by the tests of every module: free ports, deadline waits,
// child processes (real peers such as ffmpeg, socat, GStreamer) and temp dirs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelora::testing {

// A port that is free on 127.0.0.1 right now for the given socket type
// (SOCK_STREAM or SOCK_DGRAM). For UDP pairs (RTP/RTCP) use free_port_pair.
uint16_t free_port(int type);
// An even port p with p and p+1 both free for UDP.
uint16_t free_port_pair();
// A TCP connection to 127.0.0.1:port, or -1 when nobody accepts it.
int connect_loopback(uint16_t port);
// An even port p with p .. p+count-1 all free for UDP on every address right
// now: a range for code that binds numbered ports of its own.
uint16_t free_udp_run(int count);

// Real-time deadlines of tests are stretched by this factor in builds whose
// threads run several times slower (ThreadSanitizer), times the machine's own
// factor $PELORA_DEADLINE_SCALE (set for small machines); 1 elsewhere.
int deadline_scale();
inline std::chrono::milliseconds scaled(std::chrono::milliseconds d) { return d * deadline_scale(); }
// False in those slower builds: a test that feeds a live stream at its real
// pace checks that every picture came out only where decoding keeps up.
inline bool keeps_real_time() { return deadline_scale() == 1; }

// Polls `pred` until it holds or `timeout` (scaled) passes (real time). Returns pred().
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5));

// A child process, killed (SIGTERM, then SIGKILL) and reaped on destruction.
class Process {
 public:
  // argv[0] is looked up in PATH. stdout/stderr go to `log_path` when given,
  // else to /dev/null.
  explicit Process(std::vector<std::string> argv, const std::string& log_path = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for exit up to `timeout`; returns the exit status (or -1 on time-out).
  int wait(std::chrono::milliseconds timeout);
  void terminate();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// Runs a command to completion; returns its exit code and fills `output`
// with stdout (stderr goes to /dev/null unless merged).
int run(const std::vector<std::string>& argv, std::string* output = nullptr, bool merge_stderr = false);

// A fresh directory under $TMPDIR removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whether a program is on PATH (tests skip cleanly when an optional peer is absent).
bool have_program(const std::string& name);

// A network namespace of the test's own (needs root and iproute2) with only
// its loopback, up: every port in it is free. Deleted on destruction.
class NetNamespace {
 public:
  explicit NetNamespace(const std::string& prefix);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // False, with the reason, when none could be made (tests skip then).
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // Runs a command inside, as run() does.
  int exec(const std::vector<std::string>& argv, std::string* output = nullptr, bool merge_stderr = false);
  // Runs this test program again inside, limited to `gtest_filter`, with
  // the environment variable `inner_flag` set to 1 so that the inner test
  // knows where it runs. Its exit code; its output in `output`.
  int run_self(const std::string& gtest_filter, const std::string& inner_flag, std::string* output);

 private:
  std::string name_;
  bool ok_ = false;
  bool added_ = false;
  std::string why_;
};

// One exchange with a simulator's line-based control port on 127.0.0.1:
// connects `fd` on first use (it stays open for the next exchange), sends
// `line` and returns the answer: one line, or when `list` the lines up to
// and including "end". Waits up to 5 s; what arrived by then otherwise.
std::string control_exchange(int& fd, uint16_t port, const std::string& line, bool list);

// Reads a whole file; empty on failure.
std::string read_file(const std::string& path);

// How many threads of process `pid` (0: this one) carry `name`
// (/proc/<pid>/task/*/comm, names cut to 15 characters as the kernel keeps them).
int threads_named(int pid, const std::string& name);

// The repository root and the build tree (PELORA_SOURCE_DIR / PELORA_BINARY_DIR
// override the paths the build recorded).
std::string source_dir();
std::string binary_dir();

}  // namespace pelora::testing
