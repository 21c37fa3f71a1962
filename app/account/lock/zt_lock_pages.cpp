/*
 * Pages that choose the app lock and check it. The protection page offers no lock, a digit
 * password or a pattern. Each set-up page asks for the new secret twice, stores it through
 * storeLock (secret before type) and returns to the first settings page in the stack. The pattern
 * page keeps its two steps in isFirstStep and firstPassword and shows the first pattern in a small
 * preview pad above the large one. The check pages read the stored value at load_data, test each
 * entry through opens, which can replace a legacy value, and report the result to their delegate.
 */
#include "app/account/lock/zt_lock_pages.h"

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_lock_secret.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// The lock's secret and its type both live in the app's shared settings store.
platform::Settings& settings() { return ZTAppStorage::sharedInstance().store(); }

void toast(const char* text) { KLORToast::showWithText(ui::localized(text)); }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a multi-byte character
// counts once: "12" gives 2, and "1é" gives 2 although it is 3 bytes.
size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Stores a new lock: the secret first, so that a type is never left
// pointing at a secret that could not be made.
bool storeLock(int type, const std::string& secret) {
  // On failure nothing is written, so the type and any earlier secret stay as they were.
  if (!ZTLockSecret::store(settings(), secret)) {
    PELORA_LOG_ERROR("app lock: no secret could be made; the lock stays as it was");
    toast("密码设置失败！");
    return false;
  }
  saveInteger(settings(), kPasswordType, type);
  return true;
}

// Whether the entry opens the lock read at view load; an older build's
// unsalted value that matches is replaced by the salted form at once.
bool opens(std::string& stored, const std::string& entry) {
  // An empty stored value never opens, whatever the entry.
  if (stored.empty() || !ZTLockSecret::matches(entry, stored)) return false;
  // The value is replaced only when the one read at load is still what settings hold and a new
  // secret could be stored. stored then follows settings, so later checks on this page compare
  // against the new form. If storing fails, the legacy value keeps working.
  if (ZTLockSecret::isLegacy(stored) && settings().string(kPasswordMD5String) == stored &&
      ZTLockSecret::store(settings(), entry))
    stored = settings().string(kPasswordMD5String);
  return true;
}

// Back to the first settings page of the stack; when there is none, one
// level back if asked.
void popToOptionPage(ui::ViewController& page, bool oneLevelWhenAbsent) {
  ui::NavigationController* nav = page.navigation_controller();
  if (!nav) return;
  // Pops to the lowest option page in the stack, dropping every page above it, including the
  // set-up pages.
  for (const auto& vc : nav->view_controllers()) {
    if (dynamic_cast<ZTOptionPageBase*>(vc.get())) {
      nav->pop_to(vc.get(), true);
      return;
    }
  }
  // The protection page's no-lock choice passes false and stays where it is; going back and a
  // successful set-up pass true.
  if (oneLevelWhenAbsent) nav->pop(true);
}

double pageWidth(ui::ViewController& page) { return page.view()->bounds().width(); }

std::shared_ptr<ui::Label> heading(ui::View& parent, double y, const std::string& text, ui::Color colour) {
  // Spans the parent less a 20-point margin on each side; the tag lets other code find it.
  auto label = std::make_shared<ui::Label>(ui::Rect{20, y, parent.bounds().width() - 40, 30});
  label->set_text(text);
  label->set_text_color(colour);
  label->set_alignment(ui::TextAlignment::Center);
  label->set_font(ui::Font::system(17));
  label->set_tag(kLockTitleLabelTag);
  parent.add_subview(label);
  return label;
}

// A secure digit field on the number pad with the page as its delegate.
std::shared_ptr<ui::TextField> digitField(ui::View& parent, double y, const std::string& placeholder, int tag,
                                          ui::TextFieldDelegate* delegate) {
  // Inset 20 on each side like the heading, secure, and on the number pad.
  auto field = std::make_shared<ui::TextField>(ui::Rect{20, y, parent.bounds().width() - 40, 40});
  field->set_keyboard(ui::KeyboardKind::NumberPad);
  field->set_secure(true);
  field->set_placeholder(placeholder);
  field->set_border(1, ui::Color::rgb(0xd0, 0xd0, 0xd0));
  field->set_corner_radius(4);
  field->set_tag(tag);
  field->set_delegate(delegate);
  parent.add_subview(field);
  return field;
}

