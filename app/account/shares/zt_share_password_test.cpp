// The share password page against the simulated cloud service: the
// acceptance and its refusals, the password field's edit limit and the way
// back; end to end from the owner's share QR picture through the scanner.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/account/share/testing/share_page_fixture.h"
#include "app/account/shares/testing/shares_fixture.h"
#include "app/devices/scan/zt_scan_qr_code_view_controller.h"
#include "platform/media/album/album.h"
#include "platform/media/scan/picture_reader.h"
#include "platform/media/scan/testing/code_pictures.h"

namespace pelora::app {
namespace {

// Adds nothing to SharesFixture; each test here drives that fixture's simulated service and its
// helpers for QR codes, logins, the password page and the requests that reach the service.
class SharePasswordPage : public SharesFixture {};

// Code "AB12CD34" is made for kShareWqName with password "abc123", and "bob" types that same
// password; the test expects one "共享成功" toast, a stack back down to one screen, one share event
// and exactly one ShareSetAPP request.
TEST_F(SharePasswordPage, RightPasswordAddsTheDeviceTellsOnceBeforeThePopAndLandsOnTheRoot) {
  makeQRCode(kShareWqName, "AB12CD34", "abc123");
  logInAs("bob");
  ZTDeviceSharePasswordViewController& page = openPasswordPage("AB12CD34");
  EXPECT_TRUE(driver_.shows_text("设备共享密码"));
  driver_.type_into(*page.passwordField, "abc123");
  tapConfirm();
  EXPECT_EQ(nextToasts(), std::vector<std::string>{"共享成功"});
  // pump runs the loop until the predicate holds; a stack of one screen means everything above the
  // root was popped.
  ASSERT_TRUE(pump([&] { return nav_->view_controllers().size() == 1; }));
  // The extra second gives late events or toasts time to arrive, so the count of one below is
  // exact.
  driver_.advance(1000);
  EXPECT_EQ(shareEvents, 1);
  // Told while the page was still on its stack: before the pop.
  EXPECT_EQ(depthAtEvent, 3u);

  // The password is sent as its MD5 digest under "cp", next to the logged-in account's name and
  // password under "u" and "p".
  const auto sent = commands("ShareSetAPP");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["qrid"].to_string(), "AB12CD34");
  EXPECT_EQ(sent[0]["cp"].to_string(), cloudtest::md5sum("abc123"));
  EXPECT_EQ(sent[0]["u"].to_string(), "bob");
  EXPECT_EQ(sent[0]["p"].to_string(), kBobPassword);

  // The device list, fetched as bob, now holds the shared device, flagged with shareDeviceFlag
  // "true".
  const auto devices = cloudDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].serialNumber, kShareSerial);
  EXPECT_EQ(devices[0].shareDeviceFlag, "true");
}

