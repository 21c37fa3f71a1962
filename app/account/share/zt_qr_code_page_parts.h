// What the share QR code records screen and its detail page draw alike:
// their own blue header with a back button and a title, the white button
// bar at the bottom, and a card drawn from a view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

inline constexpr double kQRCodeHeaderHeight = 64;
inline constexpr double kQRCodeBottomBarHeight = 49;

struct ZTQRCodeHeader {
  std::shared_ptr<ui::View> bar;
  std::shared_ptr<ui::Button> backButton;
  std::shared_ptr<ui::Label> titleLabel;
};
// The header across `width`, with its back button and centred white title.
ZTQRCodeHeader makeQRCodeHeader(double width, const std::string& title);

// One button of the bottom bar: its icon, the highlighted or selected one.
struct ZTQRCodeBarItem {
  const char* icon;
  const char* iconOn;
  bool selectedState;  // the second icon marks the selected state, else the highlighted one
};
// The white bar 49 points high at the foot of `area`, a line across its
// top and one 49 x 49 button centred in each equal share of the width.
std::shared_ptr<ui::View> makeQRCodeBottomBar(const ui::Rect& area, const std::vector<ZTQRCodeBarItem>& items,
                                              std::vector<std::shared_ptr<ui::Button>>& buttons);

// The view drawn over white into a picture of its own size, inside `frame` only.
ui::Image imageFromView(const ui::View& view, const ui::Rect& frame);

// The page draws its own header: the navigation bar hides while it shows.
class ZTOwnHeaderBar {
 public:
  void pageWillAppear(ui::ViewController& page);
  void pageWillDisappear(ui::ViewController& page);

 private:
  bool barWasHidden_ = false;
};

}  // namespace pelora::app
