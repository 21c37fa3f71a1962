// One window of the live grid: the picture surface, the loading and error
// covers, the plus sign of an empty window, the channel line, the recording
// and zoom marks, and the window's own digital zoom. Touches become requests
// to the live page (select, one window and back, drag, restart) and, while
// the page is in PTZ mode, PTZ commands sent straight to the device bridges:
// a long press steers towards the pressed ninth of the window, a pinch zooms
// or focuses. The page draws the pictures into `playerView` itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/device/zt_device_records.h"
#include "app/live/cell/zt_live_cell_bean.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/lists/scroll_view.h"

namespace pelora::app {

// PTZ command codes: the high byte the motion, the low byte (2 or 4) its direction.
enum ZTPtzCommand : int32_t {
  kPtzUp = 0x0402,
  kPtzDown = 0x0404,
  kPtzRight = 0x0502,
  kPtzLeft = 0x0504,
  kPtzUpLeft = 0x0702,
  kPtzDownLeft = 0x0704,
  kPtzUpRight = 0x0802,
  kPtzDownRight = 0x0804,
  kPtzZoomIn = 0x0302,
  kPtzZoomOut = 0x0304,
  kPtzFocusMinus = 0x0202,
  kPtzFocusPlus = 0x0204,
  kPtzStop = 0x0901,
};

// Tags the page finds a window's views by.
inline constexpr int kLivePlayerViewTag = 2;
inline constexpr int kLiveLoadingCoverTag = 1001;
inline constexpr int kLiveErrorCoverTag = 1002;
inline constexpr int kLiveErrorLabelTag = 1003;
// The white flash over the selected window while a snapshot is taken.
inline constexpr int kLiveShutterFlashTag = 1004;
inline constexpr const char* kLiveCellReuseIdentifier = "ZTLiveCollectionViewCell";

// The command a long press at `p` (cell coordinates) steers by, from the
// window cut into fifths of its whole-point width and height: two fifths
// left, one middle, two right (and the same for the rows). 0: none (the
// centre, an edge, or beyond the last whole fifth).
int32_t ptzCommandForPoint(ui::Point p, ui::Size cellSize);

class ZTLiveCollectionViewCellDelegate {
 public:
  virtual ~ZTLiveCollectionViewCellDelegate() = default;
  virtual void didSelectedCellWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void refreshCellWithIndexPath(ui::IndexPath indexPath) = 0;
  virtual void screenNumberTo1FromNumber(uint64_t number, ui::IndexPath indexPath) = 0;
  virtual void willDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) = 0;
  virtual void startDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) = 0;
  // Also when the platform cancels the press (its state says so), so the
  // page can put the window back.
  virtual void didDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) = 0;
};

class ZTLiveCollectionViewCell : public ui::CollectionViewCell, public ui::ScrollViewDelegate {
 public:
  // Where PTZ requests go: the window's channel and device (none when the
  // device is not known), the command, the speed and whether it is a stop.
  using PtzSender = std::function<void(const ZTChannelInfoRef& channel, const ZTDeviceInfoRef& device,
                                       int32_t command, int32_t speed, bool stop)>;
  // Finds a window's device by its id.
  using DeviceLookup = std::function<ZTDeviceInfoRef(const std::string& deviceId)>;

  ZTLiveCollectionViewCell();
  // The cell with its views and recognisers (what loading the layout file gives).
  static std::shared_ptr<ZTLiveCollectionViewCell> make();

  void cellSetDelegate(std::weak_ptr<ZTLiveCollectionViewCellDelegate> delegate, uint64_t screenNumbersState,
                       ui::IndexPath indexPath, ZTLiveCellRef liveCellBean, bool isShowPTZControl,
                       uint64_t currentScreenNumbersState);
  void setPtzArrowHidden(bool hidden);
  bool ptzArrowHidden() const { return ptzArrowHidden_; }
  void setPTZControlStyle(int32_t style) { PTZControlStyle_ = style; }
  int32_t PTZControlStyle() const { return PTZControlStyle_; }
  bool isSelected() const { return isSelected_; }
  void setIsSelected(bool s) { isSelected_ = s; }
  bool bPtzMoving() const { return bPtzMoving_; }