std::shared_ptr<ui::Button> okButtonIn(ui::View& parent, double y, std::function<void()> action) {
  const ui::Size size{parent.bounds().width() - 40, 44};
  auto button = std::make_shared<ui::Button>(ui::Rect{ui::Point{20, y}, size});
  button->set_title(ui::localized("确定"));
  button->set_title_color(theme::mainButtonTitleColor());
  UIButtonKLOR::setMainButtonBackgroundImages(*button);
  button->set_corner_radius(4);
  button->set_tag(kLockOkButtonTag);
  // The action is moved into the target closure, which keeps it for as long as the button holds
  // the target.
  button->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(button);
  return button;
}

// Typed input stops at six characters; a paste at the start may be longer
// and is then refused by the length check.
bool digitEditAllowed(ui::TextRange range) { return range.location < kLockDigitsMax; }

// The pattern pages draw on a dark ground so the white rings show.
ui::Color patternGround() { return UIColorKLOR::colorWithHexString("#25303b"); }

// Places a pad horizontally centred with its top at `y`.
void placePad(ui::View& parent, GesturePwdView& pad, double y) {
  // updateView first sizes the pad from its options, and centring then uses that size: on a
  // 320-wide page the default 230 pad sits at x 45 and the 38-wide preview at x 141.
  pad.updateView();
  pad.set_frame(ui::Rect{(parent.bounds().width() - pad.getViewWidth()) / 2, y, pad.getViewWidth(),
                         pad.getViewHeight()});
}

// Below the 30-high heading, which starts at 54.
constexpr double kLargePadTop = 96;
constexpr double kHeadingTop = 54;

}  // namespace

// ---- protection page -------------------------------------------------------

void ZTPasswordProtectionViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("密码保护"));
  view()->set_background_color(ui::Color::rgb(0xf2, 0xf2, 0xf2));
  const double width = pageWidth(*this);
  // Each choice is a full-width white row 48 high, with the rows at 20, 69 and 118, so a one-point
  // strip of the grey ground shows between them.
  auto choice = [&](double y, const char* text, int tag, void (ZTPasswordProtectionViewController::*action)()) {
    auto button = std::make_shared<ui::Button>(ui::Rect{0, y, width, 48});
    button->set_title(ui::localized(text));
    button->set_title_color(ui::Color::rgb(0x33, 0x33, 0x33));
    button->set_background_color(ui::Color::white());
    button->set_tag(tag);
    // Calls through the member pointer, so each row runs its own handler on this page.
    button->add_target(ui::ControlEvent::TouchUpInside, [this, action](ui::Control&) { (this->*action)(); });
    view()->add_subview(button);
    return button;
  };
  noneButton = choice(20, "不使用密码", kLockNoneButtonTag, &ZTPasswordProtectionViewController::onClickNoneBtn);
  textButton = choice(69, "数字密码", kLockTextButtonTag, &ZTPasswordProtectionViewController::onClickTextBtn);
  gestureButton = choice(118, "手势密码", kLockGestureButtonTag, &ZTPasswordProtectionViewController::onClickGestureBtn);
}

void ZTPasswordProtectionViewController::onClickNoneBtn() {
  // The secret is removed before the type is set to none.
  ZTLockSecret::remove(settings());
  saveInteger(settings(), kPasswordType, kPasswordTypeNone);
  popToOptionPage(*this, false);
}

void ZTPasswordProtectionViewController::onClickTextBtn() {
  if (auto* nav = navigation_controller()) nav->push(std::make_shared<ZTModifyTextPasswordViewController>(), true);
}

void ZTPasswordProtectionViewController::onClickGestureBtn() {
  if (auto* nav = navigation_controller()) nav->push(std::make_shared<ZTModifyGesturePasswordViewController>(), true);
}

void ZTPasswordProtectionViewController::onNavigationBackButtonClick() { popToOptionPage(*this, true); }

// ---- digit password ----------------------------------------------------------

void ZTModifyTextPasswordViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("数字密码"));
  view()->set_background_color(ui::Color::white());
  pwd1TextField = digitField(*view(), 30, ui::localized("请输入新密码"), kLockPwd1FieldTag, this);
  pwd2TextField = digitField(*view(), 80, ui::localized("请再次输入新密码"), kLockPwd2FieldTag, this);
  okButton = okButtonIn(*view(), 150, [this] { onClickOkButton(); });
}

bool ZTModifyTextPasswordViewController::should_change(ui::TextField&, ui::TextRange range, const std::string&) {
  return digitEditAllowed(range);
}

bool ZTModifyTextPasswordViewController::should_return(ui::TextField& field) {
  // The first field's key moves on to the second; the second's is "done".
  if (&field == pwd1TextField.get())
    pwd2TextField->become_first_responder();
  else
    onClickOkButton();
  return true;
}

