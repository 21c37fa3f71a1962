// The LAN search page pushed onto the device list page, in a network
// namespace the test program enters first (runInsideNamespace re-runs the
// program there): the phone's namespace holds its LAN interface under an
// ordinary desktop name, and the search runs with its default settings (no
// interface named), as on a desktop. SearchLan builds three simulated
// devices on one bridge (WS-Discovery responder, recorder, probe pages);
// SearchLanEmpty a LAN where nothing answers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/devices/search/zt_auto_search_device_view_controller.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "common/testing/test_support.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/controls/progress_hud.h"
#include "vmssdk/discovery/testing/sim_lan.h"

namespace pelora::app {
namespace searchlan {

using pelora::vmstest::SimLan;

constexpr const char* kInner = "PELORA_SEARCH_PAGE_NETNS";
constexpr const char* kInterface = "eth0";
constexpr int kHosts[] = {9, 10, 23};
constexpr int kRefusing = 10;
constexpr int kStored = 23;
constexpr int kVmpPort = 6060;

inline bool inside() { return std::getenv(kInner) != nullptr; }
inline std::string ip(int host) { return SimLan::host_address(host); }

// A device of the responder at {ip}: a recorder answering both probes.
inline std::string device(const std::string& hardware, const std::string& extra = "", const std::string& host = "{ip}") {
  return R"({"xaddrs":"http://)" + host + R"(:80/onvif/device_service","scopes":")" +
         "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardware/" + hardware +
         " onvif://www.onvif.org/serial/SN-{ip} onvif://www.onvif.org/macaddr/00:11:22:33:44:55 "
         "onvif://www.onvif.org/name/Rec onvif://www.onvif.org/version/1.0\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

inline bool accepts(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Runs this test program again inside a network namespace of its own with
// kInner set, for the tests `filter` names; the run must pass whole.
inline void runInsideNamespace(const std::string& filter) {
  if (inside()) GTEST_SKIP() << "already inside";
  std::string why;
  if (!SimLan::Available(&why)) GTEST_SKIP() << why;
  if (!pelora::testing::have_program("unshare")) GTEST_SKIP() << "unshare not installed";
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(n, 0);
  const std::string self(path, static_cast<size_t>(n));
  // The names of the namespaces it makes live in a folder of its own mount
  // namespace: however the program ends, they go with it.
  const std::string script =
      std::string("mkdir -p /run/netns && mount -t tmpfs pelora-netns /run/netns && ip link set lo up && "
                  "exec env -u PELORA_DISCOVERY_INTERFACE ") +
      kInner + "=1 '" + self + "' --gtest_filter='" + filter + "'";
  std::string out;
  const int rc = pelora::testing::run({"unshare", "--net", "--mount", "sh", "-c", script}, &out, true);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[  FAILED  ]"), std::string::npos) << out;
  EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
}

class SearchLan : public DevicesPageFixture {
 public:
  static void SetUpTestSuite() {
    if (!inside()) return;
    lan_ = new SimLan(SimLan::Options{kInterface, false});
    if (!lan_->ok()) return;
    for (int host : kHosts) {
      std::string devices = "[" + device("NVR") + "]";
      // Answers twice with different texts: the first one stays.
      if (host == 9) devices = "[" + device("NVR", R"("answers":["Probe"])") + "," +
                               device("LATE", R"("answers":["ZentrovProbe"],"delay_ms":300)") + "]";
      // An answer naming its host by name, not by address.
      if (host == 10) devices = "[" + device("NVR") + "," + device("NVR", "", "cam.local") + "]";
      if (!lan_->AddHost(host, devices)) return;
      // The probe pages the device SDK's login reads first, on port 80.
      const std::string web = lan_->file("web" + std::to_string(host));
      std::filesystem::create_directories(web + "/cgi");
      std::ofstream(web + "/Version.html") << R"({"DeviceType":"NVR","URL":"cgi/ports.json"})";
      const std::string p = std::to_string(kVmpPort);
      std::ofstream(web + "/cgi/ports.json")
          << R"({"IPAddr":[")" << ip(host) << R"("],"HTTPPort":80,"APPPort":)" << p << R"(,"LivePort":)" << p
          << R"(,"RTSPPort":554,"NATHTTPPort":80,"NATAPPPort":)" << p << R"(,"NATLivePort":)" << p
          << R"(,"NATRTSPPort":554})";
      lan_->Spawn(host, {"/usr/bin/python3", "-m", "http.server", "80", "--bind", ip(host), "--directory", web},
                  "web" + std::to_string(host) + ".log");
      lan_->Spawn(host,
                  {pelora::testing::binary_dir() + "/tools/vmp_sim/pelora-vmp-sim", "--bind", ip(host), "--port", p,
                   "--control-port", "0", "--user", "admin", "--password",
                   host == kRefusing ? "not-the-default" : "840297", "--channels", "2", "--no-media"},
                  "vmp" + std::to_string(host) + ".log");
    }
    for (int host : kHosts)
      if (!pelora::testing::wait_until([&] { return accepts(ip(host), 80) && accepts(ip(host), kVmpPort); },
                                       std::chrono::seconds(30)))
        return;
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete lan_;
    lan_ = nullptr;
    ready_ = false;
  }

 protected:
  void SetUp() override {
    if (!inside()) GTEST_SKIP() << "runs inside the network namespace the program's host-side test makes";
    ASSERT_TRUE(ready_) << "could not build the devices' namespaces";
    DevicesPageFixture::SetUp();
    pages_set_up_ = true;
    registerDeviceSearchScenes();
    platform::Reachability::set_fake_status(2);
    ZTLocalDeviceInfoBean stored;
    stored.ip = ip(kStored);
    stored.port = 8000;
    stored.deviceName = "stored";
    ASSERT_TRUE(localDao->insertLocalDeviceInfo(stored));
    manager->initDeviceList();
    openPage();
    toasttest::newToastTexts();
  }
  // A set-up that failed before the pages were made has nothing of theirs
  // to take down.
  void TearDown() override {
    if (!pages_set_up_) return;
    platform::Reachability::set_fake_status(std::nullopt);
    DevicesPageFixture::TearDown();
  }

  // Moves the driver's clock until `pred` holds, within a real deadline.
  // The clock never runs ahead of real time: the search's 3 s wait for
  // answers must last as long as the real peers take to send them.
  bool advanceUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(90)) {
    constexpr int kStepMs = 25;
    return pelora::testing::wait_until(
        [&] {
          driver_.advance(kStepMs);
          return pred();
        },
        limit, std::chrono::milliseconds(kStepMs));
  }
  bool searchDone() { return !ui::ProgressHud::visible(); }

  // The search page pushed onto the device list, its first search over.
  ZTAutoSearchDeviceViewController& openSearch() {
    auto page = std::make_shared<ZTAutoSearchDeviceViewController>();
    page->manager = manager.get();
    page->localDevices = localDao.get();
    search_ = page.get();
    nav_->push(page, true);
    driver_.advance(400);
    EXPECT_TRUE(ui::ProgressHud::visible());
    EXPECT_TRUE(advanceUntil([&] { return searchDone(); }));
    driver_.advance(400);
    return *search_;
  }
  ZTAutoSearchTableViewCell* searchRow(int i) {
    return dynamic_cast<ZTAutoSearchTableViewCell*>(search_->deviceListTableView->cell_for_row({0, i}));
  }
  std::vector<std::string> rowTexts() {
    std::vector<std::string> out;
    for (int i = 0; i < search_->number_of_rows(*search_->deviceListTableView, 0); ++i)
      out.push_back(searchRow(i) ? searchRow(i)->deviceIPLabel->text() : "(hidden)");
    return out;
  }
  std::string addTitle() { return search_->addDeviceButton->title(); }
  void tapRow(int i) {
    ASSERT_NE(searchRow(i), nullptr);
    driver_.tap(searchRow(i)->selectButton.get());
    driver_.advance(50);
  }
  void tapSelectAll() {
    driver_.tap(search_->selectAllButton.get());
    driver_.advance(50);
  }
  ui::ViewController* top() { return nav_->view_controllers().back().get(); }

  static inline SimLan* lan_ = nullptr;
  static inline bool ready_ = false;
  ZTAutoSearchDeviceViewController* search_ = nullptr;
  bool pages_set_up_ = false;
};

// A LAN where nothing answers the search.
class SearchLanEmpty : public SearchLan {
 public:
  static void SetUpTestSuite() {
    if (!inside()) return;
    lan_ = new SimLan(SimLan::Options{kInterface, false});
    ready_ = lan_->ok();
  }
};

}  // namespace searchlan
}  // namespace pelora::app
