// The RTSP client against a scripted server of our own: split replies,
// interleaved media and garbage, keep-alive timing, 503 and silence, the
// private transports with pushed pictures, the keep-stream ANNOUNCE, server
// notifications, playback control and authentication limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "player/rm/rm_fake_server.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_test_util.h"

using namespace rmtest;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

namespace {

Captured g_data, g_pics;
void on_data(uint64_t, uint8_t* p, uint32_t len) { g_data.add(p, len); }
std::vector<std::string> data() { return g_data.all(); }
void on_picture(uint64_t, uint8_t* p, uint32_t len) { g_pics.add(p, len); }
std::vector<std::string> pictures() { return g_pics.all(); }

// Each step of the manual clock waits for the engine's pass for the new time.
bool advance_passes(pelora::ManualClock& clk, const std::function<bool()>& pred, int64_t max_ms, int64_t step = 1000) {
  return rmtest::advance_until(clk, pred, max_ms, step, [] { return pelora::rm::engine_last_pass_ms(); });
}

bool any_state() {
  std::lock_guard<std::mutex> g(g_state_mu);
  return !g_states.empty();
}

// Out of the range of session numbers (they stay below 2^31).
constexpr uint64_t kNotASessionNumber = uint64_t{1} << 31;

struct Started {
  uint32_t result = 0;
  uint64_t n = 99;
  char sid[64] = "";
};

Started start(const std::string& url, uint32_t type = RM_STREAM_RTP_TCP, const char* local_ip = "", uint16_t port = 0,
              uint32_t keep = 1, time_t begin = 0, time_t end = 0, uint32_t describe = 1) {
  Started s;
  s.result = QDRP_RM_StartStreamEx(url.c_str(), type, local_ip, port, keep, begin, end, 0, 1.0f, on_data, describe,
                                   &s.n, s.sid);
  return s;
}

}  // namespace

TEST(RmFake, SplitRepliesInterleavedMediaAndResync) {
  init_client();
  FakeRtsp server([](const Req& r) {
    // Every answer of the set-up goes out in chunks: first 5 bytes, then the
    // rest of the header, then the body in two halves. Keep-alive answers go
    // whole, so they never interleave with the media the test sends.
    const std::string full = standard(r)[0];
    if (r.method == "OPTIONS") return std::vector<std::string>{full};
    const size_t he = full.find("\r\n\r\n") + 4;
    std::vector<std::string> parts{full.substr(0, 5), full.substr(5, he - 5)};
    if (full.size() > he) {
      const size_t half = (full.size() - he) / 2;
      parts.push_back(full.substr(he, half));
      parts.push_back(full.substr(he + half));
    }
    return parts;
  });
  server.set_chunk_gap(30ms);
  Started s = start(server.url("/live"));
  ASSERT_EQ(s.result, 0u);
  EXPECT_STREQ(s.sid, "FAKE1");
  // Relative controls resolve below the request URL.
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "DESCRIBE");
  EXPECT_EQ(reqs[1].uri, server.url("/live/trackID=1"));
  EXPECT_EQ(reqs[2].uri, server.url("/live/trackID=2"));
  EXPECT_EQ(reqs[2].header("Session"), "FAKE1");
  EXPECT_EQ(reqs[3].method, "PLAY");
  EXPECT_EQ(reqs[3].uri, server.url("/live"));

  // Two frames and a reply in one burst, RTCP on 1 and 3, garbage, a frame on
  // an unknown channel, then a frame split in two.
  const std::string v1 = std::string("\x80\x60", 2) + std::string(200, 'v');
  const std::string a1 = std::string("\x80\x00", 2) + std::string(160, 'a');
  const std::string v2 = std::string("\x80\x60", 2) + std::string(1400, 'w');
  server.send_raw(interleaved(0, v1) + interleaved(2, a1) + "RTSP/1.0 200 OK\r\nCSeq: 999999\r\n\r\n" +
                  interleaved(1, std::string(60, 'r')) + interleaved(3, std::string(60, 'r')) + "garbage!!" +
                  interleaved(9, std::string(30, 'x')) + std::string("$\x00\x2f\x00", 4) + std::string(40, 'z'));
  const std::string last = interleaved(0, v2);
  std::this_thread::sleep_for(50ms);
  server.send_raw(last.substr(0, 700));
  std::this_thread::sleep_for(50ms);
  server.send_raw(last.substr(700));
  ASSERT_TRUE(wait_until([] { return data().size() >= 3; }, 5s)) << data().size();
  const auto d = data();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], v1);
  EXPECT_EQ(d[1], a1);
  EXPECT_EQ(d[2], v2);
  EXPECT_TRUE(log_contains("-------->RTCP Msg(1)<-----------"));
  EXPECT_TRUE(log_contains("Unkwon Pack Received:CorrectBufError"));
  EXPECT_TRUE(log_contains("Error Pack Len[12032]"));
  EXPECT_EQ(QDRP_RM_StopStream(s.n), 0u);
  EXPECT_EQ(server.last("TEARDOWN").header("Session"), "FAKE1");
}

