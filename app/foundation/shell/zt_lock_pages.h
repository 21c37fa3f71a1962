// What the root container knows of the app lock's check pages. The pages
// themselves belong to the settings section, which registers them under the
// scenes "ZTTextPWDCheckViewController" and "ZTGeustruePWDCheckViewController";
// the container makes them by scene identifier and talks to them through
// these bases: whether the page shows a back button, and who hears its
// verdicts. A page reports every verdict and never closes itself.
#pragma once

#include "app/foundation/shell/zt_base_screens.h"

namespace pelora::app {

// App lock types under "kPasswordType".
inline constexpr int kPasswordTypeNone = 9000;
inline constexpr int kPasswordTypeText = 9001;
inline constexpr int kPasswordTypeGesture = 9002;

class ZTTextPWDCheckPage;
class ZTGeustruePWDCheckPage;

class ZTTextPWDCheckDelegate {
 public:
  virtual ~ZTTextPWDCheckDelegate() = default;
  virtual void onTextPWDCheckResult(bool result, ZTTextPWDCheckPage& vc) = 0;
};

class ZTGeustruePWDCheckDelegate {
 public:
  virtual ~ZTGeustruePWDCheckDelegate() = default;
  virtual void onGeustruePWDCheckResult(bool result, ZTGeustruePWDCheckPage& vc) = 0;
};

// Both are set before the page's view loads; the title bar's back button
// shows only when asked for. The delegate is not owned.
class ZTTextPWDCheckPage : public ZTBaseViewController {
 public:
  bool isShowBackButton = false;
  ZTTextPWDCheckDelegate* delegate = nullptr;

 protected:
  void init_views() override {
    ZTBaseViewController::init_views();
    set_hides_back_button(!isShowBackButton);
  }
};

class ZTGeustruePWDCheckPage : public ZTBaseViewController {
 public:
  bool isShowBackButton = false;
  ZTGeustruePWDCheckDelegate* delegate = nullptr;

 protected:
  void init_views() override {
    ZTBaseViewController::init_views();
    set_hides_back_button(!isShowBackButton);
  }
};

}  // namespace pelora::app
