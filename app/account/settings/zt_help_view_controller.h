// The help page, first page of the help section: one row per help topic,
// each opening the bundled HTML page of the user's language in the app's
// web page, and the new-version mark. The about page: the app's version
// and, when the store has a newer one, its update alert.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/shell/zt_base_screens.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"

namespace pelora::app {

// Tags for the test driver: the topics' rows are kHelpTopicTagBase + their
// position in ZTHelpViewController::topics().
enum ZTHelpTag {
  kHelpVersionImageTag = 9852,
  kAboutVersionLabelTag,
  kAboutVersionInfoLabelTag,
  kAboutVersionCheckTag,
  kHelpTopicTagBase = 9870,
};

// The about page's scene (the settings section's about row opens it).
inline constexpr const char* kAboutScene = "ZTAboutViewController";

// The bundle folder holding the help pages.
inline constexpr const char* kHelpFolder = "Html";

class ZTHelpViewController : public ZTBaseHomeViewController {
 public:
  struct Topic {
    const char* title;  // localisation key
    const char* file;   // HTML file name without its type
    void (ZTHelpViewController::*action)();
  };
  static const std::vector<Topic>& topics();

  std::shared_ptr<ui::ImageView> versionImage;

  // The folder of the help pages for a preferred language: "Html/zh-Hans"
  // for simplified Chinese, "Html/en" for any other.
  static std::string folderForLanguage(const std::string& language);
  // Opens the topic's page when the bundle has it; nothing happens otherwise.
  void jumpWebViewControllerWithTitle(const std::string& title, const std::string& fileName);

  void onAnnounceHelpButtonClick();
  void onLiveHelpButtonClick();
  void onRecordingsHelpButtonClick();
  void onDevicesManagerHelpButtonClick();
  void onFilesManagerHelpButtonClick();
  void onFavoritesHelpButtonClick();
  void onPushSettingHelpButtonClick();
  void onAccountHelpButtonClick();
  void onAlarmEventsManagerHelpButtonClick();
  void onFaqButtonClick();
  void onOptionHelpButtonClick();
  void onIconDescriptionHelpButtonClick();

 protected:
  void init_views() override;
  void load_data() override;

 private:
  void openTopic(size_t index);
};

class ZTAboutViewController : public ZTBaseViewController {
 public:
  // The build date the version line carries.
  static constexpr const char* kBuildSuffix = " (Build 20161011)";

  std::shared_ptr<ui::Label> banBenLabel;
  std::shared_ptr<ui::Label> versionInfoLabel;
  std::shared_ptr<ui::Button> versionCheckView;
  std::weak_ptr<ui::Label> declarationLabel;

  // "版本:<short version> (Build 20161011)" with "版本" localised.
  static std::string versionText();
  void checkVersionAndUpdateNew();
  // The update row's text from the store's last answer.
  void showVersionState();

 protected:
  void init_views() override;
  void load_data() override;

 private:
  platform::Observation versionObserver_;
};

// Registers "HelpNavigationController" with the help page and the about
// page's scene. Runs before the shell registers its stand-ins.
void registerHelpScenes();

}  // namespace pelora::app
