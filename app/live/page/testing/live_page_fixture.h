// The live page on screen for tests: a window, an in-memory device list
// where device "1" is known and off line, real favourites stores in a
// temporary database, a held global queue drained by `drain()`, and a
// recorder of the pictures the page draws.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <map>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

#include "app/live/page/testing/offline_device_directory.h"
#include "app/live/page/zt_live_view_controller.h"

namespace pelora::app::livetest {


struct Drawn {
  ui::View* view;
  int width, height;
  uint8_t y0, u0, v0;
};

class LivePage : public ::testing::Test {
 protected:
  LivePage() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    ui::Screen::configure({320, 568}, 1);
    ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    storage().writeRotateFlag(false);
    storage().setIsAgreePlayIn3G(false);
    window_ = std::make_shared<ui::Window>();
    window_->make_key_and_visible();
    ZTLiveModel::setDeviceDirectory(devices_);
    ZTLiveModel::setFavoritesStores(&groups_, &channels_);
  }
  ~LivePage() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(-1);
    ui::set_root_view_controller(*window_, nullptr);
    drain();
    window_->set_hidden(true);
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    platform::Reachability::set_fake_status(std::nullopt);
    page_.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    // A test that took the build's bundle (its guide pictures) gives it
    // back: with its tables the later tests' texts would be English.
    platform::set_bundle_path("");
  }

  ZTAppStorage& storage() { return ZTAppStorage::sharedInstance(); }

  ZTChannelInfoRef channel(const std::string& name, const std::string& deviceId = "1") {
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(deviceId);
    auto detail = std::make_shared<ZTChannelDetailInfoBean>();
    detail->setChannelName(name);
    detail->channelIndex = nextIndex_++;
    c->setChannelDetailInfo(detail);
    return c;
  }

  // The page, opened with these channels, on screen.
  std::shared_ptr<ZTLiveViewController> open(std::vector<ZTChannelInfoRef> channels) {
    return openPage(std::make_shared<ZTLiveViewController>(), std::move(channels));
  }
  // The same with a page of the test's own (a subclass).
  std::shared_ptr<ZTLiveViewController> openPage(std::shared_ptr<ZTLiveViewController> page,
                                                 std::vector<ZTChannelInfoRef> channels) {
    if (page_) {
      ui::set_root_view_controller(*window_, nullptr);
      drain();
    }
    page_ = std::move(page);
    page_->initialList = std::move(channels);
    page_->view();
    page_->frameSink = [this](ui::View& v, const uint8_t* data, int w, int h) {
      drawn_.push_back({&v, w, h, data[0], data[w * h], data[w * h * 5 / 4]});
    };
    page_->streamDiagnosis = [this](const ZTChannelInfoRef&, const ZTDeviceInfoRef&) { return diagnosis_; };
    ui::set_root_view_controller(*window_, page_);
    drain();
    return page_;
  }

  // Runs the background starts and stops and what they queue for the main
  // thread, and waits for the model's workers to finish.
  void drain() {
    for (int i = 0; i < 20; ++i) {
      platform::run_global_queue();
      platform::drain_main_queue();
    }
    if (page_ && page_->liveModel()) {
      auto* model = page_->liveModel();
      EXPECT_TRUE(pelora::testing::wait_until(
          [&] { return !model->liveStartThreadRunning() && !model->liveStopThreadRunning(); }));
    }
    driver_.settle();
  }

  // A picture waiting in window k of the current page.
  void picture(size_t k, int w, int h, uint8_t y) {
    auto& window = *page_->liveModel()->getCurrentPageCellList()[k];
    std::lock_guard<std::mutex> g(window.lock());
    std::memset(window.pucDataY(), y, static_cast<size_t>(w) * h);
    std::memset(window.pucDataU(), y + 1, static_cast<size_t>(w) * h / 4);
    std::memset(window.pucDataV(), y + 2, static_cast<size_t>(w) * h / 4);
    window.picWith = w;
    window.picHeight = h;
    window.hasVideoData = true;
  }

  ZTLiveCollectionViewCell* cell(int item) {
    return dynamic_cast<ZTLiveCollectionViewCell*>(page_->collectionView->cell_for_item(ui::IndexPath{0, item}));
  }

  pelora::testing::TempDir dir_;
  ZTDatabase db_{dir_.file("db/live.db")};
  ZTFavoritesDao groups_{db_};
  ZTFavoritesChannelDao channels_{db_, [](const std::string&) { return nullptr; }};
  ui::Driver driver_;
  platform::ScopedHeldGlobalQueue held_;
  platform::ApplicationDelegate delegate_;
  platform::Application app_{&delegate_};
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTLiveViewController> page_;
  std::vector<Drawn> drawn_;
  std::string diagnosis_;
  int32_t nextIndex_ = 0;
  std::shared_ptr<Devices> devices_ = std::make_shared<Devices>();
};

}  // namespace pelora::app::livetest
