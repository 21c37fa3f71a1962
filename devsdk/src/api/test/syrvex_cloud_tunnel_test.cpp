// The cloud login's last resort end to end, across NATs this test builds
// with network namespaces and nftables: the phone behind one NAT (address-
// restricted), coturn and the simulated cloud service on the public side,
// the device behind another NAT (port-restricted) with the simulated
// recorder and nginx on its own loopback, carried by the simulated cloud
// device program. The phone's side and the device's side run as children
// of this test binary inside their namespaces. Only link-local addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/api/test/nat_lab.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "devsdk/src/t2u/sdk_t2u.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::run;
using pelora::testing::wait_until;

using namespace pelora::natlab;


TEST(CloudTunnel, LoginThroughTwoNatsLiveViewAndTheLanPath) {
  Lab lab;
  if (!lab.ok()) GTEST_SKIP() << lab.why();
  PublicSide pub(lab);
  ASSERT_TRUE(pub.ok()) << pub.sim_log() << pub.turn_log();
  DeviceChild device(lab, [&](const std::string& stop) {
    return std::vector<std::string>{"env", "PELORA_CT_DEVICE=" + pub.push, "PELORA_CT_STOP=" + stop, self_exe(),
                                    "--gtest_filter=CloudTunnel.InsideDeviceNamespace"};
  });
  ASSERT_TRUE(device.registered()) << device.log() << pub.sim_log();

  // The phone's side: the LAN path, then cloud login, live view and logout.
  std::string out;
  lab.in(lab.phone(),
         {"env", "PELORA_CT_PHONE=" + pub.base, "PELORA_CT_STUN=" + pub.stun(),
          "PELORA_CT_DEVICE_PUBLIC=" + std::string(kRouterBOutside), self_exe(),
          "--gtest_filter=CloudTunnel.InsidePhoneNamespace"},
         &out);
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out << "\n--- device\n" << device.log()
                                                               << "\n--- service\n" << pub.sim_log();
  // A tunnel for each of the phone's two sessions (the device's lines
  // reach its log a moment after they happen).
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string log = device.log();
        const auto first = log.find("serving");
        return first != std::string::npos && log.find("serving", first + 1) != std::string::npos;
      },
      10s))
      << device.log();
}

// The device behind its NAT, run by the test above inside its namespace.
TEST(CloudTunnel, InsideDeviceNamespace) {
  const char* push = std::getenv("PELORA_CT_DEVICE");
  const char* stop = std::getenv("PELORA_CT_STOP");
  if (push == nullptr || stop == nullptr) GTEST_SKIP() << "runs inside the namespace of LoginThroughTwoNats";
  EXPECT_TRUE(serve_device(push, stop));
}

struct Pictures {
  std::mutex mu;
  size_t count = 0;
};
Pictures g_pictures;

int32_t OnPicture(int32_t, XP_PICTURE_DATA_S* picture, uint32_t, uint32_t) {
  if (picture->ulWidth == 0) return 0;
  std::lock_guard<std::mutex> l(g_pictures.mu);
  ++g_pictures.count;
  return 0;
}
size_t pictures() {
  std::lock_guard<std::mutex> l(g_pictures.mu);
  return g_pictures.count;
}

