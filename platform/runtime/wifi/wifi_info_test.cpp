// The current Wi-Fi name: a host where NetworkManager does not answer (no
// system bus, no Wi-Fi device, a wired link) has none, the walk over
// NetworkManager's objects finds the active access point's name on a
// private bus, and the test value replaces the bus until it is cleared.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "common/testing/test_support.h"
#include "platform/runtime/wifi/wifi_info.h"

namespace pelora::platform {
namespace {

using pelora::testing::Process;
using pelora::testing::TempDir;

TEST(WifiInfo, NoBusMeansNoNameAndTheTestValueWinsUntilCleared) {
  // A system bus address nobody listens on: the question fails quickly.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pelora-no-bus", 1);
  EXPECT_EQ(current_wifi_ssid(), std::nullopt);
  set_wifi_ssid_for_tests(std::string("café-net"));
  EXPECT_EQ(current_wifi_ssid(), std::optional<std::string>("café-net"));
  set_wifi_ssid_for_tests(std::nullopt);
  EXPECT_EQ(current_wifi_ssid(), std::nullopt);
  clear_wifi_ssid_for_tests();
  EXPECT_EQ(current_wifi_ssid(), std::nullopt);
}

// A private bus standing in for the system bus, and on it a stand-in
// NetworkManager serving one set of devices at a time.
class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    address_ = "unix:path=" + dir_.file("bus");
    daemon_ = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address_},
        dir_.file("daemon.log"));
    struct stat st {};
    ready_ = pelora::testing::wait_until([&] { return ::stat(dir_.file("bus").c_str(), &st) == 0; },
                                         pelora::testing::scaled(std::chrono::seconds(10)));
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  bool ready() const { return ready_; }

  // Replaces the NetworkManager on the bus by one serving `devices` (JSON).
  bool serve(const std::string& devices) {
    manager_.reset();
    const std::string log = dir_.file("nm" + std::to_string(++runs_) + ".log");
    manager_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/python3",
                                 pelora::testing::source_dir() + "/platform/runtime/wifi/testing/fake_network_manager.py",
                                 "--bus", address_, "--devices", devices},
        log);
    return pelora::testing::wait_until(
        [&] { return pelora::testing::read_file(log).find("ready") != std::string::npos; },
        pelora::testing::scaled(std::chrono::seconds(20)));
  }
  void stop_manager() {
    if (manager_) {
      manager_->terminate();
      manager_.reset();
    }
  }

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<Process> daemon_;
  std::unique_ptr<Process> manager_;
  int runs_ = 0;
  bool ready_ = false;
};

TEST(WifiInfo, TheActiveAccessPointOfTheFirstConnectedWifiDeviceNamesTheNetwork) {
  if (!pelora::testing::have_program("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
  clear_wifi_ssid_for_tests();
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.ready());

  struct Case {
    const char* what;
    const char* devices;
    std::optional<std::string> ssid;
  };
  const Case cases[] = {
      {"a wired link before the Wi-Fi device", R"([{"type":1},{"type":2,"ssid":"café-net"}])", "café-net"},
      {"a Wi-Fi device not connected", R"([{"type":2,"ssid":null}])", std::nullopt},
      {"a wired host", R"([{"type":1}])", std::nullopt},
      {"the second Wi-Fi device is the connected one",
       R"([{"type":2,"ssid":null},{"type":30},{"type":2,"ssid":"upstairs"}])", "upstairs"},
      {"no devices at all", "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bus.serve(c.devices));
    EXPECT_EQ(current_wifi_ssid(), c.ssid);
  }

  // NetworkManager gone from the bus: no name, and the question does not hang.
  bus.stop_manager();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(current_wifi_ssid(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, pelora::testing::scaled(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace pelora::platform
