/*
 * Lists the shares of the logged-in account, one row each, and lets the user cancel one. The page
 * fetches the list from the cloud service on load. Each row gets its record, the row index and the
 * page as delegate. A row shows the device name, an end time worked out from the record's
 * remaining-seconds text, and the recipient's phone number or e-mail. A cancel tap comes back
 * through the delegate, is confirmed in an alert, and is sent as the device's wq name plus that
 * recipient text. On success the matching record is removed from the list and the table reloads.
 */
#include "app/account/shares/zt_device_share_record_view_controller.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/dates/zt_date.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/view/font.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {

namespace {

// Left inset of the row's logo.
constexpr double kMargin = 10;

// A text's integer value as the service means it: leading blanks, a sign
// and the digits that follow; anything else reads as 0.
long long integerValue(const std::string& text) {
  // errno is cleared first so a leftover ERANGE from an earlier call cannot zero a good value.
  // Examples: "  -30x" gives -30, "abc" gives 0, and a value past long long's range (strtoll sets
  // ERANGE) gives 0.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return errno == ERANGE ? 0 : v;
}

// Compares every field the page shows. It finds a record again after the service answers, when its
// row index may no longer hold.
bool sameShare(const ZTShareInfoBean& a, const ZTShareInfoBean& b) {
  return a.deviceWqName == b.deviceWqName && a.deviceName == b.deviceName && a.sharedUsername == b.sharedUsername &&
         a.sharedMobile == b.sharedMobile && a.sharedEmail == b.sharedEmail && a.expired == b.expired &&
         a.deviceUser == b.deviceUser && a.shareDescription == b.shareDescription;
}

// Adds a system-font label of the given size to the parent; its frame is left to layout_subviews.
std::shared_ptr<ui::Label> cellLabel(ui::View& parent, double size) {
  auto l = std::make_shared<ui::Label>();
  l->set_font(ui::Font::system(size));
  parent.add_subview(l);
  return l;
}

}  // namespace

std::string shareRecipientIdentity(const ZTShareInfoBean& record, int32_t appModel) {
  const bool mobile = appModel == kAppModelChina;
  const std::string& first = mobile ? record.sharedMobile : record.sharedEmail;
  const std::string& other = mobile ? record.sharedEmail : record.sharedMobile;
  return first.empty() ? other : first;
}

std::string shareEndTimeText(double now, const std::string& expired) {
  // End = now plus the remaining seconds, cut toward zero: now 1000.7 with expired "3600" gives
  // 4600.
  const double sum = std::trunc(now + static_cast<double>(integerValue(expired)));
  // Cut to 32 bits as the stamp the date helpers take; beyond its range the
  // nearest end stands.
  const int32_t stamp = sum >= std::numeric_limits<int32_t>::max()   ? std::numeric_limits<int32_t>::max()
                        : sum <= std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                                     : static_cast<int32_t>(sum);
  // Through the current calendar's text and back, as the page shows dates.
  const std::optional<ZTDate> date =
      ZTPublicUtil::getDateWithCurCalendarDateString(ZTPublicUtil::getCurCalendarDateStringWithTimeStamp(stamp));
  const tagSYRVEXTime t = ZTPublicUtil::getGregorianTimeStructWithDate(date.value_or(ZTDate(stamp)));
  // 64 bytes hold the 19-character "yyyy-MM-dd HH:mm:ss" text and its terminator with room for
  // wide fields.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(t.dwYear),
                static_cast<int>(t.dwMonth), static_cast<int>(t.dwDay), static_cast<int>(t.dwHour),
                static_cast<int>(t.dwMinute), static_cast<int>(t.dwSecond));
  return text;
}

// ---- the row -------------------------------------------------------------------------