// Media that arrives right behind the TEARDOWN answer is still being handed
// to a slow data callback when the engine ends the session: the stop returns
// only once that callback is done, and none comes afterwards.
SlowCallback g_slow;
void slow_data(uint64_t, uint8_t*, uint32_t) { g_slow.run(); }

TEST(RmFake, NoDataCallbackRunsOnceStopReturns) {
  init_client();
  const std::string frame = std::string("\x80\x60", 2) + std::string(100, 'v');
  // The answer and three frames in one write: the receive thread reads
  // them together, queues the answer and goes on delivering.
  FakeRtsp server(media_behind_teardown(frame));
  g_slow.slow_ms = 150;
  uint64_t n = 0;
  char sid[64];
  ASSERT_EQ(QDRP_RM_StartStreamEx(server.url("/live").c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, slow_data,
                                  1, &n, sid),
            0u);
  EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
  EXPECT_FALSE(g_slow.inside.load()) << "a data callback still ran after the stop returned";
  const int calls = g_slow.calls.load();
  EXPECT_GE(calls, 1);
  std::this_thread::sleep_for(300ms);  // nothing may follow: an absence needs a while to show
  EXPECT_EQ(g_slow.calls.load(), calls);
}

// Unanswered OPTIONS go out again 6, 12 and 18 s after the first; 24 s after
// it the session times out and the caller hears RM_SESSION_TIMEOUT.
TEST(RmFake, KeepAliveRetriesThenTimeout) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  std::atomic<bool> answer_options{true};
  FakeRtsp server([&](const Req& r) -> std::vector<std::string> {
    if (r.method == "OPTIONS" && !answer_options) return {};
    return standard(r);
  });
  Started s = start(server.url());
  ASSERT_EQ(s.result, 0u);
  ASSERT_TRUE(advance_passes(clk, [&] { return server.count("OPTIONS") == 1; }, 3000));
  // Answered keep-alives every 10 s.
  const int64_t t1 = server.last("OPTIONS").at_ms;
  ASSERT_TRUE(advance_passes(clk, [&] { return server.count("OPTIONS") == 2; }, 12000));
  EXPECT_NEAR(static_cast<double>(server.last("OPTIONS").at_ms - t1), 10000.0, 1000.0);
  answer_options = false;
  ASSERT_TRUE(advance_passes(clk, [&] { return server.count("OPTIONS") == 3; }, 12000));
  const int64_t first = server.last("OPTIONS").at_ms;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(advance_passes(clk, [&] { return server.count("OPTIONS") == 3 + k; }, 8000)) << k;
    EXPECT_NEAR(static_cast<double>(server.last("OPTIONS").at_ms - first), 6000.0 * k, 1000.0) << k;
  }
  ASSERT_TRUE(advance_passes(clk, [&] { return state_reported(s.n, RM_SESSION_TIMEOUT); }, 8000));
  EXPECT_NEAR(static_cast<double>(clk.now_ms() - first), 24000.0, 1500.0);
  EXPECT_EQ(server.count("OPTIONS"), 6);
  EXPECT_EQ(pelora::rm::engine_state(s.n), static_cast<uint32_t>(WQR_SESSION_IDLE));
}

TEST(RmFake, StatusCodesGiveTheirResults) {
  init_client();
  struct Case {
    const char* method;
    const char* status;
    uint32_t result;
  } cases[] = {
      {"SETUP", "503 Service Unavailable", WQR_COMMON_STREAMNUM_FULL},
      {"DESCRIBE", "503 Service Unavailable", WQR_COMMON_SHAKE_ERROR},
      {"SETUP", "401 Unauthorized", WQR_COMMON_SHAKE_ERROR},  // no challenge in it
  };
  for (const auto& c : cases) {
    FakeRtsp server([&](const Req& r) -> std::vector<std::string> {
      if (r.method == c.method) return {reply(r, c.status)};
      return standard(r);
    });
    Started s = start(server.url());
    EXPECT_EQ(s.result, c.result) << c.method << " " << c.status;
    EXPECT_EQ(server.count("PLAY"), 0);
  }
  // An audio SETUP refused: TEARDOWN follows, the start fails.
  FakeRtsp server([&](const Req& r) -> std::vector<std::string> {
    if (r.method == "SETUP" && r.uri.find("trackID=2") != std::string::npos) return {reply(r, "500 Internal")};
    return standard(r);
  });
  // 500 is dropped as unknown: the engine waits for its reply time-out.
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  auto fut = std::async(std::launch::async, [&] { return start(server.url()); });
  ASSERT_TRUE(advance_passes(clk, [&] { return fut.wait_for(0s) == std::future_status::ready; }, 15000));
  EXPECT_EQ(fut.get().result, static_cast<uint32_t>(WQR_COMMON_FAILED)) << "10 s without a report";
  EXPECT_TRUE(advance_passes(clk, [&] { return any_state(); }, 3000));
  EXPECT_TRUE(state_reported(0, RM_SESSION_TIMEOUT) || state_reported(1, RM_SESSION_TIMEOUT) ||
              state_reported(2, RM_SESSION_TIMEOUT) || state_reported(3, RM_SESSION_TIMEOUT));
}

