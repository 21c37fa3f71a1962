// The device SDK's RTSP core and extension against the player's scripted
// RTSP server: keep-stream and keep-alive sessions, interleaved media and
// garbage, split replies and late bodies, refusals, silence, authentication,
// pushed pictures, header names in other cases, and the glue's codes and
// exception for a live view whose session ends on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/rm/mw_sdk_xp.h"
#include "devsdk/src/soap/rm/wqr_rm_ex.h"
#include "player/rm/rm_fake_server.h"
#include "player/rm/rm_test_capture.h"

using namespace rmtest;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

namespace {

Captured g_data, g_pics;
// A test may make the data callback slow, to catch a stop that returns while
// the callback still runs.
SlowCallback g_slow;
void on_data(uint64_t, uint8_t* p, uint32_t len) {
  g_slow.run();
  g_data.add(p, len);
}
void on_picture(uint64_t, uint8_t* p, uint32_t len) { g_pics.add(p, len); }
std::vector<std::string> data() { return g_data.all(); }
std::vector<std::string> pictures() { return g_pics.all(); }

void init() {
  const uint32_t r = XOVRA_RM_Init(8, state_cb, on_data, on_picture, log_cb);
  ASSERT_TRUE(r == 0 || r == XRM_ALREADY_INIT) << r;
}

struct Started {
  uint32_t result = 0;
  uint32_t n = 99;
  char sid[64] = "unset";
};

Started start(const std::string& url, uint32_t type = XRM_STREAM_RTP_TCP, uint32_t keep = 0,
              const char* local_ip = "", uint16_t port = 0) {
  Started s;
  s.result = XOVRA_RM_StartStream(url.c_str(), type, local_ip, port, keep, &s.n, s.sid);
  return s;
}

}  // namespace

// Keep-stream mode over TCP: SETUP straight on the URL, PLAY, one ANNOUNCE;
// the media of channels 0 and 2 reaches the callback, channel 1 does not, a
// channel 3 frame and garbage are skipped; split replies and a body arriving
// late are put together before they are read.
TEST(XrmFake, KeepStreamInterleavedMediaAndSplitReplies) {
  init();
  // Every answer in pieces: 7 bytes, the rest of the head, then the body.
  FakeRtsp server([](const Req& r) -> std::vector<std::string> {
    const std::string full = r.method == "ANNOUNCE" ? reply(r, "200 OK", "", "late body") : standard(r)[0];
    const size_t he = full.find("\r\n\r\n") + 4;
    std::vector<std::string> parts{full.substr(0, 7), full.substr(7, he - 7)};
    if (full.size() > he) parts.push_back(full.substr(he));
    return parts;
  });
  server.set_chunk_gap(30ms);
  Started s = start(server.url("/live", "user:pass"));
  ASSERT_EQ(s.result, 0u);
  EXPECT_STREQ(s.sid, "FAKE1;timeout=60");
  const auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].raw, "SETUP " + server.url() + " RTSP/1.0\r\nCSeq: " + reqs[0].header("CSeq") +
                             "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nUser-Agent: Zentrov\r\n\r\n");
  EXPECT_EQ(reqs[1].method, "PLAY");
  EXPECT_EQ(reqs[1].header("Session"), "FAKE1;timeout=60");
  EXPECT_EQ(reqs[1].header("Range"), "npt=0.000-");
  ASSERT_TRUE(wait_until([&] { return server.count("ANNOUNCE") == 1; }, 5s));
  EXPECT_EQ(server.first("ANNOUNCE").body, "ANNOUNCE_KEEP_STREAM\r\n\r\n");
  EXPECT_TRUE(wait_until([] { return log_contains("Shouldn't Be Any Replay Msg For NoKeepAlive Session"); }, 5s));

  const std::string v = std::string("\x80\x60", 2) + std::string(300, 'v');
  const std::string a = std::string("\x80\x00", 2) + std::string(160, 'a');
  const std::string big = std::string("\x80\x60", 2) + std::string(7997, 'b');  // 7999 bytes
  server.send_raw(interleaved(0, v) + interleaved(1, std::string(40, 'r')) + interleaved(2, a) + "junk junk" +
                  interleaved(3, std::string(20, 'x')) + interleaved(0, big));
  const std::string last = interleaved(0, v);
  server.send_raw(last.substr(0, 100));
  std::this_thread::sleep_for(30ms);
  server.send_raw(last.substr(100) + interleaved(0, std::string(8000, 'g')) + interleaved(2, a));
  ASSERT_TRUE(wait_until([] { return data().size() >= 5; }, 5s)) << data().size();
  const auto d = data();
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0], v);
  EXPECT_EQ(d[1], a);
  EXPECT_EQ(d[2], big);
  EXPECT_EQ(d[3], v);
  EXPECT_EQ(d[4], a);
  EXPECT_TRUE(log_contains("---------->RTCP MSG<------------"));
  EXPECT_TRUE(log_contains("Error Pack Len[8000]"));
  EXPECT_EQ(XOVRA_RM_StopStream(s.n), 0u);
  EXPECT_EQ(server.count("TEARDOWN"), 1);
  EXPECT_EQ(XRM_GetState(s.n), static_cast<uint32_t>(XRM_STATE_IDLE));
  // Nothing secret went into a log line.
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("user:pass"), std::string::npos) << l;
}

