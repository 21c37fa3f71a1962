/*
 * Plays one recorded video file on its own page with two players side by side. A movie player is
 * opened on the file's URL, and its end notification resets the page; a stream model decodes
 * frames, which are copied under the decoder's lock and drawn into an air player view at each
 * player tick. init_data opens both players and reads the length, initMainView builds the views,
 * and setFrame or setLandFrame lays them out for the current orientation. playVideo and pauseVideo
 * keep isPlaying, the buttons and the two repeating timers in step. Export and delete ask first,
 * then post notifications carrying the file bean.
 */
#include "app/playback/viewer/zt_video_view_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/playback/viewer/zt_file_viewer_common.h"
#include "platform/media/icons/icons.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/screens/status_bar.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

constexpr double kStatusBar = 20;       // T: the status bar above the header
// Side of every square button; iconOf draws the icon inside it, smaller by an inset on each edge.
constexpr double kButtonSide = 49;
// Width of the portrait strip that holds the pause button in its middle third.
constexpr double kStripWidth = 216;
// Width of the landscape strip at the bottom left; the share, export and delete row starts where
// it ends.
constexpr double kLandStripWidth = 196;
constexpr double kFadeSeconds = 0.5;
// Opacity of the landscape control bar and its strips; tapAction also restores the bar to this
// value.
constexpr double kBarAlpha = 0.8;

// A function-local static, so it exists before first use; while it is empty, init_data builds a
// plain media::MoviePlayer.
ZTVideoViewController::MoviePlayerMaker& moviePlayerMaker() {
  static ZTVideoViewController::MoviePlayerMaker maker;
  return maker;
}

// When set and returning a view, initMainView uses that view as the picture view instead of
// building one.
ZTVideoViewController::PlayerViewMaker& playerViewMaker() {
  static ZTVideoViewController::PlayerViewMaker maker;
  return maker;
}

// The icon fills the button less the inset on every side: inset 10 gives 29 by 29, inset 3 gives
// 43 by 43.
ui::Image iconOf(const char* name, double inset) {
  const double side = kButtonSide - 2 * inset;
  return media::icon(name, {side, side});
}

std::shared_ptr<ui::Label> makeLabel(double fontSize, ui::TextAlignment alignment) {
  auto label = std::make_shared<ui::Label>();
  label->set_font(ui::Font::system(fontSize));
  label->set_alignment(alignment);
  label->set_background_color(ui::Color::clear());
  return label;
}

// Null-safe and it clears the pointer, so calling it again on the same timer does nothing.
void invalidate(std::shared_ptr<platform::Timer>& timer) {
  if (!timer) return;
  timer->invalidate();
  timer = nullptr;
}

}  // namespace

// Formats seconds as hours, minutes and seconds with two digits each: 3725 gives "01:02:05". A
// negative count shows as "00:00:00".
std::string videoLengthText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

void ZTVideoViewController::setMoviePlayerMaker(MoviePlayerMaker maker) { moviePlayerMaker() = std::move(maker); }
void ZTVideoViewController::setPlayerViewMaker(PlayerViewMaker maker) { playerViewMaker() = std::move(maker); }

// ---- loading --------------------------------------------------------------------------------

void ZTVideoViewController::init_data() {
  ZTBaseViewController::init_data();
  const std::string path = fileBean ? fileBean->path : std::string();
  videoUrl = "file://" + path;
  Mp4Model = ZTMp4Model::init();
  // A file the stream player cannot open shows no picture; the movie player
  // still plays it and still ends it.
  (void)Mp4Model->openFile(path);
  // Target of the frames copied in updatePlayer, which checks every frame against kDisplayDataSize
  // before copying.
  displayData_ = std::make_unique<uint8_t[]>(kDisplayDataSize);
  moviePlayer = moviePlayerMaker() ? moviePlayerMaker()() : std::make_unique<media::MoviePlayer>();
  (void)moviePlayer->open(videoUrl);
  // initMainView reads length_ for the slider's range and the end label, so this must run before
  // the views are built.
  length_ = media::media_duration_seconds(path);
}

void ZTVideoViewController::init_views() {
  ZTBaseViewController::init_views();
  initMainView();
}

