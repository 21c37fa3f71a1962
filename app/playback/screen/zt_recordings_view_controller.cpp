#include "app/playback/screen/zt_recordings_view_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/controls/zt_loading_animation.h"
#include "app/foundation/dates/zt_date.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/shell/zt_theme.h"
#include "app/foundation/sound/klor_sound_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/playback/screen/zt_record_time_rules.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/screens/status_bar.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {

using Rules = ZTRecordTimeRules;
using platform::Timer;

// Interval of the repeating landscape timer: every 3 s it hides the time bar and both button bars
// until a tap on the picture shows them again.
constexpr double kHideSeconds = 3;
// A playback whose picture has not changed for as long as the live windows
// wait before they cover theirs (3 s) counts as stalled: a hung or vanished
// recorder ends no playback by itself, its pictures only stop.
constexpr int32_t kStallTicks = static_cast<int32_t>(3.0 / Rules::kRefreshInterval + 0.5);

// The failure's text with the code in place of its %d.
std::string playbackFailedText(int32_t code) {
  // Only the first %d is replaced; a translation without one is returned unchanged, without the
  // code.
  std::string text = ui::localized(kPlaybackFailedText);
  if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(code));
  return text;
}

// Function-local statics are built on first use, so the lock and the directory exist before any
// controller touches them; the lock guards every read and write of `directory()`.
std::mutex& directoryLock() {
  static std::mutex m;
  return m;
}
// One directory shared by every controller; `setDeviceDirectory` replaces it as a whole.
ZTRecordingsViewController::DeviceDirectory& directory() {
  static ZTRecordingsViewController::DeviceDirectory d;
  return d;
}
// The function is copied under the lock and called after it is released, so a lookup that itself
// calls `setDeviceDirectory` cannot deadlock on the non-recursive mutex. Without a lookup the
// device manager answers.
ZTDeviceInfoRef lookupDevice(const std::string& id) {
  std::function<ZTDeviceInfoRef(const std::string&)> lookup;
  {
    std::lock_guard<std::mutex> g(directoryLock());
    lookup = directory().lookup;
  }
  return lookup ? lookup(id) : ZTDeviceInfoManager::sharedInstance().deviceInfoByDeviceId(id);
}
// A set `noPlaying` handler is always used; the manager is told only when the directory has
// neither `noPlaying` nor `lookup`, so a directory with only a lookup reports the end of play
// nowhere.
void tellNoPlaying(const ZTChannelInfoRef& channel) {
  std::function<void(const ZTChannelInfoRef&)> noPlaying;
  bool own = false;
  {
    std::lock_guard<std::mutex> g(directoryLock());
    noPlaying = directory().noPlaying;
    own = static_cast<bool>(directory().lookup);
  }
  if (noPlaying)
    noPlaying(channel);
  else if (!own)
    ZTDeviceInfoManager::sharedInstance().noPlayingChannelList({channel});
}

// Pass null for `selected` to keep only the normal image.
std::shared_ptr<ui::Button> imageButton(const char* image, const char* selected) {
  auto b = std::make_shared<ui::Button>();
  b->set_image(ui::Image::named(image));
  if (selected) b->set_image(ui::Image::named(selected), ui::kStateSelected);
  return b;
}

// Clear background so the label shows the bar it sits on.
std::shared_ptr<ui::Label> label(ui::Font font, ui::Color color, ui::TextAlignment alignment) {
  auto l = std::make_shared<ui::Label>();
  l->set_font(font);
  l->set_text_color(color);
  l->set_alignment(alignment);
  l->set_background_color(ui::Color::clear());
  return l;
}

// File name and both times must match byte for byte; `selectTime` is not compared, so a copy with
// a chosen moment still matches its record in the list.
bool sameRecord(const ZTFindData& a, const ZTFindData& b) {
  const auto same = [](const tagSYRVEXTime& x, const tagSYRVEXTime& y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
  };
  return a.fileName == b.fileName && same(a.startTime, b.startTime) && same(a.stopTime, b.stopTime);
}

// Runs `work` at once on the main thread, else hops there first.
void onMainThread(std::function<void()> work) {
  // Work called on the main thread runs inline, before anything already queued there; from other
  // threads it is queued.
  if (platform::is_main_thread())
    work();
  else
    platform::main_queue_async(std::move(work));
}

}  // namespace

// Takes effect for the next lookup or report; calls already holding a copied function finish with
// the old one.
void ZTRecordingsViewController::setDeviceDirectory(DeviceDirectory d) {
  std::lock_guard<std::mutex> g(directoryLock());
  directory() = std::move(d);
}

// One serial queue per controller, so this screen's commands reach the device in the order they
// were issued.
ZTRecordingsViewController::ZTRecordingsViewController()
    : controlQueue_(platform::make_serial_queue("pelora.playback.controls")) {}

// Runs when the last owner lets go.
ZTRecordingsViewController::~ZTRecordingsViewController() {
  // Frees the display copy buffer at once instead of leaving it to member destruction.
  displayData_.clear();
  displayData_.shrink_to_fit();
  // All five timers stop before anything else; their callbacks hold only weak pointers and would
  // find nothing to call.
  for (auto* t : {&playerTimer, &proofreadTimer, &timeLineTimer, &dragTimer, &hideViewTimer}) stopTimer(*t);
  if (channelInfoBean) {
    tellNoPlaying(channelInfoBean);
    // Only a screen that took a channel stops a playback, and it waits on the control queue so the
    // stop follows every queued command.
    if (recoreModel_) stopPlayback();
  }
  // Delegates and observers are cleared because the views and the notification centre may outlive
  // this controller.
  platform::NotificationCenter::default_center().remove_observers(this);
  if (timeLineView) timeLineView->setDelegate(nullptr);
  if (datePickerView) datePickerView->delegate = nullptr;
  if (scrollView) scrollView->set_delegate(nullptr);
}

// `shared_from_this` needs the controller to be owned by a `shared_ptr`; every asynchronous
// callback below takes this weak pointer and drops its work once the controller is gone.
std::weak_ptr<ZTRecordingsViewController> ZTRecordingsViewController::weakSelf() {
  return std::static_pointer_cast<ZTRecordingsViewController>(shared_from_this());
}

