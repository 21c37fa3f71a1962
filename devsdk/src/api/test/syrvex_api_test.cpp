// The public start-up, login, live view and logout against the simulated
// recorder behind nginx (the probe pages), the simulated cloud service (DDNS)
// and nginx as the cloud account service. One SYRVEX_Init for the process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/play/xp_port.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/tucl.h"
#include "player/rm/rm_test_util.h"

namespace {

using namespace std::chrono_literals;
using pelora::apitest::kPassword;
using pelora::apitest::kPasswordMd5;
using pelora::apitest::log_count;
using pelora::apitest::Recorder;
using pelora::apitest::user_count;
using pelora::testing::wait_until;

constexpr int kStopLive = 102;
constexpr int kLogin = 0;

struct Delivery {
  std::mutex mu;
  std::vector<int32_t> picture_handles;
  std::vector<uint32_t> picture_users;
  std::vector<int32_t> raw_handles;
  size_t pictures() {
    std::lock_guard<std::mutex> l(mu);
    return picture_handles.size();
  }
  size_t raws() {
    std::lock_guard<std::mutex> l(mu);
    return raw_handles.size();
  }
};
Delivery g_delivery;

int32_t OnPicture(int32_t handle, XP_PICTURE_DATA_S* picture, uint32_t user, uint32_t) {
  EXPECT_GT(picture->ulWidth, 0u);
  std::lock_guard<std::mutex> l(g_delivery.mu);
  g_delivery.picture_handles.push_back(handle);
  g_delivery.picture_users.push_back(user);
  return 0;
}

int32_t OnRaw(int32_t handle, uint8_t*, uint32_t len, uint32_t, void*, void*) {
  EXPECT_GT(len, 0u);
  std::lock_guard<std::mutex> l(g_delivery.mu);
  g_delivery.raw_handles.push_back(handle);
  return 0;
}

class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    EXPECT_EQ(SYRVEX_E_NOT_INITIALIZED, SYRVEX_GetLastError());
    EXPECT_EQ(-1, SYRVEX_Login("127.0.0.1", 80, "admin", "admin", &info_));  // nothing before start-up
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&scramble);
    ASSERT_EQ(TRUE, SYRVEX_Init());
    EXPECT_EQ(0u, SYRVEX_GetLastError());
    pelora::apitest::capture_log();
  }
  void TearDown() override { SDK_Cleanup(); }

 private:
  tagSYRVEXDeviceInfo info_{};
};

tagSYRVEXPreviewInfo preview(uint32_t channel, uint32_t link_mode = 0) {
  tagSYRVEXPreviewInfo p{};
  p.dwChannelID = channel;
  p.dwStreamType = 1;
  p.dwLinkMode = link_mode;
  p.dwStartDelay = 300;
  p.dwPacketBufNum = 500;
  return p;
}

// Records in the user list that wait for the keep-alive to free them.
uint32_t logged_out_users() {
  SDK_CONTEXT_S* ctx = SDK_GetContext();
  uint32_t n = 0;
  SDK_ListLockRead(&ctx->stUserList.stLock);
  for (SDK_LIST_NODE_S* p = ctx->stUserList.stHead.pstNext; p != &ctx->stUserList.stHead; p = p->pstNext)
    n += SDK_UserLoggedOut(reinterpret_cast<UserCB*>(p)) != 0 ? 1 : 0;
  SDK_ListUnlock(&ctx->stUserList.stLock);
  return n;
}

// What the pushed-report callbacks saw: each asks the SDK for the device's
// web address from inside, as an application reacting to a report may.
struct Reports {
  std::mutex mu;
  std::vector<std::vector<int64_t>> seen;  // kind (0 exception, 1 alarm), user, channel, answer, port
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return seen.size();
  }
};
Reports g_reports;

void ask_back(int64_t kind, int32_t user, int32_t channel) {
  tagSYRVEXDevHttpAddr addr{};
  const int32_t answer = SYRVEX_GetDeviceHttpAddr(user, &addr);
  std::lock_guard<std::mutex> l(g_reports.mu);
  g_reports.seen.push_back({kind, user, channel, answer, addr.dwPort});
}
void OnDeviceException(int32_t, int32_t user, int32_t channel, void*) { ask_back(0, user, channel); }
void OnDeviceAlarm(int32_t user, int32_t channel, tagSYRVEXAlarmInfo*, uint32_t) { ask_back(1, user, channel); }

// A DDNS service that holds every lookup until `expected` of them wait and
// then answers them all with `body`: logins that passed their first checks
// together go on together. After a (scaled) minute it answers those that came.
class HeldLookups {
 public:
  HeldLookups(int expected, std::string body) : expected_(expected), body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, expected) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    if (port_ != 0) thread_ = std::thread([this] { serve(); });
  }
  ~HeldLookups() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool ok() const { return port_ != 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    const auto deadline = std::chrono::steady_clock::now() + pelora::testing::scaled(60s);
    std::vector<int> waiting;
    while (static_cast<int>(waiting.size()) < expected_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      read_request(c, deadline);
      waiting.push_back(c);
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    for (int c : waiting) {
      EXPECT_EQ(static_cast<ssize_t>(reply.size()), ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL));
      ::close(c);
    }
  }
  // Reads the head and the body its Content-Length announces.
  static void read_request(int c, std::chrono::steady_clock::time_point deadline) {
    std::string in;
    char buf[4096];
    for (;;) {
      const size_t head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t at = in.find("Content-Length: ");
        const size_t body = at == std::string::npos || at > head_end ? 0 : std::stoul(in.substr(at + 16));
        if (in.size() >= head_end + 4 + body) return;
      }
      if (std::chrono::steady_clock::now() > deadline) return;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
  }
  int expected_;
  std::string body_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(SyrvexInit, SecondStartUpAnswers14AndLeavesTheFirst) {
  EXPECT_EQ(FALSE, SYRVEX_Init());
  EXPECT_EQ(SYRVEX_E_ALREADY_INITIALIZED, SYRVEX_GetLastError());
  EXPECT_NE(nullptr, SDK_GetContext());
  EXPECT_NE(nullptr, SDK_GetContext()->pstThreadPool);
}

