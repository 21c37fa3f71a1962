#include "common/testing/test_support.h"

#include "common/testing/child_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/sanitizers.h"

namespace pelora::testing {

namespace {

bool bind_ok(int type, uint16_t port, uint16_t* bound) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok && bound) {
    socklen_t len = sizeof a;
    ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    *bound = ntohs(a.sin_port);
  }
  ::close(fd);
  return ok;
}

}  // namespace

uint16_t free_port(int type) {
  uint16_t port = 0;
  for (int i = 0; i < 100; ++i) {
    if (bind_ok(type, 0, &port) && port != 0) {
      // Also free for the other socket type: peers often use both.
      const int other = type == SOCK_STREAM ? SOCK_DGRAM : SOCK_STREAM;
      if (bind_ok(other, port, nullptr)) return port;
    }
  }
  return port;
}

uint16_t free_port_pair() {
  for (int i = 0; i < 200; ++i) {
    uint16_t p = free_port(SOCK_DGRAM);
    p &= static_cast<uint16_t>(~1u);
    if (p < 1024) continue;
    if (bind_ok(SOCK_DGRAM, p, nullptr) && bind_ok(SOCK_DGRAM, static_cast<uint16_t>(p + 1), nullptr)) return p;
  }
  return 0;
}

uint16_t free_udp_run(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    uint16_t p = free_port(SOCK_DGRAM);
    p &= static_cast<uint16_t>(~1u);
    if (p < 1024 || p > 65535 - count) continue;
    bool all = true;
    for (int i = 0; i < count && all; ++i) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(p + i));
      all = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (fd >= 0) ::close(fd);
    }
    if (all) return p;
  }
  return 0;
}

int deadline_scale() {
#if defined(PELORA_BUILT_WITH_TSAN)
  constexpr int build = 5;
#else
  constexpr int build = 1;
#endif
  // A small or loaded machine (the test script sets it from the core count)
  // stretches every deadline further; the conditions themselves stay.
  static const int machine = [] {
    const char* env = std::getenv("PELORA_DEADLINE_SCALE");
    const int v = env ? std::atoi(env) : 1;
    return v < 1 ? 1 : (v > 20 ? 20 : v);
  }();
  return build * machine;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

Process::Process(std::vector<std::string> argv, const std::string& log_path) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int out = ::open(log_path.empty() ? "/dev/null" : log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid_ > 0) {
    ::setpgid(pid_, pid_);  // also here: the child may not have run yet
    guard_process_group(pid_);
  }
}

Process::~Process() { terminate(); }

bool Process::running() {
  if (pid_ <= 0 || reaped_) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    release_process_group(pid_);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (!wait_until([this] { return !running(); }, timeout)) return -1;
  return status_;
}

void Process::terminate() {
  if (pid_ <= 0 || !running()) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  if (wait(std::chrono::milliseconds(3000)) == -1 && running()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait(std::chrono::milliseconds(3000));
  }
}

int run(const std::vector<std::string>& argv, std::string* output, bool merge_stderr) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, ended with the test program whatever ends it.
    ::setpgid(0, 0);
    ::dup2(pipefd[1], 1);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (merge_stderr)
      ::dup2(pipefd[1], 2);
    else if (devnull >= 0)
      ::dup2(devnull, 2);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  if (pid > 0) {
    ::setpgid(pid, pid);
    guard_process_group(pid);
  }
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  release_process_group(pid);
  if (output) *output = std::move(out);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pelora-test-XXXXXX";
  if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool have_program(const std::string& name) {
  return run({"sh", "-c", "command -v " + name}) == 0;
}

NetNamespace::NetNamespace(const std::string& prefix) : name_(prefix + "-" + std::to_string(::getpid())) {
  if (::geteuid() != 0) {
    why_ = "needs root for a network namespace";
  } else if (!have_program("ip")) {
    why_ = "iproute2 missing";
  } else if (run({"ip", "netns", "add", name_}) != 0) {
    why_ = "cannot create a network namespace";
  } else {
    added_ = true;
    ok_ = exec({"ip", "link", "set", "lo", "up"}) == 0;
    if (!ok_) why_ = "cannot bring up the namespace's loopback";
  }
}

NetNamespace::~NetNamespace() {
  if (added_) run({"ip", "netns", "del", name_});
}

int NetNamespace::exec(const std::vector<std::string>& argv, std::string* output, bool merge_stderr) {
  std::vector<std::string> full = {"ip", "netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  return run(full, output, merge_stderr);
}

int NetNamespace::run_self(const std::string& gtest_filter, const std::string& inner_flag, std::string* output) {
  char exe[4096] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
  ::setenv(inner_flag.c_str(), "1", 1);
  const int rc = exec({exe, "--gtest_filter=" + gtest_filter}, output, true);
  ::unsetenv(inner_flag.c_str());
  return rc;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int threads_named(int pid, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path tasks = fs::path("/proc") / (pid > 0 ? std::to_string(pid) : std::string("self")) / "task";
  const std::string wanted = name.substr(0, 15);
  int n = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string comm = read_file((task.path() / "comm").string());
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == wanted) ++n;
  }
  return n;
}

std::string source_dir() {
  const char* s = std::getenv("PELORA_SOURCE_DIR");
  return s && *s ? s : PELORA_SOURCE_DIR_PATH;
}

std::string binary_dir() {
  const char* s = std::getenv("PELORA_BINARY_DIR");
  return s && *s ? s : PELORA_BINARY_DIR_PATH;
}

int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string control_exchange(int& fd, uint16_t port, const std::string& line, bool list) {
  if (fd < 0 && (fd = connect_loopback(port)) < 0) return "";
  const std::string l = line + "\n";
  if (::send(fd, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return "";
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < deadline) {
    const bool done = list ? answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "end\n") == 0
                           : !answer.empty() && answer.back() == '\n';
    if (done) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
}

}  // namespace pelora::testing
