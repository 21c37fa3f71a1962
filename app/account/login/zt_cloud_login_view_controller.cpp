/*
 * Builds and runs the cloud account login page. It has an account box with a drop-down of
 * remembered accounts, a password box, the login button, links to sign-up and password reset, and
 * a service-area button with a one-time guide. init_views builds the controls, init_listener wires
 * both fields to the page, and load_data fills in the stored user, loads the remembered accounts
 * and shows the area. The page is the data source and delegate of the list and the delegate of its
 * cells; showArray holds the rows shown. isMD5 and usingPassword tell whether the password to send
 * is a remembered digest or typed text.
 */
#include "app/account/login/zt_cloud_login_view_controller.h"

#include <algorithm>
#include <cmath>

#include "app/account/login/zt_account_controls.h"
#include "app/account/login/zt_login_model.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/verify/zt_verify_input_util.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Height of every box, of the login button and of each list row.
constexpr double kBoxHeight = 44;
// The container's top in the page, below the service-area button: the list
// under the account box is placed in the page's coordinates by it.
constexpr double kContainerTop = 63;
// Scene identifiers that followSegue instantiates through ZTMultStoryboard.
constexpr const char* kSignUpScene = "ZTCloudSignUpViewController";
constexpr const char* kForgotPasswordScene = "ZTCloudForgotPasswordViewController";

// Uses the same border and white fill as accountTextField, so the login boxes match the other
// account forms.
std::shared_ptr<ui::View> box(const ui::Rect& frame) {
  auto v = std::make_shared<ui::View>(frame);
  v->set_border(0.5, ui::Color::rgb(225, 225, 225));
  v->set_background_color(ui::Color::white());
  return v;
}

}  // namespace

ZTCloudLoginViewController::~ZTCloudLoginViewController() {
  // The fields and the list outlive nothing of the page, but may be held a
  // moment longer by the view tree: they no longer ask the page.
  if (accountTextField) accountTextField->set_delegate(nullptr);
  if (passwordTextField) passwordTextField->set_delegate(nullptr);
  if (accountListTable) {
    accountListTable->set_data_source(nullptr);
    accountListTable->set_delegate(nullptr);
  }
}

// ---- set-up ------------------------------------------------------------------

void ZTCloudLoginViewController::init_views() {
  // The base page's set-up runs first.
  ZTCloudLoginPage::init_views();
  set_title(ui::localized("云账号登录"));
  ui::View& root = *view();
  root.set_background_color(ui::Color::rgb(242, 242, 242));
  const double w = root.bounds().width();

  // The menu or back button is the title bar's; the service area sits at the
  // page's top right, where its one-time guide rings it.
  areaButton = accountTextButton(root, {w - 130, 16, 122, 32}, ui::localized("中国服务区"), kCloudLoginAreaButtonTag,
                          [this] { onRightBarButtonClick(); });
  // The selected state shows the other area's title; updateArea selects it for any area other than
  // China.
  areaButton->set_title(ui::localized("International"), ui::kStateSelected);
  {
    // As wide as the longer area name needs ("China service area").
    double need = 122;
    // Trace: if the longer title measures 140.3 wide, need is ceil(140.3) + 8 = 149, and the frame
    // starts at w − 157, keeping 8 points to the right. A narrower title keeps the 122 minimum.
    for (unsigned state : {ui::kStateNormal, ui::kStateSelected})
      need = std::max(need, std::ceil(areaButton->font().measure(areaButton->title(state)).width) + 8);
    areaButton->set_frame({w - 8 - need, 16, need, 32});
  }
  // The button stays hidden until updateArea, called from load_data, shows it.
  areaButton->set_hidden(true);

  // The container fills the page below kContainerTop, and its boxes use its coordinates. The list
  // is added to the root view instead, which is why updateTableViewFrame adds kContainerTop.
  containerView = std::make_shared<ui::View>(ui::Rect{0, kContainerTop, w, root.bounds().height() - kContainerTop});
  root.add_subview(containerView);
  const double boxWidth = w - 40;
  accountView = box({20, 20, boxWidth, kBoxHeight});
  // The field stops short of the box's right end, leaving a 44-point square for showButton.
  accountTextField = std::make_shared<ui::TextField>(ui::Rect{10, 0, boxWidth - 10 - kBoxHeight, kBoxHeight});
  accountTextField->set_tag(kCloudLoginAccountFieldTag);
  accountTextField->set_clear_button(true);
  accountView->add_subview(accountTextField);
  showButton = accountTextButton(*accountView, {boxWidth - kBoxHeight, 0, kBoxHeight, kBoxHeight}, "▼", kCloudLoginShowButtonTag,
                          [this] { onShowAccountButtonClick(); });
  showButton->set_title("▲", ui::kStateSelected);
  containerView->add_subview(accountView);

  // A y of 0 is provisional; layoutBelowAccount sets the real positions of this box and of
  // everything below it.
  passwordView = box({20, 0, boxWidth, kBoxHeight});
  passwordTextField = std::make_shared<ui::TextField>(ui::Rect{10, 0, boxWidth - 20, kBoxHeight});
  passwordTextField->set_tag(kCloudLoginPasswordFieldTag);
  passwordTextField->set_placeholder("请输入密码");
  passwordTextField->set_secure(true);
  passwordTextField->set_clear_button(true);
  passwordView->add_subview(passwordTextField);
  containerView->add_subview(passwordView);

  loginButton = accountMainButton(*containerView, {20, 0, boxWidth, kBoxHeight}, "登录", kCloudLoginLoginButtonTag,
                                  [this] { onLoginButtonClick(); });
  forgotPasswordBtn = accountTextButton(*containerView, {20, 0, boxWidth / 2, 36}, "忘记密码?", kCloudLoginForgotButtonTag,
                                 [this] { followSegue(kForgotPasswordScene); });
  singUpBtn = accountTextButton(*containerView, {20 + boxWidth / 2, 0, boxWidth / 2, 36}, "注册账号",
                         kCloudLoginSignUpButtonTag, [this] { followSegue(kSignUpScene); });

  // The list must exist before updateAccountBottomConstraint reads its hidden state and frame. The
  // guide is built last, so it is added above every other subview.
  buildAccountList();
  updateAccountBottomConstraint();
  showGuideView();
}