void ZTVideoViewController::initMainView() {
  ui::View& root = *view();
  root.set_background_color(ui::Color::black());

  headView = std::make_shared<ui::View>();
  headView->set_background_color(theme::barColor());
  leftBarButton = std::make_shared<ui::Button>();
  leftBarButton->set_image(media::icon("btn_navigation_back", {24, 24}));
  headView->add_subview(leftBarButton);
  titleLabel = std::make_shared<ui::Label>();
  titleLabel->set_text(ui::localized("视频"));
  titleLabel->set_text_color(ui::Color::white());
  titleLabel->set_font(ui::Font::bold_system(14));
  titleLabel->set_alignment(ui::TextAlignment::Center);
  titleLabel->set_background_color(ui::Color::clear());
  headView->add_subview(titleLabel);
  root.add_subview(headView);

  // The movie player's own view: it shows no picture here, so the mask and
  // the picture view cover a black area.
  movieView = std::make_shared<ui::View>();
  movieView->set_background_color(ui::Color::black());
  root.add_subview(movieView);
  mask = std::make_shared<ui::View>();
  mask->set_background_color(ui::Color::black());
  root.add_subview(mask);
  // Falls back first to an air player view, then to a plain view when that cannot be created.
  if (playerViewMaker()) playerView = playerViewMaker()();
  if (!playerView) {
    if (auto gl = ZTAirPlayerView::create(ui::Rect{0, 0, 1, 1}))
      playerView = gl;
    else
      playerView = std::make_shared<ui::View>();
  }
  // Null unless the picture view is an air player view; updatePlayer then still takes frames but
  // draws none.
  airPlayerView_ = dynamic_cast<ZTAirPlayerView*>(playerView.get());
  root.add_subview(playerView);
  playerButton = std::make_shared<ui::Button>();
  playerButton->set_image(media::icon("play_narmal_big", {60, 60}));
  root.add_subview(playerButton);

  playControlView = std::make_shared<ui::View>();
  slider = std::make_shared<ui::Slider>();
  slider->set_range(0, length_);
  slider->set_value(0);
  playControlView->add_subview(slider);
  startTimeLabel = makeLabel(10, ui::TextAlignment::Left);
  startTimeLabel->set_text("00:00:00");
  playControlView->add_subview(startTimeLabel);
  endTimeLabel = makeLabel(10, ui::TextAlignment::Right);
  endTimeLabel->set_text(videoLengthText(length_));
  playControlView->add_subview(endTimeLabel);
  btnBgView = std::make_shared<ui::View>();
  btnBgView->set_background_color(ui::Color::clear());
  pauseButton = std::make_shared<ui::Button>();
  btnBgView->add_subview(pauseButton);
  playControlView->add_subview(btnBgView);
  dayTimeLabel = makeLabel(10, ui::TextAlignment::Left);
  dayTimeLabel->set_text_color(ui::Color::black());
  // Shows the file's creation moment, or an empty text with no file bean.
  dayTimeLabel->set_text(fileBean ? fileMomentText(fileBean->creationTimestamp, "%04d-%02d-%02d %02d:%02d:%02d", "") : "");
  playControlView->add_subview(dayTimeLabel);

  bottomView = std::make_shared<ui::View>();
  shareButton = std::make_shared<ui::Button>();
  exportButton = std::make_shared<ui::Button>();
  deleteButton = std::make_shared<ui::Button>();
  // Only the selected-state background is set here; the foreground images depend on orientation
  // and are set by the layout methods.
  for (auto* b : {&shareButton, &exportButton, &deleteButton}) {
    (*b)->set_background_image(media::icon("live_button_selected", {kButtonSide, kButtonSide}), ui::kStateSelected);
    bottomView->add_subview(*b);
  }
  line = std::make_shared<ui::ImageView>();
  line->set_image(media::icon("share_line"));
  line->set_content_mode(ui::ContentMode::ScaleToFill);
  bottomView->add_subview(line);
  playControlView->add_subview(bottomView);
  root.add_subview(playControlView);

  // The first layout follows the orientation at build time; later rotations call these again from
  // will_animate_rotation.
  if (ui::is_landscape(ui::StatusBar::orientation()))
    setLandFrame();
  else
    setFrame();
}

