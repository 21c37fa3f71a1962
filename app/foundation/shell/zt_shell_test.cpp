#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/helpers/klor_thumb.h"
#include "app/foundation/version/zt_version_check_util.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// The part of the app delegate the shell relies on: a return to the
// foreground with a badge marks a waiting alarm notification, before the
// root container hears of the return.
class Delegate : public platform::ApplicationDelegate {
 public:
  // Runs on the app's foreground event, so when the root's enterForeground sees the flag the
  // events section is swapped in.
  void will_enter_foreground() override {
    if (platform::Application::shared()->badge_number() != 0)
      ZTAppStorage::sharedInstance().setHasAlarmEventNotification(true);
  }
};

// Check pages as the settings section registers them; the test gives their
// verdicts, as a user's right or wrong entry would.
class TextCheck : public ZTTextPWDCheckPage {
 public:
  // Reaches the container only when checkPassword has set the delegate; a page made any other way
  // reports to nobody.
  void verdict(bool passed) {
    if (delegate) delegate->onTextPWDCheckResult(passed, *this);
  }
};
class PatternCheck : public ZTGeustruePWDCheckPage {
 public:
  void verdict(bool passed) {
    if (delegate) delegate->onGeustruePWDCheckResult(passed, *this);
  }
};

// The cloud login page as the account section registers it; the test ends
// a login as a successful one ends: the user stored, then the next page.
class CloudLogin : public ZTCloudLoginPage {
 public:
  // Stores a user with a 32-character password, so the menu's account button will then treat the
  // user as logged in.
  void loggedIn(const std::string& account) {
    auto user = std::make_shared<ZTUserInfoBean>();
    user->username = account;
    user->password = std::string(32, '0');
    ZTAppStorage::sharedInstance().writeUserInfo(user);
    // The page must sit in the base navigation controller, as both login scenes put it there, for
    // the next page to be shown.
    auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller());
    ASSERT_NE(nav, nullptr);
    if (nextViewController)
      nav->jumpToNextViewController(nextViewController);
    else
      nav->pop(true);
  }
};

class Shell : public ::testing::Test {
 protected:
  // The fixture's steps run in order: paths and screen first, then the doubles, then the shell's
  // registration, which skips scenes already registered.
  Shell() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    platform::set_bundle_path(dir_.file("bundle"));
    ui::Screen::configure({320, 568}, 2);
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    ui::SceneRegistry::add("Option", "ZTTextPWDCheckViewController", [] { return std::make_shared<TextCheck>(); });
    ui::SceneRegistry::add("Option", "ZTGeustruePWDCheckViewController",
                           [] { return std::make_shared<PatternCheck>(); });
    ui::SceneRegistry::add("Account", "CloudLoginViewController", [] { return std::make_shared<CloudLogin>(); });
    ui::SceneRegistry::add("Account", "CloudLoginNavigationController", [] {
      return std::make_shared<ZTBaseNavigationController>(std::make_shared<CloudLogin>(),
                                                          "CloudLoginNavigationController");
    });
    registerShellScenes();
    // The app's store and its flags live for the whole program: every test
    // starts as a first launch, logged out, unlocked, with no alarm waiting.
    storage().writeLaunchFlag(false);
    storage().store().remove(kPasswordType);
    storage().writeUserInfo(nullptr);
    storage().setHasAlarmEventNotification(false);
    storage().setHasAlarmEventNotificationWithLanching(false);
    storage().setCurrentNavigationClass("");
  }
  // Clearing the registry lets the next fixture register its doubles and the shell's scenes
  // afresh.
  ~Shell() override {
    if (window_) window_->set_hidden(true);
    ui::SceneRegistry::clear();
  }

  ZTAppStorage& storage() { return ZTAppStorage::sharedInstance(); }
  // Stored as a 64-bit integer, the type checkPassword reads back.
  void setLock(int type) { storage().store().set(kPasswordType, platform::Value(int64_t{type})); }
  // The platform makes the root container, then the launch runs, then the
  // window shows it (its view loads: the lock check).
  void start(int badge = 0) {
    // The badge must be set before the container is made, because awakeFromNib reads it to choose
    // the first section.
    app_.set_badge_number(badge);
    // The container is made while the launch flag is still as the test left it, so a test that did
    // not set it gets the start screen even though the flag is written just below.
    root_ = ZTRootViewController::fromMainStoryboard();
    app_.launch();
    storage().writeLaunchFlag(true);
    window_ = std::make_shared<ui::Window>();
    // Showing the window loads the root's view, which runs the first lock check.
    ui::set_root_view_controller(*window_, root_);
    window_->make_key_and_visible();
    driver_.advance(100);
  }
  ui::NavigationController& content() {
    auto* nav = dynamic_cast<ui::NavigationController*>(root_->content());
    EXPECT_NE(nav, nullptr);
    return *nav;
  }
  // Names the section by the navigation class of the current content.
  std::string section() { return navigationClassName(*root_->content()); }
  void returnFromBackground(int badge) {
    app_.enter_background();
    driver_.advance(100);
    // The badge is set between background and foreground so the delegate's foreground hook sees
    // it.
    app_.set_badge_number(badge);
    app_.enter_foreground();
    driver_.advance(500);
  }
  template <class Check>
  void verdict(bool passed) {
    // Asserts the top page is the expected check page before giving its verdict, then lets the pop
    // animate.
    auto* check = dynamic_cast<Check*>(content().top());
    ASSERT_NE(check, nullptr);
    check->verdict(passed);
    driver_.advance(500);
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  Delegate delegate_;
  platform::Application app_{&delegate_};
  std::shared_ptr<ZTRootViewController> root_;
  std::shared_ptr<ui::Window> window_;
};

