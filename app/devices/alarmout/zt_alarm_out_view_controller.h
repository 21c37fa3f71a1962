// The alarm-output page: a device's relay outputs, each with a switch that
// writes the new state to the device at once. A recorder's own outputs come
// first, then one foldable section per channel that has outputs (all
// closed at first); any other device shows one flat list.
//
// The outputs are read once, when the page is set up; reading and each
// switch are device requests made on the main thread, bounded by the device
// SDK's request time-out. A refused read or switch is told with the code's
// text, and a refused switch goes back to the state the device kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/alarmout/zt_alarm_out_cells.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/devices/search/zt_auto_search_device_view_controller.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/device/zt_device_records.h"

namespace pelora::app {

class ZTAlarmOutViewController : public ZTHeadBarViewController,
                                 public ZTDeviceInfoPage,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public ZTAlarmOutHeaderViewDelegate,
                                 public ZTAlarmOutTableViewCellDelegate {
 public:
  static constexpr const char* kReuseIdentifier = "alarmOutTableViewCell";
  static constexpr double kHeaderHeight = 50;
  static constexpr double kFooterHeight = 10;
  static constexpr double kRowHeight = 45;
  // The strip a closed section scrolls into view: s times this from the top.
  static constexpr double kClosedSectionStride = 58;

  // Before the page is shown.
  void setDeviceInfo(const ZTDeviceInfoRef& device) override;
  // The channel registry (the app's shared one unless a test sets its own
  // before the view loads).
  ZTChannelInfoManger* channels = nullptr;

  // The outputs of group k: 0 the recorder's own, k >= 1 those of
  // `channelArray[k - 1]`, in the device's order.
  std::vector<ZTAlarmOutRef> getChannelAlarmOutBeanWithSection(int64_t k) const;
  void headerViewActionWithSection(int64_t section) override;
  void scrollToHeader(int64_t section);
  void alarmOutButtonWithBean(const ZTAlarmOutRef& bean) override;

  // Table answers.
  int number_of_sections(ui::TableView&) override;
  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView& table, ui::IndexPath ip) override;
  double height_for_row(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  double height_for_header(ui::TableView&, int) override { return isNVR ? kHeaderHeight : 0; }
  double height_for_footer(ui::TableView&, int) override { return isNVR ? kFooterHeight : 0; }
  std::shared_ptr<ui::View> view_for_header(ui::TableView&, int section) override;
  std::shared_ptr<ui::View> view_for_footer(ui::TableView&, int section) override;
  void will_display_cell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath) override;

  ZTDeviceInfoRef deviceInfo;
  bool isNVR = false;
  std::vector<ZTAlarmOutRef> alarmOutArray;
  std::vector<ZTChannelInfoRef> channelArray;
  // The open sections, each as its number in decimal.
  std::vector<std::string> showArray;
  std::shared_ptr<ui::TableView> alarmOutTableView;
  // Shown when the device answered and has no outputs, so an empty page
  // is not mistaken for one still loading or one that failed.
  std::shared_ptr<ui::Label> noAlarmOutLabel;

 protected:
  void init_data() override;
  void init_views() override;

 private:
  void initMainView();
  // The first group a section shows: 1 when the recorder has no own outputs.
  int64_t groupOffset() const;
  bool isOpen(int64_t section) const;
  bool readOk_ = false;
  template <class T>
  std::weak_ptr<T> self();
};

// Registers "ZTAlarmOutViewController".
void registerAlarmOutScenes();

}  // namespace pelora::app
