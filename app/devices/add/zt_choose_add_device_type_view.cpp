#include "app/devices/add/zt_choose_add_device_type_view.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// This is the panel's minimum width; layout widens it to fit the longest measured title.
constexpr double kPanelWidth = 130;  // the least
constexpr double kTitleMargin = 12;
constexpr double kButtonHeight = 44;
constexpr double kPanelMargin = 6;

// Each chooser button has a dark title that turns blue while pressed, and a tag that tells the
// three apart.
std::shared_ptr<ui::Button> chooserButton(int tag) {
  auto b = std::make_shared<ui::Button>();
  b->set_tag(tag);
  b->set_font(ui::Font::system(15));
  b->set_title_color(ui::Color::from_hex("#333333"));
  b->set_title_color(ui::Color::from_hex("#4a96e5"), ui::kStateHighlighted);
  return b;
}

}  // namespace

ZTChooseAddDeviceTypeView::ZTChooseAddDeviceTypeView() {
  // The cover lets the page show through; the panel holds the buttons.
  set_background_color(ui::Color::black().with_alpha(0.2));
  panel_ = std::make_shared<ui::View>();
  panel_->set_background_color(ui::Color::white());
  panel_->set_corner_radius(4);
  add_subview(panel_);
  autoAdd = chooserButton(kAutoAddTag);
  manualAdd = chooserButton(kManualAddTag);
  scanAdd = chooserButton(kScanAddTag);
  for (const auto& b : {autoAdd, manualAdd, scanAdd}) {
    // The cast keeps non-button controls out, so the delegate always gets the Button that was
    // tapped and can match it by identity.
    b->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) {
      if (auto* button = dynamic_cast<ui::Button*>(&c)) onClickAll(*button);
    });
    panel_->add_subview(b);
  }
  tap_ = std::make_shared<ui::TapGestureRecognizer>();
  tap_->add_target([this](ui::GestureRecognizer& g) { tap(g); });
  add_gesture_recognizer(tap_);
  // Sets the localized titles here so that the first layout can measure them.
  awakeFromNib();
}

std::shared_ptr<ZTChooseAddDeviceTypeView> ZTChooseAddDeviceTypeView::instanceView() {
  return std::shared_ptr<ZTChooseAddDeviceTypeView>(new ZTChooseAddDeviceTypeView());
}

void ZTChooseAddDeviceTypeView::awakeFromNib() {
  autoAdd->set_title(ui::localized("自动搜索"));
  manualAdd->set_title(ui::localized("手动添加"));
  scanAdd->set_title(ui::localized("扫一扫"));
}

void ZTChooseAddDeviceTypeView::layout_subviews() {
  const ui::Rect b = bounds();
  // As wide as the longest title needs ("Search the network" more than
  // "自动搜索"), centred titles keeping a margin on each side.
  double width = kPanelWidth;
  // For example, a title measuring 140.3 wide gives ceil 141 plus two 12-point margins, which is
  // 165, more than the 130 minimum.
  for (const auto& button : {autoAdd, manualAdd, scanAdd})
    width = std::max(width, std::ceil(button->font().measure(button->title()).width) + 2 * kTitleMargin);
  // On a 160-wide cover the 165 above is capped to 160 − 12 = 148, so the panel never runs past
  // either side margin.
  width = std::min(width, b.width() - 2 * kPanelMargin);
  // The panel is pinned 6 points from the right and top edges and stands 3 × 44 = 132 tall; with
  // the numbers above its x is 160 − 148 − 6 = 6.
  panel_->set_frame({b.width() - width - kPanelMargin, kPanelMargin, width, 3 * kButtonHeight});
  double y = 0;
  for (const auto& button : {autoAdd, manualAdd, scanAdd}) {
    button->set_frame({0, y, width, kButtonHeight});
    y += kButtonHeight;
  }
}

void ZTChooseAddDeviceTypeView::onClickAll(ui::Button& sender) {
  if (delegate) delegate->onClick(sender);
}

void ZTChooseAddDeviceTypeView::tap(ui::GestureRecognizer& recognizer) {
  // A tap on the panel between its buttons keeps the pop-up.
  if (panel_->frame().contains(recognizer.location_in(this))) return;
  set_hidden(true);
}

// ---- host ----------------------------------------------------------------------

void ZTChooseAddDeviceTypeHost::installChooseAddDeviceTypeView(ui::ViewController& page, const ui::Rect& frame) {
  page_ = &page;
  // Installing again drops the earlier pop-up, so a page holds at most one of them.
  if (chooseAddDeviceTypeView) chooseAddDeviceTypeView->remove_from_superview();
  chooseAddDeviceTypeView = ZTChooseAddDeviceTypeView::instanceView();
  chooseAddDeviceTypeView->set_frame(frame);
  chooseAddDeviceTypeView->delegate = this;
  // The pop-up starts hidden, and onSwitchDeviceAddModeClick toggles it.
  chooseAddDeviceTypeView->set_hidden(true);
  page.view()->add_subview(chooseAddDeviceTypeView);
}

void ZTChooseAddDeviceTypeHost::onSwitchDeviceAddModeClick() {
  if (!chooseAddDeviceTypeView) return;
  chooseAddDeviceTypeView->set_hidden(!chooseAddDeviceTypeView->hidden());
  // Above whatever the page added after it.
  if (!chooseAddDeviceTypeView->hidden() && page_) page_->view()->bring_subview_to_front(chooseAddDeviceTypeView.get());
}

std::shared_ptr<ui::Button> ZTChooseAddDeviceTypeHost::addBarButton(std::function<void()> action, int tag) {
  auto add = std::make_shared<ui::Button>();
  add->set_title("+");
  add->set_font(ui::Font::system(28));
  add->set_title_color(ui::Color::from_hex("#4a96e5"));
  add->set_tag(tag);
  add->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  return add;
}

std::shared_ptr<ui::ViewController> ZTChooseAddDeviceTypeHost::pageForScene(const std::string& identifier) {
  if (auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(identifier)) return page;
  return std::make_shared<ZTStandInViewController>(identifier);
}

void ZTChooseAddDeviceTypeHost::onClick(ui::Button& sender) {
  auto* view = chooseAddDeviceTypeView.get();
  std::shared_ptr<ui::ViewController> next;
  if (view && &sender == view->autoAdd.get()) {
    next = pageForScene(kAutoSearchDeviceScene);
  } else if (view && &sender == view->manualAdd.get()) {
    next = pageForScene(kAddDeviceScene);
  } else if (view && &sender == view->scanAdd.get()) {
    next = pageForScene(kScanQRCodeScene);
    if (auto* scan = dynamic_cast<ZTScanQRCodeTypePage*>(next.get())) scan->initWithType(2);
  } else {
    PELORA_LOG_INFO("unknown sender");
    return;
  }
  // With no page or no navigation controller nothing is pushed, but the pop-up still hides.
  if (auto* nav = page_ ? page_->navigation_controller() : nullptr) nav->push(next, true);
  view->set_hidden(true);
}

}  // namespace pelora::app
