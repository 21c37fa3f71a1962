/*
 * Builds the slide-up action panel for one device. initWithDeviceInfo keeps the device, draws the
 * header, then picks one of three item layouts by whether the device is local, shared or cloud.
 * Each layout adds its rows through addItem at consecutive positions from 0 and ends by calling
 * presentManagerListViewWithUnitNum with its row count, which animates the panel up. Each row's
 * full-width button calls a member handler that passes the kept device to the delegate, if one is
 * set, and itemTexts_ records each row's untranslated text by position.
 */
#include "app/devices/list/zt_device_manager_list_view.h"

#include "platform/media/icons/icons.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

// The delegate is not set here, so taps before the owner assigns one do nothing.
std::shared_ptr<ZTDeviceManagerListView> ZTDeviceManagerListView::initWithDeviceInfo(const ZTDeviceInfoRef& device) {
  auto view = std::make_shared<ZTDeviceManagerListView>();
  view->deviceInfoBean = device;
  view->initCommonView();
  // The share check runs only for cloud devices; a device that is not a cloud device always gets
  // the local layout, whatever isShareDevice answers.
  if (!device->isCloudDevice())
    view->localDeviceManagerView();
  else if (device->isShareDevice())
    view->shareDeviceManagerView();
  else
    view->cloudDeviceManagerView();
  return view;
}

void ZTDeviceManagerListView::initCommonView() {
  const double w = ui::Screen::bounds().width();
  // The header fills kHeaderHeight (45); the rule below sits at y 43.5 and is 1.5 high, so it ends
  // exactly at the header's bottom.
  deviceNameLabel = std::make_shared<ui::Label>(ui::Rect{0, 0, w, kHeaderHeight});
  deviceNameLabel->set_alignment(ui::TextAlignment::Center);
  deviceNameLabel->set_number_of_lines(0);
  add_subview(deviceNameLabel);
  auto line = std::make_shared<ui::ImageView>(ui::Rect{0, 43.5, w, 1.5});
  line->set_image(media::icon("share_line"));
  add_subview(line);
}

void ZTDeviceManagerListView::addItem(int32_t i, const std::string& image, const std::string& text,
                                      void (ZTDeviceManagerListView::*handler)(), bool rule) {
  const double w = ui::Screen::bounds().width();
  // Row i starts below the header at i * 50 + 45, so row 2's top is at 145.
  auto row = std::make_shared<ui::View>(ui::Rect{0, i * kItemHeight + kHeaderHeight, w, kItemHeight});
  auto icon = std::make_shared<ui::ImageView>(ui::Rect{10, 0, 58, 50});
  icon->set_image(media::icon(image));
  row->add_subview(icon);
  auto label = std::make_shared<ui::Label>(ui::Rect{78, 0, w - 78, kItemHeight});
  label->set_text(ui::localized(text));
  label->set_font(ui::Font::system(17));
  label->set_alignment(ui::TextAlignment::Left);
  row->add_subview(label);
  // Added after the icon and label, the button lies on top of them and takes taps anywhere in the
  // row.
  auto button = std::make_shared<ui::Button>(ui::Rect{0, 0, w, kItemHeight});
  // The panel outlives none of its buttons, so the raw pointer stays valid.
  button->add_target(ui::ControlEvent::TouchUpInside, [this, handler](ui::Control&) { (this->*handler)(); });
  row->add_subview(button);
  if (rule) {
    auto line = std::make_shared<ui::ImageView>(ui::Rect{68, 48.5, w - 68, 1.5});
    line->set_image(media::icon("share_line"));
    row->add_subview(line);
  }
  add_subview(row);
  // Resizing to i + 1 lets items be added in any order; a skipped index stays an empty string and
  // still counts in unitNum.
  if (static_cast<size_t>(i) >= itemTexts_.size()) itemTexts_.resize(i + 1);
  // The untranslated text is kept, while the label shows ui::localized(text).
  itemTexts_[i] = text;
}

