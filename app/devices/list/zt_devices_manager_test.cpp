// The device list page driven like a user over a manager of the test's
// own: each kind of device's row and action panel, the panel's backdrop,
// deleting a local device with its stored traces, and the offline guards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/foundation/qrcode/zt_qr_code.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// Screen height, used to check that the panel's bottom edge sits on the screen's bottom.
constexpr double kH = DevicesPageFixture::kScreenHeight;

// A colour as "#RRGGBB" (the page's colours come from hex texts).
std::string hex(ui::Color c) {
  // Eight bytes hold '#', six hex digits and the terminator. Each channel from 0..1 is scaled to
  // 0..255 and rounded; for example, 0.698 × 255 ≈ 178, giving "B2".
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<int>(std::lround(c.r * 255)),
                static_cast<int>(std::lround(c.g * 255)), static_cast<int>(std::lround(c.b * 255)));
  return buf;
}

// A cloud-only record named "cloud " plus the serial, with "wq-" plus the serial as its cloud
// name. A userId of 7 marks it online.
ZTDeviceInfoRef cloudDevice(const std::string& sn, int32_t type, const std::string& shareFlag, bool online) {
  ZTCloudDeviceInfoBean c;
  c.serialNumber = sn;
  c.deviceWqName = "wq-" + sn;
  c.deviceName = "cloud " + sn;
  c.shareDeviceFlag = shareFlag;
  c.DVRType = type;
  auto d = std::make_shared<ZTDeviceInfoBean>();
  d->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(c));
  if (online) d->userId = 7;
  return d;
}

class DevicesPage : public DevicesPageFixture {
 protected:
  // A stored local device, listed by the manager.
  ZTDeviceInfoRef local(const std::string& name, int32_t type, bool demo = false, bool online = false) {
    // Each call stores a new local device on its own port, counting up from 6001 through stored_,
    // then renames it before the manager sees it.
    ZTLocalDeviceInfoBean b = store(static_cast<uint16_t>(6000 + ++stored_), "admin", "pw", type, demo);
    b.deviceName = name;
    localDao->updateLocalDeviceInfo(b);
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setLocalDeviceInfo(std::make_shared<const ZTLocalDeviceInfoBean>(b));
    if (online) {  // a login handle of whichever SDK serves the kind
      d->userId = 5;
      d->userId2 = 5;
    }
    return d;
  }

  // Replaces the manager's list before opening, since the page copies the list into its snapshot
  // when it loads.
  ZTDevicesManagerViewController& open(std::vector<ZTDeviceInfoRef> devices) {
    manager->setDeviceInfoList(std::move(devices));
    return openPage();
  }

  int stored_ = 0;
};

TEST_F(DevicesPage, RowsShowEachKindsIconColoursAndTypeInListOrder) {
  struct Case {
    ZTDeviceInfoRef device;
    std::string logo, type, nameColor;
  };
  const std::string black = "#000000", grey = "#B2B2B2";
  // A demo device stays black while offline. An offline cloud record shows "未知" whatever its
  // DVRType, while an offline local one keeps its kind. Type 9 falls outside 0..2.
  const std::vector<Case> cases = {
      {local("demo", 1, true), "本地设备", "类型:NVR", black},  // offline, yet black
      {local("recorder", 1, false, true), "本地设备", "类型:NVR", black},
      {local("camera", 0), "本地设备灰", "类型:IPC", grey},
      {local("vms", 2, false, true), "本地设备", "类型:VMS", black},
      {local("odd", 9, false, true), "本地设备", "类型:未知", black},
      {cloudDevice("SN1", 1, "false", false), "云设备灰", "类型:未知", grey},  // offline hides the kind
      {cloudDevice("SN2", 0, "false", true), "云设备", "类型:IPC", black},
      {cloudDevice("SN3", 1, "true", true), "共享设备", "类型:NVR", black},
      {cloudDevice("SN4", 0, "true", false), "共享设备灰", "类型:未知", grey},
  };
  std::vector<ZTDeviceInfoRef> devices;
  for (const auto& c : cases) devices.push_back(c.device);
  open(devices);
  page_->deviceMangerTableView->set_frame({0, 0, 320, 2000});  // every row on screen
  driver_.advance(50);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto* cell = row(static_cast<int>(i));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->dmLabel->text(), cases[i].device->getDeviceName().value_or(""));
    EXPECT_EQ(cell->dmLogo->image().source(), cases[i].logo);
    EXPECT_EQ(cell->dmType->text(), cases[i].type);
    EXPECT_EQ(hex(cell->dmLabel->text_color()), cases[i].nameColor);
    // The type text is grey exactly when the name is grey; otherwise it is #707070.
    EXPECT_EQ(hex(cell->dmType->text_color()), cases[i].nameColor == grey ? grey : "#707070");
    // Rows are stacked in 57-point steps, so row 3 starts at y = 171.
    EXPECT_DOUBLE_EQ(page_->deviceMangerTableView->rect_for_row({0, static_cast<int>(i)}).y(), 57.0 * i);
  }
}

