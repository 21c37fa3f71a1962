// The network test overlay of the device list page, end to end: the page
// logged in to the simulated cloud service, the device a simulated recorder
// (or camera) behind the simulated device web side, on a driven clock that
// moves one poll at a time once every reply of the previous one was handled.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/list/testing/device_library_environment.h"
#include "app/devices/list/testing/devices_cloud_fixture.h"
#include "app/devices/nettest/zt_device_network_test.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/digest.h"

namespace pelora::app {
namespace {

const std::string kPassword = DevicesCloudFixture::accountPassword();

TEST(NetTestFigures, UploadAndDelayTexts) {
  const struct {
    const char* size;
    int64_t kbps;
    const char* text;
  } uploads[] = {
      {"10000", 8294, "> 8000 Kbps"}, {"5000", 4147, "4147 Kbps"}, {"9646", 8000, "8000 Kbps"},
      {"9647", 8001, "> 8000 Kbps"},
      {"0", 0, "-- Kbps"},            {"", 0, "-- Kbps"},          {"nonsense", 0, "-- Kbps"},
  };
  for (const auto& c : uploads) {
    EXPECT_EQ(netTestUploadRate(c.size), c.kbps) << c.size;
    EXPECT_EQ(netTestUploadText(netTestUploadRate(c.size)), c.text) << c.size;
  }
  // The latency is read in single precision, as the service's text is.
  EXPECT_EQ(netTestDelayText(static_cast<double>(12.34f)), "12.3 ms");
  EXPECT_EQ(netTestDelayText(0), "-- ms");
}

[[maybe_unused]] auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new DevicesPageDeviceLibrary);

// One device's web side in front of its simulated SDK service.
std::unique_ptr<pelora::cloudtest::DeviceWeb> deviceWeb(const std::string& type, uint16_t sdkPort, const std::string& script) {
  return std::make_unique<pelora::cloudtest::DeviceWeb>(
      pelora::cloudtest::Pages{{"Version.html", apitest::version_page(type)},
                       {"cgi/ports.json", apitest::port_list(0, sdkPort)}},
      script);
}

class NetTestPage : public DevicesCloudFixture {
 protected:
  void SetUp() override {
    DevicesCloudFixture::SetUp();
    if (HasFatalFailure()) return;
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","p":")" + kPassword + R"("}],
        "devices":{"SN-N1":{"t":"NVR"},"SN-C1":{"t":"IPC"}}})"));
    bind("SN-N1", "Recorder");
    bind("SN-C1", "Camera");
  }
  void TearDown() override {
    for (auto& d : logins_) ZTSDK::logout(d);
    platform::Reachability::set_fake_status(std::nullopt);
    DevicesCloudFixture::TearDown();
  }

  // The page's clock moves only where a test moves it (one poll at a time).
  bool pump(const std::function<bool()>& done) override {
    return pelora::testing::wait_until([&] {
      driver_.settle();
      return done();
    }, pelora::testing::scaled(std::chrono::seconds(20)));
  }
  // A cloud record of `sn` whose device session is one logged in to the
  // simulated device behind `web` (a real session of the device library).
  ZTDeviceInfoRef cloudDevice(const std::string& sn, const pelora::cloudtest::DeviceWeb& web, const std::string& password) {
    auto local = std::make_shared<ZTLocalDeviceInfoBean>();
    local->ip = "127.0.0.1";
    local->port = web.port();
    local->deviceUserName = "admin";
    local->password = password;
    auto session = std::make_shared<ZTDeviceInfoBean>();
    session->setLocalDeviceInfo(local);
    ZTSDK::localLogin(session);
    EXPECT_GE(session->userId.load(), 0) << sn;
    logins_.push_back(session);
    ZTCloudDeviceInfoBean c;
    c.serialNumber = sn;
    c.deviceName = sn;
    c.shareDeviceFlag = "false";
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(c));
    d->userId = session->userId.load();
    return d;
  }

  ZTDeviceNetworkTest& test() { return *page_->networkTest; }
  // Every reply of what was sent so far handled.
  void quiet() {
    ASSERT_TRUE(pump([&] { return !page_->networkTest || test().pendingReplies() == 0; }));
  }
  void openTest(int row) {
    openPanel(row);
    tapItem("设备网速测试");
    ASSERT_NE(page_->networkTest, nullptr);
    ASSERT_TRUE(test().showing());
    // The start button: the speed picture with its title over the bottom.
    ASSERT_NE(test().netButton, nullptr);
    EXPECT_EQ(test().netButton->image().source(), media::icon("nettest.png").source());
    EXPECT_EQ(test().netButton->title(), "开始测速");
  }
  void start() {
    ASSERT_NE(test().netButton, nullptr);
    driver_.tap(test().netButton.get());
    quiet();
  }
  // One poll interval, and the replies of its tick.
  void tick() {
    driver_.advance(1500);
    quiet();
  }
  // Ticks until the result shows (or the overlay closes); the ticks it took.
  int runToResult() {
    int ticks = 0;
    while (test().showing() && !test().resultLabel && ticks < 20) {
      tick();
      ++ticks;
    }
    return ticks;
  }
  bool toasted(const std::string& part) {
    return pump([&] {
      for (const auto& t : driver_.texts())
        if (t.find(part) != std::string::npos) return true;
      return false;
    });
  }
  std::vector<platform::Value> requestsTo(const std::string& method, const std::string& path) {
    std::vector<platform::Value> out;
    const platform::Value all = sim_->requests();
    if (all.array())
      for (const auto& r : *all.array())
        if (r["method"].to_string() == method && r["path"].to_string() == path) out.push_back(r);
    return out;
  }

  std::vector<ZTDeviceInfoRef> logins_;
};