// A server whose accept queue is full drops the connection request: the start
// gives up after 5 s of the process clock instead of waiting in connect for
// as long as the system retries.
TEST(RmFake, ConnectIsBounded) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 0), 0);
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al), 0);
  // Connections nobody accepts fill the queue.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live";
  auto started = std::async(std::launch::async, [&] { return start(url).result; });
  EXPECT_TRUE(rmtest::advance_until(
      clk, [&] { return started.wait_for(0s) == std::future_status::ready; }, 8000, 500));
  EXPECT_EQ(started.get(), 100u);
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
}

// A server that accepts the connection and never answers: the start gives up
// after 10 s (100) and the session reports its time-out at 11 s.
TEST(RmFake, SilentServer) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  FakeRtsp server([](const Req&) { return std::vector<std::string>{}; });
  const int64_t t0 = clk.now_ms();
  auto fut = std::async(std::launch::async, [&] { return start(server.url()); });
  ASSERT_TRUE(wait_until([&] { return server.count("DESCRIBE") == 1; }, 5s));
  // The session in set-up cannot be stopped.
  // The request can reach the server before the engine has noted it as sent.
  uint64_t busy = 99;
  wait_until(
      [&] {
        for (uint64_t i = 0; i < 8; ++i)
          if (pelora::rm::engine_state(i) == WQR_SESSION_DESCRIBE_WAIT) busy = i;
        return busy < 8;
      },
      5s);
  ASSERT_LT(busy, 8u);
  busy = pelora::rm::engine_number(busy);
  EXPECT_EQ(QDRP_RM_StopStream(busy), static_cast<uint32_t>(WQR_COMMON_IN_PROCESS));
  ASSERT_TRUE(advance_passes(clk, [&] { return fut.wait_for(0s) == std::future_status::ready; }, 12000));
  EXPECT_EQ(fut.get().result, static_cast<uint32_t>(WQR_COMMON_FAILED));
  EXPECT_NEAR(static_cast<double>(clk.now_ms() - t0), 10000.0, 600.0);
  ASSERT_TRUE(advance_passes(clk, [&] { return state_reported(busy, RM_SESSION_TIMEOUT); }, 3000));
  EXPECT_NEAR(static_cast<double>(clk.now_ms() - t0), 11000.0, 1100.0);
  EXPECT_EQ(server.count("DESCRIBE"), 1);
}

TEST(RmFake, PrivateTransportsSetupOnTheWire) {
  init_client();
  struct Case {
    uint32_t type;
    const char* local_ip;
    const char* transport;
  } cases[] = {
      {RM_STREAM_TS_TCP, "127.0.0.1", "TS/TCP;unicast;interleaved=0-1;destination=127.0.0.1;client_port=%d-%d"},
      {RM_STREAM_TS_UDP, "", "TS/UDP;unicast;destination=127.0.0.1;client_port=%d-%d"},
      {RM_STREAM_ZENTROV1_TCP, "127.0.0.1", "ZENTROV1/TCP;unicast;interleaved=0-1;destination=127.0.0.1;client_port=%d-%d"},
      {RM_STREAM_ZENTROV2_TCP, "127.0.0.1", "ZENTROV2/TCP;unicast;interleaved=0-1;destination=127.0.0.1;client_port=%d-%d"},
      {RM_STREAM_ES_UDP, "", "ES/UDP;unicast;destination=127.0.0.1;client_port=%d-%d"},
  };
  for (const auto& c : cases) {
    FakeRtsp server;
    const uint16_t port = pelora::testing::free_port_pair();
    Started s = start(server.url("/dev/ch1"), c.type, c.local_ip, port);
    ASSERT_EQ(s.result, 0u) << c.type;
    char want[160];
    std::snprintf(want, sizeof want, c.transport, port, port + 1);
    EXPECT_EQ(server.first("SETUP").header("Transport"), want) << c.type;
    EXPECT_EQ(server.count("SETUP"), 2) << "video and audio";
    EXPECT_EQ(QDRP_RM_StopStream(s.n), 0u);
  }
  // An unknown stream type fails at SETUP.
  FakeRtsp server;
  EXPECT_EQ(start(server.url(), 7).result, static_cast<uint32_t>(WQR_COMMON_NET_FAILED));
}