void ZTCloudLoginViewController::buildAccountList() {
  accountListTable = std::make_shared<ui::TableView>();
  accountListTable->set_tag(kCloudLoginListTag);
  accountListTable->set_border(0.5, ui::Color::rgb(225, 225, 225));
  accountListTable->set_row_height(kBoxHeight);
  accountListTable->set_separator(true, ui::Color::rgb(200, 199, 204), ui::EdgeInsets{0, 0, 0, 0});
  accountListTable->register_cell(kUserInfoViewCellIdentifier, [] { return std::make_shared<ZTUserInfoViewCell>(); });
  accountListTable->set_data_source(this);
  accountListTable->set_delegate(this);
  accountListTable->set_hidden(true);
  // Added to the root view, not the container, so the open list can lie over the password box.
  view()->add_subview(accountListTable);
  updateTableViewFrame();
}

void ZTCloudLoginViewController::init_listener() {
  ZTCloudLoginPage::init_listener();
  // Both fields ask this page whether to allow edits and clears, and report every edit to
  // textFieldDidChange.
  for (const auto& field : {accountTextField, passwordTextField}) {
    field->set_delegate(this);
    field->add_target(ui::ControlEvent::EditingChanged,
                      [this](ui::Control& c) { textFieldDidChange(static_cast<ui::TextField&>(c)); });
  }
}

void ZTCloudLoginViewController::load_data() {
  ZTCloudLoginPage::load_data();
  const auto user = ZTAppStorage::sharedInstance().readUserInfo();
  // With no stored user, the account field starts empty.
  accountTextField->set_text(user ? user->username : "");
  accountModel = std::make_unique<ZTAccountModel>();
  // An unreadable or absent store reads as no remembered accounts.
  showArray = accountModel->readAccounts().value_or(std::vector<std::string>{});
  updateArea();
}

// ---- login ---------------------------------------------------------------------

void ZTCloudLoginViewController::onLoginButtonClick() {
  const std::string account = accountTextField->text();
  // A rejected account or password ends the tap without a request.
  if (!ZTVerifyInputUtil::verifyAccount(account)) return;
  if (!ZTVerifyInputUtil::verifyOldPassword(usingPassword, std::nullopt)) return;
  // The typed text is digested into the request only; the page keeps what
  // was typed, so a retry digests the same text again.
  const std::string password = isMD5 ? usingPassword : NSStringCoding::md5String32(usingPassword);
  KLORProgressHUD::showLoading();
  // The reply may come after the page is gone. Saving the account, sending the push token and
  // dismissing the loading indicator still run; only finishLogin needs the page.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ZTLoginModel(manager).loginWithAccount(
      account, password, progressHudErrorHandler, [weak, account, password](const KLORHttpResponse&) {
        // The digest that worked is remembered, and the account becomes the first entry of the
        // drop-down.
        ZTAccountModel().saveAccount(account, password);
        const std::string token = ZTAppStorage::sharedInstance().readPushToken();
        if (!token.empty()) ZTHttpApi::setMobileInfoWithMobileId(token, false, true, {}, {});
        KLORProgressHUD::dismiss();
        if (auto self = weak.lock()) static_cast<ZTCloudLoginViewController*>(self.get())->finishLogin();
      });
}