// `work` is skipped when the controller is gone by the time the main queue reaches it.
void ZTRecordingsViewController::onMain(std::function<void(ZTRecordingsViewController&)> work) {
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  platform::main_queue_async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Invalidated and nulled, so calling it on an unset timer is harmless.
void ZTRecordingsViewController::stopTimer(std::shared_ptr<Timer>& timer) {
  if (timer) timer->invalidate();
  timer = nullptr;
}

// ---- the playback's controls, in order ---------------------------------------------

void ZTRecordingsViewController::controlAsync(std::function<void(ZTRecordModel&, const ZTChannelInfoRef&)> work,
                                              std::function<void(ZTRecordingsViewController&)> then) {
  // The model and channel are captured at call time: a later channel switch does not redirect
  // queued work. Without either, `work` is skipped but `then` still runs, so the loading indicator
  // of a speed change is still dismissed.
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  const auto model = recoreModel_;
  const ZTChannelInfoRef channel = channelInfoBean;
  // The queue is serial, so quick presses reach the device in press order, and `then` follows its
  // own `work` on the main thread.
  controlQueue_->async([weak, model, channel, work = std::move(work), then = std::move(then)] {
    if (model && channel) work(*model, channel);
    if (!then) return;
    platform::main_queue_async([weak, then] {
      if (auto self = weak.lock()) then(*self);
    });
  });
}

// A sync block waits behind everything already queued, so a stop, pause or start cannot overtake
// an earlier speed change.
void ZTRecordingsViewController::controlSync(const std::function<void()>& work) {
  // From a block of the queue itself it could only wait for itself: run it here.
  if (controlQueue_->sync(work) == platform::SyncResult::refused_own_queue) work();
}

// Returns the model's stop result; `timeLineTimerHander` does not move on to the next recording
// when it is false.
bool ZTRecordingsViewController::stopPlayback() {
  bool stopped = false;
  const auto model = recoreModel_;
  const ZTChannelInfoRef channel = channelInfoBean;
  controlSync([&] { stopped = model->playbackControl_Stop(channel); });
  return stopped;
}

// Resume and speed share one block, so no other queued command can slip between them.
void ZTRecordingsViewController::resumePlayback(std::function<void(ZTRecordingsViewController&)> then) {
  // A resumed playback goes on at the screen's speed, not the device's own.
  const int32_t speed = currentSpeed;
  controlAsync(
      [speed](ZTRecordModel& model, const ZTChannelInfoRef& channel) {
        // `then` is optional; without it the device is resumed and nothing follows on the main
        // thread.
        model.playbackControl_Resume(channel);
        model.playbackControl_SetSpeed(channel, static_cast<uint64_t>(speed));
      },
      std::move(then));
}

// Returns only after the device's pause call has run.
void ZTRecordingsViewController::pausePlayback() {
  const auto model = recoreModel_;
  const ZTChannelInfoRef channel = channelInfoBean;
  controlSync([&] { model->playbackControl_Pause(channel); });
}

// ---- set-up -----------------------------------------------------------------

void ZTRecordingsViewController::init_data() {
  // Each call replaces the model and clears the list, so a screen set up again starts with no
  // playback state.
  ZTBaseHomeViewController::init_data();
  deviceInfoBean = std::make_shared<ZTDeviceInfoBean>();
  videoRecordList.clear();
  recoreModel_ = ZTRecordModel::initRecordModel();
  pauseTime.reset();
  currentSpeed = ZTPlaybackSpeedNormal;
  // Zeroed buffer of `kDisplayDataSize` bytes; `updateRecordPlayer` copies each Y, U and V plane
  // into it.
  displayData_.assign(Rules::kDisplayDataSize, 0);
  // `dragPlay` acts only while this is true.
  isPanEnd = true;
  // A sink or shutter set before `init_data` is kept, so a picture destination or click sound
  // given from outside takes the place of the defaults.
  if (!frameSink)
    frameSink = [](ZTAirPlayerView& view, const uint8_t* data, int w, int h) { view.displayYUV420pData(data, w, h); };
  // Once per press, whatever the snapshot count.
  if (!shutterPlayer) shutterPlayer = [] { KLORSoundUtil::playSound("shutter", "wav"); };
}

// Layout follows the orientation at creation time; later rotations go through
// `will_animate_rotation`.
void ZTRecordingsViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  const ui::Rect screen = ui::Screen::bounds();
  view()->set_frame(ui::Rect(0, 0, screen.width(), screen.height()));
  initMainView();
  initTime();
  if (ui::is_landscape(ui::StatusBar::orientation()))
    setLandFrame();
  else
    setFrame();
}

void ZTRecordingsViewController::initMainView() {
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width();
  ui::View& root = *view();

  headView = std::make_shared<ui::View>();
  headView->set_background_color(theme::barColor());
  root.add_subview(headView);
  menuButton = imageButton("btn_navigation_menu", nullptr);
  menuButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onLeftNavButtonOnClick(); });
  headView->add_subview(menuButton);
  chooserButton = imageButton("live_videoBarButton", nullptr);
  chooserButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onRightNavButtonOnClick(); });
  headView->add_subview(chooserButton);
  titleLabel = label(ui::Font::bold_system(14), ui::Color::white(), ui::TextAlignment::Center);
  titleLabel->set_text(ui::localized("回放"));
  headView->add_subview(titleLabel);

  bodyView = std::make_shared<ui::View>();
  bodyView->set_background_color(ui::Color::from_hex("#f5f5f5"));
  root.add_subview(bodyView);
  playerContain = std::make_shared<ui::View>();
  playerContain->set_background_color(ui::Color::from_hex("#6ba9e8"));
  bodyView->add_subview(playerContain);
  deviceLabel = label(ui::Font::system(14), ui::Color::white(), ui::TextAlignment::Left);
  playerContain->add_subview(deviceLabel);
  zoomImageView = imageButton("zoom_state_norm", "zoom_state_highlight");
  playerContain->add_subview(zoomImageView);
  recordImageView = imageButton("live_video", "live_video_highlighted");
  playerContain->add_subview(recordImageView);
  scrollView = std::make_shared<ui::ScrollView>();
  scrollView->set_background_color(ui::Color::from_hex("#E3E3E3"));
  // Zoom stays locked at 1 until `takeChannel` raises the maximum to 10.
  scrollView->set_delegate(this);
  scrollView->set_zoom_limits(1, 1);
  scrollView->set_bounces(false);
  scrollView->set_shows_indicators(false, false);
  playerContain->add_subview(scrollView);
  // One point high until `setFrame` or `setLandFrame` sizes it.
  playerView = std::make_shared<ZTAirPlayerView>(ui::Rect(0, 0, W - 2, 1));
  scrollView->add_subview(playerView);
  loadingCoverView = std::make_shared<ui::View>();
  loadingCoverView->set_background_color(ui::Color::from_hex("#2b2b2b"));
  // The cover lets touches through and stays hidden until `watchForStall` finds the pictures
  // stopped.
  loadingCoverView->set_user_interaction_enabled(false);
  loadingCoverView->set_hidden(true);
  playerContain->add_subview(loadingCoverView);
  loadingImageView = std::make_shared<ui::ImageView>();
  loadingImageView->set_content_mode(ui::ContentMode::AspectFit);
  setLoadingAnimation(*loadingImageView);
  loadingCoverView->add_subview(loadingImageView);
  // The bar under the picture is 12 points and the name's line is taller: the
  // name lies above the picture so that the top of its letters is not hidden.
  playerContain->bring_subview_to_front(deviceLabel.get());

  buttonBgView = std::make_shared<ui::View>();
  root.add_subview(buttonBgView);
  addButton = imageButton("live_addMovie", nullptr);
  addButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onAddRecordPlayerButtonOnclick(); });
  buttonBgView->add_subview(addButton);
  addLabel = label(ui::Font::system(12), ui::Color::black(), ui::TextAlignment::Center);
  addLabel->set_number_of_lines(0);
  addLabel->set_text(ui::localized("请点击添加回放视频"));
  buttonBgView->add_subview(addLabel);

  timeBgView = std::make_shared<ui::View>();
  timeBgView->set_background_color(ui::Color::rgb(219, 219, 219));
  root.add_subview(timeBgView);
  timeLineView = std::make_shared<ZTTimeLineView>(ui::Rect(0, 14, W, 63));
  timeLineView->set_background_color(ui::Color::clear());
  timeBgView->add_subview(timeLineView);
  leftImageView = std::make_shared<ui::ImageView>(ui::Image::named("record_jian_left"));
  timeBgView->add_subview(leftImageView);
  rightImageView = std::make_shared<ui::ImageView>(ui::Image::named("record_jian_right"));
  timeBgView->add_subview(rightImageView);
  speedLabel = label(ui::Font::bold_system(10), ui::Color::from_hex("#4a4a4a"), ui::TextAlignment::Center);
  speedLabel->set_text("1X");
  timeBgView->add_subview(speedLabel);
  middleTimeView = std::make_shared<ui::View>();
  middleTimeView->set_background_color(ui::Color::red());
  timeBgView->add_subview(middleTimeView);
  timeLabel = label(ui::Font::system(8), ui::Color::white(), ui::TextAlignment::Center);
  middleTimeView->add_subview(timeLabel);
  middleLineView = std::make_shared<ui::View>();
  middleLineView->set_background_color(ui::Color{1, 1, 1, 0.5});
  timeBgView->add_subview(middleLineView);
  middleLineImageView = std::make_shared<ui::ImageView>();
  middleLineImageView->set_background_color(ui::Color::red());
  middleLineView->add_subview(middleLineImageView);
  dateLabel = label(ui::Font::system(10), ui::Color::from_hex("#4a4a4a"), ui::TextAlignment::Left);
  timeBgView->add_subview(dateLabel);

  bottomView1 = std::make_shared<ui::View>();
  bottomView1->set_background_color(ui::Color::from_hex("#f5f5f5"));
  root.add_subview(bottomView1);
  graduationButton = imageButton("rooler_60_n", "rooler_60_s");
  graduationButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onGraduationButtonClick(); });
  slowButton = imageButton("record_slow", "record_slow_selected");
  slowButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPlayBackButtonClick(); });
  pauseButton = imageButton("replay_play_black", "record_pause");
  pauseButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onPauseButtonClick(); });
  pastButton = imageButton("record_playback", "record_playback_selected");
  pastButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSlowButtonClick(); });
  // Added in the order in which both layouts place them by index.
  for (auto* b : {&graduationButton, &slowButton, &pauseButton, &pastButton}) bottomView1->add_subview(*b);

  bottomView2 = std::make_shared<ui::View>();
  bottomView2->set_background_color(ui::Color::rgb(74, 74, 74));
  root.add_subview(bottomView2);
  cameraButton = imageButton("live_tabBar_0", "live_tabBar_0_selected");
  cameraButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCameraButtonClick(); });
  videoButton = imageButton("live_tabBar_1", "live_tabBar_1_selected");
  videoButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onVideoButtonClick(); });
  searchButton = imageButton("record_tabBar_search", "record_tabBar_search_selected");
  searchButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSearchButtonClick(); });
  soundButton = imageButton("live_tabBar_2", "live_tabBar_2_selected");
  soundButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSoundButtonClick(); });
  for (auto* b : {&cameraButton, &videoButton, &searchButton, &soundButton}) bottomView2->add_subview(*b);

  // Hidden until the search button shows it; `init_listener` sets the delegate again.
  datePickerView = ZTUICustomDatePickerView::instanceDatePickerView();
  datePickerView->set_hidden(true);
  datePickerView->initDate();
  datePickerView->delegate = this;
  root.add_subview(datePickerView);
}

