// The picture viewer: the snapshots of the files page one at a time, a
// screen width each, swiped sideways; a picture zooms from 1 to 5 kept
// centred. Share goes through the share kit; export and delete are asked
// of the files page beneath, by notification, after a confirmation.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/foundation/shell/zt_base_screens.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/scroll_view.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/share/share_kit.h"

namespace pelora::app {

// One picture page, W wide and P high: the zoom area with the picture and
// the date line under it. Rebuilt for every picture it shows.
class ZTPictureTableViewCell : public ui::View, public ui::ScrollViewDelegate {
 public:
  static constexpr const char* kReuseIdentifier = "DMTableViewCell";
  std::shared_ptr<ui::ScrollView> scrollView;
  std::shared_ptr<ui::ImageView> pictureImageView;
  std::shared_ptr<ui::Label> dateLabel;

  // `frame` is the upright page (its width W, its height P).
  void setCellWithFrame(const ui::Rect& frame, const ZTFileBeanPtr& bean);

  ui::View* view_for_zooming(ui::ScrollView&) override { return pictureImageView.get(); }
  void did_zoom(ui::ScrollView& sv) override;
};

// "%04d/%02d/%02d %02d:%02d:%02d" of a moment in the Gregorian calendar of
// the device's zone, to the whole second.
std::string pictureDateText(double timestamp);

class ZTPictureViewController : public ZTBaseViewController,
                                public ZTFileViewerPage,
                                public ui::ScrollViewDelegate,
                                public ui::ShareDelegate {
 public:
  static constexpr double kToolbarHeight = 49;
  ~ZTPictureViewController() override;

  int32_t currentIndex = 0;
  // The pager: one page per picture, a page width apart.
  std::shared_ptr<ui::ScrollView> _tableView;
  std::shared_ptr<ui::View> toolbar;
  std::shared_ptr<ui::Button> shareButton, exportButton, deleteButton;
  std::shared_ptr<ui::AlertView> exportAlert, deleteAlert;

  void onShareButtonClick();
  void onExportButtonClick();
  void onDeleteButtonClick();
  void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index);
  ZTFileBeanPtr getFileBeanWithIndex(int32_t index) const;
  // The page showing picture `index` now (none when it is not built).
  ZTPictureTableViewCell* pageAt(int32_t index) const;

  void did_scroll(ui::ScrollView& sv) override;
  void did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;

 private:
  double pageWidth() const;
  double pageHeight() const;
  // Builds the pages around the offset and drops the others.
  void layoutPages();
  void reloadPager();

  std::map<int32_t, std::shared_ptr<ZTPictureTableViewCell>> pages_;
};

// Registers the two viewers' scenes, "ZTPictureViewController" and
// "ZTVideoViewController".
void registerFileViewerScenes();

}  // namespace pelora::app
