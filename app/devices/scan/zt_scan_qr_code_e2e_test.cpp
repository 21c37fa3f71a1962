// A device code scanned from the device list, end to end: the filled
// add-device page binds the serial number at the simulated cloud service,
// the device SDK finds the simulated recorder through the service's lookup,
// logs in, and the live page plays its channels.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/devices/scan/zt_scan_qr_code_view_controller.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/scan/frame_source.h"
#include "platform/media/scan/testing/code_pictures.h"
#include "platform/runtime/text/digest.h"

namespace pelora::app {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(1.0));

class ScanToCloudDevice : public AddDeviceFixture {
 protected:
  // The simulated cloud service must be up before the fixture starts. The site URL is stored
  // first, then the app model that selects it, and then the user whose password digest matches the
  // account configured in the test.
  void SetUp() override {
    ASSERT_TRUE(cloud_.ready()) << cloud_.log();
    AddDeviceFixture::SetUp();
    registerScanScenes();
    ZTAppStorage& storage = ZTAppStorage::sharedInstance();
    ASSERT_TRUE(storage.writeCloudSiteURL(kAppModelChina, cloud_.url()));
    storage.writeAppModel(kAppModelChina);
    auto user = std::make_shared<ZTUserInfoBean>();
    user->username = "ann";
    user->password = digest_;
    storage.writeUserInfo(user);
  }
  // Queued manager tasks finish before any logout, so none of them still runs on a session being
  // closed. Only devices holding a session (userId 0 or above) are logged out.
  void TearDown() override {
    manager->waitForTasks();
    for (const auto& d : manager->deviceInfoList())
      if (d->userId.load() >= 0) ZTSDK::logout(d);
    ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
    AddDeviceFixture::TearDown();
  }

  cloudtest::CloudServiceSim cloud_;
  // The stored user and the simulated account both use this MD5 hex, so the service accepts the
  // login.
  const std::string digest_ = platform::md5_hex("secret-1");
  media::scantest::InjectedCamera camera_;
  pelora::testing::TempDir dir_;
};

TEST_F(ScanToCloudDevice, ScannedSerialNumberIsBoundLoggedInAndPlaysLive) {
  pelora::apitest::Recorder rec;
  ASSERT_TRUE(rec.ok());
  // These are the recorder's HTTP and SDK ports. In "np" they line up with "pl": http gets h,
  // while sdk and live both get s.
  const std::string h = std::to_string(rec.http_port()), s = std::to_string(rec.sim.port);
  ASSERT_TRUE(cloud_.configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + digest_ + R"("}],
      "devices":{"SN0123456789":{"t":"NVR","n":"porch","pl":"http;sdk;live","lp":"80;6060;7070","np":")" + h + ";" +
                               s + ";" + s + R"(","ip":"127.0.0.1","li":"127.0.0.1","du":"admin","dp":")" +
                               pelora::apitest::kPasswordMd5 + R"(","sip":"127.0.0.1","os":"true"}}})"));

  // The list's pop-up, "扫一扫", and the device's code before the camera.
  openPage();
  ZTScanQRCodeViewController* scan = nullptr;
  // Each pass either finds the scan page on top, taps the add button while the pop-up is hidden,
  // or taps "扫一扫" once it shows.
  ASSERT_TRUE(pump([&] {
    if ((scan = dynamic_cast<ZTScanQRCodeViewController*>(nav_->top())) != nullptr) return true;
    if (nav_->top() == page_ && page_->chooseAddDeviceTypeView->hidden())
      driver_.tap(driver_.find_tag(ZTDevicesManagerViewController::kAddDeviceButtonTag));
    else if (ui::View* b = driver_.find_text("扫一扫"); b && nav_->top() == page_)
      driver_.tap(b);
    return false;
  }));
  // Only the part after the last "?" is read, so the add page is expected to show "SN0123456789".
  const std::string text = "http://d.example/add?SN0123456789";
  const std::string png = media::scantest::qrencode_png(dir_, "device.png", text);
  // The picture must decode back to the same text before any frame of it is fed to the app.
  ASSERT_EQ(media::scantest::zbarimg_raw(png), text);
  const auto code = media::grey_from_file(png);
  ASSERT_TRUE(code);
  ZTAddDeviceViewController* add = nullptr;
  ASSERT_TRUE(pump([&] {
    if ((add = dynamic_cast<ZTAddDeviceViewController*>(nav_->top())) != nullptr) return true;
    // A new frame carrying the code is injected on every pass until the add page is on top.
    camera_.latest()->inject(media::scantest::frame_with(*code, 1280, 720, 560, 280));
    return false;
  }));
  waitForSlide();
  EXPECT_EQ(add->addDeviceMethodLabel->text(), "P2P");
  EXPECT_EQ(add->QrCodeTextField->text(), "SN0123456789");

  // Start live: bound to the account, added, logged in through the lookup, playing.
  fill(*add->cloudDeviceNameTextField, "Porch");
  driver_.tap(add->startCloudLiveButton.get());
  ZTLiveViewController* live = nullptr;
  ASSERT_TRUE(pump([&] { return (live = dynamic_cast<ZTLiveViewController*>(nav_->top())) != nullptr; }))
      << ::testing::PrintToString(toasttest::newToastTexts()) << " " << platform::json_text(cloud_.requests())
      << " devices " << manager->deviceInfoList().size() << " alerts " << ui::AlertView::shown().size();
  // The recorder must report four open streams, one for each channel.
  EXPECT_TRUE(pump([&] { return rec.sim.control("status").find("streams=4") != std::string::npos; }))
      << rec.sim.control("status");
  std::map<ui::View*, int> frames;
  // Each live view that gets a frame is counted once in `frames`, so four keys means every channel
  // drew.
  live->frameSink = [&](ui::View& v, const uint8_t*, int, int) { ++frames[&v]; };
  EXPECT_TRUE(pump([&] { return frames.size() == 4; })) << frames.size();
  // The sink is cleared while `frames`, which it captures by reference, is still alive.
  live->frameSink = nullptr;

  const auto list = manager->deviceInfoList();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_NE(list[0]->cloudDeviceInfo(), nullptr);
  EXPECT_EQ(list[0]->cloudDeviceInfo()->serialNumber, "SN0123456789");
  EXPECT_EQ(list[0]->cloudDeviceInfo()->deviceName, "Porch");
  EXPECT_GE(list[0]->userId.load(), 0);
  EXPECT_EQ(addEvents, 1);
  // Back to the list; the live page stops its windows as it goes.
  nav_->pop_to_root(true);
  EXPECT_TRUE(pump([&] { return nav_->top() == page_ && nav_->view_controllers().size() == 1; }));
}

}  // namespace
}  // namespace pelora::app