// Portrait layout: 64-point head, body, then the 77-point time bar and two 49-point button bars at
// the bottom.
void ZTRecordingsViewController::setFrame() {
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();
  // The body ends where the time bar starts at H - 175, so B = H - 64 - 175. For a 320 x 568
  // screen, B = 329.
  const double B = std::trunc(H - 239);
  // On a 480-point-high screen the player fills the body; otherwise it is about 0.87 of the width
  // plus 12. For W = 320, P = trunc(278.50 + 12) = 290.
  const double P = H == 480 ? B : std::trunc(W / 1.149 + 12);
  // Leaves 13 points under the picture for the name bar: 277 for W = 320, or 241 - 13 = 228 on a
  // 480-point screen.
  const double V = (H == 480 ? B - 12 : std::trunc(W / 1.149)) - 1;
  view()->set_frame(ui::Rect(0, 0, W, H));
  headView->set_frame(ui::Rect(0, 0, W, 64));
  menuButton->set_frame(ui::Rect(0, 20, 44, 44));
  chooserButton->set_frame(ui::Rect(W - 44, 20, 44, 44));
  titleLabel->set_frame(ui::Rect(W / 2 - 60, 20, 120, 44));
  bodyView->set_frame(ui::Rect(0, 64, W, B));
  // Centred vertically in the body: trunc((329 - 290) / 2) = 19 for the 320 x 568 example.
  playerContain->set_frame(ui::Rect(0, std::trunc((B - P) / 2), W, P));
  // As tall as its font's line: 12 points cut the 14-point name at the bottom;
  // the line reaches up over the picture's lower edge.
  const double nameLine = deviceLabel->font().line_height();
  deviceLabel->set_frame(ui::Rect(0, P - nameLine, W - 40, nameLine));
  zoomImageView->set_frame(ui::Rect(W - 35, P - 11, 10, 10));
  recordImageView->set_frame(ui::Rect(W - 17, P - 11, 10, 10));
  scrollView->set_frame(ui::Rect(1, 1, W - 2, V));
  playerView->set_frame(ui::Rect(0, 0, W - 2, V));
  layoutLoadingCover();
  buttonBgView->set_frame(ui::Rect((W - 180) / 2, H / 2 - 180, 180, 180));
  addButton->set_frame(ui::Rect(90 - 73, 90 - 63, 146, 126));
  addLabel->set_frame(ui::Rect(5, 120, 170, 42));
  timeBgView->set_frame(ui::Rect(0, H - 175, W, 77));
  timeLineView->set_frame(ui::Rect(0, 14, W, 63));
  leftImageView->set_frame(ui::Rect(0, 0, 24, 14));
  rightImageView->set_frame(ui::Rect(W - 24, 0, 24, 14));
  speedLabel->set_frame(ui::Rect(W - 49, 0, 25, 14));
  middleTimeView->set_frame(ui::Rect((W - 40) / 2, 0, 40, 14));
  timeLabel->set_frame(ui::Rect(1, 2, 38, 10));
  middleLineView->set_frame(ui::Rect(W / 2 - 6, 14, 12, 63));
  middleLineImageView->set_frame(ui::Rect(5, 0, 2, 63));
  // Sits just left of the red time box, 60 points wide.
  dateLabel->set_frame(ui::Rect(middleTimeView->frame().x() - 60, 0, 60, 14));
  bottomView1->set_frame(ui::Rect(0, H - 98, W, 49));
  bottomView2->set_frame(ui::Rect(0, H - 49, W, 49));
  int i = 0;
  // Button centres at W/8, 3W/8, 5W/8 and 7W/8. W = 320 gives x = 15, 95, 175 and 255.
  for (auto* b : {&graduationButton, &slowButton, &pauseButton, &pastButton})
    (*b)->set_frame(ui::Rect((2 * i++ + 1) * W / 8 - 25, 0, 49, 49));
  i = 0;
  for (auto* b : {&cameraButton, &videoButton, &searchButton, &soundButton})
    (*b)->set_frame(ui::Rect((2 * i++ + 1) * W / 8 - 25, 0, 49, 49));
  // Centred horizontally, 300 x 370.
  datePickerView->set_frame(ui::Rect((W - 300) / 2, 79, 300, 370));

  // Restores the portrait colours and images that `setLandFrame` changed.
  bottomView1->set_background_color(ui::Color::white());
  bottomView1->set_alpha(1);
  bottomView2->set_alpha(1);
  graduationButton->set_image(ui::Image::named("rooler_60_n"));
  graduationButton->set_image(ui::Image::named("rooler_60_s"), ui::kStateSelected);
  slowButton->set_image(ui::Image::named("record_slow.png"));
  slowButton->set_image(ui::Image::named("record_slow_selected"), ui::kStateSelected);
  pauseButton->set_image(ui::Image::named("replay_play_black"));
  pauseButton->set_image(ui::Image::named("record_pause"), ui::kStateSelected);
  pastButton->set_image(ui::Image::named("record_playback"));
  pastButton->set_image(ui::Image::named("record_playback_selected"), ui::kStateSelected);

  // The half-hour width comes from the line's width (320 gives 40), and `stepLength` reads it, so
  // it must be set first.
  timeLineView->setHalfHourWidth(timeLineView->frame().width() * 0.125);
  stepLength();
  timeLineView->set_needs_display();

  // Portrait has no tap to show the bars and no timer to hide them, so both go and the bars stay
  // visible.
  if (landTap_) {
    playerView->remove_gesture_recognizer(landTap_.get());
    landTap_ = nullptr;
  }
  stopTimer(hideViewTimer);
  for (auto* v : {&timeBgView, &bottomView1, &bottomView2}) (*v)->set_hidden(false);
  isLandSreen = false;
}