// "ZENTROV1/TCP" without a destination: the device connects back to the
// client port and pushes picture packets.
TEST(RmFake, PushedPictures) {
  init_client(8, on_picture);
  FakeRtsp server;
  const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
  Started s = start(server.url(), RM_STREAM_ZENTROV1_TCP, "", port);
  ASSERT_EQ(s.result, 0u);
  EXPECT_EQ(server.first("SETUP").header("Transport"),
            "ZENTROV1/TCP;unicast;interleaved=0-1;destination=127.0.0.1;client_port=" + std::to_string(port) + "-" +
                std::to_string(port + 1));

  auto connect_from = [&](const char* src) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, src, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << src;
    return fd;
  };
  // Another host may not push pictures: its connection is closed, the
  // listener stays for the server.
  const int stranger = connect_from("127.0.0.2");
  char b;
  EXPECT_EQ(::recv(stranger, &b, 1, 0), 0) << "closed by the client";
  ::close(stranger);

  const int fd = connect_from("127.0.0.1");
  auto push = [&](const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(20ms);
  };
  const std::string p1 = picture_packet("first-picture");
  const std::string p2 = picture_packet(std::string(100000, 'J'));
  const std::string p3 = picture_packet("after-bad-length");
  const std::string p4 = picture_packet("after-bad-tail");
  push(p1);
  push(std::string(100, 'g') + p2.substr(0, 30000));  // garbage, then a packet in three chunks
  push(p2.substr(30000, 40000));
  push(p2.substr(70000));
  push(picture_packet("wrong-type", 1));
  // A length beyond the 5 MiB buffer (and one that wraps 32 bits) is dropped
  // and the receiver finds the next packet.
  push(be32(0x77AA77AA) + be32(0xFFFFFFF8) + be32(2) + be32(0) + "xx" + p3);
  std::string bad_tail = picture_packet("bad-tail");
  bad_tail.replace(bad_tail.size() - 8, 4, be32(0x12345678));
  push(bad_tail + p4);
  ASSERT_TRUE(wait_until([] { return pictures().size() >= 4; }, 5s)) << pictures().size();
  const auto pics = pictures();
  ASSERT_EQ(pics.size(), 4u);
  EXPECT_EQ(pics[0], p1);
  EXPECT_EQ(pics[1], p2);
  EXPECT_EQ(pics[2], p3);
  EXPECT_EQ(pics[3], p4);

  // A closed picture connection stops the session with TEARDOWN.
  ::close(fd);
  EXPECT_TRUE(wait_until([&] { return server.count("TEARDOWN") == 1; }, 5s));
  EXPECT_TRUE(wait_until([&] { return pelora::rm::engine_state(s.n) == WQR_SESSION_IDLE; }, 5s));
}

TEST(RmFake, KeepStreamAnnounceInsteadOfKeepAlive) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  FakeRtsp server;
  Started s = start(server.url(), RM_STREAM_RTP_TCP, "", 0, 0);
  ASSERT_EQ(s.result, 0u);
  ASSERT_TRUE(wait_until([&] { return server.count("ANNOUNCE") == 1; }, 5s));
  const Req a = server.last("ANNOUNCE");
  EXPECT_EQ(a.raw, "ANNOUNCE " + server.url() + " RTSP/1.0\r\nCSeq: " + a.header("CSeq") +
                       "\r\nSession: FAKE1\r\nContent-Length: 24\r\nContent-Type: text/parameters\r\n\r\n"
                       "ANNOUNCE_KEEP_STREAM\r\n\r\n");
  advance_passes(clk, [] { return false; }, 30000, 2000);
  EXPECT_EQ(server.count("OPTIONS"), 0);
  EXPECT_EQ(QDRP_RM_PauseStream(s.n), static_cast<uint32_t>(WQR_COMMON_IN_PROCESS));
  EXPECT_EQ(QDRP_RM_SetScale(s.n, 10), static_cast<uint32_t>(WQR_COMMON_IN_PROCESS));
  EXPECT_EQ(QDRP_RM_StopStream(s.n), 0u);
}

