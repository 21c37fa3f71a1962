// Live view and playback of a VMS: the simulated VMS hands out URLs of
// GStreamer's RTSP server (live) or of the player's scripted RTSP server
// (playback), and the streams play through the player's RTSP client into
// play ports.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <future>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "player/core/player_sdk_func.h"
#include "player/rm/rm_fake_server.h"
#include "player/rm/rm_test_util.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/net_media.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::wait_until;
using testing::VmsSim;
using namespace std::chrono_literals;

constexpr char kPassword[] = "p@ss:word";

void InitOnce() {
  static bool done = [] {
    pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
    return SURVMS_Init() == TRUE;
  }();
  ASSERT_TRUE(done);
}

SURVMS_UserHandle Login(VmsSim& sim, const char* password) { return testing::LoginTo(sim, password); }

// What the callbacks of one stream saw.
struct Seen {
  std::atomic<int> pictures{0}, width{0}, frames{0}, h264{0}, key_frames{0}, packets{0}, rtp_packets{0};
  std::atomic<uint64_t> pcm_bytes{0};
  std::atomic<SURVMS_PlayHandle> handle{0};
  std::atomic<int> wrong_handle{0};
  void check(SURVMS_PlayHandle h) {
    if (handle != 0 && h != handle) ++wrong_handle;
  }
};

void OnData(SURVMS_PlayHandle h, const uint8_t*, uint32_t, uint32_t type, void* user) {
  auto* s = static_cast<Seen*>(user);
  s->check(h);
  ++s->packets;
  if (type == 3) ++s->rtp_packets;
}

void OnParse(SURVMS_PlayHandle h, tagSURVMSParseVideoData* f, void* user) {
  auto* s = static_cast<Seen*>(user);
  s->check(h);
  ++s->frames;
  if (f->video_format == 1) ++s->h264;
  if (f->frame_type == 0) ++s->key_frames;
}

void OnPicture(SURVMS_PlayHandle h, tagSURVMSPictureData* p, void* user) {
  auto* s = static_cast<Seen*>(user);
  s->check(h);
  s->width = static_cast<int>(p->width);
  ++s->pictures;
}

void OnWave(SURVMS_PlayHandle h, tagSURVMSWaveData* w, void* user) {
  auto* s = static_cast<Seen*>(user);
  s->check(h);
  s->pcm_bytes += w->length;
}

// Exceptions the SDK reported.
std::mutex g_exc_mu;
std::vector<std::pair<uintptr_t, int32_t>> g_exceptions;

void OnException(uintptr_t handle, int32_t code, void*, void*) {
  std::lock_guard<std::mutex> g(g_exc_mu);
  g_exceptions.emplace_back(handle, code);
}

bool ExceptionSeen(uintptr_t handle, int32_t code) {
  std::lock_guard<std::mutex> g(g_exc_mu);
  for (auto& e : g_exceptions)
    if (e.first == handle && e.second == code) return true;
  return false;
}

SURVMS_PlayHandle StartLive(SURVMS_UserHandle user, uint32_t link, Seen* seen) {
  tagSURVMSPreviewInfo info{};
  info.channel_id = 1;
  info.stream = 0;
  info.link_mode = link;
  const SURVMS_PlayHandle h = SURVMS_RealPlay(user, &info, &OnData, seen);
  if (!h) return 0;
  seen->handle = h;
  // As the app registers them: parse, video, audio, then parse again.
  if (!SURVMS_SetPlayParseCB(h, &OnParse, 1, seen) || !SURVMS_SetPlayDecodeVideoCB(h, &OnPicture, 1, seen) ||
      !SURVMS_SetPlayDecodeAudioCB(h, &OnWave, 1, seen) || !SURVMS_SetPlayParseCB(h, &OnParse, 1, seen))
    return 0;
  return h;
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    InitOnce();
    ASSERT_TRUE(SURVMS_SetExceptionCallBack(&OnException, nullptr));
  }
};

