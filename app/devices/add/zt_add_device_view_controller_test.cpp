// The add-device page and its pop-up driven like a user over a manager of
// the test's own, on the driver's clock: the refusals of the address and
// DDNS forms, the way switch and its resets, the input limits, the stream
// sheets, the scanned serial number and the pop-up's three pages.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"

namespace pelora::app {
namespace {

class AddDevicePage : public AddDeviceFixture {
 protected:
  AddDevicePage() : AddDeviceFixture(ui::Driver::ClockMode::Manual) {}
  // The toasts a tap on Save shows within a few seconds of the clock.
  std::vector<std::string> saveToasts(ZTAddDeviceViewController& add) {
    toasttest::newToastTexts();
    driver_.tap(add.saveButton.get());
    std::vector<std::string> seen;
    for (int i = 0; i < 50 && seen.empty(); ++i) {
      driver_.advance(20);
      for (auto& t : toasttest::newToastTexts()) seen.push_back(t);
    }
    driver_.advance(4000);  // the toast goes
    return seen;
  }
};

TEST_F(AddDevicePage, AddressAndDdnsFormsRefuseEachFaultWithItsToastAndStoreNothing) {
  // A listed recorder at 127.0.0.1:6000 (no login needed to refuse its twin).
  ZTLocalDeviceInfoBean listed = store(6000, "admin", "pw", 1);
  auto known = std::make_shared<ZTDeviceInfoBean>();
  known->setLocalDeviceInfo(std::make_shared<const ZTLocalDeviceInfoBean>(listed));
  manager->setDeviceInfoList({known});
  struct Case {
    const char* way;
    std::function<void(ZTAddDeviceViewController&)> edit;
    const char* toast;
  };
  const Case cases[] = {
      {"IP/Domain", [](auto& a) { a.localDeviceNameTextField->set_text("  "); }, "设备名不能为空"},
      {"IP/Domain", [](auto& a) { a.localDeviceAddressTextField->set_text(""); }, "地址不能为空"},
      {"IP/Domain", [](auto& a) { a.localDevicePortTextField->set_text(""); }, "端口不能为空"},
      {"IP/Domain", [](auto& a) { a.localDevicePortTextField->set_text("0"); }, "端口不正确"},
      {"IP/Domain", [](auto& a) { a.localDevicePortTextField->set_text("70000"); }, "端口不正确"},
      {"IP/Domain", [](auto& a) { a.localDeviceUserNameTextField->set_text(""); }, "用户名不能为空"},
      {"IP/Domain", [](auto& a) { a.localDevicePortTextField->set_text("6000"); }, "设备已存在"},
      {"RERIDO", [](auto& a) { a.reRIDODeviceNameTextField->set_text(""); }, "设备名不能为空"},
      {"RERIDO", [](auto& a) { a.reRIDODeviceDomainNameTextField->set_text(""); }, "地址不能为空"},
      {"RERIDO", [](auto& a) { a.reRIDODeviceUserNameTextField->set_text(""); }, "用户名不能为空"},
      {"RERIDO", [](auto& a) { a.reRIDODeviceDomainNameTextField->set_text("cam"); }, "域名不存在"},
      {"RERIDO", [](auto& a) { a.reRIDODeviceDomainNameTextField->set_text("cam.01"); }, "域名不存在"},
  };
  ZTAddDeviceViewController& add = openAddPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " " + c.toast);
    chooseWay(add, c.way);
    // A form that would pass, then the one fault.
    add.localDeviceNameTextField->set_text("Gate");
    add.localDeviceAddressTextField->set_text("127.0.0.1");
    add.localDevicePortTextField->set_text("6001");
    add.reRIDODeviceNameTextField->set_text("Gate");
    add.reRIDODeviceDomainNameTextField->set_text("cam01");
    c.edit(add);
    EXPECT_EQ(saveToasts(add), std::vector<std::string>{c.toast});
    EXPECT_EQ(nav_->top(), &add);
  }
  EXPECT_EQ(localDao->allLocalDeviceInfoList().size(), 1u);
  EXPECT_EQ(manager->deviceInfoList().size(), 1u);
  EXPECT_EQ(addEvents, 0);
}

