// VMP live view against the simulated recorder: a start returns a live
// handle and the recorder's pictures reach the app's callback under that
// handle (UDP and interleaved TCP media); stop sends the stop request and
// closes the port; a failed port stops the device stream; a refused start
// opens nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/play/xp_port.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "devsdk/src/vmp_live/vmp_live.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

struct Seen {
  std::mutex mu;
  std::vector<int32_t> handles;
  std::vector<uint32_t> users;
  std::vector<std::vector<int32_t>> exceptions;
  size_t pictures() {
    std::lock_guard<std::mutex> l(mu);
    return handles.size();
  }
  size_t exception_count() {
    std::lock_guard<std::mutex> l(mu);
    return exceptions.size();
  }
};
Seen* g_seen = nullptr;

int32_t AppPicture(int32_t lPlayHandle, XP_PICTURE_DATA_S* p, uint32_t user, uint32_t) {
  EXPECT_EQ(640u, p->ulWidth);
  EXPECT_EQ(360u, p->ulHeight);
  std::lock_guard<std::mutex> l(g_seen->mu);
  g_seen->handles.push_back(lPlayHandle);
  g_seen->users.push_back(user);
  return 0;
}

void AppException(int32_t type, int32_t user, int32_t handle, void*) {
  std::lock_guard<std::mutex> l(g_seen->mu);
  g_seen->exceptions.push_back({type, user, handle});
}

class VmpLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(0u, XPlayer_Init());
    SDK_VmpLiveInit();
  }
  void SetUp() override {
    if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    g_seen = &seen_;
    // Local media ports of this test only, so that tests run side by side.
    const uint16_t media = pelora::testing::free_port_pair();
    // A short run of ports: one taken by a neighbour in between still leaves others.
    pelora::set_port_range("devsdk.live", {media, 64});
    SDK_AllocContext();
    ASSERT_EQ(0u, SDK_InitCommon());
    ASSERT_EQ(0u, SDK_StartMsgRecv());
    SYRVEX_SetExceptionCallBack(0, nullptr, AppException, nullptr);
    tagSYRVEXDeviceInfo info{};
    user_id_ = SDK_VMPLoginDevice("127.0.0.1", sim_.port, "admin", "admin", &info);
    ASSERT_GT(user_id_, 0);
    ASSERT_EQ(0u, SDK_FindUserCB(user_id_, &user_));
  }
  void TearDown() override {
    if (user_ != nullptr) {
      SDK_CloseAlarmConn(user_);
      SDK_ReleaseUserCB(user_);
    }
    if (SDK_GetContext() != nullptr) {
      SDK_StopMsgRecv();
      SDK_DestroyContext();
    }
    g_seen = nullptr;
  }
  // Starts channel 1 with the given link mode; the live record or null.
  LiveNode* Start(uint32_t link_mode, int32_t* handle, uint32_t* code) {
    LiveNode* live = nullptr;
    EXPECT_EQ(0u, SDK_AddLiveCB(user_, &live));
    if (live == nullptr) return nullptr;
    live->u32Channel = 1;
    live->u32StreamType = 1;
    live->u32LinkMode = link_mode;
    live->astCB[SDK_LIVE_CB_VIDEO].pfnCallBack = reinterpret_cast<void*>(AppPicture);
    EXPECT_EQ(0u, XPlayer_SetBufferParam(live->u32PlayPort, 500, 300));
    EXPECT_EQ(0u, XPlayer_SetDecodeVideoMediaDataCB(live->u32PlayPort, SDK_LiveDecodeVideoCB, 1, 77));
    *code = VMP_RealPlay(user_, live, user_->szDevIp, static_cast<uint16_t>(user_->u32LoginPort), handle);
    return live;
  }
  void Remove(LiveNode* live) {
    const int32_t handle = live->lPlayHandle;
    SDK_ReleaseLiveCB(live);
    SDK_DelLiveCB(handle);
  }
  // The recorder with media on one channel.
  pelora::vmpsim::SimProcess sim_{std::vector<std::string>{"--channels", "1"}};
  Seen seen_;
  int32_t user_id_ = -1;
  UserCB* user_ = nullptr;
};

}  // namespace

TEST_F(VmpLive, PicturesCarryTheLiveHandleAndStopClosesThePort) {
  for (const uint32_t link_mode : {0u, 1u}) {
    SCOPED_TRACE(link_mode == 0 ? "UDP" : "TCP");
    int32_t handle = -1;
    uint32_t code = 99;
    LiveNode* live = Start(link_mode, &handle, &code);
    ASSERT_NE(nullptr, live);
    ASSERT_EQ(0u, code);
    EXPECT_GT(handle, 200000000);
    EXPECT_LE(handle, 300000000);
    const uint32_t port = live->u32PlayPort;
    ASSERT_TRUE(wait_until([&] { return seen_.pictures() >= 10; }, 20s)) << sim_.out();
    const size_t stops = sim_.count(102);
    EXPECT_EQ(0u, VMP_StopRealPlay(user_, live));
    EXPECT_EQ(stops + 1, sim_.count(102));
    EXPECT_EQ(0u, XXPlayer_GetPortInfo(port)->ulUsage);  // closed, still reserved by the record
    EXPECT_EQ(0u, seen_.exception_count());  // the device ending its media on a stop is no failure
    {
      std::lock_guard<std::mutex> l(seen_.mu);
      for (int32_t h : seen_.handles) ASSERT_EQ(handle, h);  // never the port number
      for (uint32_t u : seen_.users) ASSERT_EQ(77u, u);
      seen_.handles.clear();
      seen_.users.clear();
    }
    Remove(live);
    EXPECT_EQ(nullptr, XXPlayer_GetPortInfo(port));
  }
}