class LiveView : public Media, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // GStreamer's RTSP server behind a simulated VMS that hands out its URL,
  // and a login to that VMS. UDP streams take their local ports from a
  // range the test owns.
  void ServeAndLogIn() {
    pair_ = pelora::testing::free_port_pair();
    pelora::set_port_range("vmssdk.media", {static_cast<uint16_t>(pair_ - 2), 4});
    gst_ = std::make_unique<rmtest::GstServer>("admin", kPassword, 30);
    ASSERT_TRUE(gst_->ready()) << gst_->log();
    sim_ = std::make_unique<VmsSim>(std::vector<std::string>{"--password", kPassword});
    ASSERT_TRUE(sim_->ready());
    ASSERT_TRUE(sim_->Configure(R"({"inventory": {"live_url": ")" + gst_->url("") + R"("}})"));
    user_ = Login(*sim_, kPassword);
    ASSERT_NE(user_, 0u) << SURVMS_GetLastError();
  }

  std::unique_ptr<rmtest::GstServer> gst_;
  std::unique_ptr<VmsSim> sim_;
  SURVMS_UserHandle user_ = 0;
  uint16_t pair_ = 0;  // the UDP stream's local ports
};

TEST_P(LiveView, PicturesFramesAndSoundThroughTheCallbacks) {
  REQUIRE_GST();
  const uint32_t link = GetParam();
  ASSERT_NO_FATAL_FAILURE(ServeAndLogIn());
  rmtest::GstServer& gst = *gst_;
  VmsSim& sim = *sim_;
  const SURVMS_UserHandle user = user_;

  ::testing::internal::CaptureStdout();
  Seen seen;
  const SURVMS_PlayHandle h = StartLive(user, link, &seen);
  ASSERT_NE(h, 0u) << SURVMS_GetLastError();
  EXPECT_EQ(sim.CountPath("/YAPI/V1.0/Channel/1/Media/LivingStream/Streams/0"), 1u);
  if (link == SURVMS_LINK_UDP) {
    CNetMedia* media = CSDKManager::Instance()->GetMedia(h);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->GetLocalPort(), pair_);
    CSDKManager::Instance()->ReleaseMedia(media);
  }
  EXPECT_TRUE(wait_until([&] { return seen.pictures >= 25 && seen.pcm_bytes >= 16000 && seen.h264 >= 25; }, 20s))
      << seen.pictures << " pictures, " << seen.pcm_bytes << " PCM bytes, " << seen.h264 << " H.264 frames";
  EXPECT_EQ(seen.width, 320);
  EXPECT_GT(seen.key_frames, 0);
  EXPECT_GT(seen.rtp_packets, 50);
  EXPECT_EQ(seen.wrong_handle, 0);

  uint32_t fps = 0, bps = 0, received = 0, lost = 0;
  EXPECT_TRUE(wait_until([&] { return SURVMS_GetFrameRate(h, &fps) && fps > 0; }, 10s)) << fps;
  EXPECT_TRUE(wait_until([&] { return SURVMS_GetBitRate(h, &bps) && bps > 0; }, 10s)) << bps;
  EXPECT_TRUE(SURVMS_GetLostPacketRate(h, &received, &lost));
  EXPECT_GT(received, 0u);
  EXPECT_FALSE(SURVMS_GetFrameRate(h, nullptr));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);

  // Either stop ends either kind of stream; the second stop finds nothing.
  EXPECT_TRUE(SURVMS_StopPlayBack(h));
  EXPECT_FALSE(SURVMS_StopRealPlay(h));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_STREAM);
  EXPECT_FALSE(SURVMS_GetFrameRate(h, &fps));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_STREAM);
  EXPECT_TRUE(wait_until([&] { return gst.count("SESSION-REMOVED") >= 1; }, 10s)) << gst.log();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("p@ss"), std::string::npos);
  EXPECT_EQ(out.find("p%40ss"), std::string::npos);
  EXPECT_TRUE(SURVMS_Logout(user));
  pelora::set_port_range("vmssdk.media", {});
}

// A stream whose own data callback stops it, and what the stop answered.
struct SelfStop {
  std::atomic<SURVMS_PlayHandle> handle{0};
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
  std::atomic<bool> returned{false};
};

void StopInsideData(SURVMS_PlayHandle h, const uint8_t*, uint32_t, uint32_t, void* user) {
  auto* s = static_cast<SelfStop*>(user);
  if (s->handle.load() == 0 || h != s->handle.load() || s->calls++ != 0) return;
  s->result = SURVMS_StopRealPlay(h);
  s->returned = true;
}

