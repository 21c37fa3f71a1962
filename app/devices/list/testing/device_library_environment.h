// The device library for a test program of the device list page: the
// page's driven clock is the process clock before the library starts, so
// its threads only ever read that one clock. And adding a simulated
// recorder through the device manager.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {

class DevicesPageDeviceLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
    DevicesPageFixture::sharedDriver();
    platform::set_paths_root(root_.path());
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    ASSERT_EQ(ZTSDK::init(), 0);
  }
  void TearDown() override { SDK_Cleanup(); }

 private:
  pelora::testing::TempDir root_;
};

// Adds `recorder` through `manager` as a user would: a real login and a
// stored row, admin/admin, named `name`.
inline ZTDeviceInfoRef addRecorder(ZTDeviceInfoManager& manager, const apitest::Recorder& recorder,
                                   const std::string& name) {
  auto b = std::make_shared<ZTLocalDeviceInfoBean>();
  b->ip = "127.0.0.1";
  b->port = recorder.http_port();
  b->deviceUserName = "admin";
  b->password = "admin";
  b->deviceName = name;
  auto d = std::make_shared<ZTDeviceInfoBean>();
  d->setLocalDeviceInfo(b);
  ZTError e;
  manager.addDevice(d, &e);
  EXPECT_EQ(e.code, 0) << e.message.value_or("");
  return d;
}

}  // namespace pelora::app
