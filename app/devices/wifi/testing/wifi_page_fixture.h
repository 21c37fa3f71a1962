// The Wi-Fi provisioning page opened from the settings page's Wi-Fi item,
// with the current network's name injected, driven like a user; and what
// its sends need in a test: a clock that moves on while the page serves the
// main loop by itself, and a sender that never opens a socket.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/account/settings/zt_option_view_controller.h"
#include "app/devices/wifi/zt_wifi_configuration_view_controller.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/data/plist.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/wifi/wifi_info.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {

// Moves the driver's clock on while the page runs the main loop by itself
// (the sender paces itself on the clock, and the page waits in clock slices).
class ClockTicker {
 public:
  explicit ClockTicker(ManualClock& clock) : clock_(clock), thread_([this] {
    while (!stop_) {
      clock_.advance(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }) {}
  ~ClockTicker() {
    stop_ = true;
    thread_.join();
  }

 private:
  ManualClock& clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NoSocketSender : public ZlinkSender {
 protected:
  int openSocket() override { return -1; }
};

class WiFiPageFixture : public ::testing::Test {
 protected:
  // The page's own driver, or one the program shares; `scale` pixels a point.
  explicit WiFiPageFixture(ui::Driver* driver = nullptr, double scale = 2)
      : own_(driver ? nullptr : std::make_unique<ui::Driver>()), driver_(driver ? *driver : *own_), scale_(scale) {}

  void SetUp() override {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    platform::set_bundle_path(dir_.file("bundle"));
    ui::Screen::configure({320, 568}, scale_);
    registerWiFiScenes();
    registerOptionScenes();
    window_ = std::make_shared<ui::Window>();
    nav_ = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("OptionNavigationController"));
    ASSERT_NE(nav_, nullptr);
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(100);
  }
  void TearDown() override {
    platform::clear_wifi_ssid_for_tests();
    if (!window_) return;
    // A page left sending by a failed check stops its sender as it goes.
    ClockTicker ticker(driver_.clock());
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    ui::SceneRegistry::clear();
  }

  // Opens the page from the settings page's Wi-Fi item on network `ssid`.
  ZTWiFiConfigurationViewController* open(std::optional<std::string> ssid) {
    platform::set_wifi_ssid_for_tests(std::move(ssid));
    tap(kOptionWiFiRowTag);
    auto* page = dynamic_cast<ZTWiFiConfigurationViewController*>(nav_->top());
    EXPECT_NE(page, nullptr);
    return page;
  }
  void tap(int tag) {
    ui::View* v = driver_.find_tag(tag);
    ASSERT_NE(v, nullptr) << tag;
    driver_.tap(v);
    driver_.advance(400);
  }
  void chooseType(const char* type) {
    tap(kWiFiTypeButtonTag);
    ASSERT_TRUE(driver_.answer(type)) << type;
    driver_.advance(400);
  }
  // The user clears the field and types `text`.
  void typePassword(ZTWiFiConfigurationViewController& page, const std::string& text) {
    page.WFPasswordTextField->set_text("");
    driver_.type_into(*page.WFPasswordTextField, text);
    driver_.advance(50);
  }
  bool inputsEnabled(ZTWiFiConfigurationViewController& p) {
    return p.WFNameTextField->user_interaction_enabled() && p.WFPasswordTextField->user_interaction_enabled() &&
           p.typeButton->user_interaction_enabled() && p.showButton->user_interaction_enabled();
  }
  bool idle(ZTWiFiConfigurationViewController& p) {
    return !p.isStart && !p.zlink->isRunning() && p.startOrStopButton->title() == "开始" &&
           !p.stopStateView->hidden() && p.startStateView->hidden() && inputsEnabled(p);
  }
  // Serves the main loop (the clock moves with real time meanwhile) until `pred`.
  bool serveUntil(const std::function<bool()>& pred) {
    ClockTicker ticker(driver_.clock());
    for (int i = 0; i < 2000 && !pred(); ++i) platform::run_loop_for(0.005);
    return pred();
  }
  // Stops through the page's own button, moving the clock while it waits.
  void tapStop() {
    ClockTicker ticker(driver_.clock());
    tap(kWiFiStartButtonTag);
  }
  platform::Value::Dict remembered() {
    auto v = platform::plist_read_file(ZTWiFiConfigurationViewController::getPlistPath());
    return v && v->dict() ? *v->dict() : platform::Value::Dict{};
  }
  std::vector<std::string> toasts() { return toasttest::newToastTexts(); }

  pelora::testing::TempDir dir_;
  std::unique_ptr<ui::Driver> own_;
  ui::Driver& driver_;
  const double scale_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
};

}  // namespace pelora::app
