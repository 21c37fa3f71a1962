// The runner thread, its control queue and the log lines.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_internal.h"
#include "tunnel/t2u/t2u_testkit.h"

namespace {

using namespace pelora::t2u::testkit;

// Counts this process's threads by their comm name. Linux keeps at most 15 characters, so the name
// "t2u_runner_loop_" reads back as "t2u_runner_loop". It returns -1 when /proc cannot be read,
// which fails every count check below.
int runner_threads() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    if (name == "t2u_runner_loop") ++n;
  }
  ::closedir(d);
  return n;
}

// A UDP socket bound by bind_udp and connected to the port it reports, giving a context a usable
// socket.
struct Sock {
  Sock() {
    uint16_t p = 0;
    fd = bind_udp(&p);
    connect_udp(fd, p);
  }
  ~Sock() { ::close(fd); }
  int fd;
};

// Two contexts share one runner thread. The thread lives until the last context is freed, and a
// later context starts a new one. A negative socket is refused.
TEST(T2uRunner, ContextsShareOneThreadThatEndsWithTheLast) {
  ASSERT_EQ(runner_threads(), 0);
  Sock s1, s2, s3;
  T2uContext* a = create_forward(s1.fd);
  T2uContext* b = create_forward(s2.fd);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->runner, b->runner);
  EXPECT_EQ(runner_threads(), 1);
  free_forward(a);
  EXPECT_EQ(runner_threads(), 1);
  free_forward(b);
  EXPECT_EQ(runner_threads(), 0);
  T2uContext* c = create_forward(s3.fd);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(runner_threads(), 1);
  free_forward(c);
  EXPECT_EQ(runner_threads(), 0);
  EXPECT_EQ(create_forward(-1), nullptr);
}

// Checks the inline path of runner_run. A nested call made on the loop thread must finish before
// the outer job continues, and the test thread itself is not the loop thread.
TEST(T2uRunner, WorkPostedOnTheLoopThreadRunsAtOnce) {
  Sock s;
  T2uContext* ctx = create_forward(s.fd);
  ASSERT_NE(ctx, nullptr);
  pelora::t2u::Runner* r = ctx->runner;
  bool inner_ran = false, inner_first = false, outer_on_loop = false;
  ASSERT_TRUE(pelora::t2u::runner_run(r, [&] {
    outer_on_loop = pelora::t2u::on_loop_thread(r);
    pelora::t2u::runner_run(r, [&] { inner_ran = true; });
    inner_first = inner_ran;  // ran inside the call, not queued behind us
  }));
  EXPECT_TRUE(outer_on_loop);
  EXPECT_TRUE(inner_first);
  EXPECT_FALSE(pelora::t2u::on_loop_thread(r));
  free_forward(ctx);
}

// A repeated name is refused even with another port. An unparsable address is refused, and so are
// an empty name and a 1400-character name.
TEST(T2uRunner, RulesOfTheSameNameAndBadAddressesAreRefused) {
  Sock s;
  T2uContext* ctx = create_forward(s.fd);
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(add_forward_rule(ctx, 1, "svc", nullptr, 80), nullptr);
  EXPECT_EQ(add_forward_rule(ctx, 1, "svc", nullptr, 81), nullptr);
  EXPECT_EQ(add_forward_rule(ctx, 1, "other", "not-an-address", 80), nullptr);
  EXPECT_EQ(add_forward_rule(ctx, 0, "", nullptr, 0), nullptr);
  EXPECT_EQ(add_forward_rule(ctx, 0, std::string(1400, 'n').c_str(), nullptr, 0), nullptr);
  T2uRule* listening = add_forward_rule(ctx, 0, "listen", nullptr, 0);
  ASSERT_NE(listening, nullptr);
  // Listening rules default to the loopback address.
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listening->listen_sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  free_forward(ctx);
}

std::mutex g_mu;
std::vector<std::string> g_lines;
// Guarded by a mutex because log lines can come from both the runner thread and the test thread.
void capture(int level, const char* text) {
  std::lock_guard<std::mutex> g(g_mu);
  g_lines.push_back(std::to_string(level) + "|" + text);
}

TEST(T2uLog, LinesCarryTimeAndSourceAndOverlongOnesAreDropped) {
  t2u_set_log_callback(capture);
  Sock s;
  T2uContext* ctx = create_forward(s.fd);
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(add_forward_rule(ctx, 1, std::string(1000, 'x').c_str(), nullptr, 80), nullptr);
  ASSERT_NE(add_forward_rule(ctx, 1, "short", nullptr, 80), nullptr);
  free_forward(ctx);
  t2u_set_log_callback(nullptr);
  std::lock_guard<std::mutex> g(g_mu);
  // Each captured line must be: a level digit, a bracketed time, a t2u_*.cpp source location, the
  // text, and a final newline.
  const std::regex shape(R"(^\d\|\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\] \[t2u_\w+\.cpp:\d+\] [^\n]*\n$)");
  bool saw_short = false, saw_long = false, saw_context = false;
  for (const auto& l : g_lines) {
    EXPECT_TRUE(std::regex_match(l, shape)) << l;
    // The size minus 2 drops the level digit and '|', so the 1021 limit applies to the log text
    // alone. A rule named with 1000 characters is still accepted, but its "create new rule" line
    // must not appear at all.
    EXPECT_LE(l.size() - 2, 1021u);
    if (l.find("create new rule") != std::string::npos) {
      saw_short |= l.find("name: short,") != std::string::npos;
      saw_long |= l.find("xxxxxxxxxx") != std::string::npos;
    }
    saw_context |= l.rfind("1|", 0) == 0 && l.find("add context:") != std::string::npos;
  }
  EXPECT_TRUE(saw_short);
  EXPECT_FALSE(saw_long);
  EXPECT_TRUE(saw_context);
}

}  // namespace