// Landscape layout: the picture fills the screen, with the time bar and button bars laid over its
// bottom.
void ZTRecordingsViewController::setLandFrame() {
  // The screen's size after the rotation, in whole points.
  const double W = std::trunc(ui::Screen::bounds().width());
  const double H = std::trunc(ui::Screen::bounds().height());
  view()->set_frame(ui::Rect(0, 0, W, H));
  headView->set_frame(ui::Rect(0, 0, W, 64));
  // The head bar lies under the body.
  view()->send_subview_to_back(headView.get());
  bodyView->set_frame(ui::Rect(0, 0, W, H));
  playerContain->set_frame(ui::Rect(0, 0, W, H));
  const double nameLine = deviceLabel->font().line_height();
  deviceLabel->set_frame(ui::Rect(0, H - nameLine, W - 40, nameLine));
  zoomImageView->set_frame(ui::Rect(W - 35, H - 11, 10, 10));
  recordImageView->set_frame(ui::Rect(W - 17, H - 11, 10, 10));
  scrollView->set_frame(ui::Rect(1, 1, W - 2, H - 13));
  playerView->set_frame(ui::Rect(0, 0, W - 2, H - 13));
  layoutLoadingCover();
  buttonBgView->set_frame(ui::Rect((W - 180) / 2, H / 2 - 100, 180, 180));
  timeBgView->set_frame(ui::Rect(0, H - 126, W, 77));
  timeLineView->set_frame(ui::Rect(0, 14, W, 63));
  speedLabel->set_frame(ui::Rect(W - 49, 0, 25, 14));
  leftImageView->set_frame(ui::Rect(0, 0, 24, 14));
  rightImageView->set_frame(ui::Rect(W - 24, 0, 24, 14));
  middleTimeView->set_frame(ui::Rect((W - 40) / 2, 0, 40, 14));
  middleLineView->set_frame(ui::Rect(W / 2 - 6, 14, 12, 63));
  dateLabel->set_frame(ui::Rect(middleTimeView->frame().x() - 60, 0, 60, 14));
  // Exactly four 49-point buttons wide, 196 in all.
  bottomView1->set_frame(ui::Rect(0, H - 49, 196, 49));
  bottomView1->set_background_color(ui::Color::rgb(74, 74, 74, 0.8));
  int i = 0;
  for (auto* b : {&graduationButton, &slowButton, &pauseButton, &pastButton})
    (*b)->set_frame(ui::Rect(49.0 * i++, 0, 49, 49));
  graduationButton->set_image(ui::Image::named("rooler_60_w"));
  graduationButton->set_image(ui::Image::named("rooler_60_s"), ui::kStateSelected);
  slowButton->set_image(ui::Image::named("slow_n"));
  slowButton->set_image(ui::Image::named("record_slow_selected"), ui::kStateSelected);
  pauseButton->set_image(ui::Image::named("replay_play_white"));
  pauseButton->set_image(ui::Image::named("replay_pause_n"), ui::kStateSelected);
  pastButton->set_image(ui::Image::named("replay_past_n"));
  pastButton->set_image(ui::Image::named("replay_past_s"), ui::kStateSelected);
  // Takes the rest of the bottom row to the right of the first bar.
  bottomView2->set_frame(ui::Rect(196, H - 49, W - 196, 49));
  bottomView2->set_alpha(0.8);
  const double bar = W - 196;
  i = 0;
  // The four buttons fill the right end of this bar. For W = 568 the bar is 372 wide and the
  // buttons start at x = 176, 225, 274 and 323.
  for (auto* b : {&cameraButton, &videoButton, &searchButton, &soundButton})
    (*b)->set_frame(ui::Rect(bar - 196 + 49.0 * i++, 0, 49, 49));
  // The landscape page is lower than the card: the card shrinks to fit it.
  const double pickerH = std::min(370.0, H - 20);
  // Centred vertically; a 320-point-high screen gives a 300-point card at y = 10.
  datePickerView->set_frame(ui::Rect((W - 300) / 2, (H - pickerH) / 2, 300, pickerH));

  // Recomputed because the width changed with the rotation.
  timeLineView->setHalfHourWidth(timeLineView->frame().width() * 0.125);
  stepLength();
  timeLineView->set_needs_display();
  // Added once per landscape stay; `setFrame` removes it again.
  if (!landTap_) {
    landTap_ = std::make_shared<ui::TapGestureRecognizer>(1);
    landTap_->add_target([this](ui::GestureRecognizer&) { LandGestureRecognizer(); });
    playerView->add_gesture_recognizer(landTap_);
  }
  isLandSreen = true;
}

// The cover lies exactly over the picture's frame.
void ZTRecordingsViewController::layoutLoadingCover() {
  const ui::Rect picture = scrollView->frame();
  loadingCoverView->set_frame(picture);
  // Spinner at most 32 points and at most half the shorter side, centred; a 277-point-high picture
  // gets 32.
  const double spin = std::min(32.0, std::min(picture.width(), picture.height()) / 2);
  loadingImageView->set_frame(
      ui::Rect((picture.width() - spin) / 2, (picture.height() - spin) / 2, spin, spin));
}

// Observers are keyed to `this`; the destructor removes them all.
void ZTRecordingsViewController::init_listener() {
  ZTBaseHomeViewController::init_listener();
  datePickerView->delegate = this;
  auto& center = platform::NotificationCenter::default_center();
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  // Each handler runs on the main thread; a notification posted elsewhere
  // hops there first.
  const auto hop = [weak](void (ZTRecordingsViewController::*handler)(const platform::Notification&)) {
    return [weak, handler](const platform::Notification& n) {
      onMainThread([weak, handler, n] {
        if (auto self = weak.lock()) ((*self).*handler)(n);
      });
    };
  };
  center.add_observer(this, kNotificationStartPlayback, hop(&ZTRecordingsViewController::startPlayback));
  center.add_observer(this, platform::kApplicationDidEnterBackground, hop(&ZTRecordingsViewController::enterBackground));
  center.add_observer(this, platform::kApplicationDidBecomeActive, hop(&ZTRecordingsViewController::enterForeground));
  center.add_observer(this, kEventSdkDeviceLogin, hop(&ZTRecordingsViewController::onSDKDeviceLoginNotification));
  // A double tap on the picture resets the zoom.
  auto tap = std::make_shared<ui::TapGestureRecognizer>(2);
  tap->add_target([this](ui::GestureRecognizer&) { doubleTap(); });
  scrollView->add_gesture_recognizer(tap);
}

// Only an alarm entry with a channel acts here: it takes the channel and searches around
// `alarmTime`.
void ZTRecordingsViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  if (!channelInfoBean || !isAlram) return;
  takeChannel(channelInfoBean);
  getRecordListWithTime(alarmTime);
}

// Takes the channel and shows its name.
void ZTRecordingsViewController::takeChannel(const ZTChannelInfoRef& channel) {
  channelInfoBean = channel;
  const auto detail = channel->channelDetailInfo();
  // A channel without details or name shows an empty label.
  const auto name = detail ? detail->channelName() : std::nullopt;
  deviceLabel->set_text(name ? *name : std::string());
  // Allows zoom up to 10x for the new picture and starts unzoomed.
  resetZoom(10);
  const auto id = channel->deviceId();
  ZTDeviceInfoRef device = id ? lookupDevice(*id) : nullptr;
  // `deviceInfoBean` never ends up null here; an unknown device gets a new empty bean.
  deviceInfoBean = device ? device : std::make_shared<ZTDeviceInfoBean>();
  // The model's picture holder is told which channel it serves.
  recoreModel_->recordingViewData().setChannelInfo(channel);
}

void ZTRecordingsViewController::resetZoom(double maximum) {
  scrollView->set_zoom_limits(1, maximum);
  scrollView->set_zoom_scale(1);
  zoomImageView->set_selected(false);
}

// ---- requests ---------------------------------------------------------------

void ZTRecordingsViewController::startPlayback(const platform::Notification& n) {
  // Both the channel and the time must be in the notification; otherwise it is ignored.
  const auto* bean = n.info<ZTChannelInfoRef>(kStartPlaybackBeanKey);
  const auto* time = n.info<std::string>(kStartPlaybackTimeKey);
  if (!bean || !*bean || !time) return;
  // The previous channel's play is reported ended and its playback stopped before the new one is
  // taken.
  if (channelInfoBean) {
    // The chooser counted the new channel's play; the old one's ends here.
    tellNoPlaying(channelInfoBean);
    stopPlayback();
  }
  takeChannel(*bean);
  getRecordListWithTime(*time);
  // The search may already have started at the old `currentSpeed`; `setSpeed` then queues the
  // normal speed after that start.
  currentSpeed = ZTPlaybackSpeedNormal;
  speedLabel->set_text("1X");
  slowButton->set_selected(false);
  pastButton->set_selected(false);
  setSpeed();
}

// Restarts only for a login of this channel's own device, and only when that device is a demo
// device and online.
void ZTRecordingsViewController::onSDKDeviceLoginNotification(const platform::Notification& n) {
  const auto* id = n.info<std::string>(kDeviceIdKey);
  if (!id || id->empty() || !channelInfoBean) return;
  const auto channelDevice = channelInfoBean->deviceId();
  if (!channelDevice || *channelDevice != *id) return;
  const ZTDeviceInfoRef device = lookupDevice(*id);
  if (!device || !device->isDemoDevice() || !device->isDeviceOnLine()) return;
  restartAtCursor();
}

// The cursor's date and time labels give the moment to search around again, e.g. "2023-11-15" + "
// " + "09:20:05".
void ZTRecordingsViewController::restartAtCursor() {
  pauseTime = dateLabel->text() + " " + timeLabel->text();
  PELORA_LOG_INFO("pauseTime------->%s", pauseTime->c_str());
  stopPlayback();
  getRecordListWithTime(*pauseTime);
}

