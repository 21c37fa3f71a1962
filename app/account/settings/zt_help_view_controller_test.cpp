// The help page, the about page and the network test's button. Help topics
// open through the app's web page with the page path escaped as an address
// (the bundle here lies in a folder whose name needs escapes); the bundled
// pages of both languages are the build's own; the about page asks the
// simulated store lookup (its update button's road to the desktop's URL
// handler runs on a real X server, in the about page's X test).
#include "app/account/settings/zt_help_view_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "app/account/settings/zt_network_test_button.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/foundation/version/zt_version_check_util.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/encoding.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

namespace fs = std::filesystem;

// Reads the whole file through its stream buffer; a path that cannot be opened gives an empty
// string rather than an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The heading a help page opens with.
std::string headingOf(const std::string& htmlPath) {
  // Only the first h1 is taken, and only when its text holds no nested markup; any other page
  // gives an empty heading.
  std::smatch m;
  const std::string text = readFile(htmlPath);
  return std::regex_search(text, m, std::regex("<h1>([^<]*)</h1>")) ? m[1].str() : std::string();
}

// Sets the desktop's locale as a session would; the preferred languages
// are read from it again.
class ScopedLocale {
 public:
  // LANGUAGE and LC_ALL outrank LANG when the locale is resolved, so all four are cleared and only
  // LANG is set. Clearing the preferred-language override then makes the next lookup derive the
  // languages from this LANG.
  explicit ScopedLocale(const char* lang) {
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* old = getenv(v)) saved_.emplace_back(v, old);
      unsetenv(v);
    }
    setenv("LANG", lang, 1);
    platform::set_preferred_languages({});
  }
  // Variables that were unset before stay unset; LANG itself comes back only if it had a value.
  ~ScopedLocale() {
    unsetenv("LANG");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    platform::set_preferred_languages({});
  }

 private:
  // Holds name and value pairs, and only for the variables that were set when the scope began.
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Each test gets its own paths root in a fresh temporary directory and its own copy of the build's
// help pages, so removing a page cannot affect another test.
class HelpPages : public ::testing::Test {
 protected:
  HelpPages() {
    platform::set_paths_root(dir_.path());
    // A bundle whose folder name needs escapes in an address.
    bundle_ = dir_.file("my bundle 帮助");
    fs::create_directories(bundle_);
    fs::copy(std::string(PELORA_BUILD_BUNDLE) + "/Html", bundle_ + "/Html", fs::copy_options::recursive);
    platform::set_bundle_path(bundle_);
    // A 320x568 point screen at two pixels a point; the scale-one fixture below redoes this.
    ui::Screen::configure({320, 568}, 2);
    registerHelpScenes();
    registerShellScenes();
    window_ = std::make_shared<ui::Window>();
  }
  // The registry and the version checker are shared across tests, so each is reset here: scenes
  // are registered again by the next fixture, and the new-version flag goes back to false.
  ~HelpPages() override {
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    ui::SceneRegistry::clear();
    ZTVersionCheckUtil::sharedInstance().setHasNewVersion(false);
  }

  // Each call builds a fresh navigation and help page, so a test that changes the language or the
  // version flag between calls sees it applied at load. The ASSERTs only return from this helper,
  // and the calling test goes on.
  void show() {
    nav_ = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("HelpNavigationController"));
    ASSERT_NE(nav_, nullptr);
    // The help page is the navigation's first view controller. help_ does not own it; it stays
    // valid while nav_ holds the stack.
    help_ = dynamic_cast<ZTHelpViewController*>(nav_->view_controllers().front().get());
    ASSERT_NE(help_, nullptr);
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(100);
  }
  // Taps the topic's row; the web page it opened, or nullptr.
  ZTBaseWebViewController* openTopic(size_t index) {
    // Rows are tagged kHelpTopicTagBase plus their position in topics(), e.g. topic 1 is tag 9871.
    ui::View* row = driver_.find_tag(kHelpTopicTagBase + static_cast<int>(index));
    EXPECT_NE(row, nullptr) << index;
    if (!row) return nullptr;
    driver_.tap(row);
    driver_.advance(400);
    return dynamic_cast<ZTBaseWebViewController*>(nav_->top());
  }
  void back() {
    // Pops without animation so the list's rows can be found again at once by the next openTopic.
    nav_->pop_to_root(false);
    driver_.advance(100);
  }

  // Declared first, so it is destroyed last, after the window and navigation.
  pelora::testing::TempDir dir_;
  std::string bundle_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
  ZTHelpViewController* help_ = nullptr;
};

