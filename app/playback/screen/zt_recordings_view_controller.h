// The playback screen: the picture of one channel's recordings over a time
// line that moves one recorded second per step while the recording plays.
// A request to play channel C from moment T searches C's recordings four
// hours on each side of T, draws them as spans on the time line, starts the
// recording that holds T (or the next one) through the record model, steps
// into the next recording and the next window when one ends, turns drags on
// the time line into a new start or a further search and re-reads the
// device's play time every 10 s. The frame holder is looked at 24 times a
// second and the video view gets each picture it has not had yet. A hung or
// vanished recorder only stops sending: a playback without a new picture for
// 3 s shows its loading cover over the last one and its time line holds
// until pictures come again; once the device is reported gone it ends with
// its failure's message.
//
// Opened from the side menu it shows a prompt until a channel arrives with
// "startPlayback"; the alarm-event list opens it with `isAlram`,
// `channelInfoBean` and `alarmTime` set before its view loads.
//
// Everything runs on the main thread (the search and the start too: the
// bridges block until the device answers). Pause, resume, speed and stop go
// through one serial queue of the screen, so they reach the device in the
// order they were asked for (a resume never overtakes its pause); the
// blocking stops and starts of the main thread wait there for what is
// queued. The play-time query of the re-sync goes to the global queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/pickers/zt_custom_date_picker_view.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/playback/mp4/zt_air_player_view.h"
#include "app/playback/record/zt_record_model.h"
#include "app/playback/timeline/zt_time_line_view.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/scroll_view.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

// The chooser's request: the channel under "bean" (a ZTChannelInfoRef) and
// the moment under "time" ("yyyy-MM-dd HH:mm:ss").
inline constexpr const char* kNotificationStartPlayback = "startPlayback";
inline constexpr const char* kStartPlaybackBeanKey = "bean";
inline constexpr const char* kStartPlaybackTimeKey = "time";
// Posted by the picture refresh on every tick that draws a picture.
inline constexpr const char* kNotificationImage = "imageNotification";
inline constexpr const char* kNoRecordingText = "该时间点没有录像";
// A playback that cannot go on, with the reason's code in place of %d.
inline constexpr const char* kPlaybackFailedText = "开始回放失败，错误码:%d";

