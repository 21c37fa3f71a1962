/*
 * Builds and drives the app's shell: the side-menu container, its menu, the first launch's start
 * screen and the scene registrations they all open pages through. The root container picks its
 * first section in awakeFromNib from shared storage (launch flag, pending alarm notification),
 * then on view load and on every return to the foreground pushes the app lock's check page on top
 * of the current section. Check pages report verdicts back through the delegate bases, and only a
 * right one pops the page. Menu entries and the account button swap the container's content for a
 * freshly made section, recording its name in storage first. registerShellScenes must run before
 * any scene is made, after the sections have registered their own pages.
 */
#include "app/foundation/shell/zt_root_view_controller.h"

#include <cmath>
#include <map>
#include <mutex>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_thumb.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/version/zt_version_check_util.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Every page the shell opens goes through this one lookup, so a scene nobody registered yields
// null and each caller checks for that before using it.
std::shared_ptr<ui::ViewController> scene(const std::string& identifier) {
  return ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(identifier);
}

// Null when the content is not a navigation controller, which makes the lock check and its pop do
// nothing.
ui::NavigationController* contentNavigation(const ui::SideMenuContainer& c) {
  return dynamic_cast<ui::NavigationController*>(c.content());
}

// Runs on the main thread: at once there, else hopped.
void onMain(std::function<void()> block) {
  // A block that is already on the main thread runs synchronously, so its effects are visible
  // before onMain returns; from any other thread it only runs once the main queue is drained.
  if (platform::is_main_thread())
    block();
  else
    platform::main_queue_async(std::move(block));
}

}  // namespace

// ---- root container ------------------------------------------------------

std::shared_ptr<ZTRootViewController> ZTRootViewController::fromMainStoryboard() {
  // The first section is chosen here, before the view exists, so what storage holds at this moment
  // decides it; a launch flag written later changes nothing until the next container is made.
  auto root = std::make_shared<ZTRootViewController>();
  root->awakeFromNib();
  return root;
}

ZTRootViewController::~ZTRootViewController() = default;

void ZTRootViewController::awakeFromNib() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  auto* app = platform::Application::shared();
  // A badge at launch counts as a waiting alarm notification, so the events section wins over both
  // the live and the login section below.
  if (app && app->badge_number() != 0) storage.setHasAlarmEventNotification(true);
  set_menu(scene("MenuViewController"));
  // A false launch flag means a first launch and gives the start screen; a true one gives the live
  // section.
  std::string identifier = storage.readLaunchFlag() ? "LiveNavigationController" : "LoginNavigationController";
  if (storage.hasAlarmEventNotification()) {
    identifier = "EventsManagerNavigationController";
    // The flag is cleared once used, so the next return to the foreground does not swap to the
    // events again unless a new badge sets it; the launch variant is set instead to record that
    // this launch opened them.
    storage.setHasAlarmEventNotification(false);
    storage.setHasAlarmEventNotificationWithLanching(true);
  }
  auto content = scene(identifier);
  // The class name is recorded only when the scene exists; set_content still receives a null
  // pointer otherwise.
  if (content) storage.setCurrentNavigationClass(navigationClassName(*content));
  set_content(std::move(content));
}

void ZTRootViewController::view_did_load() {
  ui::SideMenuContainer::view_did_load();
  // The menu slides in from the left over a light blur.
  set_live_blur(true);
  // The container is its own side-menu delegate.
  set_delegate(this);
  // The lock check needs the content's navigation, which awakeFromNib has already set, so the
  // first lock page lands on the chosen section.
  checkPassword();
  auto& center = platform::NotificationCenter::default_center();
  // Both observations are kept in members and capture this, so they must not outlive the
  // container.
  background_ = center.observe(platform::kApplicationDidEnterBackground,
                               [this](const platform::Notification&) { enterBackground(); });
  foreground_ = center.observe(platform::kApplicationWillEnterForeground,
                               [this](const platform::Notification&) { enterForeground(); });
}