TEST(SyrvexLogin, LiveViewOfTheRecorderAndLogout) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  ASSERT_LE(id, 200000000);
  EXPECT_EQ(1u, info.byDeviceType);
  EXPECT_EQ(4u, info.byChanNum);

  tagSYRVEXPreviewInfo p1 = preview(1);
  const int32_t h1 = SYRVEX_RealPlay(id, &p1, OnRaw, reinterpret_cast<void*>(5));
  ASSERT_GT(h1, 200000000) << SYRVEX_GetLastError();
  ASSERT_EQ(TRUE, SYRVEX_SetDecodeVideoMediaDataCB(h1, OnPicture, 42));
  ASSERT_TRUE(wait_until([] { return g_delivery.pictures() >= 5; }, 20s)) << rec.sim.out();
  {
    std::lock_guard<std::mutex> l(g_delivery.mu);
    for (int32_t h : g_delivery.picture_handles) EXPECT_EQ(h1, h);
    for (uint32_t u : g_delivery.picture_users) EXPECT_EQ(42u, u);
    for (int32_t h : g_delivery.raw_handles) EXPECT_EQ(h1, h);
  }
  tagSYRVEXStreamDiag diag{};
  EXPECT_EQ(TRUE, SYRVEX_GetStreamDiagnosis(h1, &diag));

  // A null setter stops the pictures while raw data still flows; set again, they resume.
  ASSERT_EQ(TRUE, SYRVEX_SetDecodeVideoMediaDataCB(h1, nullptr, 0));
  const size_t pictures = g_delivery.pictures();
  const size_t raws = g_delivery.raws();
  ASSERT_TRUE(wait_until([&] { return g_delivery.raws() >= raws + 100; }, 20s));
  // A picture decoded before the setter returned may still be on its way: one at most.
  EXPECT_LE(g_delivery.pictures(), pictures + 1);
  ASSERT_EQ(TRUE, SYRVEX_SetDecodeVideoMediaDataCB(h1, OnPicture, 42));
  ASSERT_TRUE(wait_until([&] { return g_delivery.pictures() >= pictures + 5; }, 20s));

  // A second view on another channel gets its own handle; stop ends one.
  tagSYRVEXPreviewInfo p2 = preview(2, 1);
  const int32_t h2 = SYRVEX_RealPlay(id, &p2, nullptr, nullptr);
  ASSERT_GT(h2, 200000000);
  EXPECT_NE(h1, h2);
  tagSYRVEXPreviewInfo p3 = preview(3);
  const int32_t h3 = SYRVEX_RealPlay(id, &p3, nullptr, nullptr);
  ASSERT_GT(h3, 200000000);
  EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(h3));
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(h3));
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(id));  // a user ID is no stream handle
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());

  // Logout stops both remaining streams on the device, then the session.
  const size_t stops = rec.sim.count(kStopLive);
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  EXPECT_EQ(stops + 2, rec.sim.count(kStopLive));
  EXPECT_EQ(1u, rec.sim.count(1));
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(h1));
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(FALSE, SYRVEX_Logout(id));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  tagSYRVEXPreviewInfo again = preview(1);
  EXPECT_EQ(-1, SYRVEX_RealPlay(id, &again, nullptr, nullptr));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
}

// A view can outlive its user's record: a start that crossed its user's
// logout. Its stop has no session left to tell the recorder through, but
// still ends what is ours: the port's stream, the record and its play port;
// it answers FALSE with the missing user in the last error.
TEST(SyrvexLogin, StopOfAViewWhoseUserIsGoneFreesWhatIsThere) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError();
  tagSYRVEXPreviewInfo p = preview(1);
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  ASSERT_GT(handle, 200000000) << SYRVEX_GetLastError();
  LiveNode* live = nullptr;
  ASSERT_EQ(0u, SDK_FindLiveCB(handle, &live));
  const uint32_t port = live->u32PlayPort;
  SDK_ReleaseLiveCB(live);
  ASSERT_NE(nullptr, XXPlayer_GetPortInfo(port));

  // The session ends under the view, as a logout the start crossed leaves it.
  UserCB* cb = nullptr;
  ASSERT_EQ(0u, SDK_FindUserCB(id, &cb));
  EXPECT_EQ(0u, VMP_Logout(cb));
  cb->pstVMPUserCB->u32LoggedOut.store(1);
  SDK_ReleaseUserCB(cb);

  const size_t stops = rec.sim.count(kStopLive);
  SDK_SetLastError(0);
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(handle));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  const bool record_stayed = SDK_FindLiveCB(handle, &live) == 0;
  if (record_stayed) SDK_ReleaseLiveCB(live);
  EXPECT_FALSE(record_stayed) << "the view's record stayed";
  EXPECT_TRUE(wait_until([&] { return XXPlayer_GetPortInfo(port) == nullptr; }, 5s)) << "the view's play port stayed";
  EXPECT_EQ(stops, rec.sim.count(kStopLive));
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(handle));
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());
}

