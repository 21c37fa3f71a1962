// The SOAP device path end to end: login, PTZ, presets and keep-alive
// against the simulated camera (pelora-camera-sim), live view against the
// camera's stream URI pointing at GStreamer's RTSP server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/play/xp_port.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_event_client.h"
#include "devsdk/src/soap/rm/mw_sdk_xp.h"
#include "player/rm/rm_test_util.h"
#include "tools/camera_sim/testing/camera_sim_process.h"

namespace {

using namespace std::chrono_literals;
using pelora::camsim::CameraSimProcess;
using pelora::testing::wait_until;

// One picture counter per player port. The decode callback increments it and the test polls it
// through wait_until, so each element is atomic.
std::atomic<uint32_t> g_pictures[XP_MAX_PORTS];
int32_t on_picture(uint32_t port, XP_PICTURE_DATA_S* pic, int32_t, uint32_t) {
  // Only pictures with a width count, and ports at or beyond XP_MAX_PORTS are ignored instead of
  // indexing past the array.
  if (port < XP_MAX_PORTS && pic != nullptr && pic->ulWidth > 0) ++g_pictures[port];
  return 0;
}

// g_mu guards both g_log and g_exceptions, which the SDK's callbacks fill while the test reads
// them.
std::mutex g_mu;
std::vector<std::string> g_log;
std::vector<std::pair<int32_t, int32_t>> g_exceptions;  // (type, user)
// Each line is kept as "<code> <text>", so tests can search the joined log for a substring such as
// credentials.
void on_log(uint32_t code, const char*, uint32_t, const char* text) {
  std::lock_guard<std::mutex> g(g_mu);
  g_log.push_back(std::to_string(code) + " " + text);
}
void on_exception(int32_t type, int32_t user, int32_t handle, void*) {
  std::lock_guard<std::mutex> g(g_mu);
  // Each exception reported in these tests is expected to carry handle 0; only the type and user
  // are kept for the asserts.
  EXPECT_EQ(handle, 0);
  g_exceptions.emplace_back(type, user);
}
// Lets the SDK's report thread deliver what was reported so far.
void settle_reports() { EXPECT_EQ(SDK_WaitAppReports(pelora::testing::scaled(10s).count()), 1); }
// Joins every logged line with newlines under the lock. It is used for failure messages and for
// checking that credentials never reached the log.
std::string all_log() {
  std::lock_guard<std::mutex> g(g_mu);
  std::string s;
  for (const auto& l : g_log) s += l + "\n";
  return s;
}

// One SDK context with the SOAP side started, for the whole suite.
class SoapPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Scramble settings are set before the context is allocated, and the player is initialised
    // before its port hooks are handed to the SDK.
    const MW_SDK_SCRAMBLE_S s = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&s);
    SDK_AllocContext();
    ASSERT_EQ(SDK_InitCommon(), 0u);
    ASSERT_EQ(XPlayer_Init(), 0u);
    SDK_SetPlayPortHooks(XPlayer_GetPort, XPlayer_FreePort);
    // The "soap.52000" range is narrowed to a single free TCP port before SOAP_Init, so the SOAP
    // side does not depend on a fixed port being free.
    pelora::set_port_range("soap.52000", {pelora::testing::free_port(SOCK_STREAM), 1});
    ASSERT_EQ(SOAP_Init(), 0u);
    // Every log sink slot points at on_log, so whatever log level a report uses, it lands in
    // g_log.
    for (auto& sink : SDK_GetContext()->pfnLogSink) sink = on_log;
    SYRVEX_SetExceptionCallBack(0, nullptr, on_exception, nullptr);
  }
  // Only the event server is stopped here. The context, the player and the SOAP side stay up for
  // the rest of the process.
  static void TearDownTestSuite() { MW_SDK_EVENT_StopServer(); }

  // A user record logged in at the simulated camera.
  UserCB* login(int32_t* id = nullptr) {
    UserCB* user = nullptr;
    // The record is pushed to users_ even when the login fails, so TearDown still deletes and
    // releases it.
    EXPECT_EQ(SDK_AddUserCB(&user), 0u);
    user->u32Protocol = SDK_PROTOCOL_SOAP;
    tagSYRVEXDeviceInfo info{};
    const int32_t lUserID = SOAP_Login("127.0.0.1", cam_.port, "admin", "admin", user, &info);
    // SOAP login IDs come from the shared counter above 100000000. The last error is printed when
    // one is not.
    EXPECT_GT(lUserID, 100000000) << SYRVEX_GetLastError();
    if (id != nullptr) *id = lUserID;
    users_.push_back(user);
    return user;
  }

  std::vector<std::string> requests(const std::string& op) { return cam_.requests(op); }

  void TearDown() override {
    // Each record is removed from the user list before it is released. The camera simulator is
    // stopped after the users are gone.
    for (UserCB* u : users_) {
      SDK_DelUserCB(u);
      SDK_ReleaseUserCB(u);
    }
    cam_.stop();
  }

  // A fresh simulator per test, so injected faults and request logs never cross tests. Its stream
  // URI names port 554, which the live-view test replaces through usMediaPort.
  CameraSimProcess cam_{{"--stream-uri", "rtsp://127.0.0.1:554/live"}};
  std::vector<UserCB*> users_;
};

