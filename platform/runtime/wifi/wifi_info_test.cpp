// The current Wi-Fi name: a host where NetworkManager does not answer (no
// system bus, no Wi-Fi device, a wired link) has none, and the test value
// replaces the bus until it is cleared.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/runtime/wifi/wifi_info.h"

namespace pelora::platform {
namespace {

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

}  // namespace
}  // namespace pelora::platform
