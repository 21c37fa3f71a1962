// The upgrade and network-test calls of the public interface against the
// simulated recorder and camera whose web side (probe pages, the recorder's
// CGI, the camera's network-test path) is pelora_device_web_sim.py. One
// SYRVEX_Init for the process; the real clock (the check waits 3 s once).
#include <gtest/gtest.h>

#include <chrono>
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

// Starts the SDK once before the first test of the binary and cleans it up after the last, so
// every test here logs in against an SDK that is already running.
class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(pelora::apitest::start_sdk(false)); }
  void TearDown() override { SDK_Cleanup(); }
};
// gtest takes ownership of the environment when it is registered at static initialization, and
// runs its SetUp before any test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SdkEnvironment);

// The web side of a device whose SDK service listens on `sdk_port`.
std::unique_ptr<pelora::cloudtest::DeviceWeb> device_web(const std::string& type, uint16_t sdk_port,
                                                         const std::string& script) {
  // Serves Version.html built from `type`, and a cgi/ports.json that names `sdk_port`, so a login
  // to the web port reaches the simulator's SDK service; `script` sets how the web side answers.
  return std::make_unique<pelora::cloudtest::DeviceWeb>(
      pelora::cloudtest::Pages{{"Version.html", pelora::apitest::version_page(type)},
                               {"cgi/ports.json", pelora::apitest::port_list(0, sdk_port)}},
      script);
}

// Whether a request of `method` to `path` came.
bool saw(const pelora::cloudtest::DeviceWeb& web, const std::string& method, const std::string& path, int cmd = -1) {
  // With the default cmd of -1, only requests recorded with cmd -1 match, so a check without `cmd`
  // never counts a numbered CGI command.
  for (const auto& r : web.requests())
    if (r.method == method && r.path == path && r.cmd == cmd) return true;
  return false;
}

tagSYRVEXNetworkDiag diag() {
  tagSYRVEXNetworkDiag d{};
  d.dwPacketSize = 1024;
  d.dwPacketNum = 10;
  d.dwDuration = 5;
  // A host under the reserved .invalid domain never resolves, so the network test cannot reach a
  // real server.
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
  // The last two scripts differ only in the HTTP status for command 826: 404 makes the network
  // test fail with error 18, and 400 with SYRVEX_E_NOT_SUPPORTED.
  const Case cases[] = {
      {R"({"status":{"u32UpdateStatus":0,"u32SoftWareVerNum":0}})", FALSE, SYRVEX_E_ALREADY_NEWEST, TRUE, 0},
      {R"({"codes":{"258":5},"http":{"826":404}})", FALSE, SYRVEX_E_VERSION_CHECK_FAILED, FALSE, 18},
      {R"({"codes":{"258":5},"http":{"826":400}})", FALSE, SYRVEX_E_VERSION_CHECK_FAILED, FALSE,
       SYRVEX_E_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto web = device_web("NVR", sim.port, c.script);
    ASSERT_NE(0, web->port()) << web->out();
    tagSYRVEXDeviceInfo info{};
    const int32_t id = SYRVEX_Login("127.0.0.1", web->port(), "admin", pelora::apitest::kPassword, &info);
    ASSERT_GT(id, 0) << SYRVEX_GetLastError();
    EXPECT_EQ(c.upgrade, SYRVEX_UpgradeDevice(id));
    EXPECT_EQ(c.upgrade_error, SYRVEX_GetLastError());
    tagSYRVEXNetworkDiag d = diag();
    EXPECT_EQ(c.net, SYRVEX_SetNetworkDiag(id, &d));
    // The last error is checked only on failure; after a success its value is not asserted.
    if (c.net == FALSE) {
      EXPECT_EQ(c.net_error, SYRVEX_GetLastError());
    }
    // The recorder is sent command 826 over the CGI whatever the network test returns.
    EXPECT_TRUE(saw(*web, "POST", "/cgi-bin/main-cgi", 826));
    EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  }
  // No login in this test returns id 100000000.
  EXPECT_EQ(FALSE, SYRVEX_UpgradeDevice(100000000));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  tagSYRVEXNetworkDiag d = diag();
  EXPECT_EQ(FALSE, SYRVEX_SetNetworkDiag(100000000, &d));
  EXPECT_EQ(SYRVEX_E_USER_NOT_EXIST, SYRVEX_GetLastError());
  // An unknown id with a null diag gives SYRVEX_E_INVALID_PARAM, so the parameter check comes
  // before the user lookup.
  EXPECT_EQ(FALSE, SYRVEX_SetNetworkDiag(100000000, nullptr));
  EXPECT_EQ(SYRVEX_E_INVALID_PARAM, SYRVEX_GetLastError());
}

TEST(SyrvexDeviceWeb, CameraNetworkTestAndNoUpgrade) {
  pelora::camsim::CameraSimProcess cam({"--stream-uri", "rtsp://127.0.0.1:554/live"});
  ASSERT_NE(0, cam.port);
  const auto web = device_web("IPC", cam.port, "{}");
  ASSERT_NE(0, web->port());
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", web->port(), "admin", "admin", &info);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  // A camera (type IPC) gets SYRVEX_E_NOT_SUPPORTED for an upgrade, where a recorder gets a
  // version answer.
  EXPECT_EQ(FALSE, SYRVEX_UpgradeDevice(id));
  EXPECT_EQ(SYRVEX_E_NOT_SUPPORTED, SYRVEX_GetLastError());
  tagSYRVEXNetworkDiag d = diag();
  EXPECT_EQ(TRUE, SYRVEX_SetNetworkDiag(id, &d));
  // A camera's network test goes as a PUT to its own path, and no CGI command is sent at all.
  EXPECT_TRUE(saw(*web, "PUT", "/YAPI/System/NetworkTomography"));
  EXPECT_TRUE(web->commands().empty());
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}
