// The panel of a device's actions that slides up from the bottom edge when a
// row's "more" button is tapped: a header naming the device, then the items
// that fit its kind. It decides nothing: a tap reports the device to the
// listener, which runs the action and closes the panel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

// Every operation has a default that does nothing: a listener that leaves
// one out makes the panel ignore taps on that item.
class ZTDeviceManagerListViewDelegate {
 public:
  virtual ~ZTDeviceManagerListViewDelegate() = default;
  virtual void onEditButtonClickWithDeviceInfo(const ZTDeviceInfoRef&) {}
  virtual void onDeleteButtonClickWithDeviceInfo(const ZTDeviceInfoRef&) {}
  virtual void onNetworkTestButtonClickWithDeviceInfo(const ZTDeviceInfoRef&) {}
  virtual void onUpgradeButtonClickWithDeviceInfo(const ZTDeviceInfoRef&) {}
  virtual void onAlarmOutButtonClickWithDeviceInfo(const ZTDeviceInfoRef&) {}
  virtual void onShareButtonClickWithDeviceInfo(const ZTDeviceInfoRef&) {}
};

class ZTDeviceManagerListView : public ui::View {
 public:
  static constexpr double kHeaderHeight = 45;
  static constexpr double kItemHeight = 50;
  static constexpr double kSlideSeconds = 0.3;

  // Keeps the device, builds the header and the items of its kind, and
  // starts the slide-in.
  static std::shared_ptr<ZTDeviceManagerListView> initWithDeviceInfo(const ZTDeviceInfoRef& device);

  ZTDeviceInfoRef deviceInfoBean;
  std::shared_ptr<ui::Label> deviceNameLabel;
  // Held weakly: the page owns the panel, not the other way round.
  ZTDeviceManagerListViewDelegate* delegate = nullptr;

  // The item texts from the top, as built (for the owner and tests).
  const std::vector<std::string>& itemTexts() const { return itemTexts_; }
  int32_t unitNum() const { return static_cast<int32_t>(itemTexts_.size()); }

  void initEditViewWithSerialNum(int32_t i);
  void initDeleteViewWithSerialNum(int32_t i);
  void initNetworkViewWithSerialNum(int32_t i);
  void initUpgradeViewWithSerialNum(int32_t i);
  void initAlarmOutViewWithSerialNum(int32_t i);
  void initShareViewWithSerialNum(int32_t i);

  void presentManagerListViewWithUnitNum(int32_t n);
  // The collapsed frame at the bottom edge; the owner animates it.
  void dismissManagerListView();

  void onEditButtonClick();
  void onDeleteButtonClick();
  void onNetworkButtonClick();
  void onUpgradeButtonClick();
  void onAlarmOutButtonClick();
  void onShareButtonClick();

 private:
  void initCommonView();
  void localDeviceManagerView();
  void cloudDeviceManagerView();
  void shareDeviceManagerView();
  void addItem(int32_t i, const std::string& image, const std::string& text, void (ZTDeviceManagerListView::*handler)(),
               bool rule);

  std::vector<std::string> itemTexts_;
};

}  // namespace pelora::app