void ZTRootViewController::checkPassword() {
  // Only the text (9001) and gesture (9002) types push a page; any other stored value, 9000, 0 or
  // 9003 as the tests use, returns without one.
  const int64_t type = ZTAppStorage::sharedInstance().store().integer(kPasswordType);
  ui::NavigationController* nav = contentNavigation(*this);
  if (!nav) return;
  ui::ViewController* top = nav->top();
  std::shared_ptr<ui::ViewController> page;
  if (type == kPasswordTypeGesture) {
    // A check page already on top means an earlier check is still pending, so a return to the
    // foreground does not stack a second one.
    if (dynamic_cast<ZTGeustruePWDCheckPage*>(top)) return;  // already shown
    page = scene("ZTGeustruePWDCheckViewController");
    if (auto* check = dynamic_cast<ZTGeustruePWDCheckPage*>(page.get())) {
      // The back button stays hidden so the lock cannot be left without a verdict, and the
      // container becomes the delegate that hears it.
      check->isShowBackButton = false;
      check->delegate = this;
    }
  } else if (type == kPasswordTypeText) {
    if (dynamic_cast<ZTTextPWDCheckPage*>(top)) return;
    page = scene("ZTTextPWDCheckViewController");
    if (auto* check = dynamic_cast<ZTTextPWDCheckPage*>(page.get())) {
      check->isShowBackButton = false;
      check->delegate = this;
    }
  } else {
    return;
  }
  // Pushed without animation so the section's own page is never seen before the lock covers it; an
  // unregistered check scene pushes nothing.
  if (page) nav->push(std::move(page), false);
}

void ZTRootViewController::enterForeground() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // The app delegate sets this flag on a return with a badge before this runs, so the events
  // section replaces the content here.
  if (storage.hasAlarmEventNotification()) {
    auto events = scene("EventsManagerNavigationController");
    if (events) storage.setCurrentNavigationClass(navigationClassName(*events));
    set_content(std::move(events));
    storage.setHasAlarmEventNotification(false);
  }
  // The check comes after any swap, so the lock page lands on the new events section rather than
  // on the discarded one.
  checkPassword();
}

void ZTRootViewController::enterBackground() { hide_menu(); }

void ZTRootViewController::onTextPWDCheckResult(bool result, ZTTextPWDCheckPage&) {
  lockCheckFinished(result);
}

void ZTRootViewController::onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckPage&) {
  lockCheckFinished(result);
}

void ZTRootViewController::lockCheckFinished(bool result) {
  // A wrong entry leaves the check page; it tells the user itself.
  if (!result) return;
  // Pops the top page, which checkPassword left as the check page, and uncovers the section
  // beneath it.
  if (ui::NavigationController* nav = contentNavigation(*this)) nav->pop(true);
}

// ---- menu ----------------------------------------------------------------

ZTMenuViewController::~ZTMenuViewController() = default;

void ZTMenuViewController::init_views() {
  KLORViewController::init_views();
  // Builds the menu: a cloud account button at the top, then one button per entry at 50-point
  // steps, with a hidden mark beside two entries.
  view()->set_background_color(UIColorKLOR::colorWithHexString("#2b2f38"));
  struct Entry {
    const char* title;
    int tag;
    const char* identifier;
  };
  static const Entry entries[] = {
      {"实时预览", kMenuLive, "LiveNavigationController"},
      {"远程回放", kMenuRecordings, "RecordingsNavigationController"},
      {"设备管理", kMenuDevicesManager, "DevicesManagerNavigationController"},
      {"本地文件", kMenuFilesManager, "FilesManagerNavigationController"},
      {"我的收藏", kMenuFavorites, "FavoritesNavigationController"},
      {"推送设置", kMenuPushSetting, "PushSettingNavigationController"},
      {"报警事件", kMenuEventsManager, "EventsManagerNavigationController"},
      {"设置", kMenuOption, "OptionNavigationController"},
      {"帮助", kMenuHelp, "HelpNavigationController"},
  };
  // Entries start 110 points down, 50 apart: the live entry at 110, the alarm events entry,
  // seventh, at 410, settings at 460 and help at 510.
  double y = 110;
  const ui::Color text = ui::Color::white();
  p2pAccountBtn = std::make_shared<ui::Button>(ui::Rect{20, 40, 180, 50});
  p2pAccountBtn->set_title("云账号");
  p2pAccountBtn->set_title_color(text);
  p2pAccountBtn->set_tag(kMenuCloudAccount);
  // The captured this is only valid while the menu lives; the button is one of its subviews, so it
  // goes with it.
  p2pAccountBtn->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCloudAccountButtonClick(); });
  view()->add_subview(p2pAccountBtn);
  for (const Entry& e : entries) {
    auto b = std::make_shared<ui::Button>(ui::Rect{20, y, 180, 44});
    b->set_title(e.title);
    b->set_title_color(text);
    b->set_tag(e.tag);
    // The identifier is copied into the lambda because the entry's string is only pointed at.
    const std::string id = e.identifier;
    b->add_target(ui::ControlEvent::TouchUpInside,
                  [this, id](ui::Control&) { updateContentViewControllerWithIdentifier(id); });
    view()->add_subview(b);
    // The mark sits 16 points below the top of its row, for example at y 426 for the alarm events
    // entry at 410, and starts hidden until a listener or load_data shows it.
    if (e.tag == kMenuEventsManager || e.tag == kMenuOption) {
      // The marks: a red dot beside the alarm events entry and beside settings
      // (where the version check lives).
      auto mark = std::make_shared<ui::ImageView>(ui::Rect{196, y + 16, 10, 10});
      mark->set_image(UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString("#e5484d"), {10, 10}));
      mark->set_corner_radius(5);
      mark->set_clips_to_bounds(true);
      mark->set_hidden(true);
      mark->set_tag(e.tag == kMenuEventsManager ? kMenuEventMark : kMenuVersionMark);
      view()->add_subview(mark);
      (e.tag == kMenuEventsManager ? eventImage : versionImage) = mark;
    }
    y += 50;
  }
}