// The data callback runs on the RTSP client's receive thread (TCP) or on
// the port's own receive thread (UDP). A stop from inside it completes as a
// stop from anywhere else: the session is torn down, the port goes, and a
// TCP stream of another camera on the same receive thread keeps flowing.
TEST_P(LiveView, StopInsideTheDataCallbackLeavesTheOtherStreamFlowing) {
  REQUIRE_GST();
  const uint32_t link = GetParam();
  ASSERT_NO_FATAL_FAILURE(ServeAndLogIn());
  rmtest::GstServer& gst = *gst_;
  const SURVMS_UserHandle user = user_;

  ::testing::internal::CaptureStdout();
  Seen other;
  const SURVMS_PlayHandle kept = StartLive(user, SURVMS_LINK_TCP, &other);
  ASSERT_NE(kept, 0u) << SURVMS_GetLastError();
  ASSERT_TRUE(wait_until([&] { return other.packets >= 5; }, 20s));
  SelfStop self;
  tagSURVMSPreviewInfo info{};
  info.channel_id = 1;
  info.link_mode = link;
  const SURVMS_PlayHandle h = SURVMS_RealPlay(user, &info, &StopInsideData, &self);
  ASSERT_NE(h, 0u) << SURVMS_GetLastError();
  self.handle = h;
  if (!wait_until([&] { return self.returned.load(); }, 15s)) {
    // A thread is stuck inside the callback; nothing could end it.
    ::testing::internal::GetCapturedStdout();
    ADD_FAILURE() << "the stop inside the data callback never returned";
    std::abort();
  }
  EXPECT_EQ(self.result.load(), TRUE);
  EXPECT_FALSE(SURVMS_StopRealPlay(h));  // it is gone
  EXPECT_TRUE(wait_until([&] { return gst.count("SESSION-REMOVED") >= 1; }, 10s)) << gst.log();
  const int before = other.packets.load();
  EXPECT_TRUE(wait_until([&] { return other.packets.load() >= before + 5; }, 5s))
      << other.packets.load() - before << " packets after the stop";
  EXPECT_TRUE(SURVMS_StopRealPlay(kept));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The teardown was answered, not given up on after its time limit.
  EXPECT_EQ(out.find("TEARDOWN Timeout"), std::string::npos) << out;
  EXPECT_TRUE(SURVMS_Logout(user));
  pelora::set_port_range("vmssdk.media", {});
}

INSTANTIATE_TEST_SUITE_P(LinkModes, LiveView, ::testing::Values(SURVMS_LINK_UDP, SURVMS_LINK_TCP),
                         [](const auto& info) { return info.param == SURVMS_LINK_UDP ? "Udp" : "Tcp"; });

TEST_F(Media, LogoutEndsThatSessionsStreamsOnly) {
  REQUIRE_GST();
  rmtest::GstServer gst("admin", kPassword, 30, "digest", /*shared=*/true);
  ASSERT_TRUE(gst.ready()) << gst.log();
  VmsSim a({"--password", kPassword}), b({"--password", kPassword});
  ASSERT_TRUE(a.ready() && b.ready());
  for (VmsSim* sim : {&a, &b})
    ASSERT_TRUE(sim->Configure(R"({"inventory": {"live_url": ")" + gst.url("") + R"("}})"));
  const SURVMS_UserHandle ua = Login(a, kPassword), ub = Login(b, kPassword);
  ASSERT_NE(ua, 0u);
  ASSERT_NE(ub, 0u);
  Seen sa, sb;
  const SURVMS_PlayHandle ha = StartLive(ua, SURVMS_LINK_TCP, &sa);
  const SURVMS_PlayHandle hb = StartLive(ub, SURVMS_LINK_TCP, &sb);
  ASSERT_NE(ha, 0u) << SURVMS_GetLastError();
  ASSERT_NE(hb, 0u) << SURVMS_GetLastError();
  ASSERT_TRUE(wait_until([&] { return sa.pictures > 5 && sb.pictures > 5; }, 40s))
      << sa.pictures << " and " << sb.pictures << " pictures";

  const size_t before = CSDKManager::Instance()->MediaCount();
  EXPECT_TRUE(SURVMS_Logout(ua));
  EXPECT_EQ(CSDKManager::Instance()->MediaCount(), before - 1);
  EXPECT_FALSE(SURVMS_StopRealPlay(ha));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_STREAM);
  const int a_after = sa.pictures, b_after = sb.pictures;
  EXPECT_TRUE(wait_until([&] { return sb.pictures > b_after + 25; }, 40s)) << sb.pictures - b_after;
  EXPECT_EQ(sa.pictures, a_after) << "a closed stream delivers nothing";
  EXPECT_TRUE(SURVMS_StopRealPlay(hb));
  EXPECT_TRUE(SURVMS_Logout(ub));
}