TEST(RmFake, PlaybackControl) {
  init_client();
  FakeRtsp server;
  const time_t begin = 1700000000, end = 1700003600;
  Started s = start(server.url("/playback"), RM_STREAM_RTP_TCP, "", 0, 1, begin, end);
  ASSERT_EQ(s.result, 0u);
  EXPECT_EQ(server.last("PLAY").header("Range"), "clock=20231114T221320Z-20231114T231320Z");
  EXPECT_EQ(server.last("PLAY").header("Speed"), "1.000000");

  EXPECT_EQ(QDRP_RM_SetScale(s.n, 22), 0u);
  EXPECT_EQ(server.last("PLAY").header("Scale"), "301.000000");
  EXPECT_EQ(server.last("PLAY").header("Range"), "") << "resume without Range";
  const int plays = server.count("PLAY");
  EXPECT_EQ(QDRP_RM_SetScale(s.n, 23), static_cast<uint32_t>(WQR_COMMON_INVALID_PARAM));
  EXPECT_EQ(server.count("PLAY"), plays);
  EXPECT_EQ(QDRP_RM_SetScale(s.n, 3), 0u);  // -2
  EXPECT_EQ(QDRP_RM_SetPlayTime(s.n, 1700001800), 0u);
  const Req p = server.last("PLAY");
  EXPECT_EQ(p.header("Scale"), "-2.000000");
  EXPECT_EQ(p.header("Range"), "clock=20231114T224320Z-20231114T231320Z");
  EXPECT_EQ(QDRP_RM_PauseStream(s.n), 0u);
  EXPECT_EQ(server.last("PAUSE").header("Session"), "FAKE1");
  EXPECT_EQ(QDRP_RM_PlayStreamWithTime(s.n, 9, 1700002000), 0u);
  EXPECT_EQ(server.last("PLAY").header("Scale"), "1.000000");
  EXPECT_EQ(QDRP_RM_StopStream(s.n), 0u);
  EXPECT_EQ(QDRP_RM_SetScale(kNotASessionNumber, 1), static_cast<uint32_t>(WQR_COMMON_INVALID_PARAM));
  // The ended session's number controls nothing any more.
  EXPECT_EQ(QDRP_RM_SetScale(s.n, 1), static_cast<uint32_t>(WQR_COMMON_SHAKE_ERROR));
  EXPECT_EQ(QDRP_RM_PauseStream(s.n), static_cast<uint32_t>(WQR_COMMON_SHAKE_ERROR));
}

TEST(RmFake, ServerNotifications) {
  init_client();
  FakeRtsp server;
  Started s = start(server.url());
  ASSERT_EQ(s.result, 0u);
  const std::string end = "ANNOUNCE " + server.url() + " RTSP/1.0\r\nCSeq: 1\r\nSession: FAKE1\r\nContent-Length: 4\r\n\r\n";
  server.send_raw(end + "2002");
  EXPECT_TRUE(wait_until([&] { return state_reported(s.n, RM_SESSION_OVER); }, 5s));
  server.send_raw(end + "2004");
  EXPECT_TRUE(wait_until([&] { return state_reported(s.n, RM_THIRD_STOP); }, 5s));
  EXPECT_TRUE(wait_until([&] { return pelora::rm::engine_state(s.n) == WQR_SESSION_IDLE; }, 5s));
}

// Credentials refused: a repeated challenge is not answered again, so the
// start fails at once and frees its session.
TEST(RmFake, AuthenticationIsBounded) {
  init_client();
  struct Case {
    const char* challenge;
    bool fresh_nonce;
    int describes;
  } cases[] = {
      {"Digest realm=\"A realm longer than fifteen\", nonce=\"n1\"", false, 2},
      {"Digest realm=\"R\", nonce=\"n%d\"", true, 3},
      {"Basic realm=\"cam\"", false, 2},
  };
  for (const auto& c : cases) {
    int k = 0;
    FakeRtsp server([&](const Req& r) -> std::vector<std::string> {
      char ch[128];
      std::snprintf(ch, sizeof ch, c.challenge, ++k);
      return {reply(r, "401 Unauthorized", std::string("WWW-Authenticate: ") + ch + "\r\n")};
    });
    Started s = start(server.url("/live", "user:wrong"));
    EXPECT_EQ(s.result, static_cast<uint32_t>(WQR_COMMON_SHAKE_ERROR)) << c.challenge;
    EXPECT_EQ(server.count("DESCRIBE"), c.describes) << c.challenge;
    const std::string auth = server.last("DESCRIBE").header("Authorization");
    EXPECT_FALSE(auth.empty());
    if (c.challenge[0] == 'B') {
      EXPECT_EQ(auth, "Basic dXNlcjp3cm9uZw==");
    }
    if (c.fresh_nonce) {
      EXPECT_NE(auth.find("nonce=\"n2\""), std::string::npos) << auth;
    }
  }
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(pelora::rm::engine_state(i), static_cast<uint32_t>(WQR_SESSION_IDLE));
  // Accepted credentials: the retried request carries them, nothing else changes.
  FakeRtsp ok([&](const Req& r) -> std::vector<std::string> {
    if (r.method == "DESCRIBE" && r.header("Authorization").empty())
      return {reply(r, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"R\", nonce=\"abc\"\r\n")};
    return standard(r);
  });
  Started s = start(ok.url("/live", "user:pa%3Ass"));
  ASSERT_EQ(s.result, 0u);
  const auto all = ok.requests();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].header("Authorization"), "");
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_NE(all[i].header("Authorization").find("username=\"user\", realm=\"R\", nonce=\"abc\""), std::string::npos)
        << all[i].method;
  }
  EXPECT_EQ(QDRP_RM_StopStream(s.n), 0u);
}

