// The options page driven like a user: the value rows through the choice
// list, the rotation lock as the playback pages read it, the app lock row
// with the real check pages, the hint and the rows that open further pages.
#include "app/account/settings/zt_option_view_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/lock/zt_lock_pages.h"
#include "app/account/settings/zt_help_view_controller.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_lock_secret.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "app/playback/viewer/zt_video_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/controls/switch.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// A page the rows lead to, standing for the page its scene really holds.
class ProbePage : public ZTBaseViewController {
 public:
  explicit ProbePage(std::string scene) : scene(std::move(scene)) {}
  // The scene name the probe was registered for, so a test can tell which row opened it.
  std::string scene;
};

// The first visible view under `root` showing `text`.
ui::View* findTextIn(ui::View& root, const std::string& text) {
  // A hidden view ends the search for its whole subtree, so text under it is never found.
  if (root.hidden()) return nullptr;
  if (root.text_content() == text) return &root;
  // Searches depth-first in subview order and returns the first match.
  for (const auto& sub : root.subviews())
    if (ui::View* v = findTextIn(*sub, text)) return v;
  return nullptr;
}

class OptionPage : public ::testing::Test {
 protected:
  OptionPage() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    platform::set_bundle_path(dir_.file("bundle"));
    // A 320 x 568 screen at scale 2 sets the width the rows are laid out against, and makes one
    // point two pixels in rendered images.
    ui::Screen::configure({320, 568}, 2);
    // The Wi-Fi and traffic rows open these probes, so a test can check the scene name and title
    // without the real pages.
    for (const char* scene : {"ZTWiFiConfigurationViewController", "ZTTrafficStatisticsViewController"})
      ui::SceneRegistry::add("Option", scene, [scene] { return std::make_shared<ProbePage>(scene); });
    registerOptionScenes();
    registerHelpScenes();
    registerLockScenes();
    registerShellScenes();
    // Clears the lock hash, sets the lock type to none and removes the three value settings, so
    // each test starts unlocked and with nothing stored for the rows.
    store().remove(kPasswordMD5String);
    store().set(kPasswordType, platform::Value(int64_t{kPasswordTypeNone}));
    for (const char* key : {kStorageCaptureNum, kStorageInstantPlaybackTime, kStoragePtzRevolution}) store().remove(key);
    window_ = std::make_shared<ui::Window>();
  }
  ~OptionPage() override {
    // Closes any alert still shown and detaches the page. Clearing the registry lets the next test
    // register its scenes afresh.
    for (const auto& alert : ui::AlertView::shown()) alert->dismiss_with_clicked_button(alert->cancel_button_index());
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    ui::SceneRegistry::clear();
  }

  platform::Settings& store() { return ZTAppStorage::sharedInstance().store(); }

  void show() {
    // Goes through the scene registry, so the page comes from the factory that
    // registerOptionScenes installed.
    nav_ = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("OptionNavigationController"));
    ASSERT_NE(nav_, nullptr);
    page_ = dynamic_cast<ZTOptionViewController*>(nav_->view_controllers().front().get());
    ASSERT_NE(page_, nullptr);
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    // Advances the driver so the page loads and appears before any check runs.
    driver_.advance(100);
  }
  void tap(int tag) {
    ui::View* v = driver_.find_tag(tag);
    ASSERT_NE(v, nullptr) << tag;
    driver_.tap(v);
    // The longer advance lets a push or an alert finish before the next check.
    driver_.advance(500);
  }
  void back() {
    // Pops without animation. The advance then lets the options page appear again, which rereads
    // its lock status and switch.
    nav_->pop(false);
    driver_.advance(100);
  }
  template <class T>
  T* top() {
    return dynamic_cast<T*>(nav_->top());
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
  ZTOptionViewController* page_ = nullptr;
};