// A live start that its user's logout overtakes: the logout goes through
// the user's records while the record's stream is still being started. No
// stream may outlive the logout: the start fails with the missing user and
// leaves no record, play port or stream behind (a handle it returned could
// not be stopped).
int32_t g_logged_out_during_start = 0;
void log_out_during_start(int32_t user) { g_logged_out_during_start = SYRVEX_Logout(user); }

TEST(SyrvexLogin, LogoutDuringACameraViewStartLeavesNoStream) {
  REQUIRE_GST();
  rmtest::GstServer rtsp("admin", "admin", 60, "digest", true, true);
  ASSERT_TRUE(rtsp.ready()) << rtsp.log();
  pelora::apitest::Camera camera(rtsp.port());
  ASSERT_TRUE(camera.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", camera.http_port(), "admin", "admin", &info);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  const uint32_t views = SDK_GetContext()->stLiveList.u32Count;

  g_logged_out_during_start = 0;
  SDK_SetLiveStartHook(log_out_during_start);
  tagSYRVEXPreviewInfo p = preview(1, 1);
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  SDK_SetLiveStartHook(nullptr);
  const uint32_t code = SYRVEX_GetLastError();
  ASSERT_EQ(TRUE, g_logged_out_during_start);

  EXPECT_EQ(-1, handle) << "a view started for a user that is gone";
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, code);
  if (handle > 0) {
    EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(handle)) << "its handle cannot be stopped: " << SYRVEX_GetLastError();
  }
  EXPECT_EQ(views, SDK_GetContext()->stLiveList.u32Count);
  // Every RTSP session the start opened is torn down again.
  EXPECT_TRUE(wait_until([&] { return rtsp.count("REQ TEARDOWN") == rtsp.count("REQ PLAY"); }, 5s))
      << rtsp.count("REQ PLAY") << " played, " << rtsp.count("REQ TEARDOWN") << " torn down";
}

// A stream's handle is looked up (its diagnosis, its callbacks, its stop)
// while other streams of the same list start and get their handles, and
// while starts fail and take theirs back: each lookup reads the handle the
// start publishes, never a half-written one (ThreadSanitizer checks the
// two sides agree on how they touch it).
TEST(SyrvexLogin, LookupsOfAStreamWhileOthersStartAndStop) {
  Recorder rec({"--no-media", "--channels", "4"});
  ASSERT_TRUE(rec.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError();
  tagSYRVEXPreviewInfo first = preview(1);
  const int32_t h1 = SYRVEX_RealPlay(id, &first, nullptr, nullptr);
  ASSERT_GT(h1, 200000000) << SYRVEX_GetLastError();

  std::atomic<bool> done{false};
  std::atomic<int> found{0}, lost{0};
  std::thread lookups([&] {
    while (!done) {
      tagSYRVEXStreamDiag diag{};
      (SYRVEX_GetStreamDiagnosis(h1, &diag) == TRUE ? found : lost)++;
      SYRVEX_SetSourceMediaDataCB(h1, nullptr, 0);
    }
  });
  int started = 0;
  for (int round = 0; round < 10; ++round) {
    for (uint32_t channel = 2; channel <= 4; ++channel) {
      tagSYRVEXPreviewInfo p = preview(channel);
      // A start may also fail (its receive port taken meanwhile by another
      // program): it then takes its handle back, which lookups meet as well.
      const int32_t h = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
      if (h == -1) continue;
      ++started;
      EXPECT_GT(h, 200000000);
      EXPECT_NE(h, h1);
      EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(h));
    }
  }
  done = true;
  lookups.join();
  EXPECT_GT(started, 0);
  EXPECT_GT(found.load(), 0);
  EXPECT_EQ(lost.load(), 0) << "the first stream went missing while others came and went";
  EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(h1));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexLogin, LiveViewOfTheCameraAndLogout) {
  REQUIRE_GST();
  rmtest::GstServer rtsp("admin", "admin", 60, "digest", true, true);
  ASSERT_TRUE(rtsp.ready()) << rtsp.log();
  pelora::apitest::Camera camera(rtsp.port());
  ASSERT_TRUE(camera.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", camera.http_port(), "admin", "admin", &info);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_EQ(1u, camera.cam.requests("SDK-Login").size());

  {
    // Pictures of an earlier test's views carry their handles.
    std::lock_guard<std::mutex> l(g_delivery.mu);
    g_delivery.picture_handles.clear();
    g_delivery.picture_users.clear();
    g_delivery.raw_handles.clear();
  }
  tagSYRVEXPreviewInfo p = preview(1, 1);
  p.dwStreamType = 2;
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  ASSERT_GE(handle, 1) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_LT(handle, 200000000);
  ASSERT_EQ(TRUE, SYRVEX_SetDecodeVideoMediaDataCB(handle, OnPicture, 7));
  ASSERT_TRUE(wait_until([] { return g_delivery.pictures() >= 5; }, 20s)) << rtsp.log();
  {
    std::lock_guard<std::mutex> l(g_delivery.mu);
    for (int32_t h : g_delivery.picture_handles) EXPECT_EQ(handle, h);
  }
  // A second view; logout tears both down over RTSP, then ends the session.
  tagSYRVEXPreviewInfo p2 = preview(1, 1);
  const int32_t second = SYRVEX_RealPlay(id, &p2, nullptr, nullptr);
  ASSERT_GE(second, 1);
  EXPECT_NE(handle, second);
  // Recorder-only calls refuse a camera; PTZ and presets take its own path.
  tagSYRVEXVideoCfg cfg{};
  EXPECT_EQ(FALSE, SYRVEX_GetStreamCfg(id, 0, &cfg));
  EXPECT_EQ(SYRVEX_E_NOT_SUPPORTED, SYRVEX_GetLastError());
  EXPECT_EQ(TRUE, SYRVEX_PTZControl(id, 1, 0x0402, 0, 5)) << SYRVEX_GetLastError();
  EXPECT_EQ(TRUE, SYRVEX_PTZPreset(id, 1, 0, 3)) << SYRVEX_GetLastError();
  EXPECT_EQ(TRUE, SYRVEX_PTZPreset(id, 1, 2, 3)) << SYRVEX_GetLastError();
  EXPECT_EQ(1u, camera.cam.requests("SDK-PtzCommand").size());
  EXPECT_EQ(1u, camera.cam.requests("GotoPreset").size());
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  EXPECT_EQ(2, rtsp.count("REQ TEARDOWN"));
  EXPECT_EQ(1u, camera.cam.requests("SDK-Logout").size());
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(handle));
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(FALSE, SYRVEX_Logout(id));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(0u, log_count("admin:admin"));
}

