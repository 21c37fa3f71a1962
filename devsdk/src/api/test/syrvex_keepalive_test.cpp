// Keep-alive of logins made through the public interface, on a driven clock:
// a silent recorder is torn down locally in the third failed cycle, a gap of
// 46 s between cycles logs out at once and 45 s does not; a logged-out user
// is freed by the next cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "devsdk/src/t2u/sdk_t2u.h"
#include "devsdk/src/vmp_link/VMP_IF.h"

namespace {

using namespace std::chrono_literals;
using pelora::apitest::kPassword;
using pelora::apitest::Recorder;
using pelora::apitest::user_count;
using pelora::testing::wait_until;

constexpr int kKeepAlive = 2;
constexpr int kLogout = 1;

pelora::ManualClock g_clock;

std::mutex g_mu;
std::vector<std::vector<int32_t>> g_exceptions;

void OnException(int32_t type, int32_t user, int32_t handle, void* word) {
  std::lock_guard<std::mutex> l(g_mu);
  g_exceptions.push_back({type, user, handle, static_cast<int32_t>(reinterpret_cast<intptr_t>(word))});
}

size_t exceptions() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_exceptions.size();
}

// Moves the clock in steps until `pred` holds (20 s of real time at most).
bool drive_until(const std::function<bool()>& pred, int64_t step_ms = 250) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_clock.advance(step_ms);
    std::this_thread::sleep_for(3ms);
  }
  return true;
}

class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pelora::set_clock(&g_clock);
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&scramble);
    ASSERT_EQ(TRUE, SYRVEX_Init());
    ASSERT_EQ(TRUE, SYRVEX_SetExceptionCallBack(0, nullptr, OnException, reinterpret_cast<void*>(9)));
  }
  void TearDown() override {
    SDK_Cleanup();
    pelora::set_clock(nullptr);
  }
};

int32_t login(Recorder& rec) {
  tagSYRVEXDeviceInfo info{};
  return SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
}

}  // namespace

TEST(SyrvexKeepAlive, SilentRecorderIsLostInTheThirdCycle) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec);
  ASSERT_GT(id, 0);
  tagSYRVEXPreviewInfo p{};
  p.dwChannelID = 1;
  p.dwStreamType = 1;
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  ASSERT_GT(handle, 0);
  rec.sim.control("silent 2");
  ASSERT_TRUE(drive_until([] { return exceptions() > 0; }));
  {
    std::lock_guard<std::mutex> l(g_mu);
    ASSERT_EQ(1u, g_exceptions.size());
    EXPECT_EQ((std::vector<int32_t>{SYRVEX_EXCEPTION_DEVICE_LOST, id, 0, 9}), g_exceptions[0]);
  }
  EXPECT_EQ(9u, rec.sim.count(kKeepAlive));  // three cycles of three attempts
  EXPECT_EQ(0u, rec.sim.count(kLogout));     // torn down locally
  // Its live view went with it.
  EXPECT_EQ(FALSE, SYRVEX_StopRealPlay(handle));
  EXPECT_EQ(SYRVEX_E_LIVE_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(-1, SYRVEX_RealPlay(id, &p, nullptr, nullptr));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  // The next cycle frees the record.
  ASSERT_TRUE(drive_until([] { return user_count() == 0; }));
}