TEST_F(SoapPath, LoginGivesSharedIdsDeviceInfoAndTheReportedLocalAddress) {
  int32_t id = 0;
  UserCB* user = login(&id);
  ASSERT_GT(id, 100000000);
  // The ID range is (100000000, 200000000].
  EXPECT_LE(id, 200000000);
  EXPECT_EQ(user->lUserID, id);
  EXPECT_STREQ(user->pstSoap->szLocalAddr, "127.0.0.1");
  EXPECT_EQ(user->u32LocalAddr, 0x7F000001u);
  ASSERT_EQ(requests("SDK-GetCapability").size(), 1u);
  // Exactly one capability request per login, carrying type=2 and len=4096.
  EXPECT_NE(requests("SDK-GetCapability")[0].find("type=2 len=4096"), std::string::npos);

  // Device information: bytes 2..12 fixed, the others as the caller left them.
  UserCB* other = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&other), 0u);
  users_.push_back(other);
  tagSYRVEXDeviceInfo info;
  // 0xEE marks bytes that the login leaves alone, so the loop below can tell written bytes from
  // untouched ones.
  std::memset(&info, 0xEE, sizeof info);
  // The counter is shared with VMP logins and wraps after 200000000.
  SDK_GetContext()->stUserList.u32Counter.store(200000000u);
  // With the counter at the top of the range, the next ID wraps to the bottom: 100000001.
  EXPECT_EQ(SOAP_Login("127.0.0.1", cam_.port, "admin", "admin", other, &info), 100000001);
  const auto* b = reinterpret_cast<const uint8_t*>(&info);
  // Bytes 0, 1 and 13 keep 0xEE. Bytes 2 to 12 must hold the values the login writes.
  const uint8_t want[13] = {0xEE, 0xEE, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 13; i++) EXPECT_EQ(b[i], want[i]) << i;
  EXPECT_EQ(b[13], 0xEE);
}

TEST_F(SoapPath, ACameraReportingNoAddressKeepsTheRoutesAddress) {
  CameraSimProcess quiet({"--reported-address", "0.0.0.0"});
  UserCB* user = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&user), 0u);
  users_.push_back(user);
  user->u32LocalAddr = 0x7F000001u;  // found for the route before the login
  tagSYRVEXDeviceInfo info{};
  ASSERT_GT(SOAP_Login("127.0.0.1", quiet.port, "admin", "admin", user, &info), 0);
  EXPECT_EQ(user->u32LocalAddr, 0x7F000001u);
  EXPECT_STREQ(user->pstSoap->szLocalAddr, "127.0.0.1");
}

