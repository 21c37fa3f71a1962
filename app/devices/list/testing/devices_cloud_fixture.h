// The device list page signed in to a simulated cloud service of each
// test's own (bindings one test makes must not show in the next one's
// list): user "ann" with the digest of "secret-1", the international site.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/text/digest.h"

namespace pelora::app {

class DevicesCloudFixture : public DevicesPageFixture {
 public:
  static std::string accountPassword() { return platform::md5_hex("secret-1"); }

 protected:
  void SetUp() override {
    sim_ = std::make_unique<cloudtest::CloudServiceSim>();
    ASSERT_TRUE(sim_->ready()) << sim_->log();
    DevicesPageFixture::SetUp();
    ZTAppStorage& storage = ZTAppStorage::sharedInstance();
    storage.writeAppModel(kAppModelInternational);
    ASSERT_TRUE(storage.writeCloudSiteURL(kAppModelInternational, sim_->url()));
    auto user = std::make_shared<ZTUserInfoBean>();
    user->username = "ann";
    user->password = accountPassword();
    storage.writeUserInfo(user);
  }
  void TearDown() override {
    ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
    DevicesPageFixture::TearDown();
  }

  // Runs the page until `done`; a test whose clock moves on its own terms
  // runs it its own way.
  virtual bool pump(const std::function<bool()>& done) {
    return pelora::testing::wait_until([&] {
      driver_.advance(20);
      return done();
    }, pelora::testing::scaled(std::chrono::seconds(30)));
  }
  // Binds `sn` to the account at the service, through the app's client.
  void bind(const std::string& sn, const std::string& name) {
    bool ok = false, done = false;
    ZTHttpApi::bindDeviceWithSerialNumber(
        sn, name, [&](const KLORHttpResponse&) { done = true; },
        [&](const KLORHttpResponse&) { ok = done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    ASSERT_TRUE(ok) << sn;
  }

  std::unique_ptr<cloudtest::CloudServiceSim> sim_;
};

}  // namespace pelora::app
