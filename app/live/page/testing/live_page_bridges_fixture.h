// The live page driven like a user in a headless window over a device
// manager of the test's own, its devices logged in through the real bridges
// (the program adds the bridges' environment), on one driver for the process.
// Tests derive their fixture from it and call its SetUp and TearDown when
// they add their own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/database/zt_database.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app::livetest {

class LivePageOnBridges : public ManagerFixture {
 protected:
  // One driver for the process: the libraries' threads outlive a test's objects.
  static ui::Driver& driver() {
    static ui::Driver* d = new ui::Driver(ui::Driver::ClockMode::Process);
    return *d;
  }
  void SetUp() override {
    ManagerFixture::SetUp();
    driver();
    ui::Screen::configure({320, 568}, 1);
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    storage().writeRotateFlag(false);
    ZTLiveModel::setDeviceDirectory(std::make_shared<ZTDeviceManagerDirectory>(*manager));
    ZTLiveModel::setFavoritesStores(&groups, &favoriteChannels);
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  void TearDown() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(a->cancel_button_index());
    closePage();
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    page.reset();
    window.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    platform::Reachability::set_fake_status(std::nullopt);
    ManagerFixture::TearDown();
  }

  static ZTAppStorage& storage() { return ZTAppStorage::sharedInstance(); }

  // The page off screen, its windows stopped.
  void closePage() {
    if (window) ui::set_root_view_controller(*window, nullptr);
    if (page && page->liveModel()) {
      auto* model = page->liveModel();
      pump([&] { return !model->liveStartThreadRunning() && !model->liveStopThreadRunning(); });
    }
  }

  // Runs the main loop with the clock moving until `done` (a real-time deadline).
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return pelora::testing::wait_until(
        [&] {
          driver().advance(20);
          return done();
        },
        limit);
  }

  // A stored device, logged in through the manager.
  ZTDeviceInfoRef loggedIn(uint16_t port, const std::string& password, int32_t kind = 0) {
    const auto row = store(port, "admin", password, kind);
    manager->initDeviceList();
    const auto device = listed(row);
    EXPECT_TRUE(device);
    if (!device) return nullptr;
    manager->loginDevice(device, nullptr, false);
    EXPECT_TRUE(device->isDeviceOnLine()) << port;
    return device;
  }

  ZTDatabase favoritesDb{dir.file("db/favorites.db")};
  ZTFavoritesDao groups{favoritesDb};
  ZTFavoritesChannelDao favoriteChannels{favoritesDb, [](const std::string&) { return nullptr; }};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTLiveViewController> page;
};

}  // namespace pelora::app::livetest
