// The live page: a head bar, the paged grid of window cells, a delete zone,
// page dots, the layout row and the tool bar, plus hidden panels that other
// parts of the page open. It shows the windows of one live model, starts and
// stops the current page's windows as it comes and goes, draws each window's
// newest picture 30 times a second and the selected window's rate once a
// second, and lays itself out for portrait and landscape.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/shell/zt_base_screens.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/zt_live_camera_list_delegate.h"
#include "app/live/page/zt_live_collection_view_cell.h"
#include "app/live/ptz/zt_ptz_panels.h"
#include "app/live/ptz/zt_ptz_preset_view.h"
#include "app/live/stream/zt_stream_define_data.h"
#include "app/live/stream/zt_stream_define_head_view.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/page_control.h"
#include "platform/ui/controls/slider.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

// Layout parameters of the grid by windows per page: n columns and rows,
// and r, the picture's width over its height.
struct ZTLiveGridShape {
  int n;
  double r;
};
ZTLiveGridShape liveGridShape(uint64_t screenNumbersState);

// The display buffer: as large as a window's three planes together.
inline constexpr size_t kLiveDisplayDataSize = 0x1200000;

class ZTLiveViewController : public ZTBaseHomeViewController,
                             public ui::CollectionViewDataSource,
                             public ui::CollectionViewDelegate,
                             public ZTLiveCollectionViewCellDelegate,
                             public ZTLiveCameraListViewControllerDelegate,
                             public ZTPTZPresetViewDelegate,
                             public ui::TextFieldDelegate {
 public:
  ZTLiveViewController();
  ~ZTLiveViewController() override;

  // Set by the opener before the page loads.
  std::vector<ZTChannelInfoRef> initialList;
  ZTChannelInfoRef alarmEventChannel;

  // Where a window's picture goes: the window's player view, one I420 frame
  // (Y, then U, then V) and its size. Tests put a recorder here.
  using FrameSink = std::function<void(ui::View& playerView, const uint8_t* i420, int width, int height)>;
  FrameSink frameSink;
  // The selected window's rate text and a window's device (the bridges and
  // the device manager unless a test puts its own in).
  std::function<std::string(const ZTChannelInfoRef&, const ZTDeviceInfoRef&)> streamDiagnosis;
  std::function<ZTDeviceInfoRef(const std::string&)> deviceLookup;

  // Appearance.
  void view_will_appear(bool animated) override;
  void view_will_disappear(bool animated) override;
  void playCurrentPage();
  void stopCurrentPage();

  // Layout.
  void initMainView();
  void setFrame();
  void setLandFrame();
  void reloadAllView();
  void refreshCollectionViewSize();
  void refreshPageControlWithScreenNumberState(uint64_t n);
  void updateScreenButtonSelectedWithScreenNumberState(uint64_t n);
  void refreshPlayerViewWithCurrentPage(int64_t page);
  void updateRemindViewFrameWithOriginY(double y);

  // Refresh.
  void updatePlayer();
  void updateRate();
  void showRemindView();
  void hideRemindView();
  void resetRemindView();
  // The one-time guide overlays (drag-to-delete and PTZ): shown at most once
  // per installation, never in landscape; a tap or a pan hides them.
  void showDeleteGuideView();
  bool showPTZGuideView();
  void hideDeleteGuideView();
  void hidePTZGuideView();

  // Notification handlers.
  void onSDKDeviceLoginNotification(const platform::Notification& n);
  void onPTZControlErrorNotification(const platform::Notification& n);
  void onLiveStreamEndedNotification(const platform::Notification& n);
  // A window's device stream `handle` ended under it: its recording ends
  // (the user is told what came of it) and the window plays again.
  void liveStreamEnded(int32_t handle);
  void beginBackgroundTaskNotification(const platform::Notification& n);
  void enterForegroundNotification(const platform::Notification& n);
  void enterBackgroundNotification(const platform::Notification& n);

  // What other screens put in: each changes the model, then redraws the
  // page; a bind or an addition is kept as the temporary layout.
  void bindChannelInfoWithIndex(const ZTChannelInfoRef& channel, int32_t index) override;
  void addChannelInfoList(const std::vector<ZTChannelInfoRef>& channels) override;
  void addFavoritesBean(const ZTFavoritesBean& favorites) override;
  // Opens the camera chooser for one window.
  void pushVideoCameraControllerWithClickIndex(int32_t index);
  std::vector<ZTChannelInfoRef> oldCameraList;

  // The favourites name field and the frame around it.
  bool should_return(ui::TextField& field) override;
  bool should_change(ui::TextField& field, ui::TextRange range, const std::string& replacement) override;
  bool should_begin_editing(ui::TextField& field) override;
  void did_end_editing(ui::TextField& field) override;

  // The answers to the delete-favourites and the mobile-data alerts.
  void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index);
  // Asks whether the shown favourites group goes ("取消", "确定").
  void showDeleteCollectAlertView();
  const std::shared_ptr<ui::AlertView>& deleteCollectAlertView() const { return deleteCollectAlertView_; }

  // Rotation.
  bool should_autorotate() const override;
  unsigned supported_orientations() const override { return ui::kOrientationAllButUpsideDown; }
  ui::Orientation preferred_orientation_for_presentation() const override { return ui::Orientation::Portrait; }
  void will_rotate(ui::Orientation to, double duration) override;
  void will_animate_rotation(ui::Orientation to, double duration) override;
  void did_rotate(ui::Orientation from) override;
  bool prefersStatusBarHidden() const { return isLandSreen; }

  // Grid data source and layout.
  int number_of_items(ui::CollectionView&, int section) override;
  std::shared_ptr<ui::CollectionViewCell> cell_for_item(ui::CollectionView&, ui::IndexPath ip) override;
  ui::Size size_for_item(ui::CollectionView&, ui::IndexPath) override;
  ui::EdgeInsets inset_for_section(ui::CollectionView&, int) override { return ui::EdgeInsets{1, 1, 1, 1}; }

  // Window cells.
  void didSelectedCellWithIndexPath(ui::IndexPath indexPath) override;
  void refreshCellWithIndexPath(ui::IndexPath indexPath) override;
  void screenNumberTo1FromNumber(uint64_t number, ui::IndexPath indexPath) override;
  void willDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) override;
  void startDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) override;
  // An end or a cancel by the platform; a cancelled press is put back like
  // a drop on no window.
  void didDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) override;
  // The first window, in list order, whose cell is on screen, is not `cell`
  // and contains `point` (grid coordinates); -1 none.
  int64_t indexOfPoint(ui::Point point, const ui::CollectionViewCell* cell) const;
  void dushbinOpenView();
  void dushbinCloseView();
  // The selected window's cell; none when it is not on screen.
  ZTLiveCollectionViewCell* selectCell() const;
  bool isDragging() const { return dragCell_ != nullptr; }

  // Paging and layouts.
  void did_end_decelerating(ui::ScrollView& scrollView) override;
  void onScreen4ButtonClick();
  void onScreen9ButtonClick();
  void onScreen16ButtonClick();
  // Changes the windows per page 0.05 s later, on the main queue.
  void screenButtonClickOfCommonWithScreenNumberState(uint64_t n);

  // ---- tool bar, head bar, layout-row and banner buttons (zt_live_tool_bar.cpp) ----
  // Guards of the tool-bar buttons, each run only while its button is off.
  // True (blocked) after the toast "请选中通道" when no bound window is selected.
  bool checkSelectCellEmpty();
  // True when the selected window's cell is on screen and shows video; else
  // false after the toast (a loading or failed window, or none).
  bool checkLiveSelectCell();
  void onCameraButtonClick();
  void onVideoButtonClickWithButton(ui::Button& button);
  void onSoundButtonClickWithButton(ui::Button& button);
  void onPTZButtonClick();
  // Opens or closes the stream menu (only the empty-window guard: it opens
  // for a loading window too; a window whose device is not in the list counts
  // as empty, since the menu shows that device's streams).
  void onStreamButtonClick();
  void onAlarmOutButtonClick();
  void onLeftBarButtonClick();
  void onRightBarButtonClick();
  void onRememberButtonClick();
  void onCollectButtonClick();
  void onOkInCollectionViewClick();
  void onCancelCollectionViewClick();
  void changeStreamViewShow();
  void closeViewAction();
  void onDimmingButtonClickWithSelected(bool selected);
  // The brightness panel's slider sets the screen's brightness.
  void sliderValueChange();
  // The buttons follow the selected window and `playStyle`; restarts the hide timer.
  void updateBarStatus();
  // The stream menu's buttons follow the selected window (menu open only).
  void updateStreamStatus();
  // Landscape only: the bar hides 3 s after the last call.
  void startHideBottomTabBarTimer();
  void hideBottomTabBar();
  bool hasHideBottomTabBarTimer() const;
  void did_scroll(ui::ScrollView& scrollView) override;
  // Opens the alarm-output panel (zt_live_page_alarm_out.cpp, below). The
  // stream menu's pair (`playStyle` 3 and 0) is further below.
  virtual void showAlarmOutSelectView();
  // The shutter of a snapshot (our own short sound).
  std::function<void()> shutterPlayer;
  // A snapshot also shows: the selected window flashes white and fades
  // (a desktop without sound, or with it muted, still sees the shutter).
  void flashShutter();
  static constexpr double kShutterFlashSeconds = 0.3;

  // ---- stream menu and the user-defined stream sheet (zt_live_page_stream.cpp) ----
  // Opens the menu after reading the selected window's stream settings
  // (blocking, behind the loading indicator); closes it.
  void showStreamView();
  void hideStreamView();
  // The selected window's device, or none (no window, no channel, or a device
  // not in the list).
  ZTDeviceInfoRef selectedWindowDevice() const;
  void onstreamButton1Click();
  void onstreamButton2Click();
  void onstreamButton3Click();
  void onstreamButton4Click();
  // Restarts the selected window with stream type 1, 2 or 3; the type is
  // kept only when the restarted window plays it.
  void actionStreamButton(ui::Button& button, int32_t streamType);
  void getUserDefineDataFromModel();
  void setUserDefineDataFromModel();
  bool updateUserDefineStreamData();
  void refreshUserDefineFrameRate();
  void userDefineStreamView();
  // Writes the sheet's values in the background (a copy taken here).
  void okAction();
  void cancelAction();
  void selectCellWithIndexPath(ui::IndexPath indexPath);
  void refreshSection(ui::Button& button);
  void scrollToHeader(int section);
  std::shared_ptr<ui::View> markView, selectSheetView;
  std::shared_ptr<ui::TableView> defineTableView;
  std::shared_ptr<ZTStreamDefineHeadView> _defineHeadView;
  ZTStreamDefineData streamDefine;  // option lists, open sections, shown and edited values
  class StreamSheetTable;
  std::shared_ptr<StreamSheetTable> streamSheetTable_;
  void initStreamMenuActions();

  // State.
  ZTLiveModel* liveModel() const { return liveModel_.get(); }
  uint64_t screenNumbersState = 4;
  uint64_t oldNumberState = 4;
  int32_t playStyle = 0;
  int32_t PTZControlStyle = 3;
  bool isLandSreen = false;
  bool isPlaying() const { return isPlaying_.load(); }
  bool isShowPTZDirectionView = false;
  int64_t count = 0;
  bool isclosed = false;
  double closeTime = 0;
  int64_t _oldLocalCellIndex = -1;
  ui::Point startPoint, originPoint;
  bool hasPlayTimer() const { return _playTimer != nullptr; }
  bool hasRateTimer() const { return _rateTimer != nullptr; }
  const std::shared_ptr<ui::AlertView>& wifiAlertView() const { return wifiAlertView_; }

  // Views.
  std::shared_ptr<ui::View> headView;
  std::shared_ptr<ui::Button> leftBarButton, rightBarButton;
  std::shared_ptr<ui::Label> titleLabel;
  std::shared_ptr<ui::View> bgCollectionView;
  std::shared_ptr<ui::CollectionView> collectionView;
  std::shared_ptr<ui::View> deleteView;
  std::shared_ptr<ui::ImageView> deleteImageView;
  std::shared_ptr<ui::PageControl> pageControl;
  std::shared_ptr<ui::View> bottomView;
  std::shared_ptr<ui::Button> screenButton_4, screenButton_9, screenButton_16, remenberButton, collectionButton;
  std::shared_ptr<ui::ScrollView> bottomTabBar;
  std::shared_ptr<ui::Button> cameraButton, videoButton, ptzButton, streamButton, soundButton, alarmOutButton;
  std::shared_ptr<ui::ImageView> arrowImageView;
  std::shared_ptr<ui::View> remindView;
  std::shared_ptr<ui::ImageView> deleteGuideView, PTZGuideView;
  std::shared_ptr<ui::Label> remindLabel;
  std::shared_ptr<ui::Button> changeButton, closeButton;
  std::shared_ptr<ui::View> favortiesView, favBgView;
  std::shared_ptr<ui::Label> favortiesLabel;
  std::shared_ptr<ui::TextField> favortiesTextField;
  std::shared_ptr<ui::Button> favortiesButtonCancel, favortiesButtonOk;
  std::shared_ptr<ui::View> streamView;
  std::shared_ptr<ui::Button> streamButton1, streamButton2, streamButton3, streamButton4;
  std::shared_ptr<ui::ImageView> imageViewSeparte1, imageViewSeparte2;
  std::shared_ptr<ui::View> highView;
  std::shared_ptr<ui::Slider> slider;

  // The bar height (49 pt on the 480 pt screen, else 70) and the bottom area (two bars).
  double barHeight() const;

  // ---- the alarm-output panel (zt_live_page_alarm_out.cpp): the outputs of
  // the selected window's channel, each with a switch written to the device
  // at once, in a panel that slides up over a dimmed backdrop. The list is
  // read from the device on every reload of its table (opening, rotation).
  void loadAlarmOutView();
  void dismissAlarmOutSelectView();
  // After a rotation: the panel's new frames and the list read again; no
  // effect without a panel.
  void reloadRotationAlarmOutView();
  // The backdrop's tap: closes the panel when it falls outside it.
  void removeAlarmOutViewAction(ui::GestureRecognizer& tap);
  void alarmOutCancelAction();
  // The panel's views, owned by the view tree (the backdrop holds the rest).
  std::weak_ptr<ui::View> alarmOutBgView, alarmOutView;
  std::weak_ptr<ui::Label> alarmOutTitleLabel;
  std::weak_ptr<ui::ImageView> imageViewSeparte, cancelSeparte;
  std::weak_ptr<ui::TableView> alarmOutTableView;
  std::weak_ptr<ui::Button> cancelButton;
  // The rows shown, read with the table's last reload.
  std::vector<std::shared_ptr<ZTAlarmOutBean>> _chlAlarmOutList;
  class AlarmOutPanelTable;
  std::shared_ptr<AlarmOutPanelTable> alarmOutPanelTable_;

  // ---- PTZ mode (zt_live_page_ptz.cpp): one window with its direction
  // marks, the PTZ tool bar, the zoom/focus strip whose plus and minus move
  // the camera while held, and the preset picker.
  virtual void showSuperPTZView();
  virtual void hideSuperPTZView();
  void onPTZZoomClick();
  void onPTZFocusClick();
  void onPTZPresetClick();
  void onPTZAddZoomClickDown();
  void onPTZCunBackZoomClickDown();
  void onPTZAddZoomClickUp();
  void onPTZCunBackZoomClickUp();
  // Tap variants: the move, then its stop 0.5 s later (wired to no button).
  void onPTZAddZoomClick();
  void onPTZCunBackZoomClick();
  void ptzStartWithCmd(int32_t cmd);
  void ptzStop();
  void getPresetWithNumber(int64_t presetNumber) override;
  void ptzCancelBtnClicked() override;
  void quitSubPtzMode();
  void AllPTZButtonGrayed();
  void hideAllPTZView();
  void hidePTZZoomView();
  void hidePTZPresetView();
  int32_t currentPtzCmd = 0;
  bool ptzMoving() const { return ptzMoving_; }
  bool hasPtzTimer() const { return ptzTimer != nullptr; }
  std::shared_ptr<platform::Timer> ptzTimer;
  std::shared_ptr<ui::TapGestureRecognizer> _tapQuitPtzSubMode;
  std::shared_ptr<ZTPTZZoomView> PTZZoomView;
  std::shared_ptr<ZTPTZToolView> PTZToolView;
  std::shared_ptr<ZTPTZPresetView> presetView;
  std::shared_ptr<ui::Button> PTZButtonZoom, PTZButtonFocus, PTZButtonPreset, PTZAddButton, PTZCutDownButton;
  std::shared_ptr<ui::ImageView> PTZZoomViewBackgroundImageView;
  std::shared_ptr<ui::Label> zoomFocusLabel;
  // Where the panel's moves and stops go (the bridges unless a test records them).
  ZTLiveCollectionViewCell::PtzSender ptzSender;
  void initPTZViews();
  bool ptzMoving_ = false;  // a move was sent and its stop not yet

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  // The stream types' names as the windows' labels show them (empty for no
  // type): made once per page in the desktop's language, so the 30 Hz step
  // compares against them without building texts.
  const std::string& shownTypeName(int32_t type) const;
  std::string typeNames_[4];
  void reloadStreamView1();
  void reloadStreamView2();
  // The menu for three types when the selected window's channel has a third
  // stream or the window plays the fluent one (a device may serve it without
  // reporting a third stream): the type that plays always has its button.
  // Else the menu for two.
  void layOutStreamMenu();
  void startPlayTimer();
  void scheduleHideRemindView();
  ZTLiveCollectionViewCell* cellAt(int64_t item) const;
  std::weak_ptr<ZTLiveViewController> weakSelf();
  void onMain(std::function<void(ZTLiveViewController&)> work);

  // The drop of a finished drag, run on the main queue.
  void dropDraggedCell(const std::shared_ptr<ZTLiveCollectionViewCell>& cell, bool cancelled);
  // Moves the dragged window to the latest pointer position not yet shown,
  // with the delete zone's look and the drop target's highlight.
  void applyDragMove();

  std::shared_ptr<ZTLiveModel> liveModel_;
  std::shared_ptr<ZTLiveCollectionViewCell> dragCell_;  // the window being dragged
  // The pointer's latest place during a drag (grid coordinates), until the
  // display step moves the window there; and the delete zone's look shown
  // (open or closed) since the drag began, none yet.
  std::optional<ui::Point> dragPointer_;
  std::optional<bool> deleteZoneShownOpen_;
  std::vector<ZTLiveCellRef> pageWindows_;  // the display step's copy of the page, storage kept
  std::atomic<bool> isPlaying_{false};  // the page's windows were started and not stopped since
  bool playWanted_ = false;             // main thread: a start was asked for and no stop since
  platform::QueueRef playQueue_ = platform::make_serial_queue("live page play");
  std::shared_ptr<platform::Timer> _playTimer;
  std::shared_ptr<platform::Timer> _rateTimer;
  std::shared_ptr<platform::Timer> hideRemindTimer_;
  std::vector<uint8_t> _displayData;
  std::shared_ptr<ui::AlertView> wifiAlertView_;
  std::shared_ptr<ui::AlertView> deleteCollectAlertView_;
  bool observing_ = false;
  std::shared_ptr<platform::Timer> hideBottomTabBarTimer_;
  void initToolBarListeners();
  void placeRemindViewAbove(double bottomHeight);
};

// Registers the live page ("ZTLiveViewController") and its section
// ("LiveNavigationController", the live page as its first page) with the
// storyboards the app's table names for them.
void registerLiveScenes();
// The live section opened on `channels`, as the add-device page opens it
// with a new device's channels.
std::shared_ptr<ZTBaseNavigationController> liveSectionWithChannels(std::vector<ZTChannelInfoRef> channels);

}  // namespace pelora::app
