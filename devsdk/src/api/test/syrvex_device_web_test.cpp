// The upgrade and network-test calls of the public interface against the
// simulated recorder and camera whose web side (probe pages, the recorder's
// CGI, the camera's network-test path) is pelora_device_web_sim.py. One
// SYRVEX_Init for the process; the real clock (the check waits 3 s once).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
    MW_SDK_SetScrambleSettings(&scramble);
    ASSERT_EQ(TRUE, SYRVEX_Init());
    pelora::apitest::capture_log();
  }
  void TearDown() override { SDK_Cleanup(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SdkEnvironment);

// The web side of a device whose SDK service listens on `sdk_port`.
class DeviceWeb {
 public:
  DeviceWeb(const std::string& type, uint16_t sdk_port, const std::string& script) {
    std::ofstream(dir_.file("Version.html")) << pelora::apitest::version_page(type);
    std::filesystem::create_directories(dir_.file("cgi"));
    std::ofstream(dir_.file("cgi/ports.json")) << pelora::apitest::port_list(0, sdk_port);
    proc_ = std::make_unique<pelora::testing::Process>(
        std::vector<std::string>{"/usr/bin/python3", PELORA_DEVICE_WEB_SIM, "--pages", dir_.path(), "--log",
                                 dir_.file("requests.log"), "--script", script},
        dir_.file("out.log"));
    const std::string ready = "listening on 127.0.0.1:";
    wait_until([&] { return out().find(ready) != std::string::npos; }, 20s);
    const auto at = out().find(ready);
    if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(out().substr(at + ready.size())));
  }
  std::string out() const { return pelora::testing::read_file(dir_.file("out.log")); }
  std::string requests() const { return pelora::testing::read_file(dir_.file("requests.log")); }
  uint16_t port = 0;

 private:
  pelora::testing::TempDir dir_;
  std::unique_ptr<pelora::testing::Process> proc_;
};

tagSYRVEXNetworkDiag diag() {
  tagSYRVEXNetworkDiag d{};
  d.dwPacketSize = 1024;
  d.dwPacketNum = 10;
  d.dwDuration = 5;
  snprintf(d.szURL, sizeof(d.szURL), "http://speed.invalid/");
  return d;
}

}  // namespace

TEST(SyrvexDeviceWeb, RecorderUpgradeAndNetworkTest) {
  pelora::vmpsim::SimProcess sim;
  ASSERT_NE(0, sim.port);
  struct Case {
    std::string script;
    int32_t upgrade;
    uint32_t upgrade_error;
    int32_t net;
    uint32_t net_error;
  };
  const Case cases[] = {
      {R"({"status":{"u32UpdateStatus":0,"u32SoftWareVerNum":0}})", FALSE, SYRVEX_E_ALREADY_NEWEST, TRUE, 0},
      {R"({"codes":{"258":5},"http":{"826":404}})", FALSE, SYRVEX_E_VERSION_CHECK_FAILED, FALSE, 18},
      {R"({"codes":{"258":5},"http":{"826":400}})", FALSE, SYRVEX_E_VERSION_CHECK_FAILED, FALSE,
       SYRVEX_E_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    DeviceWeb web("NVR", sim.port, c.script);
    ASSERT_NE(0, web.port) << web.out();
    tagSYRVEXDeviceInfo info{};
    const int32_t id = SYRVEX_Login("127.0.0.1", web.port, "admin", pelora::apitest::kPassword, &info);
    ASSERT_GT(id, 0) << SYRVEX_GetLastError();
    EXPECT_EQ(c.upgrade, SYRVEX_UpgradeDevice(id));
    EXPECT_EQ(c.upgrade_error, SYRVEX_GetLastError());
    tagSYRVEXNetworkDiag d = diag();
    EXPECT_EQ(c.net, SYRVEX_SetNetworkDiag(id, &d));
    if (c.net == FALSE) {
      EXPECT_EQ(c.net_error, SYRVEX_GetLastError());
    }
    EXPECT_NE(std::string::npos, web.requests().find("\"cmd\": 826"));
    EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  }
  EXPECT_EQ(FALSE, SYRVEX_UpgradeDevice(100000000));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  tagSYRVEXNetworkDiag d = diag();
  EXPECT_EQ(FALSE, SYRVEX_SetNetworkDiag(100000000, &d));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  EXPECT_EQ(FALSE, SYRVEX_SetNetworkDiag(100000000, nullptr));
  EXPECT_EQ(SYRVEX_E_INVALID_PARAM, SYRVEX_GetLastError());
}

TEST(SyrvexDeviceWeb, CameraNetworkTestAndNoUpgrade) {
  pelora::camsim::CameraSimProcess cam({"--stream-uri", "rtsp://127.0.0.1:554/live"});
  ASSERT_NE(0, cam.port);
  DeviceWeb web("IPC", cam.port, "{}");
  ASSERT_NE(0, web.port);
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", web.port, "admin", "admin", &info);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  EXPECT_EQ(FALSE, SYRVEX_UpgradeDevice(id));
  EXPECT_EQ(SYRVEX_E_NOT_SUPPORTED, SYRVEX_GetLastError());
  tagSYRVEXNetworkDiag d = diag();
  EXPECT_EQ(TRUE, SYRVEX_SetNetworkDiag(id, &d));
  EXPECT_NE(std::string::npos, web.requests().find("\"PUT\", \"path\": \"/YAPI/System/NetworkTomography\""));
  EXPECT_EQ(std::string::npos, web.requests().find("main-cgi"));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}
