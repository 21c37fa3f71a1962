// pelora-play as a user runs it: a stream arrives and is reported once a
// second, a video stream with its decoded pictures; a signal ends it cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> rtp(uint16_t seq) {
  std::vector<uint8_t> p(500, 0x33);
  p[0] = 0x80;
  p[1] = 0;  // G.711 u-law: handed on as it comes
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  return p;
}

TEST(PeloraPlay, ReportsPacketsBytesAndMissingPackets) {
  pelora::testing::TempDir dir;
  const uint16_t port = pelora::testing::free_port(SOCK_DGRAM);
  pelora::testing::Process play({PELORA_PLAY_BIN, "--udp", std::to_string(port), "--local-ip", "127.0.0.1",
                                 "--seconds", "2"},
                                dir.file("out.txt"));
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] { return pelora::testing::read_file(dir.file("out.txt")).find("receiving") != std::string::npos; }, 5s));
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // Send until the tool has ended; sequence 5 is never sent.
  uint16_t seq = 0;
  int sent = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (play.running() && std::chrono::steady_clock::now() < until) {
    if (seq != 5) {
      const auto p = rtp(seq);
      sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ++sent;
    }
    ++seq;
    std::this_thread::sleep_for(10ms);
  }
  close(s);
  EXPECT_EQ(play.wait(5s), 0);
  const std::string out = pelora::testing::read_file(dir.file("out.txt"));
  EXPECT_NE(out.find("t=1s packets="), std::string::npos) << out;
  EXPECT_NE(out.find("t=2s packets="), std::string::npos) << out;
  EXPECT_EQ(out.find("t=3s"), std::string::npos) << out;
  EXPECT_EQ(out.find("t=1s packets=0 "), std::string::npos) << out;
  EXPECT_NE(out.find("kind=RTP"), std::string::npos) << out;
  EXPECT_NE(out.find("rtp-gaps=1 "), std::string::npos) << out;
  EXPECT_NE(out.find("pictures=0 pictures/s=0 size=0x0"), std::string::npos) << out;  // audio only
  EXPECT_NE(out.find("pelora-play: done, "), std::string::npos) << out;
  EXPECT_GT(sent, 50);
}

// ffmpeg's H.264 over RTP: the once-a-second lines count pictures that came
// out of the decoder, at the sender's size.
TEST(PeloraPlay, ReportsDecodedPicturesOfAVideoStream) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  if (!pelora::testing::keeps_real_time()) GTEST_SKIP() << "this build decodes too slowly to follow a live stream";
  pelora::testing::TempDir dir;
  const uint16_t port = pelora::testing::free_port_pair();
  pelora::testing::Process play({PELORA_PLAY_BIN, "--udp", std::to_string(port), "--local-ip", "127.0.0.1",
                                 "--seconds", "4"},
                                dir.file("out.txt"));
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] { return pelora::testing::read_file(dir.file("out.txt")).find("receiving") != std::string::npos; }, 5s));
  pelora::testing::Process sender({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=25", "-c:v", "libx264", "-preset", "ultrafast", "-bf",
                                   "0", "-g", "25", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)},
                                  dir.file("ffmpeg.txt"));
  EXPECT_EQ(play.wait(10s), 0);
  const std::string out = pelora::testing::read_file(dir.file("out.txt"));
  EXPECT_NE(out.find("size=320x240"), std::string::npos) << out << pelora::testing::read_file(dir.file("ffmpeg.txt"));
  const size_t done = out.find("pelora-play: done, ");
  ASSERT_NE(done, std::string::npos) << out;
  const size_t decoded = out.find(" pictures decoded (320x240)", done);
  ASSERT_NE(decoded, std::string::npos) << out;
  const size_t count_at = out.rfind(", ", decoded);
  ASSERT_NE(count_at, std::string::npos) << out;
  // About 25 a second once the first key frame came; a loaded machine gets fewer.
  EXPECT_GE(std::stoul(out.substr(count_at + 2, decoded - count_at - 2)), 10u) << out;
  // Some second's rate shows them arriving, not only the total.
  unsigned long best = 0;
  for (size_t at = out.find("pictures/s="); at != std::string::npos; at = out.find("pictures/s=", at + 1))
    best = std::max(best, std::stoul(out.substr(at + 11)));
  EXPECT_GE(best, 5u) << out;
}

TEST(PeloraPlay, StopsOnSignalAndReportsNothingArrived) {
  pelora::testing::TempDir dir;
  const uint16_t port = pelora::testing::free_port(SOCK_DGRAM);
  pelora::testing::Process play({PELORA_PLAY_BIN, "--udp", std::to_string(port)}, dir.file("out.txt"));
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] { return pelora::testing::read_file(dir.file("out.txt")).find("receiving") != std::string::npos; }, 5s));
  kill(play.pid(), SIGTERM);
  // Ended by the signal, with no packets. A program that ignored it would
  // still be receiving at the deadline; how soon it ends is the machine's.
  EXPECT_EQ(play.wait(pelora::testing::scaled(5s)), 2);
  const std::string out = pelora::testing::read_file(dir.file("out.txt"));
  EXPECT_NE(out.find("SIGTERM, stopping"), std::string::npos) << out;
  EXPECT_NE(out.find("done, 0 packets"), std::string::npos) << out;
  EXPECT_NE(out.find("0 pictures decoded (0x0)"), std::string::npos) << out;
}

TEST(PeloraPlay, RejectsBadArguments) {
  EXPECT_EQ(pelora::testing::run({PELORA_PLAY_BIN}), 1);
  EXPECT_EQ(pelora::testing::run({PELORA_PLAY_BIN, "--udp", "70000"}), 1);
  EXPECT_EQ(pelora::testing::run({PELORA_PLAY_BIN, "--tcp", "nohostport"}), 1);
  // A TCP server that is not there: the open fails, exit 1.
  const uint16_t closed = pelora::testing::free_port(SOCK_STREAM);
  EXPECT_EQ(pelora::testing::run({PELORA_PLAY_BIN, "--tcp", "127.0.0.1:" + std::to_string(closed), "--seconds", "1"}),
            1);
}

}  // namespace