TEST_F(Media, RefusedOpensLeaveNothing) {
  // A server whose SETUP answers 503: no free stream.
  rmtest::FakeRtsp full([](const rmtest::Req& r) -> std::vector<std::string> {
    if (r.method == "SETUP") return {rmtest::reply(r, "503 Service Unavailable")};
    return rmtest::standard(r);
  });
  VmsSim sim({"--password", kPassword});
  ASSERT_TRUE(sim.ready());
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"live_url": ")" + full.url() + R"("}})"));
  const SURVMS_UserHandle user = Login(sim, kPassword);
  ASSERT_NE(user, 0u);
  CSDKManager* m = CSDKManager::Instance();
  const size_t streams = m->MediaCount();
  // Every play port a failed open took is free again.
  auto free_ports = [] {
    std::vector<SN_PORT> taken;
    SN_PORT p = 0;
    while (SNPlayer_AllocPort(&p)) taken.push_back(p);
    for (SN_PORT q : taken) SNPlayer_FreePort(q);
    return taken.size();
  };
  ASSERT_EQ(free_ports(), SN_PLAYER_MAX_PORTS);

  const struct {
    const char* name;
    uint32_t link;
    const char* config;
    int32_t code;
  } cases[] = {
      {"link mode 2", 2, "{}", SURVMS_ERR_STREAM},
      {"no free stream over TCP", SURVMS_LINK_TCP, "{}", SURVMS_ERR_STREAM_FULL},
      {"no free stream over UDP", SURVMS_LINK_UDP, "{}", SURVMS_ERR_STREAM_FULL},
      {"no Url", SURVMS_LINK_TCP, R"({"inventory": {"live_url": null}})", SURVMS_ERR_NO_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim.Configure(c.config));
    ::testing::internal::CaptureStdout();
    tagSURVMSPreviewInfo info{};
    info.channel_id = 2;
    info.link_mode = c.link;
    EXPECT_EQ(SURVMS_RealPlay(user, &info, nullptr, nullptr), 0u);
    EXPECT_EQ(SURVMS_GetLastError(), c.code);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m->MediaCount(), streams);
    EXPECT_EQ(free_ports(), SN_PLAYER_MAX_PORTS);
    if (c.code != SURVMS_ERR_NO_DATA) {
      EXPECT_NE(out.find("Open url failed, Url: rtsp://admin:***@127.0.0.1:"), std::string::npos) << out;
      EXPECT_EQ(out.find("p%40ss"), std::string::npos) << out;
    }
  }

  tagSURVMSPreviewInfo info{};
  EXPECT_EQ(SURVMS_RealPlay(user, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);
  EXPECT_TRUE(SURVMS_Logout(user));
  EXPECT_EQ(SURVMS_RealPlay(user, &info, nullptr, nullptr), 0u);
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_SESSION);
  EXPECT_FALSE(SURVMS_StopRealPlay(0));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);
}