// Each case stores a value, checks what the page shows and what the store then holds, then opens
// the list and taps a row. Take PTZ 42: the page shows "6", the store holds 6, the list opens at
// index 5, and tapping row 2 picks "3" and stores 3.
TEST_F(OptionPage, ValueRowsShowTheValidatedSettingAndTheChoiceListStoresTheChoice) {
  struct Case {
    const char* name;
    const char* key;
    std::optional<int64_t> stored;  // none: never set
    int rowTag;
    const char* shown;       // after the page loads
    int64_t rewritten;       // what the store holds then
    std::vector<std::string> choices;
    int32_t selected;        // the list opens here
    int choose;              // the row tapped
    const char* shownAfter;  // the row's text once chosen
  } cases[] = {
      {"PTZ speed out of range", kStoragePtzRevolution, 42, kOptionPTZRevolutionsRowTag, "6", 6,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 5, 2, "3"},
      {"PTZ speed never set", kStoragePtzRevolution, std::nullopt, kOptionPTZRevolutionsRowTag, "6", 6,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 5, 8, "9"},
      {"PTZ speed at the top", kStoragePtzRevolution, 9, kOptionPTZRevolutionsRowTag, "9", 9,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 8, 0, "1"},
      {"capture count not offered", kStorageCaptureNum, 2, kOptionCaptureModeRowTag, "1x", 1, {"1x"}, 0, 0, "1x"},
      {"instant playback not offered", kStorageInstantPlaybackTime, 30, kOptionInstantPlaybackRowTag, "15s", 15,
       {"15s"}, 0, 0, "15s"},
  };
  // show() builds a new navigation controller and page for every case, so each one loads the value
  // its case just stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored)
      store().set(c.key, platform::Value(*c.stored));
    else
      store().remove(c.key);
    show();
    ui::View* row = driver_.find_tag(c.rowTag);
    ASSERT_NE(row, nullptr);
    // Read before the list opens, because the list's title must equal the row title.
    const std::string title = c.rowTag == kOptionPTZRevolutionsRowTag ? page_->PTZRevolutionsTitleLabel->text()
                              : c.rowTag == kOptionCaptureModeRowTag  ? page_->captureModeTitleLabel->text()
                                                                       : page_->instantPlaybackTimeTitleLabel->text();
    ui::Label& value = c.rowTag == kOptionPTZRevolutionsRowTag ? *page_->PTZRevolutions
                       : c.rowTag == kOptionCaptureModeRowTag  ? *page_->captureModeLabel
                                                                : *page_->instantPlaybackTimeLabel;
    EXPECT_EQ(value.text(), c.shown);
    // The store must hold the shown value after loading. For example, a capture count of 2, which
    // the list doesn't offer, reads back as 1 and shows as "1x".
    EXPECT_EQ(store().integer(c.key), c.rewritten);

    tap(c.rowTag);
    auto* list = top<ZTBaseSelectViewController>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->stringList, c.choices);
    EXPECT_EQ(list->selectedIndex, c.selected);
    EXPECT_EQ(list->title(), title);
    // Taps the visible cell with the choice text, so the choice goes through the list's own
    // selection and its call to didSelectRow.
    ui::View* choice = findTextIn(*list->tableView, c.choices[static_cast<size_t>(c.choose)]);
    ASSERT_NE(choice, nullptr);
    driver_.tap(choice);
    driver_.advance(600);
    EXPECT_EQ(nav_->top(), page_) << "the list closes itself";
    EXPECT_EQ(value.text(), c.shownAfter);
    // The store must hold valueOfChoice of the shown text, for example "15s" gives 15.
    EXPECT_EQ(store().integer(c.key), ZTOptionViewController::valueOfChoice(c.shownAfter));
  }
}