// Views whose stream ended on its own, as the app hears of them.
std::mutex g_ended_mu;
std::vector<int32_t> g_ended;
void OnViewException(int32_t type, int32_t, int32_t handle, void*) {
  std::lock_guard<std::mutex> l(g_ended_mu);
  if (type == 400) g_ended.push_back(handle);
}
bool view_ended(int32_t handle) {
  std::lock_guard<std::mutex> l(g_ended_mu);
  for (int32_t h : g_ended)
    if (h == handle) return true;
  return false;
}

// The camera goes away mid-stream (as one that reboots): the view's RTSP
// session ends on its own and the app hears so. Its stop then has nothing to
// wait for: it returns at once with TRUE, and the view's record and play
// port are gone.
TEST(SyrvexLogin, CameraViewWhoseSessionEndedStopsAtOnceAndFreesItsPort) {
  REQUIRE_GST();
  auto rtsp = std::make_unique<rmtest::GstServer>("admin", "admin", 60, "digest", true, true);
  ASSERT_TRUE(rtsp->ready()) << rtsp->log();
  pelora::apitest::Camera camera(rtsp->port());
  ASSERT_TRUE(camera.ok());
  ASSERT_EQ(TRUE, SYRVEX_SetExceptionCallBack(0, nullptr, OnViewException, nullptr));
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", camera.http_port(), "admin", "admin", &info);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  tagSYRVEXPreviewInfo p = preview(1, 1);  // over the RTSP connection
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  ASSERT_GE(handle, 1) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  LiveNode* live = nullptr;
  ASSERT_EQ(0u, SDK_FindLiveCB(handle, &live));
  const uint32_t port = live->u32PlayPort;
  SDK_ReleaseLiveCB(live);
  ASSERT_NE(nullptr, XXPlayer_GetPortInfo(port));

  rtsp.reset();
  ASSERT_TRUE(wait_until([&] { return view_ended(handle); }, 20s)) << pelora::apitest::log_text();
  auto stopped = std::async(std::launch::async, [&] { return SYRVEX_StopRealPlay(handle); });
  // Far less than the 10 s a stop waits for an end that is never reported again.
  EXPECT_EQ(std::future_status::ready, stopped.wait_for(std::min<std::chrono::milliseconds>(
                                           pelora::testing::scaled(2s), std::chrono::milliseconds(5000))));
  EXPECT_EQ(TRUE, stopped.get()) << SYRVEX_GetLastError();
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(handle));
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_TRUE(wait_until([&] { return XXPlayer_GetPortInfo(port) == nullptr; }, 5s)) << "the view's play port stayed";
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexControl, RecorderQueriesAndSettings) {
  Recorder rec({"--channels", "4", "--ip-channels", "12", "--no-media"});
  ASSERT_TRUE(rec.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
  ASSERT_GT(id, 0);

  tagSYRVEXVideoChlList list{};
  ASSERT_EQ(TRUE, SYRVEX_QueryVideoChlDetailList(id, &list));
  ASSERT_EQ(16u, list.dwSize);
  for (uint32_t i = 0; i < list.dwSize; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i + 1, list.pstVideoChlList[i].dwChlIndex);
    EXPECT_EQ(i >= 4 ? 1u : 0u, list.pstVideoChlList[i].bIsIPC);  // from the resource code
    EXPECT_EQ(1u, list.pstVideoChlList[i].dwStatus);
  }
  EXPECT_STREQ("127.0.0.5", list.pstVideoChlList[4].szIPAddr);
  free(list.pstVideoChlList);

  // Seven stream records give five; local channels read the first format,
  // the channels past them the second.
  ASSERT_EQ("ok\n", rec.sim.control("streams 7"));
  struct Case {
    int32_t channel;
    int32_t width, frame_rate;
  } cases[] = {{0, 1920, 25}, {3, 1920, 25}, {4, 3840, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    tagSYRVEXVideoCfg cfg{};
    ASSERT_EQ(TRUE, SYRVEX_GetStreamCfg(id, c.channel, &cfg)) << SYRVEX_GetLastError();
    EXPECT_EQ(5, cfg.iStreamCnt);
    EXPECT_EQ(c.width, cfg.astStreamInfo[0].iWidth);
    EXPECT_EQ(c.width / 16, cfg.astStreamInfo[4].iWidth);
    EXPECT_EQ(c.frame_rate, cfg.astStreamInfo[0].iFrameRate);
    EXPECT_EQ(5, cfg.astStreamInfo[4].byIndex);
    EXPECT_EQ(1920, cfg.iVinWidth);
  }
  int32_t cap = 0;
  ASSERT_EQ(TRUE, SYRVEX_GetStreamCap(id, 1, &cap));
  EXPECT_EQ(7, cap);
  tagSYRVEXVideoCfg cfg{};
  ASSERT_EQ(TRUE, SYRVEX_GetStreamCfg(id, 1, &cfg));
  cfg.astStreamInfo[0].iBitRate = 2048;
  ASSERT_EQ(TRUE, SYRVEX_SetStreamCfg(id, 1, &cfg)) << SYRVEX_GetLastError();
  const auto sets = rec.sim.requests(707);
  ASSERT_EQ(1u, sets.size());
  EXPECT_NE(std::string::npos, sets[0].find("523:")) << sets[0];

  // Alarm outputs: three read, one switched on, then a reply whose states do
  // not match its outputs.
  tagSYRVEXAlarmOutList outputs{};
  ASSERT_EQ(TRUE, SYRVEX_GetAlarmOutTrigger(id, &outputs));
  ASSERT_EQ(3u, outputs.dwSize);
  EXPECT_EQ(0u, outputs.astAlarmOut[1].bIsActive);
  ASSERT_EQ(TRUE, SYRVEX_SetAlarmOutTrigger(id, &outputs.astAlarmOut[1].stResCode, 1));
  ASSERT_EQ(TRUE, SYRVEX_GetAlarmOutTrigger(id, &outputs));
  EXPECT_EQ(0u, outputs.astAlarmOut[0].bIsActive);
  EXPECT_EQ(1u, outputs.astAlarmOut[1].bIsActive);
  ASSERT_EQ("ok\n", rec.sim.control("alarm-outputs 3 2"));
  EXPECT_EQ(FALSE, SYRVEX_GetAlarmOutTrigger(id, &outputs));
  EXPECT_EQ(20u, SYRVEX_GetLastError());
  // A device without outputs answers an empty list.
  ASSERT_EQ("ok\n", rec.sim.control("alarm-outputs 0 0"));
  outputs.dwSize = 7;
  ASSERT_EQ(TRUE, SYRVEX_GetAlarmOutTrigger(id, &outputs)) << SYRVEX_GetLastError();
  EXPECT_EQ(0u, outputs.dwSize);

  // The device log: channel numbers from "D12" and "CH-3"; never more records
  // than asked for.
  tagSYRVEXAlarmLogCond cond{};
  cond.dwSubType = 257;
  cond.stBeginTime = {2023, 11, 1, 0, 0, 0};
  cond.stEndTime = {2023, 11, 30, 0, 0, 0};
  uint32_t paging[2] = {50, 1};
  uint32_t out[2] = {};
  tagSYRVEXAlarmLogInfo logs[50] = {};
  ASSERT_EQ(TRUE, SYRVEX_FindLog(id, &cond, paging, out, logs)) << SYRVEX_GetLastError();
  ASSERT_EQ(2u, out[0]);
  EXPECT_EQ(12u, logs[0].dwChannelID);
  EXPECT_EQ(3u, logs[1].dwChannelID);
  EXPECT_STREQ("admin", logs[0].szUserName);
  EXPECT_STREQ("127.0.0.1", logs[0].szUserAddr);
  paging[0] = 1;
  tagSYRVEXAlarmLogInfo one[2] = {};
  ASSERT_EQ(TRUE, SYRVEX_FindLog(id, &cond, paging, out, one));
  EXPECT_EQ(1u, out[0]);
  EXPECT_EQ(0u, one[1].dwChannelID);
  const size_t queries = rec.sim.count(1602);
  EXPECT_EQ(FALSE, SYRVEX_FindLog(id, &cond, paging, nullptr, logs));
  EXPECT_EQ(SYRVEX_E_NULL_POINTER, SYRVEX_GetLastError());
  EXPECT_EQ(queries, rec.sim.count(1602));

  // A log of given records answers those of the main type asked for inside
  // the range asked for, both ends included (the range is the device's local time).
  cond.dwMainType = 1;
  cond.stBeginTime = {2023, 11, 10, 0, 0, 0};
  cond.stEndTime = {2023, 11, 10, 12, 0, 0};
  uint32_t begin = 0, end = 0;
  SDK_TimeToSec(&cond.stBeginTime, &begin, 0);
  SDK_TimeToSec(&cond.stEndTime, &end, 0);
  const auto record = [](uint32_t t, int main, int ch) {
    return std::to_string(t) + ":" + std::to_string(main) + ":301:" + std::to_string(ch);
  };
  ASSERT_EQ("ok\n", rec.sim.control("alarm-log " + record(begin - 1, 1, 1) + " " + record(begin, 1, 2) + " " +
                                      record(begin + 60, 2, 3) + " " + record(end, 1, 4) + " " +
                                      record(end + 1, 1, 5)));
  paging[0] = 50;
  ASSERT_EQ(TRUE, SYRVEX_FindLog(id, &cond, paging, out, logs)) << SYRVEX_GetLastError();
  ASSERT_EQ(2u, out[0]);
  EXPECT_EQ(2u, out[1]);
  EXPECT_EQ(2u, logs[0].dwChannelID);
  EXPECT_EQ(4u, logs[1].dwChannelID);

  // PTZ, preset, alarm binding and the HTTP address.
  EXPECT_EQ(TRUE, SYRVEX_PTZControl(id, 1, 0x0402, 0, 5));
  EXPECT_EQ(TRUE, SYRVEX_PTZPreset(id, 1, 2, 3));
  EXPECT_EQ(2u, rec.sim.count(407));  // going to a preset is a PTZ command too
  EXPECT_EQ(TRUE, SYRVEX_BindAlarmNotify(id));
  EXPECT_EQ(TRUE, SYRVEX_UnbindAlarmNotify(id));
  EXPECT_EQ(1u, rec.sim.count(3));
  EXPECT_EQ(1u, rec.sim.count(4));
  tagSYRVEXDevHttpAddr addr{};
  ASSERT_EQ(TRUE, SYRVEX_GetDeviceHttpAddr(id, &addr));
  EXPECT_STREQ("127.0.0.1", addr.szIPAddr);
  EXPECT_EQ(rec.http_port(), addr.dwPort);
  EXPECT_EQ(FALSE, SYRVEX_GetDeviceHttpAddr(id, nullptr));
  EXPECT_EQ(SYRVEX_E_INVALID_PARAM, SYRVEX_GetLastError());
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  EXPECT_EQ(FALSE, SYRVEX_PTZControl(id, 1, 0x0402, 0, 5));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
}

TEST(SyrvexControl, RecorderWithoutLocalChannelsUsesTheSecondFormat) {
  Recorder rec({"--channels", "0", "--ip-channels", "2", "--no-media"});
  ASSERT_TRUE(rec.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
  ASSERT_GT(id, 0);
  tagSYRVEXVideoCfg cfg{};
  ASSERT_EQ(TRUE, SYRVEX_GetStreamCfg(id, 0, &cfg));
  EXPECT_EQ(2, cfg.iStreamCnt);
  EXPECT_EQ(3840, cfg.astStreamInfo[0].iWidth);
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexControl, PushedReportsReachCallbacksThatCallTheSdk) {
  auto rec = std::make_unique<Recorder>(std::vector<std::string>{"--no-media"});
  ASSERT_TRUE(rec->ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", rec->http_port(), "admin", kPassword, &info);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  ASSERT_EQ(TRUE, SYRVEX_SetExceptionCallBack(0, nullptr, OnDeviceException, nullptr));
  ASSERT_EQ(TRUE, SYRVEX_SetAlarmCallBack(OnDeviceAlarm));
  ASSERT_EQ(TRUE, SYRVEX_BindAlarmNotify(id));
  {
    std::lock_guard<std::mutex> l(g_reports.mu);
    g_reports.seen.clear();
  }
  ASSERT_EQ("ok 1\n", rec->sim.control("push exception 7 2"));
  ASSERT_EQ("ok 1\n", rec->sim.control("push alarm 3 1"));
  if (!wait_until([] { return g_reports.count() == 2; })) {
    // A callback that never came back holds the receive thread and with it
    // the SDK's locks for good: nothing after this could end.
    ADD_FAILURE() << "a callback calling the SDK did not return";
    rec.reset();
    std::fflush(nullptr);
    std::_Exit(1);
  }
  {
    std::lock_guard<std::mutex> l(g_reports.mu);
    const std::vector<std::vector<int64_t>> expected = {{0, id, 2, TRUE, rec->http_port()},
                                                        {1, id, 1, TRUE, rec->http_port()}};
    EXPECT_EQ(expected, g_reports.seen);
  }
  EXPECT_EQ(TRUE, SYRVEX_UnbindAlarmNotify(id));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexControl, CloudServerKeeps63Characters) {
  const std::string url = "http://127.0.0.1:8080/" + std::string(100, 'a');
  EXPECT_EQ(0, SYRVEX_SetCloudServer(url.c_str()));
  char stored[128] = {};
  SDK_CLOUD_GetServerURL(stored, sizeof(stored));
  EXPECT_EQ(url.substr(0, 63), stored);
  EXPECT_EQ(-1, SYRVEX_SetCloudServer(nullptr));
  EXPECT_EQ(url.substr(0, 63), stored);
}

TEST(SyrvexLogin, RefusalsTable) {
  Recorder rec({"--password", "other"});
  ASSERT_TRUE(rec.ok());
  const uint16_t closed = pelora::testing::free_port(SOCK_STREAM);
  struct Case {
    const char* name;
    std::string addr;
    uint16_t port;
    uint32_t code;
  } cases[] = {
      {"wrong password, no retry", "127.0.0.1", rec.http_port(), 101},
      {"empty address", "", rec.http_port(), SYRVEX_E_INVALID_PARAM},
      {"unknown host", "no-such-host.invalid", rec.http_port(), SYRVEX_E_CONNECT_FAILED},
      // Only port 0 makes a DDNS name; with a port the text is a host name.
      {"slash with a port", "front/127.0.0.1", 80, SYRVEX_E_CONNECT_FAILED},
      {"nobody at the port", "127.0.0.1", closed, SYRVEX_E_GET_LOCAL_IP_FAILED},
  };
  // The count must not move under the cases: earlier logouts' records are
  // freed by the keep-alive first.
  ASSERT_TRUE(wait_until([] { return logged_out_users() == 0; }, 30s));
  const uint32_t users = user_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pelora::apitest::clear_log();
    tagSYRVEXDeviceInfo info{};
    EXPECT_EQ(-1, SYRVEX_Login(c.addr.c_str(), c.port, "admin", kPassword, &info));
    EXPECT_EQ(c.code, SYRVEX_GetLastError());
    EXPECT_EQ(0u, log_count("try http port"));
    EXPECT_EQ(users, user_count());  // a failed login leaves no record
  }
  EXPECT_EQ(1u, rec.sim.count(kLogin));
}

TEST(SyrvexLogin, FullUserListRefusesWithoutTraffic) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  // A record of an earlier logout freed after the filling would make room.
  ASSERT_TRUE(wait_until([] { return logged_out_users() == 0; }, 30s));
  std::vector<UserCB*> fillers;
  while (user_count() < SDK_MAX_USER_NUM) {
    UserCB* u = nullptr;
    ASSERT_EQ(0u, SDK_AddUserCB(&u));
    fillers.push_back(u);
  }
  tagSYRVEXDeviceInfo info{};
  EXPECT_EQ(-1, SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info));
  EXPECT_EQ(SYRVEX_E_NUM_MAX, SYRVEX_GetLastError());
  EXPECT_EQ(0u, rec.sim.count(kLogin));
  EXPECT_EQ(0u, rec.sim.count(6));
  // One place free again: the login goes through.
  SDK_DelUserCB(fillers.back());
  SDK_ReleaseUserCB(fillers.back());
  fillers.pop_back();
  const int32_t id = SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
  EXPECT_GT(id, 0);
  for (UserCB* u : fillers) {
    SDK_DelUserCB(u);
    SDK_ReleaseUserCB(u);
  }
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexLogin, LoginsRacingForTheLastPlaceLeaveOneIn) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const std::string ports = std::to_string(rec.http_port()) + ";" + std::to_string(rec.sim.port);
  // The logins all pass the count while one place is free, then meet again
  // at the user list once the lookup answers them together.
  constexpr int kRacers = 4;
  HeldLookups ddns(kRacers, R"({"result":0,"data":{"pl":"http;sdk","lp":")" + ports + R"(","np":")" + ports +
                                R"(","ip":"127.0.0.1","li":"127.0.0.1","sn":"SN1"}})");
  ASSERT_TRUE(ddns.ok());
  // Earlier logouts leave records that the keep-alive frees later: one freed
  // during the race would make a second place.
  ASSERT_TRUE(wait_until([] { return logged_out_users() == 0; }, 30s));
  std::vector<UserCB*> fillers;
  while (user_count() < SDK_MAX_USER_NUM - 1) {
    UserCB* u = nullptr;
    ASSERT_EQ(0u, SDK_AddUserCB(&u));
    fillers.push_back(u);
  }
  std::vector<int32_t> ids(kRacers, -1);
  std::vector<uint32_t> codes(kRacers, 0);
  std::vector<std::thread> racers;
  const std::string name = "front/" + ddns.base();
  for (int i = 0; i < kRacers; i++)
    racers.emplace_back([&, i] {
      tagSYRVEXDeviceInfo info{};
      ids[i] = SYRVEX_Login(name.c_str(), 0, "admin", kPassword, &info);
      codes[i] = SYRVEX_GetLastError();
    });
  for (auto& t : racers) t.join();
  std::vector<int32_t> in;
  for (int i = 0; i < kRacers; i++) {
    SCOPED_TRACE(i);
    if (ids[i] > 0) {
      in.push_back(ids[i]);
    } else {
      EXPECT_EQ(SYRVEX_E_NUM_MAX, codes[i]);
    }
  }
  EXPECT_EQ(1u, in.size());
  EXPECT_EQ(SDK_MAX_USER_NUM, user_count());
  EXPECT_EQ(1u, rec.sim.count(kLogin));
  for (int32_t id : in) EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  for (UserCB* u : fillers) {
    SDK_DelUserCB(u);
    SDK_ReleaseUserCB(u);
  }
}