TEST_F(Media, PlaybackControlOnTheWire) {
  rmtest::FakeRtsp server;
  VmsSim sim({"--password", kPassword});
  ASSERT_TRUE(sim.ready());
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"record_url": ")" + server.url("/playback") + R"("}})"));
  const SURVMS_UserHandle user = Login(sim, kPassword);
  ASSERT_NE(user, 0u);

  tagSURVMSPlayBackCond cond{};
  cond.channel_id = 4;
  cond.begin_time = 1700000000;
  cond.end_time = 1700003600;
  cond.link_mode = SURVMS_LINK_TCP;
  cond.reserved1 = 13;
  cond.record_type = 1;
  const SURVMS_PlayHandle h = SURVMS_PlayBackByTime(user, &cond);
  ASSERT_NE(h, 0u) << SURVMS_GetLastError();
  EXPECT_EQ(sim.CountPath("/YAPI/V1.0/Channel/4/Media/RecordStream/RecordLocation/0/RecordType/1"), 1u);
  EXPECT_EQ(server.first("DESCRIBE").raw.find("p%40ss"), std::string::npos) << "credentials stay out of requests";
  EXPECT_EQ(server.last("PLAY").header("Range"), "clock=20231114T221320Z-20231114T231320Z");

  uint32_t code = 99;
  ASSERT_TRUE(SURVMS_PlayBackControl(h, SURVMS_PLAY_GET_SPEED, &code));
  EXPECT_EQ(code, 9u);

  // Pause, then both resume commands: PLAY at the stored speed, no Range.
  ASSERT_TRUE(SURVMS_PlayBackControl(h, SURVMS_PLAY_PAUSE, nullptr));
  EXPECT_EQ(server.count("PAUSE"), 1);
  for (uint32_t cmd : {SURVMS_PLAY_RESUME, SURVMS_PLAY_RESTART}) {
    const int plays = server.count("PLAY");
    ASSERT_TRUE(SURVMS_PlayBackControl(h, cmd, nullptr)) << cmd;
    EXPECT_EQ(server.count("PLAY"), plays + 1);
    EXPECT_EQ(server.last("PLAY").header("Scale"), "1.000000");
    EXPECT_EQ(server.last("PLAY").header("Range"), "");
  }

  // Every speed code travels as its scale and reads back as itself.
  for (uint32_t c = 0; c <= 13; ++c) {
    SCOPED_TRACE(c);
    uint32_t in = c;
    ASSERT_TRUE(SURVMS_PlayBackControl(h, SURVMS_PLAY_SET_SPEED, &in)) << SURVMS_GetLastError();
    char scale[32];
    std::snprintf(scale, sizeof scale, "%f", RM_ScaleValue(SpeedCodeToScale(c)));
    EXPECT_EQ(server.last("PLAY").header("Scale"), scale);
    uint32_t out = 99;
    ASSERT_TRUE(SURVMS_PlayBackControl(h, SURVMS_PLAY_GET_SPEED, &out));
    EXPECT_EQ(out, c);
  }
  // Resume keeps the speed last set (code 13: 216).
  ASSERT_TRUE(SURVMS_PlayBackControl(h, SURVMS_PLAY_RESUME, nullptr));
  EXPECT_EQ(server.last("PLAY").header("Scale"), "216.000000");
  uint32_t bad = 30;
  EXPECT_FALSE(SURVMS_PlayBackControl(h, SURVMS_PLAY_SET_SPEED, &bad));
  EXPECT_EQ(SURVMS_GetLastError(), 101) << "the RTSP client's answer, unchanged";
  ASSERT_TRUE(SURVMS_PlayBackControl(h, SURVMS_PLAY_GET_SPEED, &code));
  EXPECT_EQ(code, 13u);

  // Seek: PLAY with the Range from that time.
  int32_t at = 1700001800;
  ASSERT_TRUE(SURVMS_PlayBackControl(h, SURVMS_PLAY_SET_TIME, &at));
  EXPECT_EQ(server.last("PLAY").header("Range"), "clock=20231114T224320Z-20231114T231320Z");

  // The play time the stream carries, counted from 1900, comes back from 1970.
  const uint32_t ntp = 1700001800u + 2208988800u;
  for (uint16_t seq = 1; seq <= 3; ++seq) server.send_raw(rmtest::interleaved_video(seq, ntp));
  uint32_t now = 0;
  EXPECT_TRUE(wait_until([&] { return SURVMS_PlayBackControl(h, SURVMS_PLAY_GET_TIME, &now) && now != 0; }, 10s));
  EXPECT_EQ(now, 1700001800u);

  EXPECT_FALSE(SURVMS_PlayBackControl(h, 7, &now));
  EXPECT_EQ(SURVMS_GetLastError(), -1);
  EXPECT_FALSE(SURVMS_PlayBackControl(h, SURVMS_PLAY_GET_TIME, nullptr));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_INVALID_PARAM);

  // The server's end of playback: exception 1905 with the play handle.
  const std::string end = "ANNOUNCE " + server.url("/playback") +
                          " RTSP/1.0\r\nCSeq: 1\r\nSession: FAKE1\r\nContent-Length: 4\r\n\r\n2002";
  server.send_raw(end);
  EXPECT_TRUE(wait_until([&] { return ExceptionSeen(h, SURVMS_EXCEPTION_STREAM_BASE + RM_SESSION_OVER); }, 10s));
  EXPECT_TRUE(SURVMS_StopPlayBack(h));
  EXPECT_FALSE(SURVMS_PlayBackControl(h, SURVMS_PLAY_PAUSE, nullptr));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_STREAM);
  EXPECT_TRUE(SURVMS_Logout(user));
}