// Only simplified Chinese picks the zh-Hans folder: zh_TW and de_DE fall back to en like en_US.
// Topic 1 is the live page, 02-live.html.
TEST_F(HelpPages, TheLocaleChoosesTheFolderAndThePathTravelsEscaped) {
  const struct {
    const char* lang;
    const char* folder;
  } cases[] = {
      {"en_US.UTF-8", "en"},
      {"zh_CN.UTF-8", "zh-Hans"},
      {"zh_TW.UTF-8", "en"},
      {"de_DE.UTF-8", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    // Scoped to one iteration, so each case starts from the saved environment with only its own
    // LANG.
    ScopedLocale locale(c.lang);
    show();
    ZTBaseWebViewController* web = openTopic(1);
    ASSERT_NE(web, nullptr);
    const std::string file = bundle_ + "/Html/" + c.folder + "/02-live.html";
    // The escape keeps "/" as it is and escapes everything else that needs it, including the
    // bundle folder's name.
    EXPECT_EQ(web->urlString, platform::percent_escape(file, "/"));
    EXPECT_NE(web->urlString.find("/my%20bundle%20%E5%B8%AE%E5%8A%A9/Html/"), std::string::npos) << web->urlString;
    EXPECT_EQ(web->navigationTitle, platform::localized("实况帮助"));
    EXPECT_EQ(web->title(), web->navigationTitle);
    // The web page found the file behind the escapes.
    const std::string heading = headingOf(file);
    // An empty heading would make the check below pass for any text, because rfind of "" at 0 is
    // 0.
    ASSERT_FALSE(heading.empty());
    // rfind at position 0 only matches at the start, so this asserts the shown text begins with
    // the heading.
    EXPECT_EQ(web->webView->plain_text().rfind(heading, 0), 0u) << web->webView->plain_text().substr(0, 80);
    back();
  }
}

TEST_F(HelpPages, ATopicWithoutItsPageDoesNothing) {
  // Topic 2's English page is removed and the language is forced to English, so the en folder
  // lacks exactly that page.
  fs::remove(bundle_ + "/Html/en/03-playback.html");
  platform::set_preferred_languages({"en-GB"});
  show();
  EXPECT_EQ(openTopic(2), nullptr);
  // The stack still holds only the help page: nothing was pushed for the missing file.
  EXPECT_EQ(nav_->view_controllers().size(), 1u);
  EXPECT_EQ(nav_->top(), help_);
  // The neighbours still open.
  EXPECT_NE(openTopic(3), nullptr);
  platform::set_preferred_languages({});
}

// Every page the build bundles, twelve topics in each language, shows in
// the platform's HTML page under its heading.
TEST_F(HelpPages, EveryBundledPageShows) {
  // Uses the build's bundle directly rather than the fixture's copy, so every shipped page is
  // checked.
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  for (const char* language : {"en-US", "zh-Hans-CN"}) {
    platform::set_preferred_languages({language});
    // zh-Hans-CN gives "Html/zh-Hans" and en-US gives "Html/en", each a path relative to the
    // bundle.
    const std::string folder = ZTHelpViewController::folderForLanguage(language);
    show();
    ASSERT_EQ(ZTHelpViewController::topics().size(), 12u);
    for (size_t i = 0; i < ZTHelpViewController::topics().size(); ++i) {
      const std::string file = std::string(PELORA_BUILD_BUNDLE) + "/" + folder + "/" +
                               ZTHelpViewController::topics()[i].file + ".html";
      SCOPED_TRACE(file);
      ZTBaseWebViewController* web = openTopic(i);
      ASSERT_NE(web, nullptr);
      const std::string heading = headingOf(file);
      ASSERT_FALSE(heading.empty());
      const std::string text = web->webView->plain_text();
      EXPECT_EQ(text.rfind(heading, 0), 0u) << text.substr(0, 80);
      EXPECT_GT(text.size(), heading.size() + 40) << "a page with more than its heading";
      // The shared stylesheet reached the page: its heading is drawn in the
      // help pages' blue.
      const ui::Image shot = driver_.render(web->webView.get());
      int blue = 0;
      // Only the top 120 pixel rows are scanned, 60 points at this scale, where the heading is
      // drawn; each channel may be off by 0.1.
      for (int y = 0; y < std::min(shot.pixel_height(), 120); ++y)
        for (int x = 0; x < shot.pixel_width(); ++x) {
          const ui::Color c = shot.pixel(x, y);
          if (std::abs(c.r - 0x4a / 255.0) < 0.1 && std::abs(c.g - 0x96 / 255.0) < 0.1 && std::abs(c.b - 0xe5 / 255.0) < 0.1)
            ++blue;
        }
      EXPECT_GT(blue, 20);
      back();
    }
  }
  platform::set_preferred_languages({});
}

// At the program's own scale, one pixel a point, as the desktop shows it.
class HelpPagesAtScaleOne : public HelpPages {
 protected:
  // The base constructor has already run at scale 2; the screen is reconfigured and the window
  // rebuilt so the window takes the new scale.
  HelpPagesAtScaleOne() {
    ui::Screen::configure({320, 568}, 1);
    window_ = std::make_shared<ui::Window>();
  }
};

// Every help page reads to its end: the page lies inside the window under
// the title bar, and turning the wheel to its end brings its last words into
// sight.
TEST_F(HelpPagesAtScaleOne, EveryPageReadsToItsEnd) {
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  for (const char* language : {"en-US", "zh-Hans-CN"}) {
    platform::set_preferred_languages({language});
    show();
    for (size_t i = 0; i < ZTHelpViewController::topics().size(); ++i) {
      SCOPED_TRACE(std::string(language) + " " + ZTHelpViewController::topics()[i].file);
      ZTBaseWebViewController* web = openTopic(i);
      ASSERT_NE(web, nullptr);
      // Both rectangles are converted to window coordinates (nullptr target) so the web view and
      // the page's view can be compared directly.
      const ui::Rect inWindow = web->webView->convert_rect_to(web->webView->bounds(), nullptr);
      const ui::Rect page = web->view()->convert_rect_to(web->view()->bounds(), nullptr);
      EXPECT_EQ(inWindow, page) << "the page's text fills the page and no more";
      EXPECT_LE(inWindow.max_y(), window_->bounds().max_y());
      std::string text = web->webView->plain_text();
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      ASSERT_GT(text.size(), 24u);
      const std::string lastWords = text.substr(text.size() - 24);
      // A downward wheel turn of 200 from the web view's centre; shown_text then holds only what
      // is visible.
      driver_.wheel(driver_.center_of(web->webView.get()), -200);
      EXPECT_NE(web->webView->shown_text().find(lastWords), std::string::npos)
          << "the end does not show: " << lastWords;
      back();
    }
  }
  platform::set_preferred_languages({});
}

TEST_F(HelpPages, TheNewVersionMarkShowsOnlyWhenTheStoreHasOne) {
  // false comes first, so a mark left shown by the true case cannot hide a failure.
  for (bool newer : {false, true}) {
    ZTVersionCheckUtil::sharedInstance().setHasNewVersion(newer);
    show();
    EXPECT_EQ(help_->versionImage->hidden(), !newer) << newer;
  }
}

// The picture takes the whole content rect; the title is 80x40, centred horizontally and on the
// bottom edge: x = (w-80)/2, y = h-40, e.g. 150x110 gives (35,70) and 60x30 gives (-10,-10), past
// the content.
TEST(NetworkTestButton, ThePictureFillsTheButtonAndTheTitleSitsOnItsBottom) {
  const struct {
    double w, h;
    ui::Rect title;
  } cases[] = {
      {150, 110, {35, 70, 80, 40}},
      {80, 40, {0, 0, 80, 40}},
      {200, 60, {60, 20, 80, 40}},
      {60, 30, {-10, -10, 80, 40}},
  };
  for (const auto& c : cases) {
    const ui::Rect content{0, 0, c.w, c.h};
    EXPECT_EQ(ZTNetworkTestButton::imageRectForContentRect(content), content) << c.w << "x" << c.h;
    EXPECT_EQ(ZTNetworkTestButton::titleRectForContentRect(content), c.title) << c.w << "x" << c.h;
  }
}

// The title is drawn where its rectangle says: over the bottom of the
// picture, not beside it.
TEST(NetworkTestButton, TheTitleIsDrawnOverThePicturesBottom) {
  ui::Driver driver;
  ui::Screen::configure({320, 568}, 2);
  auto window = std::make_shared<ui::Window>();
  auto root = std::make_shared<ui::ViewController>();
  ui::set_root_view_controller(*window, root);
  window->make_key_and_visible();
  int pressed = 0;
  // Magenta is used for the title so that its pixels can be told apart from the picture's in the
  // render.
  auto button = std::make_shared<ZTNetworkTestButton>(ui::Rect{10, 10, 150, 110}, "nettest.png", [&] { ++pressed; },
                                                      "开始测速", ui::Color::rgb(255, 0, 255), 18);
  root->view()->add_subview(button);
  driver.advance(50);
  EXPECT_EQ(button->title(), "开始测速");
  EXPECT_EQ(button->title_alignment(), ui::TextAlignment::Center);
  EXPECT_EQ(button->font().size, 18);
  const ui::Image shot = driver.render(button.get());
  ASSERT_FALSE(shot.empty());
  auto titleIn = [&](double x0, double y0, double x1, double y1) {
    // Pixels per point, 2 here: the rectangles below are given in the button's points.
    const double sx = shot.pixel_width() / 150.0, sy = shot.pixel_height() / 110.0;
    int n = 0;
    for (int y = static_cast<int>(y0 * sy); y < static_cast<int>(y1 * sy); ++y)
      for (int x = static_cast<int>(x0 * sx); x < static_cast<int>(x1 * sx); ++x) {
        const ui::Color c = shot.pixel(x, y);
        if (c.r > 0.8 && c.g < 0.3 && c.b > 0.8) ++n;
      }
    return n;
  };
  // This is the title rect from the 150x110 case above.
  EXPECT_GT(titleIn(35, 70, 115, 110), 20) << "the title in its bottom rectangle";
  // The band stops 5 points above the title's top at 70, so only title pixels drawn higher would
  // count.
  EXPECT_EQ(titleIn(0, 0, 150, 65), 0) << "nothing of the title above it";
  driver.tap(button.get());
  driver.advance(50);
  EXPECT_EQ(pressed, 1);
  window->set_hidden(true);
  ui::set_root_view_controller(*window, nullptr);
}

// ---- about ----------------------------------------------------------------------

class AboutPage : public cloudtest::CloudServiceSuite {
 protected:
  // Writes the Info.plist once per suite into the simulator's bundle; its short version 1.2.3 is
  // the one the about page's version line shows.
  static void SetUpTestSuite() {
    CloudServiceSuite::SetUpTestSuite();
    std::ofstream(root_->bundle() + "/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleName</key><string>Pelora</string>)"
        << R"(<key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>)";
  }
  void SetUp() override {
    CloudServiceSuite::SetUp();
    platform::set_paths_root(root_->path());
    platform::set_bundle_path(root_->bundle());
    const std::string base = "http://127.0.0.1:" + std::to_string(sim_->port());
    // Store id 42, with both lookup addresses pointing at the simulator's port.
    ZTVersionCheckUtil::setStoreConfiguration("42", base + "/cn/lookup?id=", base + "/lookup?id=");
    ui::Screen::configure({320, 568}, 2);
    registerHelpScenes();
    registerShellScenes();
    window_ = std::make_shared<ui::Window>();
    // A plain view controller is the root, so the about page is pushed on top of it and can be
    // read as top().
    nav_ = std::make_shared<ZTBaseNavigationController>(std::make_shared<ui::ViewController>(), "Test");
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(50);
  }
  void TearDown() override {
    // Alerts left open by a test are cancelled so none carry over to the next one.
    for (const auto& alert : ui::AlertView::shown()) alert->dismiss_with_clicked_button(alert->cancel_button_index());
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    ui::SceneRegistry::clear();
    ZTVersionCheckUtil::sharedInstance().setHasNewVersion(false);
    // Both flags live in the shared checker and would otherwise leak into the next test.
    ZTVersionCheckUtil::sharedInstance().setStoreAnswered(false);
    CloudServiceSuite::TearDown();
  }
  void storeVersion(const std::string& version) {
    // The simulator answers lookups for id 42 with this version.
    ASSERT_TRUE(sim_->configure(R"({"store":{"id":"42","version":")" + version +
                                R"(","trackViewUrl":"https://store.invalid/app/42","releaseNotes":"Faster live view"}})"));
  }
  ZTAboutViewController* open() {
    // Pushed without animation; the cast gives nullptr if the scene does not build an about page.
    nav_->push(ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(kAboutScene), false);
    driver_.advance(100);
    return dynamic_cast<ZTAboutViewController*>(nav_->top());
  }

  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
};