// A connection the server closes is noticed when the next request cannot go
// out: the caller hears RM_SENDMSG_FAILED.
TEST(RmFake, ClosedConnectionIsReported) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  FakeRtsp server;
  Started s = start(server.url());
  ASSERT_EQ(s.result, 0u);
  server.close_connections();
  // Whether the receive thread sees the close first or a keep-alive goes out
  // into it, the next request after that finds no connection.
  EXPECT_TRUE(advance_passes(clk, [&] { return state_reported(s.n, RM_SENDMSG_FAILED); }, 30000));
}

TEST(RmFake, InitAndArguments) {
  EXPECT_EQ(QDRP_RM_Init(0, nullptr, nullptr, nullptr, nullptr), static_cast<uint32_t>(WQR_COMMON_INVALID_PARAM));
  init_client(2);
  EXPECT_EQ(QDRP_RM_Init(2, state_cb, nullptr, nullptr, nullptr), static_cast<uint32_t>(WQR_COMMON_ALREADY_INIT));
  uint64_t n;
  char sid[64];
  EXPECT_EQ(QDRP_RM_StartStreamEx(nullptr, 0, "", 0, 1, 0, 0, 0, 1, nullptr, 1, &n, sid), 101u);
  EXPECT_EQ(QDRP_RM_StartStreamEx("rtsp://127.0.0.1:1/x/y/z/w", 0, "", 0, 1, 0, 0, 0, 1, nullptr, 1, &n, nullptr), 101u);
  EXPECT_EQ(QDRP_RM_StartStreamEx("rtsp://127.0.0.1/", 0, "", 0, 1, 0, 0, 0, 1, nullptr, 1, &n, sid), 100u);
  EXPECT_EQ(QDRP_RM_StartStreamEx("rtsp://127.0.0.1", 0, "", 0, 1, 0, 0, 0, 1, nullptr, 1, &n, sid), 100u);
  // Nobody listens: the connect fails.
  const std::string closed = "rtsp://127.0.0.1:" + std::to_string(pelora::testing::free_port(SOCK_STREAM)) + "/live";
  EXPECT_EQ(QDRP_RM_StartStreamEx(closed.c_str(), 0, "", 0, 1, 0, 0, 0, 1, nullptr, 1, &n, sid), 100u);
  EXPECT_EQ(QDRP_RM_StopStream(kNotASessionNumber), 101u);
  EXPECT_EQ(QDRP_RM_PauseStream(kNotASessionNumber), 101u);
  FakeRtsp server;
  // Line breaks or spaces in the URL or destination would ride into requests.
  const std::string injected = server.url("/live\r\nX-Injected: 1");
  EXPECT_EQ(QDRP_RM_StartStreamEx(injected.c_str(), 0, "", 0, 1, 0, 0, 0, 1, nullptr, 1, &n, sid), 100u);
  EXPECT_EQ(QDRP_RM_StartStreamEx(server.url().c_str(), 1, "127.0.0.1;x=1", 0, 1, 0, 0, 0, 1, nullptr, 1, &n, sid), 100u);
  EXPECT_EQ(server.connections(), 0);
  // DESCRIBE flag 0: SETUP straight on the URL, audio skipped.
  Started s = start(server.url("/direct"), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0);
  ASSERT_EQ(s.result, 0u);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "SETUP");
  EXPECT_EQ(reqs[0].uri, server.url("/direct"));
  EXPECT_EQ(reqs[1].method, "PLAY");
  // Two sessions at once share one CSeq counter: together their requests
  // carry consecutive values, none twice.
  Started s2 = start(server.url("/direct"), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0);
  ASSERT_EQ(s2.result, 0u);
  std::vector<unsigned long> cseqs;
  for (const Req& r : server.requests()) cseqs.push_back(std::stoul(r.header("CSeq")));
  std::sort(cseqs.begin(), cseqs.end());
  for (size_t i = 1; i < cseqs.size(); ++i) EXPECT_EQ(cseqs[i], cseqs[i - 1] + 1);
  EXPECT_EQ(start(server.url("/direct")).result, 100u) << "session table full";
  EXPECT_EQ(QDRP_RM_StopStream(s.n), 0u);
  EXPECT_EQ(QDRP_RM_StopStream(s2.n), 0u);
}