// A null nextViewController pops this page; otherwise the flow jumps to that page.
void ZTCloudLoginViewController::finishLogin() { finishAtNextViewController(*this, nextViewController); }

// ---- fields ----------------------------------------------------------------------

void ZTCloudLoginViewController::useRememberedPassword(const std::string& account) {
  // The remembered value is a digest already, so the login sends it unchanged.
  isMD5 = true;
  // An account that is not remembered, or whose value cannot be opened, gives an empty password
  // and an empty field.
  usingPassword = accountModel ? accountModel->readPasswordWithAccount(account).value_or("") : "";
  // The field shows a mask instead of the digest. Typing in it goes through textFieldDidChange,
  // which replaces usingPassword with the typed text.
  passwordTextField->set_text(usingPassword.empty() ? "" : kPasswordMask);
}

void ZTCloudLoginViewController::textFieldDidChange(ui::TextField& field) {
  if (&field == passwordTextField.get()) {
    isMD5 = false;
    // After a password edit, what is sent is the typed text, digested at login.
    usingPassword = field.text();
    return;
  }
  if (&field != accountTextField.get()) return;
  const std::string typed = field.text();
  setListShown(true);
  showArray.clear();
  // Matching is by substring: typing "138" lists every remembered account that contains "138".
  for (const std::string& a : accountModel->readAccounts().value_or(std::vector<std::string>{}))
    if (a.find(typed) != std::string::npos) showArray.push_back(a);
  // Only an exact single match fills in its remembered password. Any other edit clears the
  // password, so one account's digest is never sent for another account.
  if (showArray.size() == 1 && showArray.front() == typed) {
    useRememberedPassword(typed);
  } else {
    isMD5 = false;
    usingPassword.clear();
    passwordTextField->set_text("");
  }
  // An empty field, or one with no match, hides the list again straight after it was shown.
  if (typed.empty() || showArray.empty()) setListShown(false);
  updateTableViewFrame();
  updateAccountBottomConstraint();
  accountListTable->reload_data();
}

bool ZTCloudLoginViewController::should_change(ui::TextField& field, ui::TextRange range, const std::string&) {
  // An edit that starts at or beyond the limit is refused, so the text stops growing there; edits
  // earlier in the text still pass.
  if (&field == passwordTextField.get()) return range.location < kPasswordEditLimit;
  if (&field == accountTextField.get()) return range.location < kAccountEditLimit;
  return true;
}

bool ZTCloudLoginViewController::should_clear(ui::TextField& field) {
  // Clearing the password field also empties the remembered digest of the account now typed, which
  // stays in the list. Returning true lets the field clear.
  if (&field == passwordTextField.get() && accountModel)
    accountModel->deletePasswordWithAccount(accountTextField->text());
  return true;
}

// ---- the drop-down list -----------------------------------------------------------

void ZTCloudLoginViewController::setListShown(bool shown) {
  accountListTable->set_hidden(!shown);
  showButton->set_selected(shown);
}

void ZTCloudLoginViewController::onShowAccountButtonClick() {
  // Each toggle lists every remembered account again, undoing any filter left by typing.
  showArray = accountModel->readAccounts().value_or(std::vector<std::string>{});
  setListShown(!showButton->selected());
  updateTableViewFrame();
  updateAccountBottomConstraint();
  accountListTable->reload_data();
}

void ZTCloudLoginViewController::updateTableViewFrame() {
  const ui::Rect a = accountView->frame();
  // The list is at most kAccountListMaxRows rows tall; a longer showArray is cut to that height.
  const int rows = std::min(static_cast<int>(showArray.size()), kAccountListMaxRows);
  accountListTable->set_frame(
      {a.origin.x, a.origin.y + a.height() + kContainerTop, ui::Screen::bounds().size.width - 10, a.height() * rows});
}

void ZTCloudLoginViewController::updateAccountBottomConstraint() {
  accoutBottomContraint =
      accountListTable->hidden() ? -1 : accountListTable->frame().height() - 1;
  layoutBelowAccount();
}