void ZTModifyTextPasswordViewController::onClickOkButton() {
  const std::string a = pwd1TextField->text();
  const std::string b = pwd2TextField->text();
  // The checks run in order and stop at the first failure: empty, then too long, then mismatch.
  // Only the first field is length-checked; a different second field fails the mismatch check.
  if (NSStringVerify::isEmpty(a)) {
    toast("新密码不能为空，请重新输入！");
    pwd1TextField->set_text("");
    return;
  }
  if (characters(a) > kLockDigitsMax) {
    toast("新密码长度错误，请重新输入！");
    pwd1TextField->set_text("");
    return;
  }
  // A mismatch clears both fields; the earlier failures clear only the first.
  if (a != b) {
    toast("密码输入不一致，请重新输入！");
    pwd1TextField->set_text("");
    pwd2TextField->set_text("");
    return;
  }
  // storeLock shows its own failure message, and the page stays open.
  if (!storeLock(kPasswordTypeText, b)) return;
  toast("数字密码设置成功！");
  popToOptionPage(*this, true);
}

// ---- pattern -----------------------------------------------------------------

GesturePwdOptions ZTModifyGesturePasswordViewController::previewOptions(const std::string& pattern) {
  // Touches are off. A ring of 5 with a 1.5 border and 1.5 gaps, each read as 1, gives a 38 by 38
  // pad.
  return {
      {kPwdOptionInitPassword, pattern},
      {kPwdOptionViewCanTouched, false},
      {kPwdOptionInCircleR, 2.0},
      {kPwdOptionOutCircleR, 5.0},
      {kPwdOptionOutCircleBorderWidth, 1.5},
      {kPwdOptionConnectLineWidth, 1.0},
      {kPwdOptionCircleHSpaceWidth, 1.5},
      {kPwdOptionCircleVSpaceWidth, 1.5},
  };
}

void ZTModifyGesturePasswordViewController::init_views() {
  ZTBaseViewController::init_views();
  set_title(ui::localized("手势密码"));
  view()->set_background_color(patternGround());
  // Set here as well as in startOver, so each new page begins on the first drawing.
  isFirstStep = true;
  titleLabel = heading(*view(), kHeadingTop, ui::localized("请绘制解锁图案"), ui::Color::white());
  maxPWDView = std::make_shared<GesturePwdView>();
  maxPWDView->setOptions({});
  maxPWDView->setDelegate(this);
  maxPWDView->set_tag(kLockMaxPadTag);
  view()->add_subview(maxPWDView);
  minPWDView = std::make_shared<GesturePwdView>();
  // The preview starts empty and shows the first pattern once it is drawn.
  minPWDView->setOptions(previewOptions(""));
  minPWDView->set_tag(kLockMinPadTag);
  view()->add_subview(minPWDView);
  layoutPads();
}

void ZTModifyGesturePasswordViewController::layoutPads() {
  // Runs after every setOptions on either pad, because setOptions resizes a pad from its current
  // origin and does not centre it.
  placePad(*view(), *minPWDView, 10);
  placePad(*view(), *maxPWDView, kLargePadTop);
}

void ZTModifyGesturePasswordViewController::onGesturePwdViewErrorSelect(GesturePwdView&) {
  toast("至少连接4个点，请重新绘制！");
  // A short pattern at either step restarts from the first drawing.
  startOver();
}

void ZTModifyGesturePasswordViewController::onGesturePwdViewSelected(GesturePwdView&, const std::string& password,
                                                                     int64_t) {
  if (isFirstStep) {
    firstPassword = password;
    isFirstStep = false;
    // The pad stopped taking touches when it reported, so resetting it lets the second drawing in.
    maxPWDView->resetView();
    titleLabel->set_text(ui::localized("再次绘制解锁图案"));
    minPWDView->setOptions(previewOptions(firstPassword));
    layoutPads();
    return;
  }
  secondPassword = password;
  // A mismatch restarts both steps and discards the first pattern.
  if (secondPassword != firstPassword) {
    toast("两次绘制图案不一致，请重新绘制！");
    startOver();
    return;
  }
  // A failed store also restarts from the first step.
  if (!storeLock(kPasswordTypeGesture, secondPassword)) {
    startOver();
    return;
  }
  toast("手势密码设置成功！");
  popToOptionPage(*this, true);
}

// Every failure comes back here: the first step, a cleared large pad and an empty preview.
void ZTModifyGesturePasswordViewController::startOver() {
  isFirstStep = true;
  maxPWDView->resetView();
  titleLabel->set_text(ui::localized("请绘制解锁图案"));
  minPWDView->setOptions(previewOptions(""));
  layoutPads();
}

