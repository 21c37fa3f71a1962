// A remembered account's row in the login page's drop-down list: the account
// text, a button that chooses it and one that forgets it. The row tells its
// delegate, which it does not keep alive.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/scroll_view.h"
#include "platform/ui/lists/table_view.h"

namespace pelora::app {

inline constexpr const char* kUserInfoViewCellIdentifier = "userInfoViewCellIdetifier";

class ZTUserInfoViewCellDelegate {
 public:
  virtual ~ZTUserInfoViewCellDelegate() = default;
  virtual void deleteCellWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void selectCellWithIndexPath(ui::IndexPath indexPath) = 0;
};

class ZTUserInfoViewCell : public ui::TableViewCell {
 public:
  ZTUserInfoViewCell();

  std::shared_ptr<ui::ScrollView> scrollView;
  std::shared_ptr<ui::Label> accountLabel;
  std::shared_ptr<ui::Button> deleteButton;
  std::shared_ptr<ui::Button> selectButton;
  std::weak_ptr<ZTUserInfoViewCellDelegate> delegate;
  ui::IndexPath indexPath{};

  void setCellWithDelegate(std::weak_ptr<ZTUserInfoViewCellDelegate> d, ui::IndexPath ip, const std::string& labelText);
  void onDeleteButtonClick();
  void onSelectButtonClick();

 protected:
  void layout_subviews() override;
};

}  // namespace pelora::app