// Each refusal shows as a toast ending in the service's result code; the page stays on top, keeps
// the typed password, and bob gets no device.
TEST_F(SharePasswordPage, RefusalsShowTheServiceCodeAndThePageStaysWithItsPassword) {
  makeQRCode(kShareWqName, "AB12CD34", "abc123");
  // A second device's code, revoked by its owner; a third's that has ended.
  ASSERT_TRUE(sim_->configure(R"({"devices":{"SN-ACCEPT-2":{"t":"IPC"},"SN-ACCEPT-3":{"t":"IPC"}}})"));
  // Both extra devices must be bound before share codes can be made for them.
  bind("SN-ACCEPT-2", "Hall");
  bind("SN-ACCEPT-3", "Yard");
  makeQRCode("wq-SN-ACCEPT-2", "RV000001", "abc123");
  bool deleted = false;
  // Deleting RV000001 at the service makes it the revoked code; only the second callback, the
  // success one, sets deleted.
  ZTHttpApi::deleteQRCodeWithQrids({"RV000001"}, [&](const KLORHttpResponse&) {},
                                   [&](const KLORHttpResponse&) { deleted = true; });
  ASSERT_TRUE(pump([&] { return deleted; }));
  // EX000001 is made with "-10" as its extra argument and is answered as ended (27) below.
  makeQRCode("wq-SN-ACCEPT-3", "EX000001", "abc123", "-10");

  struct Case {
    const char* user;
    const char* qrid;
    const char* password;
    const char* toast;
  };
  // The cases are a wrong password, an empty one, the ended code, the revoked code, and "ann"
  // refused for sharing to herself.
  const Case cases[] = {
      {"bob", "AB12CD34", "wrong-1", "共享密码错误(26)"},
      {"bob", "AB12CD34", "", "共享密码错误(26)"},
      {"bob", "EX000001", "abc123", "该共享已到期(27)"},
      {"bob", "RV000001", "abc123", "二维码不存在或无效(28)"},
      {"ann", "AB12CD34", "abc123", "不能共享给自己(24)"},
  };
  // Each case logs in again and opens a new page, so each one starts from an empty field.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qrid) + " as " + c.user + " with \"" + c.password + "\"");
    logInAs(c.user);
    ZTDeviceSharePasswordViewController& page = openPasswordPage(c.qrid);
    driver_.type_into(*page.passwordField, c.password);
    tapConfirm();
    EXPECT_EQ(nextToasts(), std::vector<std::string>{c.toast});
    driver_.advance(1000);
    // A refusal does not pop the page, and the field keeps what was typed.
    EXPECT_EQ(nav_->top(), &page);
    EXPECT_EQ(page.passwordField->text(), c.password);
    // Even an empty field is sent, and each case reaches the service once, as the count after the
    // loop checks.
    EXPECT_EQ(commands("ShareSetAPP").back()["cp"].to_string(), cloudtest::md5sum(c.password));
  }
  EXPECT_EQ(commands("ShareSetAPP").size(), std::size(cases));
  // The empty field's digest is the digest of the empty text.
  EXPECT_EQ(commands("ShareSetAPP")[1]["cp"].to_string(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(shareEvents, 0);
  // Back to bob, because the last case ran as ann.
  logInAs("bob");
  EXPECT_TRUE(cloudDevices().empty());
}

// should_change refuses any edit that starts at index 20 or later, so typing 26 letters keeps the
// first 20.
TEST_F(SharePasswordPage, EditsFromTheTwentiethPositionAreRefusedAndBackSkipsTheScanner) {
  ZTDeviceSharePasswordViewController& page = openPasswordPage("AB12CD34");
  ui::TextField& field = *page.passwordField;
  driver_.type_into(field, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(field.text(), "abcdefghijklmnopqrst");
  field.set_text("abcdefghijklmnopqrst");
  // A full 20-character field can still be shortened, because the deletion starts at index 19.
  field.delete_backward();
  EXPECT_EQ(field.text(), "abcdefghijklmnopqrs");
  // Where the edit starts decides, not the length it leaves.
  struct Case {
    size_t location, length;
    bool allowed;
  };
  // Edits at 0 and 19 pass; edits at 20 and 25 are refused even when they replace nothing.
  for (const Case& c : {Case{0, 0, true}, Case{19, 0, true}, Case{19, 1, true}, Case{20, 0, false},
                        Case{25, 0, false}}) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(page.should_change(field, {c.location, c.length}, "x"), c.allowed);
  }

  // The show button shows the password and takes it back.
  EXPECT_TRUE(field.secure());
  driver_.tap(page.showButton.get());
  EXPECT_FALSE(field.secure());
  EXPECT_TRUE(page.showButton->selected());
  driver_.tap(page.showButton.get());
  EXPECT_TRUE(field.secure());

  // Back reaches a one-screen stack without stopping on a scanner, and no request was sent.
  driver_.tap(page.leftBarButton.get());
  ASSERT_TRUE(pump([&] { return nav_->view_controllers().size() == 1; }));
  EXPECT_TRUE(commands("ShareSetAPP").empty());
}

// The owner's share QR picture from the album, picked in the scanner by the
// other account: the page it opens accepts the share.
class ShareAcceptedEndToEnd : public ShareDevicePage {
 protected:
  // The base setup runs first; after a fatal failure there, the extra configuration is skipped.
  void SetUp() override {
    ShareDevicePage::SetUp();
    if (HasFatalFailure()) return;
    // bob is added to the service as a second account, and the scan and share scenes are
    // registered so the scanner can open the password page.
    ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"bob","e":"bob@y.com","p":")" + kBobPassword + R"("}]})"));
    registerScanScenes();
    registerSharesScenes();
  }
  media::scantest::InjectedCamera camera_;
  media::FakePictureChooser chooser_;
};