// A page that logs its set-up steps and what the localisation pass visits.
std::vector<std::string>* journal = nullptr;
// Records each set-up step in the global journal, which must point at a live vector while the page
// is built.
class Journaled : public ZTBaseViewController {
 protected:
  void init_data() override { journal->push_back("initData"); }
  void init_views() override {
    journal->push_back("initViews");
    // outer button > inner button > label, and a bare view with no subviews
    auto outer = std::make_shared<ui::Button>(ui::Rect{0, 0, 100, 40});
    outer->set_title("外");
    auto inner = std::make_shared<ui::Button>(ui::Rect{0, 0, 80, 30});
    inner->set_title("中");
    auto label = std::make_shared<ui::Label>(ui::Rect{0, 0, 60, 20});
    label->set_text("内");
    inner->add_subview(label);
    outer->add_subview(inner);
    view()->add_subview(outer);
    auto bare = std::make_shared<ui::Label>(ui::Rect{0, 50, 60, 20});
    bare->set_text("末");
    view()->add_subview(bare);
  }
  void load_theme() override { journal->push_back("loadTheme"); }
  void init_listener() override {
    ZTBaseViewController::init_listener();
    journal->push_back("initListener");
  }
  void load_data() override { journal->push_back("loadData"); }
};

// The loaded hook logs and localises the whole tree, then is replaced by one that localises only
// loaded views, so later tests see none of this logging.
TEST_F(Shell, SetUpStepsInOrderThenTheLocalisationPassOverTheWholeTree) {
  std::filesystem::create_directories(dir_.file("bundle/en.lproj"));
  {
    std::ofstream out(dir_.file("bundle/en.lproj/Localizable.strings"));
    // Strings for the English table; each text of the page's tree has an entry.
    out << "\"外\" = \"outer\";\n\"中\" = \"inner\";\n\"内\" = \"deep\";\n\"末\" = \"last\";\n";
  }
  platform::set_preferred_languages({"en-US"});
  platform::reload_localization();
  std::vector<std::string> log;
  journal = &log;
  ui::ViewController::set_loaded_hook([&](ui::ViewController& vc) {
    log.push_back("localise");
    ui::ViewController::localize_tree(*vc.view());
  });
  auto page = std::make_shared<Journaled>();
  // Loading the view runs the set-up steps and then the loaded hook, which gives the order checked
  // below.
  page->view();
  ui::ViewController::set_loaded_hook([](ui::ViewController& vc) {
    if (vc.is_view_loaded()) ui::ViewController::localize_tree(*vc.view());
  });
  EXPECT_EQ(log, (std::vector<std::string>{"initData", "initViews", "loadTheme", "initListener", "loadData",
                                           "localise"}));
  // Every text of the tree, the label two deep included, is replaced.
  auto* outer = dynamic_cast<ui::Button*>(page->view()->subviews()[0].get());
  ASSERT_NE(outer, nullptr);
  auto* inner = dynamic_cast<ui::Button*>(outer->subviews().back().get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer->title(), "outer");
  EXPECT_EQ(inner->title(), "inner");
  EXPECT_EQ(dynamic_cast<ui::Label*>(inner->subviews().back().get())->text(), "deep");
  EXPECT_EQ(dynamic_cast<ui::Label*>(page->view()->subviews()[1].get())->text(), "last");
  // The theme observer redraws on the main queue, and never after the page went.
  log.clear();
  // A theme change reaches the page only through the main queue, hence the settle; after the page
  // is released, a second post adds nothing to the log.
  platform::NotificationCenter::default_center().post(kEventThemeChange);
  driver_.settle();
  EXPECT_EQ(log, std::vector<std::string>{"loadTheme"});
  page.reset();
  platform::NotificationCenter::default_center().post(kEventThemeChange);
  driver_.settle();
  EXPECT_EQ(log.size(), 1u);
  journal = nullptr;
}