// Pictures stop being drawn and the device pauses; nothing else changes.
void ZTRecordingsViewController::enterBackground(const platform::Notification&) {
  PELORA_LOG_INFO("后台");
  stopTimer(playerTimer);
  if (channelInfoBean) pausePlayback();
}

// The drawing timer restarts even without a channel.
void ZTRecordingsViewController::enterForeground(const platform::Notification&) {
  PELORA_LOG_INFO("前台");
  startPlay();
  // Without a channel there is nothing to search: a search would only
  // report that nothing was found.
  if (channelInfoBean) restartAtCursor();
}

// Clears both the list and the spans the line draws from it.
void ZTRecordingsViewController::clearRecordList() {
  videoRecordList.clear();
  // The spans drawn belong to the list: another channel's would stay as phantoms.
  timeLineView->videoRecordList().clear();
  timeLineView->set_needs_display();
  PELORA_LOG_INFO("文件列表清空成功！");
}

// `replayTime` keeps the latest asked time for the alert's answer.
void ZTRecordingsViewController::getRecordListWithTime(const std::string& time) {
  replayTime = time;
  if (!videoRecordList.empty()) clearRecordList();
  // A running clip ends before a new search.
  if (videoButton->selected()) onVideoButtonClick();
  // No network: warn and take the loading indicator away.
  if (!KLORNetworkUtil::isConnected()) {
    showNoNetworkAlertView();
    KLORProgressHUD::dismiss();
    return;
  }
  // On a non-Wi-Fi link without earlier consent, ask first. "Yes" stores the consent and starts at
  // `replayTime` as it is when answered; "No" only dismisses the indicator.
  if (KLORNetworkUtil::isShowAlertIfNotWifi() && !ZTAppStorage::sharedInstance().isAgreePlayIn3G()) {
    std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
    wifiAlertView_ = std::make_shared<ui::AlertView>("", ui::localized("检测网络"), ui::localized("否"),
                                                     std::vector<std::string>{ui::localized("是")},
                                                     [weak](ui::AlertView&, int index) {
                                                       auto self = weak.lock();
                                                       if (!self) return;
                                                       self->wifiAlertView_ = nullptr;
                                                       if (index == 1) {
                                                         ZTAppStorage::sharedInstance().setIsAgreePlayIn3G(true);
                                                         self->startReplaybackWithTime(self->replayTime);
                                                       } else {
                                                         KLORProgressHUD::dismiss();
                                                       }
                                                     });
    wifiAlertView_->show();
    return;
  }
  startReplaybackWithTime(time);
}

// An unparsable time only dismisses the indicator.
void ZTRecordingsViewController::startReplaybackWithTime(const std::string& time) {
  const auto date = Rules::dateOfString(time);
  if (!date) {
    KLORProgressHUD::dismiss();
    return;
  }
  // The window reaches `kSearchHalfWindow` either side of the moment.
  const tagSYRVEXTime start = Rules::timeOfDate(*date - Rules::kSearchHalfWindow);
  const tagSYRVEXTime end = Rules::timeOfDate(*date + Rules::kSearchHalfWindow);
  // A repeated search keeps the old window until `queryVideoRecord` finds recordings.
  if (!isSearchAgain) {
    startDate = start;
    endDate = end;
  }
  queryVideoRecord(start, end, *date, false, nullptr);
}

// Searches synchronously on the calling thread. Without a channel the list is empty and the
// no-recording path runs.
void ZTRecordingsViewController::queryVideoRecord(const tagSYRVEXTime& start, const tagSYRVEXTime& stop,
                                                  double selectedTime, bool isFirst,
                                                  const SearchCompletion& compBlock) {
  const std::vector<ZTFindData> list =
      channelInfoBean ? recoreModel_->getRecordListWithChannelInfoBean(channelInfoBean, deviceInfoBean, start, stop)
                      : std::vector<ZTFindData>{};
  if (!list.empty()) {
    // A repeated search replaces the window and the list only when it finds something.
    if (isSearchAgain) {
      startDate = start;
      endDate = stop;
      isSearchAgain = false;
      clearRecordList();
    }
    newRecordList = list;
    // Merges the found records into the list, then draws their spans.
    getVideoRecordListWithNewList(list, isFirst);
    timeToSpaceWithNewList(list);
    // With a completion the caller decides what plays; the completion is called only with a
    // non-empty list.
    if (compBlock) {
      compBlock(list);
    } else {
      // Selected means playing; the add prompt hides and the picture's background turns black.
      pauseButton->set_selected(true);
      buttonBgView->set_hidden(true);
      scrollView->set_background_color(ui::Color::black());
      startDate = start;
      endDate = stop;
      // Plays the recording at `selectedTime`, or none when no recording is found for it.
      nextVideoRecord = getFindDataWithSelectTime(selectedTime);
      if (nextVideoRecord) {
        if (const auto date = Rules::dateOfFindData(*nextVideoRecord)) {
          timeLineView->setXOffset(xOffsetFromAbsDate(*date));
          timeLineView->set_needs_display();
        }
      }
      // Cleared so `startReplayWithSpeed` places the line at the recording's start rather than an
      // old paused moment.
      pauseTime.reset();
      startReplayWithSpeed(currentSpeed);
    }
  } else {
    // An empty repeated search only pauses, so the old playback can be resumed; a first search
    // stops timers and playback.
    if (isSearchAgain) {
      pausePlayback();
      pause();
      stopTimer(proofreadTimer);
    } else {
      stopTimer(proofreadTimer);
      stopTimer(timeLineTimer);
      stopPlayback();
    }
    KLORToast::showWithText(ui::localized(kNoRecordingText));
  }
  // The indicator goes in every path.
  KLORProgressHUD::dismiss();
}

// `isFirst` is true only for the search of an earlier window in `dragEnded`.
void ZTRecordingsViewController::getVideoRecordListWithNewList(const std::vector<ZTFindData>& list, bool isFirst) {
  Rules::mergeRecordList(videoRecordList, list, isFirst);
  PELORA_LOG_INFO("当前录像文件个数为-------->%i", static_cast<int>(videoRecordList.size()));
}

// Spans are measured from `zeroClock` with the current half-hour width and graduation.
void ZTRecordingsViewController::timeToSpaceWithNewList(const std::vector<ZTFindData>& list) {
  Rules::appendSpans(timeLineView->videoRecordList(), list, zeroClock, timeLineView->halfHourWidth(),
                     timeLineView->gradutionState());
  timeLineView->set_needs_display();
}

// A copy of the list's record at `time`, or none when no record is found for it.
std::optional<ZTFindData> ZTRecordingsViewController::getFindDataWithSelectTime(double time) {
  const auto index = Rules::findDataWithSelectTime(videoRecordList, time);
  if (!index) return std::nullopt;
  return videoRecordList[*index];
}

bool ZTRecordingsViewController::isNeedFindFileWithTime(double time) const {
  return Rules::isNeedFindFileWithTime(videoRecordList, nextVideoRecord ? &*nextVideoRecord : nullptr, time);
}

// `resume` runs first, so the new playback is not paused and gets the whole stall time.
void ZTRecordingsViewController::startReplayWithSpeed(int32_t speed) {
  resume();
  const auto model = recoreModel_;
  const ZTChannelInfoRef channel = channelInfoBean;
  int32_t code = 0;
  // In order with the controls still queued: none of them may reach the new playback.
  controlSync([&] {
  // The start and its callback run inside one sync block, so the speed follows the start before
  // any later command.
  code = model->startRecordWithFindData(nextVideoRecord ? &*nextVideoRecord : nullptr, channel, [&] {
    model->playbackControl_Start(channel);
    model->playbackControl_SetSpeed(channel, static_cast<uint64_t>(speed));
    // Registered at most once; `onFirstVideoImage` removes it, so the time line timer starts only
    // after the first picture.
    if (!observingImage_) {
      observingImage_ = true;
      platform::NotificationCenter::default_center().add_observer(
          this, kNotificationImage, [this](const platform::Notification&) { onFirstVideoImage(); });
    }
    // A dropped moment (`pauseTime`) wins over the recording's start for placing the line.
    std::optional<double> date;
    if (pauseTime)
      date = Rules::dateOfString(*pauseTime);
    else if (nextVideoRecord)
      date = Rules::dateOfFindData(*nextVideoRecord);
    if (date) {
      timeLineView->setXOffset(xOffsetFromAbsDate(*date));
      timeLineView->set_needs_display();
    }
    KLORProgressHUD::dismiss();
  });
  });
  // A non-zero code means the start was refused.
  if (code != 0) refusedStart(code);
}