TEST(SyrvexLogin, ManyLoginsAtOnceEachWithItsOwnCodes) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  // Fewer where threads run several times slower: the logins' own
  // time-outs are real and must not be what this test measures. Never more
  // than the connection table holds: each login's exchange takes a slot and
  // each accepted login keeps one, and a login finding the table full fails
  // to connect (17) instead of hearing its own answer.
  const int kThreads = pelora::testing::keeps_real_time() ? static_cast<int>(TUCL_MAX_CONN) : 16;
  std::vector<int32_t> ids(kThreads, -1);
  std::vector<uint32_t> codes(kThreads, 0);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      tagSYRVEXDeviceInfo info{};
      // Odd threads give a wrong password; even ones then fail a stop of their own.
      ids[i] = SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", i % 2 ? "wrong" : kPassword, &info);
      if (i % 2 == 0 && ids[i] > 0) SYRVEX_StopRealPlay(ids[i]);
      codes[i] = SYRVEX_GetLastError();
    });
  }
  for (auto& t : threads) t.join();
  std::set<int32_t> distinct;
  for (int i = 0; i < kThreads; i++) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_EQ(-1, ids[i]);
      EXPECT_EQ(101u, codes[i]);
    } else {
      EXPECT_GT(ids[i], 100000000);
      EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, codes[i]);
      distinct.insert(ids[i]);
    }
  }
  EXPECT_EQ(static_cast<size_t>(kThreads / 2), distinct.size());
  for (int32_t id : distinct) EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