ZTShareTableViewCell::ZTShareTableViewCell() : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  // No selection highlight; the row only reacts through its two buttons.
  set_selection_style(ui::CellSelectionStyle::None);
  ui::View& content = content_view();
  logoImageView = std::make_shared<ui::ImageView>();
  logoImageView->set_content_mode(ui::ContentMode::AspectFit);
  content.add_subview(logoImageView);
  // The device name is 15 pt, and every other label is 13 pt.
  deviceNameLabel = cellLabel(content, 15);
  shareTime = cellLabel(content, 13);
  timeLabel = cellLabel(content, 13);
  detailsLabel = cellLabel(content, 13);
  accountInfoLabel = cellLabel(content, 13);
  shareCancelBtn = std::make_shared<ui::Button>();
  shareCancelBtn->set_title("取消共享", ui::kStateNormal);
  shareCancelBtn->set_title("取消共享", ui::kStateHighlighted);
  shareCancelBtn->set_title_color(ui::Color::rgb(74, 150, 225));
  shareCancelBtn->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCancelShareButtonClick(); });
  content.add_subview(shareCancelBtn);
  deleteBtn = std::make_shared<ui::Button>();
  deleteBtn->set_image(media::icon("device_delete"));
  deleteBtn->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButtonClick(); });
  content.add_subview(deleteBtn);
}

void ZTShareTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const double w = content_view().bounds().width();
  // Text width leaves 60 on the left for the logo column and 70 on the right for the cancel
  // button. With w=320, text is 190, the time label spans 120–250, cancel spans 250–310 and delete
  // 265–295 below it.
  const double text = w - 60 - 70;
  logoImageView->set_frame({kMargin, 15, 40, 40});
  deviceNameLabel->set_frame({60, 8, text, 22});
  shareTime->set_frame({60, 32, 60, 20});
  timeLabel->set_frame({120, 32, text - 60, 20});
  detailsLabel->set_frame({60, 56, 60, 20});
  accountInfoLabel->set_frame({120, 56, text - 60, 40});
  shareCancelBtn->set_frame({w - 70, 15, 60, 44});
  deleteBtn->set_frame({w - 55, 62, 30, 30});
}

void ZTShareTableViewCell::setCellWithDelegate(ZTShareTableViewCellDelegate* owner, const ZTShareInfoBean& bean,
                                               ui::IndexPath path) {
  // Delegate and index path are kept so the buttons can say which row they belong to.
  delegate = owner;
  indexPath = path;
  logoImageView->set_image(media::icon("nvr"));
  deviceNameLabel->set_text(bean.deviceName);
  shareTime->set_text(ui::localized("有效期"));
  // The titles set in the constructor are passed through localization each time the row is filled.
  shareCancelBtn->set_title(ui::localized(shareCancelBtn->title(ui::kStateNormal)), ui::kStateNormal);
  shareCancelBtn->set_title(ui::localized(shareCancelBtn->title(ui::kStateHighlighted)), ui::kStateHighlighted);
  // Remaining seconds are counted from the clock at the moment the row is filled, so a refilled
  // row shows a later-computed end.
  timeLabel->set_text(shareEndTimeText(ZTDate::now().timeIntervalSince1970(), bean.expired));
  // Kept so a cancel names the same recipient text the row shows.
  detailesString = shareRecipientIdentity(bean, ZTAppStorage::sharedInstance().readAppModel());
  detailsLabel->set_text(ui::localized("共享至:"));
  accountInfoLabel->set_text(detailesString + "(" + bean.sharedUsername + ")");
}

void ZTShareTableViewCell::onCancelShareButtonClick() {
  // Without a delegate the tap does nothing.
  if (delegate) delegate->cancelShareWithIndexPath(indexPath, detailesString);
}

void ZTShareTableViewCell::onDeleteButtonClick() {
  if (delegate) delegate->deleteShareWithIndexPath(indexPath);
}

// ---- the page -------------------------------------------------------------------------

void ZTDeviceShareRecordViewController::init_data() {
  ZTBaseViewController::init_data();
  // Starts from an empty list, so the table shows no rows until the first reply.
  shareList.clear();
}

void ZTDeviceShareRecordViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("共享记录"));
  view()->set_background_color(ui::Color::rgb(242, 242, 242));
  // The table fills the page; dequeued rows come from the registered factory under the row's reuse
  // identifier.
  shareTableView = std::make_shared<ui::TableView>(view()->bounds());
  shareTableView->register_cell(ZTShareTableViewCell::kReuseIdentifier,
                                [] { return std::make_shared<ZTShareTableViewCell>(); });
  shareTableView->set_data_source(this);
  shareTableView->set_delegate(this);
  UITableViewKLOR::setExtraCellLineHidden(*shareTableView);
  view()->add_subview(shareTableView);
}

