// The device list page over devices logged in through the device library
// to the simulated recorder: deleting one from the page closes its session
// on the recorder and forgets it, and the other device keeps its session.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "app/devices/list/testing/device_library_environment.h"
#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

// Registers the device library environment with gtest so it is set up once for the whole binary;
// the variable exists only to make the call at static initialisation.
[[maybe_unused]] auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new DevicesPageDeviceLibrary);

class DevicesOnRecorders : public DevicesPageFixture {
 protected:
  ZTDeviceInfoRef add(const apitest::Recorder& recorder, const std::string& name) {
    return addRecorder(*manager, recorder, name);
  }
  // Advances the UI driver 20 ms per poll, giving up after a scaled 20 seconds.
  bool pump(const std::function<bool()>& done) {
    return pelora::testing::wait_until([&] {
      driver_.advance(20);
      return done();
    }, pelora::testing::scaled(std::chrono::seconds(20)));
  }
};

TEST_F(DevicesOnRecorders, DeleteLogsTheRecorderOutAndTheOtherKeepsItsSession) {
  // Two simulated recorders, with four channels and one channel.
  apitest::Recorder first({"--channels", "4"}), second({"--channels", "1"});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // The first 14 characters of the status reply cover "ok sessions=N " for a one-digit count.
  auto sessions = [](apitest::Recorder& r) { return r.sim.control("status").substr(0, 14); };
  const auto a = add(first, "First");
  const auto b = add(second, "Second");
  // Adding each device logs it in, so each recorder must show exactly one session before the page
  // opens.
  ASSERT_TRUE(pump([&] { return sessions(first) == "ok sessions=1 " && sessions(second) == "ok sessions=1 "; }));
  openPage();
  ASSERT_EQ(page_->deviceInfoList.size(), 2u);

  openPanel(0);
  tapItem("删除");
  answer(1);  // 是
  ASSERT_TRUE(pump([&] { return page_->deviceInfoList.size() == 1; }));
  EXPECT_EQ(page_->deviceInfoList.front(), b);
  // Deleting the first row logs its recorder out, taking its count to 0, while the second recorder
  // keeps its single session.
  EXPECT_TRUE(pump([&] { return sessions(first) == "ok sessions=0 "; })) << sessions(first);
  EXPECT_EQ(sessions(second), "ok sessions=1 ");
  EXPECT_EQ(manager->deviceInfoByDeviceId(a->deviceId().value_or("")), nullptr);
  ASSERT_EQ(localDao->allLocalDeviceInfoList().size(), 1u);
  EXPECT_EQ(localDao->allLocalDeviceInfoList().front().deviceName.value_or(""), "Second");
  // Deleting the remaining device through the manager directly closes the second session as well.
  manager->deleteDevice(b);
  EXPECT_TRUE(pump([&] { return sessions(second) == "ok sessions=0 "; }));
}

}  // namespace
}  // namespace pelora::app
