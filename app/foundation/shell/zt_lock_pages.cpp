/*
 * Builds two lock-check pages, one taking a typed password and one taking a pattern entered as
 * text. Each page builds a secure entry field and a confirm button, tagged kLockEntryFieldTag and
 * kLockConfirmButtonTag. Each entry is checked against the stored secret through
 * ZTLockSecret::check on the app storage. Entries rejected for their length only show a toast,
 * while a checked entry reports its match or mismatch to the delegate.
 */
#include "app/foundation/shell/zt_lock_pages.h"

#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_lock_secret.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

size_t characters(const std::string& text) {
  size_t n = 0;
  // Counts UTF-8 code points by skipping continuation bytes (top bits 10), so "密码" is 6 bytes but
  // 2 characters.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::shared_ptr<ui::TextField> entryField(ui::View& parent, const std::string& placeholder) {
  // The field sits 20 points in from each side, so the parent's bounds must already be final when
  // this is called.
  auto field = std::make_shared<ui::TextField>(ui::Rect{20, 40, parent.bounds().width() - 40, 40});
  field->set_secure(true);
  field->set_placeholder(placeholder);
  field->set_tag(kLockEntryFieldTag);
  parent.add_subview(field);
  return field;
}

void confirmButton(ui::View& parent, std::function<void()> action) {
  auto button = std::make_shared<ui::Button>(ui::Rect{20, 100, parent.bounds().width() - 40, 44});
  button->set_title("确定");
  button->set_title_color(ui::Color::rgb(74, 150, 229));
  button->set_tag(kLockConfirmButtonTag);
  // The action is moved into the handler, and the handler runs it on each touch-up inside the
  // button.
  button->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(button);
}

bool matchesStoredSecret(const std::string& entry) {
  return ZTLockSecret::check(ZTAppStorage::sharedInstance().store(), entry);
}

}  // namespace

void ZTTextPWDCheckViewController::init_views() {
  ZTBaseViewController::init_views();
  set_hides_back_button(!isShowBackButton);
  view()->set_background_color(ui::Color::white());
  field_ = entryField(*view(), "请输入密码");
  field_->set_keyboard(ui::KeyboardKind::NumberPad);
  confirmButton(*view(), [this] { confirm(); });
}

void ZTTextPWDCheckViewController::confirm() {
  const std::string entry = field_->text();
  if (NSStringVerify::isEmpty(entry)) {
    KLORToast::showWithText(ui::localized("密码不能为空，请重新输入！"));
    field_->set_text("");
    return;
  }
  // Length is counted in characters, not bytes. Both the empty and the too-long case clear the
  // field and return without telling the delegate.
  if (characters(entry) > kMaxLength) {
    KLORToast::showWithText(ui::localized("密码长度错误，请重新输入！"));
    field_->set_text("");
    return;
  }
  if (matchesStoredSecret(entry)) {
    // On a match the field keeps its text; what happens next is up to the delegate.
    if (delegate) delegate->onTextPWDCheckResult(true, *this);
    return;
  }
  KLORToast::showWithText(ui::localized("密码不正确，请重新输入！"));
  field_->set_text("");
  // A wrong password clears the field first, then reports false to the delegate.
  if (delegate) delegate->onTextPWDCheckResult(false, *this);
}

void ZTGeustruePWDCheckViewController::init_views() {
  ZTBaseViewController::init_views();
  set_hides_back_button(!isShowBackButton);
  view()->set_background_color(ui::Color::white());
  field_ = entryField(*view(), "请绘制手势密码");
  field_->set_keyboard(ui::KeyboardKind::NumberPad);
  confirmButton(*view(), [this] {
    const std::string points = field_->text();
    // The field is cleared before the check, so it is empty whatever the outcome.
    field_->set_text("");
    patternFinished(points);
  });
}

void ZTGeustruePWDCheckViewController::patternFinished(const std::string& points) {
  // An entry of fewer than kMinPoints characters only shows a toast; the delegate hears nothing.
  if (characters(points) < kMinPoints) {
    KLORToast::showWithText(ui::localized("至少连接4个点，请重新绘制！"));
    return;
  }
  if (matchesStoredSecret(points)) {
    if (delegate) delegate->onGeustruePWDCheckResult(true, *this);
    return;
  }
  KLORToast::showWithText(ui::localized("密码不正确，请重新绘制！"));
  if (delegate) delegate->onGeustruePWDCheckResult(false, *this);
}

}  // namespace pelora::app