void ZTVideoViewController::setFrame() {
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();
  // Header height is the 44-point bar plus the status bar: 64.
  const double headBottom = 44 + kStatusBar;
  headView->set_hidden(false);
  line->set_hidden(false);
  headView->set_frame({0, 0, W, headBottom});
  leftBarButton->set_frame({0, kStatusBar, 44, 44});
  titleLabel->set_frame({(W - 80) / 2, kStatusBar, 80, 44});

  // The movie area runs from 10 below the header to the control bar's reserved height, never
  // negative: on a 568-point-high screen it is 74 down and 330 high.
  const ui::Rect movie{0, headBottom + 10, W, std::max(0.0, H - 115 - 49 - 10 - headBottom)};
  movieView->set_frame(movie);
  mask->set_frame(movie);
  // The picture keeps a fixed 1.149 width-to-height shape centred in the movie area: about 278.5
  // high on a 320-wide screen.
  const double pictureHeight = W / 1.149;
  playerView->set_frame({movie.min_x(), movie.mid_y() - pictureHeight / 2, W, pictureHeight});
  playerButton->set_frame({movie.mid_x() - 30, movie.mid_y() - 30, 60, 60});

  const double barW = W, barH = kControlBarHeight;
  playControlView->set_frame({0, movie.max_y(), barW, barH});
  playControlView->set_background_color(ui::Color::rgb(247, 247, 247));
  playControlView->set_alpha(1);
  slider->set_frame({0, 0, barW, 50});
  startTimeLabel->set_frame({8, 33, 45, 21});
  endTimeLabel->set_frame({barW - 50, 33, 45, 21});
  for (auto* l : {&startTimeLabel, &endTimeLabel}) (*l)->set_text_color(ui::Color::rgb(85, 85, 85));
  btnBgView->set_frame({(barW - kStripWidth) / 2, 33 + 21 - 5, kStripWidth, kButtonSide});
  btnBgView->set_background_color(ui::Color::clear());
  btnBgView->set_alpha(1);
  // Centres the pause button in the strip's middle third: 72 wide thirds give x = 72 + 11.5 =
  // 83.5.
  pauseButton->set_frame({kStripWidth / 3 + (kStripWidth / 3 - kButtonSide) / 2, 0, kButtonSide, kButtonSide});
  pauseButton->set_image(iconOf("play", 10));
  pauseButton->set_image(iconOf("pause", 10), ui::kStateSelected);
  dayTimeLabel->set_frame({8, barH - 70, 150, 21});
  dayTimeLabel->set_hidden(false);

  bottomView->set_frame({0, barH - kButtonSide, W, kButtonSide});
  bottomView->set_background_color(ui::Color::white());
  bottomView->set_alpha(1);
  const char* icons[3][2] = {{"share_two_1", "share_two_2"}, {"export_1", "export_2"}, {"delete_two_1", "delete_two_2"}};
  std::shared_ptr<ui::Button>* buttons[3] = {&shareButton, &exportButton, &deleteButton};
  // Each button is centred in a third of the width: on 320 points the x positions are about 28.8,
  // 135.5 and 242.2.
  for (int i = 0; i < 3; ++i) {
    (*buttons[i])->set_frame({W / 3 * i + (W / 3 - kButtonSide) / 2, 0, kButtonSide, kButtonSide});
    (*buttons[i])->set_image(iconOf(icons[i][0], 10));
    (*buttons[i])->set_image(iconOf(icons[i][1], 10), ui::kStateSelected);
  }
  line->set_frame({0, 0, W, 1});
}