bool connects(int32_t port) {
  const int fd = pelora::vmpsim::connect_loopback(static_cast<uint16_t>(port));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The phone behind its NAT, run by the test above inside its namespace.
TEST(CloudTunnel, InsidePhoneNamespace) {
  const char* sim = std::getenv("PELORA_CT_PHONE");
  const char* stun = std::getenv("PELORA_CT_STUN");
  const char* dev_public = std::getenv("PELORA_CT_DEVICE_PUBLIC");
  if (sim == nullptr || stun == nullptr || dev_public == nullptr)
    GTEST_SKIP() << "runs inside the namespace of LoginThroughTwoNats";
  pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
  const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
  MW_SDK_SetScrambleSettings(&scramble);
  ASSERT_EQ(TRUE, SYRVEX_Init());
  // The SDK's threads end before this process does, whatever failed.
  struct Cleanup {
    ~Cleanup() { SDK_Cleanup(); }
  } cleanup;
  pelora::apitest::capture_log();
  ASSERT_EQ(0, SDK_T2U_SetStunHost(stun));

  // The phone's public address is its router's, as coturn saw it.
  char nat[16] = {};
  int32_t nat_port = 0;
  ASSERT_EQ(0, SDK_T2U_GetNatInfo(nat, &nat_port));
  EXPECT_STREQ(kRouterAOutside, nat);
  EXPECT_GT(nat_port, 0);

  // A recorder on the phone's own LAN (its loopback here) whose record
  // names the phone's public address: the login takes the LAN path.
  pelora::apitest::Recorder lan;
  ASSERT_TRUE(lan.ok());
  const auto record = [](const std::string& ip, const std::string& li, const std::string& lp, const char* name) {
    return R"({"pl":"http;sdk;live","lp":")" + lp + R"(","np":"0;0;0","ip":")" + ip + R"(","li":")" + li +
           R"(","du":"admin","dp":")" + std::string(pelora::apitest::kPasswordMd5) + R"(","n":")" + name +
           R"(","sn":"SN0001","sip":"","os":"true"})";
  };
  const std::string lan_ports = std::to_string(lan.http_port()) + ";" + std::to_string(lan.sim.port) + ";" +
                                std::to_string(lan.sim.port);
  pelora::cloudtest::Nginx account({{"m/yard", record(dev_public, kDevice, "80;6060;7070", "yard")},
                                    {"m/home", record(kRouterAOutside, "127.0.0.1", lan_ports, "home")}},
                                   {{"owner", "secret"}});
  ASSERT_TRUE(account.ok());
  ASSERT_EQ(0, SDK_CLOUD_SetServerURL(account.base().c_str()));
  // The account records come from nginx here, the rendezvous from the
  // simulated service in the middle (one server in the field).
  ASSERT_EQ(0, SDK_T2U_SetCloudURL(sim));

  tagSYRVEXCloudLoginInfo login{};
  snprintf(login.szUserName, sizeof(login.szUserName), "owner");
  snprintf(login.szPassword, sizeof(login.szPassword), "secret");
  snprintf(login.szDeviceName, sizeof(login.szDeviceName), "home");
  login.dwT2UTimeout = 20;
  tagSYRVEXDeviceInfo info{};
  const int32_t home = SYRVEX_LoginCloud(&login, &info);
  ASSERT_GT(home, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_EQ(1u, pelora::apitest::log_count("login local, device home"));
  EXPECT_EQ(TRUE, SYRVEX_Logout(home));

  // No LAN path and no forwarded port: the tunnel.
  snprintf(login.szDeviceName, sizeof(login.szDeviceName), "yard");
  const int32_t id = SYRVEX_LoginCloud(&login, &info);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_EQ(0u, pelora::apitest::log_count("login local, device yard"));
  EXPECT_EQ(0u, pelora::apitest::log_count("login upnp, device yard"));
  UserCB* user = nullptr;
  ASSERT_EQ(0u, SDK_FindUserCB(id, &user));
  EXPECT_STREQ("127.0.0.1", user->szDevIp);
  const int32_t sdk_port = static_cast<int32_t>(user->u32LoginPort);
  const int32_t media_port = user->usMediaPort;
  SDK_ReleaseUserCB(user);
  EXPECT_TRUE(connects(sdk_port));

  tagSYRVEXPreviewInfo p{};
  p.dwChannelID = 1;
  p.dwStreamType = 1;
  p.dwLinkMode = 1;  // media over TCP: the tunnel carries no datagrams
  p.dwStartDelay = 300;
  p.dwPacketBufNum = 500;
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  ASSERT_GT(handle, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  ASSERT_EQ(TRUE, SYRVEX_SetDecodeVideoMediaDataCB(handle, OnPicture, 1));
  EXPECT_TRUE(wait_until([] { return pictures() >= 5; }, 30s)) << pelora::apitest::log_text();
  EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(handle));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  // The tunnel went with the login: its local ports are closed.
  EXPECT_TRUE(wait_until([&] { return !connects(sdk_port) && !connects(media_port); }, 10s));

  // The next login punches a tunnel of its own; its local ports are the
  // last ones plus one, and it goes with its logout too.
  const int32_t again = SYRVEX_LoginCloud(&login, &info);
  ASSERT_GT(again, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_EQ(0u, pelora::apitest::log_count("login local, device yard"));
  ASSERT_EQ(0u, SDK_FindUserCB(again, &user));
  EXPECT_STREQ("127.0.0.1", user->szDevIp);
  const int32_t next_sdk_port = static_cast<int32_t>(user->u32LoginPort);
  const int32_t next_media_port = user->usMediaPort;
  SDK_ReleaseUserCB(user);
  EXPECT_EQ(sdk_port + 1, next_sdk_port);
  EXPECT_EQ(media_port + 1, next_media_port);
  EXPECT_TRUE(connects(next_sdk_port));
  EXPECT_EQ(TRUE, SYRVEX_Logout(again));
  EXPECT_TRUE(wait_until([&] { return !connects(next_sdk_port) && !connects(next_media_port); }, 10s));
}

}  // namespace