// OPTIONS mode on a driven clock: an OPTIONS 10 s after PLAY and 10 s after
// each answer; a server that stops answering gets it again at 6, 12 and 18 s
// and the session ends with RM_SESSION_TIMEOUT.
TEST(XrmFake, KeepAliveEveryTenSecondsThenTimeout) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init();
  std::atomic<bool> answer{true};
  FakeRtsp server([&](const Req& r) -> std::vector<std::string> {
    if (r.method == "OPTIONS" && !answer) return {};
    return standard(r);
  });
  Started s = start(server.url(), XRM_STREAM_RTP_UDP, 1, "127.0.0.1", 53000);
  ASSERT_EQ(s.result, 0u);
  EXPECT_EQ(server.first("SETUP").header("Transport"), "RTP/AVP;unicast;destination=127.0.0.1;client_port=53000-53001");
  const int64_t t0 = clk.now_ms();
  ASSERT_TRUE(advance_until(clk, [&] { return server.count("OPTIONS") == 1; }, 12000));
  EXPECT_GE(server.first("OPTIONS").at_ms - t0, 10000);
  ASSERT_TRUE(advance_until(clk, [&] { return server.count("OPTIONS") == 2; }, 12000));
  answer = false;
  ASSERT_TRUE(advance_until(clk, [&] { return state_reported(s.n, RM_SESSION_TIMEOUT); }, 60000));
  EXPECT_EQ(server.count("OPTIONS"), 6) << "three more after the unanswered one";
  EXPECT_TRUE(log_contains("PRE-Timeout"));
}

