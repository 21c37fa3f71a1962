// pelora-live against the simulated recorder: two channels watched live
// report decoded pictures under their own handles and the run ends cleanly;
// a wrong password ends it at the login with a message that says so and
// never shows the password.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::TempDir;
using pelora::testing::wait_until;
using pelora::vmpsim::SimProcess;

std::string live_binary() { return pelora::testing::binary_dir() + "/tools/live/pelora-live"; }

// The simulated recorder on a port it picks, with media for `channels`.
std::vector<std::string> sim_args(const std::string& password, int channels) {
  return {"--channels", std::to_string(channels), "--password", password};
}

// The play ports' local media ports: a range of this test's own.
void pick_media_ports() {
  const uint16_t first = pelora::testing::free_port_pair();
  const std::string range = std::to_string(first) + "-" + std::to_string(first + 63);
  ::setenv("PELORA_PORTS_DEVSDK_LIVE", range.c_str(), 1);
}

// Pictures a channel's closing line reports, or -1 when it is missing.
long pictures_of(const std::string& out, int channel, std::string* handle) {
  const std::regex line("pelora-live: ch" + std::to_string(channel) + " handle (\\d+): (\\d+) pictures (\\d+)x(\\d+)");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return -1;
  *handle = m[1];
  return std::stol(m[2]);
}

TEST(PeloraLive, TwoChannelsDecodePicturesAndTheRunEndsCleanly) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  SimProcess sim(sim_args("demo-pass", 2));
  ASSERT_NE(sim.port, 0) << sim.out();
  pick_media_ports();
  Process live({live_binary(), "--port", std::to_string(sim.port), "--user", "admin", "--password", "demo-pass",
                "--channels", "2", "--seconds", "3", "--wait", "25", "--sdk-log", dir.file("sdk.log")},
               dir.file("live.log"));
  const int rc = live.wait(45s);
  const std::string out = read_file(dir.file("live.log"));
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("device: recorder \"Pelora-Sim\", 2 local channels"), std::string::npos) << out;
  std::string h1, h2;
  EXPECT_GT(pictures_of(out, 1, &h1), 0) << out;
  EXPECT_GT(pictures_of(out, 2, &h2), 0) << out;
  EXPECT_NE(h1, h2);
  // The once-a-second lines carry the decoded size for both channels.
  EXPECT_NE(out.find("ch1 handle=" + h1 + " size=640x360"), std::string::npos) << out;
  EXPECT_NE(out.find("ch2 handle=" + h2 + " size=640x360"), std::string::npos) << out;
  EXPECT_EQ(out.find("another handle"), std::string::npos) << out;
  // Three seconds of watching once the pictures came, then the end.
  std::smatch from;
  ASSERT_TRUE(std::regex_search(out, from, std::regex("every channel shows pictures by t=(\\d+)s"))) << out;
  const int w = std::stoi(from[1]);
  EXPECT_NE(out.find("t=" + std::to_string(w + 3) + "s total rate="), std::string::npos) << out;
  EXPECT_EQ(out.find("t=" + std::to_string(w + 4) + "s"), std::string::npos) << out;
  EXPECT_NE(out.find("move (command 0x0402, speed 5): ok; go to preset 1: ok"), std::string::npos) << out;
  EXPECT_NE(out.find("stopped 2 live views, logged out"), std::string::npos) << out;
  EXPECT_NE(out.find("OK, all 2 channels produced pictures"), std::string::npos) << out;
  // Library log lines went to the log file, not into the report.
  EXPECT_EQ(out.find("SyrVexSDK:"), std::string::npos) << out;
  // The device saw both streams started and stopped, the PTZ requests and
  // the logout (message types 100, 102, 407, 1).
  const std::string req = sim.log();
  auto count = [&](int type) { return pelora::vmpsim::request_lines(req, type).size(); };
  EXPECT_EQ(count(100), 2u) << req;
  EXPECT_EQ(count(102), 2u) << req;
  EXPECT_EQ(count(407), 2u) << req;
  EXPECT_EQ(count(1), 1u) << req;
  EXPECT_EQ(out.find("demo-pass"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("sdk.log")).find("demo-pass"), std::string::npos);
}