TEST_F(DevicesPage, PanelOffersTheKindsItemsAtItsHeightFlushWithTheBottom) {
  const std::string edit = "设备编辑", del = "删除", net = "设备网速测试", up = "云升级", alarm = "告警输出",
                    share = "共享";
  struct Case {
    ZTDeviceInfoRef device;
    std::vector<std::string> items;
    double height;
  };
  // Two items give a height of 145, and each further item adds 50: three give 195, four 245, five
  // 295 and six 345.
  const std::vector<Case> cases = {
      {local("demo", 1, true), {edit, del}, 145},
      {local("camera", 0), {edit, del}, 145},
      {local("vms", 2), {edit, del}, 145},
      {local("recorder", 1), {edit, del, alarm}, 195},
      {cloudDevice("C0", 0, "false", false), {edit, del, net, up, share}, 295},
      {cloudDevice("C1", 1, "false", false), {edit, del, net, up, alarm, share}, 345},
      {cloudDevice("S0", 0, "true", false), {edit, del, net, alarm}, 245},
      // A share flag of neither value is the account's own device.
      {cloudDevice("X0", 0, "", false), {edit, del, net, up, share}, 295},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device->getDeviceName().value_or(""));
    open({c.device});
    openPanel(0);
    auto& panel = *page_->deviceManagerView;
    EXPECT_EQ(panel.itemTexts(), c.items);
    EXPECT_DOUBLE_EQ(panel.frame().height(), c.height);
    // The panel's bounds are converted to window coordinates; a top at kH minus its height means
    // it sits flush with the screen's bottom.
    const ui::Rect onScreen = panel.convert_rect_to(panel.bounds(), nullptr);
    EXPECT_DOUBLE_EQ(onScreen.y(), kH - c.height);
    EXPECT_EQ(panel.deviceNameLabel->text(), c.device->getDeviceName().value_or(""));
  }
}

TEST_F(DevicesPage, TapInsideThePanelKeepsItTheBackdropClosesItAfterTheSlide) {
  open({local("recorder", 1)});
  openPanel(0);
  auto backdrop = page_->deviceManagerListBgView;
  ASSERT_NE(backdrop, nullptr);
  // The backdrop is 40% black.
  EXPECT_EQ(backdrop->background_color(), ui::Color::black().with_alpha(0.4));
  // This point is 10 points below the top of the 195-high recorder panel, so it falls inside the
  // panel and removeManagerListAction returns without closing.
  driver_.tap_at({160, kH - 195 + 10});  // the panel's header
  driver_.advance(400);
  EXPECT_NE(backdrop->superview(), nullptr);
  EXPECT_NE(page_->deviceManagerView, nullptr);
  driver_.tap_at({160, 100});
  // Removal waits for the close animation's completion, so the backdrop is still attached 200 ms
  // after the tap.
  driver_.advance(200);  // still sliding out
  EXPECT_NE(backdrop->superview(), nullptr);
  driver_.advance(200);
  EXPECT_EQ(backdrop->superview(), nullptr);
  EXPECT_EQ(page_->deviceManagerView, nullptr);
}