TEST(SyrvexLogin, DdnsNameReachesTheRecorder) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const std::string ports = std::to_string(rec.http_port()) + ";" + std::to_string(rec.sim.port);
  pelora::cloudtest::CloudSim cloud(R"({"devices":{"front":{"data":{"pl":"http;sdk","lp":")" + ports +
                                    R"(","np":")" + ports + R"(","ip":"127.0.0.1","li":"127.0.0.1","sn":"SN1"}}}})");
  ASSERT_TRUE(cloud.ok());
  pelora::apitest::clear_log();  // earlier DDNS logins logged their lookups too
  tagSYRVEXDeviceInfo info{};
  const std::string name = "front/" + cloud.base();
  const int32_t id = SYRVEX_Login(name.c_str(), 0, "admin", kPassword, &info);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_NE(std::string::npos, cloud.requests().find("\"front\""));
  // Without an answer about the phone's public address the login goes on at the public one.
  EXPECT_EQ(1u, log_count("get nat info failed"));
  UserCB* user = nullptr;
  ASSERT_EQ(0u, SDK_FindUserCB(id, &user));
  EXPECT_EQ(0u, user->u32CloudFlag);
  SDK_ReleaseUserCB(user);
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));

  tagSYRVEXDeviceInfo none{};
  const std::string unknown = "back/" + cloud.base();
  EXPECT_EQ(-1, SYRVEX_Login(unknown.c_str(), 0, "admin", kPassword, &none));
  EXPECT_EQ(SYRVEX_E_DOMAIN_NOT_EXIST, SYRVEX_GetLastError());
}