// No layout engine here: the boxes under the account box follow the gap.
void ZTCloudLoginViewController::layoutBelowAccount() {
  const ui::Rect a = accountView->frame();
  // Trace with the list hidden: the password box is at 63, the login button at 63 + 74 = 137, and
  // the two links at 137 + 54 = 191.
  double y = a.origin.y + a.height() + accoutBottomContraint;
  passwordView->set_frame({a.origin.x, y, a.width(), kBoxHeight});
  y += kBoxHeight + 30;
  loginButton->set_frame({a.origin.x, y, a.width(), kBoxHeight});
  y += kBoxHeight + 10;
  forgotPasswordBtn->set_frame({a.origin.x, y, a.width() / 2, 36});
  singUpBtn->set_frame({a.origin.x + a.width() / 2, y, a.width() / 2, 36});
}

int ZTCloudLoginViewController::number_of_rows(ui::TableView&, int) { return static_cast<int>(showArray.size()); }

std::shared_ptr<ui::TableViewCell> ZTCloudLoginViewController::cell_for_row(ui::TableView& table, ui::IndexPath ip) {
  // If no cell is dequeued, or the dequeued one is of another type, a fresh cell is made.
  auto cell = std::dynamic_pointer_cast<ZTUserInfoViewCell>(table.dequeue_reusable_cell(kUserInfoViewCellIdentifier));
  if (!cell) cell = std::make_shared<ZTUserInfoViewCell>();
  // The cell gets only a weak reference to the page, so its buttons reach nothing once the page is
  // gone.
  std::weak_ptr<ZTUserInfoViewCellDelegate> self =
      std::dynamic_pointer_cast<ZTCloudLoginViewController>(shared_from_this());
  // A row past showArray gets empty text instead of a read out of range.
  cell->setCellWithDelegate(self, ip, ip.row < static_cast<int>(showArray.size()) ? showArray[ip.row] : "");
  return cell;
}

void ZTCloudLoginViewController::will_display_cell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath) {
  cell.set_separator_insets(ui::EdgeInsets{0, 0, 0, 0});
}

void ZTCloudLoginViewController::selectCellWithIndexPath(ui::IndexPath indexPath) {
  // A row reported after showArray shrank is ignored.
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(showArray.size())) return;
  const std::string account = showArray[indexPath.row];
  accountTextField->set_text(account);
  useRememberedPassword(account);
  setListShown(false);
  updateTableViewFrame();
  updateAccountBottomConstraint();
}

void ZTCloudLoginViewController::deleteCellWithIndexPath(ui::IndexPath indexPath) {
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(showArray.size())) return;
  const std::string account = showArray[indexPath.row];
  // The account is dropped from the rows shown and from the file, then the list shrinks and the
  // boxes below move up.
  showArray.erase(showArray.begin() + indexPath.row);
  accountModel->deleteAccount(account);
  updateTableViewFrame();
  updateAccountBottomConstraint();
  accountListTable->reload_data();
}

// ---- service area ----------------------------------------------------------------------

void ZTCloudLoginViewController::onRightBarButtonClick() {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The sheet is kept in areaSheet; its handler holds the page weakly and does nothing once the
  // page is gone.
  areaSheet = std::make_shared<ui::ActionSheet>(
      ui::localized("请选择服务区"), ui::localized("取消"), "",
      std::vector<std::string>{ui::localized("中国服务区"), ui::localized("International")}, [weak](ui::AlertView&, int index) {
        if (auto self = weak.lock()) static_cast<ZTCloudLoginViewController*>(self.get())->actionSheetClickedButtonAtIndex(index);
      });
  areaSheet->show();
}

void ZTCloudLoginViewController::actionSheetClickedButtonAtIndex(int index) {
  // Index 0 stores China and 1 stores International. Any other index changes nothing, but the
  // button and placeholder are still refreshed.
  if (index == 0)
    ZTAppStorage::sharedInstance().writeAppModel(kAppModelChina);
  else if (index == 1)
    ZTAppStorage::sharedInstance().writeAppModel(kAppModelInternational);
  updateArea();
}

void ZTCloudLoginViewController::updateArea() {
  const int32_t area = ZTAppStorage::sharedInstance().readAppModel();
  areaButton->set_selected(area != kAppModelChina);
  areaButton->set_hidden(false);
  // The placeholder hint depends on the stored area, so switching areas changes what the account
  // field asks for.
  accountTextField->set_placeholder(
      ui::localized(area == kAppModelChina ? "登录账号国内提示信息" : "登录账号国外提示信息"));
}

