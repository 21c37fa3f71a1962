/*
 * Two settings pages. The help page builds one row per entry of a fixed topic table, and a tap
 * opens that topic's HTML file, from the help folder for the current language, in a web page
 * pushed onto the navigation stack. The about page shows the bundle's name, a version line and an
 * update row. The update row's text follows the shared version checker's state, and is redrawn
 * whenever the checker posts its change notification. Tapping that row opens the checker's alert
 * when a newer version exists; otherwise it shows a toast. registerHelpScenes makes both pages
 * reachable by scene identifier.
 */
#include "app/account/settings/zt_help_view_controller.h"

#include "app/account/settings/zt_settings_views.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_thumb.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/version/zt_version_check_util.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/encoding.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

constexpr double kTopicHeight = 38;

}  // namespace

// ---- help ---------------------------------------------------------------------

const std::vector<ZTHelpViewController::Topic>& ZTHelpViewController::topics() {
  // Position in this table is what the handlers below pass to openTopic, and row i gets tag
  // kHelpTopicTagBase + i. Inserting or reordering an entry therefore shifts which topic every
  // later handler opens, unless their indices move with it.
  static const std::vector<Topic> table = {
      {"声明帮助", "01-announce", &ZTHelpViewController::onAnnounceHelpButtonClick},
      {"实况帮助", "02-live", &ZTHelpViewController::onLiveHelpButtonClick},
      {"回放帮助", "03-playback", &ZTHelpViewController::onRecordingsHelpButtonClick},
      {"设备管理帮助", "04-device", &ZTHelpViewController::onDevicesManagerHelpButtonClick},
      {"文件管理帮助", "05-document", &ZTHelpViewController::onFilesManagerHelpButtonClick},
      {"收藏夹帮助", "06-favorite", &ZTHelpViewController::onFavoritesHelpButtonClick},
      {"告警推送帮助", "07-alarm", &ZTHelpViewController::onPushSettingHelpButtonClick},
      {"云账号帮助", "07-account", &ZTHelpViewController::onAccountHelpButtonClick},
      {"事件列表帮助", "08-event", &ZTHelpViewController::onAlarmEventsManagerHelpButtonClick},
      {"常见问题帮助", "08-faq", &ZTHelpViewController::onFaqButtonClick},
      {"本地配置帮助", "09-config", &ZTHelpViewController::onOptionHelpButtonClick},
      {"图标说明帮助", "09-icon", &ZTHelpViewController::onIconDescriptionHelpButtonClick},
  };
  return table;
}

std::string ZTHelpViewController::folderForLanguage(const std::string& language) {
  // Any language containing "zh-Hans", for example "zh-Hans-CN", gets the Chinese folder. Every
  // other value, including "zh-Hant" or an empty string, gets "en", giving kHelpFolder + "/en".
  const std::string folder = language.find("zh-Hans") != std::string::npos ? "zh-Hans" : "en";
  return std::string(kHelpFolder) + "/" + folder;
}

void ZTHelpViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  set_title(ui::localized("帮助"));
  ui::View& root = *view();
  root.set_background_color(kSettingsGroundColor);
  const double w = root.bounds().width();
  // The new-version mark: a red dot at the right end of the title bar, shown
  // only when the store has a newer version.
  auto mark = std::make_shared<ui::View>(ui::Rect{0, 0, ui::NavigationController::kBarButtonSize, 44});
  // The mark only shows a state; it takes no touches of its own.
  mark->set_user_interaction_enabled(false);
  versionImage = std::make_shared<ui::ImageView>(ui::Rect{17, 17, 10, 10});
  versionImage->set_image(UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString("#e5484d"), {10, 10}));
  versionImage->set_corner_radius(5);
  versionImage->set_clips_to_bounds(true);
  // Hidden from the start; load_data reveals it once the checker reports a newer version.
  versionImage->set_hidden(true);
  versionImage->set_tag(kHelpVersionImageTag);
  mark->add_subview(versionImage);
  set_right_bar_item(mark);

  auto list = addSettingsRowList(root);
  double y = 0;
  for (size_t i = 0; i < topics().size(); ++i) {
    // The closure keeps only the index and looks the table up when tapped, then calls that entry's
    // member function on this page. Rows are stacked 38 points apart, so with 12 topics the last
    // row starts at y = 418 and the content height becomes 456.
    auto row = settingsRow(*list, {0, y, w, kTopicHeight}, kHelpTopicTagBase + static_cast<int>(i),
                           [this, i] { (this->*topics()[i].action)(); });
    settingsRowTitle(*row, ui::localized(topics()[i].title));
    settingsRowArrow(*row);
    y += kTopicHeight;
  }
  list->set_content_size({w, y});
}

void ZTHelpViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  if (ZTVersionCheckUtil::sharedInstance().hasNewVersion()) versionImage->set_hidden(false);
}

void ZTHelpViewController::jumpWebViewControllerWithTitle(const std::string& title, const std::string& fileName) {
  // The language comes from the app's stored settings, so the folder follows the app's chosen
  // language rather than the system's.
  const std::string language = currentLanguage(ZTAppStorage::sharedInstance().store());
  const auto path = platform::path_for_resource(fileName, "html", folderForLanguage(language));
  // When the file is missing from that language's folder, the tap does nothing and no page is
  // pushed.
  if (!path) return;
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTBaseWebViewController");
  auto* web = dynamic_cast<ZTBaseWebViewController*>(page.get());
  // Outside a navigation controller there is nothing to push onto, so the tap is dropped.
  if (!web || !navigation_controller()) return;
  web->navigationTitle = title;
  // The file path is percent-escaped with "/" left as is, so characters such as spaces cannot
  // break the URL while the path keeps its separators.
  web->urlString = platform::percent_escape(*path, "/");
  navigation_controller()->push(std::move(page), false);
}

void ZTHelpViewController::openTopic(size_t index) {
  const Topic& topic = topics()[index];
  jumpWebViewControllerWithTitle(ui::localized(topic.title), topic.file);
}

void ZTHelpViewController::onAnnounceHelpButtonClick() { openTopic(0); }
void ZTHelpViewController::onLiveHelpButtonClick() { openTopic(1); }
void ZTHelpViewController::onRecordingsHelpButtonClick() { openTopic(2); }
void ZTHelpViewController::onDevicesManagerHelpButtonClick() { openTopic(3); }
void ZTHelpViewController::onFilesManagerHelpButtonClick() { openTopic(4); }
void ZTHelpViewController::onFavoritesHelpButtonClick() { openTopic(5); }
void ZTHelpViewController::onPushSettingHelpButtonClick() { openTopic(6); }
void ZTHelpViewController::onAccountHelpButtonClick() { openTopic(7); }
void ZTHelpViewController::onAlarmEventsManagerHelpButtonClick() { openTopic(8); }
void ZTHelpViewController::onFaqButtonClick() { openTopic(9); }
void ZTHelpViewController::onOptionHelpButtonClick() { openTopic(10); }
void ZTHelpViewController::onIconDescriptionHelpButtonClick() { openTopic(11); }

// ---- about --------------------------------------------------------------------

std::string ZTAboutViewController::versionText() {
  // The parts are joined without spaces. With version "2.0" this gives "版本:2.0" followed by
  // kBuildSuffix, which the about test sees as "版本:2.0 (Build 20161011)".
  return ui::localized("版本") + ":" + platform::info_value("CFBundleShortVersionString").to_string() + kBuildSuffix;
}

void ZTAboutViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("关于"));
  ui::View& root = *view();
  root.set_background_color(kSettingsGroundColor);
  const double w = root.bounds().width();

  auto name = settingsLabel(root, {20, 30, w - 40, 36}, platform::info_value("CFBundleName").to_string(), kSettingsTextColor,
                    ui::TextAlignment::Center, 24);
  // Created empty and placed 8 points under the name; load_data fills in the text.
  banBenLabel = settingsLabel(root, {20, name->frame().max_y() + 8, w - 40, 24}, "", kSettingsHintColor, ui::TextAlignment::Center, 14);
  banBenLabel->set_tag(kAboutVersionLabelTag);

  versionCheckView = std::make_shared<ui::Button>(ui::Rect{0, banBenLabel->frame().max_y() + 40, w, 44});
  versionCheckView->set_background_color(ui::Color::white());
  versionCheckView->set_border(0.5, ui::Color::rgb(225, 225, 225));
  versionCheckView->set_tag(kAboutVersionCheckTag);
  versionCheckView->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { checkVersionAndUpdateNew(); });
  settingsLabel(*versionCheckView, {15, 0, 120, 44}, ui::localized("版本更新"), kSettingsTextColor, ui::TextAlignment::Left, 15);
  // Filled from the store's last answer (showVersionState).
  versionInfoLabel = settingsLabel(*versionCheckView, {w - 190, 0, 170, 44}, "", kSettingsHintColor,
                           ui::TextAlignment::Right, 14);
  versionInfoLabel->set_tag(kAboutVersionInfoLabelTag);
  root.add_subview(versionCheckView);

  // Any number of lines is allowed, so a long declaration wraps inside the 60-point-high area.
  auto note = settingsLabel(root, {20, versionCheckView->frame().max_y() + 30, w - 40, 60}, "", kSettingsHintColor,
                    ui::TextAlignment::Center, 12);
  note->set_number_of_lines(0);
  // Only a weak reference is kept, and the root view holds the label; load_data therefore locks it
  // before writing.
  declarationLabel = note;
}

void ZTAboutViewController::load_data() {
  ZTBaseViewController::load_data();
  banBenLabel->set_text(versionText());
  // The state is drawn once from whatever the checker already knows, before any change
  // notification can arrive.
  showVersionState();
  // The check may answer while the page shows.
  versionObserver_ = platform::NotificationCenter::default_center().observe(
      kNotificationZTVersionCheckChanged, [this](const platform::Notification&) { showVersionState(); });
  // The declaration is cleared on every load, so it always starts blank.
  if (auto note = declarationLabel.lock()) note->set_text("");
}

void ZTAboutViewController::showVersionState() {
  // Only a store that answered can say the app is up to date; without an
  // answer the row says nothing rather than something it does not know.
  const ZTVersionCheckUtil& util = ZTVersionCheckUtil::sharedInstance();
  // There are three states: a newer version, an answer from the store with nothing newer, and no
  // answer yet. The third leaves the row empty.
  if (util.hasNewVersion())
    versionInfoLabel->set_text(ui::localized("发现新版本"));
  else if (util.storeAnswered())
    versionInfoLabel->set_text(ui::localized("已是最新版本"));
  else
    versionInfoLabel->set_text("");
}

void ZTAboutViewController::checkVersionAndUpdateNew() {
  ZTVersionCheckUtil& util = ZTVersionCheckUtil::sharedInstance();
  // With a newer version, the checker's own alert takes the tap. Its second button opens the store
  // address, as the about test shows.
  if (util.hasNewVersion()) {
    util.alertNewVersionDetail();
    return;
  }
  // No update to offer: the tap is answered with the reason, as only a
  // store that answered can say the app is up to date.
  KLORToast::showWithText(ui::localized(util.storeAnswered() ? "已是最新版本" : "无法检查新版本"));
}

void registerHelpScenes() {
  // Each scene is filed under the storyboard that its identifier maps to, so instantiating by
  // identifier finds it there.
  auto add = [](const std::string& id, ui::SceneRegistry::Factory make) {
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, std::move(make));
  };
  // The help page comes wrapped in its own navigation controller, so topic pages can be pushed.
  // The about scene is a bare page, and whoever shows it wraps it.
  add("HelpNavigationController", [] {
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTHelpViewController>(),
                                                        "HelpNavigationController");
  });
  add(kAboutScene, [] { return std::make_shared<ZTAboutViewController>(); });
}

}  // namespace pelora::app