TEST(SyrvexKeepAlive, GapOf46SecondsLogsOutAnd45DoesNot) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec);
  ASSERT_GT(id, 0);
  // The clock moves in single jumps only, so every cycle starts exactly at a
  // jump's end: the first one a period after the start-up. Each jump waits
  // for the cycle it started to end, so no request is left waiting on time.
  uint64_t runs = SDK_KeepAliveRuns();
  g_clock.advance(15000);
  ASSERT_TRUE(wait_until([&] { return SDK_KeepAliveRuns() > runs; }, 10s));
  ASSERT_EQ(1u, rec.sim.count(kKeepAlive));
  // The clock is moved to exactly `gap` seconds after the previous cycle:
  // the keep-alive thread, long due, starts its next cycle right then.
  auto advance_to_gap = [&](int64_t gap) {
    UserCB* user = nullptr;
    ASSERT_EQ(0u, SDK_FindUserCB(id, &user));
    const int64_t last = user->llLastKeepAliveSec;
    SDK_ReleaseUserCB(user);
    g_clock.advance((last + gap) * 1000 - g_clock.wall_ms());
  };
  runs = SDK_KeepAliveRuns();
  advance_to_gap(45);
  ASSERT_TRUE(wait_until([&] { return SDK_KeepAliveRuns() > runs; }, 10s));
  EXPECT_EQ(2u, rec.sim.count(kKeepAlive));
  EXPECT_EQ(0u, exceptions());
  advance_to_gap(46);
  ASSERT_TRUE(wait_until([] { return exceptions() > 0; }, 10s));
  {
    std::lock_guard<std::mutex> l(g_mu);
    EXPECT_EQ((std::vector<int32_t>{SYRVEX_EXCEPTION_DEVICE_LOST, id, 0, 9}), g_exceptions[0]);
  }
  EXPECT_EQ(2u, rec.sim.count(kKeepAlive));  // nothing sent in the lost cycle
  EXPECT_EQ(FALSE, SYRVEX_Logout(id));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
}

TEST(SyrvexKeepAlive, LoggedOutUserIsFreedByTheNextCycle) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec);
  ASSERT_GT(id, 0);
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  EXPECT_EQ(1u, user_count());  // still listed, marked
  ASSERT_TRUE(drive_until([] { return user_count() == 0; }));
  EXPECT_EQ(0u, exceptions());
}

TEST(SyrvexKeepAlive, FailingCameraIsLoggedOutInTheThirdCycle) {
  pelora::apitest::Camera camera(554);
  ASSERT_TRUE(camera.ok());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", camera.http_port(), "admin", "admin", &info);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  ASSERT_EQ("ok\n", camera.cam.control("fault SDK-UserKeepAlive SOAP-ENC:CommonFail"));
  ASSERT_TRUE(drive_until([] { return exceptions() > 0; }));
  {
    std::lock_guard<std::mutex> l(g_mu);
    ASSERT_EQ(1u, g_exceptions.size());
    EXPECT_EQ((std::vector<int32_t>{SYRVEX_EXCEPTION_DEVICE_LOST, id, 0, 9}), g_exceptions[0]);
  }
  EXPECT_EQ(9u, camera.cam.requests("SDK-UserKeepAlive").size());
  // A camera goes through the logout, request included.
  EXPECT_EQ(1u, camera.cam.requests("SDK-Logout").size());
  ASSERT_TRUE(drive_until([] { return user_count() == 0; }));
  EXPECT_EQ(1u, exceptions());
}

// A recorder reached through the cloud tunnel and lost to its keep-alive:
// the app's logout is refused for the lost user, so the tunnel (its threads
// and sockets once connected) must end when the next cycle frees the user.
TEST(SyrvexKeepAlive, LostUserEndsItsTunnelWhenFreed) {
  Recorder rec({"--no-media"});
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec);
  ASSERT_GT(id, 0);
  const uint32_t tunnels = SDK_T2U_Live();
  UserCB* user = nullptr;
  ASSERT_EQ(0u, SDK_FindUserCB(id, &user));
  // What a login through the tunnel leaves in the record.
  user->pvTunnel = SDK_T2U_Create();
  user->u32CloudFlag = 1;
  SDK_ReleaseUserCB(user);
  ASSERT_EQ(tunnels + 1, SDK_T2U_Live());

  const size_t before = exceptions();
  rec.sim.control("silent 2");
  ASSERT_TRUE(drive_until([&] { return exceptions() > before; }));
  EXPECT_EQ(FALSE, SYRVEX_Logout(id));
  ASSERT_TRUE(drive_until([] { return user_count() == 0; }));
  EXPECT_EQ(tunnels, SDK_T2U_Live()) << "the lost user's tunnel outlived it";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SdkEnvironment);
  return RUN_ALL_TESTS();
}