void ZTRecordingsViewController::refusedStart(int32_t code) {
  // Nobody else would take the indicator away (a drop shows it), and the
  // user learns why nothing plays.
  KLORProgressHUD::dismiss();
  KLORToast::showWarnWithText(ZTCodeManager::errorStringByCode(code));
}

// The flag makes duplicate notifications do nothing.
void ZTRecordingsViewController::onFirstVideoImage() {
  if (!observingImage_) return;
  observingImage_ = false;
  platform::NotificationCenter::default_center().remove_observers(this, kNotificationImage);
  PELORA_LOG_INFO("onFirstVideoImage");
  startProofread();
  startTimeLineTimer();
}

// ---- timers -------------------------------------------------------------------

void ZTRecordingsViewController::startPlay() {
  // Repeats every `kRefreshInterval`; the weak pointer keeps the timer from holding the controller
  // alive.
  stopTimer(playerTimer);
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  playerTimer = Timer::schedule(Rules::kRefreshInterval, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->updateRecordPlayer();
  });
}

void ZTRecordingsViewController::updateRecordPlayer() {
  // Paused: no copy and no stall count.
  if (isPause || !recoreModel_) return;
  ZTRecordingViewDataBean& holder = recoreModel_->recordingViewData();
  bool drawn = false;
  {
    // `try_to_lock`, so the main thread never waits for the writer; a busy tick is skipped.
    std::unique_lock<std::mutex> lock(holder.lock(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    // The view keeps what it was given: only a picture it has not had yet
    // goes to it, so that a playback whose pictures stop is told from one
    // that plays, and the view counts pictures, not repeats.
    const uint64_t held = holder.picturesHeld.load();
    // The count of pictures held tells a new picture from the one already shown.
    if (holder.hasVideoData && held != shownPicture_) {
      // Recorded even if the size check below fails, so an unfitting picture is not retried each
      // tick and counts toward a stall.
      shownPicture_ = held;
      const int32_t w = holder.picWith, h = holder.picHeight;
      // Only a picture whose planes fit the display copy (and the holder's
      // own buffers) is copied.
      if (Rules::fitsDisplayBuffer(w, h) &&
          static_cast<size_t>(w) * static_cast<size_t>(h) <= ZTYUVFrameStore::kYBufferSize) {
        // 4:2:0 planes: Y is w*h bytes, and U and V are a quarter each. For 640 x 360 that is
        // 230400 + 57600 + 57600 = 345600 bytes.
        const size_t y = static_cast<size_t>(w) * static_cast<size_t>(h);
        uint8_t* out = displayData_.data();
        std::memcpy(out, holder.pucDataY(), y);
        std::memcpy(out + y, holder.pucDataU(), y / 4);
        std::memcpy(out + y + y / 4, holder.pucDataV(), y / 4);
        if (frameSink) frameSink(*playerView, out, w, h);
        drawn = true;
      }
    }
  }
  // Checked on every tick that reached the holder, drawn or not.
  watchForStall(drawn);
  // Posted after the lock is released; `onFirstVideoImage` waits for it.
  if (drawn) platform::NotificationCenter::default_center().post(kNotificationImage);
}

// Counts ticks without a new picture; after `kStallTicks` of them it covers the picture and holds
// the line. With a 0.1 s refresh interval that is 3.0 / 0.1 + 0.5 = 30.5, cut to 30 ticks.
void ZTRecordingsViewController::watchForStall(bool newPicture) {
  if (newPicture) {
    ticksWithoutPicture_ = 0;
    if (isStalled_) endStall();
    return;
  }
  // Only a playback whose time line runs waits for pictures.
  if (!channelInfoBean || !nextVideoRecord || !hasTimer(timeLineTimer)) {
    ticksWithoutPicture_ = 0;
    return;
  }
  if (++ticksWithoutPicture_ < kStallTicks) return;
  if (!isStalled_) {
    PELORA_LOG_WARN("playback: no new picture for %d ticks, the time line holds", ticksWithoutPicture_);
    isStalled_ = true;
    loadingCoverView->set_hidden(false);
    loadingImageView->start_animating();
  }
  // The device SDK gives a device up after its keep-alives failed; until
  // then a hung recorder may still come back.
  if (!deviceInfoBean || !deviceInfoBean->isDeviceOnLine()) endLostPlayback();
}

void ZTRecordingsViewController::endStall() {
  isStalled_ = false;
  ticksWithoutPicture_ = 0;
  loadingImageView->stop_animating();
  loadingCoverView->set_hidden(true);
}

// Ends the playback, leaving the screen as after a drop into a gap.
void ZTRecordingsViewController::endLostPlayback() {
  PELORA_LOG_WARN("playback: its device is gone, the playback ends");
  endStall();
  pause();
  stopTimer(proofreadTimer);
  stopTimer(timeLineTimer);
  stopPlayback();
  // As after a drop into a gap: play does nothing until a new request.
  nextVideoRecord.reset();
  pauseTime.reset();
  KLORToast::showWarnWithText(playbackFailedText(kUserNotOnline));
}

// The interval depends on the speed; the line moves one step per tick, so a faster speed ticks
// more often.
void ZTRecordingsViewController::setInterVal() {
  timeLineInterval = Rules::timeLineInterval(currentSpeed);
  char line[64];
  std::snprintf(line, sizeof line, "speepd:%i,interval:%f", currentSpeed, timeLineInterval);
  PELORA_LOG_INFO("%s", line);
}

// Restarted with the interval for `currentSpeed`; `setSpeed` calls it so the line follows each
// speed change.
void ZTRecordingsViewController::startTimeLineTimer() {
  setInterVal();
  stopTimer(timeLineTimer);
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  timeLineTimer = Timer::schedule(timeLineInterval, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->timeLineTimerHander();
  });
}

// Each tick moves the line one step left, then checks whether the current recording has ended.
void ZTRecordingsViewController::timeLineTimerHander() {
  if (isPause) return;
  // While no picture comes the time line holds; the end of the recording
  // is still looked for (the re-sync may have moved the line there).
  if (!isStalled_) {
    timeLineView->setXOffset(timeLineView->xOffset() - stepLengthValue);
    timeLineView->set_needs_display();
  }
  if (!nextVideoRecord) return;
  const bool listed = std::any_of(videoRecordList.begin(), videoRecordList.end(),
                                  [&](const ZTFindData& r) { return sameRecord(r, *nextVideoRecord); });
  // A record that is no longer listed (cleared by a new search) never ends here.
  if (!listed) return;
  const auto stop = Rules::dateOfTime(nextVideoRecord->stopTime);
  // Waits until the cursor reaches the recording's stop time.
  if (!stop || cursorDate() < *stop) return;
  // What follows is the recording after the moment that just played, not
  // the one after it in the list: a recording across a window's edge is
  // listed twice, and the copy after the first would start it again.
  if (const auto next = Rules::recordingAfter(videoRecordList, *stop)) {
    stopTimer(timeLineTimer);
    // When the stop fails, the line timer stays stopped and nothing more happens.
    if (!stopPlayback()) return;
    nextVideoRecord = videoRecordList[*next];
    nextVideoRecord->selectTime = tagSYRVEXTime{};
    pauseTime.reset();
    startReplayWithSpeed(currentSpeed);
    return;
  }
  // No later recording in the list: stop, then search the window after the current one.
  if (!stopPlayback()) return;
  searchNextWindowAfter(*stop);
}

// Searches from the old window end over one `kWindowStep`; the completion runs only when
// recordings are found.
void ZTRecordingsViewController::searchNextWindowAfter(double played) {
  const tagSYRVEXTime oldEnd = endDate;
  const double end = Rules::dateOfTime(oldEnd).value_or(0);
  const double newEnd = end + Rules::kWindowStep;
  queryVideoRecord(oldEnd, Rules::timeOfDate(newEnd), end, false,
                   [this, played, newEnd](const std::vector<ZTFindData>&) {
                     // The window grows even when what it found has already played.
                     endDate = Rules::timeOfDate(newEnd);
                     const auto next = Rules::recordingAfter(videoRecordList, played);
                     if (!next) {
                       // A recording longer than the window reaches past it:
                       // the next window may hold what follows it.
                       if (newEnd < played) {
                         searchNextWindowAfter(played);
                         return;
                       }
                       // Only what already played: as an empty window.
                       stopTimer(proofreadTimer);
                       stopTimer(timeLineTimer);
                       KLORToast::showWithText(ui::localized(kNoRecordingText));
                       return;
                     }
                     nextVideoRecord = videoRecordList[*next];
                     // A recording found this way starts from its own beginning.
                     nextVideoRecord->selectTime = tagSYRVEXTime{};
                     if (const auto date = Rules::dateOfFindData(*nextVideoRecord)) {
                       timeLineView->setXOffset(xOffsetFromAbsDate(*date));
                       timeLineView->set_needs_display();
                     }
                     startReplayWithSpeed(currentSpeed);
                   });
}

// Repeating re-sync of the line with the device's progress.
void ZTRecordingsViewController::startProofread() {
  stopTimer(proofreadTimer);
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  proofreadTimer = Timer::schedule(Rules::kProofreadInterval, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->proofreadRecordPlayer();
  });
}

