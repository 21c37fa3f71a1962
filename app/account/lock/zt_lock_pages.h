// The app lock pages: the protection page that chooses the kind of lock,
// the pages that set a digit password and a pattern, and the two check
// pages. The lock lives under "kPasswordType" (9000 none, 9001 digits, 9002
// pattern) and "kPasswordMD5String", whose secret only ZTLockSecret makes
// and checks (a salted slow hash, never the plain digest).
//
// The check pages are shown by the root container at start and on every
// return (no back button; it closes the page on a right entry) and by the
// settings page before the lock may change (back button; a right entry
// opens the protection page). Wrong entries never lock the user out: no
// limit, no delay, just a toast and a cleared entry.
#pragma once

#include <memory>
#include <string>

#include "app/account/lock/gesture_pwd_view.h"
#include "app/foundation/shell/zt_lock_pages.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"

namespace pelora::app {

// The settings page as the lock pages see it: the setting pages and the
// protection page go back to the first page of this kind in the
// navigation stack. The options page derives from it.
class ZTOptionPageBase {
 public:
  virtual ~ZTOptionPageBase() = default;
};

// Digit fields hold at most this many characters as typed.
inline constexpr size_t kLockDigitsMax = 6;

// Tags of the pages' controls, for the test driver.
enum ZTLockTag {
  kLockNoneButtonTag = 9601,
  kLockTextButtonTag,
  kLockGestureButtonTag,
  kLockPwd1FieldTag,
  kLockPwd2FieldTag,
  kLockPwdFieldTag,
  kLockOkButtonTag,
  kLockTitleLabelTag,
  kLockMaxPadTag,
  kLockMinPadTag,
};

class ZTPasswordProtectionViewController : public ZTBaseViewController {
 public:
  std::shared_ptr<ui::Button> noneButton, textButton, gestureButton;
  // No lock: the secret goes, the type becomes 9000, back to the settings
  // page (nothing happens when it is not in the stack).
  void onClickNoneBtn();
  void onClickTextBtn();
  void onClickGestureBtn();
  // Back to the settings page, past the check page that led here.
  void onNavigationBackButtonClick() override;

 protected:
  void init_views() override;
};

class ZTModifyTextPasswordViewController : public ZTBaseViewController, public ui::TextFieldDelegate {
 public:
  std::shared_ptr<ui::TextField> pwd1TextField, pwd2TextField;
  std::shared_ptr<ui::Button> okButton;
  void onClickOkButton();

  bool should_change(ui::TextField&, ui::TextRange range, const std::string& replacement) override;
  bool should_return(ui::TextField& field) override;

 protected:
  void init_views() override;
};

class ZTModifyGesturePasswordViewController : public ZTBaseViewController, public GesturePwdViewDelegate {
 public:
  std::shared_ptr<ui::Label> titleLabel;
  std::shared_ptr<GesturePwdView> maxPWDView, minPWDView;
  bool isFirstStep = true;
  std::string firstPassword, secondPassword;

  void onGesturePwdViewErrorSelect(GesturePwdView& view) override;
  void onGesturePwdViewSelected(GesturePwdView& view, const std::string& password, int64_t length) override;
  // The preview's options showing `pattern`.
  static GesturePwdOptions previewOptions(const std::string& pattern);

 protected:
  void init_views() override;

 private:
  void startOver();
  void layoutPads();
};

class ZTTextPWDCheckViewController : public ZTTextPWDCheckPage, public ui::TextFieldDelegate {
 public:
  std::shared_ptr<ui::TextField> pwdTextField;
  std::shared_ptr<ui::Button> okButton;
  void onClickOKButton();

  bool should_change(ui::TextField&, ui::TextRange range, const std::string& replacement) override;
  bool should_return(ui::TextField& field) override;

 protected:
  void init_views() override;
  void load_data() override;

 private:
  std::string stored_;  // read when the view loads
};

class ZTGeustruePWDCheckViewController : public ZTGeustruePWDCheckPage, public GesturePwdViewDelegate {
 public:
  std::shared_ptr<GesturePwdView> maxPWDView;

  void onGesturePwdViewErrorSelect(GesturePwdView& view) override;
  void onGesturePwdViewSelected(GesturePwdView& view, const std::string& password, int64_t length) override;

 protected:
  void init_views() override;
  void load_data() override;

 private:
  std::string stored_;  // read when the view loads
};

// Registers the protection page and the two check pages under their scenes
// (storyboard "Option"). Runs before the shell registers its stand-ins.
void registerLockScenes();

}  // namespace pelora::app