TEST_F(Shell, SelectPageMarksTheChosenRowAndReportsTheTappedOne) {
  start();
  struct Picked : ZTBaseSelectViewDelegate {
    std::vector<int64_t> rows;
    void didSelectRow(int64_t row) override { rows.push_back(row); }
  } picked;
  auto select = std::dynamic_pointer_cast<ZTBaseSelectViewController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("BaseSelectViewController"));
  ASSERT_NE(select, nullptr);
  select->stringList = {"一", "二", "三"};
  // Index 5 with three rows is out of range, so the page marks the first row instead.
  select->selectedIndex = 5;  // out of range: the first row
  select->navigationTitle = "选择";
  select->delegate = &picked;
  content().push(select, false);
  driver_.advance(100);
  std::vector<int> marked;
  // A row counts as marked when its cell's button is visible; the cell's index path gives the row.
  for (auto* cell : driver_.find_all<UISelectedTableViewCell>()) {
    ui::IndexPath ip;
    if (!cell->showButton->hidden() && select->tableView->index_path_for_cell(cell, &ip)) marked.push_back(ip.row);
  }
  EXPECT_EQ(marked, std::vector<int>{0});
  // Tapping the third text reports row 2 and leaves the select page.
  driver_.tap(driver_.find_text("三"));
  driver_.advance(500);
  EXPECT_EQ(picked.rows, std::vector<int64_t>{2});
  EXPECT_NE(content().top(), select.get());
}

TEST_F(Shell, FirstLaunchShowsTheStartScreenWithoutALockPage) {
  setLock(kPasswordTypeNone);
  app_.set_badge_number(0);
  root_ = ZTRootViewController::fromMainStoryboard();
  // The launch flag is still false when the container is made, which gives the start screen; start
  // writes it only afterwards.
  ASSERT_FALSE(storage().readLaunchFlag());
  start();
  EXPECT_EQ(section(), "LoginNavigationController");
  ASSERT_EQ(content().view_controllers().size(), 1u);
  EXPECT_NE(dynamic_cast<ZTLoginViewController*>(content().top()), nullptr);
  EXPECT_EQ(storage().currentNavigationClass(), "LoginNavigationController");
}

