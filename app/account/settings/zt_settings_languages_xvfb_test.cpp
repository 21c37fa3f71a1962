// The settings, about and help pages in a real window on an X server with the
// bundle the build makes, once for an English desktop and once for a Chinese
// one: the English pages show no Chinese character and the Chinese pages none
// of the table's English texts. The screenshots are kept where
// PELORA_LANGUAGE_SCREENSHOTS names a folder, for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/account/settings/zt_help_view_controller.h"
#include "app/account/settings/zt_option_view_controller.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "common/testing/test_support.h"
#include "common/testing/text_scripts.h"
#include "platform/media/testing/xvfb_environment.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;

using pelora::testing::has_cjk;

struct Locale {
  const char* language;
  const char* name;  // of the screenshots
};

class SettingsLanguagesOnX : public ::testing::TestWithParam<Locale> {
 protected:
  void SetUp() override {
    server_ = &media::testing::Xvfb::shared();
    if (!server_->ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    platform::set_bundle_path(PELORA_BUILD_BUNDLE);
    platform::set_preferred_languages({GetParam().language});
    platform::reload_localization();
    ui::Screen::configure({320, 568}, 1);
    registerOptionScenes();
    registerHelpScenes();
    registerShellScenes();
    window_ = std::make_shared<ui::Window>();
    // The English texts a Chinese desktop must never show: the values of
    // the English table (our own texts, not the device's).
    platform::set_preferred_languages({"en-US"});
    platform::reload_localization();
    for (const char* key : {"设置", "帮助", "关于", "抓拍张数", "云台速度", "密码保护", "锁定屏幕旋转", "消息免打扰",
                            "Wi-Fi配置", "流量统计", "实况帮助", "常见问题帮助", "版本更新", "系统提示", "确定",
                            kNoDisturbHint})
      if (platform::localized(key) != key) english_.insert(platform::localized(key));
    platform::set_preferred_languages({GetParam().language});
    platform::reload_localization();
  }
  void TearDown() override {
    for (const auto& alert : ui::AlertView::shown()) alert->dismiss_with_clicked_button(alert->cancel_button_index());
    if (window_) {
      window_->set_hidden(true);
      ui::set_root_view_controller(*window_, nullptr);
    }
    ui::SceneRegistry::clear();
    platform::set_preferred_languages({});
    platform::set_bundle_path("");
    platform::set_paths_root("");
  }

  // Shows a page's navigation, photographs the screen once the title bar is
  // drawn, and answers the texts shown.
  std::vector<std::string> showAndPhotograph(const std::shared_ptr<ui::ViewController>& nav, const std::string& shot) {
    ui::set_root_view_controller(*window_, nav);
    window_->make_key_and_visible();
    driver_.advance(300);
    return photograph(shot);
  }
  std::vector<std::string> photograph(const std::string& shot) {
    const std::string file = dir_.file(std::string(GetParam().name) + "-" + shot + ".png");
    EXPECT_EQ(server_->photograph_until(file, [&] { driver_.settle(); },
                                        [](const ui::Image& img) -> std::string {
                                          // The title's letters, standing out from the bar in its middle.
                                          const ui::testing::PixelArea title{100, 30, 120, 26};
                                          const ui::Color bar = ui::testing::commonColour(img, title);
                                          return ui::testing::pixelsStandingOut(img, title, bar, 2.0) > 12
                                                     ? ""
                                                     : "no title drawn";
                                        }),
              "")
        << shot;
    if (const char* keep = getenv("PELORA_LANGUAGE_SCREENSHOTS")) {
      fs::create_directories(keep);
      fs::copy_file(file, fs::path(keep) / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> texts = driver_.texts();
    for (const auto& alert : ui::AlertView::shown()) {
      texts.push_back(alert->title());
      texts.push_back(alert->message());
      for (int i = 0; i < alert->number_of_buttons(); ++i) texts.push_back(alert->button_title(i));
    }
    return texts;
  }

  // Every text of the page is in the desktop's language.
  void expectOneLanguage(const std::vector<std::string>& texts, const std::string& page) {
    ASSERT_FALSE(texts.empty()) << page;
    const bool english = std::string(GetParam().language).rfind("en", 0) == 0;
    for (const std::string& t : texts) {
      if (english) {
        EXPECT_FALSE(has_cjk(t)) << page << ": \"" << t << "\"";
      } else {
        EXPECT_EQ(english_.count(t), 0u) << page << ": \"" << t << "\"";
      }
    }
  }

  void tapTag(int tag) {
    ui::View* v = driver_.find_tag(tag);
    ASSERT_NE(v, nullptr) << tag;
    driver_.tap(v);
    driver_.advance(500);
  }

  media::testing::Xvfb* server_ = nullptr;
  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::set<std::string> english_;
};

TEST_P(SettingsLanguagesOnX, SettingsAboutAndHelpPagesShowOnlyTheDesktopsLanguage) {
  auto options = std::dynamic_pointer_cast<ZTBaseNavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("OptionNavigationController"));
  ASSERT_NE(options, nullptr);
  expectOneLanguage(showAndPhotograph(options, "settings"), "settings");

  tapTag(kOptionNoDisturbRowTag);
  ASSERT_EQ(ui::AlertView::shown().size(), 1u);
  expectOneLanguage(photograph("no-disturb"), "no-disturb alert");
  for (const auto& alert : ui::AlertView::shown()) alert->dismiss_with_clicked_button(alert->cancel_button_index());
  driver_.advance(300);

  tapTag(kOptionAboutRowTag);
  ASSERT_NE(dynamic_cast<ZTAboutViewController*>(options->top()), nullptr);
  expectOneLanguage(photograph("about"), "about");

  auto help = std::dynamic_pointer_cast<ZTBaseNavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("HelpNavigationController"));
  ASSERT_NE(help, nullptr);
  expectOneLanguage(showAndPhotograph(help, "help"), "help");
}

INSTANTIATE_TEST_SUITE_P(Desktops, SettingsLanguagesOnX,
                         ::testing::Values(Locale{"en-US", "english"}, Locale{"zh-Hans-CN", "chinese"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelora::app
