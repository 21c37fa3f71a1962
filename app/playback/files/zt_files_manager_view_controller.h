// The local files page of the side menu: the snapshots and recordings kept
// on the phone, by time (one grid with a header per day) or by type (a
// recordings tab and a snapshots tab on two horizontal pages). A tap opens
// a file in its viewer; in edit mode files are selected and shared,
// exported to the photo album or deleted. The viewers above the page send
// it their export, delete and share requests by notification.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/shell/zt_base_screens.h"
#include "app/playback/files/zt_files_manager_model.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/share/share_kit.h"

namespace pelora::app {

// The viewers' requests, each with the file under "fileBean" (a ZTFileBeanPtr).
inline constexpr const char* kNotificationExportFile = "exportFile";
inline constexpr const char* kNotificationDeleteFile = "deleteFile";
inline constexpr const char* kNotificationShareFile = "shareFile";
inline constexpr const char* kFileBeanKey = "fileBean";

// What the page sets on a viewer it opens (scenes "ZTPictureViewController"
// and "ZTVideoViewController"): the file, and for a snapshot the snapshots
// list. The viewers derive from it.
class ZTFileViewerPage {
 public:
  virtual ~ZTFileViewerPage() = default;
  ZTFileBeanPtr fileBean;
  ZTFileBeanList fileList;
};

class ZTFileMangerCollectionViewCell : public ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZTFileMangerCollectionViewCell";
  ZTFileMangerCollectionViewCell();
  std::shared_ptr<ui::ImageView> pictureImageView;
  std::shared_ptr<ui::ImageView> playImageView;
  std::shared_ptr<ui::Button> selectedButton;
  std::shared_ptr<ui::Label> timeLabel;
  ZTFileBeanPtr fileBean;
  void setCellWithIsEdit(bool isEdit, const ZTFileBeanPtr& fileBean);

 protected:
  void bounds_size_changed() override;
};

class ZTCollectionHeaderReusableView : public ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZTCollectionHeaderReusableView";
  ZTCollectionHeaderReusableView();
  std::shared_ptr<ui::Label> timeLabel;
  std::shared_ptr<ui::Label> todayLabel;
  // The group's day text and the moment of one of its files.
  void setDate(const std::string& date, double timestamp);

 protected:
  void bounds_size_changed() override;
};

class ZTCollectionFooterReusableView : public ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ZTCollectionFooterReusableView";
  ZTCollectionFooterReusableView() : ui::CollectionViewCell(kReuseIdentifier) {}
};

// "%04d/%02d/%02d" of the Gregorian day of a moment (seconds since 1970) in
// the device's time zone. Taken from the moment, not read back from the
// device calendar's day text, which in an era calendar has lost its era.
std::string gregorianDayText(double timestamp);
// Whether a "yyyy/MM/dd" day is today as the app counts days (the day of
// the moment four hours ago, in the device's calendar).
bool isTodayByAppRule(const std::string& date);

// Working modes.
inline constexpr int32_t kFileStyleByTime = 0;
inline constexpr int32_t kFileStylePictures = 1;
inline constexpr int32_t kFileStyleVideos = 2;

class ZTFilesManagerViewController : public ZTBaseHomeViewController,
                                     public ui::CollectionViewDataSource,
                                     public ui::CollectionViewDelegate,
                                     public ui::ShareDelegate {
 public:
  static constexpr double kBottomViewHeight = 49;
  ~ZTFilesManagerViewController() override;

  std::shared_ptr<ZTFilesManagerModel> fileModel;
  ZTDateOrderList fileByTimeArray;
  ZTFileBeanList fileByVideoArray;
  ZTFileBeanList fileByPictureArray;
  ZTFileBeanList fileSelectedArray;
  int32_t fileStyle = kFileStyleByTime;
  bool isEdit = false;
  bool isSequenceByStyle = false;

  // The scene's views.
  std::shared_ptr<ui::View> contentView, sequenceByTime, sequenceByStyle, bottomView, toolbar;
  std::shared_ptr<ui::CollectionView> timeColloectionView, playBackColloectionView, cameraColloectionView;
  std::shared_ptr<ui::ScrollView> scrollView;
  std::shared_ptr<ui::Button> styleButton, sequenceStyleButton, editButton, playBackButton, cameraButton;
  std::shared_ptr<ui::Button> bottomSelectedAllButton, bottomShareButton, bottomExportButton, bottomDeleteButton;
  std::shared_ptr<ui::Label> labelByTime, labelByVideo, labelByPicture;

  void onSequenceStyleButtonClick();
  void onEditButtonClick();
  void onPlaybackButtonClick();
  void onCameraButtonClick();
  void onSelectedAllButtonClick();
  void onShareButtonClick();
  void onExportButton();
  void onDeleteButton();
  void refreshLabel();
  void refreshView();
  // Whether the last load (or reload after a removal) has come back.
  bool loaded() const { return loaded_; }

  // Grids.
  int number_of_sections(ui::CollectionView& cv) override;
  int number_of_items(ui::CollectionView& cv, int section) override;
  std::shared_ptr<ui::CollectionViewCell> cell_for_item(ui::CollectionView& cv, ui::IndexPath ip) override;
  std::shared_ptr<ui::CollectionViewCell> supplementary_view(ui::CollectionView& cv, ui::SupplementaryKind kind,
                                                             int section) override;
  void did_select_item(ui::CollectionView& cv, ui::IndexPath ip) override;
  void did_scroll(ui::ScrollView& sv) override;
  void did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) override;
  void view_will_appear(bool animated) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  // Frames from the page's size (set again when the size changed).
  void layoutViews();
  // Shows the view in front and hides the one behind it.
  void showFrontView();
  void loadFile();
  void clearSelectedData();
  void exportFileList(const ZTFileBeanList& list);
  void removeFileList();
  void exportFile(const platform::Notification& n);
  void deleteFile(const platform::Notification& n);
  void shareFile(const platform::Notification& n);
  void openFile(const ZTFileBeanPtr& bean);
  ZTFileBeanPtr fileAt(ui::CollectionView& cv, ui::IndexPath ip) const;
  // Grids other than the working mode's take fresh copies before they show.
  void reloadAllGrids();

  bool loaded_ = false;
  ui::Size laidOutFor_;
  platform::Observation exportObserver_, deleteObserver_, shareObserver_;
};

// Registers the page's section "FilesManagerNavigationController".
void registerFilesScenes();

}  // namespace pelora::app
