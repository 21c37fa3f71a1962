// The phone's network status, asked afresh on every call (nothing cached):
// 0 not reachable, 1 mobile network, 2 Wi-Fi (wired counts as Wi-Fi).
#pragma once

#include <cstdint>

namespace pelora::app {

class KLORNetworkUtil {
 public:
  static int32_t currentNetworkStatus();
  static bool isConnected();
  static bool isConnectedWIFI();
  static bool isConnectedWWAN();
  // The pages warn before playing over a mobile network.
  static bool isShowAlertIfNotWifi();
};

}  // namespace pelora::app