// ---- check pages ---------------------------------------------------------------

void ZTTextPWDCheckViewController::init_views() {
  ZTTextPWDCheckPage::init_views();
  set_title(ui::localized("密码验证"));
  view()->set_background_color(ui::Color::white());
  heading(*view(), 30, ui::localized("请输入数字密码"), ui::Color::rgb(0x33, 0x33, 0x33));
  pwdTextField = digitField(*view(), 80, ui::localized("请输入密码"), kLockPwdFieldTag, this);
  okButton = okButtonIn(*view(), 150, [this] { onClickOKButton(); });
}

// Read once per load; opens may replace it with the new form.
void ZTTextPWDCheckViewController::load_data() {
  ZTTextPWDCheckPage::load_data();
  stored_ = settings().string(kPasswordMD5String);
}

bool ZTTextPWDCheckViewController::should_change(ui::TextField&, ui::TextRange range, const std::string&) {
  return digitEditAllowed(range);
}

bool ZTTextPWDCheckViewController::should_return(ui::TextField&) {
  onClickOKButton();
  return true;
}

// Empty and over-long entries are refused before any comparison, and the delegate hears nothing
// about them.
void ZTTextPWDCheckViewController::onClickOKButton() {
  const std::string entry = pwdTextField->text();
  if (NSStringVerify::isEmpty(entry)) {
    toast("密码不能为空，请重新输入！");
    pwdTextField->set_text("");
    return;
  }
  if (characters(entry) > kLockDigitsMax) {
    toast("密码长度错误，请重新输入！");
    pwdTextField->set_text("");
    return;
  }
  // The delegate may close this page while it hears the verdict.
  auto self = shared_from_this();
  // On success the field keeps its text. On failure the field is cleared before the delegate hears
  // false.
  if (opens(stored_, entry)) {
    if (delegate) delegate->onTextPWDCheckResult(true, *this);
    return;
  }
  toast("密码不正确，请重新输入！");
  pwdTextField->set_text("");
  if (delegate) delegate->onTextPWDCheckResult(false, *this);
}

void ZTGeustruePWDCheckViewController::init_views() {
  ZTGeustruePWDCheckPage::init_views();
  set_title(ui::localized("密码验证"));
  view()->set_background_color(patternGround());
  heading(*view(), kHeadingTop, ui::localized("请绘制解锁图案"), ui::Color::white());
  maxPWDView = std::make_shared<GesturePwdView>();
  maxPWDView->setOptions({});
  maxPWDView->setDelegate(this);
  maxPWDView->set_tag(kLockMaxPadTag);
  view()->add_subview(maxPWDView);
  placePad(*view(), *maxPWDView, kLargePadTop);
}

void ZTGeustruePWDCheckViewController::load_data() {
  ZTGeustruePWDCheckPage::load_data();
  stored_ = settings().string(kPasswordMD5String);
}

// Only the pad is cleared; a short pattern is not reported to the delegate as a failure.
void ZTGeustruePWDCheckViewController::onGesturePwdViewErrorSelect(GesturePwdView& view) {
  toast("至少连接4个点，请重新绘制！");
  view.resetView();
}

void ZTGeustruePWDCheckViewController::onGesturePwdViewSelected(GesturePwdView& view, const std::string& password,
                                                                int64_t) {
  // Holds a reference to this page across the delegate call, as the digit check page does.
  auto self = shared_from_this();
  if (opens(stored_, password)) {
    // The pad keeps the pattern and takes no touches.
    if (delegate) delegate->onGeustruePWDCheckResult(true, *this);
    return;
  }
  toast("密码不正确，请重新绘制！");
  // The pad is cleared and takes touches again before the delegate hears false.
  view.resetView();
  if (delegate) delegate->onGeustruePWDCheckResult(false, *this);
}

// ---- scenes --------------------------------------------------------------------

void registerLockScenes() {
  // Each page is registered under the storyboard its identifier maps to, with a factory that makes
  // a new page on every call.
  auto add = [](const std::string& id, ui::SceneRegistry::Factory make) {
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(id), id, std::move(make));
  };
  add("ZTPasswordProtectionViewController", [] { return std::make_shared<ZTPasswordProtectionViewController>(); });
  add("ZTTextPWDCheckViewController", [] { return std::make_shared<ZTTextPWDCheckViewController>(); });
  add("ZTGeustruePWDCheckViewController", [] { return std::make_shared<ZTGeustruePWDCheckViewController>(); });
}

}  // namespace pelora::app