// Owner side: segment 1 of the share page makes code AB12CD34 with "abc123"; its PNG is saved
// through the desktop album, and zbarimg must read the saved file back as the share QR text.
TEST_F(ShareAcceptedEndToEnd, OwnersExportedPictureOpensThePasswordPageAndTheDeviceIsShared) {
  ASSERT_TRUE(sim_->configure(R"({"qrids":["AB12CD34"]})"));
  auto& share = open();
  share.switchViewControl->tap_segment(1);
  share.confirmPasswordTextField->set_text("abc123");
  tap(kShareGenerateButtonTag);
  // Generation is over once the share page is no longer on top.
  ASSERT_TRUE(pump([&] { return nav_->top() != &share; }));
  const std::string album = dir.path() + "/album";
  media::DesktopPhotoAlbum photos(album);
  bool saved = false;
  photos.save_image(ui::Image::from_file(qrFolder() + "/AB12CD34.png"), [&](const std::string&) { saved = true; });
  ASSERT_TRUE(pump([&] { return saved; }));
  std::string picture;
  // The loop keeps the last entry of the album folder, which should be the one saved picture.
  for (const auto& entry : std::filesystem::directory_iterator(album)) picture = entry.path().string();
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(media::scantest::zbarimg_raw(picture), shareQRCodeText("AB12CD34"));

  // The other account, from its device list's scanner.
  auto bob = std::make_shared<ZTUserInfoBean>();
  bob->username = "bob";
  bob->password = kBobPassword;
  ZTAppStorage::sharedInstance().writeUserInfo(bob);
  nav_ = std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTBaseViewController>(),
                                                      "DevicesManagerNavigationController");
  ui::set_root_view_controller(*window_, nav_);
  auto scan = std::make_shared<ZTScanQRCodeViewController>();
  scan->initWithType(2);
  nav_->push(scan, false);
  driver_.advance(100);
  // The album button opens chooser_; pump waits until it is ready for a choice.
  driver_.tap(scan->albumButton.get());
  ASSERT_TRUE(pump([&] { return chooser_.waiting(); }));
  ASSERT_TRUE(chooser_.choose(picture));
  ZTDeviceSharePasswordViewController* page = nullptr;
  // The scanner decodes the chosen picture and pushes the password page; pump waits until that
  // page is on top.
  ASSERT_TRUE(pump([&] {
    return (page = dynamic_cast<ZTDeviceSharePasswordViewController*>(nav_->top())) != nullptr;
  }));
  EXPECT_EQ(page->sendQrid, "AB12CD34");
  driver_.advance(500);
  driver_.type_into(*page->passwordField, "abc123");
  driver_.tap(driver_.find_tag(ZTDeviceSharePasswordViewController::kConfirmButtonTag));
  ASSERT_TRUE(pump([&] { return nav_->view_controllers().size() == 1; }));
  EXPECT_EQ(lastCommand("ShareSetAPP")["cp"].to_string(), cloudtest::md5sum("abc123"));

  // The final list is fetched from the service as bob: one device, kSerial, marked shared.
  bool done = false;
  std::vector<ZTCloudDeviceInfoBean> devices;
  ZTHttpApi::getDeviceInfoListWithDeviceName(
      "", [&](const KLORHttpResponse&) { done = true; },
      [&](const KLORHttpResponse& r) {
        // records returns null when the reply has no list; devices then stays empty and the size
        // check fails.
        if (const auto* list = r.records<ZTCloudDeviceInfoBean>()) devices = *list;
        done = true;
      });
  ASSERT_TRUE(pump([&] { return done; }));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].serialNumber, kSerial);
  EXPECT_EQ(devices[0].shareDeviceFlag, "true");
}

}  // namespace
}  // namespace pelora::app