TEST_F(Shell, ALaunchWithABadgeOpensTheAlarmEvents) {
  storage().writeLaunchFlag(true);
  start(3);
  EXPECT_EQ(section(), "EventsManagerNavigationController");
  // At launch a badge clears the waiting flag and sets the launch variant instead.
  EXPECT_FALSE(storage().hasAlarmEventNotification());
  EXPECT_TRUE(storage().hasAlarmEventNotificationWithLanching());
  // Without a badge a later launch starts on the live page.
  app_.set_badge_number(0);
  // With the launch flag now true and no badge, a new container starts on the live section.
  EXPECT_EQ(navigationClassName(*ZTRootViewController::fromMainStoryboard()->content()), "LiveNavigationController");
}

TEST_F(Shell, DigitLockCoversTheContentUntilARightVerdict) {
  storage().writeLaunchFlag(true);
  setLock(kPasswordTypeText);
  start();
  EXPECT_EQ(section(), "LiveNavigationController");
  ASSERT_EQ(content().view_controllers().size(), 2u);
  auto* lock = dynamic_cast<TextCheck*>(content().top());
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->isShowBackButton);
  EXPECT_EQ(lock->delegate, root_.get());
  // isShowBackButton is false, so the page's init_views hid the back button.
  EXPECT_TRUE(content().back_button().hidden());
  // A return while it shows pushes no second one.
  returnFromBackground(0);
  EXPECT_EQ(content().view_controllers().size(), 2u);
  // A wrong entry keeps it; the page tells the user itself.
  verdict<TextCheck>(false);
  EXPECT_EQ(content().top(), lock);
  verdict<TextCheck>(true);
  EXPECT_EQ(content().view_controllers().size(), 1u);
  EXPECT_NE(dynamic_cast<ZTStandInViewController*>(content().top()), nullptr);
}

TEST_F(Shell, PatternLockAndABadgeOnReturnOpenTheEventsThenThePatternPage) {
  storage().writeLaunchFlag(true);
  setLock(kPasswordTypeGesture);
  start();
  ASSERT_NE(dynamic_cast<PatternCheck*>(content().top()), nullptr);
  verdict<PatternCheck>(true);
  ASSERT_EQ(content().view_controllers().size(), 1u);
  // A badge of 4 on return swaps to the events section and pushes the pattern check onto it.
  returnFromBackground(4);
  EXPECT_EQ(section(), "EventsManagerNavigationController");
  ASSERT_EQ(content().view_controllers().size(), 2u);
  EXPECT_NE(dynamic_cast<PatternCheck*>(content().top()), nullptr);
  EXPECT_FALSE(storage().hasAlarmEventNotification());
  verdict<PatternCheck>(false);
  EXPECT_EQ(content().view_controllers().size(), 2u);
  verdict<PatternCheck>(true);
  EXPECT_EQ(content().view_controllers().size(), 1u);
}

TEST_F(Shell, NoLockTypeMeansNoCheckPage) {
  storage().writeLaunchFlag(true);
  // 9000, 0 and 9003 are neither the text nor the gesture type, so no check page is pushed.
  for (int type : {kPasswordTypeNone, 0, 9003}) {
    setLock(type);
    // Releasing the old container first means each iteration starts with a new one.
    root_.reset();
    start();
    EXPECT_EQ(content().view_controllers().size(), 1u) << type;
  }
}

