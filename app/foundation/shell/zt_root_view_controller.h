// The app's shell: the side-menu container with the menu and one section
// at a time, the app lock check at start and at every return to the
// foreground, the menu's entries and marks, and the first launch's start
// screen with its introduction pictures.
#pragma once

#include <memory>
#include <string>

#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/shell/zt_lock_pages.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/lists/onboarding_view.h"

namespace pelora::app {

inline constexpr const char* kEventHasNewAlarm = "EVENT_HAS_NEW_ALARM";
inline constexpr const char* kEventNoNewAlarm = "EVENT_NO_NEW_ALARM";

class ZTRootViewController : public ui::SideMenuContainer,
                             public ui::SideMenuDelegate,
                             public ZTTextPWDCheckDelegate,
                             public ZTGeustruePWDCheckDelegate {
 public:
  // Made as the platform makes it from the main storyboard: the first
  // content is chosen at once (before the launch sequence sets the launch flag).
  static std::shared_ptr<ZTRootViewController> fromMainStoryboard();
  ~ZTRootViewController() override;

  void awakeFromNib();
  void checkPassword();
  void enterForeground();
  void enterBackground();
  // Whether the side menu shows now (the live page asks before rotating).
  bool isMenuShowing() const { return menu_showing(); }

  void onTextPWDCheckResult(bool result, ZTTextPWDCheckPage& vc) override;
  void onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckPage& vc) override;

 protected:
  void view_did_load() override;

 private:
  void lockCheckFinished(bool result);
  platform::Observation background_, foreground_;
};

// Tags of the menu's entries, in the menu's order.
enum ZTMenuTag {
  kMenuLive = 9201,
  kMenuRecordings,
  kMenuDevicesManager,
  kMenuFilesManager,
  kMenuFavorites,
  kMenuPushSetting,
  kMenuEventsManager,
  kMenuOption,
  kMenuHelp,
  kMenuCloudAccount,
  kMenuEventMark,
  kMenuVersionMark,
};

class ZTMenuViewController : public KLORViewController {
 public:
  ~ZTMenuViewController() override;
  std::shared_ptr<ui::Button> p2pAccountBtn;
  std::shared_ptr<ui::ImageView> eventImage;
  std::shared_ptr<ui::ImageView> versionImage;

  void view_will_appear(bool animated) override;
  void showEventImage();
  void hideEventImage();
  void updateContentViewControllerWithIdentifier(const std::string& identifier);
  void onCloudAccountButtonClick();

 protected:
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  platform::Observation hasAlarm_, noAlarm_, version_;
};

// What the shell knows of the cloud login page, which the account section
// registers under "CloudLoginNavigationController" (as its first page) and
// "CloudLoginViewController": the openers say whether it was pushed (a back
// button instead of the menu button, and no menu pan) and where a
// successful login goes (none: the page pops itself).
class ZTCloudLoginPage : public ZTBaseHomeViewController {
 public:
  bool hasBackButton = false;
  std::shared_ptr<ui::ViewController> nextViewController;

 protected:
  void addMenuGestureRecognizer() override {
    if (!hasBackButton) ZTBaseHomeViewController::addMenuGestureRecognizer();
  }
};

// The page that accepts a share read from a share QR code (scene
// "ZTDeviceSharePasswordViewController"), told the share ID before it is pushed.
inline constexpr const char* kDeviceSharePasswordScene = "ZTDeviceSharePasswordViewController";
class ZTSharePasswordPage {
 public:
  virtual ~ZTSharePasswordPage() = default;
  virtual void setSendQrid(const std::string& qrid) = 0;
};

// The start screen of the first launch.
class ZTLoginViewController : public ZTBaseHomeViewController, public ui::OnboardingDelegate {
 public:
  static constexpr int kIntroPictures = 5;
  std::shared_ptr<ui::Button> cloudLoginButton;
  std::shared_ptr<ui::Button> freeLoginButton;
  std::shared_ptr<ui::OnboardingView> intro;
  std::shared_ptr<ui::Button> skipButton;

  void showIntroView();
  void addSkipIntroductionButtonWithView(ui::View& view);
  void skipIntroduction();
  void onCloudLoginButtonClick();
  void onFreeLoginButton();
  // The skip button's frame on a picture of `view` size for a screen `screenHeight` points high.
  static ui::Rect skipButtonFrame(ui::Size view, double screenHeight);

 protected:
  void init_views() override;
};

inline constexpr int kCloudLoginEntryTag = 9401;
inline constexpr int kFreeLoginEntryTag = 9402;
inline constexpr int kSkipIntroTag = 9403;

// A page standing in for one a later section brings: it shows its scene
// identifier.
class ZTStandInViewController : public ZTBaseHomeViewController {
 public:
  explicit ZTStandInViewController(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

 protected:
  void init_views() override;

 private:
  std::string identifier_;
};

// Registers the shell's scenes, and stand-ins for every other scene of the
// table that no section has registered yet.
void registerShellScenes();

}  // namespace pelora::app