// Type 7 matches no list and reaches the default branch. Rows 9 and -1 lie outside the nine PTZ
// choices, so choiceAt returns 0 and neither the label nor the store changes.
TEST_F(OptionPage, AChoiceForAListThatIsNotOpenOrBeyondItChangesNothing) {
  store().set(kStoragePtzRevolution, platform::Value(int64_t{4}));
  show();
  page_->currentSelectType = 7;
  page_->didSelectRow(1);
  page_->currentSelectType = kOptionSelectPTZRevolutions;
  page_->didSelectRow(9);
  page_->didSelectRow(-1);
  EXPECT_EQ(page_->PTZRevolutions->text(), "4");
  EXPECT_EQ(store().integer(kStoragePtzRevolution), 4);
}

TEST_F(OptionPage, TheRotationSwitchStoresTheLockThatThePlaybackPagesObey) {
  // Starts with the flag off, so both playback pages may rotate.
  ZTAppStorage::sharedInstance().writeRotateFlag(false);
  show();
  auto* sw = dynamic_cast<ui::Switch*>(driver_.find_tag(kOptionRotateSwitchTag));
  ASSERT_NE(sw, nullptr);
  EXPECT_FALSE(sw->is_on());
  auto video = std::make_shared<ZTVideoViewController>();
  auto recordings = std::make_shared<ZTRecordingsViewController>();
  EXPECT_TRUE(video->should_autorotate());
  EXPECT_TRUE(recordings->should_autorotate());

  // Turning the switch on must store true and stop both playback pages from autorotating.
  driver_.tap(sw);
  driver_.advance(300);
  EXPECT_TRUE(ZTAppStorage::sharedInstance().readRotateFlag());
  EXPECT_FALSE(video->should_autorotate()) << "the local video page keeps its orientation";
  EXPECT_FALSE(recordings->should_autorotate()) << "the playback screen keeps its orientation";

  // The switch follows the stored flag at every appearance.
  tap(kOptionAboutRowTag);
  // The flag is cleared while the About page covers the options page. When back() makes the
  // options page appear again, view_will_appear must turn the switch off.
  ZTAppStorage::sharedInstance().writeRotateFlag(false);
  back();
  EXPECT_FALSE(sw->is_on());
  driver_.tap(sw);
  driver_.advance(300);
  EXPECT_TRUE(ZTAppStorage::sharedInstance().readRotateFlag());
  driver_.tap(sw);
  driver_.advance(300);
  EXPECT_FALSE(ZTAppStorage::sharedInstance().readRotateFlag());
  EXPECT_TRUE(video->should_autorotate());
}

// The rotation switch's knob is green when on and grey when off, from the
// page's first appearance, after each flip, and when an appearance brings
// the stored flag back.
TEST_F(OptionPage, TheRotationSwitchsKnobShowsItsState) {
  const ui::Color green = ui::Color::from_hex("#35ce00"), grey = ui::Color::from_hex("#aaaaaa");
  // Samples the rendered pixel at the knob's centre: the right end when on, the left end when off.
  // For the 51 x 31 switch that is x 35.5 or 15.5 points at y 15.5, converted to pixels.
  auto knob = [&](ui::Switch& sw) {
    const ui::Image drawn = driver_.render(&sw);
    const ui::Rect b = sw.bounds();
    const double x = sw.is_on() ? b.width() - b.height() / 2 : b.height() / 2;
    return drawn.pixel(ui::Screen::to_pixels(x), ui::Screen::to_pixels(b.height() / 2));
  };
  // Colours count as equal when every channel differs by less than 0.06.
  auto near = [](ui::Color a, ui::Color b) {
    return std::abs(a.r - b.r) < 0.06 && std::abs(a.g - b.g) < 0.06 && std::abs(a.b - b.b) < 0.06;
  };
  ZTAppStorage::sharedInstance().writeRotateFlag(true);
  show();
  auto* sw = dynamic_cast<ui::Switch*>(driver_.find_tag(kOptionRotateSwitchTag));
  ASSERT_NE(sw, nullptr);
  ASSERT_TRUE(sw->is_on());
  EXPECT_TRUE(near(knob(*sw), green)) << "first appearance, on";

  driver_.tap(sw);
  driver_.advance(300);
  ASSERT_FALSE(sw->is_on());
  EXPECT_TRUE(near(knob(*sw), grey)) << "flipped off";
  driver_.tap(sw);
  driver_.advance(300);
  ASSERT_TRUE(sw->is_on());
  EXPECT_TRUE(near(knob(*sw), green)) << "flipped on";

  tap(kOptionAboutRowTag);
  ZTAppStorage::sharedInstance().writeRotateFlag(false);
  back();
  ASSERT_FALSE(sw->is_on());
  EXPECT_TRUE(near(knob(*sw), grey)) << "appearing again, off";
  // Leaves the rotation flag off when the test ends.
  ZTAppStorage::sharedInstance().writeRotateFlag(false);
}