// ---- guide picture ---------------------------------------------------------------------

void ZTCloudLoginViewController::showGuideView() {
  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  // Once the flag is set, the guide is never built again. The flag is written before the guide
  // shows, so it appears once even if it is never dismissed.
  if (storage.readLoginServiceGuideFlag()) return;
  storage.writeLoginServiceGuideFlag(true);
  guideView = std::make_shared<ui::ImageView>(view()->bounds());
  guideView->set_tag(kCloudLoginGuideTag);
  // Without the picture, a semi-transparent black veil is shown instead.
  if (auto path = ZTPublicUtil::guideImagePathWithName("login_service@2x", "png"))
    guideView->set_image(ui::Image::from_file(*path));
  else  // still a visible veil that a tap takes away
    guideView->set_background_color(ui::Color::rgb(0, 0, 0, 0.4));
  guideView->set_user_interaction_enabled(true);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  // Either a tap or a pan anywhere on the guide hides it.
  tap->add_target([this](ui::GestureRecognizer&) { hideGuideView(); });
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  pan->add_target([this](ui::GestureRecognizer&) { hideGuideView(); });
  guideView->add_gesture_recognizer(tap);
  guideView->add_gesture_recognizer(pan);
  // The picture is the veil and its closing hint; the mark and its words are
  // put round the service-area button where the page placed it, so they point
  // at it on every screen size and whatever the header looks like.
  guideMark = std::make_shared<ui::View>();
  guideMark->set_border(2, ui::Color::white());
  guideMark->set_corner_radius(8);
  guideMark->set_user_interaction_enabled(false);
  guideView->add_subview(guideMark);
  guideHint = std::make_shared<ui::Label>();
  guideHint->set_text(ui::localized("点击这里选择服务区域"));
  guideHint->set_text_color(ui::Color::white());
  guideHint->set_font(ui::Font::system(16));
  guideHint->set_alignment(ui::TextAlignment::Right);
  guideHint->set_number_of_lines(0);
  guideView->add_subview(guideHint);
  view()->add_subview(guideView);
  placeGuideMark();
}

void ZTCloudLoginViewController::placeGuideMark() {
  if (!guideView || !guideMark) return;
  guideView->set_frame(view()->bounds());
  // The button's bounds are converted into the guide's coordinates, so the ring follows wherever
  // the button sits, including its widened frame.
  const ui::Rect button = areaButton->convert_rect_to(areaButton->bounds(), guideView.get());
  constexpr double kOutset = 5;
  guideMark->set_frame({button.x() - kOutset, button.y() - kOutset, button.width() + 2 * kOutset,
                        button.height() + 2 * kOutset});
  const double w = guideView->bounds().width();
  // The hint wraps within w − 40 and fits at most 200 points of height; it sits 12 points below
  // the ring.
  const ui::Size hint = guideHint->size_that_fits({w - 40, 200});
  guideHint->set_frame({20, guideMark->frame().max_y() + 12, w - 40, hint.height});
}

void ZTCloudLoginViewController::hideGuideView() {
  // The guide is only hidden; it stays in the view tree.
  if (guideView) guideView->set_hidden(true);
}

// ---- the pages it leads to ---------------------------------------------------------------

void ZTCloudLoginViewController::prepareForSegue(ui::ViewController& destination) {
  // Only following pages receive nextViewController, so a sign-up or reset ends where the login
  // would have ended.
  if (auto* following = dynamic_cast<ZTCloudLoginFollowingPage*>(&destination))
    following->nextViewController = nextViewController;
}

void ZTCloudLoginViewController::followSegue(const std::string& identifier) {
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(identifier);
  // If the identifier has no page, or this page has no navigation controller, nothing happens.
  if (!page || !navigation_controller()) return;
  prepareForSegue(*page);
  navigation_controller()->push(std::move(page), true);
}

// ---- scenes --------------------------------------------------------------------------------

void registerCloudLoginScenes() {
  // Registers two scenes under "Account": the page on its own, and the page inside its own
  // navigation controller named "CloudLoginNavigationController".
  ui::SceneRegistry::add("Account", "CloudLoginViewController",
                         [] { return std::make_shared<ZTCloudLoginViewController>(); });
  ui::SceneRegistry::add("Account", "CloudLoginNavigationController", [] {
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTCloudLoginViewController>(),
                                                        "CloudLoginNavigationController");
  });
}

}  // namespace pelora::app