class ZTRecordingsViewController : public ZTBaseHomeViewController,
                                   public ZTTimeLineViewDelegate,
                                   public ZTUICustomDatePickerViewDelegate,
                                   public ui::ScrollViewDelegate {
 public:
  ZTRecordingsViewController();
  ~ZTRecordingsViewController() override;

  // Where the devices of channels are found and the demo device's play
  // count is told; the app's device manager unless a test puts its own in.
  struct DeviceDirectory {
    std::function<ZTDeviceInfoRef(const std::string& deviceId)> lookup;
    std::function<void(const ZTChannelInfoRef&)> noPlaying;
  };
  static void setDeviceDirectory(DeviceDirectory directory);

  // Set by the opener before the view loads.
  ZTChannelInfoRef channelInfoBean;
  ZTDeviceInfoRef deviceInfoBean;
  bool isAlram = false;
  std::string alarmTime;

  // Where a picture goes: the player view, one I420 frame and its size.
  // Tests put a recorder here.
  using FrameSink = std::function<void(ZTAirPlayerView& playerView, const uint8_t* i420, int width, int height)>;
  FrameSink frameSink;

  // ---- search and time line ----
  std::vector<ZTFindData> videoRecordList;
  std::vector<ZTFindData> newRecordList;
  std::optional<ZTFindData> nextVideoRecord;
  tagSYRVEXTime startDate{}, endDate{};
  double zeroClock = 0;
  int32_t currentSpeed = ZTPlaybackSpeedNormal;
  bool isPause = false;
  bool isSearchAgain = false;
  bool isPanEnd = false;
  bool isLandSreen = false;
  std::optional<std::string> pauseTime;
  std::string replayTime;
  double stepLengthValue = 0;
  double timeLineInterval = 1;

  void startPlayback(const platform::Notification& n);
  void onSDKDeviceLoginNotification(const platform::Notification& n);
  void enterBackground(const platform::Notification& n);
  void enterForeground(const platform::Notification& n);

  void getRecordListWithTime(const std::string& time);
  void startReplaybackWithTime(const std::string& time);
  using SearchCompletion = std::function<void(const std::vector<ZTFindData>&)>;
  void queryVideoRecord(const tagSYRVEXTime& start, const tagSYRVEXTime& stop, double selectedTime, bool isFirst,
                        const SearchCompletion& compBlock);
  void getVideoRecordListWithNewList(const std::vector<ZTFindData>& list, bool isFirst);
  void timeToSpaceWithNewList(const std::vector<ZTFindData>& list);
  std::optional<ZTFindData> getFindDataWithSelectTime(double time);
  bool isNeedFindFileWithTime(double time) const;
  void startReplayWithSpeed(int32_t speed);
  // A drop's delayed start: the moment, the recording and whether the
  // moment lies inside it.
  void dragPlay(double toDate, const std::optional<ZTFindData>& info, bool isMiddle);
  void onFirstVideoImage();
  void startPlay();
  void updateRecordPlayer();
  void startTimeLineTimer();
  void timeLineTimerHander();
  // The window after the loaded one, then the recording after `played`
  // (the stop of the one that ended) in it.
  void searchNextWindowAfter(double played);
  void startProofread();
  void proofreadRecordPlayer();
  void pause();
  void resume();
  // The picture has stood still for the stall time while the time line ran:
  // the cover is up and the time line holds.
  bool isStalled() const { return isStalled_; }
  void initTime();
  void stepLength();
  void setInterVal();
  void onGraduationButtonClick();
  ZTChannelInfoRef getCurrentChannelInfoBean() const { return channelInfoBean; }
  // The cursor moment: the one under the reference line.
  double cursorDate() const;
  double xOffsetFromAbsDate(double date) const;

  void timeLineDrag(ZTTimeLineView& view, double increment, int state) override;
  void timeLineOffset(ZTTimeLineView& view, double xOffset) override;

  // ---- the controls under the picture ----
  // The labels of the speed codes 7 (1/4X) to 13 (16X).
  static const char* speedText(int32_t speed);
  void onPauseButtonClick();
  // One step slower; the slow button's action.
  void onPlayBackButtonClick();
  // One step faster; the fast button's action.
  void onSlowButtonClick();
  void setSpeed();
  void onCameraButtonClick();
  void onVideoButtonClick();
  void onSoundButtonClick();
  void onSearchButtonClick();
  void cancelDatePicker() override;
  void tureDatePickerWithTime(const std::string& time) override;
  // The snapshot's shutter, once a press; tests count it.
  std::function<void()> shutterPlayer;
  void hideLandView();
  void LandGestureRecognizer();
  void updateHideViewTimer();
  void onLeftNavButtonOnClick();
  void onRightNavButtonOnClick();
  void onAddRecordPlayerButtonOnclick();

  // ---- views and life cycle ----
  void initMainView();
  void setFrame();
  void setLandFrame();
  void view_will_appear(bool animated) override;
  void view_will_disappear(bool animated) override;
  bool should_autorotate() const override;
  unsigned supported_orientations() const override { return ui::kOrientationAllButUpsideDown; }
  ui::Orientation preferred_orientation_for_presentation() const override { return ui::Orientation::Portrait; }
  void will_rotate(ui::Orientation to, double duration) override;
  void will_animate_rotation(ui::Orientation to, double duration) override;
  void did_rotate(ui::Orientation from) override;
  void doubleTap();
  ui::View* view_for_zooming(ui::ScrollView&) override { return playerView.get(); }
  void did_zoom(ui::ScrollView& scrollView) override;
  // The side-menu pan does nothing here: the menu opens from its button.
  void addMenuGestureRecognizer() override {}

  ZTRecordModel* recoreModel() const { return recoreModel_.get(); }
  const std::vector<uint8_t>& displayData() const { return displayData_; }
  bool hasTimer(const std::shared_ptr<platform::Timer>& t) const { return t && t->valid(); }
  std::shared_ptr<platform::Timer> playerTimer, proofreadTimer, timeLineTimer, dragTimer, hideViewTimer;
  const std::shared_ptr<ui::AlertView>& wifiAlertView() const { return wifiAlertView_; }

  std::shared_ptr<ui::View> headView, bodyView, playerContain, buttonBgView, timeBgView, middleTimeView,
      middleLineView, bottomView1, bottomView2;
  std::shared_ptr<ui::Button> menuButton, chooserButton, zoomImageView, recordImageView, addButton,
      graduationButton, slowButton, pauseButton, pastButton, cameraButton, videoButton, searchButton, soundButton;
  std::shared_ptr<ui::Label> titleLabel, deviceLabel, addLabel, speedLabel, timeLabel, dateLabel;
  std::shared_ptr<ui::ScrollView> scrollView;
  std::shared_ptr<ZTAirPlayerView> playerView;
  // Over the picture while a playback's pictures have stopped coming.
  std::shared_ptr<ui::View> loadingCoverView;
  std::shared_ptr<ui::ImageView> loadingImageView;
  std::shared_ptr<ZTTimeLineView> timeLineView;
  std::shared_ptr<ui::ImageView> leftImageView, rightImageView, middleLineImageView;
  std::shared_ptr<ZTUICustomDatePickerView> datePickerView;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  std::weak_ptr<ZTRecordingsViewController> weakSelf();
  void onMain(std::function<void(ZTRecordingsViewController&)> work);
  // The played channel, its device record and the frame holder set for a
  // new request (the chooser's and the alarm's).
  void takeChannel(const ZTChannelInfoRef& channel);
  void resetZoom(double maximum);
  void stopTimer(std::shared_ptr<platform::Timer>& timer);
  void startHideTimer();
  // The end of a drag (also the re-handled one after a further search).
  void dragEnded(double h);
  // Empties the known recordings and the spans drawn for them.
  void clearRecordList();
  // Restarts the search at the labels' moment.
  void restartAtCursor();
  void refusedStart(int32_t code);
  // The controls' queue: `work` on the played channel (none: skipped), then
  // `then` on the main queue while the screen lives.
  void controlAsync(std::function<void(ZTRecordModel&, const ZTChannelInfoRef&)> work,
                    std::function<void(ZTRecordingsViewController&)> then = {});
  // Runs `work` here once everything queued before it has reached the device.
  void controlSync(const std::function<void()>& work);
  bool stopPlayback();
  void pausePlayback();
  // Resume, then the screen's speed, queued.
  void resumePlayback(std::function<void(ZTRecordingsViewController&)> then = {});
  // One speed step (-1 slower, +1 faster).
  void stepSpeed(int direction);
  // The snapshot, clip and sound guards: a channel, and one that plays.
  bool checkChannelPlaying();

  // Called on every refresh tick that runs: a new picture ends a stall;
  // none for the stall time while the time line runs begins one, and a
  // stall whose device is reported gone ends the playback.
  void watchForStall(bool newPicture);
  void endStall();
  void endLostPlayback();
  void layoutLoadingCover();

  platform::QueueRef controlQueue_;
  // The holder's count of the picture last given to the view.
  uint64_t shownPicture_ = 0;
  int32_t ticksWithoutPicture_ = 0;
  bool isStalled_ = false;
  std::shared_ptr<ZTRecordModel> recoreModel_;
  std::vector<uint8_t> displayData_;
  std::shared_ptr<ui::AlertView> wifiAlertView_;
  std::shared_ptr<ui::TapGestureRecognizer> landTap_;
  bool observingImage_ = false;
};

// Registers the screen ("ZTRecordingsViewController") and its section
// ("RecordingsNavigationController", the screen as its first page).
void registerRecordingsScenes();

}  // namespace pelora::app