// The media connection fails under a running port: the device is told to
// stop its stream and the app hears exception 400 with the live handle.
TEST_F(VmpLive, PortFailureStopsTheDeviceStream) {
  int32_t handle = -1;
  uint32_t code = 99;
  LiveNode* live = Start(1, &handle, &code);
  ASSERT_NE(nullptr, live);
  ASSERT_EQ(0u, code);
  ASSERT_TRUE(wait_until([&] { return seen_.pictures() >= 3; }, 20s)) << sim_.out();
  const size_t stops = sim_.count(102);
  XP_PORT_S* p = XXPlayer_GetPortInfo(live->u32PlayPort);
  ASSERT_NE(nullptr, p);
  ::shutdown(p->stNet.sock, SHUT_RD);  // the receive now sees the connection end
  ASSERT_TRUE(wait_until([&] { return seen_.exception_count() >= 1; }, 10s));
  EXPECT_EQ(stops + 1, sim_.count(102));
  {
    std::lock_guard<std::mutex> l(seen_.mu);
    EXPECT_EQ((std::vector<int32_t>{400, user_id_, handle}), seen_.exceptions[0]);
  }
  EXPECT_EQ(0u, VMP_StopRealPlay(user_, live));  // the device no longer knows the stream: still a clean stop
  Remove(live);
}

TEST_F(VmpLive, RefusedStartOpensNoPort) {
  ASSERT_NE(std::string::npos, sim_.control("refuse 50301 100").find("ok"));
  int32_t handle = -1;
  uint32_t code = 0;
  LiveNode* live = Start(0, &handle, &code);
  ASSERT_NE(nullptr, live);
  EXPECT_EQ(151u, code);
  EXPECT_EQ(-1, handle);
  EXPECT_EQ(0u, XXPlayer_GetPortInfo(live->u32PlayPort)->ulUsage);
  Remove(live);
}

// Talk stop is one request of type 105 for the talk; the device's own
// result comes back untranslated for the caller.
TEST_F(VmpLive, TalkStopSendsItsRequest) {
  const uint32_t rc = VMP_StopVoiceCom(user_, 1234);
  EXPECT_EQ(1u, sim_.count(105));
  EXPECT_GT(rc, 50000u);  // the simulated recorder has no talk
  EXPECT_EQ(5u, VMP_StopVoiceCom(nullptr, 1));
}

// The play port cannot bind its media port: the start fails with the
// translated player code and the device is told to stop the stream it had
// just assigned.
TEST_F(VmpLive, PortThatCannotOpenStopsTheDeviceHalf) {
  LiveNode* live = nullptr;
  ASSERT_EQ(0u, SDK_AddLiveCB(user_, &live));
  live->u32Channel = 1;
  live->u32StreamType = 1;
  live->u32LinkMode = 0;
  const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(live->u32LocalPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a));
  int32_t handle = -1;
  const uint32_t rc = VMP_RealPlay(user_, live, user_->szDevIp, static_cast<uint16_t>(user_->u32LoginPort), &handle);
  ::close(taken);
  EXPECT_NE(0u, rc);
  EXPECT_EQ(-1, handle);
  EXPECT_EQ(1u, sim_.count(100));
  EXPECT_EQ(1u, sim_.count(102));
  EXPECT_EQ(0u, XXPlayer_GetPortInfo(live->u32PlayPort)->ulUsage);
  SDK_ReleaseLiveCB(live);
  SDK_DelLiveCB(0);
}

// A recorder slow to answer a start still carries it out: its stream is
// open although the start gave up (19) before the reply came. The reply
// that comes late names the stream, and the stream is stopped there, so the
// recorder does not serve a stream nobody plays until the session ends.
TEST_F(VmpLive, StartAnsweredAfterItsTimeOutLeavesNoStreamAtTheRecorder) {
  ASSERT_EQ("ok\n", sim_.control("hold 100"));
  int32_t handle = -1;
  uint32_t code = 0;
  LiveNode* live = Start(0, &handle, &code);
  ASSERT_NE(nullptr, live);
  EXPECT_EQ(19u, code);
  EXPECT_EQ(-1, handle);
  EXPECT_EQ(0u, XXPlayer_GetPortInfo(live->u32PlayPort)->ulUsage);
  Remove(live);  // as a failed start does
  const std::string status = sim_.control("status");
  ASSERT_NE(std::string::npos, status.find("streams=1")) << status;
  ASSERT_EQ("ok\n", sim_.control("hold off"));
  EXPECT_EQ("ok 1\n", sim_.control("release"));
  EXPECT_TRUE(wait_until([&] { return sim_.control("status").find("streams=0") != std::string::npos; }, 20s))
      << sim_.control("status");
  const std::vector<std::string> stops = sim_.requests(102);
  ASSERT_EQ(1u, stops.size());
  EXPECT_NE(std::string::npos, stops[0].find("result=0")) << stops[0];
}
