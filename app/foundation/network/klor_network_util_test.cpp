// The network answers follow the status of the moment, never a cached one.
#include "app/foundation/network/klor_network_util.h"

#include <gtest/gtest.h>

#include "platform/runtime/reach/reachability.h"

namespace pelora::app {
namespace {

TEST(NetworkUtil, AnswersFollowTheStatusOfEachCall) {
  const struct {
    int status;
    bool connected, wifi, wwan;
  } cases[] = {{2, true, true, false}, {0, false, false, false}, {1, true, false, true}, {0, false, false, false}};
  for (const auto& c : cases) {
    // The status is faked before any assertion, so every answer below reads this iteration's
    // value. The list returns to 0 right after 1, which shows that the mobile answer does not
    // linger.
    platform::Reachability::set_fake_status(c.status);
    EXPECT_EQ(KLORNetworkUtil::currentNetworkStatus(), c.status);
    EXPECT_EQ(KLORNetworkUtil::isConnected(), c.connected) << c.status;
    EXPECT_EQ(KLORNetworkUtil::isConnectedWIFI(), c.wifi) << c.status;
    EXPECT_EQ(KLORNetworkUtil::isConnectedWWAN(), c.wwan) << c.status;
    // The alert flag is expected to match the mobile answer in every case.
    EXPECT_EQ(KLORNetworkUtil::isShowAlertIfNotWifi(), c.wwan) << c.status;
  }
  // An empty optional drops the fake, so later tests do not inherit the last status 0.
  platform::Reachability::set_fake_status(std::nullopt);
}

}  // namespace
}  // namespace pelora::app