// A stop while a seek waits for the server's PLAY answer: the session still
// ends (TEARDOWN once the answer is in), the stop reports success only then,
// and the seek is answered at once rather than after its whole wait.
TEST_F(Media, StopDuringASeekEndsTheSessionOnceThePlayIsAnswered) {
  std::mutex mu;
  rmtest::Req held;
  bool holding = false;
  rmtest::FakeRtsp server([&](const rmtest::Req& r) -> std::vector<std::string> {
    if (r.method == "PLAY" && r.header("Range").starts_with("clock=20231114T224320Z")) {
      std::lock_guard<std::mutex> g(mu);
      held = r;
      holding = true;
      return {};
    }
    return rmtest::standard(r);
  });
  VmsSim sim({"--password", kPassword});
  ASSERT_TRUE(sim.ready());
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"record_url": ")" + server.url("/playback") + R"("}})"));
  const SURVMS_UserHandle user = Login(sim, kPassword);
  ASSERT_NE(user, 0u);
  tagSURVMSPlayBackCond cond{};
  cond.channel_id = 1;
  cond.begin_time = 1700000000;
  cond.end_time = 1700003600;
  cond.link_mode = SURVMS_LINK_TCP;
  const SURVMS_PlayHandle h = SURVMS_PlayBackByTime(user, &cond);
  ASSERT_NE(h, 0u) << SURVMS_GetLastError();

  auto seek = std::async(std::launch::async, [&] {
    int32_t at = 1700001800;
    return SURVMS_PlayBackControl(h, SURVMS_PLAY_SET_TIME, &at);
  });
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> g(mu);
    return holding;
  }, 10s));
  auto stop = std::async(std::launch::async, [&] { return SURVMS_StopPlayBack(h); });
  // While the PLAY is unanswered the session lives: no success yet.
  EXPECT_EQ(stop.wait_for(pelora::testing::scaled(500ms)), std::future_status::timeout)
      << "the stop answered while its session streams on";
  const auto answered = std::chrono::steady_clock::now();
  rmtest::Req play;
  {
    std::lock_guard<std::mutex> g(mu);
    play = held;
  }
  server.send_raw(rmtest::reply(play, "200 OK", "Session: FAKE1\r\n"));
  ASSERT_TRUE(wait_until([&] { return server.count("TEARDOWN") == 1; }, 10s)) << "no TEARDOWN after the answer";
  ASSERT_EQ(stop.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stop.get()) << SURVMS_GetLastError();
  ASSERT_EQ(seek.wait_for(10s), std::future_status::ready);
  seek.get();
  EXPECT_LT(std::chrono::steady_clock::now() - answered, pelora::testing::scaled(5s))
      << "the seek waited out its whole time";
  const int options = server.count("OPTIONS");
  EXPECT_FALSE(SURVMS_PlayBackControl(h, SURVMS_PLAY_PAUSE, nullptr));
  EXPECT_EQ(SURVMS_GetLastError(), SURVMS_ERR_NO_STREAM);
  EXPECT_EQ(server.count("OPTIONS"), options);
  EXPECT_TRUE(SURVMS_Logout(user));
}

// The getters and callback setters of a stream that is not open: -1, and
// its old port number, which another stream may hold by now, is left alone.
TEST_F(Media, ClosedStreamRefusesControlAndLeavesItsPortAlone) {
  rmtest::FakeRtsp server;
  auto* never_opened = new CNetMedia();
  auto* stopped = new CNetMedia();
  ASSERT_EQ(stopped->Open(server.url("/live"), SURVMS_LINK_TCP, 0, 0, 0), 0);
  const SN_PORT old_port = stopped->GetPort();
  EXPECT_EQ(stopped->Close(), 0);
  // Another user takes the stopped stream's port number and the port a
  // never-opened stream would read (0).
  std::vector<SN_PORT> taken;
  SN_PORT p = 0;
  while (SNPlayer_AllocPort(&p)) {
    taken.push_back(p);
    if (p != old_port && p != 0) continue;
    ASSERT_TRUE(SNPlayer_OpenInputStream(p, nullptr, 0));
  }
  uint32_t v = 0, w = 0;
  ASSERT_EQ(SNPlayer_GetBitRate(old_port, &v), 1) << "the port is someone else's and answers";

  for (CNetMedia* media : {never_opened, stopped}) {
    SCOPED_TRACE(media == stopped ? "stopped" : "never opened");
    EXPECT_EQ(media->Close(), -1);
    EXPECT_EQ(media->CloseStream(), 0);
    EXPECT_EQ(media->Pause(), -1);
    EXPECT_EQ(media->Resume(), -1);
    EXPECT_EQ(media->SetPlayTime(5), -1);
    EXPECT_EQ(media->SetSpeed(3), -1);
    EXPECT_EQ(media->GetPlayTime(&v), -1);
    EXPECT_EQ(media->GetBitRate(&v), -1);
    EXPECT_EQ(media->GetFrameRate(&v), -1);
    EXPECT_EQ(media->GetLostPacketRate(&v, &w), -1);
    EXPECT_EQ(media->SetPlayParseCB(&OnParse, 1, nullptr), -1);
    EXPECT_EQ(media->SetPlayDecodeVideoCB(&OnPicture, 1, nullptr), -1);
    EXPECT_EQ(media->GetSpeed(&v), 0);
    EXPECT_EQ(v, 9u);
  }
  for (SN_PORT q : taken) {
    if (q == old_port || q == 0) SNPlayer_CloseInputStream(q);
    SNPlayer_FreePort(q);
  }
  never_opened->Release();
  stopped->Release();
}

