// The process set-up of tests that drive both SDK bridges against the
// simulators: settings and secrets in a folder of the test's own, a clock
// four times faster than real time unless told otherwise (installed before
// the SDKs start, so their threads never see it jump; a factor of 1 keeps
// the real clock), the SDKs' port ranges on free ports, and
// both SDKs started. Register once per test program:
//   const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment);
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>

#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

class BridgesEnvironment : public ::testing::Environment {
 public:
  explicit BridgesEnvironment(double clockFactor = 4.0) : clock_(clockFactor), scaled_(clockFactor != 1.0) {}
  void SetUp() override {
    ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
    if (scaled_) set_clock(&clock_);
    platform::set_paths_root(root_.path());
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
    ASSERT_EQ(ZTSDK::init(), 0);
    ASSERT_EQ(ZTVmsSDK::init(), 0);
  }
  // The app never shuts the device SDK down; a test process must, before
  // its statics go while the SDK's threads still run.
  void TearDown() override {
    SDK_Cleanup();
    set_clock(nullptr);
  }

 private:
  ScaledClock clock_;
  const bool scaled_;
  pelora::testing::TempDir root_;
};

}  // namespace pelora::app