TEST_F(OptionPage, TheLockRowChecksTheSetLockFirstAndTheStatusFollowsAtEveryAppearance) {
  show();
  EXPECT_EQ(page_->passwordLabel->text(), "状态：无密码保护");

  // No lock: the protection page at once.
  tap(kOptionPasswordRowTag);
  // With no lock set, the row opens the protection page directly.
  ASSERT_NE(top<ZTPasswordProtectionViewController>(), nullptr);
  back();

  // A digit password: the check page with its back button; a wrong entry
  // leaves everything as it was, the right one opens the protection page.
  store().set(kPasswordType, platform::Value(int64_t{kPasswordTypeText}));
  ASSERT_TRUE(ZTLockSecret::store(store(), "2468", ZTLockSecret::kMinIterations));
  // A round trip through the About page makes the options page appear again and reread the lock
  // type.
  tap(kOptionAboutRowTag);
  back();
  EXPECT_EQ(page_->passwordLabel->text(), "状态：数字密码保护中");
  tap(kOptionPasswordRowTag);
  auto* check = top<ZTTextPWDCheckViewController>();
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->isShowBackButton);
  EXPECT_EQ(check->delegate, page_);
  EXPECT_FALSE(nav_->back_button().hidden());
  // 1357 is not the stored 2468, so the check fails and the stack stays at the options page plus
  // the check page.
  driver_.type_into(*check->pwdTextField, "1357");
  tap(kLockOkButtonTag);
  EXPECT_EQ(top<ZTTextPWDCheckViewController>(), check) << "a failed check opens nothing";
  EXPECT_EQ(nav_->view_controllers().size(), 2u);
  driver_.type_into(*check->pwdTextField, "2468");
  tap(kLockOkButtonTag);
  ASSERT_NE(top<ZTPasswordProtectionViewController>(), nullptr);

  // Choosing no lock there goes back to the options page, whose status
  // reads the new type.
  tap(kLockNoneButtonTag);
  // Choosing no lock on the protection page returns to the options page, whose appearance shows
  // the no-protection status.
  EXPECT_EQ(nav_->top(), page_);
  EXPECT_EQ(page_->passwordLabel->text(), "状态：无密码保护");

  // A pattern: its check page, also with the back button.
  store().set(kPasswordType, platform::Value(int64_t{kPasswordTypeGesture}));
  ASSERT_TRUE(ZTLockSecret::store(store(), "12369", ZTLockSecret::kMinIterations));
  tap(kOptionAboutRowTag);
  back();
  EXPECT_EQ(page_->passwordLabel->text(), "状态：手势密码保护中");
  tap(kOptionPasswordRowTag);
  auto* pattern = top<ZTGeustruePWDCheckViewController>();
  ASSERT_NE(pattern, nullptr);
  EXPECT_TRUE(pattern->isShowBackButton);
  EXPECT_EQ(pattern->delegate, page_);
  // A verdict of failure changes nothing; success opens the protection page.
  page_->onGeustruePWDCheckResult(false, *pattern);
  // Both verdicts are given through the delegate directly; after the failed one the pattern page
  // must still be on top.
  driver_.advance(500);
  EXPECT_EQ(nav_->top(), pattern);
  page_->onGeustruePWDCheckResult(true, *pattern);
  driver_.advance(500);
  EXPECT_NE(top<ZTPasswordProtectionViewController>(), nullptr);
}