// A stream whose RTSP session the server ended stays listed until the app
// closes it. Starts and stops of as many streams as there are RTSP sessions
// bring the ended one's place round again: the stream given it has a session
// number of its own, so its data goes to its port only, and the late close
// of the ended stream returns at once and leaves the live one streaming.
TEST_F(Media, AStreamWhoseSessionEndedNeverTakesAnotherStreamsData) {
  constexpr uint32_t kRtspSessions = 128;  // the SDK's
  CSDKManager* m = CSDKManager::Instance();
  rmtest::FakeRtsp gone;
  auto* dead = new CNetMedia();
  ASSERT_EQ(dead->Open(gone.url("/live"), SURVMS_LINK_TCP, 0, 0, 0), 0);
  m->AddMedia(dead);
  const uintptr_t dead_handle = reinterpret_cast<uintptr_t>(dead);
  // The server ends the session (an internal error); the app hears so.
  gone.send_raw("ANNOUNCE " + gone.url("/live") +
                " RTSP/1.0\r\nCSeq: 1\r\nSession: FAKE1\r\nContent-Length: 4\r\n\r\n2001");
  ASSERT_TRUE(wait_until([&] { return ExceptionSeen(dead_handle, SURVMS_EXCEPTION_STREAM_BASE + RM_SESSION_ERROR); },
                         10s));

  rmtest::FakeRtsp server;
  for (uint32_t i = 1; i < kRtspSessions; ++i) {
    auto* passing = new CNetMedia();
    ASSERT_EQ(passing->Open(server.url("/live"), SURVMS_LINK_TCP, 0, 0, 0), 0) << i;
    EXPECT_EQ(passing->Close(), 0);
    passing->Release();
  }
  auto* live = new CNetMedia();
  ASSERT_EQ(live->Open(server.url("/live"), SURVMS_LINK_TCP, 0, 0, 0), 0);
  m->AddMedia(live);
  EXPECT_NE(live->GetSessionID(), dead->GetSessionID()) << "the live stream took the ended one's number";
  uint32_t port = 0;
  ASSERT_TRUE(m->PortOfSession(live->GetSessionID(), &port));
  EXPECT_EQ(port, live->GetPort()) << "the live stream's data would go to the ended one's port";

  const int teardowns = server.count("TEARDOWN");
  auto closed = std::async(std::launch::async, [&] { return dead->Close(); });
  EXPECT_EQ(closed.wait_for(std::min<std::chrono::milliseconds>(pelora::testing::scaled(2s), 5000ms)),
            std::future_status::ready)
      << "the close waited for an end that had been reported already";
  EXPECT_EQ(closed.get(), 0);
  EXPECT_EQ(server.count("TEARDOWN"), teardowns) << "the ended stream's close tore the live one down";
  EXPECT_EQ(live->Close(), 0);
  EXPECT_EQ(server.count("TEARDOWN"), teardowns + 1);
  for (uintptr_t h : {dead_handle, reinterpret_cast<uintptr_t>(live)})
    if (CNetMedia* media = m->RemoveMedia(h)) media->Release();
}