// Landscape layout lets the picture fill the screen under a translucent black bar, hides the
// header and divider, and starts the timer that fades the bar.
void ZTVideoViewController::setLandFrame() {
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();
  headView->set_hidden(true);
  line->set_hidden(true);
  const ui::Rect page{0, 0, W, H};
  movieView->set_frame(page);
  mask->set_frame(page);
  playerView->set_frame(page);
  playerButton->set_frame({W / 2 - 30, H / 2 - 30, 60, 60});

  const double barH = kLandControlBarHeight;
  playControlView->set_frame({0, H - barH, W, barH});
  playControlView->set_background_color(ui::Color::black());
  playControlView->set_alpha(kBarAlpha);
  // The slider leaves 50 points on each side for the time labels.
  slider->set_frame({50, 5, W - 100, 40});
  startTimeLabel->set_frame({5, 15, 45, 21});
  endTimeLabel->set_frame({W - 50, 15, 45, 21});
  for (auto* l : {&startTimeLabel, &endTimeLabel}) (*l)->set_text_color(ui::Color::white());
  dayTimeLabel->set_hidden(true);

  const ui::Color grey = ui::Color::rgb(60, 60, 60);
  btnBgView->set_frame({0, kButtonSide, kLandStripWidth, kButtonSide});
  btnBgView->set_background_color(grey);
  btnBgView->set_alpha(kBarAlpha);
  // The pause button takes the strip's second button-wide slot.
  pauseButton->set_frame({kButtonSide, 0, kButtonSide, kButtonSide});
  pauseButton->set_image(iconOf("play", 12));
  pauseButton->set_image(iconOf("pause", 12), ui::kStateSelected);

  // The share, export and delete row fills the width right of the strip, clamped at zero on a
  // narrow screen.
  const double bottomW = std::max(0.0, W - kLandStripWidth);
  bottomView->set_frame({kLandStripWidth, kButtonSide, bottomW, kButtonSide});
  bottomView->set_background_color(grey);
  bottomView->set_alpha(kBarAlpha);
  const char* icons[3] = {"share_one_1", "export_white", "delete_one_1"};
  const double insets[3] = {10, 3, 10};
  std::shared_ptr<ui::Button>* buttons[3] = {&shareButton, &exportButton, &deleteButton};
  // The three buttons are packed against the row's right edge: with W = 568 the row is 372 wide
  // and they sit at x = 225, 274 and 323.
  for (int i = 0; i < 3; ++i) {
    (*buttons[i])->set_frame({bottomW - kButtonSide * (3 - i), 0, kButtonSide, kButtonSide});
    (*buttons[i])->set_image(iconOf(icons[i], insets[i]));
    (*buttons[i])->set_image(iconOf(icons[i], insets[i]), ui::kStateSelected);
  }
  // Any earlier hide timer is cancelled, so each landscape layout gives the bar a fresh full
  // interval.
  cancelHideTimer();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The weak pointer lets the timer skip its work once the controller has gone, instead of calling
  // into a destroyed object.
  hideTimer = platform::Timer::schedule(kHideInterval, false, [weak, this](platform::Timer&) {
    if (weak.lock()) hidePlayControlView();
  });
}

void ZTVideoViewController::init_listener() {
  ZTBaseViewController::init_listener();
  leftBarButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onLeftBarButtonClick(); });
  playerButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPlayButtonClick(); });
  pauseButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPauseButtonClick(); });
  slider->add_target(ui::ControlEvent::ValueChanged, [this](ui::Control&) { onSliderValueChange(); });
  shareButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onShareButtonClick(); });
  exportButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onExportButtonClick(); });
  deleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButtonClick(); });

  auto& center = platform::NotificationCenter::default_center();
  // The end may come from any movie player; only this page's is playing.
  finishObserver_ = center.observe(media::kMoviePlayerPlaybackDidFinishNotification,
                                   [this](const platform::Notification&) { moviePlayerPlaybackDidFinish(); });
  backgroundObserver_ = center.observe(platform::kApplicationDidEnterBackground,
                                       [this](const platform::Notification&) { enterBackground(); });
  activeObserver_ = center.observe(platform::kApplicationDidBecomeActive,
                                   [this](const platform::Notification&) { enterForeground(); });
  // A tap anywhere on the page reaches tapAction, which acts only in landscape.
  tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->add_target([this](ui::GestureRecognizer&) { tapAction(); });
  view()->add_gesture_recognizer(tap);
}

void ZTVideoViewController::load_data() {
  ZTBaseViewController::load_data();
  // Playback starts as soon as the data is loaded, without waiting for a tap.
  playVideo();
}