void ZTDeviceShareRecordViewController::load_data() {
  ZTBaseViewController::load_data();
  loadData();
}

void ZTDeviceShareRecordViewController::loadData() {
  // The indicator is dismissed on success here and by progressHudErrorHandler on failure.
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::getShareInfoListWithDeviceName("", progressHudErrorHandler, [weak](const KLORHttpResponse& r) {
    KLORProgressHUD::dismiss();
    auto self = std::dynamic_pointer_cast<ZTDeviceShareRecordViewController>(weak.lock());
    if (!self) return;
    // The reply may carry a list or a single record; neither empties the list.
    if (const auto* list = r.records<ZTShareInfoBean>())
      self->shareList = *list;
    else if (const auto* one = r.record<ZTShareInfoBean>())
      self->shareList = {*one};
    else
      self->shareList.clear();
    self->shareTableView->reload_data();
  });
}

int ZTDeviceShareRecordViewController::number_of_rows(ui::TableView&, int) {
  return static_cast<int>(shareList.size());
}

std::shared_ptr<ui::TableViewCell> ZTDeviceShareRecordViewController::cell_for_row(ui::TableView& table,
                                                                                   ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<ZTShareTableViewCell>(
      table.dequeue_reusable_cell(ZTShareTableViewCell::kReuseIdentifier));
  // A row outside the list is returned unfilled.
  if (cell && ip.row >= 0 && ip.row < static_cast<int>(shareList.size()))
    cell->setCellWithDelegate(this, shareList[static_cast<size_t>(ip.row)], ip);
  return cell;
}

void ZTDeviceShareRecordViewController::cancelShareWithIndexPath(ui::IndexPath indexPath,
                                                                 const std::string& details) {
  // A share whose recipient has neither a phone number nor an e-mail address
  // cannot be named to the service: an empty name is never sent.
  if (details.empty()) {
    KLORToast::showErrorWithText(ui::localized("无法取消共享：共享对象未知"));
    return;
  }
  // The index path and recipient text are kept until the alert is answered.
  currenIndexPath = indexPath;
  detailesString = details;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // "否" is button 0 and "是" button 1; the weak reference keeps the alert's handler from holding
  // the page.
  cancelShareAlertView = std::make_shared<ui::AlertView>(
      "", ui::localized("确认取消共享？"), ui::localized("否"), std::vector<std::string>{ui::localized("是")},
      [weak](ui::AlertView&, int index) {
        if (auto self = std::dynamic_pointer_cast<ZTDeviceShareRecordViewController>(weak.lock()))
          self->alertViewClickedButtonAtIndex(index);
      });
  cancelShareAlertView->show();
}

void ZTDeviceShareRecordViewController::alertViewClickedButtonAtIndex(int index) {
  // Only "是" proceeds.
  if (index != 1) return;
  const int row = currenIndexPath.row;
  // A reload while the alert was open may have shortened the list.
  if (row < 0 || row >= static_cast<int>(shareList.size())) return;
  // The record is taken now: a reload before the answer cannot move the
  // removal onto another row.
  const ZTShareInfoBean record = shareList[static_cast<size_t>(row)];
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The owner flag is true, and the recipient is sent as the text the row showed.
  ZTHttpApi::cancelShareDeviceWithOwnerFlag(
      true, record.deviceWqName, detailesString, progressHudErrorHandler, [weak, record](const KLORHttpResponse&) {
        KLORProgressHUD::dismiss();
        KLORToast::showWithText(ui::localized("取消共享成功！"));
        auto self = std::dynamic_pointer_cast<ZTDeviceShareRecordViewController>(weak.lock());
        if (!self) return;
        auto& list = self->shareList;
        // Only the first equal record is removed; if a reload already dropped it, the table simply
        // reloads.
        for (auto it = list.begin(); it != list.end(); ++it)
          if (sameShare(*it, record)) {
            list.erase(it);
            break;
          }
        self->shareTableView->reload_data();
      });
}

}  // namespace pelora::app
