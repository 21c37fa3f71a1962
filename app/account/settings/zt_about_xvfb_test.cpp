// The about page on a real X server, where the desktop's URL handler is
// reachable: with a newer version at the simulated store lookup the page
// tells of it, and the update alert's second button hands the store's
// address to the handler (here a script on PATH standing in for xdg-open);
// with the store never reached the update row stays blank on the screen.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/account/settings/zt_help_view_controller.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/version/zt_version_check_util.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

class AboutPageOnX : public cloudtest::CloudServiceSuite {
 protected:
  static void SetUpTestSuite() {
    server_ = &media::testing::Xvfb::shared();  // before Qt
    CloudServiceSuite::SetUpTestSuite();
    std::ofstream(root_->bundle() + "/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleName</key><string>Pelora</string>)"
        << R"(<key>CFBundleShortVersionString</key><string>2.0</string></dict></plist>)";
  }

  void SetUp() override {
    CloudServiceSuite::SetUp();
    platform::set_paths_root(root_->path());
    platform::set_bundle_path(root_->bundle());
    ui::Screen::configure({320, 568}, 1);
  }
  // The app, its scenes and the about page in a window on the X server.
  ZTAboutViewController* openAbout() {
    app_ = std::make_unique<platform::Application>(nullptr);
    app_->launch();
    registerHelpScenes();
    registerShellScenes();
    auto nav = std::make_shared<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(kAboutScene), "Test");
    window_ = std::make_shared<ui::Window>();
    ui::set_root_view_controller(*window_, nav);
    window_->make_key_and_visible();
    driver_.advance(200);
    return dynamic_cast<ZTAboutViewController*>(nav->top());
  }
  void TearDown() override {
    if (window_) {
      window_->set_hidden(true);
      ui::set_root_view_controller(*window_, nullptr);
    }
    ui::SceneRegistry::clear();
    if (app_) app_->terminate();
    CloudServiceSuite::TearDown();
  }

  // Pixels of a label's area on the screen that stand out from the colour
  // most of that area has: its drawn letters.
  int inkOf(const ui::Image& shot, const ui::View& label) const {
    const ui::testing::PixelArea a = ui::testing::onScreen(label, label.bounds());
    return ui::testing::pixelsStandingOut(shot, a, ui::testing::commonColour(shot, a), 2.0);
  }
  // Photographs the screen until `ready` says what it shows is complete.
  std::string photographUntil(const std::function<std::string(const ui::Image&)>& missing) {
    return server_->photograph_until(root_->path() + "/about.png", [&] { driver_.settle(); }, missing);
  }

  static inline media::testing::Xvfb* server_ = nullptr;
  ui::Driver driver_;
  std::unique_ptr<platform::Application> app_;
  std::shared_ptr<ui::Window> window_;
};

TEST_F(AboutPageOnX, AStoreNeverReachedLeavesTheUpdateRowBlankUntilItAnswers) {
  if (!server_->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(pelora::testing::free_port(SOCK_STREAM));
  ZTVersionCheckUtil::setStoreConfiguration("7", nowhere + "/cn/lookup?id=", nowhere + "/lookup?id=");
  ZTVersionCheckUtil::sharedInstance().checkVersion();
  ZTAboutViewController* about = openAbout();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->versionInfoLabel->text(), "");
  // The version line is drawn; the update row says nothing.
  EXPECT_EQ(photographUntil([&](const ui::Image& s) -> std::string {
              if (inkOf(s, *about->banBenLabel) < 20) return "the version line is not drawn yet";
              const int row = inkOf(s, *about->versionInfoLabel);
              return row == 0 ? "" : "the update row shows " + std::to_string(row) + " pixels of text";
            }),
            "");

  // The store answers with this version: now the row says so, on the screen.
  ASSERT_TRUE(sim_->configure(R"({"store":{"id":"7","version":"2.0","trackViewUrl":"https://store.invalid/app/7"}})"));
  const std::string base = "http://127.0.0.1:" + std::to_string(sim_->port());
  ZTVersionCheckUtil::setStoreConfiguration("7", base + "/cn/lookup?id=", base + "/lookup?id=");
  ZTVersionCheckUtil::sharedInstance().checkVersion();
  driver_.advance(100);
  EXPECT_EQ(about->versionInfoLabel->text(), "已是最新版本");
  EXPECT_EQ(photographUntil([&](const ui::Image& s) -> std::string {
              return inkOf(s, *about->versionInfoLabel) >= 20 ? "" : "the update row shows no text";
            }),
            "");
}

TEST_F(AboutPageOnX, ANewerVersionIsShownAndTheUpdateButtonOpensTheStoreAddress) {
  if (!server_->ok()) GTEST_SKIP() << "Xvfb did not start";
  // The desktop's URL handler: a script that writes down what it was given.
  pelora::testing::TempDir bin;
  const std::string opened = bin.file("opened");
  {
    std::ofstream script(bin.file("xdg-open"));
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened << ".part' && mv '" << opened << ".part' '" << opened
           << "'\n";
  }
  ASSERT_EQ(chmod(bin.file("xdg-open").c_str(), 0755), 0);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin.path() + ":" + path).c_str(), 1);

  const std::string base = "http://127.0.0.1:" + std::to_string(sim_->port());
  ZTVersionCheckUtil::setStoreConfiguration("7", base + "/cn/lookup?id=", base + "/lookup?id=");
  ASSERT_TRUE(sim_->configure(
      R"({"store":{"id":"7","version":"2.1","trackViewUrl":"https://store.invalid/app/7","releaseNotes":"Help pages"}})"));
  ZTVersionCheckUtil::sharedInstance().checkVersion();
  ASSERT_TRUE(ZTVersionCheckUtil::sharedInstance().hasNewVersion());
  ZTAboutViewController* about = openAbout();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->banBenLabel->text(), "版本:2.0 (Build 20161011)");
  EXPECT_EQ(about->versionInfoLabel->text(), "发现新版本");
  ASSERT_NE(about->declarationLabel.lock(), nullptr);
  EXPECT_EQ(about->declarationLabel.lock()->text(), "");

  driver_.tap(about->versionCheckView.get());
  driver_.advance(300);
  auto alert = ZTVersionCheckUtil::sharedInstance().alertView();
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(alert->visible());
  EXPECT_EQ(alert->message(), "Help pages");
  ASSERT_EQ(alert->number_of_buttons(), 2);
  EXPECT_TRUE(driver_.answer(alert->button_title(1)));
  driver_.advance(100);
  EXPECT_TRUE(pelora::testing::wait_until([&] { return std::filesystem::exists(opened); }))
      << "the handler was not started";
  std::ifstream in(opened);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "https://store.invalid/app/7");

  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace pelora::app