// ---- play and pause ------------------------------------------------------------------------------

void ZTVideoViewController::playVideo() {
  // Set before refreshButtons so the big play button hides and the pause button shows its selected
  // state.
  isPlaying = true;
  if (moviePlayer) moviePlayer->play();
  if (Mp4Model) (void)Mp4Model->play(true);
  refreshButtons();
  // Both repeating timers are cancelled before new ones are scheduled, so repeated plays never
  // leave duplicate timers advancing the slider twice.
  invalidate(sliderTimer);
  invalidate(palyerTimer);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  sliderTimer = platform::Timer::schedule(kSliderInterval, true, [weak, this](platform::Timer&) {
    if (weak.lock()) updateSlider();
  });
  palyerTimer = platform::Timer::schedule(kPlayerInterval, true, [weak, this](platform::Timer&) {
    if (weak.lock()) updatePlayer();
  });
}

void ZTVideoViewController::pauseVideo() {
  if (moviePlayer) moviePlayer->pause();
  if (Mp4Model) (void)Mp4Model->play(false);
  isPlaying = false;
  refreshButtons();
  stopTimers();
}

void ZTVideoViewController::stopTimers() {
  invalidate(sliderTimer);
  invalidate(palyerTimer);
}

void ZTVideoViewController::refreshButtons() {
  // Returns before the views are built, since both buttons are created together in initMainView.
  if (!playerButton) return;
  playerButton->set_hidden(isPlaying);
  pauseButton->set_selected(isPlaying);
}

void ZTVideoViewController::updateSlider() {
  // One step per slider tick, counted in the seconds of the range set from length_; it does not
  // read the player's position.
  slider->set_value(slider->value() + 1);
  showElapsed();
}

// The start label tells the time the slider stands at, as the end label
// tells the length.
void ZTVideoViewController::showElapsed() {
  startTimeLabel->set_text(videoLengthText(static_cast<int64_t>(slider->value())));
}

void ZTVideoViewController::updatePlayer() {
  // Frames are taken only while playing and once both the model and the buffer exist.
  if (!isPlaying || !Mp4Model || !displayData_) return;
  ZTPlayDataBean& holder = Mp4Model->PlayData();
  {
    // try_to_lock keeps the UI tick from waiting on the decoder; a busy lock simply skips this
    // tick.
    std::unique_lock<std::mutex> g(holder.lock(), std::try_to_lock);
    if (!g.owns_lock()) return;  // the decoder is writing: next tick
    if (holder.hasVideoData) {
      const int64_t w = holder.picWith, h = holder.picHeight;
      // A YUV 4:2:0 picture needs a full-size luma plane and two quarter-size chroma planes: 640
      // by 480 gives 307200 + 2 × 76800 = 460800 bytes.
      const int64_t luma = w * h, chroma = luma / 4;
      // Only a picture whose three planes fit the buffer is taken; a larger
      // one would run past its end.
      if (w > 0 && h > 0 && luma + 2 * chroma <= static_cast<int64_t>(kDisplayDataSize)) {
        // The planes are stored back to back, Y then U then V, which is the order handed to
        // displayYUV420pData.
        std::memcpy(displayData_.get(), holder.pucDataY(), static_cast<size_t>(luma));
        std::memcpy(displayData_.get() + luma, holder.pucDataU(), static_cast<size_t>(chroma));
        std::memcpy(displayData_.get() + luma + chroma, holder.pucDataV(), static_cast<size_t>(chroma));
        shownWidth_ = static_cast<int32_t>(w);
        shownHeight_ = static_cast<int32_t>(h);
        ++picturesTaken_;
      }
      // Cleared even when the picture was too large, so an oversized frame is dropped rather than
      // offered again.
      holder.hasVideoData = false;
    }
  }
  // The newest picture is drawn again at every tick until a newer one comes.
  if (shownWidth_ > 0 && airPlayerView_) airPlayerView_->displayYUV420pData(displayData_.get(), shownWidth_, shownHeight_);
}

void ZTVideoViewController::onPlayButtonClick() { playVideo(); }