// Starts from several threads at once each get a session of their own.
TEST(RmFake, ConcurrentStarts) {
  init_client(6);
  FakeRtsp server;
  std::vector<std::future<Started>> futs;
  for (int i = 0; i < 6; ++i) futs.push_back(std::async(std::launch::async, [&] { return start(server.url()); }));
  std::vector<uint64_t> ns;
  for (auto& f : futs) {
    Started s = f.get();
    EXPECT_EQ(s.result, 0u);
    ns.push_back(s.n);
  }
  std::sort(ns.begin(), ns.end());
  EXPECT_EQ(std::unique(ns.begin(), ns.end()), ns.end()) << "a session given twice";
  for (uint64_t n : ns) EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
  EXPECT_EQ(server.count("TEARDOWN"), 6);
}

// A picture port already in use: three binds 10 s apart, then 100.
TEST(RmFake, PicturePortInUse) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client(2, on_picture);
  FakeRtsp server;
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(busy, 1);
  socklen_t al = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &al);
  const uint16_t port = ntohs(a.sin_port);
  auto fut = std::async(std::launch::async, [&] { return start(server.url(), RM_STREAM_ZENTROV2_TCP, "", port); });
  // Three binds, each failure followed by a 10 s pause: the clock moves
  // only while the start sleeps, so a slow machine cannot blur the count.
  int pauses = 0;
  const auto deadline = std::chrono::steady_clock::now() + pelora::testing::scaled(20s);
  while (fut.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    if (!wait_until([&] { return clk.sleepers() > 0; }, 50ms, 1ms)) continue;
    clk.advance(10000);
    ++pauses;
    wait_until([&] { return clk.sleepers() == 0; }, 2s, 1ms);
  }
  const bool finished = fut.wait_for(0s) == std::future_status::ready;
  EXPECT_TRUE(finished) << "after " << pauses << " pauses, " << clk.sleepers() << " sleeping";
  // Never leave the start sleeping on the driven clock: the future's end waits for it.
  while (fut.wait_for(0s) != std::future_status::ready) {
    clk.advance(10000);
    fut.wait_for(10ms);
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(fut.get().result, 100u);
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(server.connections(), 0) << "no RTSP connection without the picture port";
  ::close(busy);
  // The session is free again.
  EXPECT_EQ(start(server.url(), RM_STREAM_ZENTROV2_TCP, "127.0.0.1", port).result, 0u);
}

// A PLAY answered after the start gave up (10 s) but before the engine's own
// reply time-out: nobody owns that session, so it is torn down at once.
TEST(RmFake, LatePlayAnswerIsTornDown) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  FakeRtsp server([](const Req& r) -> std::vector<std::string> {
    if (r.method == "PLAY") return {};
    return standard(r);
  });
  auto fut = std::async(std::launch::async, [&] { return start(server.url()); });
  ASSERT_TRUE(wait_until([&] { return server.count("PLAY") == 1; }, 5s));
  ASSERT_TRUE(advance_passes(clk, [&] { return fut.wait_for(0s) == std::future_status::ready; }, 10000));
  EXPECT_EQ(fut.get().result, static_cast<uint32_t>(WQR_COMMON_FAILED));
  server.send_raw(reply(server.last("PLAY"), "200 OK", "Session: FAKE1\r\n"));
  EXPECT_TRUE(wait_until([&] { return server.count("TEARDOWN") == 1; }, 5s));
  EXPECT_EQ(server.last("TEARDOWN").header("Session"), "FAKE1");
  EXPECT_TRUE(wait_until([&] {
    for (uint64_t i = 0; i < 8; ++i)
      if (pelora::rm::engine_state(i) != WQR_SESSION_IDLE) return false;
    return true;
  }, 5s));
}

// A server that writes its header names in other cases, with blanks around
// the colon and its challenge parameters reordered: the whole life of a
// session (authentication, start, keep-alive, stop) works over TCP and UDP,
// and an error reply without CSeq settles its request at once.
TEST(RmFake, HeaderNamesInAnyCase) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  for (uint32_t type : {RM_STREAM_RTP_TCP, RM_STREAM_RTP_UDP}) {
    SCOPED_TRACE(type);
    FakeRtsp server(odd_case_challenge());
    server.set_odd_header_case(true);
    Started s = start(server.url("/live", "user:pass"), type, type == RM_STREAM_RTP_UDP ? "127.0.0.1" : "", 50000);
    ASSERT_EQ(s.result, 0u);
    EXPECT_STREQ(s.sid, "FAKE1");
    EXPECT_NE(server.last("PLAY").header("Authorization").find("realm=\"Cam realm\", nonce=\"n7\""), std::string::npos);
    ASSERT_TRUE(advance_passes(clk, [&] { return server.count("OPTIONS") >= 2; }, 25000));
    EXPECT_EQ(server.last("OPTIONS").header("Session"), "FAKE1");
    EXPECT_EQ(QDRP_RM_StopStream(s.n), 0u);
    EXPECT_FALSE(state_reported(s.n, RM_SESSION_TIMEOUT));
  }
  // 503 without CSeq to the SETUP: the start reports it without waiting out
  // the reply time-out.
  FakeRtsp full([&](const Req& r) -> std::vector<std::string> {
    if (r.method == "SETUP") return {"RTSP/1.0 503 Service Unavailable\r\n\r\n"};
    return standard(r);
  });
  full.set_odd_header_case(true);
  const int64_t t0 = clk.now_ms();
  EXPECT_EQ(start(full.url()).result, static_cast<uint32_t>(WQR_COMMON_STREAMNUM_FULL));
  EXPECT_EQ(clk.now_ms(), t0) << "settled without the clock moving";
}

