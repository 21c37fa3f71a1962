/*
 * Builds the page that shows one share QR code at full size and acts on it. initMainViews computes
 * the whole layout once from metricsForScreenHeight: the code image is centred across the screen
 * at an offset from the screen's middle, the icon, name and expiry rows are stacked upward from
 * it, and the hint sits below. Export and delete each open a stored confirm alert whose answer
 * comes back through alertViewClickedButtonAtIndex, which tells the two apart by pointer. Export
 * only posts a notification; delete first revokes the qrid at the service, and posts and pops only
 * when that succeeds.
 */
#include "app/account/share/zt_device_qr_code_detail_view_controller.h"

#include <algorithm>

#include "app/account/share/zt_device_qr_code_record_view_controller.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/helpers/klor_compose.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

// Matches the height exactly against four known screen sizes, else uses the fallback row. At 480
// points qrSide is 250 and qrTop is -105, so the code's top is 240 - 105 = 135. An 812-point
// screen matches no row and gets 300 and -130, so its top is 406 - 130 = 276.
ZTDeviceQRCodeDetailViewController::Metrics ZTDeviceQRCodeDetailViewController::metricsForScreenHeight(
    double height) {
  struct Row {
    double height;
    Metrics m;
  };
  static const Row rows[] = {
      {480, {250, -105, 46, 18, 12, 125, 14}},
      {568, {250, -105, 51, 18, 12, 145, 14}},
      {667, {300, -130, 64, 15, 15, 170, 15}},
      {736, {320, -140, 74, 20, 18, 180, 18}},
  };
  // The comparison is exact on doubles, so a height that is close to a row's but not equal falls
  // through to the fallback.
  for (const Row& r : rows)
    if (height == r.height) return r.m;
  return {300, -130, 41, 18, 12, 150, 14};
}

void ZTDeviceQRCodeDetailViewController::init_data() {
  ZTBaseViewController::init_data();
  // The model is made fresh for each page, but qrCodeBean must already be set when the views load,
  // because initMainViews reads it.
  qrCodeModel = std::make_shared<ZTQRCodeModel>();
}

void ZTDeviceQRCodeDetailViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("二维码详情"));
  initMainViews();
}

void ZTDeviceQRCodeDetailViewController::initMainViews() {
  ui::View& root = *view();
  root.set_background_color(ui::Color::from_hex("#f0f0f0"));
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height(), centre = H / 2;
  const Metrics m = metricsForScreenHeight(H);
  // A page with no bean still lays out fully, with empty name and expiry texts.
  const ZTQRCodeBean bean = qrCodeBean ? *qrCodeBean : ZTQRCodeBean();

  header = makeQRCodeHeader(W, "二维码详情");
  header.backButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onLeftBarButtonClick(); });

  const double qrTop = centre + m.qrTop;
  qrCodeImageView = std::make_shared<ui::ImageView>(ui::Rect{(W - m.qrSide) / 2, qrTop, m.qrSide, m.qrSide});
  const std::string png = ZTQRCodeModel::qrImagePathWithQrid(bean.qrid.value_or(""));
  // The image is set only when the model returns a path; otherwise the view stays blank at full
  // size.
  if (!png.empty()) qrCodeImageView->set_image(ui::Image::from_file(png));
  root.add_subview(qrCodeImageView);

  // Above the code: the device's icon and name, then the expiry row.
  const double left = (W - m.qrSide) / 2;
  // Rows are stacked upward from the code's top, each 2 points clear of the one below. At 480
  // points, captionFont 12 gives a 24-point expiry row at 135 - 24 - 2 = 109, and the 46-point
  // icon and name row starts at 109 - 46 - 2 = 61.
  const double captionHeight = m.captionFont * 2;
  const double expiryTop = qrTop - captionHeight - 2;
  const double nameTop = expiryTop - m.iconSide - 2;
  iconImageView = std::make_shared<ui::ImageView>(ui::Rect{left, nameTop, m.iconSide, m.iconSide});
  iconImageView->set_image(media::icon("云设备", {m.iconSide, m.iconSide}));
  root.add_subview(iconImageView);
  // The name takes the rest of the code's width beside the icon, 250 - 46 = 204 at 480 points; max
  // keeps the width from going negative.
  nameLabel = std::make_shared<ui::Label>(
      ui::Rect{left + m.iconSide, nameTop, std::max(0.0, m.qrSide - m.iconSide), m.iconSide});
  nameLabel->set_text(bean.deviceName.value_or(""));
  nameLabel->set_font(ui::Font::system(m.nameFont));
  nameLabel->set_alignment(ui::TextAlignment::Center);
  nameLabel->set_number_of_lines(0);
  root.add_subview(nameLabel);
  // The caption is sized for four characters of the caption font, 48 points at size 12, and the
  // expiry text fills the rest of the row.
  const double captionWidth = m.captionFont * 4;
  validityLabel = std::make_shared<ui::Label>(ui::Rect{left, expiryTop, captionWidth, captionHeight});
  validityLabel->set_text(ui::localized("有效期"));
  validityLabel->set_font(ui::Font::system(m.captionFont));
  root.add_subview(validityLabel);
  expirationTimeLabel = std::make_shared<ui::Label>(
      ui::Rect{left + captionWidth, expiryTop, std::max(0.0, m.qrSide - captionWidth), captionHeight});
  expirationTimeLabel->set_text(bean.expirationTime.value_or(""));
  expirationTimeLabel->set_font(ui::Font::system(m.captionFont));
  expirationTimeLabel->set_alignment(ui::TextAlignment::Center);
  expirationTimeLabel->set_number_of_lines(0);
  root.add_subview(expirationTimeLabel);

  // The hint spans the full screen width and is 50 points tall, starting hintTop below the centre.
  hintLabel = std::make_shared<ui::Label>(ui::Rect{0, centre + m.hintTop, W, 50});
  hintLabel->set_text(ui::localized("扫一扫二维码后输入密码，添加共享设备"));
  hintLabel->set_font(ui::Font::system(m.hintFont));
  hintLabel->set_alignment(ui::TextAlignment::Center);
  root.add_subview(hintLabel);

  std::vector<std::shared_ptr<ui::Button>> buttons;
  bottomView = makeQRCodeBottomBar(ui::Rect{0, 0, W, H},
                                   {{"share_two_1", "share_two_2", false},
                                    {"export_1", "export_2", false},
                                    {"delete_two_1", "delete_two_2", false}},
                                   buttons);
  // Buttons are taken by position, in the order of the three specs given to the bar: share,
  // export, delete.
  shareButton = buttons[0];
  exportButton = buttons[1];
  deleteButton = buttons[2];
  shareButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onShareButtonClick(); });
  exportButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onExportButton(); });
  deleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButton(); });
  root.add_subview(bottomView);
  // The header is added last, so it is drawn above every other view.
  root.add_subview(header.bar);
}

void ZTDeviceQRCodeDetailViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  // The page's own header bar is told of each appearance and disappearance; while this page shows,
  // the navigation bar is hidden.
  ownHeader_.pageWillAppear(*this);
}

void ZTDeviceQRCodeDetailViewController::view_will_disappear(bool animated) {
  ZTBaseViewController::view_will_disappear(animated);
  ownHeader_.pageWillDisappear(*this);
}

void ZTDeviceQRCodeDetailViewController::onLeftBarButtonClick() {
  if (auto* nav = navigation_controller()) nav->pop(true);
}

void ZTDeviceQRCodeDetailViewController::onShareButtonClick() {
  // With no bean there is nothing to share. The picture is read from the file keyed by the bean's
  // creation date, not by its qrid.
  if (!qrCodeBean) return;
  presentPictureShareSheet(
      *this, ui::Image::from_file(ZTQRCodeModel::filePathWithDateString(qrCodeBean->creationDate.value_or(""))),
      this);
}

void ZTDeviceQRCodeDetailViewController::did_select_social_platform(ui::SharePlatform, ui::ShareRequest& request) {
  // Clearing the text leaves the picture as the only content sent to the chosen platform.
  request.text.clear();
}

void ZTDeviceQRCodeDetailViewController::onExportButton() { showExportAlert(); }
void ZTDeviceQRCodeDetailViewController::onDeleteButton() { showDeletetAlert(); }

void ZTDeviceQRCodeDetailViewController::showExportAlert() {
  // The alert is stored on the page, so the callback holds only a weak pointer and does nothing if
  // the page is gone when the alert is answered.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  exportAlert = std::make_shared<ui::AlertView>(
      "", ui::localized("确认导出到相册？"), ui::localized("否"), std::vector<std::string>{ui::localized("是")},
      [weak](ui::AlertView& a, int index) {
        if (auto self = std::dynamic_pointer_cast<ZTDeviceQRCodeDetailViewController>(weak.lock()))
          self->alertViewClickedButtonAtIndex(a, index);
      });
  exportAlert->show();
}

void ZTDeviceQRCodeDetailViewController::showDeletetAlert() {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  deleteAlert = std::make_shared<ui::AlertView>(
      "", ui::localized("删除后二维码立即失效，确认删除？"), ui::localized("否"), std::vector<std::string>{ui::localized("是")},
      [weak](ui::AlertView& a, int index) {
        if (auto self = std::dynamic_pointer_cast<ZTDeviceQRCodeDetailViewController>(weak.lock()))
          self->alertViewClickedButtonAtIndex(a, index);
      });
  deleteAlert->show();
}

void ZTDeviceQRCodeDetailViewController::alertViewClickedButtonAtIndex(const ui::AlertView& alert, int index) {
  // Index 0, the decline button, does nothing; a confirm with no bean does nothing either.
  if (index != 1 || !qrCodeBean) return;
  auto& center = platform::NotificationCenter::default_center();
  // Both alerts share this handler and are told apart by comparing against the stored pointers; an
  // alert that matches neither is ignored.
  if (&alert == exportAlert.get()) {
    // Export does no work here and leaves the page open; whoever observes the notification does
    // the saving.
    center.post(kNotificationExportQRCodeImage, {}, {{kQRCodeBeanKey, qrCodeBean}});
    return;
  }
  if (&alert != deleteAlert.get()) return;
  // The loading HUD covers the request. On failure progressHudErrorHandler takes over, the page
  // stays, and no notification is posted.
  KLORProgressHUD::showLoading();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::deleteQRCodeWithQrids({qrCodeBean->qrid.value_or("")}, progressHudErrorHandler,
                                   [weak](const KLORHttpResponse&) {
                                     // The HUD is dismissed before the page is checked, so it goes
                                     // away even if the page has already been released.
                                     KLORProgressHUD::dismiss();
                                     auto self =
                                         std::dynamic_pointer_cast<ZTDeviceQRCodeDetailViewController>(weak.lock());
                                     if (!self) return;
                                     // The notification is posted before the pop, so the records
                                     // screen has already dropped the code when it becomes the top
                                     // page again.
                                     platform::NotificationCenter::default_center().post(
                                         kNotificationDeleteQRCodeImage, {}, {{kQRCodeBeanKey, self->qrCodeBean}});
                                     if (auto* nav = self->navigation_controller()) nav->pop(true);
                                   });
}

}  // namespace pelora::app