void ZTMenuViewController::init_listener() {
  KLORViewController::init_listener();
  // Each observer hops to the main thread and, once there, checks through the weak pointer that
  // the menu still exists, because the captured this would dangle after the menu is gone.
  auto& center = platform::NotificationCenter::default_center();
  // The alarm page may post from a worker; the marks change on the main thread.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  hasAlarm_ = center.observe(kEventHasNewAlarm, [this, weak](const platform::Notification&) {
    onMain([this, weak] {
      if (weak.lock()) showEventImage();
    });
  });
  noAlarm_ = center.observe(kEventNoNewAlarm, [this, weak](const platform::Notification&) {
    onMain([this, weak] {
      if (weak.lock()) hideEventImage();
    });
  });
  // The version check finishes in the background, after the menu was made.
  version_ = center.observe(kNotificationZTVersionCheckChanged, [this, weak](const platform::Notification&) {
    onMain([this, weak] {
      // The version mark follows the latest answer both ways: shown when a new version exists,
      // hidden otherwise.
      if (weak.lock()) versionImage->set_hidden(!ZTVersionCheckUtil::sharedInstance().hasNewVersion());
    });
  });
}

void ZTMenuViewController::load_data() {
  KLORViewController::load_data();
  // The initial state of both marks, for events and a version check that finished before the menu
  // was built; the observers keep them current afterwards.
  if (ZTAlarmEventDao::sharedInstance().unreadCount() != 0) showEventImage();
  if (ZTVersionCheckUtil::sharedInstance().hasNewVersion()) versionImage->set_hidden(false);
}

void ZTMenuViewController::view_will_appear(bool animated) {
  KLORViewController::view_will_appear(animated);
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // Re-read on every appearance, so a login or logout made inside a section shows the next time
  // the menu opens.
  auto user = storage.readUserInfo();
  if (storage.isLogin() && user)
    p2pAccountBtn->set_title(user->username);
  else
    p2pAccountBtn->set_title(ui::localized("云账号"));
}

void ZTMenuViewController::showEventImage() { eventImage->set_hidden(false); }
void ZTMenuViewController::hideEventImage() { eventImage->set_hidden(true); }

void ZTMenuViewController::updateContentViewControllerWithIdentifier(const std::string& identifier) {
  // Nothing happens when the menu is not inside a side-menu container or the scene is not
  // registered; the menu then stays open.
  ui::SideMenuContainer* container = sideMenuOf(*this);
  if (!container) return;
  auto content = scene(identifier);
  if (!content) return;
  // Storage records the new section's class name before the swap, the same as at launch and on the
  // alarm swap.
  ZTAppStorage::sharedInstance().setCurrentNavigationClass(navigationClassName(*content));
  // A new section is made on every tap, even for the section already shown, so its state starts
  // over.
  container->set_content(std::move(content));
  container->hide_menu();
}