TEST_F(Shell, EachMenuEntryMakesANewContentPage) {
  storage().writeLaunchFlag(true);
  start();
  // The live entry comes again at the end to show that choosing the section already shown still
  // makes a new content page.
  const std::pair<int, const char*> entries[] = {
      {kMenuLive, "LiveNavigationController"},
      {kMenuRecordings, "RecordingsNavigationController"},
      {kMenuDevicesManager, "DevicesManagerNavigationController"},
      {kMenuFilesManager, "FilesManagerNavigationController"},
      {kMenuFavorites, "FavoritesNavigationController"},
      {kMenuPushSetting, "PushSettingNavigationController"},
      {kMenuEventsManager, "EventsManagerNavigationController"},
      {kMenuOption, "OptionNavigationController"},
      {kMenuHelp, "HelpNavigationController"},
      {kMenuLive, "LiveNavigationController"},
  };
  for (const auto& [tag, identifier] : entries) {
    SCOPED_TRACE(identifier);
    const ui::ViewController* before = root_->content();
    // Every section's first page leaves through the title bar's menu button.
    ASSERT_FALSE(content().menu_button().hidden());
    EXPECT_TRUE(content().back_button().hidden());
    driver_.tap(&content().menu_button());
    driver_.advance(500);
    ASSERT_TRUE(root_->isMenuShowing());
    driver_.tap(driver_.find_tag(tag));
    driver_.advance(500);
    EXPECT_FALSE(root_->isMenuShowing());
    EXPECT_NE(root_->content(), before);
    EXPECT_EQ(section(), identifier);
    EXPECT_EQ(storage().currentNavigationClass(), identifier);
    EXPECT_TRUE(driver_.shows_text(identifier));
  }
}

TEST_F(Shell, LoggedOutTheAccountEntryLogsInThenShowsTheAccountPage) {
  storage().writeLaunchFlag(true);
  start();
  root_->present_menu();
  driver_.advance(500);
  // Logged out, the account button shows its default text.
  EXPECT_TRUE(driver_.shows_text("云账号"));
  driver_.tap(driver_.find_tag(kMenuCloudAccount));
  driver_.advance(500);
  EXPECT_EQ(section(), "CloudLoginNavigationController");
  auto* login = dynamic_cast<CloudLogin*>(content().top());
  ASSERT_NE(login, nullptr);
  // Opened from the menu, the login page keeps the menu pan and shows no back button.
  EXPECT_FALSE(login->hasBackButton);
  // The login's next page is the account section, so a successful login changes the section.
  login->loggedIn("alice");
  driver_.advance(500);
  EXPECT_EQ(section(), "CloudAccountNavigationController");
  EXPECT_EQ(storage().currentNavigationClass(), "CloudAccountNavigationController");
  ASSERT_TRUE(storage().isLogin());
  // Logged in, the entry shows the user and opens the account page directly.
  root_->present_menu();
  driver_.advance(500);
  EXPECT_TRUE(driver_.shows_text("alice"));
  const ui::ViewController* before = root_->content();
  driver_.tap(driver_.find_tag(kMenuCloudAccount));
  driver_.advance(500);
  // Logged in, the account entry opens a new account section directly, without a login page.
  EXPECT_NE(root_->content(), before);
  EXPECT_EQ(section(), "CloudAccountNavigationController");
}

TEST_F(Shell, MenuMarksFollowTheAlarmEvents) {
  storage().writeLaunchFlag(true);
  start();
  auto* menu = dynamic_cast<ZTMenuViewController*>(root_->menu());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->eventImage->hidden());
  EXPECT_TRUE(menu->versionImage->hidden());
  // The version check's answer arrives later.
  ZTVersionCheckUtil::sharedInstance().setHasNewVersion(true);
  // The version answer comes in later and the observer shows the version mark once the main queue
  // runs.
  driver_.settle();
  EXPECT_FALSE(menu->versionImage->hidden());
  // A post from another thread reaches the menu only after settle runs the main-queue hop.
  std::thread poster([] { platform::NotificationCenter::default_center().post(kEventHasNewAlarm); });
  poster.join();
  driver_.settle();
  EXPECT_FALSE(menu->eventImage->hidden());
  platform::NotificationCenter::default_center().post(kEventNoNewAlarm);
  driver_.settle();
  EXPECT_TRUE(menu->eventImage->hidden());
}

