// The local video page: one MP4 recording of "Save" played by two players
// on the same file. The local MP4 model decodes the pictures, drawn 30
// times a second into the picture view; the platform's movie player, its
// picture hidden under a black mask, gives the end of playback and any
// sound track. Play and pause, a position slider, and share (e-mail),
// export and delete, which the files page beneath carries out on
// notification. In landscape the control bar shows on a tap for 3 s.
//
// Everything runs on the main thread, the model's calls included; the
// frame holder is the only state shared with the decoding thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/shell/zt_base_screens.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "app/playback/mp4/zt_air_player_view.h"
#include "app/playback/mp4/zt_mp4_model.h"
#include "platform/media/movie/movie_player.h"
#include "platform/runtime/loop/timer.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/slider.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/share/share_kit.h"

namespace pelora::app {

// "%02d:%02d:%02d" of a length in seconds, the hours counted modulo 24.
std::string videoLengthText(int64_t seconds);

class ZTVideoViewController : public ZTBaseViewController, public ZTFileViewerPage, public ui::ShareDelegate {
 public:
  // One packed I420 picture of the largest size the frame holder takes.
  static constexpr size_t kDisplayDataSize = 18874368;
  static constexpr double kSliderInterval = 1.0;
  static constexpr double kPlayerInterval = 1.0 / 30;
  static constexpr double kHideInterval = 3.0;
  static constexpr double kControlBarHeight = 164;
  static constexpr double kLandControlBarHeight = 98;

  // Makes each page's movie player (tests install a recording one); none
  // installed: the platform's player.
  using MoviePlayerMaker = std::function<std::unique_ptr<media::MoviePlayerBase>()>;
  static void setMoviePlayerMaker(MoviePlayerMaker maker);
  // Makes each page's picture view; none installed, or none made: the
  // zoomable GL view (a plain view where GL cannot be set up). Pictures are
  // drawn only into a ZTAirPlayerView.
  using PlayerViewMaker = std::function<std::shared_ptr<ui::View>()>;
  static void setPlayerViewMaker(PlayerViewMaker maker);

  ~ZTVideoViewController() override;

  std::string videoUrl;
  std::shared_ptr<ZTMp4Model> Mp4Model;
  std::unique_ptr<media::MoviePlayerBase> moviePlayer;
  bool isPlaying = false;
  std::shared_ptr<platform::Timer> sliderTimer, palyerTimer, hideTimer;
  std::shared_ptr<ui::AlertView> exportAlert, deleteAlert;

  std::shared_ptr<ui::View> headView, movieView, mask, playControlView, btnBgView, bottomView;
  std::shared_ptr<ui::Button> leftBarButton, playerButton, pauseButton, shareButton, exportButton, deleteButton;
  std::shared_ptr<ui::Label> titleLabel, startTimeLabel, endTimeLabel, dayTimeLabel;
  std::shared_ptr<ui::Slider> slider;
  std::shared_ptr<ui::ImageView> line;
  std::shared_ptr<ui::View> playerView;
  std::shared_ptr<ui::TapGestureRecognizer> tap;

  void playVideo();
  void pauseVideo();
  void updateSlider();
  void showElapsed();
  void updatePlayer();
  void onLeftBarButtonClick();
  void onPlayButtonClick();
  void onPauseButtonClick();
  void onSliderValueChange();
  void onShareButtonClick();
  void onExportButtonClick();
  void onDeleteButtonClick();
  void showExportAlert();
  void showDeletetAlert();
  void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index);
  void tapAction();
  void hidePlayControlView();
  void moviePlayerPlaybackDidFinish();
  void enterBackground();
  void enterForeground();
  void setFrame();
  void setLandFrame();

  // New pictures taken from the frame holder, and the size of the one shown.
  int64_t picturesTaken() const { return picturesTaken_; }
  int32_t shownWidth() const { return shownWidth_; }
  int32_t shownHeight() const { return shownHeight_; }

  void did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest& request) override;
  void view_will_appear(bool animated) override;
  void view_will_disappear(bool animated) override;
  bool should_autorotate() const override;
  unsigned supported_orientations() const override;
  ui::Orientation preferred_orientation_for_presentation() const override { return ui::Orientation::Portrait; }
  void will_rotate(ui::Orientation to, double duration) override;
  void will_animate_rotation(ui::Orientation to, double duration) override;

 protected:
  void init_data() override;
  void init_views() override;
  void init_listener() override;
  void load_data() override;

 private:
  void initMainView();
  void refreshButtons();
  void stopTimers();
  bool menuShowing() const;
  void cancelHideTimer();
  void stopControlBarAnimation(double alpha);

  std::unique_ptr<uint8_t[]> displayData_;
  // playerView when it is the GL view.
  ZTAirPlayerView* airPlayerView_ = nullptr;
  int32_t shownWidth_ = 0, shownHeight_ = 0;
  int64_t picturesTaken_ = 0;
  int32_t length_ = 0;
  bool barWasHidden_ = false;
  platform::Observation finishObserver_, backgroundObserver_, activeObserver_;
};

}  // namespace pelora::app