// The progress call runs on a global queue, outside the control queue; the line moves only when
// the call reports success and the controller still exists.
void ZTRecordingsViewController::proofreadRecordPlayer() {
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  const auto model = recoreModel_;
  const ZTChannelInfoRef channel = channelInfoBean;
  platform::global_queue()->async([weak, model, channel] {
    bool ok = false;
    const tagSYRVEXTime t = model->playbackControl_GetProgess(channel, [&ok](bool done) { ok = done; });
    platform::main_queue_async([weak, ok, t] {
      auto self = weak.lock();
      if (!self || !ok) return;
      if (const auto date = Rules::dateOfTime(t)) {
        self->timeLineView->setXOffset(self->xOffsetFromAbsDate(*date));
        self->timeLineView->set_needs_display();
      }
    });
  });
}

// An unselected pause button is the paused look.
void ZTRecordingsViewController::pause() {
  isPause = true;
  pauseButton->set_selected(false);
}

// Sets the button before the flag, the opposite order of `pause`.
void ZTRecordingsViewController::resume() {
  pauseButton->set_selected(true);
  isPause = false;
  // A resumed or new playback has the whole stall time for its pictures.
  ticksWithoutPicture_ = 0;
}

// ---- the time line --------------------------------------------------------------

double ZTRecordingsViewController::xOffsetFromAbsDate(double date) const {
  return Rules::xOffsetFromAbsDate(zeroClock, date, timeLineView->halfHourWidth(), timeLineView->gradutionState());
}

double ZTRecordingsViewController::cursorDate() const {
  return Rules::absDateFromXoffset(zeroClock, timeLineView->xOffset(), timeLineView->halfHourWidth(),
                                   timeLineView->gradutionState());
}

// Recomputed whenever the half-hour width or the graduation changes.
void ZTRecordingsViewController::stepLength() {
  stepLengthValue = Rules::stepLength(timeLineView->halfHourWidth(), timeLineView->gradutionState());
}

// Starts at graduation 60 with the cursor on the current time.
void ZTRecordingsViewController::initTime() {
  timeLineView->setGradutionState(60);
  timeLineView->set_needs_display();
  const ZTDate now = ZTDate::now();
  zeroClock = now.dateToday().timeIntervalSince1970();
  // The delegate makes the view report offsets and drags to `timeLineOffset` and `timeLineDrag`.
  timeLineView->setDelegate(this);
  timeLineView->setXOffset(xOffsetFromAbsDate(now.timeIntervalSince1970()));
  stepLength();
}

// The labels always show the moment under the cursor; `restartAtCursor` and the graduation change
// read them back.
void ZTRecordingsViewController::timeLineOffset(ZTTimeLineView& view, double xOffset) {
  const double date = Rules::absDateFromXoffset(zeroClock, xOffset, view.halfHourWidth(), view.gradutionState());
  const auto [time, day] = Rules::labelsOfDate(date);
  timeLabel->set_text(time);
  dateLabel->set_text(day);
}

// States 1 and 2 are a drag under way: timers stop and a running clip ends. Any other state ends
// the drag.
void ZTRecordingsViewController::timeLineDrag(ZTTimeLineView&, double, int state) {
  if (state == 1 || state == 2) {
    stopTimer(proofreadTimer);
    stopTimer(timeLineTimer);
    stopTimer(hideViewTimer);
    stopTimer(dragTimer);
    if (videoButton->selected()) onVideoButtonClick();
    return;
  }
  if (isLandSreen) startHideTimer();
  // With an empty list a drop plays nothing.
  if (videoRecordList.empty()) return;
  dragEnded(cursorDate());
}

// Decides from the drop moment `h` and the current window whether to widen the window or play.
void ZTRecordingsViewController::dragEnded(double h) {
  const auto s = Rules::dateOfTime(startDate);
  const auto e = Rules::dateOfTime(endDate);
  if (!s || !e) return;
  const auto target = Rules::dropTarget(videoRecordList, h, *s, *e);
  if (target.kind == Rules::DropTarget::Earlier) {
    PELORA_LOG_INFO("drag play : first");
    // Earlier or later: searches one `kWindowStep` beyond the window's edge only when
    // `isNeedFindFileWithTime` asks for a search.
    if (!isNeedFindFileWithTime(h)) return;
    KLORProgressHUD::showLoading();
    const double from = h - Rules::kWindowStep;
    const double oldStart = *s;
    queryVideoRecord(Rules::timeOfDate(from), startDate, h, true,
                     [this, from, oldStart, h](const std::vector<ZTFindData>& list) {
                       startDate = Rules::timeOfDate(from);
                       const auto first = Rules::dateOfTime(list.front().startTime);
                       // Tries the drop again only when the search reached past the old start;
                       // otherwise it would search the same span again.
                       if (first && *first < oldStart) dragEnded(h);
                     });
    return;
  }
  if (target.kind == Rules::DropTarget::Later) {
    PELORA_LOG_INFO("drag play : last");
    if (!isNeedFindFileWithTime(h)) return;
    KLORProgressHUD::showLoading();
    const double to = h + Rules::kWindowStep;
    const double oldEnd = *e;
    queryVideoRecord(endDate, Rules::timeOfDate(to), h, false,
                     [this, to, oldEnd, h](const std::vector<ZTFindData>& list) {
                       endDate = Rules::timeOfDate(to);
                       const auto last = Rules::dateOfTime(list.back().stopTime);
                       if (last && *last > oldEnd)
                         dragEnded(h);
                       else
                         PELORA_LOG_INFO("----------123");
                     });
    return;
  }
  // Inside the window the choice waits `kDragDelay`, and a newer drop cancels the older one, so
  // only the last drop plays.
  std::optional<ZTFindData> info;
  if (target.index) info = videoRecordList[*target.index];
  const bool isMiddle = target.isMiddle;
  stopTimer(dragTimer);
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  dragTimer = platform::perform_after(Rules::kDragDelay, [weak, h, info, isMiddle] {
    if (auto self = weak.lock()) {
      // Cleared before playing so `dragTimer` never names a fired timer.
      self->dragTimer = nullptr;
      self->dragPlay(h, info, isMiddle);
    }
  });
}

// A drop on a recording starts it at the dropped moment; a drop on a gap pauses and shows the
// no-recording toast.
void ZTRecordingsViewController::dragPlay(double toDate, const std::optional<ZTFindData>& info, bool isMiddle) {
  if (!isPanEnd) return;
  if (isMiddle && info) {
    KLORProgressHUD::showLoading();
    pause();
    stopPlayback();
    PELORA_LOG_INFO("drag play : middle : diff file");
    nextVideoRecord = *info;
    nextVideoRecord->selectTime = Rules::timeOfDate(toDate);
    // The list's own record keeps the chosen moment too.
    for (auto& r : videoRecordList)
      if (sameRecord(r, *info)) {
        r.selectTime = nextVideoRecord->selectTime;
        break;
      }
    // Makes `startReplayWithSpeed` place the line at the dropped moment.
    pauseTime = Rules::dateString(toDate);
    startReplayWithSpeed(currentSpeed);
    return;
  }
  PELORA_LOG_INFO("drag play : middle : empty file");
  pause();
  pausePlayback();
  // With no record, `timeLineTimerHander` ends nothing and the screen waits for a new request.
  nextVideoRecord.reset();
  pauseTime.reset();
  KLORToast::showWithText(ui::localized(kNoRecordingText));
}