void ZTMenuViewController::onCloudAccountButtonClick() {
  auto user = ZTAppStorage::sharedInstance().readUserInfo();
  // A stored user with a non-empty password counts as logged in, and the account section opens
  // directly.
  if (user && !user->password.empty()) {
    updateContentViewControllerWithIdentifier("CloudAccountNavigationController");
    return;
  }
  ui::SideMenuContainer* container = sideMenuOf(*this);
  if (!container) return;
  auto login = scene("CloudLoginNavigationController");
  if (!login) return;
  // The login page gets the account section as its next page, so a successful login moves there;
  // hasBackButton stays false, so the page keeps the menu pan.
  if (auto* nav = dynamic_cast<ui::NavigationController*>(login.get()); nav && !nav->view_controllers().empty())
    if (auto* page = dynamic_cast<ZTCloudLoginPage*>(nav->view_controllers().front().get()))
      page->nextViewController = scene("CloudAccountNavigationController");
  ZTAppStorage::sharedInstance().setCurrentNavigationClass(navigationClassName(*login));
  container->set_content(std::move(login));
  container->hide_menu();
}

// ---- start screen --------------------------------------------------------

void ZTLoginViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  // The bundle's name becomes the start screen's title.
  set_title(platform::info_value("CFBundleName").to_string());
  view()->set_background_color(ui::Color::white());
  const double w = view()->bounds().width(), h = view()->bounds().height();
  // Both buttons are placed from the bottom of the view: on a 568-point-high view the cloud login
  // button sits at 398 and the free entry at 458.
  cloudLoginButton = std::make_shared<ui::Button>(ui::Rect{30, h - 170, w - 60, 44});
  cloudLoginButton->set_title("云账号登录");
  cloudLoginButton->set_title_color(UIColorKLOR::colorWithHexString("#4a96e5"));
  cloudLoginButton->set_tag(kCloudLoginEntryTag);
  cloudLoginButton->set_corner_radius(5);
  cloudLoginButton->set_clips_to_bounds(true);
  cloudLoginButton->set_border(1, UIColorKLOR::colorWithHexString("#8abff5"));
  cloudLoginButton->set_background_image(
      UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString("#e5f1fe"), cloudLoginButton->bounds().size),
      ui::kStateHighlighted);
  cloudLoginButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCloudLoginButtonClick(); });
  freeLoginButton = std::make_shared<ui::Button>(ui::Rect{30, h - 110, w - 60, 44});
  freeLoginButton->set_title("免登录使用");
  freeLoginButton->set_title_color(theme::mainButtonTitleColor());
  freeLoginButton->set_tag(kFreeLoginEntryTag);
  freeLoginButton->set_corner_radius(5);
  freeLoginButton->set_clips_to_bounds(true);
  freeLoginButton->set_background_image(
      UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString("#8abff5"), freeLoginButton->bounds().size));
  freeLoginButton->set_background_image(
      UIImageKLOR::imageWithColor(UIColorKLOR::colorWithHexString("#4a96e5"), freeLoginButton->bounds().size),
      ui::kStateHighlighted);
  freeLoginButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onFreeLoginButton(); });
  view()->add_subview(cloudLoginButton);
  view()->add_subview(freeLoginButton);
  // The introduction is added last, so it covers both buttons until it is skipped.
  showIntroView();
}

void ZTLoginViewController::showIntroView() {
  std::vector<std::shared_ptr<ui::View>> pages;
  const ui::Rect bounds = view()->bounds();
  // One full-screen page per picture, numbered from 1 to kIntroPictures; a picture whose path is
  // not found leaves its page without an image.
  for (int i = 1; i <= kIntroPictures; ++i) {
    auto picture = std::make_shared<ui::ImageView>(bounds);
    const auto path = ZTPublicUtil::introImagePathWithName("intro" + std::to_string(i) + "@2x", "jpg");
    if (path) picture->set_image(ui::Image::from_file(*path));
    if (i == kIntroPictures) {
      // Only the last picture takes touches, so that its skip button can be tapped.
      picture->set_user_interaction_enabled(true);
      addSkipIntroductionButtonWithView(*picture);
    }
    pages.push_back(picture);
  }
  intro = std::make_shared<ui::OnboardingView>(bounds, std::move(pages));
  // The onboarding view's own skip button and page dots are hidden, which leaves the last
  // picture's button as the only way out.
  intro->skip_button().set_hidden(true);
  intro->page_control().set_hidden(true);
  intro->set_delegate(this);
  intro->show_in(*view(), 0);
}