void ZTDeviceManagerListView::initEditViewWithSerialNum(int32_t i) {
  addItem(i, "device_edit", "设备编辑", &ZTDeviceManagerListView::onEditButtonClick, true);
}
void ZTDeviceManagerListView::initDeleteViewWithSerialNum(int32_t i) {
  addItem(i, "device_delete", "删除", &ZTDeviceManagerListView::onDeleteButtonClick, true);
}
void ZTDeviceManagerListView::initNetworkViewWithSerialNum(int32_t i) {
  addItem(i, "device_network", "设备网速测试", &ZTDeviceManagerListView::onNetworkButtonClick, true);
}
void ZTDeviceManagerListView::initUpgradeViewWithSerialNum(int32_t i) {
  addItem(i, "device_upgrade", "云升级", &ZTDeviceManagerListView::onUpgradeButtonClick, true);
}
void ZTDeviceManagerListView::initAlarmOutViewWithSerialNum(int32_t i) {
  addItem(i, "device_alarmout", "告警输出", &ZTDeviceManagerListView::onAlarmOutButtonClick, true);
}
void ZTDeviceManagerListView::initShareViewWithSerialNum(int32_t i) {
  addItem(i, "device_share", "共享", &ZTDeviceManagerListView::onShareButtonClick, false);
}

void ZTDeviceManagerListView::localDeviceManagerView() {
  initEditViewWithSerialNum(0);
  initDeleteViewWithSerialNum(1);
  const auto local = deviceInfoBean->localDeviceInfo();
  const int32_t type = deviceInfoBean->DVRType();
  // Demo devices and DVR types 0 and 2 get only edit and delete, so the panel is 2 * 50 + 45 = 145
  // high; other local devices add alarm output and stand 195 high.
  if ((local && local->isDemo) || type == 0 || type == 2) {
    presentManagerListViewWithUnitNum(2);
    return;
  }
  initAlarmOutViewWithSerialNum(2);
  presentManagerListViewWithUnitNum(3);
}

void ZTDeviceManagerListView::cloudDeviceManagerView() {
  initEditViewWithSerialNum(0);
  initDeleteViewWithSerialNum(1);
  initNetworkViewWithSerialNum(2);
  initUpgradeViewWithSerialNum(3);
  // Cloud type 1 puts alarm output before share for six rows; other types have five, with share at
  // index 4. Share, added without a rule, is always the last row in these two layouts.
  if (deviceInfoBean->DVRType() == 1) {
    initAlarmOutViewWithSerialNum(4);
    initShareViewWithSerialNum(5);
    presentManagerListViewWithUnitNum(6);
  } else {
    initShareViewWithSerialNum(4);
    presentManagerListViewWithUnitNum(5);
  }
}

void ZTDeviceManagerListView::shareDeviceManagerView() {
  initEditViewWithSerialNum(0);
  initDeleteViewWithSerialNum(1);
  initNetworkViewWithSerialNum(2);
  initAlarmOutViewWithSerialNum(3);
  presentManagerListViewWithUnitNum(4);
}

// The collapsed frame is set before animating, so the slide always starts from the bottom edge.
// With n = 3 on a 568-high screen, h = 195 and the panel ends at y = 373.
void ZTDeviceManagerListView::presentManagerListViewWithUnitNum(int32_t n) {
  const ui::Rect screen = ui::Screen::bounds();
  const double h = n * kItemHeight + kHeaderHeight;
  set_frame({0, screen.height(), screen.width(), 0});
  ui::View::animate(kSlideSeconds, [&] { set_frame({0, screen.height() - h, screen.width(), h}); });
}

// The frame is set at once, without animation.
void ZTDeviceManagerListView::dismissManagerListView() {
  const ui::Rect screen = ui::Screen::bounds();
  set_frame({0, screen.height(), screen.width(), 0});
}

// Each handler does nothing while no delegate is set.
void ZTDeviceManagerListView::onEditButtonClick() {
  if (delegate) delegate->onEditButtonClickWithDeviceInfo(deviceInfoBean);
}
void ZTDeviceManagerListView::onDeleteButtonClick() {
  if (delegate) delegate->onDeleteButtonClickWithDeviceInfo(deviceInfoBean);
}
void ZTDeviceManagerListView::onNetworkButtonClick() {
  if (delegate) delegate->onNetworkTestButtonClickWithDeviceInfo(deviceInfoBean);
}
void ZTDeviceManagerListView::onUpgradeButtonClick() {
  if (delegate) delegate->onUpgradeButtonClickWithDeviceInfo(deviceInfoBean);
}
void ZTDeviceManagerListView::onAlarmOutButtonClick() {
  if (delegate) delegate->onAlarmOutButtonClickWithDeviceInfo(deviceInfoBean);
}
void ZTDeviceManagerListView::onShareButtonClick() {
  if (delegate) delegate->onShareButtonClickWithDeviceInfo(deviceInfoBean);
}

}  // namespace pelora::app