// A session the server ended mid-stream (as a camera that reboots): once the
// end has been reported, its holder's stop has nothing left to wait for and
// returns at once, without the clock moving and without a request on the wire.
TEST(RmFake, StopOfASessionThatEndedOnItsOwnReturnsAtOnce) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  FakeRtsp server;
  Started s = start(server.url());
  ASSERT_EQ(s.result, 0u);
  server.close_connections();
  // The next keep-alive finds the connection gone and ends the session.
  ASSERT_TRUE(advance_passes(clk, [&] { return state_reported(s.n, RM_SENDMSG_FAILED); }, 15000));
  auto stopped = std::async(std::launch::async, [&] { return QDRP_RM_StopStream(s.n); });
  const bool at_once = stopped.wait_for(pelora::testing::scaled(2s)) == std::future_status::ready;
  // A stop still waiting is released by the clock, so the test ends either way.
  if (!at_once) advance_passes(clk, [&] { return stopped.wait_for(0s) == std::future_status::ready; }, 12000);
  EXPECT_TRUE(at_once) << "the stop waited for an end that had already been reported";
  EXPECT_EQ(stopped.get(), 0u);
  EXPECT_EQ(server.count("TEARDOWN"), 0);
}

// Numbers of the sessions whose data reached the callback.
std::mutex g_numbers_mu;
std::vector<uint64_t> g_numbers;
void numbered_data(uint64_t n, uint8_t*, uint32_t) {
  std::lock_guard<std::mutex> g(g_numbers_mu);
  g_numbers.push_back(n);
}
std::vector<uint64_t> numbers() {
  std::lock_guard<std::mutex> g(g_numbers_mu);
  return g_numbers;
}

// A session that ended on its own while its holder still lists it, then as
// many starts and stops as there are sessions, so the last stream is given
// the ended one's place: the late stop of the ended stream tears nothing down
// and takes no report of the live one, and the live one's data never arrives
// under the ended stream's number.
TEST(RmFake, AnEndedSessionsNumberNeverReachesTheSessionAfterIt) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init_client();
  constexpr uint64_t kSessions = 8;  // init_client's
  FakeRtsp dead_server;
  Started dead = start(dead_server.url());
  ASSERT_EQ(dead.result, 0u);
  dead_server.close_connections();
  ASSERT_TRUE(advance_passes(clk, [&] { return state_reported(dead.n, RM_SENDMSG_FAILED); }, 15000));

  FakeRtsp server;
  for (uint64_t i = 1; i < kSessions; ++i) {
    Started s = start(server.url());
    ASSERT_EQ(s.result, 0u) << i;
    ASSERT_EQ(QDRP_RM_StopStream(s.n), 0u) << i;
  }
  uint64_t live = 99;
  char sid[64] = "";
  ASSERT_EQ(QDRP_RM_StartStreamEx(server.url().c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, numbered_data, 1,
                                  &live, sid),
            0u);
  const int teardowns = server.count("TEARDOWN");

  auto stopped = std::async(std::launch::async, [&] { return QDRP_RM_StopStream(dead.n); });
  const bool at_once = stopped.wait_for(pelora::testing::scaled(2s)) == std::future_status::ready;
  if (!at_once) advance_passes(clk, [&] { return stopped.wait_for(0s) == std::future_status::ready; }, 12000);
  EXPECT_TRUE(at_once);
  EXPECT_EQ(stopped.get(), 0u);
  EXPECT_EQ(server.count("TEARDOWN"), teardowns) << "the stale stop tore the live session down";
  EXPECT_EQ(pelora::rm::engine_state(live), static_cast<uint32_t>(WQR_SESSION_PLAYING));

  server.send_raw(interleaved(0, std::string("\x80\x60", 2) + std::string(100, 'v')));
  ASSERT_TRUE(wait_until([] { return !numbers().empty(); }, 5s));
  for (uint64_t n : numbers()) EXPECT_EQ(n, live);
  EXPECT_NE(live, dead.n) << "the live session took the ended one's number";

  EXPECT_EQ(QDRP_RM_StopStream(live), 0u);
  EXPECT_EQ(server.count("TEARDOWN"), teardowns + 1);
}
