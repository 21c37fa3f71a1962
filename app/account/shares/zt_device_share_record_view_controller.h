// The share records page: the shares the logged-in account has given, one
// row per device and recipient, fetched once when the page loads; a row's
// cancel button asks "确认取消共享？" and "是" withdraws that share at the
// cloud service. The recipient is named by phone number on the China
// service area and by e-mail address elsewhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

inline constexpr const char* kDeviceShareRecordScene = "ZTDeviceShareRecordViewController";

// The identity a share's recipient is named by: the phone number on the
// China area, the e-mail address on any other; a record without that one
// falls back to the other. Empty when the record has neither.
std::string shareRecipientIdentity(const ZTShareInfoBean& record, int32_t appModel);
// The share's end, "%04d-%02d-%02d %02d:%02d:%02d" in Gregorian fields:
// `now` (seconds since 1970) plus the integer value of `expired`.
std::string shareEndTimeText(double now, const std::string& expired);

class ZTShareTableViewCellDelegate {
 public:
  virtual ~ZTShareTableViewCellDelegate() = default;
  virtual void cancelShareWithIndexPath(ui::IndexPath indexPath, const std::string& details) = 0;
  virtual void deleteShareWithIndexPath(ui::IndexPath indexPath) = 0;
};

class ZTShareTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZTShareTableViewCell";
  static constexpr double kHeight = 110;

  ZTShareTableViewCell();

  std::shared_ptr<ui::ImageView> logoImageView;
  std::shared_ptr<ui::Label> deviceNameLabel, shareTime, timeLabel, detailsLabel, accountInfoLabel;
  std::shared_ptr<ui::Button> shareCancelBtn, deleteBtn;
  // Held weakly: the page owns its table and cells.
  ZTShareTableViewCellDelegate* delegate = nullptr;
  ui::IndexPath indexPath;
  std::string detailesString;

  void setCellWithDelegate(ZTShareTableViewCellDelegate* owner, const ZTShareInfoBean& bean, ui::IndexPath path);
  void onCancelShareButtonClick();
  void onDeleteButtonClick();

 protected:
  void layout_subviews() override;
};

class ZTDeviceShareRecordViewController : public ZTBaseViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate,
                                          public ZTShareTableViewCellDelegate {
 public:
  std::shared_ptr<ui::TableView> shareTableView;
  std::vector<ZTShareInfoBean> shareList;
  ui::IndexPath currenIndexPath;
  std::string detailesString;
  std::shared_ptr<ui::AlertView> cancelShareAlertView;

  // Fetches the list; the table shows the reply.
  void loadData();

  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView& table, ui::IndexPath ip) override;
  double height_for_row(ui::TableView&, ui::IndexPath) override { return ZTShareTableViewCell::kHeight; }

  void cancelShareWithIndexPath(ui::IndexPath indexPath, const std::string& details) override;
  // Deleting a row is offered by the cell and has no effect.
  void deleteShareWithIndexPath(ui::IndexPath) override {}
  // The cancel question's answer: 1 ("是") withdraws the share.
  void alertViewClickedButtonAtIndex(int index);

 protected:
  void init_data() override;
  void init_views() override;
  void load_data() override;
};

}  // namespace pelora::app