TEST_F(SoapPath, LoginFailuresSetTheirCodes) {
  UserCB* user = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&user), 0u);
  users_.push_back(user);
  tagSYRVEXDeviceInfo info{};
  // Each case gives an optional fault to inject before the login, the password to use, and the
  // last-error value expected after the failed login.
  const struct {
    const char* fault;  // control command before the login, or null
    const char* password;
    uint32_t error;
  } cases[] = {
      {nullptr, "wrong", SDK_SoapErrToSdk(460)},
      {"fault SDK-Login SOAP-ENC:sdk user full", "admin", SDK_SoapErrToSdk(458)},
      {"fault SDK-GetCapability SOAP-ENC:CommonFail", "admin", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // "clear" removes the previous case's fault first, so each case sees only its own.
    ASSERT_EQ(cam_.control("clear"), "ok\n");
    if (c.fault != nullptr) {
      ASSERT_EQ(cam_.control(c.fault), "ok\n");
    }
    EXPECT_EQ(SOAP_Login("127.0.0.1", cam_.port, "admin", c.password, user, &info), -1);
    EXPECT_EQ(SYRVEX_GetLastError(), c.error);
  }
  // A null address fails without reaching the camera, with last error 5.
  EXPECT_EQ(SOAP_Login(nullptr, cam_.port, "admin", "admin", user, &info), -1);
  EXPECT_EQ(SYRVEX_GetLastError(), 5u);
}