void ZTVideoViewController::onPauseButtonClick() {
  // The selected state mirrors isPlaying, since refreshButtons sets it from that flag.
  if (pauseButton->selected())
    pauseVideo();
  else
    playVideo();
}

void ZTVideoViewController::moviePlayerPlaybackDidFinish() {
  playerButton->set_hidden(false);
  pauseButton->set_selected(false);
  invalidate(sliderTimer);
  // The slider goes back to zero before pauseVideo, and setPlayTime below reads that zero.
  slider->set_value(0);
  showElapsed();
  pauseVideo();
  // The local model starts again from the beginning at the next play.
  if (Mp4Model) (void)Mp4Model->setPlayTime(static_cast<int32_t>(slider->value()));
  invalidate(palyerTimer);
}

void ZTVideoViewController::onSliderValueChange() {
  const double value = slider->value();
  showElapsed();
  // Pausing first stops the timers; both players are then moved to the new time, and playing
  // restarts the timers, so a drag always ends with the video playing.
  pauseVideo();
  if (moviePlayer) moviePlayer->set_current_time(value);
  if (Mp4Model) (void)Mp4Model->setPlayTime(static_cast<int32_t>(value));
  playVideo();
}

void ZTVideoViewController::onLeftBarButtonClick() {
  if (auto* nav = navigation_controller()) nav->pop(true);
}

// ---- control bar in landscape ---------------------------------------------------------------------

void ZTVideoViewController::cancelHideTimer() { invalidate(hideTimer); }

void ZTVideoViewController::stopControlBarAnimation(double alpha) {
  // A direct change takes the property over from a running fade.
  playControlView->set_alpha(alpha);
}

void ZTVideoViewController::tapAction() {
  if (!ui::is_landscape(ui::StatusBar::orientation())) return;
  // Compares with exactly zero, the value the fade in hidePlayControlView ends at; a bar that is
  // still fading counts as shown.
  if (playControlView->alpha() == 0) {
    stopControlBarAnimation(kBarAlpha);
    cancelHideTimer();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    hideTimer = platform::Timer::schedule(kHideInterval, false, [weak, this](platform::Timer&) {
      if (weak.lock()) hidePlayControlView();
    });
  } else {
    // A tap on a visible bar hides it at once, and no timer is left to fade it again.
    stopControlBarAnimation(0);
    cancelHideTimer();
  }
}

void ZTVideoViewController::hidePlayControlView() {
  ui::View::animate(kFadeSeconds, [this] { playControlView->set_alpha(0); });
  // The timer was scheduled not to repeat and has now fired, so only the reference is dropped.
  hideTimer = nullptr;
}

// ---- share, export, delete --------------------------------------------------------------------------

void ZTVideoViewController::onShareButtonClick() {
  ui::ShareKit& kit = ui::ShareKit::shared();
  kit.set_email_title(ui::localized("文件分享"));
  ui::ShareRequest request;
  request.app_key = kit.app_key();
  // Only email is offered; did_select_social_platform passes that choice on as a notification.
  request.platforms = {ui::SharePlatform::email};
  kit.present_sheet(*this, std::move(request), this);
}

void ZTVideoViewController::did_select_social_platform(ui::SharePlatform platform, ui::ShareRequest&) {
  // Any other platform, or a page with no file bean, is ignored here.
  if (platform != ui::SharePlatform::email || !fileBean) return;
  platform::NotificationCenter::default_center().post(kNotificationShareFile, {}, {{kFileBeanKey, fileBean}});
}

void ZTVideoViewController::onExportButtonClick() { showExportAlert(); }
void ZTVideoViewController::onDeleteButtonClick() { showDeletetAlert(); }

void ZTVideoViewController::showExportAlert() {
  exportAlert = showFileConfirmation(*this, "确认导出到相册？",
                                     [this](ui::AlertView& a, int index) { alertViewClickedButtonAtIndex(a, index); });
}

void ZTVideoViewController::showDeletetAlert() {
  deleteAlert = showFileConfirmation(*this, "确认删除这段录像？",
                                     [this](ui::AlertView& a, int index) { alertViewClickedButtonAtIndex(a, index); });
}

void ZTVideoViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
  // Only the button at index 1 acts; any other answer leaves the file as it is.
  if (index != 1 || !fileBean) return;
  auto& center = platform::NotificationCenter::default_center();
  // The two alerts share this handler and are told apart by the address of the alert that
  // answered.
  if (&alert == exportAlert.get()) {
    center.post(kNotificationExportFile, {}, {{kFileBeanKey, fileBean}});
  } else if (&alert == deleteAlert.get()) {
    center.post(kNotificationDeleteFile, {}, {{kFileBeanKey, fileBean}});
    // The page posts its delete request and leaves straight away; it does not wait to learn
    // whether the file went.
    if (auto* nav = navigation_controller()) nav->pop(true);
  }
}

// ---- life cycle ---------------------------------------------------------------------------------------

void ZTVideoViewController::enterBackground() {
  PELORA_LOG_INFO("后台");
  pauseVideo();
}

void ZTVideoViewController::enterForeground() {
  PELORA_LOG_INFO("前台");
  playVideo();
}

void ZTVideoViewController::view_will_appear(bool animated) {
  ZTBaseViewController::view_will_appear(animated);
  // The page draws its own header.
  if (auto* nav = navigation_controller()) {
    // The bar's earlier state is remembered so view_will_disappear can restore it rather than
    // always showing it.
    barWasHidden_ = nav->bar_hidden();
    nav->set_bar_hidden(true);
  }
  // The idle timer stays off while the page shows, so the screen does not dim during playback;
  // view_will_disappear turns it back on.
  if (auto* app = platform::Application::shared()) app->set_idle_timer_disabled(true);
}

void ZTVideoViewController::view_will_disappear(bool animated) {
  ZTBaseViewController::view_will_disappear(animated);
  if (auto* app = platform::Application::shared()) app->set_idle_timer_disabled(false);
  pauseVideo();
  if (auto* nav = navigation_controller()) nav->set_bar_hidden(barWasHidden_);
}

ZTVideoViewController::~ZTVideoViewController() {
  // The subscriptions end first, so no finish, background or active notification reaches a
  // controller being torn down.
  finishObserver_.reset();
  backgroundObserver_.reset();
  activeObserver_.reset();
  if (moviePlayer) moviePlayer->stop();
  isPlaying = false;
  if (Mp4Model) {
    (void)Mp4Model->play(false);
    // Closing gives the play port back and ends its file thread.
    (void)Mp4Model->closeFile();
    Mp4Model.reset();
  }
  // The raw alias into playerView is cleared before the view it points into is released.
  airPlayerView_ = nullptr;
  playerView.reset();
  // Timers are cancelled here too, for the case where the page goes without view_will_disappear
  // having paused it.
  stopTimers();
  invalidate(hideTimer);
  displayData_.reset();
  moviePlayer.reset();
}

// ---- rotation -------------------------------------------------------------------------------------------

bool ZTVideoViewController::menuShowing() const {
  const ui::SideMenuContainer* menu = sideMenuOf(*this);
  return menu && menu->menu_showing();
}

// The page rotates only while the stored rotate flag is off.
bool ZTVideoViewController::should_autorotate() const { return !ZTAppStorage::sharedInstance().readRotateFlag(); }

unsigned ZTVideoViewController::supported_orientations() const {
  // While the side menu shows, the base controller's orientations apply instead of every
  // orientation but upside down.
  if (menuShowing()) return ZTBaseViewController::supported_orientations();
  return ui::kOrientationAllButUpsideDown;
}

void ZTVideoViewController::will_rotate(ui::Orientation to, double) {
  // Before any rotation the bar is made fully opaque and its hide timer cancelled; a landscape
  // layout starts a new one.
  stopControlBarAnimation(1);
  cancelHideTimer();
  if (menuShowing()) return;
  // The status bar is hidden in landscape and shown again in portrait, but left alone while the
  // side menu shows.
  ui::StatusBar::set_hidden(ui::is_landscape(to));
}

void ZTVideoViewController::will_animate_rotation(ui::Orientation to, double) {
  if (menuShowing()) return;
  if (ui::is_landscape(to))
    setLandFrame();
  else
    setFrame();
}

}  // namespace pelora::app
