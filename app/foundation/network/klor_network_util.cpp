/*
 * Answers each network question by reading the platform's reachability status at the moment of the
 * call. Each predicate compares that one status with one platform constant.
 */
#include "app/foundation/network/klor_network_util.h"

#include "platform/runtime/reach/reachability.h"

namespace pelora::app {

int32_t KLORNetworkUtil::currentNetworkStatus() { return platform::Reachability::current_status(); }
bool KLORNetworkUtil::isConnected() { return currentNetworkStatus() != platform::kNotReachable; }
bool KLORNetworkUtil::isConnectedWIFI() { return currentNetworkStatus() == platform::kReachableViaWiFi; }
bool KLORNetworkUtil::isConnectedWWAN() { return currentNetworkStatus() == platform::kReachableViaMobile; }
// Same answer as isConnectedWWAN, so the alert shows only on the mobile status.
bool KLORNetworkUtil::isShowAlertIfNotWifi() { return isConnectedWWAN(); }

}  // namespace pelora::app