// Cycles the graduation, keeps the cursor's moment and redraws the spans at the new scale.
void ZTRecordingsViewController::onGraduationButtonClick() {
  graduationButton->set_selected(true);
  if (isLandSreen) updateHideViewTimer();
  const int next = Rules::nextGradutionState(timeLineView->gradutionState());
  if (next == 60) {
    graduationButton->set_image(ui::Image::named(isLandSreen ? "rooler_60_w" : "rooler_60_n"), ui::kStateSelected);
  } else if (next == 5) {
    graduationButton->set_image(ui::Image::named("rooler_5_s"), ui::kStateSelected);
  } else {
    // This branch also leaves the button unselected.
    graduationButton->set_image(ui::Image::named("rooler_30_s"));
    graduationButton->set_selected(false);
  }
  timeLineView->setGradutionState(next);
  stepLength();
  // The labels are written in the Gregorian calendar, so they are read back in it.
  if (const auto cursor = Rules::dateOfString(dateLabel->text() + " " + timeLabel->text()))
    timeLineView->setXOffset(xOffsetFromAbsDate(*cursor));
  // Spans are rebuilt from the whole list at the new scale.
  timeLineView->videoRecordList().clear();
  timeToSpaceWithNewList(videoRecordList);
}

// ---- the controls ------------------------------------------------------------------

void ZTRecordingsViewController::setSpeed() {
  KLORProgressHUD::showLoading();
  const int32_t speed = currentSpeed;
  const bool paused = isPause;
  controlAsync(
      [speed, paused](ZTRecordModel& model, const ZTChannelInfoRef& channel) {
        model.playbackControl_SetSpeed(channel, static_cast<uint64_t>(speed));
        // Paused at normal speed, a pause follows the speed in the same block, so the playback
        // stays paused.
        if (paused && speed == ZTPlaybackSpeedNormal) model.playbackControl_Pause(channel);
      },
      [](ZTRecordingsViewController& self) {
        // The line timer restarts only after the device has the speed.
        self.startTimeLineTimer();
        KLORProgressHUD::dismiss();
      });
}

// Repeating, so the bars are hidden again every 3 s until the timer stops.
void ZTRecordingsViewController::startHideTimer() {
  stopTimer(hideViewTimer);
  std::weak_ptr<ZTRecordingsViewController> weak = weakSelf();
  hideViewTimer = Timer::schedule(kHideSeconds, true, [weak](Timer&) {
    if (auto self = weak.lock()) self->hideLandView();
  });
}

void ZTRecordingsViewController::hideLandView() {
  for (auto* v : {&timeBgView, &bottomView1, &bottomView2}) (*v)->set_hidden(true);
}

// Restarts the 3 s only while the timer runs, so portrait never starts it.
void ZTRecordingsViewController::updateHideViewTimer() {
  if (hasTimer(hideViewTimer)) startHideTimer();
}

// A tap on the landscape picture shows the bars and restarts their hiding.
void ZTRecordingsViewController::LandGestureRecognizer() {
  for (auto* v : {&timeBgView, &bottomView1, &bottomView2}) (*v)->set_hidden(false);
  updateHideViewTimer();
}

void ZTRecordingsViewController::onLeftNavButtonOnClick() { onNavigationMenuButtonClick(); }

// Only works inside the app's own navigation controller.
void ZTRecordingsViewController::onRightNavButtonOnClick() {
  auto* nav = dynamic_cast<ZTBaseNavigationController*>(navigation_controller());
  if (!nav) return;
  nav->jumpToNextViewController(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTRecordingCameraListViewController"));
}

// Portrait only; in landscape only a toast appears.
void ZTRecordingsViewController::onAddRecordPlayerButtonOnclick() {
  if (ui::is_landscape(ui::StatusBar::orientation())) {
    KLORToast::showWithText(ui::localized("请切换成竖屏进行操作"));
    return;
  }
  onRightNavButtonOnClick();
}

// ---- life cycle ------------------------------------------------------------------------

void ZTRecordingsViewController::view_will_appear(bool animated) {
  // Keeps the screen awake while the page shows.
  ZTBaseHomeViewController::view_will_appear(animated);
  if (auto* nav = navigation_controller()) nav->set_bar_hidden(true);
  if (auto* app = platform::Application::shared()) app->set_idle_timer_disabled(true);
  if (!channelInfoBean) return;
  // The device resumes at the screen's speed before the state, the re-sync and the drawing restart
  // on the main thread.
  startTimeLineTimer();
  resumePlayback([](ZTRecordingsViewController& self) {
    self.resume();
    self.startProofread();
    self.startPlay();
  });
}

// Ends a running clip even without a channel.
void ZTRecordingsViewController::view_will_disappear(bool animated) {
  ZTBaseHomeViewController::view_will_disappear(animated);
  if (auto* app = platform::Application::shared()) app->set_idle_timer_disabled(false);
  if (videoButton->selected()) onVideoButtonClick();
  if (!channelInfoBean) return;
  for (auto* t : {&proofreadTimer, &playerTimer, &timeLineTimer, &hideViewTimer}) stopTimer(*t);
  // The paused state is set after the device has paused.
  controlAsync([](ZTRecordModel& model, const ZTChannelInfoRef& channel) { model.playbackControl_Pause(channel); },
               [](ZTRecordingsViewController& self) { self.pause(); });
}

// A stored rotate flag locks the rotation.
bool ZTRecordingsViewController::should_autorotate() const {
  // The stored rotate flag locks the rotation.
  return !ZTAppStorage::sharedInstance().readRotateFlag();
}

namespace {
bool menuShowing(const ui::ViewController& page) {
  auto* menu = sideMenuOf(page);
  return menu && menu->menu_showing();
}
}  // namespace

// While the side menu shows, the base class handles rotation; otherwise the playback pauses for
// it.
void ZTRecordingsViewController::will_rotate(ui::Orientation to, double duration) {
  if (menuShowing(*this)) return ZTBaseHomeViewController::will_rotate(to, duration);
  ui::StatusBar::set_hidden(ui::is_landscape(to));
  stopTimer(timeLineTimer);
  pause();
  stopTimer(proofreadTimer);
  controlAsync([](ZTRecordModel& model, const ZTChannelInfoRef& channel) { model.playbackControl_Pause(channel); });
}

void ZTRecordingsViewController::will_animate_rotation(ui::Orientation to, double duration) {
  if (menuShowing(*this)) return ZTBaseHomeViewController::will_animate_rotation(to, duration);
  // Unzoomed before the new layout is applied.
  scrollView->set_zoom_scale(1);
  if (ui::is_landscape(to))
    setLandFrame();
  else
    setFrame();
}

// Resumes after any rotation; without a channel the device commands are skipped.
void ZTRecordingsViewController::did_rotate(ui::Orientation from) {
  if (menuShowing(*this)) return ZTBaseHomeViewController::did_rotate(from);
  PELORA_LOG_INFO("didRotateFromInterfaceOrientation");
  // In landscape the bars start hiding, or their hiding restarts.
  if (isLandSreen) {
    if (hideViewTimer)
      updateHideViewTimer();
    else
      startHideTimer();
  }
  startTimeLineTimer();
  resume();
  startProofread();
  resumePlayback();
}

void ZTRecordingsViewController::doubleTap() { scrollView->set_zoom_scale(1); }

// Zoom below 1 snaps back; the zoom mark is selected while zoomed.
void ZTRecordingsViewController::did_zoom(ui::ScrollView& sv) {
  if (sv.zoom_scale() < 1) sv.set_zoom_scale(1);
  zoomImageView->set_selected(sv.zoom_scale() != 1);
}

// ---- scenes -------------------------------------------------------------------------------

void registerRecordingsScenes() {
  // Registers the page on its own and inside a navigation controller.
  const std::string page = "ZTRecordingsViewController";
  const std::string section = "RecordingsNavigationController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(page), page,
                         [] { return std::make_shared<ZTRecordingsViewController>(); });
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(section), section, [section] {
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTRecordingsViewController>(), section);
  });
}

}  // namespace pelora::app