TEST_F(AddDevicePage, TheWaySwitchFillsBothPasswordsWithTheDefaultPasswordSetting) {
  const char* key = "STORAGE_DEFAULT_DEVICE_PASSWORD";
  platform::Settings& settings = ZTAppStorage::sharedInstance().store();
  ZTAddDeviceViewController& add = openAddPage();
  const struct {
    std::optional<std::string> stored;
    const char* shown;
  } cases[] = {{"zebra-7", "zebra-7"}, {std::nullopt, "840297"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    if (c.stored)
      settings.set(key, platform::Value(*c.stored));
    else
      settings.remove(key);
    chooseWay(add, "IP/Domain");
    EXPECT_EQ(add.localPasswordTextField->text(), c.shown);
    EXPECT_EQ(add.reRIDOPasswordTextField->text(), c.shown);
  }
}

TEST_F(AddDevicePage, InputLimitsByPositionAndTheNameCutToSixtyFour) {
  ZTAddDeviceViewController& add = openAddPage();
  chooseWay(add, "IP/Domain");
  // Port: five digits, a sixth refused.
  fill(*add.localDevicePortTextField, "655351");
  EXPECT_EQ(add.localDevicePortTextField->text(), "65535");
  // Address: letters, digits, "-" and "." only.
  fill(*add.localDeviceAddressTextField, "cam-1.example_/x");
  EXPECT_EQ(add.localDeviceAddressTextField->text(), "cam-1.examplex");
  // User name: 20 characters.
  fill(*add.localDeviceUserNameTextField, std::string(25, 'u'));
  EXPECT_EQ(add.localDeviceUserNameTextField->text(), std::string(20, 'u'));
  // A 70-character paste at position 0 is taken, then cut to 64; typing at 64 is refused.
  auto& name = *add.localDeviceNameTextField;
  name.set_text("");
  driver_.tap(&name);
  name.become_first_responder();
  name.insert_text(std::string(70, 'n'));
  driver_.settle();
  EXPECT_EQ(name.text(), std::string(64, 'n'));
  driver_.type("x");
  EXPECT_EQ(name.text(), std::string(64, 'n'));
  // Characters, not bytes: 70 two-byte letters become 64 of them.
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "é";
  name.set_text("");
  name.insert_text(wide);
  driver_.settle();
  EXPECT_EQ(name.text(), wide.substr(0, 128));
}

TEST_F(AddDevicePage, WaySwitchResetsEveryFieldEvenWhenCancelledAndStreamsAreSharedByTheLocalForms) {
  ZTAddDeviceViewController& add = openAddPage();
  EXPECT_EQ(add.addDeviceMethodLabel->text(), "P2P");
  EXPECT_FALSE(add.cloudDeviceView->hidden());
  EXPECT_TRUE(add.localDeviceView->hidden());
  EXPECT_TRUE(add.reRIDODeviceView->hidden());
  // The start buttons: filled light blue, darker when pressed.
  for (auto* b : {add.startCloudLiveButton.get(), add.startLocalLiveButton.get(), add.startRERIDOLiveButton.get()})
    EXPECT_FALSE(b->background_image(ui::kStateNormal).empty());
  add.cloudDeviceNameTextField->set_text("typed");
  add.QrCodeTextField->set_text("SN9");
  driver_.tap(add.switchButton.get());
  driver_.advance(50);
  ASSERT_EQ(ui::AlertView::shown().size(), 1u);
  const auto sheet = ui::AlertView::shown().back();
  EXPECT_EQ(sheet->title(), "选择加入方式");
  ASSERT_EQ(sheet->number_of_buttons(), 4);
  EXPECT_EQ(sheet->button_title(0), "P2P");
  EXPECT_EQ(sheet->button_title(1), "IP/Domain");
  EXPECT_EQ(sheet->button_title(2), "RERIDO");
  ASSERT_TRUE(driver_.answer("取消"));
  driver_.advance(50);
  EXPECT_EQ(add.addDeviceMethodLabel->text(), "P2P");
  EXPECT_FALSE(add.cloudDeviceView->hidden());
  for (auto* f : {add.cloudDeviceNameTextField.get(), add.QrCodeTextField.get(), add.localDeviceNameTextField.get(),
                  add.localDeviceAddressTextField.get(), add.reRIDODeviceNameTextField.get(),
                  add.reRIDODeviceDomainNameTextField.get()})
    EXPECT_EQ(f->text(), "");
  EXPECT_EQ(add.localDevicePortTextField->text(), "80");
  EXPECT_EQ(add.localDeviceUserNameTextField->text(), "admin");
  EXPECT_EQ(add.reRIDODeviceUserNameTextField->text(), "admin");
  EXPECT_EQ(add.localPasswordTextField->text(), "840297");
  EXPECT_EQ(add.reRIDOPasswordTextField->text(), "840297");

  // A stream chosen on the DDNS form shows on the address form too; the cloud ones keep theirs.
  chooseWay(add, "RERIDO");
  driver_.tap(driver_.find_text("预览码流"));
  driver_.advance(50);
  ASSERT_TRUE(driver_.answer("清晰"));
  driver_.advance(50);
  EXPECT_EQ(add.localLiveStreamType, 1);
  EXPECT_EQ(add.reRIDOLiveLabel->text(), "清晰");
  EXPECT_EQ(add.localLiveLabel->text(), "清晰");
  EXPECT_EQ(add.cloudLiveLabel->text(), "流畅");
  EXPECT_EQ(add.localPlaybackLabel->text(), "流畅");

  // The show button flips the DDNS password between hidden and clear.
  EXPECT_TRUE(add.reRIDOPasswordTextField->secure());
  driver_.tap(add.reRIDOPasswordShowButton.get());
  EXPECT_FALSE(add.reRIDOPasswordTextField->secure());
  EXPECT_TRUE(add.reRIDOPasswordShowButton->selected());
  driver_.tap(add.reRIDOPasswordShowButton.get());
  EXPECT_TRUE(add.reRIDOPasswordTextField->secure());
}

TEST_F(AddDevicePage, ScannedSerialNumberIsTakenOnceAndThePopUpOpensEachPage) {
  auto& store = ZTAppStorage::sharedInstance().store();
  openPage();
  // Each button pushes its page and hides the pop-up; a stand-in for a page not built here.
  struct Case {
    const char* button;
    const char* scene;
  };
  const Case cases[] = {{"自动搜索", "ZTAutoSearchDeviceViewController"}, {"扫一扫", "ZTScanQRCodeViewController"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    driver_.tap(driver_.find_tag(ZTDevicesManagerViewController::kAddDeviceButtonTag));
    driver_.advance(50);
    ASSERT_FALSE(page_->chooseAddDeviceTypeView->hidden());
    ASSERT_TRUE(driver_.answer(c.button));
    driver_.advance(500);
    EXPECT_TRUE(page_->chooseAddDeviceTypeView->hidden());
    auto* pushed = dynamic_cast<ZTStandInViewController*>(nav_->top());
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->identifier(), c.scene);
    nav_->pop(false);
    driver_.advance(50);
  }
  // A tap on the cover outside the panel hides the pop-up.
  driver_.tap(driver_.find_tag(ZTDevicesManagerViewController::kAddDeviceButtonTag));
  driver_.advance(50);
  driver_.tap_at({40, 400});
  driver_.advance(400);
  EXPECT_TRUE(page_->chooseAddDeviceTypeView->hidden());

  store.set(kQrCodeData, platform::Value("SN-SCANNED"));
  ZTAddDeviceViewController& add = openAddPage();
  EXPECT_EQ(add.QrCodeTextField->text(), "SN-SCANNED");
  EXPECT_FALSE(store.contains(kQrCodeData));
  // Back from another page with nothing scanned: the typed number goes.
  add.QrCodeTextField->set_text("typed");
  add.onQrCodeButtonClick();
  driver_.advance(500);
  ASSERT_NE(nav_->top(), &add);
  nav_->pop(true);
  driver_.advance(500);
  EXPECT_EQ(nav_->top(), &add);
  EXPECT_EQ(add.QrCodeTextField->text(), "");
  // Back goes to the list the page came from.
  add.onNavigationBackButtonClick();
  driver_.advance(500);
  EXPECT_EQ(nav_->top(), page_);
}

}  // namespace
}  // namespace pelora::app