TEST_F(DevicesPage, DeleteYesRemovesTheLocalDeviceItsStoredRowAndAlarmEventsNoKeepsIt) {
  auto recorder = local("recorder", 1);
  auto camera = local("camera", 0);
  // The id is taken before deletion, so the stored traces can still be looked up afterwards.
  const std::string id = recorder->deviceId().value();
  ZTAlarmEventBean event;
  event.deviceId = id;
  event.timestamp = 1000;
  // An alarm event filed under the recorder's id, which clearDevice must remove along with the
  // device.
  ASSERT_TRUE(alarmDao->insertAlarmEvent(event));
  open({recorder, camera});

  openPanel(0);
  tapItem("删除");
  ASSERT_FALSE(ui::AlertView::shown().empty());
  // The question names the device.
  EXPECT_EQ(ui::AlertView::shown().back()->message(),
            "确认删除设备“" + page_->deviceInfoList[0]->getDeviceName().value_or("?") + "”？");
  // Index 0 is the cancel button, and alertViewClickedButtonAtIndex ignores every index but 1.
  answer(0);  // 否
  EXPECT_EQ(page_->deviceInfoList.size(), 2u);

  openPanel(0);
  tapItem("删除");
  answer(1);  // 是
  // The deletion runs on a background queue and reloads on the main one, so the row count is
  // polled.
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    driver_.advance(20);
    return page_->deviceInfoList.size() == 1;
  }));
  EXPECT_EQ(page_->deviceInfoList.front(), camera);
  EXPECT_EQ(manager->deviceInfoByDeviceId(id), nullptr);
  EXPECT_FALSE(alarmDao->queryLastAlarmEventWithDeviceId(id).has_value());
  const auto stored = localDao->allLocalDeviceInfoList();
  ASSERT_EQ(stored.size(), 1u);
  // Only the camera's stored row remains, matched by rowid.
  EXPECT_EQ(stored.front().rowid, camera->localDeviceInfo()->rowid);
  driver_.advance(600);
  EXPECT_FALSE(ui::ProgressHud::visible());
}

TEST_F(DevicesPage, OfflineDeviceGetsTheOnlineHintForUpgradeAndAlarmOutputs) {
  open({cloudDevice("C1", 1, "false", false)});
  // Both handlers check that the device is online before anything else, so an offline device gets
  // only the toast.
  for (const std::string item : {"云升级", "告警输出"}) {
    SCOPED_TRACE(item);
    openPanel(0);
    tapItem(item);
    EXPECT_TRUE(driver_.shows_text("请确认设备是否正常在线"));
    EXPECT_TRUE(ui::AlertView::shown().empty());
    // Neither an alert nor a pushed scene may appear: the navigation stack still holds just the
    // page.
    EXPECT_EQ(nav_->view_controllers().size(), 1u);
    // Waits out the toast before the next item opens the panel again.
    driver_.advance(3500);
  }
}

TEST_F(DevicesPage, SectionOpensOnThePageAndNewDevicesShowOnTheNotification) {
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("DevicesManagerNavigationController"));
  ASSERT_NE(nav, nullptr);
  EXPECT_NE(dynamic_cast<ZTDevicesManagerViewController*>(nav->view_controllers().front().get()), nullptr);

  open({});
  EXPECT_EQ(page_->deviceMangerTableView->number_of_rows(0), 0);
  auto camera = local("camera", 0);
  manager->setDeviceInfoList({camera});
  // Changing the manager's list does not touch the page's snapshot until a notification asks for a
  // reload.
  EXPECT_EQ(page_->deviceInfoList.size(), 0u);  // the table keeps its snapshot
  platform::NotificationCenter::default_center().post(kEventAddNewDevice);
  // The observer queues the reload on the main queue; advancing the driver lets it run.
  driver_.advance(50);
  EXPECT_EQ(page_->deviceMangerTableView->number_of_rows(0), 1);
}

}  // namespace
}  // namespace pelora::app
