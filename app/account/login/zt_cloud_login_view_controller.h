// The cloud login page: account and password, the remembered accounts in a
// drop-down list under the account field, the service area, a one-time
// guide picture, and the way on to the sign-up and password-reset pages.
// The password leaves the page only as its MD5 digest; a remembered
// account logs in again with its remembered digest.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/login/zt_account_model.h"
#include "app/account/login/zt_user_info_view_cell.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class ZTDeviceInfoManager;

// Tags of the page's controls, for the test driver.
enum ZTCloudLoginTag {
  kCloudLoginAccountFieldTag = 9311,
  kCloudLoginPasswordFieldTag,
  kCloudLoginLoginButtonTag,
  kCloudLoginShowButtonTag,
  kCloudLoginAreaButtonTag,
  kCloudLoginForgotButtonTag,
  kCloudLoginSignUpButtonTag,
  kCloudLoginGuideTag,
  kCloudLoginListTag,
};

inline constexpr const char* kPasswordMask = "********";
// Edits that start at or beyond these positions (UTF-16 units) are refused.
inline constexpr size_t kAccountEditLimit = 64;
inline constexpr size_t kPasswordEditLimit = 20;
inline constexpr int kAccountListMaxRows = 5;

// The pages the login page leads to (sign-up, password reset) end where a
// login would have ended: they take the login page's next page.
class ZTCloudLoginFollowingPage {
 public:
  virtual ~ZTCloudLoginFollowingPage() = default;
  std::shared_ptr<ui::ViewController> nextViewController;
};

class ZTCloudLoginViewController : public ZTCloudLoginPage,
                                   public ZTUserInfoViewCellDelegate,
                                   public ui::TextFieldDelegate,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
 public:
  ~ZTCloudLoginViewController() override;

  // The device list a login fills; nullptr: the app's shared one.
  ZTDeviceInfoManager* manager = nullptr;

  std::shared_ptr<ui::TextField> accountTextField, passwordTextField;
  std::shared_ptr<ui::Button> areaButton, showButton, loginButton, forgotPasswordBtn, singUpBtn;
  std::shared_ptr<ui::View> accountView, passwordView, containerView;
  std::shared_ptr<ui::TableView> accountListTable;
  std::shared_ptr<ui::ImageView> guideView;
  // The guide's ring round the service-area button and its words below it.
  std::shared_ptr<ui::View> guideMark;
  std::shared_ptr<ui::Label> guideHint;
  std::shared_ptr<ui::ActionSheet> areaSheet;
  std::unique_ptr<ZTAccountModel> accountModel;
  std::vector<std::string> showArray;
  std::string usingPassword;
  bool isMD5 = false;
  // The gap between the account box's bottom and the password box's top.
  double accoutBottomContraint = -1;

  void onLoginButtonClick();
  void onShowAccountButtonClick();
  void onRightBarButtonClick();
  void actionSheetClickedButtonAtIndex(int index);
  void textFieldDidChange(ui::TextField& field);
  void updateArea();
  void showGuideView();
  void hideGuideView();
  // Puts the guide's ring round the service-area button.
  void placeGuideMark();
  void updateTableViewFrame();
  void updateAccountBottomConstraint();
  // Hands this page's next page to a sign-up or reset page about to open.
  void prepareForSegue(ui::ViewController& destination);

  // Rows.
  void deleteCellWithIndexPath(ui::IndexPath indexPath) override;
  void selectCellWithIndexPath(ui::IndexPath indexPath) override;
  // Fields.
  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;
  bool should_clear(ui::TextField& field) override;
  // The list.
  int number_of_rows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  void will_display_cell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath ip) override;

 protected:
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  void buildAccountList();
  void layoutBelowAccount();
  void setListShown(bool shown);
  // The remembered digest of `account` into the password state.
  void useRememberedPassword(const std::string& account);
  void followSegue(const std::string& identifier);
  void finishLogin();
};

// Registers the login page under "CloudLoginViewController" and as the first
// page of "CloudLoginNavigationController". Runs before the shell registers
// its stand-ins.
void registerCloudLoginScenes();

}  // namespace pelora::app