// 0 and 9003 are not lock types here and must get the no-protection text from the last branch.
TEST_F(OptionPage, StatusTextsByLockType) {
  const struct {
    int64_t type;
    const char* text;
  } cases[] = {
      {kPasswordTypeNone, "状态：无密码保护"},
      {kPasswordTypeText, "状态：数字密码保护中"},
      {kPasswordTypeGesture, "状态：手势密码保护中"},
      {0, "状态：无密码保护"},
      {9003, "状态：无密码保护"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZTOptionViewController::passwordStatusText(c.type), c.text) << c.type;
}

TEST_F(OptionPage, TheNoDisturbRowOnlyExplains) {
  show();
  // The rotate flag is captured beforehand to show that the hint row writes no setting.
  const platform::Value before = store().object(kStorageRotateFlag);
  tap(kOptionNoDisturbRowTag);
  ASSERT_NE(page_->noDisturbAlert, nullptr);
  ui::AlertView& alert = *page_->noDisturbAlert;
  EXPECT_TRUE(alert.visible());
  EXPECT_EQ(alert.title(), "系统提示");
  EXPECT_EQ(alert.message(), platform::localized(kNoDisturbHint));
  ASSERT_EQ(alert.number_of_buttons(), 1);
  EXPECT_EQ(alert.button_title(0), "确定");
  // Presses the alert's only button, which must close it and leave the options page on top.
  EXPECT_TRUE(driver_.answer("确定"));
  driver_.advance(300);
  EXPECT_FALSE(alert.visible());
  EXPECT_EQ(nav_->top(), page_);
  EXPECT_EQ(store().object(kStorageRotateFlag), before);
}

// The bundle the build makes: its texts tell how the desktop's
// notifications are switched, in both languages.
TEST_F(OptionPage, TheNoDisturbHintExplainsTheDesktopsNotifications) {
  // Points at the bundle the build produced, so the checks run against its real translation
  // tables.
  platform::set_bundle_path(PELORA_BUILD_BUNDLE);
  const struct {
    const char* language;
    const char* mentions;
  } cases[] = {{"en-US", "Notifications"}, {"zh-Hans-CN", "通知"}};
  for (const auto& c : cases) {
    platform::set_preferred_languages({c.language});
    platform::reload_localization();
    const std::string text = platform::localized(kNoDisturbHint);
    EXPECT_NE(text.find(c.mentions), std::string::npos) << c.language << ": " << text;
    EXPECT_NE(text.find("Pelora"), std::string::npos) << c.language;
    // The traffic statistics hint key must also have a translation in each language, meaning
    // localized must not return the key unchanged.
    EXPECT_NE(platform::localized("流量统计提示"), "流量统计提示") << c.language;
  }
  // Resets the preferred languages and reloads, so code after this loop sees the default
  // localisation.
  platform::set_preferred_languages({});
  platform::reload_localization();
}

// The Wi-Fi and traffic rows lead to probes, so the scene and title of each pushed page can be
// checked. The About row opens the page that registerHelpScenes supplies.
TEST_F(OptionPage, RowsOpenTheirPagesWithTheRowTitle) {
  const struct {
    int tag;
    const char* scene;
    const char* title;
  } cases[] = {
      {kOptionWiFiRowTag, "ZTWiFiConfigurationViewController", "Wi-Fi配置"},
      {kOptionTrafficRowTag, "ZTTrafficStatisticsViewController", "流量统计"},
  };
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    tap(c.tag);
    auto* probe = top<ProbePage>();
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->scene, c.scene);
    EXPECT_EQ(probe->title(), c.title);
    // Each probe is popped before the next row is tapped, so top() always sees the page that row
    // opened.
    back();
  }
  tap(kOptionAboutRowTag);
  EXPECT_NE(top<ZTAboutViewController>(), nullptr);
}

}  // namespace
}  // namespace pelora::app