// Refusals and silence, each with the extension's and the glue's codes.
TEST(XrmFake, RefusalsAndSilence) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  ASSERT_EQ(MW_SDK_XP_Init(), 0u);
  EXPECT_EQ(MW_SDK_XP_Init(), 0u) << "once per process";
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const Req&)> handler;
    uint32_t glue;  // MW_SDK_XP_StartStream
    int64_t after_ms;  // of the driven clock
  } cases[] = {
      {"SETUP 503", [](const Req& r) { return std::vector<std::string>{reply(r, "503 Service Unavailable")}; }, 259, 0},
      {"SETUP 503 without CSeq",
       [](const Req&) { return std::vector<std::string>{"RTSP/1.0 503 Service Unavailable\r\n\r\n"}; }, 259, 0},
      {"silence", [](const Req&) { return std::vector<std::string>{}; }, 660, 10000},
      {"PLAY 503 then TEARDOWN 200",
       [](const Req& r) {
         return r.method == "PLAY" ? std::vector<std::string>{reply(r, "503 Service Unavailable")} : standard(r);
       },
       660, 0},
      {"same challenge twice",
       [](const Req& r) {
         return std::vector<std::string>{
             reply(r, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\"\r\n")};
       },
       660, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRtsp server(c.handler);
    LiveNode live{};
    live.u32LinkMode = 1;
    live.lRtspSessionNo = -1;
    const int64_t t0 = clk.now_ms();
    auto fut = std::async(std::launch::async, [&] {
      return MW_SDK_XP_StartStream(server.url("/live", "u:p").c_str(), "", 0, 0, &live);
    });
    ASSERT_TRUE(advance_until(clk, [&] { return fut.wait_for(0s) == std::future_status::ready; }, 12000));
    EXPECT_EQ(fut.get(), c.glue);
    // Refusals settle at once; silence only once 10 s of the driven clock passed.
    const int64_t took = clk.now_ms() - t0;
    if (c.after_ms == 0) {
      EXPECT_LT(took, 5000);
    } else {
      EXPECT_GE(took, c.after_ms);
      EXPECT_LT(took, c.after_ms + 5000);
    }
    EXPECT_EQ(live.lRtspSessionNo, -1);
    // The slot is free again (the silent one once its own time-out ends it).
    EXPECT_TRUE(advance_until(clk, [&] {
      for (uint64_t i = 0; i < 8; ++i)
        if (XRM_GetState(i) != XRM_STATE_IDLE) return false;
      return true;
    }, 5000));
  }
  // Credentials go out once per challenge: a fresh nonce gets a second try.
  int k = 0;
  FakeRtsp fresh([&](const Req& r) -> std::vector<std::string> {
    if (r.method == "SETUP" && ++k < 3)
      return {reply(r, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n" + std::to_string(k) + "\"\r\n")};
    return standard(r);
  });
  Started s = start(fresh.url("/live", "u:p"));
  ASSERT_EQ(s.result, 0u);
  EXPECT_NE(fresh.last("SETUP").header("Authorization").find("nonce=\"n2\""), std::string::npos);
  EXPECT_NE(fresh.last("PLAY").header("Authorization").find("uri=\"" + fresh.url() + "\""), std::string::npos);
  // A TEARDOWN nobody answers: 311 from the extension, 472 from the glue.
  fresh.set_handler([](const Req& r) -> std::vector<std::string> {
    if (r.method == "TEARDOWN") return {};
    return standard(r);
  });
  LiveNode record{};
  record.lRtspSessionNo = static_cast<int32_t>(s.n);
  auto stop = std::async(std::launch::async, [&] { return MW_SDK_XP_StopStream(&record); });
  ASSERT_TRUE(advance_until(clk, [&] { return stop.wait_for(0s) == std::future_status::ready; }, 12000));
  EXPECT_EQ(stop.get(), MW_SDK_XP_ERR_TEARDOWN_TIMEOUT);
  EXPECT_EQ(fresh.count("TEARDOWN"), 1);
  Started again = start(fresh.url("/live", "u:p"));
  ASSERT_EQ(again.result, 0u);
  auto stop2 = std::async(std::launch::async, [&] { return XOVRA_RM_StopStream(again.n); });
  ASSERT_TRUE(advance_until(clk, [&] { return stop2.wait_for(0s) == std::future_status::ready; }, 12000));
  EXPECT_EQ(stop2.get(), XOVRA_RM_NET_TIMEOUT);
  EXPECT_EQ(XOVRA_RM_StopStream(uint64_t{1} << 31), 101u);  // no session's number
}

// The private transports: the camera pushes pictures to a local port; only
// the session's server may connect, and a closed picture connection ends the
// session.
TEST(XrmFake, PushedPictures) {
  init();
  for (uint32_t type : {XRM_STREAM_ZENTROV1_TCP, XRM_STREAM_ZENTROV2_TCP}) {
    SCOPED_TRACE(type);
    g_pics.clear();
    const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
    FakeRtsp server;
    Started s = start(server.url(), type, 0, "", port);
    ASSERT_EQ(s.result, 0u);
    EXPECT_NE(server.first("SETUP").header("Transport").find(";interleaved=0-1;destination=127.0.0.1;client_port=" +
                                                              std::to_string(port) + "-" + std::to_string(port + 1)),
              std::string::npos)
        << server.first("SETUP").header("Transport");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string p1 = picture_packet(std::string(5000, 'j'));
    const std::string p2 = picture_packet("tiny");
    const std::string bytes = "noise" + p1 + p2;
    ::send(fd, bytes.data(), 2000, MSG_NOSIGNAL);
    std::this_thread::sleep_for(20ms);
    ::send(fd, bytes.data() + 2000, bytes.size() - 2000, MSG_NOSIGNAL);
    ASSERT_TRUE(wait_until([] { return pictures().size() >= 2; }, 5s));
    EXPECT_EQ(pictures()[0], p1);
    EXPECT_EQ(pictures()[1], p2);
    if (type == XRM_STREAM_ZENTROV1_TCP) {
      EXPECT_EQ(XOVRA_RM_StopStream(s.n), 0u);
      ::close(fd);
    } else {
      ::close(fd);  // the camera hangs up: the session is torn down
      ASSERT_TRUE(wait_until([&] { return server.count("TEARDOWN") == 1; }, 5s));
      ASSERT_TRUE(wait_until([&] { return XRM_GetState(s.n) == XRM_STATE_IDLE; }, 5s));
    }
  }
}