  const ZTLiveCellRef& liveCellBean() const { return liveCellBean_; }
  ui::IndexPath indexPath() const { return indexPath_; }
  int64_t index() const { return index_; }
  uint64_t screenNumberState() const { return screenNumberState_; }

  // Views.
  std::shared_ptr<ui::View> containView;
  std::shared_ptr<ui::ScrollView> scrollView;
  std::weak_ptr<ui::View> shadowView;
  std::shared_ptr<ui::View> playerView;
  std::shared_ptr<ui::View> coverView;
  std::shared_ptr<ui::ImageView> loadImageView;
  std::shared_ptr<ui::View> coverView3;
  std::shared_ptr<ui::Label> errorLabel;
  std::shared_ptr<ui::ImageView> addImageView;
  std::shared_ptr<ui::Label> infoLabel;
  std::shared_ptr<ui::Button> videoButton;
  std::shared_ptr<ui::Button> zoomButton;
  std::shared_ptr<ui::Button> microButton;
  std::shared_ptr<ui::View> ptzControlView;
  std::shared_ptr<ui::Button> ptzUpButton, ptzDownButton, ptzLeftButton, ptzRightButton;
  std::shared_ptr<ui::Button> ptzLeftUpButton, ptzLeftDownButton, ptzRightUpButton, ptzRightDownButton;

  // The recognisers (the page's drag reads the long press's locations).
  std::shared_ptr<ui::TapGestureRecognizer> singleTapRecognizer;
  std::shared_ptr<ui::TapGestureRecognizer> doubleTapRecognizer;
  std::shared_ptr<ui::LongPressGestureRecognizer> dragRecognizer;
  std::shared_ptr<ui::LongPressGestureRecognizer> ptzLongPressRecognizer;
  std::shared_ptr<ui::PinchGestureRecognizer> ptzPinchRecognizer;

  // Set by the page (tests record here); the defaults go to the bridges and
  // the device manager.
  PtzSender ptzSender;
  DeviceLookup deviceLookup;

  // Makes each new cell's picture surface; by default the GL renderer (a
  // plain view where none can be made). Headless tests, whose platform has
  // no OpenGL, put plain views in.
  using PlayerViewMaker = std::function<std::shared_ptr<ui::View>()>;
  static void setPlayerViewMaker(PlayerViewMaker maker);

  // Gesture actions.
  void singleTap();
  void doubleTap();
  void handleLongPress(ui::GestureRecognizer& g);
  void handleLongPressPtz(ui::GestureRecognizer& g);
  void handlePinchPress(ui::GestureRecognizer& g);
  void ptzStartWithCommand(int32_t command);
  void ptzStopWithCommand(int32_t command);

  // Scroll view delegate (the digital zoom).
  ui::View* view_for_zooming(ui::ScrollView&) override;
  void did_zoom(ui::ScrollView&) override;
  void did_scroll(ui::ScrollView&) override;

  // The pinch state all windows share (one pinch at a time).
  static bool pinchActive();
  static int32_t lastPinchCommand();
  static void resetSharedPinchState();

 protected:
  void bounds_size_changed() override;

 private:
  void build();
  void layoutViews();
  // 1 or 2: how many lines the name line needs for `text` in `room` points.
  int nameLinesFor(const std::string& text, double room) const;
  void nameTextChanged();
  bool ptzAllowed() const;
  ZTDeviceInfoRef deviceOfWindow() const;
  std::shared_ptr<ZTLiveCollectionViewCellDelegate> liveDelegate() const { return delegate_.lock(); }

  std::weak_ptr<ZTLiveCollectionViewCellDelegate> delegate_;
  ZTLiveCellRef liveCellBean_;
  ui::IndexPath indexPath_;
  int64_t index_ = 0;
  uint64_t screenNumberState_ = 4;
  int nameLines_ = 1;
  bool isSelected_ = false;
  bool ptzArrowHidden_ = false;
  int32_t PTZControlStyle_ = 3;
  bool bPtzMoving_ = false;
  std::shared_ptr<ui::View> shadowHolder_;  // the scroll view holds it; kept for the weak field's sake
};

}  // namespace pelora::app
