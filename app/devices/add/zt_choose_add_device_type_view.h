// The small pop-up with which the device list and the camera lists offer
// the three ways into adding a device: LAN search, the add-device page and
// QR code scanning. Its hosts derive from ZTChooseAddDeviceTypeHost, which
// answers the buttons the same way for every host; the add-device page
// goes back to the first host it finds in its navigation stack.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controls/button.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

inline constexpr const char* kAutoSearchDeviceScene = "ZTAutoSearchDeviceViewController";
inline constexpr const char* kAddDeviceScene = "ZTAddDeviceViewController";
inline constexpr const char* kScanQRCodeScene = "ZTScanQRCodeViewController";

class ZTChooseAddDeviceTypeViewDelegate {
 public:
  virtual ~ZTChooseAddDeviceTypeViewDelegate() = default;
  virtual void onClick(ui::Button& sender) = 0;
};

class ZTChooseAddDeviceTypeView : public ui::View {
 public:
  static constexpr int kAutoAddTag = 4701;
  static constexpr int kManualAddTag = 4702;
  static constexpr int kScanAddTag = 4703;

  // A new pop-up: a transparent cover with the three buttons in a panel at
  // its top right corner; tapping the cover outside the buttons hides it.
  static std::shared_ptr<ZTChooseAddDeviceTypeView> instanceView();

  ZTChooseAddDeviceTypeViewDelegate* delegate = nullptr;
  std::shared_ptr<ui::Button> autoAdd;
  std::shared_ptr<ui::Button> manualAdd;
  std::shared_ptr<ui::Button> scanAdd;

  void onClickAll(ui::Button& sender);
  void tap(ui::GestureRecognizer& recognizer);

 protected:
  void layout_subviews() override;

 private:
  ZTChooseAddDeviceTypeView();
  void awakeFromNib();
  std::shared_ptr<ui::View> panel_;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
};

// A scan page told what a device code leads to: 1 back to the add-device
// page that opened it, 2 a new add-device page.
class ZTScanQRCodeTypePage {
 public:
  virtual ~ZTScanQRCodeTypePage() = default;
  virtual void initWithType(int32_t type) = 0;
};

// A page that offers the pop-up: it makes the pop-up once, hidden, and
// answers its buttons by pushing the chosen page, animated, on its own
// navigation stack, then hides the pop-up.
class ZTChooseAddDeviceTypeHost : public ZTChooseAddDeviceTypeViewDelegate {
 public:
  std::shared_ptr<ZTChooseAddDeviceTypeView> chooseAddDeviceTypeView;

  // Makes the pop-up over `frame` of the page's view, hidden, with this
  // host as its delegate.
  void installChooseAddDeviceTypeView(ui::ViewController& page, const ui::Rect& frame);
  // Shows the pop-up when hidden, hides it when shown.
  void onSwitchDeviceAddModeClick();
  // The title bar's "+" button that offers the pop-up, tagged `tag`; a tap
  // runs `action`.
  static std::shared_ptr<ui::Button> addBarButton(std::function<void()> action, int tag = 0);
  void onClick(ui::Button& sender) override;

  // The page a scene identifier names; the shell's stand-in for a page that
  // does not exist yet.
  static std::shared_ptr<ui::ViewController> pageForScene(const std::string& identifier);

 private:
  ui::ViewController* page_ = nullptr;
};

}  // namespace pelora::app