// Header names in other cases, through the device SDK's core: a whole start,
// keep-alive and stop over TCP and UDP.
// Media read together with the TEARDOWN answer is still being handed to a
// slow data callback when the session ends: the stop returns only once that
// callback is done, and none comes afterwards.
TEST(XrmFake, NoDataCallbackRunsOnceStopReturns) {
  init();
  const std::string frame = std::string("\x80\x60", 2) + std::string(100, 'v');
  FakeRtsp server(media_behind_teardown(frame));
  Started s = start(server.url("/live", "user:pass"));
  ASSERT_EQ(s.result, 0u);
  g_slow.slow_ms = 150;
  EXPECT_EQ(XOVRA_RM_StopStream(s.n), 0u);
  EXPECT_FALSE(g_slow.inside.load()) << "a data callback still ran after the stop returned";
  const int calls = g_slow.calls.load();
  std::this_thread::sleep_for(300ms);  // nothing may follow: an absence needs a while to show
  EXPECT_EQ(g_slow.calls.load(), calls);
  g_slow.slow_ms = 0;
}

TEST(XrmFake, HeaderNamesInAnyCase) {
  auto& clk = manual_clock();
  pelora::ScopedClock scoped(clk);
  init();
  for (uint32_t type : {XRM_STREAM_RTP_TCP, XRM_STREAM_RTP_UDP}) {
    SCOPED_TRACE(type);
    FakeRtsp server(odd_case_challenge());
    server.set_odd_header_case(true);
    Started s = start(server.url("/live", "user:pass"), type, 1, "", 50000);
    ASSERT_EQ(s.result, 0u);
    EXPECT_STREQ(s.sid, "FAKE1;timeout=60");
    if (type == XRM_STREAM_RTP_UDP) {
      EXPECT_EQ(server.first("SETUP").header("Transport"),
                "RTP/AVP;unicast;destination=127.0.0.1;client_port=50000-50001")
          << "no destination given: the connection's own address";
    }
    ASSERT_TRUE(advance_until(clk, [&] { return server.count("OPTIONS") >= 2; }, 25000));
    EXPECT_NE(server.last("OPTIONS").header("Authorization").find("realm=\"Cam realm\", nonce=\"n7\""),
              std::string::npos);
    EXPECT_EQ(XOVRA_RM_StopStream(s.n), 0u);
    EXPECT_FALSE(state_reported(s.n, RM_SESSION_TIMEOUT));
  }
}

namespace {
uint32_t any_port(uint32_t* port) {
  *port = 7;
  return 0;
}
void no_port(uint32_t) {}
std::mutex g_exc_mu;
std::vector<std::pair<int32_t, int32_t>> g_exceptions;  // (type, handle)
void on_exception(int32_t type, int32_t, int32_t handle, void*) {
  std::lock_guard<std::mutex> g(g_exc_mu);
  g_exceptions.emplace_back(type, handle);
}
}  // namespace

// A live view whose camera closes the connection raises exception 400 with
// its stream handle; handles count from 1.
TEST(XrmFake, LiveViewEndingOnItsOwnRaisesTheException) {
  SDK_AllocContext();
  ASSERT_EQ(SDK_InitCommon(), 0u);
  ASSERT_EQ(SYRVEX_SetExceptionCallBack(0, nullptr, on_exception, nullptr), TRUE);
  SDK_SetPlayPortHooks(any_port, no_port);
  ASSERT_EQ(MW_SDK_XP_Init(), 0u);
  UserCB* user = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&user), 0u);
  LiveNode* live = nullptr;
  ASSERT_EQ(SDK_AddLiveCB(user, &live), 0u);
  live->u32LinkMode = 0;
  FakeRtsp server;
  ASSERT_EQ(MW_SDK_XP_StartStream(server.url().c_str(), "", 53000, 0, live), 0u);
  EXPECT_EQ(live->lPlayHandle, 1);
  EXPECT_STREQ(live->szRtspSessionId, "FAKE1;timeout=60");
  server.close_connections();
  ASSERT_TRUE(wait_until(
      [] {
        std::lock_guard<std::mutex> g(g_exc_mu);
        return !g_exceptions.empty();
      },
      5s));
  std::lock_guard<std::mutex> g(g_exc_mu);
  EXPECT_EQ(g_exceptions[0], std::make_pair(400, 1));
  uint64_t h = 0;
  ASSERT_EQ(MW_SDK_XP_NewStreamHandle(&h), 0u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(MW_SDK_XP_NewStreamHandle(nullptr), 2u);
}