TEST(StartScreen, SkipButtonFrames) {
  struct Case {
    double screen;
    ui::Rect frame;
  };
  // 480 keeps width 80, height 40, distance 107; 568 scales by 1 to distance 151; 667 gives 93, 46
  // and 177, so x is trunc((320 - 93) / 2) = 113.
  const Case cases[] = {
      {480, {120, 480 - 20 - 107, 80, 40}},
      {568, {120, 568 - 20 - 151, 80, 40}},
      {667, {113, 667 - 23 - 177, 93, 46}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(ZTLoginViewController::skipButtonFrame({320, c.screen}, c.screen), c.frame);
  }
}

TEST_F(Shell, StartScreenIntroSkipsAndTheFreeEntryReachesTheLivePage) {
  // Our own intro pictures in the bundle for this screen class and region.
  const std::string folder = dir_.file("bundle/Intro/iphone5/local");
  std::filesystem::create_directories(folder);
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(UIImageKLOR::writeThumbToPath(UIImageKLOR::imageWithColor(ui::Color::rgb(40 * i, 90, 200), {64, 114}),
                                              folder + "/intro" + std::to_string(i) + "@2x.jpg"));
  platform::set_preferred_languages({"zh-Hans-CN"});
  start();
  auto* page = dynamic_cast<ZTLoginViewController*>(content().top());
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->intro, nullptr);
  // The five test pictures; the fifth is 128 pixels wide, which tells it apart from the bundled
  // ones.
  ASSERT_EQ(page->intro->page_count(), 5);
  EXPECT_TRUE(page->intro->skip_button().hidden());
  auto* last = page->skipButton->superview();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(dynamic_cast<ui::ImageView*>(last)->image().pixel_width(), 128);  // the fifth picture
  EXPECT_EQ(page->skipButton->frame(), ZTLoginViewController::skipButtonFrame(last->bounds().size, 568));
  // Page 4 is the last of the five, counting from zero; the skip button is then tapped on it,
  // which removes the introduction.
  page->intro->scroll_to_page(4, false);
  driver_.advance(100);
  driver_.tap(page->skipButton.get());
  driver_.advance(1000);
  EXPECT_EQ(page->intro->superview(), nullptr);
  driver_.tap(page->freeLoginButton.get());
  driver_.advance(500);
  auto* live = dynamic_cast<ZTStandInViewController*>(content().top());
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->identifier(), "ZTLiveViewController");
}

TEST_F(Shell, StartScreenShowsTheBundledPicturesOfItsScreenClassAndRegion) {
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  struct Case {
    double height;
    const char* language;
    int pixels;  // the picture's height: the class's "@2x" picture
  };
  // A 480 screen takes the iphone4 pictures, 960 pixels high, and a 568 screen the iphone5 ones,
  // 1136 high; en-US gives the foreign folder, and zh-Hans-CN the local one.
  for (const Case& c : {Case{480, "zh-Hans-CN", 960}, Case{568, "en-US", 1136}}) {
    SCOPED_TRACE(c.language);
    ui::Screen::configure({320, c.height}, 2);
    platform::set_preferred_languages({c.language});
    const auto first = ZTPublicUtil::introImagePathWithName("intro1@2x", "jpg");
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find(std::string(c.height == 480 ? "iphone4/" : "iphone5/") +
                          (std::string(c.language) == "en-US" ? "foreign" : "local")),
              std::string::npos);
    auto page = std::make_shared<ZTLoginViewController>();
    page->view();
    ASSERT_EQ(page->intro->page_count(), 5);
    auto* last = dynamic_cast<ui::ImageView*>(page->skipButton->superview());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->image().pixel_height(), c.pixels);
  }
}