ui::Rect ZTLoginViewController::skipButtonFrame(ui::Size view, double screenHeight) {
  int width = 80, height = 40, distance = 107;
  // A 480-point screen keeps the base sizes; any other height scales them by height / 568. For
  // 667: the factor is about 1.174, giving width 93, height 46 and distance 177.
  if (screenHeight != 480) {
    const float f = static_cast<float>(screenHeight) / 568.0f;
    width = static_cast<int>(f * 80);
    height = static_cast<int>(f * 40);
    distance = static_cast<int>(f * 151);
  }
  const double x = std::trunc((view.width - width) * 0.5);
  // height / 2 is integer division. For 667 on a 320-wide picture: x = trunc(113.5) = 113 and y =
  // trunc(667 - 23 - 177) = 467; for 568: x 120, y 397.
  const double y = std::trunc(view.height - height / 2 - distance);
  return ui::Rect{x, y, static_cast<double>(width), static_cast<double>(height)};
}

void ZTLoginViewController::addSkipIntroductionButtonWithView(ui::View& page) {
  // The frame uses the page's own size but the real screen's height, which selects the scaling.
  skipButton = std::make_shared<ui::Button>(skipButtonFrame(page.bounds().size, ui::Screen::bounds().size.height));
  // Nothing to see: the picture shows where to tap.
  skipButton->set_background_color(ui::Color::clear());
  skipButton->set_tag(kSkipIntroTag);
  skipButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { skipIntroduction(); });
  page.add_subview(skipButton);
}

void ZTLoginViewController::skipIntroduction() {
  // Does nothing before the introduction exists.
  if (intro) intro->skip_to_end();
}

void ZTLoginViewController::onCloudLoginButtonClick() {
  auto page = scene("CloudLoginViewController");
  // Pushed from the start screen, the login page shows a back button, and a successful login moves
  // on to the live page on this same navigation.
  if (auto* login = dynamic_cast<ZTCloudLoginPage*>(page.get())) {
    login->hasBackButton = true;
    login->nextViewController = scene("ZTLiveViewController");
  }
  // Pushed only when both the scene and the navigation exist.
  if (page && navigation_controller()) navigation_controller()->push(std::move(page), true);
}

void ZTLoginViewController::onFreeLoginButton() {
  auto live = scene("ZTLiveViewController");
  if (live && navigation_controller()) navigation_controller()->push(std::move(live), true);
}

// ---- stand-ins and registration -------------------------------------------

void ZTStandInViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  // Shows its scene identifier both as the title and in a label, which is how a section that is
  // not yet registered is recognised on screen.
  set_title(identifier_);
  view()->set_background_color(ui::Color::white());
  auto label = std::make_shared<ui::Label>(ui::Rect{20, 20, view()->bounds().width() - 40, 40});
  label->set_text(identifier_);
  view()->add_subview(label);
}

void registerShellScenes() {
  using Factory = ui::SceneRegistry::Factory;
  // Wraps a root page in the base navigation controller, named by the identifier under which it is
  // registered.
  auto nav = [](std::string id, std::function<std::shared_ptr<ui::ViewController>()> root) -> Factory {
    return [id, root] { return std::make_shared<ZTBaseNavigationController>(root(), id); };
  };
  const std::map<std::string, Factory> shell = {
      {"MenuViewController", [] { return std::make_shared<ZTMenuViewController>(); }},
      {"LoginNavigationController",
       nav("LoginNavigationController", [] { return std::make_shared<ZTLoginViewController>(); })},
      {"BaseSelectViewController", [] { return std::make_shared<ZTBaseSelectViewController>(); }},
      {"ZTBaseWebViewController", [] { return std::make_shared<ZTBaseWebViewController>(); }},
  };
  for (const auto& [id, board] : ZTMultStoryboard::sceneTable()) {
    // The main storyboard's pages are their sections' own: a stand-in there
    // would keep a section that registers only what nobody took (the QR
    // scanner) from ever registering its page.
    if (board == "Main" || ui::SceneRegistry::has(board, id)) continue;
    // The shell's own scenes are registered only under the board the table gives their identifier.
    if (auto it = shell.find(id); it != shell.end()) {
      ui::SceneRegistry::add(board, id, it->second);
    } else if (id.size() > 20 && id.compare(id.size() - 20, 20, "NavigationController") == 0) {
      const std::string page = id;
      ui::SceneRegistry::add(board, id, nav(id, [page] { return std::make_shared<ZTStandInViewController>(page); }));
    } else {
      const std::string page = id;
      ui::SceneRegistry::add(board, id, [page] { return std::make_shared<ZTStandInViewController>(page); });
    }
  }
}

}  // namespace pelora::app