TEST_F(NetTestPage, ResultsFromTheServiceFiguresWithTheRecorderSendingTheBurst) {
  vmpsim::SimProcess recorder;
  ASSERT_NE(recorder.port, 0);
  const auto web = deviceWeb("NVR", recorder.port, "{}");
  ASSERT_NE(web->port(), 0) << web->out();
  manager->setDeviceInfoList({cloudDevice("SN-N1", *web, apitest::kPassword)});
  openPage();

  // "netresult" config: the size's text (absent: none) and how many polls
  // of a test answer without figures; the tick the result shows at, counted
  // from the start's own tick.
  const struct {
    const char* delay;
    const char* result;
    const char* delayText;
    const char* uploadText;
    int64_t endTick;
  } cases[] = {
      {"12.34", R"({"sizeper":"10000"})", "12.3 ms", "> 8000 Kbps", 3},
      {"0", R"({"sizeper":"5000"})", "-- ms", "4147 Kbps", 3},
      {"35", R"({"sizeper":"5000","after":1})", "35.0 ms", "4147 Kbps", 4},
      {"35", R"({"sizeper":"0"})", "35.0 ms", "-- Kbps", 12},
      {"35", R"({"numper":"90"})", "35.0 ms", "-- Kbps", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    ASSERT_TRUE(sim_->configure(std::string(R"({"netdelay":{"SN-N1":")") + c.delay + R"("},"netresult":)" +
                                c.result + "}"));
    const size_t before = sim_->requestCount();
    const size_t commandsBefore = web->commands().size();
    openTest(0);
    const int64_t startMs = driver_.clock().now_ms();
    start();
    const int ticks = runToResult();
    ASSERT_NE(test().resultLabel, nullptr);
    EXPECT_EQ(test().progress, c.endTick);
    EXPECT_EQ(ticks + 1, c.endTick);
    EXPECT_EQ(driver_.clock().now_ms() - startMs, (c.endTick - 1) * 1500);
    EXPECT_EQ(test().delayDataLabel->text(), c.delayText);
    EXPECT_EQ(test().uploadDataLabel->text(), c.uploadText);
    EXPECT_EQ(test().progressTime, nullptr);

    // What the service and the device were asked.
    const platform::Value all = sim_->requests();
    std::vector<platform::Value> mine(all.array()->begin() + static_cast<long>(before), all.array()->end());
    int delays = 0, orders = 0, polls = 0;
    std::string tid;
    for (const auto& r : mine) {
      const std::string path = r["path"].to_string();
      if (r["method"].to_string() == "GET" && path == "/v2/netdelay/SN-N1") ++delays;
      if (r["method"].to_string() == "POST" && path == "/v2/nettest") {
        ++orders;
        const platform::Value body = r["body"];
        EXPECT_EQ(body["t"].to_string(), "nettest");
        EXPECT_EQ(body["sn"].to_string(), "SN-N1");
        EXPECT_EQ(body["tt"].to_string(), "udp");
        EXPECT_EQ(body["size"].to_int(), 1440);
        EXPECT_EQ(body["num"].to_int(), 3600);
        EXPECT_EQ(body["duration"].to_int(), 5);
      }
      if (r["method"].to_string() == "GET" && path.rfind("/v2/nettest", 0) == 0) {
        // Never the bare collection: every poll names its test.
        EXPECT_NE(path, "/v2/nettest");
        ++polls;
      }
    }
    EXPECT_EQ(delays, 1);
    EXPECT_EQ(orders, 1);
    // The start's own tick has no identifier yet, so it asks nothing.
    EXPECT_EQ(polls, c.endTick - 1);
    const auto commands = web->commands();
    ASSERT_EQ(commands.size(), commandsBefore + 1);
    EXPECT_EQ(commands.back(), 826);
    bool sawTarget = false;
    for (const auto& r : web->requests())
      if (r.cmd == 826 && r.text.find("nettest.invalid") != std::string::npos) sawTarget = true;
    EXPECT_TRUE(sawTarget);

    driver_.tap(test().backButton.get());
    EXPECT_FALSE(test().showing());
  }
}

TEST_F(NetTestPage, CameraGetsItsNetworkTestRequest) {
  camsim::CameraSimProcess cam({"--stream-uri", "rtsp://127.0.0.1:554/live"});
  ASSERT_NE(cam.port, 0);
  const auto web = deviceWeb("IPC", cam.port, "{}");
  ASSERT_NE(web->port(), 0);
  manager->setDeviceInfoList({cloudDevice("SN-C1", *web, "admin")});
  openPage();
  openTest(0);
  start();
  EXPECT_TRUE(test().showing());
  bool put = false;
  for (const auto& r : web->requests())
    if (r.method == "PUT" && r.path == "/YAPI/System/NetworkTomography") put = true;
  EXPECT_TRUE(put);
  EXPECT_EQ(runToResult() + 1, 3);
  EXPECT_EQ(test().uploadDataLabel->text(), "82 Kbps");  // the service's default: 100 of 10000 arrived
}

TEST_F(NetTestPage, RefusalsCloseTheOverlayAndOtherCodesRunToTheEnd) {
  vmpsim::SimProcess recorder;
  ASSERT_NE(recorder.port, 0);
  const auto web = deviceWeb("NVR", recorder.port, R"({"http":{"826":404}})");
  ASSERT_NE(web->port(), 0) << web->out();
  const auto refusing = cloudDevice("SN-N1", *web, apitest::kPassword);
  const auto good = deviceWeb("NVR", recorder.port, "{}");
  ASSERT_NE(good->port(), 0);
  const auto willing = cloudDevice("SN-N1", *good, apitest::kPassword);
  manager->setDeviceInfoList({willing, refusing});
  openPage();

  const struct {
    int row;
    const char* fault;  // on the test order
    const char* toast;  // the whole text, or a part of it
    bool closes;
  } cases[] = {
      {0, R"({"match":"nettest","result":30,"times":1})", "测试失败，5秒后再试", true},
      {0, R"({"match":"nettest","result":36,"times":1})", "当前服务器忙，请稍后再试", true},
      {1, nullptr, "设备未响应，请重新测试", true},
      {0, R"({"match":"nettest","result":23,"times":1})", "(23)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    if (c.fault) {
      ASSERT_TRUE(sim_->configure(std::string(R"({"faults":[)") + c.fault + "]}"));
    }
    const size_t before = sim_->requestCount();
    openTest(c.row);
    start();
    EXPECT_TRUE(toasted(c.toast));
    if (c.closes) {
      EXPECT_FALSE(test().showing());
      EXPECT_EQ(test().progressTime, nullptr);
      // No poll after the close.
      driver_.advance(3000);
      EXPECT_EQ(requestsTo("GET", "/v2/nettest").size(), 0u);
      continue;
    }
    // Another code: its text shows, the test runs to the twelfth tick and
    // never asks for a result it has no identifier for.
    EXPECT_EQ(runToResult() + 1, 12);
    EXPECT_EQ(test().uploadDataLabel->text(), "-- Kbps");
    EXPECT_EQ(test().delayDataLabel->text(), "35.0 ms");
    const platform::Value all = sim_->requests();
    for (size_t i = before; i < all.array()->size(); ++i) {
      const platform::Value& r = (*all.array())[i];
      EXPECT_FALSE(r["method"].to_string() == "GET" && r["path"].to_string().rfind("/v2/nettest", 0) == 0)
          << r["path"].to_string();
    }
    driver_.tap(test().backButton.get());
  }
}

TEST_F(NetTestPage, TapsNetworkLossRetestAndLeavingThePage) {
  vmpsim::SimProcess recorder;
  ASSERT_NE(recorder.port, 0);
  const auto web = deviceWeb("NVR", recorder.port, "{}");
  ASSERT_NE(web->port(), 0) << web->out();
  auto device = cloudDevice("SN-N1", *web, apitest::kPassword);
  auto offline = cloudDevice("SN-C1", *web, apitest::kPassword);
  offline->userId = -1;
  manager->setDeviceInfoList({device, offline});
  openPage();

  // Entry refusals: an offline device, then no network.
  openPanel(1);
  tapItem("设备网速测试");
  EXPECT_TRUE(toasted("请确认设备是否正常在线"));
  EXPECT_TRUE(page_->networkTest == nullptr || !test().showing());
  platform::Reachability::set_fake_status(platform::kNotReachable);
  openPanel(0);
  tapItem("设备网速测试");
  EXPECT_TRUE(toasted("网络不可用，请检查网络设置"));
  EXPECT_TRUE(page_->networkTest == nullptr || !test().showing());
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);

  // A tap inside the dialog keeps it, outside closes it before the start.
  openTest(0);
  driver_.tap(test().titleLabel.get());
  driver_.advance(400);
  EXPECT_TRUE(test().showing());
  driver_.tap_at({5, kScreenHeight - 5});
  driver_.advance(400);
  EXPECT_FALSE(test().showing());

  // After the start the dimmed area no longer closes it.
  ASSERT_TRUE(sim_->configure(R"({"netdelay":{"SN-N1":"12.34"},"netresult":{"sizeper":"10000"}})"));
  openTest(0);
  start();
  driver_.tap_at({5, kScreenHeight - 5});
  driver_.advance(400);
  EXPECT_TRUE(test().showing());
  runToResult();
  ASSERT_NE(test().resultLabel, nullptr);
  EXPECT_EQ(test().delayDataLabel->text(), "12.3 ms");
  EXPECT_EQ(test().uploadDataLabel->text(), "> 8000 Kbps");

  // "重测" whose requests fail shows no figure of the run before.
  ASSERT_TRUE(sim_->configure(R"({"faults":[{"match":"GET /v2/netdelay","result":23,"times":1},
      {"match":"nettest","result":23,"times":1}]})"));
  driver_.tap(test().retestButton.get());
  quiet();
  runToResult();
  ASSERT_NE(test().resultLabel, nullptr);
  EXPECT_EQ(test().delayDataLabel->text(), "-- ms");
  EXPECT_EQ(test().uploadDataLabel->text(), "-- Kbps");

  // The network lost at a tick: its toast, the overlay closed, no more polls.
  driver_.tap(test().retestButton.get());
  quiet();
  tick();
  platform::Reachability::set_fake_status(platform::kNotReachable);
  driver_.advance(1500);
  EXPECT_TRUE(toasted("网络不可用，请检查网络设置"));
  EXPECT_FALSE(test().showing());
  EXPECT_EQ(test().progressTime, nullptr);
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);

  // Leaving the page mid-test stops the poll and removes the overlay.
  openTest(0);
  start();
  tick();
  const size_t polls = sim_->requestCount();
  nav_->push(std::make_shared<ui::ViewController>(), false);
  driver_.advance(400);
  EXPECT_FALSE(test().showing());
  EXPECT_EQ(test().progressTime, nullptr);
  driver_.advance(6000);
  EXPECT_EQ(sim_->requestCount(), polls);
}

}  // namespace
}  // namespace pelora::app
