// The app lock's check pages as the root container uses them: a digit
// password page and a pattern page, each with its result delegate. Until the
// settings section brings its own pages, these plain ones stand in: they
// take the entry as text (the pattern as the digits of its points in order)
// and check it against the stored lock secret.
#pragma once

#include <memory>
#include <string>

#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/text_field.h"

namespace pelora::app {

class ZTTextPWDCheckViewController;
class ZTGeustruePWDCheckViewController;

class ZTTextPWDCheckDelegate {
 public:
  virtual ~ZTTextPWDCheckDelegate() = default;
  virtual void onTextPWDCheckResult(bool result, ZTTextPWDCheckViewController& vc) = 0;
};

class ZTGeustruePWDCheckDelegate {
 public:
  virtual ~ZTGeustruePWDCheckDelegate() = default;
  virtual void onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckViewController& vc) = 0;
};

// Tags the pages' entry field and confirm button carry.
inline constexpr int kLockEntryFieldTag = 9101;
inline constexpr int kLockConfirmButtonTag = 9102;

class ZTTextPWDCheckViewController : public ZTBaseViewController {
 public:
  static constexpr size_t kMaxLength = 6;
  bool isShowBackButton = true;
  ZTTextPWDCheckDelegate* delegate = nullptr;
  // The user confirms the entry.
  void confirm();
  ui::TextField& field() { return *field_; }

 protected:
  void init_views() override;

 private:
  std::shared_ptr<ui::TextField> field_;
};

class ZTGeustruePWDCheckViewController : public ZTBaseViewController {
 public:
  static constexpr size_t kMinPoints = 4;
  bool isShowBackButton = true;
  ZTGeustruePWDCheckDelegate* delegate = nullptr;
  // A finished pattern: the digits of its points in order ("0125").
  void patternFinished(const std::string& points);
  ui::TextField& field() { return *field_; }

 protected:
  void init_views() override;

 private:
  std::shared_ptr<ui::TextField> field_;
};

}  // namespace pelora::app
