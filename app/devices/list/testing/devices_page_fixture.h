// The device list page over a manager and stores of the test's own, in a
// headless window on a 320 x 568 screen, driven like a user.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/qrcode/zt_qr_code.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {

class DevicesPageFixture : public ManagerFixture {
 public:
  static constexpr double kScreenHeight = 568;

  // One driver, and so one driven clock, for the whole test program: a
  // program whose device libraries run installs it before they start, and
  // their threads never see the clock change under them.
  static ui::Driver& sharedDriver() {
    static ui::Driver* driver = new ui::Driver();  // outlives every test and the libraries' threads
    return *driver;
  }

 protected:
  DevicesPageFixture() = default;
  // A program may drive its pages with a driver of its own (one that keeps
  // the process clock, say).
  explicit DevicesPageFixture(ui::Driver& driver) : driver_(driver) {}

  void SetUp() override {
    ManagerFixture::SetUp();
    platform::set_paths_root(dir.path());
    ui::Screen::configure({320, kScreenHeight}, 1);
    registerDevicesScenes();
    registerShellScenes();
    window_ = std::make_shared<ui::Window>();
  }
  void TearDown() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    nav_.reset();
    ui::SceneRegistry::clear();
    ManagerFixture::TearDown();
  }

  // The page over the manager's current list, as the section's root.
  ZTDevicesManagerViewController& openPage() {
    auto page = std::make_shared<ZTDevicesManagerViewController>();
    page->manager = manager.get();
    page->alarmEvents = alarmDao.get();
    favorites_ = std::make_unique<ZTFavoritesChannelDao>(
        *db, [this](const std::string& id) { return manager->deviceInfoByDeviceId(id); });
    codes_ = std::make_unique<ZTQRCodeDao>(*db);
    page->favoritesChannels = favorites_.get();
    page->qrCodes = codes_.get();
    nav_ = std::make_shared<ZTBaseNavigationController>(page, "DevicesManagerNavigationController");
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(100);
    page_ = page.get();
    return *page_;
  }
  ZTVideoListTableViewCell* row(int i) {
    return dynamic_cast<ZTVideoListTableViewCell*>(page_->deviceMangerTableView->cell_for_row({0, i}));
  }
  // The row's "more" button, then the panel's slide-in.
  void openPanel(int i) {
    ASSERT_NE(row(i), nullptr);
    driver_.tap(row(i)->dmMoreButton.get());
    driver_.advance(400);
    ASSERT_NE(page_->deviceManagerView, nullptr);
  }
  void tapItem(const std::string& text) {
    ui::View* v = driver_.find_text(text);
    ASSERT_NE(v, nullptr) << text;
    driver_.tap(v);
    driver_.advance(400);
  }
  // The newest alert's button.
  void answer(int index) {
    auto shown = ui::AlertView::shown();
    ASSERT_FALSE(shown.empty());
    shown.back()->dismiss_with_clicked_button(index);
    driver_.advance(50);
  }

  ui::Driver& driver_ = sharedDriver();
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
  ZTDevicesManagerViewController* page_ = nullptr;
  std::unique_ptr<ZTFavoritesChannelDao> favorites_;
  std::unique_ptr<ZTQRCodeDao> codes_;
};

}  // namespace pelora::app