// SIGTERM while watching (media over TCP this time): the live view is
// stopped at the device and the session logged out before the exit.
TEST(PeloraLive, SigtermStopsTheLiveViewAndLogsOut) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  SimProcess sim(sim_args("demo-pass", 1));
  ASSERT_NE(sim.port, 0) << sim.out();
  pick_media_ports();
  ::setenv("PELORA_DEVICE_PASSWORD", "demo-pass", 1);
  Process live({live_binary(), "--port", std::to_string(sim.port), "--tcp", "--seconds", "60", "--wait", "25", "--sdk-log",
                dir.file("sdk.log")},
               dir.file("live.log"));
  ::unsetenv("PELORA_DEVICE_PASSWORD");
  ASSERT_TRUE(wait_until([&] { return read_file(dir.file("live.log")).find("pictures by t=") != std::string::npos; },
                         30s))
      << read_file(dir.file("live.log"));
  ::kill(live.pid(), SIGTERM);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(live.wait(pelora::testing::scaled(10s)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, pelora::testing::scaled(5s));
  const std::string out = read_file(dir.file("live.log"));
  EXPECT_NE(out.find("media interleaved on a TCP connection"), std::string::npos) << out;
  EXPECT_NE(out.find("SIGTERM, stopping"), std::string::npos) << out;
  EXPECT_NE(out.find("stopped 1 live views, logged out"), std::string::npos) << out;
  const std::string req = sim.log();
  EXPECT_NE(req.find("\ntype=102 "), std::string::npos) << req;
  EXPECT_NE(req.find("\ntype=1 "), std::string::npos) << req;
}

TEST(PeloraLive, WrongPasswordEndsAtTheLoginWithAClearMessage) {
  TempDir dir;
  SimProcess sim(sim_args("right-one", 1));
  ASSERT_NE(sim.port, 0) << sim.out();
  ::setenv("PELORA_DEVICE_PASSWORD", "wrong-one", 1);
  std::string out;
  const int rc = pelora::testing::run({live_binary(), "--port", std::to_string(sim.port), "--seconds", "1",
                                       "--sdk-log", dir.file("sdk.log")},
                                      &out, true);
  ::unsetenv("PELORA_DEVICE_PASSWORD");
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("login to 127.0.0.1:" + std::to_string(sim.port) +
                     " as admin failed: wrong user name or password (error 101)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("wrong-one"), std::string::npos) << out;
  EXPECT_EQ(read_file(dir.file("sdk.log")).find("wrong-one"), std::string::npos);
  EXPECT_EQ(out.find("live: ch"), std::string::npos) << out;  // nothing started
}

TEST(PeloraLive, NoPasswordOrNoPortIsAnArgumentError) {
  ::unsetenv("PELORA_DEVICE_PASSWORD");
  std::string out;
  EXPECT_EQ(pelora::testing::run({live_binary(), "--port", "1"}, &out, true), 1);
  EXPECT_NE(out.find("no password"), std::string::npos) << out;
  EXPECT_EQ(pelora::testing::run({live_binary(), "--password", "x"}, &out, true), 1);
  EXPECT_NE(out.find("--port is missing"), std::string::npos) << out;
  EXPECT_EQ(pelora::testing::run({live_binary(), "--port", "1", "--password", "x", "--channels", "0"}), 1);
}

// A device that refuses connections: the login fails already at finding the
// local address towards it, and says so.
TEST(PeloraLive, DeviceNotThereFailsTheLogin) {
  const uint16_t closed = pelora::testing::free_port(SOCK_STREAM);
  std::string out;
  EXPECT_EQ(pelora::testing::run({live_binary(), "--port", std::to_string(closed), "--password", "x"}, &out, true), 1);
  EXPECT_NE(out.find("failed: cannot reach the device"), std::string::npos) << out;
}

}  // namespace
