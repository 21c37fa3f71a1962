// The device list page over a manager of the test's own with the add-device
// page, the live page and the real device SDK behind them, in a headless
// window driven like a user: open the pop-up, choose a way, fill the form.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/add/zt_add_device_view_controller.h"
#include "app/devices/list/testing/devices_page_fixture.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/zt_live_collection_view_cell.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace pelora::app {

class AddDeviceFixture : public DevicesPageFixture {
 protected:
  // The page tests share the list's driven clock; the tests against the
  // simulated recorder keep the process clock, on which the device
  // library's own threads sleep and wait.
  explicit AddDeviceFixture(ui::Driver::ClockMode mode = ui::Driver::ClockMode::Process)
      : DevicesPageFixture(mode == ui::Driver::ClockMode::Manual ? sharedDriver() : processDriver()) {}
  static ui::Driver& processDriver() {
    static ui::Driver* driver = new ui::Driver(ui::Driver::ClockMode::Process);  // outlives the libraries' threads
    return *driver;
  }
  void SetUp() override {
    DevicesPageFixture::SetUp();
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    // Headless windows have no GL surface: plain views stand in for the renderer.
    if (!realPictures) ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
    ZTLiveModel::setDeviceDirectory(std::make_shared<ZTDeviceManagerDirectory>(*manager));
    installLiveMediaCallBacks();
    registerLiveScenes();
    // The page over the test's manager and channel list.
    const std::string id = "ZTAddDeviceViewController";
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, [this] {
      auto page = std::make_shared<ZTAddDeviceViewController>();
      page->manager = manager.get();
      page->channels = &channels;
      return page;
    });
    added_ = platform::NotificationCenter::default_center().observe(
        "EVENT_ADD_NEW_DEVICE", [this](const platform::Notification&) { ++addEvents; });
    toasttest::newToastTexts();
  }
  void TearDown() override {
    added_ = {};
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(a->cancel_button_index());
    // The live pages stop their windows before the manager goes.
    if (nav_) nav_->pop_to_root(false);
    pump([] { return false; }, std::chrono::milliseconds(300));
    DevicesPageFixture::TearDown();
    ZTLiveModel::setDeviceDirectory(nullptr);
    platform::Reachability::set_fake_status(std::nullopt);
  }

  // Runs the main loop with the clock moving until `done` (a deadline in real time).
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return pelora::testing::wait_until(
        [&] {
          driver_.advance(20);
          return done();
        },
        limit);
  }

  // From the device list: the add button, "手动添加", then the page.
  ZTAddDeviceViewController& openAddPage() {
    if (!page_) openPage();
    EXPECT_TRUE(pump([&] { return nav_->top() == page_; }));
    waitForSlide();
    // The add button once the list is on top and shown.
    EXPECT_TRUE(pump([&] {
      if (nav_->top() == page_ && page_->chooseAddDeviceTypeView->hidden())
        driver_.tap(driver_.find_tag(ZTDevicesManagerViewController::kAddDeviceButtonTag));
      return !page_->chooseAddDeviceTypeView->hidden();
    }));
    // "手动添加" until the page is pushed: a tap while the pop-up still
    // slides in may land before its rows take touches.
    ZTAddDeviceViewController* add = nullptr;
    EXPECT_TRUE(pump([&] {
      if ((add = dynamic_cast<ZTAddDeviceViewController*>(nav_->top())) != nullptr) return true;
      if (ui::View* manual = driver_.find_text("手动添加"); manual && nav_->top() == page_) driver_.tap(manual);
      return false;
    }));
    if (add == nullptr) {
      ADD_FAILURE() << "the add page did not open";
      std::abort();
    }
    waitForSlide();
    EXPECT_TRUE(page_->chooseAddDeviceTypeView->hidden());
    return *add;
  }
  // The navigation stack's slide over: only the top page's view is in place.
  void waitForSlide() { waitForSlide(*nav_); }
  void waitForSlide(ui::NavigationController& nav) {
    EXPECT_TRUE(pump([&] {
      for (const auto& vc : nav.view_controllers())
        if (vc.get() != nav.top() && vc->is_view_loaded() && vc->view()->superview()) return false;
      return nav.top()->view()->frame().origin.x == 0;
    }));
  }
  // The way sheet's choice. A page counts as appeared as soon as its slide
  // begins, and a tap during the slide lands on the page it covers: the
  // switch button is tapped once the page is in place.
  void chooseWay(ZTAddDeviceViewController& add, const std::string& way) {
    if (ui::NavigationController* nav = add.navigation_controller()) waitForSlide(*nav);
    driver_.tap(add.switchButton.get());
    driver_.advance(50);
    ASSERT_TRUE(driver_.answer(way)) << way << " alerts " << ui::AlertView::shown().size() << " texts "
                                     << ::testing::PrintToString(driver_.texts());
    ASSERT_TRUE(pump([] { return ui::AlertView::shown().empty(); }));
  }
  void fill(ui::TextField& f, const std::string& text) {
    f.set_text("");
    driver_.type_into(f, text);
  }
  void fillAddress(ZTAddDeviceViewController& add, const std::string& name, const std::string& address,
                   const std::string& port, const std::string& user, const std::string& password) {
    fill(*add.localDeviceNameTextField, name);
    fill(*add.localDeviceAddressTextField, address);
    fill(*add.localDevicePortTextField, port);
    fill(*add.localDeviceUserNameTextField, user);
    fill(*add.localPasswordTextField, password);
  }
  // Toasts shown until the loading indicator went, or `want` appeared.
  std::vector<std::string> toastsUntil(const std::string& want) {
    std::vector<std::string> seen;
    pump([&] {
      for (auto& t : toasttest::newToastTexts()) seen.push_back(t);
      for (auto& t : seen)
        if (t == want) return true;
      return false;
    }, std::chrono::seconds(30));
    return seen;
  }

  // Toasts sit over the lower part of the page a few seconds; taps wait for them to go.
  void waitForToastsToGo() {
    ASSERT_TRUE(pump([] {
      for (ui::Window* w : ui::Window::windows())
        for (const auto& v : w->subviews())
          if (dynamic_cast<WToast*>(v.get())) return false;
      return true;
    }));
  }
  // Back to the list; the live pages' streams end at the recorder.
  void closeLivePages(pelora::vmpsim::SimProcess& sim) {
    nav_->pop_to_root(true);
    EXPECT_TRUE(pump([&] { return sim.control("status").find("streams=0") != std::string::npos; }))
        << sim.control("status");
  }

  int addEvents = 0;
  // In a real window under an X server the live windows draw through GL.
  bool realPictures = false;

 private:
  platform::Observation added_;
};

}  // namespace pelora::app
