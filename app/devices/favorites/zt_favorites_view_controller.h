// The side menu's favourites pages: the user's groups (add, rename, delete),
// one group's channels (delete, and an edit button that adds channels) and
// the camera tree that chooses the channels to add, in which the group's own
// channels cannot be ticked. Only the user's groups are shown here; the live
// page's saved layouts are the live model's.
//
// Main thread only; the store calls are synchronous.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/live/cameralist/zt_camera_list_view_controller.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/lists/table_view.h"

namespace pelora::app {

inline constexpr const char* kFavoritesSection = "FavoritesNavigationController";
inline constexpr const char* kFavoritesChannelScene = "ZTFavoritesChannelViewController";
inline constexpr const char* kFavoritesCameraListScene = "ZTFavoritesCameraListViewController";
// Posted by the favourites chooser with {"checkBoxArray": the chosen channels}.
inline constexpr const char* kGetFavoritesNotification = "getFavroites";

// Where the favourites pages read and write (the app's shared ones for what
// is left null).
struct ZTFavoritesStores {
  ZTFavoritesDao* favorites = nullptr;
  ZTFavoritesChannelDao* favoritesChannels = nullptr;
  ZTDeviceInfoManager* devices = nullptr;
  ZTChannelInfoManger* channels = nullptr;
  ZTFavoritesStores resolved() const;
};

class ZTFavoritesTableViewCellDelegate {
 public:
  virtual ~ZTFavoritesTableViewCellDelegate() = default;
  virtual void seletedCellWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void longPressCellWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void deleteMethodsWithIndexPath(ui::IndexPath indexPath) = 0;
};

// A group's or a channel's row: a tap opens a group, a long press renames
// it, the delete button deletes either.
class ZTFavoritesTableViewCell : public ui::TableViewCell {
 public:
  static constexpr double kRowHeight = 50;
  static constexpr int kDeleteButtonTag = 7113;

  explicit ZTFavoritesTableViewCell(std::string reuseIdentifier);

  std::shared_ptr<ui::Label> nameLabel;
  std::shared_ptr<ui::Button> deleteButton;
  ZTFavoritesTableViewCellDelegate* delegate = nullptr;
  ui::IndexPath indexPath{0, 0};
  bool isChannel = false;

  void setCellWithDelegate(ZTFavoritesTableViewCellDelegate* d, ui::IndexPath ip, bool channel);
  void tap();
  void longPress(ui::GestureRecognizer& recognizer);
  void onDeleteButtonClick();

 protected:
  void layout_subviews() override;

 private:
  void awakeFromNib();
};

class ZTFavoritesViewController : public ZTBaseHomeViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate,
                                  public ZTFavoritesTableViewCellDelegate,
                                  public ui::TextFieldDelegate {
 public:
  static constexpr int kAddButtonTag = 7114;

  ZTFavoritesStores stores;
  std::vector<ZTFavoritesBean> list;
  bool isEdit = false;
  int32_t selectedIndex = 0;
  std::shared_ptr<ui::View> toastView;
  std::shared_ptr<ui::TableView> favTableView;
  std::shared_ptr<ui::TextField> nameTextField;
  std::shared_ptr<ui::View> favBgView;
  std::shared_ptr<ui::Button> trueButton, cancelButton;

  ~ZTFavoritesViewController() override;

  void onAddButtonClick();
  void onCancelButtonClick();
  void onTrueButtonClick();
  void addFavoritesWithName(const std::string& name);
  void modifyFavoritesWithIndex(int32_t index, const std::string& name);
  void deleteFavoritesWithIndex(int32_t index);
  void jumpFavoritesChannelViewControllerWithIndex(int32_t index);

  int number_of_rows(ui::TableView&, int) override { return static_cast<int>(list.size()); }
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  void seletedCellWithIndexPath(ui::IndexPath ip) override;
  void longPressCellWithIndexPath(ui::IndexPath ip) override;
  // Asks "确认删除？" first, as the app's other deletes do; "是" deletes the
  // group the row showed when it was pressed, wherever it is by then.
  void deleteMethodsWithIndexPath(ui::IndexPath ip) override;
  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;
  void did_begin_editing(ui::TextField& field) override;
  void did_end_editing(ui::TextField& field) override;

 protected:
  void init_views() override;
  void load_data() override;

 private:
  void hideNameBox();
};

class ZTFavoritesChannelViewController : public ZTBaseViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate,
                                         public ZTFavoritesTableViewCellDelegate {
 public:
  static constexpr int kEditButtonTag = 7115;

  ZTFavoritesStores stores;
  std::optional<ZTFavoritesBean> favorites;
  std::vector<ZTFavoritesChannelBean> dataList;
  std::shared_ptr<ui::TableView> devTableView;

  ~ZTFavoritesChannelViewController() override;

  void onEditButtonClick();
  void deleteFavoritesChannelWithIndex(int32_t index);
  void getCheckBox(const platform::Notification& notification);
  void addFavoritesChannelList(const std::vector<ZTFavoritesChannelBean>& channels);
  std::vector<ZTFavoritesChannelBean> favoritesChannelListFromChannelInfoList(
      const std::vector<ZTChannelInfoRef>& channels);
  static std::vector<ZTChannelInfoRef> channelInfoListFromFavoritesChannelList(
      const std::vector<ZTFavoritesChannelBean>& channels);

  int number_of_rows(ui::TableView&, int) override { return static_cast<int>(dataList.size()); }
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView&, ui::IndexPath ip) override;
  void seletedCellWithIndexPath(ui::IndexPath) override {}
  void longPressCellWithIndexPath(ui::IndexPath) override {}
  void deleteMethodsWithIndexPath(ui::IndexPath ip) override { deleteFavoritesChannelWithIndex(ip.row); }

 protected:
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  platform::Observation observer_;
};

class ZTFavoritesCameraListViewController : public ZTCameraListViewController {
 public:
  static constexpr int kSaveButtonTag = 7116;
  std::shared_ptr<ui::View> conTainerView;

  void onSaveButtonClick();
  void view_did_appear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void view_did_load() override;
};

// Registers "FavoritesNavigationController", "ZTFavoritesChannelViewController"
// and "ZTFavoritesCameraListViewController".
void registerFavoritesScenes();

}  // namespace pelora::app