TEST_F(SoapPath, PtzCommandsArriveAsTheTableSays) {
  UserCB* user = login();
  // command, stop and speed are passed to SOAP_PTZControl as they are. sent is the text expected
  // after "channel=1 " in the single request that results.
  const struct {
    uint32_t command, stop, speed;
    const char* sent;  // null: nothing is sent
  } cases[] = {
      {0x0402, 0, 5, "cmd=1026 p1=0 p2=5 p3=0"},  {0x0704, 0, 3, "cmd=1796 p1=3 p2=3 p3=0"},
      {0x0502, 0, 4, "cmd=1282 p1=4 p2=0 p3=0"},  {0x0102, 0, 7, "cmd=258 p1=0 p2=0 p3=0"},
      {0x0403, 0, 5, "cmd=2305 p1=0 p2=0 p3=0"},  {0x0A02, 0, 5, "cmd=2562 p1=0 p2=0 p3=0"},
      {0x0704, 1, 3, "cmd=2305 p1=0 p2=0 p3=0"},  {0x0601, 0, 5, nullptr},
      {0x0E01, 0, 5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The request count is taken before each call, so a case with no sent text proves that nothing
    // at all was sent.
    const size_t before = requests("SDK-PtzCommand").size();
    EXPECT_EQ(SOAP_PTZControl(1, c.command, c.stop, c.speed, user), 0u);
    const auto sent = requests("SDK-PtzCommand");
    if (c.sent == nullptr) {
      EXPECT_EQ(sent.size(), before);
    } else {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_NE(sent.back().find(std::string("channel=1 ") + c.sent), std::string::npos) << sent.back();
    }
  }
  ASSERT_EQ(cam_.control("fault SDK-PtzCommand SOAP-ENC:InputParamInvalid"), "ok\n");
  // The camera's fault is both the call's result and the last error, 358 here.
  EXPECT_EQ(SOAP_PTZControl(1, 0x0402, 0, 5, user), 358u);
  EXPECT_EQ(SYRVEX_GetLastError(), 358u);
}

TEST_F(SoapPath, PresetsAreOnvifCalls) {
  UserCB* user = login();
  // Modes 0, 2 and 1 each send one of SetPreset, GotoPreset and RemovePreset, in that order. Mode
  // 3 is accepted and returns 0.
  EXPECT_EQ(SOAP_PTZPreset(1, 0, 7, user), 0u);
  EXPECT_EQ(SOAP_PTZPreset(1, 2, 7, user), 0u);
  EXPECT_EQ(SOAP_PTZPreset(1, 1, 7, user), 0u);
  EXPECT_EQ(SOAP_PTZPreset(1, 3, 7, user), 0u);  // nothing
  const auto set = requests("SetPreset"), go = requests("GotoPreset"), rm = requests("RemovePreset");
  ASSERT_EQ(set.size(), 1u);
  ASSERT_EQ(go.size(), 1u);
  ASSERT_EQ(rm.size(), 1u);
  // Preset index 7 appears in the requests as token "7ld", and setting a preset names profile
  // media_profile1.
  EXPECT_NE(set[0].find("profile=media_profile1 token=7ld"), std::string::npos) << set[0];
  EXPECT_NE(go[0].find("token=7ld"), std::string::npos);
  // Going to a preset that is gone is the camera's fault, passed on.
  EXPECT_NE(SOAP_PTZPreset(1, 2, 7, user), 0u);
  EXPECT_EQ(SOAP_StopVoiceTalk(user), 0u);
  EXPECT_EQ(requests("SDK-StopVoiceTalk").size(), 1u);
  // A null user is refused with 358.
  EXPECT_EQ(SOAP_StopVoiceTalk(nullptr), 358u);
}

TEST_F(SoapPath, LiveViewOfMediaProfile2InBothLinkModes) {
  REQUIRE_GST();
  rmtest::GstServer server("admin", "admin", 60, "digest", true, true);
  ASSERT_TRUE(server.ready()) << server.log();
  UserCB* user = login();
  user->usMediaPort = server.port();  // the URI's port becomes the user's RTSP port

  // Link mode 0 asks for a UDP URI and mode 1 for a TCP URI. Stream type 2 selects token_sub.
  for (uint32_t link : {0u, 1u}) {
    SCOPED_TRACE(link);
    LiveNode* live = nullptr;
    ASSERT_EQ(SDK_AddLiveCB(user, &live), 0u);
    live->u32StreamType = 2;
    live->u32LinkMode = link;
    live->lRtspSessionNo = -1;
    live->u32LocalAddr = user->u32LocalAddr;
    const uint32_t port = live->u32PlayPort;
    // The picture callback is bound to this live record's play port before the play starts, so the
    // first pictures are counted too.
    ASSERT_EQ(XPlayer_SetDecodeVideoMediaDataCB(port, on_picture, 1, 0), 0u);
    const size_t uris = requests("GetStreamUri").size();
    int32_t handle = -1;
    ASSERT_EQ(SOAP_RealPlay(user, live, &handle), 0u) << server.log() << all_log();
    EXPECT_EQ(handle, live->lPlayHandle);
    EXPECT_GE(handle, 1);
    EXPECT_LT(handle, 200000000);
    const auto uri = requests("GetStreamUri");
    ASSERT_EQ(uri.size(), uris + 1);
    EXPECT_NE(uri.back().find(std::string("token=token_sub protocol=") + (link == 0 ? "UDP" : "TCP")),
              std::string::npos)
        << uri.back();
    if (link == 0) {
      // In UDP mode the local receive port lies in 53000..53999.
      EXPECT_GE(live->u32LocalPort, 53000u);
      EXPECT_LE(live->u32LocalPort, 53999u);
    }
    // Ten decoded pictures within 20 s show that media really flows, not just that the RTSP setup
    // succeeded.
    EXPECT_TRUE(wait_until([&] { return g_pictures[port].load() >= 10; }, 20s)) << g_pictures[port].load();
    const int teardowns = server.count("REQ TEARDOWN");
    EXPECT_EQ(SOAP_StopRealPlay(user, live), 0u);
    // Stopping sends exactly one TEARDOWN to the RTSP server.
    EXPECT_EQ(server.count("REQ TEARDOWN"), teardowns + 1);
    const uint32_t seen = g_pictures[port].load();
    // After the stop, no more than two further pictures may arrive within 300 ms, which allows for
    // frames already in flight.
    EXPECT_FALSE(wait_until([&] { return g_pictures[port].load() > seen + 2; }, 300ms));
    // Closed but still the record's: no other live view can be given the
    // number while the stream callback may still find this record.
    ASSERT_NE(XXPlayer_GetPortInfo(port), nullptr);
    EXPECT_EQ(XXPlayer_GetPortInfo(port)->ulUsage, 0u);
    // The handle is copied before the release, and the delete goes by handle. Only after the
    // delete is the player port freed.
    const int32_t h = live->lPlayHandle;
    SDK_ReleaseLiveCB(live);
    SDK_DelLiveCB(h);
    EXPECT_EQ(XXPlayer_GetPortInfo(port), nullptr);
  }
  // The credentials went into the URI for RTSP, never into a log line.
  const std::string log = all_log();
  EXPECT_EQ(log.find("admin:admin"), std::string::npos);
  // One SETUP per link mode.
  EXPECT_EQ(server.count("REQ SETUP"), 2);
}

TEST_F(SoapPath, LiveViewRefusals) {
  UserCB* user = login();
  LiveNode* live = nullptr;
  // One live record is reused across all refusals, so no failed start may leave it unusable.
  ASSERT_EQ(SDK_AddLiveCB(user, &live), 0u);
  live->lRtspSessionNo = -1;
  live->u32LocalAddr = user->u32LocalAddr;
  int32_t handle = -1;
  const struct {
    uint32_t stream, link;
    uint32_t code;
    size_t uri_calls;  // GetStreamUri requests the start makes
  } cases[] = {
      {4, 0, 358, 0},  // no such profile index: refused in the ONVIF client
      {2, 2, 358, 1},  // link mode 2 once the URI was fetched, before any RTSP
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    live->u32StreamType = c.stream;
    live->u32LinkMode = c.link;
    const size_t before = requests("GetStreamUri").size();
    // uri_calls tells where the refusal happens. Stream type 4 fails before any GetStreamUri,
    // while link mode 2 fails after exactly one.
    EXPECT_EQ(SOAP_RealPlay(user, live, &handle), c.code);
    EXPECT_EQ(requests("GetStreamUri").size(), before + c.uri_calls);
  }
  // A camera without the profile passes the ONVIF client's code on.
  ASSERT_EQ(cam_.control("profiles media_profile1=token_main"), "ok\n");
  live->u32StreamType = 2;
  live->u32LinkMode = 0;
  EXPECT_EQ(SOAP_RealPlay(user, live, &handle), MW_SDK_ERR_NO_PROFILE);
  // An RTSP server that is not there: the glue's code, nothing logged with credentials.
  ASSERT_EQ(cam_.control("clear"), "ok\n");
  ASSERT_EQ(cam_.control("profiles media_profile2=token_sub"), "ok\n");
  // A free port has nothing listening on it, so the RTSP connection fails and the play glue's own
  // code comes back.
  user->usMediaPort = static_cast<uint16_t>(pelora::testing::free_port(SOCK_STREAM));
  EXPECT_EQ(SOAP_RealPlay(user, live, &handle), MW_SDK_XP_ERR_STREAM);
  EXPECT_EQ(all_log().find("admin:admin"), std::string::npos);
  // Both a null user and a null handle pointer are refused with 358.
  EXPECT_EQ(SOAP_RealPlay(nullptr, live, &handle), 358u);
  EXPECT_EQ(SOAP_RealPlay(user, live, nullptr), 358u);
  const int32_t h = live->lPlayHandle;
  SDK_ReleaseLiveCB(live);
  SDK_DelLiveCB(h);
}

// Keep-alive on a driven clock: three failed cycles log out in the third;
// a gap of 46 s between cycles logs out at once, 45 s does not.
TEST_F(SoapPath, KeepAliveFailuresAndGaps) {
  // The suite's RTSP engine thread may still be reading this clock when the
  // test puts the system clock back, so it outlives the test.
  static pelora::ManualClock clock;
  // The scoped clock swaps the driven clock in for this test's duration only.
  pelora::ScopedClock scoped(clock);
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_exceptions.clear();
  }
  int32_t id = 0;
  UserCB* user = login(&id);
  // A healthy cycle sends one keep-alive and leaves the failure count at 0.
  SOAP_KeepAliveTask(user);
  EXPECT_EQ(requests("SDK-UserKeepAlive").size(), 1u);
  EXPECT_EQ(user->pstSoap->u32KeepAliveFail, 0u);

  ASSERT_EQ(cam_.control("fault SDK-UserKeepAlive SOAP-ENC:CommonFail"), "ok\n");
  for (uint32_t cycle = 1; cycle <= 3; cycle++) {
    clock.advance(15000);
    SOAP_KeepAliveTask(user);
    // Each failing cycle sends three keep-alive requests, so after cycle n the total is 1 + 3n,
    // for example 10 after the third.
    EXPECT_EQ(requests("SDK-UserKeepAlive").size(), 1u + 3 * cycle);
    settle_reports();
    std::lock_guard<std::mutex> g(g_mu);
    // The exception is reported only in the third failing cycle. Before it, the failure count
    // equals the cycle number.
    EXPECT_EQ(g_exceptions.size(), cycle == 3 ? 1u : 0u);
    if (cycle < 3) {
      EXPECT_EQ(user->pstSoap->u32KeepAliveFail, cycle);
    }
  }
  EXPECT_EQ(user->pstSoap->u32LoggedOut.load(), 1u);
  EXPECT_EQ(requests("SDK-Logout").size(), 1u);
  {
    std::lock_guard<std::mutex> g(g_mu);
    ASSERT_EQ(g_exceptions.size(), 1u);
    // The logout is reported as type 0x8000 with the user's login ID.
    EXPECT_EQ(g_exceptions[0], std::make_pair(0x8000, id));
  }
  EXPECT_NE(all_log().find("IPC keep alive fail and to logout"), std::string::npos);

  ASSERT_EQ(cam_.control("clear"), "ok\n");
  for (int64_t gap : {45, 46}) {
    SCOPED_TRACE(gap);
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_exceptions.clear();
    }
    int32_t other_id = 0;
    UserCB* other = login(&other_id);
    // The first call sets the cycle's starting time. The second call comes gap seconds later on
    // the driven clock.
    SOAP_KeepAliveTask(other);
    const size_t sent = requests("SDK-UserKeepAlive").size();
    clock.advance(gap * 1000);
    SOAP_KeepAliveTask(other);
    settle_reports();
    std::lock_guard<std::mutex> g(g_mu);
    // With a 45 s gap one keep-alive is sent normally. With 46 s the user is logged out at once,
    // without sending, and the exception names that user.
    if (gap == 45) {
      EXPECT_EQ(requests("SDK-UserKeepAlive").size(), sent + 1);
      EXPECT_TRUE(g_exceptions.empty());
    } else {
      EXPECT_EQ(requests("SDK-UserKeepAlive").size(), sent);  // nothing sent
      ASSERT_EQ(g_exceptions.size(), 1u);
      EXPECT_EQ(g_exceptions[0].second, other_id);
      EXPECT_EQ(other->pstSoap->u32LoggedOut.load(), 1u);
    }
  }
}

// Reads the first run of digits within the first count characters. Examples: "ab123cd" with count
// 4 scans only "ab12" and gives 12, "12x34" stops at the x and gives 12, and count 0 or a null
// text gives 0.
TEST(SoapNumbers, FirstDigitRunWithinTheCount) {
  const struct {
    const char* text;
    int32_t count;
    uint32_t value;
  } cases[] = {
      {"ab123cd", 8, 123}, {"ab123cd", 4, 12},  {"abcdefgh9", 8, 0}, {"", 8, 0},
      {"12x34", 8, 12},     {"  0042  ", 8, 42}, {"7", 0, 0},         {nullptr, 8, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SDK_GetNumFromStr(c.text, c.count), c.value) << (c.text ? c.text : "null");
}

}  // namespace