// The last introduction picture shows a button where its invisible skip
// button lies: a filled shape unlike the picture round it, with its words on it.
TEST_F(Shell, LastIntroductionPictureShowsItsButtonWithItsWords) {
  // Uses the bundled pictures, at both screen sizes and both languages.
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  for (const char* language : {"zh-Hans-CN", "en-US"}) {
    for (double height : {480.0, 568.0}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(height));
      ui::Screen::configure({320, height}, 2);
      platform::set_preferred_languages({language});
      const auto path = ZTPublicUtil::introImagePathWithName("intro5@2x", "jpg");
      ASSERT_TRUE(path.has_value());
      const ui::Image picture = ui::Image::from_file(*path);
      ASSERT_EQ(picture.pixel_width(), 640);
      const ui::Rect skip = ZTLoginViewController::skipButtonFrame({320, height}, height);
      // Mean and standard deviation of the grey level over a rectangle in points, doubled into
      // pixels for scale 2.
      auto area = [&](double x, double y, double w, double h) {
        double sum = 0, sum2 = 0;
        int n = 0;
        for (int py = static_cast<int>(y * 2); py < static_cast<int>((y + h) * 2); ++py)
          for (int px = static_cast<int>(x * 2); px < static_cast<int>((x + w) * 2); ++px) {
            const ui::Color c = picture.pixel(px, py);
            // Averages the three channels and scales them by 255 into the 0..255 range.
            const double g = (c.r + c.g + c.b) * 255 / 3;
            sum += g;
            sum2 += g * g;
            ++n;
          }
        const double mean = sum / n;
        return std::make_pair(mean, std::sqrt(std::max(0.0, sum2 / n - mean * mean)));
      };
      // The button's inside against the picture just above and below it.
      const auto inside = area(skip.x() + 4, skip.y() + 4, skip.width() - 8, skip.height() - 8);
      const auto above = area(skip.x(), skip.y() - 24, skip.width(), 16);
      const auto below = area(skip.x(), skip.max_y() + 8, skip.width(), 16);
      // The button's inside must differ in mean grey by more than 40 from the strips above and
      // below it, and its spread must exceed 20, which the words on it give.
      EXPECT_GT(std::fabs(inside.first - above.first), 40) << "no button where the skip button lies";
      EXPECT_GT(std::fabs(inside.first - below.first), 40) << "no button where the skip button lies";
      EXPECT_GT(inside.second, 20) << "the button carries no words";
    }
  }
}

TEST_F(Shell, RotationIsAskedOfTheTopPage) {
  struct Turning : ZTBaseViewController {
    bool should_autorotate() const override { return true; }
    unsigned supported_orientations() const override { return ui::kOrientationAllButUpsideDown; }
  };
  storage().writeLaunchFlag(true);
  start();
  // The container defers rotation to the top page, and the base page refuses it.
  EXPECT_FALSE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  content().push(std::make_shared<Turning>(), false);
  driver_.advance(100);
  // The pushed page allows every orientation but upside down, so landscape succeeds; once it is
  // popped, rotation is refused again.
  EXPECT_TRUE(ui::rotate_window(*window_, ui::Orientation::LandscapeLeft));
  content().pop(false);
  driver_.advance(100);
  EXPECT_FALSE(ui::rotate_window(*window_, ui::Orientation::Portrait));
}

TEST_F(Shell, StartScreenCloudLoginShowsTheLivePageOnTheSameNavigation) {
  start();
  auto* page = dynamic_cast<ZTLoginViewController*>(content().top());
  ASSERT_NE(page, nullptr);
  page->skipIntroduction();
  driver_.advance(1000);
  driver_.tap(page->cloudLoginButton.get());
  driver_.advance(500);
  auto* login = dynamic_cast<CloudLogin*>(content().top());
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->hasBackButton);
  login->loggedIn("bob");
  driver_.advance(500);
  EXPECT_EQ(section(), "LoginNavigationController");
  // The start screen, the login page and the live page share the start screen's navigation.
  ASSERT_EQ(content().view_controllers().size(), 3u);
  EXPECT_EQ(dynamic_cast<ZTStandInViewController*>(content().top())->identifier(), "ZTLiveViewController");
}