TEST(SyrvexLoginCloud, ForwardedPortsThenTunnel) {
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  auto record = [&](const std::string& os, uint16_t nat_sdk) {
    return R"({"pl":"http;sdk;live","lp":"80;6060;7070","np":")" + std::to_string(rec.http_port()) + ";" +
           std::to_string(nat_sdk) + ";" + std::to_string(nat_sdk) +
           R"(","ip":"127.0.0.1","li":"127.0.0.1","du":"admin","dp":")" + kPasswordMd5 +
           R"(","n":"yard","sn":"SN-7","sip":"127.0.0.1","os":")" + os + R"("})";
  };
  pelora::cloudtest::Nginx account({{"m/yard", record("true", rec.sim.port)},
                                    {"m/shed", record("true", 0)},
                                    {"m/barn", record("false", rec.sim.port)}},
                                   {{"owner", "secret"}});
  ASSERT_TRUE(account.ok());
  ASSERT_EQ(0, SDK_CLOUD_SetServerURL(account.base().c_str()));

  tagSYRVEXCloudLoginInfo login{};
  snprintf(login.szUserName, sizeof(login.szUserName), "owner");
  snprintf(login.szPassword, sizeof(login.szPassword), "SeCret");
  snprintf(login.szDeviceName, sizeof(login.szDeviceName), "yard");
  login.dwT2UTimeout = 15;
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_LoginCloud(&login, &info);
  EXPECT_STREQ("secret", login.szPassword);
  ASSERT_GT(id, 100000000) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_EQ(1u, log_count("login upnp, device yard"));
  UserCB* user = nullptr;
  ASSERT_EQ(0u, SDK_FindUserCB(id, &user));
  EXPECT_EQ(1u, user->u32CloudFlag);
  EXPECT_EQ(rec.sim.port, user->u32LoginPort);
  SDK_ReleaseUserCB(user);
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  // The device's password never reaches a log line.
  EXPECT_EQ(0u, log_count(kPasswordMd5));

  struct Case {
    const char* device;
    uint32_t code;  // 0: left as it was
    const char* log;
  } cases[] = {
      // No forwarded sdk port: straight to the tunnel, which fails here
      // (this account service has no rendezvous).
      {"shed", 0, "login nat, device shed"},
      {"barn", SYRVEX_E_GET_LOCAL_IP_FAILED, "offline logincount"},
      {"nowhere", SYRVEX_E_GET_LOCAL_IP_FAILED, "get device info failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    pelora::apitest::clear_log();
    snprintf(login.szDeviceName, sizeof(login.szDeviceName), "%s", c.device);
    SDK_SetLastError(77);
    EXPECT_EQ(-1, SYRVEX_LoginCloud(&login, &info));
    EXPECT_EQ(c.code != 0 ? c.code : 77u, SYRVEX_GetLastError());
    EXPECT_EQ(1u, log_count(c.log));
    EXPECT_EQ(0u, log_count("login upnp, device"));
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SdkEnvironment);
  return RUN_ALL_TESTS();
}
