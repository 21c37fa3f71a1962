/*
 * Builds the receiving side of a share QR code: a row holding a secure password field with a
 * show/hide toggle, and a confirm button below it. Confirm sends the scanned share ID and the
 * password's MD5 text to the cloud service. A success toasts, posts the add-share event and pops
 * to the root page. Any error goes to the shared progress HUD handler, and the page stays as it
 * is. registerSharesScenes makes this page and the share records page creatable by identifier.
 */
#include "app/account/shares/zt_device_share_password_view_controller.h"

#include "app/account/shares/zt_device_share_record_view_controller.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {
// Height shared by the password row and the confirm button.
constexpr double kRowHeight = 44;
}  // namespace

void ZTDeviceSharePasswordViewController::init_views() {
  ZTHeadBarViewController::init_views();
  initMainViews();
}

void ZTDeviceSharePasswordViewController::initMainViews() {
  view()->set_background_color(UIColorKLOR::colorWithHexString("#f0f0f0"));
  initHeadBar("设备共享密码");
  const double w = ui::Screen::bounds().width();

  // The row is inset 5 on each side of the screen width, and its background image is sized to the
  // row's bounds.
  auto row = std::make_shared<ui::View>(ui::Rect{5, kHeadBarHeight + 20, w - 10, kRowHeight});
  inputBackground = std::make_shared<ui::ImageView>(row->bounds());
  inputBackground->set_image(media::icon("bg_common_default_item.png"));
  row->add_subview(inputBackground);
  // Width w-72 puts the field's right edge at w-55, so the 40-wide toggle at w-50 ends at w-10,
  // the row's own width.
  passwordField = std::make_shared<ui::TextField>(ui::Rect{17, 0, w - 72, kRowHeight});
  passwordField->set_secure(true);
  passwordField->set_clear_button(true);
  passwordField->set_placeholder(ui::localized("请输入共享密码"));
  passwordField->set_delegate(this);
  row->add_subview(passwordField);
  const ui::Rect field = passwordField->frame();
  // A y of 2 centres the 40-high toggle in the 44-high row.
  showButton = std::make_shared<ui::Button>(ui::Rect{field.x() + field.width() + 5, 2, 40, 40});
  showButton->set_image(media::icon("asterisk_display.png"), ui::kStateNormal);
  showButton->set_image(media::icon("text_display.png"), ui::kStateSelected);
  showButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { showPasswordAction(); });
  row->add_subview(showButton);
  view()->add_subview(row);

  const ui::Rect r = row->frame();
  // The confirm button sits 10 below the row, inset 20 on each side.
  auto confirm = std::make_shared<ui::Button>(ui::Rect{20, r.y() + r.height() + 10, w - 40, kRowHeight});
  confirm->set_title(ui::localized("确认"), ui::kStateNormal);
  confirm->set_title(ui::localized("确认"), ui::kStateSelected);
  confirm->set_title_color(theme::mainButtonTitleColor());
  // The tag lets the test driver find the button with find_tag.
  confirm->set_tag(kConfirmButtonTag);
  UIButtonKLOR::setMainButtonBackgroundImages(*confirm);
  confirm->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { shareAction(); });
  view()->add_subview(confirm);
}

void ZTDeviceSharePasswordViewController::onLeftBarButtonClick() {
  // The scanner that opened the page is left behind too.
  if (auto* nav = navigation_controller()) nav->pop_to_root(true);
}

void ZTDeviceSharePasswordViewController::showPasswordAction() {
  // Selected means the text is shown, so the field is secure exactly when the toggle is not
  // selected; the keyboard is dismissed on each toggle.
  showButton->set_selected(!showButton->selected());
  passwordField->set_secure(!showButton->selected());
  passwordField->resign_first_responder();
}

bool ZTDeviceSharePasswordViewController::should_change(ui::TextField& field, ui::TextRange range,
                                                        const std::string&) {
  // Other text fields accept every edit; the password field refuses an edit starting at position
  // 20 or later, so typing past 20 characters at the end is blocked, while deleting the 20th
  // (location 19) still passes.
  return &field != passwordField.get() || range.location < kSharePasswordEditLimit;
}

void ZTDeviceSharePasswordViewController::shareAction() {
  // A weak reference keeps the request from holding the page; if the page is gone when the answer
  // comes, the toast and event still happen but no pop is done.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTHttpApi::scanQRCodeWithQrid(sendQrid, NSStringCoding::md5String32(passwordField->text()),
                                progressHudErrorHandler, [weak](const KLORHttpResponse&) {
                                  KLORToast::showWithText(ui::localized("共享成功"));
                                  // Posted before the pop, so observers see the event while this
                                  // page is still on the stack.
                                  platform::NotificationCenter::default_center().post(kEventAddShareDevice);
                                  auto self = weak.lock();
                                  if (self && self->navigation_controller())
                                    self->navigation_controller()->pop_to_root(true);
                                });
}

}  // namespace pelora::app

namespace pelora::app {

void registerSharesScenes() {
  // Both scenes get the storyboard ZTMultStoryboard names for them; the factory captures the
  // identifier by value and makes the record page only for kDeviceShareRecordScene, otherwise the
  // password page.
  for (const char* id : {kDeviceSharePasswordScene, kDeviceShareRecordScene}) {
    const std::string scene = id;
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(scene), scene,
                           [scene]() -> std::shared_ptr<ui::ViewController> {
                             if (scene == kDeviceShareRecordScene)
                               return std::make_shared<ZTDeviceShareRecordViewController>();
                             return std::make_shared<ZTDeviceSharePasswordViewController>();
                           });
  }
}

}  // namespace pelora::app