TEST_F(Shell, ScenesOutsideTheTableComeFromMain) {
  EXPECT_EQ(ZTMultStoryboard::storyboardForIdentifier("ZTWiFiConfigurationViewController"), "Option");
  // The table holds 46 scenes; any identifier outside it falls back to the Main board.
  EXPECT_EQ(ZTMultStoryboard::sceneTable().size(), 46u);
  EXPECT_EQ(ZTMultStoryboard::storyboardForIdentifier("SomethingElse"), "Main");
  ui::SceneRegistry::add("Main", "SomethingElse", [] { return std::make_shared<ZTStandInViewController>("x"); });
  EXPECT_NE(ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("SomethingElse"), nullptr);
  // An identifier that nobody registered makes no page.
  EXPECT_EQ(ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("Unknown"), nullptr);
}

// Pages the sections open by name: each is a table entry, so opening it
// logs no miss.
TEST_F(Shell, PagesOpenedByNameAreFoundWithoutAMiss) {
  std::vector<std::string> misses;
  // A table miss logs a line containing "in storyboard", which this sink collects.
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& line) {
    if (line.find("in storyboard") != std::string::npos) misses.push_back(line);
  });
  const struct {
    const char* identifier;
    const char* board;
  } cases[] = {
      {"ZTCloudSignUpViewController", "Main"},         {"ZTCloudForgotPasswordViewController", "Main"},
      {"ZTModifyCloudPasswordViewController", "Main"}, {"ZTDeviceSharePasswordViewController", "Main"},
      {"ZTDeviceShareRecordViewController", "Main"},   {"ZTScanQRCodeViewController", "Main"},
      {"ZTAutoSearchDeviceViewController", "Main"},    {"ZTShareDeviceViewController", "Device"},
      {"ZTAlarmOutViewController", "Device"},          {"ZTTrafficStatisticsViewController", "Option"},
      {"ZTAboutViewController", "Option"},
  };
  // Each identifier the sections open by name is found in the table under its board.
  for (const auto& c : cases) EXPECT_EQ(ZTMultStoryboard::storyboardForIdentifier(c.identifier), c.board);
  platform::log::remove_sink(sink);
  EXPECT_TRUE(misses.empty()) << ::testing::PrintToString(misses);
}

TEST_F(Shell, WebPageShowsBundledHtmlWithImagesHeldTo320Points) {
  ui::Screen::configure({375, 667}, 2);
  const std::string html = dir_.file("page.html");
  ASSERT_TRUE(UIImageKLOR::imageWithColor(ui::Color::red(), {640, 100}).save_png(dir_.file("wide.png")));
  ASSERT_TRUE(UIImageKLOR::imageWithColor(ui::Color::blue(), {200, 50}).save_png(dir_.file("narrow.png")));
  {
    std::ofstream out(html);
    out << "<html><body><p>帮助</p><img src=\"wide.png\"><img src=\"narrow.png\"></body></html>";
  }
  start();
  auto web = std::dynamic_pointer_cast<ZTBaseWebViewController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTBaseWebViewController"));
  ASSERT_NE(web, nullptr);
  web->navigationTitle = "帮助";
  web->urlString = html;
  content().push(web, false);
  driver_.advance(100);
  // The 640-wide image is held to 320 points and its height scaled from 100 to 50; the 200-wide
  // one keeps its size.
  EXPECT_EQ(web->webView->image_widths(), (std::vector<double>{320, 200}));
  EXPECT_EQ(web->webView->image_heights(), (std::vector<double>{50, 50}));
  EXPECT_EQ(content().title_label().text(), "帮助");
  // An empty address loads an empty page.
  auto empty = std::dynamic_pointer_cast<ZTBaseWebViewController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTBaseWebViewController"));
  // A blank address loads a page with no images.
  empty->urlString = " ";
  content().push(empty, false);
  driver_.advance(100);
  EXPECT_TRUE(empty->webView->image_widths().empty());
}

}  // namespace
}  // namespace pelora::app
