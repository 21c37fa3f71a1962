// The name (SSID) of the Wi-Fi network the host is connected to, as
// NetworkManager reports it on the system bus: the active access point of
// the first Wi-Fi device that has one. A wired host, a host without
// NetworkManager or without a system bus has none.
#pragma once

#include <optional>
#include <string>

namespace pelora::platform {

// The current network's name, or nullopt. Main thread or any thread; the
// D-Bus calls are bounded by a short time-out.
std::optional<std::string> current_wifi_ssid();

// Tests: answers `ssid` instead of asking the bus until cleared.
void set_wifi_ssid_for_tests(std::optional<std::string> ssid);
void clear_wifi_ssid_for_tests();

}  // namespace pelora::platform
