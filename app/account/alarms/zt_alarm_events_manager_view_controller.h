// The alarm events page of the side menu: the newest stored alarm events of
// the user scope, the unread count in the title, and from there mark read,
// delete, send by e-mail, and live view or playback of an event's channel.
// The page owns no records: the events live in the alarm store, and new ones
// reach it through the device manager's alarm query, which the page runs on
// load and on pull-to-refresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/refresh_control.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/share/share_kit.h"

namespace pelora::app {

class ZTDeviceInfoManager;
class ZTChannelInfoManger;


// One row's check mark, at the same index as its event.
struct ZTAlarmEventControlBean {
  bool isChecked = false;
};
using ZTAlarmEventControlRef = std::shared_ptr<ZTAlarmEventControlBean>;
using ZTAlarmEventRef = std::shared_ptr<ZTAlarmEventBean>;

class ZTAlarmEventsManagerTableViewCellDelegate {
 public:
  virtual ~ZTAlarmEventsManagerTableViewCellDelegate() = default;
  virtual void selectedCellWithIndexPath(ui::IndexPath indexPath, bool isSelected) = 0;
  virtual void deleteCellWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void startLiveWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void playbackWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void tapSelectedWithIndexPath(ui::IndexPath indexPath) = 0;
};

// The event's moment as "yyyy/MM/dd HH:mm:ss" (Gregorian, device time zone).
std::string alarmEventTimeText(int32_t timestamp);
// "来自 <device> <channel> 设备".
std::string alarmEventSourceText(const ZTAlarmEventBean& event);

class ZTAlarmEventsManagerTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZTAlarmEventsManagerTableViewCell";
  static constexpr double kRowHeight = 88;
  ZTAlarmEventsManagerTableViewCell();

  std::shared_ptr<ui::Label> timeLabel, sourceLabel, typeLabel;
  std::shared_ptr<ui::View> unreadImageView;
  std::shared_ptr<ui::Button> selectButton, liveButton, playbackButton, deleteButton, tapButton;
  std::shared_ptr<ui::View> btnBgView;

  // `device` is the event's device in the list, null when it is gone.
  void setCellWithDelegate(const std::shared_ptr<ZTAlarmEventsManagerTableViewCellDelegate>& delegate,
                           ui::IndexPath indexPath, bool isEdit, const ZTAlarmEventBean& bean,
                           const ZTAlarmEventControlBean& control, const ZTDeviceInfoRef& device);

 protected:
  void layout_subviews() override;

 private:
  std::weak_ptr<ZTAlarmEventsManagerTableViewCellDelegate> delegate_;
  ui::IndexPath indexPath_{0, 0};
};

class ZTAlarmEventsManagerViewController : public ZTBaseHomeViewController,
                                           public ZTAlarmEventsManagerTableViewCellDelegate,
                                           public ui::TableViewDataSource,
                                           public ui::TableViewDelegate,
                                           public ui::ShareDelegate,
                                           public ui::MailComposeDelegate {
 public:
  static constexpr double kBottomViewHeight = 49;
  ~ZTAlarmEventsManagerViewController() override;

  // What the page reads and asks; the app's shared ones unless set before
  // the view loads.
  ZTDeviceInfoManager* manager = nullptr;
  ZTAlarmEventDao* alarmEventDao = nullptr;
  ZTChannelInfoManger* channels = nullptr;

  // The listed events, newest first, and their check marks at the same index.
  std::vector<ZTAlarmEventRef> dataList;
  std::vector<ZTAlarmEventControlRef> controlList;
  bool isEdit = false;
  // The event whose own delete button was tapped last: kept by itself, not
  // by its row, as the lists may be read again while the question is open.
  ZTAlarmEventRef selectedEvent;

  std::shared_ptr<ui::TableView> tableView;
  std::shared_ptr<ui::RefreshControl> refreshHeader;
  std::shared_ptr<ui::Button> editButton, selectedAllButton, redButton, exportButton, deleteButton;
  std::shared_ptr<ui::View> bottomView;
  std::shared_ptr<ui::Label> eventLabel;
  // The two confirmations: one row's delete, the ticked rows' delete.
  std::shared_ptr<ui::AlertView> deleteOneAlert, deleteListAlert;

  void onEditButtonClick();
  void onSelectedAllButtonClick();
  void onRedButtonClick();
  void onExportButtonClick();
  void onDeleteButtonClick();

  void headerRereshing();
  void hasAlarmEventNotification();
  void updateAlarmStatus();

  // Rows.
  void selectedCellWithIndexPath(ui::IndexPath indexPath, bool isSelected) override;
  void deleteCellWithIndexPath(ui::IndexPath indexPath) override;
  void startLiveWithIndexPath(ui::IndexPath indexPath) override;
  void playbackWithIndexPath(ui::IndexPath indexPath) override;
  void tapSelectedWithIndexPath(ui::IndexPath) override {}

  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  void did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) override;
  void mail_compose_did_finish(ui::MailComposeViewController& composer, ui::MailComposeResult result,
                               const std::string& error) override;

  // How many list reads have reached the table, and whether a load or pull
  // is still on its way (for those who wait on the page).
  int reloadCount() const { return reloadCount_; }
  bool busy() const { return pending_->load() > 0; }

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  struct Lists {
    std::vector<ZTAlarmEventRef> data;
    std::vector<ZTAlarmEventControlRef> control;
  };
  // The stored list read and its fresh check marks (any thread).
  static Lists readAlarmEventList(ZTAlarmEventDao& dao);
  // Both lists replaced together, then the table (main queue).
  void takeLists(Lists lists);
  void loadAlarmEventList() { takeLists(readAlarmEventList(*alarmEventDao)); }
  // The device query and the read on the global queue, then `done` on the
  // main queue with the lists, unless the page has gone.
  void queryAndRead(std::function<void(Lists)> done);
  void observeAlarms();
  void addRefreshHeader();
  void removeRows(const std::vector<size_t>& rows);
  // The row of the listed event stored under `rowid`, if it is listed.
  std::optional<size_t> rowOfEvent(int32_t rowid) const;
  std::vector<size_t> checkedRows() const;
  bool markRead(size_t row);
  // The event's channel after it was marked read; null (and the toast) when gone.
  ZTChannelInfoRef channelOfRow(ui::IndexPath indexPath);
  // Loading indicator, the play login of the channel's device, then `push` on the main queue.
  void loginThen(const ZTChannelInfoRef& channel, std::function<void()> push);
  void pushPage(std::shared_ptr<ui::ViewController> page);
  // "确认删除？" for one row or the ticked rows, shown; "是" deletes.
  std::shared_ptr<ui::AlertView> askDelete(bool list);
  void deleteConfirmed(bool list);
  std::string mailBody() const;

  platform::Observation alarmObserver_;
  int reloadCount_ = 0;
  // Background steps under way; shared with them, so a page may go first.
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<ui::MailComposeViewController> mail_;
};

// Registers the section "EventsManagerNavigationController".
void registerAlarmEventsScenes();

}  // namespace pelora::app