TEST_F(AboutPage, WithoutANewerVersionThePageKeepsItsTextAndTheButtonSaysSo) {
  // The store's version equals the bundle's 1.2.3, so the check finds nothing newer.
  storeVersion("1.2.3");
  ZTVersionCheckUtil::sharedInstance().checkVersion();
  ASSERT_FALSE(ZTVersionCheckUtil::sharedInstance().hasNewVersion());
  // The alert is compared by identity after the tap: an unchanged alert means the tap built no new
  // update alert.
  const auto alertBefore = ZTVersionCheckUtil::sharedInstance().alertView();
  ZTAboutViewController* about = open();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->banBenLabel->text(), "版本:1.2.3 (Build 20161011)");
  EXPECT_EQ(about->versionInfoLabel->text(), "已是最新版本");
  driver_.tap(about->versionCheckView.get());
  driver_.advance(300);
  EXPECT_EQ(ZTVersionCheckUtil::sharedInstance().alertView(), alertBefore);
  EXPECT_TRUE(ui::AlertView::shown().empty());
  // The tap is answered: no update, because the app is up to date.
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"已是最新版本"});
}

// A store that was never reached gives no answer, and the page claims none:
// neither "up to date" nor a new version; the answer shows as it comes.
TEST_F(AboutPage, AStoreNeverReachedLeavesTheUpdateRowSilentUntilItAnswers) {
  // A free port has no listener, so the lookup fails and the store never answers.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(pelora::testing::free_port(SOCK_STREAM));
  ZTVersionCheckUtil::setStoreConfiguration("42", nowhere + "/cn/lookup?id=", nowhere + "/lookup?id=");
  ZTVersionCheckUtil::sharedInstance().checkVersion();
  ASSERT_FALSE(ZTVersionCheckUtil::sharedInstance().hasNewVersion());
  ZTAboutViewController* about = open();
  ASSERT_NE(about, nullptr);
  // An empty row, neither the up-to-date text nor a new version.
  EXPECT_EQ(about->versionInfoLabel->text(), "");
  // A tap meanwhile says the version could not be checked, not nothing.
  driver_.tap(about->versionCheckView.get());
  driver_.advance(300);
  EXPECT_TRUE(ui::AlertView::shown().empty());
  EXPECT_EQ(toasttest::newToastTexts(), std::vector<std::string>{"无法检查新版本"});

  // The simulator is pointed at again and checked again without reopening the page; the row
  // changes, so the open page follows the checker's later answers.
  storeVersion("1.2.3");
  const std::string base = "http://127.0.0.1:" + std::to_string(sim_->port());
  ZTVersionCheckUtil::setStoreConfiguration("42", base + "/cn/lookup?id=", base + "/lookup?id=");
  ZTVersionCheckUtil::sharedInstance().checkVersion();
  driver_.advance(100);
  EXPECT_EQ(about->versionInfoLabel->text(), "已是最新版本");
}

}  // namespace
}  // namespace pelora::app