// A stream whose open is under way while its session logs out is stopped
// again, not published: the logout cannot collect a stream it never saw.
TEST_F(Media, StreamOpenedAcrossItsSessionsLogoutIsStoppedNotPublished) {
  // PLAY is held until the test has logged the session out.
  std::mutex mu;
  std::condition_variable cv;
  bool in_play = false, go_on = false;
  rmtest::FakeRtsp server([&](const rmtest::Req& r) {
    if (r.method == "PLAY") {
      std::unique_lock<std::mutex> lk(mu);
      in_play = true;
      cv.notify_all();
      cv.wait_for(lk, 30s, [&] { return go_on; });
    }
    return rmtest::standard(r);
  });
  VmsSim sim({"--password", kPassword});
  ASSERT_TRUE(sim.ready());
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"live_url": ")" + server.url("/live") + R"(", "record_url": ")" +
                            server.url("/playback") + R"("}})"));
  CSDKManager* m = CSDKManager::Instance();

  const struct {
    const char* name;
    std::function<SURVMS_PlayHandle(SURVMS_UserHandle)> start;
  } cases[] = {
      {"live",
       [](SURVMS_UserHandle user) {
         tagSURVMSPreviewInfo info{};
         info.channel_id = 1;
         info.link_mode = SURVMS_LINK_TCP;
         return SURVMS_RealPlay(user, &info, nullptr, nullptr);
       }},
      {"playback",
       [](SURVMS_UserHandle user) {
         tagSURVMSPlayBackCond cond{};
         cond.channel_id = 1;
         cond.begin_time = 1700000000;
         cond.end_time = 1700003600;
         cond.link_mode = SURVMS_LINK_TCP;
         return SURVMS_PlayBackByTime(user, &cond);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lk(mu);
      in_play = go_on = false;
    }
    const SURVMS_UserHandle user = Login(sim, kPassword);
    ASSERT_NE(user, 0u);
    const size_t streams = m->MediaCount();
    const int teardowns = server.count("TEARDOWN");
    auto start = std::async(std::launch::async, [&] {
      const SURVMS_PlayHandle h = c.start(user);
      return std::make_pair(h, SURVMS_GetLastError());
    });
    {
      std::unique_lock<std::mutex> lk(mu);
      ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return in_play; }));
    }
    EXPECT_TRUE(SURVMS_Logout(user));
    {
      std::lock_guard<std::mutex> lk(mu);
      go_on = true;
    }
    cv.notify_all();
    const auto [handle, error] = start.get();
    EXPECT_EQ(handle, 0u) << "a stream of a logged-out session was published";
    EXPECT_EQ(error, SURVMS_ERR_NO_SESSION);
    EXPECT_EQ(m->MediaCount(), streams);
    EXPECT_TRUE(wait_until([&] { return server.count("TEARDOWN") == teardowns + 1; }, 10s))
        << "the stream was left running";
    if (handle) {
      EXPECT_TRUE(SURVMS_StopRealPlay(handle));
    }
  }
}

TEST(MediaTables, SpeedCodesFormatsAndPlayTime) {
  const struct {
    uint32_t code, index;
  } speeds[] = {{0, 21}, {1, 20}, {2, 19}, {3, 18}, {4, 4},   {8, 8},   {9, 9},
                {10, 14}, {11, 15}, {12, 16}, {13, 17}, {22, 22}, {30, 30}};
  for (const auto& s : speeds) {
    EXPECT_EQ(SpeedCodeToScale(s.code), s.index) << s.code;
    EXPECT_EQ(ScaleToSpeedCode(s.index), s.code) << s.code;
  }
  const uint32_t formats[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {5, 5}, {9, 9}};
  for (const auto& f : formats) EXPECT_EQ(ConvertVideoFormat(f[0]), f[1]) << f[0];

  const uint64_t begin = 1700000000;
  EXPECT_EQ(CorrectPlayTime(1700000500u, begin), 1700000500u);
  EXPECT_EQ(CorrectPlayTime(static_cast<uint32_t>(begin + 315360000), begin), begin + 315360000);
  EXPECT_EQ(CorrectPlayTime(3908989100u, begin), 3908989100u - 2208988800u);
  EXPECT_EQ(CorrectPlayTime(600u, 0), 600u);
}

TEST(MediaPorts, LocalPortsStepByTwoAndWrap) {
  // A fresh process: 20002 first, .. 39998, then 20000.
  uint16_t p = AllocLocalPort();
  EXPECT_EQ(p, 20002);
  uint16_t last = p;
  while ((p = AllocLocalPort()) != 20000) {
    ASSERT_EQ(p, last + 2);
    last = p;
  }
  EXPECT_EQ(last, 39998);
  EXPECT_EQ(AllocLocalPort(), 20002);
  // A range of its own.
  pelora::set_port_range("vmssdk.media", {40000, 6});  // 40000..40005
  EXPECT_EQ(AllocLocalPort(), 40002);
  EXPECT_EQ(AllocLocalPort(), 40004);
  EXPECT_EQ(AllocLocalPort(), 40000);
  EXPECT_EQ(AllocLocalPort(), 40002);
  pelora::set_port_range("vmssdk.media", {});
}

}  // namespace
}  // namespace ns_NetSDK
