// The about page on a real X server, where the desktop's URL handler is
// reachable: with a newer version at the simulated store lookup the page
// tells of it, and the update alert's second button hands the store's
// address to the handler (here a script on PATH standing in for xdg-open).
#include <gtest/gtest.h>
#include <stdlib.h>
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

  static inline media::testing::Xvfb* server_ = nullptr;
};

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

  platform::set_paths_root(root_->path());
  platform::set_bundle_path(root_->bundle());
  const std::string base = "http://127.0.0.1:" + std::to_string(sim_->port());
  ZTVersionCheckUtil::setStoreConfiguration("7", base + "/cn/lookup?id=", base + "/lookup?id=");
  ASSERT_TRUE(sim_->configure(
      R"({"store":{"id":"7","version":"2.1","trackViewUrl":"https://store.invalid/app/7","releaseNotes":"Help pages"}})"));
  ui::Screen::configure({320, 568}, 1);
  ui::Driver driver;
  platform::Application app(nullptr);
  app.launch();
  registerHelpScenes();
  registerShellScenes();

  ZTVersionCheckUtil::sharedInstance().checkVersion();
  ASSERT_TRUE(ZTVersionCheckUtil::sharedInstance().hasNewVersion());
  auto nav = std::make_shared<ZTBaseNavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(kAboutScene), "Test");
  auto* about = dynamic_cast<ZTAboutViewController*>(nav->top());
  ASSERT_NE(about, nullptr);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  driver.advance(200);
  EXPECT_EQ(about->banBenLabel->text(), "版本:2.0 (Build 20161011)");
  EXPECT_EQ(about->versionInfoLabel->text(), "发现新版本");
  ASSERT_NE(about->declarationLabel.lock(), nullptr);
  EXPECT_EQ(about->declarationLabel.lock()->text(), "");

  driver.tap(about->versionCheckView.get());
  driver.advance(300);
  auto alert = ZTVersionCheckUtil::sharedInstance().alertView();
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(alert->visible());
  EXPECT_EQ(alert->message(), "Help pages");
  ASSERT_EQ(alert->number_of_buttons(), 2);
  EXPECT_TRUE(driver.answer(alert->button_title(1)));
  driver.advance(100);
  EXPECT_TRUE(pelora::testing::wait_until([&] { return std::filesystem::exists(opened); }))
      << "the handler was not started";
  std::ifstream in(opened);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "https://store.invalid/app/7");

  setenv("PATH", path.c_str(), 1);
  window->set_hidden(true);
  ui::set_root_view_controller(*window, nullptr);
  ui::SceneRegistry::clear();
  app.terminate();
}

}  // namespace
}  // namespace pelora::app
