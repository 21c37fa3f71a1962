/*
 * Runs the live page: a paged, horizontally scrolling grid of video windows (one, four, nine or
 * sixteen to a page) backed by a ZTLiveModel, with a head bar, a tool bar, a stream-type menu, a
 * stutter banner, a naming panel for groups, and dragging a window to swap it with another or to
 * drop it on a delete zone. setFrame and setLandFrame place every view for the current
 * orientation. Each time the page appears it adds observers, starts a one-second rate check and
 * asks playCurrentPage to open the page's streams on the page's own queue. A 30 Hz display step
 * then copies each window's newest YUV picture into one shared buffer and hands it to frameSink.
 * Leaving the page, going to the background or a stream ending stops or updates the streams, and
 * notifications reach the model only through the main queue.
 */
#include "app/live/page/zt_live_view_controller.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/foundation/shell/zt_theme.h"
#include "common/clock.h"

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sound/klor_sound_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/version/zt_version_check_util.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "app/live/page/zt_live_bridges.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/status_bar.h"
#include "platform/ui/view/brightness.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

namespace {

// Posted by the app delegate, off the main thread, when the app starts its
// background task on leaving the screen.
constexpr const char* kBeginBackgroundTaskEvent = "BEGIN_BACKGROUND_TASK_EVENT";

// The display step runs 30 times a second, so tick counts below are in thirtieths of a second.
constexpr double kPlayInterval = 1.0 / 30;
// The stream diagnosis for the selected window is read once a second.
constexpr double kRateInterval = 1.0;
// 90 display ticks at 30 per second is about three seconds without a picture or with an error
// before a window shows a cover.
constexpr int32_t kErrorCoverTicks = 90;
// The stutter banner needs this many rate samples in a row above kRemindLoss; at one sample a
// second that is 21 seconds.
constexpr int64_t kRemindSamples = 21;
// Loss is compared in percent, as parsed from the text before '%' in the diagnosis.
constexpr double kRemindLoss = 5.0;
// After the user closes the banner it stays away for 1800 s, that is 30 minutes, counted from
// closeTime.
constexpr double kRemindCloseSeconds = 1800;
// Seconds between the stutter ending and the banner hiding.
constexpr double kRemindHideDelay = 5;

// Frame colour of the selected window, and of the window a drag would swap with.
const ui::Color kSelectedFrame = ui::Color::from_hex("#6ba9e8");
const ui::Color kOtherFrame = ui::Color::from_hex("#bcbcbc");
const ui::Color kPageGrey = ui::Color::from_hex("#f0f0f0");
const ui::Color kBlue = ui::Color::from_hex("#4a96e5");


// Returns an empty string when the channel, its detail or its name is missing.
std::string channelNameOf(const ZTChannelInfoRef& channel) {
  if (!channel) return {};
  auto detail = channel->channelDetailInfo();
  if (!detail) return {};
  return detail->channelName().value_or("");
}

// "first(second)" without building it: the label keeps its text when it
// already reads so, and the 30 Hz step then allocates nothing.
bool readsAs(const std::string& text, const std::string& first, const std::string& second) {
  // Example: text "Cam(HD)", first "Cam", second "HD": sizes 7 == 3 + 2 + 2, "Cam" matches at 0,
  // '(' at 3, "HD" at 4 and ')' last, so the label is left alone.
  return text.size() == first.size() + second.size() + 2 && text.compare(0, first.size(), first) == 0 &&
         text[first.size()] == '(' && text.compare(first.size() + 1, second.size(), second) == 0 &&
         text.back() == ')';
}

// Skips set_text when the label already shows the text, so the text is not set again.
void setTextIfChanged(ui::Label& label, const std::string& text) {
  if (label.text() != text) label.set_text(text);
}

// The second image is set only for the given control state, and only when one is named.
std::shared_ptr<ui::Button> imageButton(const char* image, const char* second, unsigned secondState) {
  auto b = std::make_shared<ui::Button>();
  b->set_image(ui::Image::named(image));
  if (second) b->set_image(ui::Image::named(second), secondState);
  return b;
}

// Wall-clock milliseconds turned into seconds, the unit closeTime is compared in.
double now_seconds() { return static_cast<double>(pelora::clock().wall_ms()) / 1e3; }

}  // namespace

// Maps the window count to the grid's columns and width-to-height ratio; any count other than 4, 9
// or 16 gives one column.
ZTLiveGridShape liveGridShape(uint64_t screenNumbersState) {
  switch (screenNumbersState) {
    case 4: return {2, 1.218};
    case 9: return {3, 1.185};
    case 16: return {4, 1.371};
    default: return {1, 1.149};
  }
}

ZTLiveViewController::ZTLiveViewController() = default;
// The timers capture only a weak pointer, so invalidating them here keeps them from firing into a
// dead page; the observers were added with this page as the owner and are removed under the same
// key.
ZTLiveViewController::~ZTLiveViewController() {
  if (_playTimer) _playTimer->invalidate();
  if (_rateTimer) _rateTimer->invalidate();
  if (hideRemindTimer_) hideRemindTimer_->invalidate();
  if (hideBottomTabBarTimer_) hideBottomTabBarTimer_->invalidate();
  platform::NotificationCenter::default_center().remove_observers(this);
}

// shared_from_this needs the page to be owned by a shared_ptr already; the scene factories and
// liveSectionWithChannels always build it with make_shared.
std::weak_ptr<ZTLiveViewController> ZTLiveViewController::weakSelf() {
  return std::static_pointer_cast<ZTLiveViewController>(shared_from_this());
}

// Runs work on a later turn of the main queue, and only if the page is still alive then; the page
// is never kept alive by the queued task.
void ZTLiveViewController::onMain(std::function<void(ZTLiveViewController&)> work) {
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  platform::main_queue_async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// The lower bars are 49 pt high on a screen 480 pt tall and 70 pt on any other; layout code takes
// a for one bar and a for two stacked bars (2b).
double ZTLiveViewController::barHeight() const { return ui::Screen::bounds().height() == 480 ? 49 : 70; }

// ---- set-up ---------------------------------------------------------------

const std::string& ZTLiveViewController::shownTypeName(int32_t type) const {
  // Types 1 to 3 have localized names; any other value reads slot 0, which init_data does not
  // fill, and callers skip a type name that is empty.
  return typeNames_[type >= 1 && type <= 3 ? type : 0];
}

void ZTLiveViewController::init_data() {
  ZTBaseHomeViewController::init_data();
  // Index matches liveStreamTypePlaying, with 3 the lightest stream; updateRate relies on that
  // order.
  typeNames_[1] = ui::localized("清晰");
  typeNames_[2] = ui::localized("均衡");
  typeNames_[3] = ui::localized("流畅");
  // Each new live page starts with the stored play style set back to 0.
  ZTAppStorage::sharedInstance().writePlayStyle(0);
  // A page starts as a four-window grid unless load_data chooses otherwise.
  screenNumbersState = 4;
  oldNumberState = 4;
  PTZControlStyle = 3;
  count = 0;
  isclosed = false;
  // -1 means no window is lit as a drag target.
  _oldLocalCellIndex = -1;
  // One buffer, kLiveDisplayDataSize bytes, reused for every window's picture on every display
  // step.
  _displayData.assign(kLiveDisplayDataSize, 0);
  // The sink and lookups are stored as callables so the display and rate steps reach the bridges
  // only through these members.
  frameSink = [](ui::View& playerView, const uint8_t* data, int w, int h) {
    ZTLiveBridges::displayFrame(playerView, data, w, h);
  };
  streamDiagnosis = ZTLiveBridges::queryStreamDiagnosis;
  deviceLookup = ZTLiveBridges::deviceInfoByDeviceId;
  // Once per press, whatever the shutter count.
  shutterPlayer = [] { KLORSoundUtil::playSound("shutter", "wav"); };
  streamDefine = ZTStreamDefineData();
}

void ZTLiveViewController::init_views() {
  ZTBaseHomeViewController::init_views();
  // The root view takes the whole screen before the subviews are built inside it.
  view()->set_frame(ui::Screen::bounds());
  initMainView();
  remenberButton->set_selected(true);
  // Cells must be registered under the reuse identifier before cell_for_item dequeues them.
  collectionView->register_cell(kLiveCellReuseIdentifier, [] { return ZTLiveCollectionViewCell::make(); });
  // The first layout follows the status bar's orientation at build time, not the device.
  if (ui::is_landscape(ui::StatusBar::orientation())) {
    isLandSreen = true;
    setLandFrame();
  } else {
    setFrame();
  }
}

void ZTLiveViewController::init_listener() {
  // The live page's pans belong to its grid and windows: no menu pan here.
  ZTBaseViewController::init_listener();
  // The page is both data source and delegate of the grid, so the number_of_items, size_for_item
  // and cell_for_item below drive it.
  collectionView->set_data_source(this);
  collectionView->set_delegate(this);
  favortiesTextField->set_delegate(this);
  initToolBarListeners();
  initStreamMenuActions();
}

// Picks the first window layout from three sources in order: a channel list given by
// liveSectionWithChannels, a single alarm channel shown in one full window, or the layout saved
// when the page last left the screen.
void ZTLiveViewController::load_data() {
  ZTBaseHomeViewController::load_data();
  if (!initialList.empty()) {
    liveModel_ = ZTLiveModel::initWithScreenModel(screenNumbersState);
    liveModel_->addLiveCellListWithChannelInfoList(initialList);
  } else if (alarmEventChannel) {
    screenNumbersState = 1;
    liveModel_ = ZTLiveModel::initWithScreenModel(screenNumbersState);
    liveModel_->addLiveCellListWithChannelInfoList(std::vector<ZTChannelInfoRef>{alarmEventChannel});
  } else {
    // The windows as the page last left them.
    liveModel_ = ZTLiveModel::initWithScreenModel(screenNumbersState);
    // The model's restore returns the saved window count, or -1 when nothing was saved, which
    // falls back to four windows.
    const int32_t restored = liveModel_->reloadHistoryCellList4AutoFavorites();
    screenNumbersState = restored == -1 ? 4 : static_cast<uint64_t>(restored);
  }
  reloadAllView();
  // The first live page of the process tells of a newer version.
  static std::once_flag versionAsked;
  // call_once is process-wide, so later live pages never check for a newer version again.
  std::call_once(versionAsked, [] {
    if (ZTVersionCheckUtil::sharedInstance().hasNewVersion()) ZTVersionCheckUtil::sharedInstance().alertNewVersionDetail();
  });
}

// Builds every subview once. The grid and its background go below the head bar, and the views
// added later, such as the delete zone, banner, name panel and menus, lie above the grid in the
// order added.
void ZTLiveViewController::initMainView() {
  ui::View& root = *view();
  root.set_background_color(kPageGrey);

  headView = std::make_shared<ui::View>();
  headView->set_background_color(theme::barColor());
  leftBarButton = imageButton("btn_navigation_menu", nullptr, 0);
  rightBarButton = imageButton("live_videoBarButton", nullptr, 0);
  titleLabel = std::make_shared<ui::Label>();
  titleLabel->set_text(ui::localized("实况"));
  titleLabel->set_font(ui::Font::bold_system(14));
  titleLabel->set_text_color(ui::Color::white());
  titleLabel->set_alignment(ui::TextAlignment::Center);
  headView->add_subview(leftBarButton);
  headView->add_subview(rightBarButton);
  headView->add_subview(titleLabel);
  root.add_subview(headView);

  bgCollectionView = std::make_shared<ui::View>();
  bgCollectionView->set_background_color(kPageGrey);
  // Inserted below the head bar so the bar stays above the grid's background.
  root.insert_subview_below(bgCollectionView, headView.get());

  ui::FlowLayout layout;
  // Pages run left to right; paging in did_end_decelerating divides the offset by the view's
  // width.
  layout.direction = ui::ScrollDirection::Horizontal;
  layout.line_spacing = 2;
  layout.interitem_spacing = 2;
  layout.section_inset = ui::EdgeInsets{1, 1, 1, 1};
  collectionView = std::make_shared<ui::CollectionView>(ui::Rect(), layout);
  // The grid stops on whole pages; clips_to_bounds off lets a dragged window show outside the
  // grid.
  collectionView->set_paging_enabled(true);
  collectionView->set_shows_indicators(false, false);
  collectionView->set_clips_to_bounds(false);
  collectionView->set_background_color(kPageGrey);
  root.insert_subview_below(collectionView, headView.get());

  // The delete zone starts hidden and shows only while a bound window is dragged in portrait.
  deleteView = std::make_shared<ui::View>();
  deleteView->set_alpha(0.8);
  deleteView->set_hidden(true);
  deleteView->set_background_color(kBlue);
  deleteImageView = std::make_shared<ui::ImageView>(ui::Image::named("delete_three_1.png"));
  deleteView->add_subview(deleteImageView);
  root.add_subview(deleteView);

  // The dots are grey with the current page in blue, sized by set_dot_metrics.
  pageControl = std::make_shared<ui::PageControl>();
  pageControl->set_indicator_colors(ui::Color::rgb(185, 185, 185), ui::Color::blue());
  pageControl->set_dot_metrics(10, 8);
  root.add_subview(pageControl);

  bottomView = std::make_shared<ui::View>();
  bottomView->set_background_color(ui::Color::from_hex("#f5f5f5"));
  // Each lower-bar button shows its second image when selected;
  // updateScreenButtonSelectedWithScreenNumberState selects the button for the current count.
  screenButton_4 = imageButton("picture_switching_Four_1", "picture_switching_Four_2", ui::kStateSelected);
  screenButton_9 = imageButton("picture_switching_nine_1", "picture_switching_nine_2", ui::kStateSelected);
  screenButton_16 = imageButton("picture_switching_sixteen_1", "picture_switching_sixteen_2", ui::kStateSelected);
  remenberButton = imageButton("resume_1", "off_all_1", ui::kStateSelected);
  collectionButton = imageButton("favorites_one_1", "favorites_one_2", ui::kStateSelected);
  // The pictures keep a margin inside their bar-high squares: a narrower
  // one on the small screen's lower bar, and the collect picture a larger one.
  const bool smallScreen = ui::Screen::bounds().height() == 480;
  const double inset = smallScreen ? 8 : 18, collectInset = smallScreen ? 5 : 15;
  // The loop compares the shared_ptr with collectionButton to give that button the larger margin.
  for (auto* b : {&screenButton_4, &screenButton_9, &screenButton_16, &remenberButton, &collectionButton}) {
    const double in = *b == collectionButton ? collectInset : inset;
    (*b)->set_image_edge_insets(ui::EdgeInsets{in, in, in, in});
    bottomView->add_subview(*b);
  }
  // Capturing this is enough here: the buttons are owned by the page and die with it.
  screenButton_4->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onScreen4ButtonClick(); });
  screenButton_9->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onScreen9ButtonClick(); });
  screenButton_16->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onScreen16ButtonClick(); });
  root.add_subview(bottomView);

  // A scroll view because six tool buttons sit on a width made for five; did_end_decelerating
  // moves the arrow.
  bottomTabBar = std::make_shared<ui::ScrollView>();
  bottomTabBar->set_background_color(ui::Color::from_hex("#4a4a4a"));
  bottomTabBar->set_shows_indicators(false, false);
  // The camera and alarm-out buttons change image on highlight, as a press; the others hold a
  // selected state.
  cameraButton = imageButton("live_tabBar_0", "live_tabBar_0_selected", ui::kStateHighlighted);
  videoButton = imageButton("live_tabBar_1", "live_tabBar_1_selected", ui::kStateSelected);
  ptzButton = imageButton("live_tabBar_4", "live_tabBar_4_selected", ui::kStateSelected);
  streamButton = imageButton("live_tabBar_5", "live_tabBar_5_selected", ui::kStateSelected);
  soundButton = imageButton("live_tabBar_2", "live_tabBar_2_selected", ui::kStateSelected);
  alarmOutButton = imageButton("live_tabBar_6", "live_tabBar_6_selected", ui::kStateHighlighted);
  for (auto* b : {&cameraButton, &videoButton, &ptzButton, &streamButton, &soundButton, &alarmOutButton})
    bottomTabBar->add_subview(*b);
  arrowImageView = std::make_shared<ui::ImageView>(ui::Image::named("right_arrow"));
  bottomTabBar->add_subview(arrowImageView);
  root.add_subview(bottomTabBar);

  // The banner is 300 pt wide; its height is set later from the label's fitted text.
  remindView = std::make_shared<ui::View>(ui::Rect(0, 0, 300, 40));
  remindView->set_background_color(ui::Color::black().with_alpha(0.7));
  remindView->set_hidden(true);
  remindLabel = std::make_shared<ui::Label>(ui::Rect(5, 5, 210, 20));
  remindLabel->set_text_color(ui::Color::white());
  remindLabel->set_font(ui::Font::system(14));
  remindLabel->set_number_of_lines(0);
  remindLabel->set_text("当前窗格视频卡顿，建议切换为流畅模式");
  changeButton = std::make_shared<ui::Button>();
  changeButton->set_title("切换模式");
  changeButton->set_font(ui::Font::system(12));
  changeButton->set_title_color(kBlue);
  changeButton->set_border(1, kBlue);
  changeButton->set_corner_radius(2);
  closeButton = imageButton("laggy_hint_close.png", nullptr, 0);
  remindView->add_subview(remindLabel);
  remindView->add_subview(changeButton);
  remindView->add_subview(closeButton);
  root.add_subview(remindView);

  // The naming panel for a group stays hidden until asked for.
  favortiesView = std::make_shared<ui::View>();
  favortiesView->set_background_color(ui::Color::black().with_alpha(0.9));
  favortiesView->set_hidden(true);
  favortiesLabel = std::make_shared<ui::Label>();
  favortiesLabel->set_text("请输入名称");
  favortiesLabel->set_text_color(ui::Color::white());
  favortiesLabel->set_font(ui::Font::system(16));
  favBgView = std::make_shared<ui::View>();
  favBgView->set_background_color(ui::Color::white());
  favortiesTextField = std::make_shared<ui::TextField>(ui::Rect());
  favortiesTextField->set_font(ui::Font::system(14));
  favortiesTextField->set_text_color(ui::Color::black());
  favBgView->add_subview(favortiesTextField);
  favortiesButtonCancel = std::make_shared<ui::Button>();
  favortiesButtonCancel->set_title("取消");
  favortiesButtonCancel->set_background_color(ui::Color::rgb(219, 219, 219));
  favortiesButtonCancel->set_title_color(ui::Color::black());
  favortiesButtonCancel->set_font(ui::Font::system(12));
  favortiesButtonOk = std::make_shared<ui::Button>();
  favortiesButtonOk->set_title("确定");
  favortiesButtonOk->set_background_color(kBlue);
  favortiesButtonOk->set_font(ui::Font::system(12));
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{favortiesLabel, favBgView,
                                                                       favortiesButtonCancel, favortiesButtonOk})
    favortiesView->add_subview(v);
  root.add_subview(favortiesView);

  const ui::Color panelGrey = ui::Color::rgb(245, 245, 245);
  initPTZViews();
  streamView = std::make_shared<ui::View>();
  streamView->set_background_color(panelGrey);
  streamView->set_hidden(true);
  // The three type buttons share font, colours and parent; the title turns blue when selected.
  auto streamTitle = [&](std::shared_ptr<ui::Button>& b, const char* title) {
    b = std::make_shared<ui::Button>();
    b->set_title(title);
    b->set_font(ui::Font::system(17));
    b->set_title_color(ui::Color::black());
    b->set_title_color(kBlue, ui::kStateSelected);
    streamView->add_subview(b);
  };
  streamTitle(streamButton1, "清晰");
  streamTitle(streamButton2, "均衡");
  streamTitle(streamButton3, "流畅");
  // The fourth button is a pencil picture rather than a type name; it is placed only in the
  // three-type menu.
  streamButton4 = imageButton("live_pencil_1", "live_pencil_2", ui::kStateSelected);
  streamView->add_subview(streamButton4);
  imageViewSeparte1 = std::make_shared<ui::ImageView>(ui::Image::named("btn_realstream_separate"));
  imageViewSeparte2 = std::make_shared<ui::ImageView>(ui::Image::named("btn_realstream_separate"));
  streamView->add_subview(imageViewSeparte1);
  streamView->add_subview(imageViewSeparte2);
  highView = std::make_shared<ui::View>();
  highView->set_background_color(panelGrey);
  highView->set_hidden(true);
  slider = std::make_shared<ui::Slider>(ui::Rect(0, 0, 200, 30));
  // The range 0 to 1 is the same one screen_brightness uses.
  slider->set_range(0, 1);
  // The track's rounded ends keep their shape however far it stretches.
  slider->set_minimum_track_image(ui::Image::named("slider_left"), ui::EdgeInsets{0, 4, 0, 0});
  slider->set_maximum_track_image(ui::Image::named("slider_right"), ui::EdgeInsets{0, 0, 0, 4});
  slider->set_thumb_image(ui::Image::named("slider_thumb"));
  slider->set_thumb_image(ui::Image::named("slider_thumb"), ui::kStateHighlighted);
  // The panel opens on the brightness the screen has now.
  slider->set_value(ui::screen_brightness());
  highView->add_subview(slider);
  for (auto* v : {&streamView, &highView}) root.add_subview(*v);
}

// ---- layout ---------------------------------------------------------------

void ZTLiveViewController::setFrame() {
  // Lays out the portrait page. Example on a 375 by 667 screen: b 70, a 140, the lower bar at y
  // 527, the tool bar at 597, and the grid background from 91 down with height 667 - 140 - 25 - 91
  // = 411.
  const ui::Rect screen = ui::Screen::bounds();
  const double W = screen.width(), H = screen.height();
  const double b = barHeight(), a = 2 * b;
  const double headH = 64;

  bottomTabBar->set_alpha(1);
  bottomView->set_hidden(false);
  headView->set_frame(ui::Rect(0, 0, W, headH));
  leftBarButton->set_frame(ui::Rect(0, 20, 44, 44));
  rightBarButton->set_frame(ui::Rect(W - 44, 20, 44, 44));
  titleLabel->set_frame(ui::Rect((W - 180) / 2, 20, 180, 44));

  // The height is clamped at 0 so a short screen never gives a negative frame.
  bgCollectionView->set_frame(ui::Rect(0, headH + 27, W, std::max(0.0, H - a - 25 - (headH + 27))));
  // The grid's frame must be set before the page dots and PTZ zoom view read its max_y below.
  refreshCollectionViewSize();

  deleteView->set_frame(ui::Rect(0, headH, W, 40));
  deleteImageView->set_frame(ui::Rect((W - 30) / 2, 5, 30, 30));

  // By default the dots sit 15 pt above the lower bar; on screens 667 or 736 pt tall they are
  // centred in the gap between the grid and the bar.
  double pageY = H - a - 15;
  if (H == 667 || H == 736) {
    const double gridBottom = collectionView->frame().max_y();
    pageY = gridBottom + ((H - a) - gridBottom - 15) / 2;
  }
  pageControl->set_frame(ui::Rect(0, pageY, W, 15));

  bottomView->set_frame(ui::Rect(0, H - a, W, b));
  // Each of the five lower buttons is a b-sized square centred in its fifth; W 375 and b 70 give
  // fifths of 75 and x at 2.5, 77.5, 152.5 and so on.
  const double fifth = W / 5;
  int i = 0;
  for (auto* btn : {&screenButton_4, &screenButton_9, &screenButton_16, &remenberButton, &collectionButton})
    (*btn)->set_frame(ui::Rect(i++ * fifth + (fifth - b) / 2, 0, b, b));
  bottomTabBar->set_frame(ui::Rect(0, H - b, W, b));
  // The content is six fifths wide, so the sixth tool button lies off screen until the bar
  // scrolls.
  bottomTabBar->set_content_size(ui::Size{W * 6 / 5, b});
  i = 0;
  for (auto* btn : {&cameraButton, &videoButton, &ptzButton, &streamButton, &soundButton, &alarmOutButton})
    (*btn)->set_frame(ui::Rect(i++ * fifth + (fifth - b) / 2, 0, b, b));
  // The arrow points to the tool bar's buttons out of sight, as when the
  // bar comes to rest after a scroll.
  arrowImageView->set_hidden(true);
  did_end_decelerating(*bottomTabBar);

  // The banner's height follows the label's text wrapped at 210 pt, plus 5 pt above and below.
  const ui::Size labelSize = remindLabel->size_that_fits(ui::Size{210, 1000});
  remindLabel->set_frame(ui::Rect(5, 5, 210, labelSize.height));
  remindView->set_frame(ui::Rect((W - 300) / 2, (H - a) - 80, 300, labelSize.height + 10));
  const ui::Size changeSize = changeButton->size_that_fits(ui::Size{57, 100});
  // The change button is at most 57 pt wide and is centred in the banner's height, 6 pt taller
  // than its text.
  const double changeW = std::min(57.0, changeSize.width);
  changeButton->set_frame(ui::Rect(300 - 82, (remindView->frame().height() - (changeSize.height + 6)) / 2, changeW,
                                   changeSize.height + 6));
  closeButton->set_frame(ui::Rect(300 - 25, 5, 20, 20));

  // The name panel sits 150 pt high just above the lower bar's height over the page dots.
  favortiesView->set_frame(ui::Rect(10, pageControl->frame().y() - b - 150, W - 20, 150));
  const double fw = W - 20;
  favortiesLabel->set_frame(ui::Rect(15, 0, fw - 30, 40));
  favBgView->set_frame(ui::Rect(15, 43, fw - 30, 45));
  favortiesTextField->set_frame(ui::Rect(5, 5, fw - 40, 35));
  // The buttons' tops lie 40 pt above the panel's bottom, under the name box
  // (43 to 88): a top 40 pt above their own bottom put them over the box.
  favortiesButtonCancel->set_frame(ui::Rect(35, 150 - 40, 100, 35));
  favortiesButtonOk->set_frame(ui::Rect(fw - 135, 150 - 40, 100, 35));

  const double gridBottom = collectionView->frame().max_y();
  // The zoom control is drawn larger on a screen 736 pt tall, and sits just inside the grid's
  // bottom edge.
  if (H == 736)
    PTZZoomView->set_frame(ui::Rect((W - 190) / 2, gridBottom - 100, 190, 50));
  else
    PTZZoomView->set_frame(ui::Rect((W - 154) / 2, gridBottom - 84, 154, 44));
  PTZToolView->set_frame(ui::Rect(0, H - a, W, b));
  // The PTZ tools, stream menu and brightness panel take the lower bar's place; callers hide the
  // lower bar while one of them is open.
  for (auto* v : {&streamView, &highView}) (*v)->set_frame(ui::Rect(0, H - a, W, b));
  highView->set_background_color(ui::Color::rgb(245, 245, 245));
  slider->set_frame(ui::Rect((W - 200) / 2, (b - 30) / 2, 200, 30));
  const double presetW = H == 736 ? 280 : 250;
  // The preset picker ends 35 pt above the middle of the lower bar, since its top is 280 pt above
  // that point and it is 245 pt tall.
  presetView->set_frame(ui::Rect((W - presetW) / 2, (H - a + b / 2) - 280, presetW, 245));

  // Placed last, since the menu's shape depends on the selected window's channel.
  layOutStreamMenu();
}

void ZTLiveViewController::layOutStreamMenu() {
  // Three types are offered when the channel supports a third stream or is already playing type 3;
  // otherwise only two.
  const auto selected = liveModel_ ? liveModel_->getSelectLiveCell() : nullptr;
  const auto channel = selected ? selected->channelInfo() : nullptr;
  const auto preview = channel ? channel->previewInfoBean() : nullptr;
  if (channel && (channel->isThirdStreamSupport || (preview && preview->liveStreamTypePlaying.load() == 3)))
    reloadStreamView1();
  else
    reloadStreamView2();
}

void ZTLiveViewController::reloadStreamView1() {
  const double W = ui::Screen::bounds().width(), H = ui::Screen::bounds().height();
  const double b = barHeight(), a = 2 * b;
  streamView->set_frame(ui::Rect(0, H - a, W, b));
  // Three equal tenth-of-32 slots for the types, then the pencil square at 28/32. Example: W 320
  // gives type buttons 100 pt wide and a 40 pt pencil at x 280.
  streamButton1->set_frame(ui::Rect(0, 0, W * 10 / 32, b));
  streamButton2->set_frame(ui::Rect(W * 10 / 32, 0, W * 10 / 32, b));
  streamButton3->set_frame(ui::Rect(W * 20 / 32, 0, W * 10 / 32, b));
  const double sq = W * 4 / 32;
  streamButton4->set_frame(ui::Rect(W * 28 / 32, (b - sq) / 2, sq, sq));
  const double sepH = H == 480 ? 25 : 40;
  // Separators are 25 pt high on a 480 pt screen and 40 pt otherwise, centred in the bar.
  imageViewSeparte1->set_frame(ui::Rect(W * 10 / 32, (b - sepH) / 2, 1, sepH));
  imageViewSeparte2->set_frame(ui::Rect(W * 20 / 32, (b - sepH) / 2, 1, sepH));
  imageViewSeparte2->set_hidden(false);
}

void ZTLiveViewController::reloadStreamView2() {
  const double W = ui::Screen::bounds().width(), H = ui::Screen::bounds().height();
  const double b = barHeight(), a = 2 * b;
  streamView->set_frame(ui::Rect(0, H - a, W, b));
  // Two halves for two types; the third button and pencil get an empty frame so they cannot be
  // tapped.
  streamButton1->set_frame(ui::Rect(0, 0, W / 2, b));
  streamButton2->set_frame(ui::Rect(W / 2, 0, W / 2, b));
  streamButton3->set_frame(ui::Rect());
  streamButton4->set_frame(ui::Rect());
  const double sepH = H == 480 ? 25 : 40;
  imageViewSeparte1->set_frame(ui::Rect(W / 2, (b - sepH) / 2, 1, sepH));
  imageViewSeparte2->set_hidden(true);
}

// Lays out the landscape page: the grid fills the view, the tool bar is see-through at 0.8, and
// the lower bar is hidden and centred at screen width for when it is shown.
void ZTLiveViewController::setLandFrame() {
  const ui::Rect V = view()->bounds();
  const double W = ui::Screen::bounds().width();
  const double b = barHeight(), a = 2 * b;
  bottomTabBar->set_alpha(0.8);
  bottomView->set_hidden(true);
  refreshCollectionViewSize();
  bgCollectionView->set_frame(ui::Rect(0, 0, V.width(), V.height()));

  bottomView->set_frame(ui::Rect((V.width() - W) / 2, V.height() - b, W, b));
  bottomTabBar->set_frame(ui::Rect(0, V.height() - b, V.width(), b));
  bottomTabBar->set_content_size(ui::Size{W * 6 / 5, b});
  // Tool buttons are spaced by the view's width here but the content stays 6/5 of the screen's
  // width.
  const double fifth = V.width() / 5;
  int i = 0;
  for (auto* btn : {&cameraButton, &videoButton, &ptzButton, &streamButton, &soundButton, &alarmOutButton})
    (*btn)->set_frame(ui::Rect(i++ * fifth + (fifth - b) / 2, 0, b, b));

  // The banner clears two bars when the stream or PTZ panel is open above the tool bar, one bar
  // otherwise, plus 10 pt.
  const double above = (streamButton->selected() || ptzButton->selected()) ? a : b;
  updateRemindViewFrameWithOriginY(V.height() - above - remindView->frame().height() - 10);
  // A screen with 480 pt on either side counts as small in either orientation.
  const bool small = ui::Screen::bounds().height() == 480 || ui::Screen::bounds().width() == 480;
  // Only the zoom view's place changes; its size stays as setFrame or its own set-up left it.
  PTZZoomView->set_frame(ui::Rect((V.width() - PTZZoomView->frame().width()) / 2, V.height() - (small ? 147 : 210) - 10,
                                  PTZZoomView->frame().width(), PTZZoomView->frame().height()));
  PTZToolView->set_frame(ui::Rect((V.width() - W) / 2, V.height() - a, W, b));
  for (auto* v : {&streamView, &highView}) (*v)->set_frame(ui::Rect((V.width() - W) / 2, V.height() - a, W, b));
  // Clear in landscape so the picture shows through around the slider; setFrame makes it grey
  // again.
  highView->set_background_color(ui::Color::clear());
  // The tall phone's picker is taller, and centred in the view.
  if (ui::Screen::bounds().height() == 736 || ui::Screen::bounds().width() == 736)
    presetView->set_frame(ui::Rect((V.width() - 250) / 2, (V.height() - 256) / 2, 250, 256));
  else
    presetView->set_frame(ui::Rect((V.width() - 250) / 2, 10, 250, 240));
  arrowImageView->set_hidden(true);
}

void ZTLiveViewController::updateRemindViewFrameWithOriginY(double y) {
  const ui::Rect f = remindView->frame();
  // Keeps the banner's size and centres it across the view at the given height.
  remindView->set_frame(ui::Rect((view()->bounds().width() - f.width()) / 2, y, f.width(), f.height()));
}

void ZTLiveViewController::refreshCollectionViewSize() {
  // In landscape the grid fills the whole view and each cell's height comes from size_for_item.
  if (isLandSreen) {
    collectionView->set_frame(ui::Rect(0, 0, view()->bounds().width(), view()->bounds().height()));
    return;
  }
  const double W = view()->bounds().width();
  const double H = ui::Screen::bounds().height();
  double height;
  // Height is the n rows of (W / n) / r, which sums to W / r, plus a 13 pt label and 1 pt spacing
  // per row. Example: W 375 and four windows give 375 / 1.218 + 28, about 335.9.
  switch (screenNumbersState) {
    case 4: height = W / 1.218 + 26 + 2; break;
    case 9: height = W / 1.185 + 39 + 3; break;
    case 16: height = W / 1.371 + 52 + 4; break;
    default: height = W / 1.149 + 13 + 1; break;
  }
  // The bottom area is the two stacked bars (2 * barHeight).
  const double bottomArea = H == 480 ? 98 : 140;
  const double headBottom = headView->frame().max_y();
  // The grid is centred between the head bar and the bars. Example: H 667, head 64 high, height
  // 335.9 gives y = 64 + (667 - 140 - 64 - 335.9) / 2, about 127.6.
  const double y = headBottom + (H - bottomArea - headView->frame().height() - height) / 2;
  collectionView->set_frame(ui::Rect(0, y, W, height));
}

void ZTLiveViewController::reloadAllView() {
  // The frame is sized before reload_data so the cells are measured against the new grid.
  refreshCollectionViewSize();
  collectionView->reload_data();
  refreshPageControlWithScreenNumberState(screenNumbersState);
  updateScreenButtonSelectedWithScreenNumberState(screenNumbersState);
  if (liveModel_) {
    liveModel_->clearCachePageCellList();
    // The resume button shows selected when the model has windows set, or when its temporary group
    // is empty.
    remenberButton->set_selected(liveModel_->getStuffCellNum() != 0 || liveModel_->tempFavoritesChannelNum() == 0);
  }
}

void ZTLiveViewController::refreshPageControlWithScreenNumberState(uint64_t) {
  if (!liveModel_) return;
  const int64_t pages = liveModel_->getPageCount();
  // One page or none gives zero dots.
  pageControl->set_number_of_pages(pages <= 1 ? 0 : static_cast<int>(pages));
  // The argument is not read: the model's own page count and current page are shown.
  pageControl->set_current_page(static_cast<int>(liveModel_->getCurrentPageNum()));
}

void ZTLiveViewController::updateScreenButtonSelectedWithScreenNumberState(uint64_t n) {
  screenButton_4->set_selected(n == 4);
  screenButton_9->set_selected(n == 9);
  screenButton_16->set_selected(n == 16);
  // A count change means the grid no longer shows a saved group.
  collectionButton->set_selected(false);
}

void ZTLiveViewController::refreshPlayerViewWithCurrentPage(int64_t page) {
  // Jumps without animation to the page's offset, one view width per page; page 2 of a 375 pt view
  // is x 750.
  collectionView->set_content_offset(ui::Point{static_cast<double>(page) * view()->bounds().width(), 0}, false);
}

// ---- grid -----------------------------------------------------------------

int ZTLiveViewController::number_of_items(ui::CollectionView&, int) {
  return liveModel_ ? static_cast<int>(liveModel_->getLiveCellList().size()) : 0;
}

ui::Size ZTLiveViewController::size_for_item(ui::CollectionView& cv, ui::IndexPath) {
  const ZTLiveGridShape shape = liveGridShape(screenNumbersState);
  const double n = shape.n;
  const ui::Rect grid = cv.frame();
  // One point is taken per column for spacing and one more from each cell. Example: grid 375 wide,
  // two columns: (375 - 2) / 2 - 1 = 185.5 wide, and in portrait 185.5 / 1.218 + 13, about 165.3
  // high.
  const double width = (grid.width() - n) / n - 1;
  const double height = ui::is_landscape(ui::StatusBar::orientation()) ? (grid.height() - n) / n - 1
                                                                       : width / shape.r + 13;
  return ui::Size{width, height};
}

std::shared_ptr<ui::CollectionViewCell> ZTLiveViewController::cell_for_item(ui::CollectionView& cv,
                                                                            ui::IndexPath ip) {
  auto base = cv.dequeue_reusable_cell(kLiveCellReuseIdentifier, ip);
  auto cell = std::static_pointer_cast<ZTLiveCollectionViewCell>(base);
  const auto list = liveModel_->getLiveCellList();
  // Out-of-range rows get the dequeued cell without any window bound to it.
  if (ip.row < 0 || ip.row >= static_cast<int>(list.size())) return cell;
  const ZTLiveCellRef& window = list[ip.row];
  cell->playerView->set_tag(kLivePlayerViewTag);
  // The add picture shows on windows whose cellStatus is not 1, the ones with no channel bound.
  cell->addImageView->set_hidden(window->cellStatus == 1);
  cell->videoButton->set_selected(window->isRecording);
  cell->containView->set_background_color(ip.row == liveModel_->getSelectIndex() ? kSelectedFrame : kOtherFrame);
  // The cell holds the page only weakly as its delegate.
  std::weak_ptr<ZTLiveCollectionViewCellDelegate> listener = weakSelf();
  cell->deviceLookup = deviceLookup;
  cell->cellSetDelegate(listener, oldNumberState, ip, window, isShowPTZDirectionView, screenNumbersState);
  return cell;
}

// Null when the grid has no cell for that item, as for items off screen, or when the cell is not a
// live cell.
ZTLiveCollectionViewCell* ZTLiveViewController::cellAt(int64_t item) const {
  return dynamic_cast<ZTLiveCollectionViewCell*>(collectionView->cell_for_item(ui::IndexPath{0, static_cast<int>(item)}));
}

void ZTLiveViewController::did_end_decelerating(ui::ScrollView& scrollView) {
  // The tool bar's scroll only moves the arrow; the grid's scroll changes the page.
  if (&scrollView == bottomTabBar.get()) {
    // The arrow points to the buttons out of sight.
    const double offset = scrollView.content_offset().x;
    const double y = (scrollView.frame().height() - 10) / 2;
    // Scrolled right, the arrow points left at the scroll offset's x; at rest at 0 it points right
    // at the screen's right edge.
    if (offset > 0) {
      arrowImageView->set_image(ui::Image::named("left_arrow"));
      arrowImageView->set_frame(ui::Rect(offset, y, 9, 10));
    } else {
      arrowImageView->set_image(ui::Image::named("right_arrow"));
      arrowImageView->set_frame(ui::Rect(ui::Screen::bounds().width() - 9, y, 9, 10));
    }
    arrowImageView->set_hidden(false);
    return;
  }
  if (&scrollView != collectionView.get() || !liveModel_) return;
  const double width = view()->bounds().width();
  if (width <= 0) return;
  // Truncates to a whole page: offset 750 over width 375 is page 2, and a partial offset of 700
  // stays page 1.
  const auto page = static_cast<int32_t>(scrollView.content_offset().x / width);
  if (page == liveModel_->getCurrentPageNum()) return;
  liveModel_->jumpNextPage(page);
  collectionView->reload_data();
  refreshPageControlWithScreenNumberState(screenNumbersState);
  // Pressing the stream button again re-reads its menu for the new page's selected window.
  if (streamButton->selected()) onStreamButtonClick();
  updateBarStatus();
}

void ZTLiveViewController::onScreen4ButtonClick() {
  if (screenNumbersState != 4) screenButtonClickOfCommonWithScreenNumberState(4);
}

void ZTLiveViewController::onScreen9ButtonClick() {
  if (screenNumbersState != 9) screenButtonClickOfCommonWithScreenNumberState(9);
}

void ZTLiveViewController::onScreen16ButtonClick() {
  if (screenNumbersState != 16) screenButtonClickOfCommonWithScreenNumberState(16);
}

// Runs 0.05 s later, via a background queue and back to the main queue, and does nothing if the
// page or its model is gone by then.
void ZTLiveViewController::screenButtonClickOfCommonWithScreenNumberState(uint64_t n) {
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  platform::dispatch_after(0.05, platform::global_queue(), [weak, n] {
    platform::main_queue_async([weak, n] {
      auto self = weak.lock();
      if (!self || !self->liveModel_) return;
      self->updateScreenButtonSelectedWithScreenNumberState(n);
      // oldNumberState follows too; cell_for_item hands it to each cell.
      self->screenNumbersState = n;
      self->oldNumberState = n;
      self->liveModel_->updateScreenWithNewModel(n);
      self->refreshCollectionViewSize();
      self->collectionView->reload_data();
      // The model's current page may change with the count, so the grid is scrolled to it before
      // the dots are redrawn.
      self->refreshPlayerViewWithCurrentPage(self->liveModel_->getCurrentPageNum());
      self->refreshPageControlWithScreenNumberState(n);
      self->updateStreamStatus();
    });
  });
}

ZTLiveCollectionViewCell* ZTLiveViewController::selectCell() const {
  if (!liveModel_) return nullptr;
  return cellAt(liveModel_->getSelectIndex());
}

// A tap that changes the selection unselects the old window and selects the new one, clears the
// stutter banner and its count and refreshes the bars. A tap on an empty window opens the channel
// chooser in portrait only. In landscape every tap also toggles the tool bar.
void ZTLiveViewController::didSelectedCellWithIndexPath(ui::IndexPath indexPath) {
  if (!liveModel_) return;
  const int64_t old = liveModel_->oldIndexPath();
  if (old != indexPath.row) {
    streamView->set_hidden(true);
    // A new selection drops any play style set for the old window.
    playStyle = 0;
    updateBarStatus();
    if (auto* previous = cellAt(old)) {
      previous->containView->set_background_color(kOtherFrame);
      previous->setIsSelected(false);
      // The old window's label goes back to its plain channel name.
      if (previous->liveCellBean()) previous->infoLabel->set_text(channelNameOf(previous->liveCellBean()->channelInfo()));
    }
    if (auto* tapped = cellAt(indexPath.row)) {
      tapped->containView->set_background_color(kSelectedFrame);
      tapped->setIsSelected(true);
    }
    resetRemindView();
    liveModel_->setOldIndexPath(indexPath.row);
    if (liveModel_->selectLiveCellWithIndex(indexPath.row)) {
      updateBarStatus();
      updateStreamStatus();
    }
  }
  const auto list = liveModel_->getLiveCellList();
  // cellStatus 0 is an empty window; a row outside the list counts as not empty.
  const bool empty = indexPath.row >= 0 && indexPath.row < static_cast<int>(list.size()) &&
                     list[static_cast<size_t>(indexPath.row)]->cellStatus == 0;
  if (empty) {
    if (ui::is_landscape(ui::StatusBar::orientation())) {
      KLORToast::showWithText(ui::localized("请切换成竖屏进行操作"));
      return;
    }
    // The stream menu is closed by a second press before the chooser is pushed.
    if (playStyle == 3) onStreamButtonClick();
    pushVideoCameraControllerWithClickIndex(indexPath.row);
  }
  if (!isLandSreen) return;
  const double H = view()->bounds().height();
  const double bannerH = remindView->frame().height();
  // The bar is hidden, so this tap shows it: the open stream or PTZ panel is shown again and the
  // banner rises above both bars.
  if (bottomTabBar->hidden()) {
    if (streamButton->selected() || ptzButton->selected()) {
      if (streamButton->selected()) {
        layOutStreamMenu();
        streamView->set_hidden(false);
      }
      if (ptzButton->selected()) showSuperPTZView();
      const double bottomArea = ui::Screen::bounds().height() == 480 ? 98 : 140;
      updateRemindViewFrameWithOriginY(H - bottomArea - bannerH - 10);
    } else {
      updateRemindViewFrameWithOriginY(H - barHeight() - bannerH - 10);
    }
  } else {
    if (streamButton->selected()) streamView->set_hidden(true);
    if (ptzButton->selected()) hideSuperPTZView();
    updateRemindViewFrameWithOriginY(H - bannerH - 10);
  }
  bottomTabBar->set_hidden(!bottomTabBar->hidden());
  // A shown bar hides itself again after the timer.
  if (!bottomTabBar->hidden()) startHideBottomTabBarTimer();
}

void ZTLiveViewController::refreshCellWithIndexPath(ui::IndexPath) {
  if (!liveModel_) return;
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  // The model restarts the stream; the bars are refreshed only if the restart reports success and
  // the page still lives.
  liveModel_->restartLiveWithSuccess([weak] {
    if (auto self = weak.lock()) self->updateBarStatus();
  });
}

void ZTLiveViewController::screenNumberTo1FromNumber(uint64_t number, ui::IndexPath indexPath) {
  if (!liveModel_) return;
  collectionButton->set_selected(false);
  // Toggles between one big window and the given count: a press from four windows gives 1, and a
  // press from one window gives back number.
  screenNumbersState = screenNumbersState == 1 ? number : 1;
  // The pressed window is selected before the count changes, so the model's new page is the one
  // holding it.
  liveModel_->selectLiveCellWithIndex(indexPath.row);
  liveModel_->updateScreenWithNewModel(screenNumbersState);
  reloadAllView();
  refreshPlayerViewWithCurrentPage(liveModel_->getCurrentPageNum());
  refreshPageControlWithScreenNumberState(screenNumbersState);
  updateBarStatus();
}

// ---- dragging ---------------------------------------------------------------

void ZTLiveViewController::dushbinOpenView() {
  deleteView->set_background_color(ui::Color::red());
  deleteImageView->set_image(ui::Image::named("delete_three_3.png"));
}

void ZTLiveViewController::dushbinCloseView() {
  deleteView->set_background_color(kBlue);
  deleteImageView->set_image(ui::Image::named("delete_three_1.png"));
}

// Finds the first grid cell other than the given one whose frame holds the point, in grid
// coordinates, or -1 if none does.
int64_t ZTLiveViewController::indexOfPoint(ui::Point point, const ui::CollectionViewCell* cell) const {
  if (!liveModel_) return -1;
  const int64_t count = static_cast<int64_t>(liveModel_->getLiveCellList().size());
  for (int64_t i = 0; i < count; ++i) {
    const auto* other = collectionView->cell_for_item(ui::IndexPath{0, static_cast<int>(i)});
    if (!other || other == cell) continue;
    if (other->frame().contains(point)) return i;
  }
  return -1;
}

// Begins a drag: only one at a time, and all touches on the page are off until
// didDragCellWithGestureRecognizer turns them back on. Records where in the cell it was grabbed
// and its centre, and lifts the cell at 1.05 scale and 0.8 alpha.
void ZTLiveViewController::willDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) {
  auto* cell = dynamic_cast<ZTLiveCollectionViewCell*>(recognizer.view());
  if (!cell || !liveModel_ || dragCell_) return;
  dragCell_ = std::static_pointer_cast<ZTLiveCollectionViewCell>(cell->shared_from_this());
  view()->set_user_interaction_enabled(false);
  const bool portrait = !ui::is_landscape(ui::StatusBar::orientation());
  if (portrait) deleteView->set_hidden(false);
  liveModel_->selectLiveCellWithIndex(static_cast<int32_t>(cell->index()));
  auto selected = liveModel_->getSelectLiveCell();
  // An empty window cannot be deleted, so the zone is hidden again for it.
  if (!selected || selected->cellStatus == 0) {
    deleteView->set_hidden(true);
  } else if (portrait) {
    // The first drag of a bound window tells once what the zone is for.
    showDeleteGuideView();
  }
  // The window selected before the drag loses its frame colour and goes back to its plain name.
  if (auto* previous = cellAt(liveModel_->oldIndexPath()); previous && previous != cell) {
    previous->containView->set_background_color(kOtherFrame);
    previous->setIsSelected(false);
    if (previous->liveCellBean()) previous->infoLabel->set_text(channelNameOf(previous->liveCellBean()->channelInfo()));
  }
  cell->containView->set_background_color(kSelectedFrame);
  cell->setIsSelected(true);
  // Brought to the front so the dragged cell draws over its neighbours.
  collectionView->bring_subview_to_front(cell);
  startPoint = recognizer.location_in(cell);
  originPoint = cell->center();
  // Clears any target, pending pointer and zone look left from an earlier drag, so the first move
  // sets the zone's look.
  _oldLocalCellIndex = -1;
  dragPointer_.reset();
  deleteZoneShownOpen_.reset();
  ui::View::animate(0.2, [cell] {
    cell->set_transform(ui::Transform::scale(1.05, 1.05));
    cell->set_alpha(0.8);
  });
  liveModel_->setOldIndexPath(static_cast<int32_t>(cell->index()));
}

void ZTLiveViewController::startDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) {
  auto* cell = dynamic_cast<ZTLiveCollectionViewCell*>(recognizer.view());
  if (!cell || cell != dragCell_.get()) return;
  // Every move of the window repaints the window's whole picture and has
  // the grid composed again, and the pointer moves more often than the grid
  // shows pictures. While the grid plays, the display step moves the window,
  // so the grid is drawn once per step with the window where the pointer
  // last was; pointer moves in between only leave their place.
  dragPointer_ = recognizer.location_in(collectionView.get());
  // With no display timer the move is applied at once; otherwise updatePlayer applies it on its
  // next tick.
  if (!_playTimer) applyDragMove();
}

// Applies the newest pointer once, then forgets it. The pointer is turned into the cell's own
// coordinates and the cell moves by its distance from the grab point, so that point stays under
// the finger.
void ZTLiveViewController::applyDragMove() {
  if (!dragCell_ || !dragPointer_) return;
  ZTLiveCollectionViewCell* cell = dragCell_.get();
  const ui::Point p = cell->convert_point_from(*dragPointer_, collectionView.get());
  dragPointer_.reset();
  const ui::Point c = cell->center();
  cell->set_center(ui::Point{c.x + p.x - startPoint.x, c.y + p.y - startPoint.y});
  // The zone's look changes when the window crosses its edge, not per move
  // (each look reads its image from the bundle).
  const bool open = cell->center().y <= 10;
  // deleteZoneShownOpen_ is empty at the start of a drag, so this comparison is then always
  // unequal.
  if (deleteZoneShownOpen_ != open) {
    if (open)
      dushbinOpenView();
    else
      dushbinCloseView();
    deleteZoneShownOpen_ = open;
  }
  // The window under the dragged one's centre is lit as the swap target; moving off it restores
  // its colour.
  const int64_t target = indexOfPoint(cell->center(), cell);
  if (target == _oldLocalCellIndex) return;
  if (auto* previous = cellAt(_oldLocalCellIndex)) previous->containView->set_background_color(kOtherFrame);
  if (auto* next = cellAt(target)) next->containView->set_background_color(kSelectedFrame);
  _oldLocalCellIndex = target;
}

void ZTLiveViewController::didDragCellWithGestureRecognizer(ui::GestureRecognizer& recognizer) {
  // Only the drag that began here ends here, once.
  if (!dragCell_ || recognizer.view() != dragCell_.get()) return;
  view()->set_user_interaction_enabled(true);
  const bool cancelled = recognizer.state() == ui::GestureState::Cancelled;
  // The drop judges the place the pointer left the window at.
  if (!cancelled) applyDragMove();
  dragPointer_.reset();
  // Moving the cell out clears dragCell_ before the drop, so a late callback for the same gesture
  // returns at the check above.
  std::shared_ptr<ZTLiveCollectionViewCell> cell = std::move(dragCell_);
  dragCell_ = nullptr;
  // The drop runs on a later main-queue turn; the captured cell stays alive until then.
  onMain([cell, cancelled](ZTLiveViewController& self) { self.dropDraggedCell(cell, cancelled); });
}

// Ends a drag: the zone hides and resets, the lit target goes back, and the model either deletes
// the dragged window (centre within 10 pt of the top), swaps it with the window under it, or keeps
// it; a cancelled gesture always keeps it.
void ZTLiveViewController::dropDraggedCell(const std::shared_ptr<ZTLiveCollectionViewCell>& cell, bool cancelled) {
  deleteView->set_hidden(true);
  dushbinCloseView();
  if (!cell || !liveModel_) return;
  if (auto* lit = cellAt(_oldLocalCellIndex); lit && lit != cell.get()) lit->containView->set_background_color(kOtherFrame);
  _oldLocalCellIndex = -1;
  const auto dragged = static_cast<int32_t>(cell->index());
  const int64_t target = cancelled ? -1 : indexOfPoint(cell->center(), cell.get());
  const bool remove = !cancelled && cell->center().y <= 10;
  // Puts the dragged cell back at full size and alpha on its old centre; the reloads after it then
  // show the moved content.
  auto putBack = [&] {
    cell->set_alpha(1);
    cell->set_transform(ui::Transform::identity());
    cell->set_center(originPoint);
  };
  // The change and the layout it leaves are stored as one step, so no other
  // save sees the swap or the removal half done.
  liveModel_->withListLock([&] {
    if (remove) {
      liveModel_->deleteVideoCellWithIndex(dragged);
    } else if (target >= 0) {
      liveModel_->exchangeLiveCellAtIndex(static_cast<uint64_t>(dragged), static_cast<uint64_t>(target));
    }
    liveModel_->favoritesCurrentCellList();
  });
  if (remove) {
    // When the deletion left the selection empty, the stream menu closes and the group and banner
    // states clear.
    auto selected = liveModel_->getSelectLiveCell();
    if (!selected || selected->cellStatus == 0) {
      if (streamButton->selected()) onStreamButtonClick();
      collectionButton->set_selected(false);
      resetRemindView();
    }
    updateBarStatus();
    putBack();
    // Only the dragged index is reloaded, as the deleted window is emptied in place.
    collectionView->reload_items({ui::IndexPath{0, dragged}});
  } else if (target < 0) {
    putBack();
    updateBarStatus();
  } else {
    putBack();
    collectionView->reload_items({ui::IndexPath{0, dragged}, ui::IndexPath{0, static_cast<int>(target)}});
    // The swap target becomes the remembered selection, as the dragged window now sits there.
    liveModel_->setOldIndexPath(static_cast<int32_t>(target));
    // A changed layout no longer matches a saved group.
    collectionButton->set_selected(false);
    updateBarStatus();
  }
}

// ---- what other screens put in ----------------------------------------------

void ZTLiveViewController::bindChannelInfoWithIndex(const ZTChannelInfoRef& channel, int32_t index) {
  // Nothing chosen: the window stays empty and nothing is saved.
  if (!liveModel_ || !channel) return;
  // The target window is selected first, so the rebuilt grid shows it selected.
  liveModel_->selectLiveCellWithIndex(index);
  // A channel shows in one window only: the chosen window stays empty, and
  // the user learns why.
  if (!liveModel_->bindLiveCellWithChannelInfo(channel, index))
    KLORToast::showWithText(ui::localized("该通道已在实况中"));
  reloadAllView();
  // Saved after the reload, so the stored layout has the new channel.
  liveModel_->favoritesCurrentCellList();
}

void ZTLiveViewController::addChannelInfoList(const std::vector<ZTChannelInfoRef>& channels) {
  if (!liveModel_) return;
  // The list is kept on the page as well as handed to the model.
  oldCameraList = channels;
  liveModel_->addLiveCellListWithChannelInfoList(channels);
  reloadAllView();
  liveModel_->favoritesCurrentCellList();
}

void ZTLiveViewController::addFavoritesBean(const ZTFavoritesBean& favorites) {
  if (!liveModel_) return;
  // The model is reset to the group's windows and may change its own count.
  liveModel_->resetLiveCellWithFavorites(favorites);
  // A live layout brings its count; any other group was laid out in the
  // current one, which the model then still has.
  screenNumbersState = static_cast<uint64_t>(liveModel_->screenModel());
  reloadAllView();
  // Stored in the model after the reload; the collect button then shows this group as collected.
  liveModel_->setCurrentFavorites(favorites);
  collectionButton->set_selected(true);
}

void ZTLiveViewController::pushVideoCameraControllerWithClickIndex(int32_t index) {
  // The chooser gets this page as its delegate and the window to fill; if the scene is not a
  // chooser it is pushed without that set-up.
  auto chooser = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTLiveCameraListViewController");
  if (!chooser) return;
  if (auto* setUp = dynamic_cast<ZTLiveCameraChooser*>(chooser.get())) {
    setUp->setDelegate(std::static_pointer_cast<ZTLiveViewController>(shared_from_this()));
    setUp->setStartIndex(index);
    setUp->setCameraListMode(0);
  }
  if (auto* nav = navigation_controller()) nav->push(chooser, true);
}

// ---- name field and alerts ----------------------------------------------------

bool ZTLiveViewController::should_return(ui::TextField& field) {
  // Ending the edit on return and returning false means the field takes no other action for the
  // return key.
  field.resign_first_responder();
  return false;
}

bool ZTLiveViewController::should_change(ui::TextField& field, ui::TextRange range, const std::string&) {
  // Typing stops at 32 characters; an edit further in is still taken.
  return &field != favortiesTextField.get() || range.location < kFavoritesNameMax;
}

bool ZTLiveViewController::should_begin_editing(ui::TextField& field) {
  // A 2 pt blue border marks the name box while it is being edited; did_end_editing sets its width
  // back to 0.
  if (&field == favortiesTextField.get()) favBgView->set_border(2, kBlue);
  return true;
}

void ZTLiveViewController::did_end_editing(ui::TextField& field) {
  if (&field == favortiesTextField.get()) favBgView->set_border(0, favBgView->border_color());
}

void ZTLiveViewController::showDeleteCollectAlertView() {
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  // Kept in a member so alertViewClickedButtonAtIndex can tell this alert from the network one.
  deleteCollectAlertView_ = std::make_shared<ui::AlertView>(
      "", ui::localized("确认删除该收藏"), ui::localized("取消"), std::vector<std::string>{ui::localized("确定")},
      [weak](ui::AlertView& alert, int index) {
        if (auto self = weak.lock()) self->alertViewClickedButtonAtIndex(alert, index);
      });
  deleteCollectAlertView_->show();
}

void ZTLiveViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
  // Index 1 is the single other button after cancel, the confirm; any other index does nothing.
  if (index != 1) return;
  if (&alert == deleteCollectAlertView_.get()) {
    // A group the database kept stays shown as collected.
    if (liveModel_ && liveModel_->cancelCurrentFavorites()) collectionButton->set_selected(false);
  } else if (&alert == wifiAlertView_.get()) {
    // The user's consent to play off Wi-Fi is stored before playback starts.
    ZTAppStorage::sharedInstance().setIsAgreePlayIn3G(true);
    playCurrentPage();
  }
}

// ---- appearance -----------------------------------------------------------

void ZTLiveViewController::view_will_appear(bool) {
  // The base's appearance work (theme, status bar) is not wanted here; the
  // page draws its own head bar.
  if (auto* nav = navigation_controller()) nav->set_bar_hidden(true);
  // The status bar follows the page's wish whenever the page comes on
  // screen, also when it first comes in landscape.
  ui::StatusBar::set_hidden(prefersStatusBarHidden());
  auto& center = platform::NotificationCenter::default_center();
  // observing_ keeps the observers from being added twice; view_will_disappear removes them and
  // clears it.
  if (!observing_) {
    observing_ = true;
    center.add_observer(this, kEventSdkDeviceLogin,
                        [this](const platform::Notification& n) { onSDKDeviceLoginNotification(n); });
    center.add_observer(this, kEventPtzControlError,
                        [this](const platform::Notification& n) { onPTZControlErrorNotification(n); });
    center.add_observer(this, kEventSdkLiveStreamEnded,
                        [this](const platform::Notification& n) { onLiveStreamEndedNotification(n); });
    center.add_observer(this, kBeginBackgroundTaskEvent,
                        [this](const platform::Notification& n) { beginBackgroundTaskNotification(n); });
    center.add_observer(this, platform::kApplicationDidEnterBackground,
                        [this](const platform::Notification& n) { enterBackgroundNotification(n); });
    center.add_observer(this, platform::kApplicationWillEnterForeground,
                        [this](const platform::Notification& n) { enterForegroundNotification(n); });
  }
  // The rate check runs only while the page is on screen and is stopped in view_will_disappear.
  if (!_rateTimer) {
    std::weak_ptr<ZTLiveViewController> weak = weakSelf();
    _rateTimer = platform::Timer::schedule(kRateInterval, true, [weak](platform::Timer&) {
      if (auto self = weak.lock()) self->updateRate();
    });
  }
  if (!liveModel_) return;
  // The page on screen is the one the media callbacks feed, also when it
  // comes back after a newer live page was popped.
  liveModel_->makeCurrent();
  // Playback starts only if some window on the current page has a channel bound (cellStatus 1).
  bool anyBound = false;
  for (const auto& w : liveModel_->getCurrentPageCellList()) anyBound = anyBound || w->cellStatus == 1;
  if (!anyBound) return;
  // No network gives an alert only; off Wi-Fi without stored consent asks first and plays from the
  // alert's handler.
  if (!KLORNetworkUtil::isConnected()) {
    showNoNetworkAlertView();
  } else if (KLORNetworkUtil::isShowAlertIfNotWifi() && !ZTAppStorage::sharedInstance().isAgreePlayIn3G()) {
    std::weak_ptr<ZTLiveViewController> weak = weakSelf();
    wifiAlertView_ = std::make_shared<ui::AlertView>("", ui::localized("检测网络"), ui::localized("否"),
                                                     std::vector<std::string>{ui::localized("是")},
                                                     [weak](ui::AlertView& alert, int index) {
                                                       if (auto self = weak.lock()) self->alertViewClickedButtonAtIndex(alert, index);
                                                     });
    wifiAlertView_->show();
  } else {
    playCurrentPage();
  }
}

void ZTLiveViewController::view_will_disappear(bool) {
  // Streams, the rate check and observers all stop here, and the window layout is saved so
  // load_data can restore it.
  if (_rateTimer) {
    _rateTimer->invalidate();
    _rateTimer = nullptr;
  }
  if (liveModel_) liveModel_->favoritesCurrentCellList2AutoFavorites();
  platform::NotificationCenter::default_center().remove_observers(this);
  observing_ = false;
  stopCurrentPage();
}

// The start and the stop run in turn on the page's own queue and hold the
// model, not the page: a stop asked for while the start is still under way
// runs after it and ends what it started, and the page is never released on
// a worker. Whether the page should play is the main thread's to say.
void ZTLiveViewController::playCurrentPage() {
  // The screen stays lit while the page plays.
  if (auto* app = platform::Application::shared()) app->set_idle_timer_disabled(true);
  if (!liveModel_) return;
  // Set on the main thread before the task; a stop asked for meanwhile clears it, and the display
  // timer is then not started.
  playWanted_ = true;
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  // The task captures the model by value, so the model stays alive until the start ends even if
  // the page is released.
  playQueue_->async([weak, model = liveModel_] {
    model->openSoundOutput();
    model->startCurrentPageCell();
    platform::main_queue_async([weak] {
      auto self = weak.lock();
      if (!self) return;
      // The progress HUD is dismissed once the start is done.
      KLORProgressHUD::dismiss();
      if (!self->playWanted_) return;
      self->isPlaying_ = true;
      self->startPlayTimer();
    });
  });
}

void ZTLiveViewController::startPlayTimer() {
  // At most one display timer; the stop clears it before a new one can start.
  if (_playTimer) return;
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  _playTimer = platform::Timer::schedule(kPlayInterval, true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->updatePlayer();
  });
}

void ZTLiveViewController::stopCurrentPage() {
  // The screen may dim again, even when nothing was playing.
  if (auto* app = platform::Application::shared()) app->set_idle_timer_disabled(false);
  // A page that was not asked to play skips the stop.
  if (!playWanted_ || !liveModel_) return;
  playWanted_ = false;
  isPlaying_ = false;
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  // A page released at once (the side menu going to another section) still
  // has its streams stopped: the stop holds the model.
  playQueue_->async([weak, model = liveModel_] {
    model->stopCurrentPageCell();
    // The page's sound ends with it, also while the model lives on.
    model->closeSoundOutput();
    platform::main_queue_async([weak] {
      auto self = weak.lock();
      if (!self) return;
      if (self->_playTimer) {
        self->_playTimer->invalidate();
        self->_playTimer = nullptr;
      }
      // Reloaded after the timer stops, so the cells no longer show live pictures.
      self->collectionView->reload_data();
      // The stop ended the page's recordings: the record button says so.
      self->updateBarStatus();
    });
  });
}

// ---- rotation -------------------------------------------------------------

bool ZTLiveViewController::should_autorotate() const { return !ZTAppStorage::sharedInstance().readRotateFlag(); }

void ZTLiveViewController::will_rotate(ui::Orientation to, double) {
  // While the side menu shows, the rotation callbacks leave the page as it is.
  if (sideMenuOf(*this) && sideMenuOf(*this)->menu_showing()) return;
  // The status bar hides in landscape and shows in portrait.
  ui::StatusBar::set_hidden(ui::is_landscape(to));
}

// Rebuilds the page for the coming orientation. In portrait the head, dots and lower bar return,
// except that an open PTZ or stream panel keeps the lower bar hidden. In landscape the head, dots
// and lower bar go and the grid fills the view.
void ZTLiveViewController::will_animate_rotation(ui::Orientation to, double) {
  if (sideMenuOf(*this) && sideMenuOf(*this)->menu_showing()) return;
  hidePTZGuideView();
  hideDeleteGuideView();
  if (!ui::is_landscape(to)) {
    pageControl->set_hidden(false);
    headView->set_hidden(false);
    bottomView->set_hidden(false);
    isLandSreen = false;
    if (ptzButton->selected()) {
      PTZToolView->set_hidden(false);
      bottomView->set_hidden(true);
    }
    if (streamButton->selected()) {
      streamView->set_hidden(false);
      bottomView->set_hidden(true);
    }
    bottomTabBar->set_hidden(false);
    setFrame();
    // setFrame shows the lower bar again, so it is hidden once more when a panel is open.
    if (ptzButton->selected() || streamButton->selected()) bottomView->set_hidden(true);
  } else {
    headView->set_hidden(true);
    pageControl->set_hidden(true);
    bottomView->set_hidden(true);
    isLandSreen = true;
    setLandFrame();
  }
  collectionView->reload_data();
  if (markView) markView->remove_from_superview();
  // The grid's page width changed with the rotation, so the offset is set again for the current
  // page.
  if (liveModel_) refreshPlayerViewWithCurrentPage(liveModel_->getCurrentPageNum());
  reloadRotationAlarmOutView();
}

void ZTLiveViewController::did_rotate(ui::Orientation) {
  if (sideMenuOf(*this) && sideMenuOf(*this)->menu_showing()) return;
  // After rotating the tool bar hides itself after the timer's delay.
  startHideBottomTabBarTimer();
}

// ---- refresh --------------------------------------------------------------

void ZTLiveViewController::updatePlayer() {
  applyDragMove();
  if (!isPlaying_ || !liveModel_) return;
  // Fills the reused pageWindows_ list rather than building a new one each tick.
  liveModel_->getCachePageCellList(pageWindows_);
  const auto& windows = pageWindows_;
  const int64_t page = liveModel_->getCurrentPageNum();
  // A page whose window count differs from the grid's, as during a count change, is skipped for
  // this tick.
  if (windows.empty() || windows.size() != screenNumbersState) return;
  const int64_t selected = liveModel_->getSelectIndex();
  for (size_t i = 0; i < windows.size(); ++i) {
    ZTLiveCellBean& window = *windows[i];
    // A window whose lock is busy with a writer is skipped this tick rather than waited for.
    std::unique_lock<std::mutex> lock(window.lock(), std::try_to_lock);
    if (!lock.owns_lock()) continue;
    const ZTChannelInfoRef channel = window.channelInfo();
    const auto preview = channel ? channel->previewInfoBean() : nullptr;
    int32_t ticks = 0;
    // fetch_add returns the count before this tick, and the same counter sets the error cover's
    // delay.
    if (preview) ticks = preview->loadingTimeOutCnt.fetch_add(1);
    // The grid index of the window: window 2 on page 1 of a four-window grid is 2 + 1 * 4 = 6.
    const int64_t g = static_cast<int64_t>(i) + page * static_cast<int64_t>(screenNumbersState);
    ZTLiveCollectionViewCell* cell = cellAt(g);

    if (cell) {
      if (auto* cover = cell->view_with_tag(kLiveErrorCoverTag)) {
        const int32_t code = preview ? preview->lastErrorCode.load() : 0;
        auto* label = dynamic_cast<ui::Label*>(cell->view_with_tag(kLiveErrorLabelTag));
        // The error cover shows after more than 90 ticks with a non-zero error code; its text is
        // set only when it first appears.
        if (ticks > kErrorCoverTicks && code != 0) {
          if (cover->hidden()) {
            cover->set_hidden(false);
            if (label) label->set_text(ZTCodeManager::errorStringByCode(code));
          }
        } else if (!cover->hidden()) {
          cover->set_hidden(true);
          if (label) label->set_text("");
        }
      }
      const std::string& typeName = shownTypeName(preview ? preview->liveStreamTypePlaying.load() : 0);
      // Windows other than the selected one show their channel name with the playing type;
      // updateRate labels the selected window.
      if (!typeName.empty() && g != selected && channel) {
        auto detail = channel->channelDetailInfo();
        // The name is read in place; only a changed line builds a new text.
        const std::optional<std::string> name = detail ? detail->channelName() : std::nullopt;
        const std::string& n = name ? *name : std::string();
        if (!readsAs(cell->infoLabel->text(), n, typeName))
          cell->infoLabel->set_text(n + "(" + typeName + ")");
      }
    }

    // No picture for as long as a failure waits for its text: the window
    // says it has none rather than keep its last one as if it were live.
    const int32_t idle = window.ticksWithoutPicture.fetch_add(1);
    // A bound window with no new picture for more than 90 ticks shows its loading cover.
    if (cell && window.cellStatus != 0 && !window.hasVideoData && idle > kErrorCoverTicks) {
      ui::View* loading = cell->view_with_tag(kLiveLoadingCoverTag);
      if (loading && loading->hidden()) loading->set_hidden(false);
    }

    // Empty windows and windows with no new picture draw nothing this tick.
    if (window.cellStatus == 0 || !window.hasVideoData) continue;
    ui::View* player = cell ? cell->view_with_tag(kLivePlayerViewTag) : nullptr;
    // A cell with no player view ends this tick's pass over the page.
    if (!player) break;
    const int w = window.picWith, h = window.picHeight;
    // A negative width or height counts as 0, so the product cannot wrap.
    const size_t pixels = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0);
    // A size that would read past the window's planes is not drawn.
    if (w > 0 && h > 0 && pixels <= ZTYUVFrameStore::kYBufferSize) {
      cell->view_with_tag(kLiveLoadingCoverTag)->set_hidden(true);
      uint8_t* out = _displayData.data();
      // YUV 4:2:0 laid out one plane after another: for 640 by 360, Y is 230400 bytes, U is 57600
      // at offset 230400 and V is 57600 at offset 288000.
      std::memcpy(out, window.pucDataY(), pixels);
      std::memcpy(out + pixels, window.pucDataU(), pixels / 4);
      std::memcpy(out + pixels * 5 / 4, window.pucDataV(), pixels / 4);
      if (frameSink) frameSink(*player, out, w, h);
      // A drawn picture resets the count the loading cover waits on.
      window.ticksWithoutPicture = 0;
    }
    // Cleared even when the size was not drawn, so each picture is handled once.
    window.hasVideoData = false;
  }
}

// Runs once a second for the selected window: labels it with the stream diagnosis and its type,
// sets the banner's suggestion by type, and shows the banner after kRemindSamples samples in a row
// with loss above kRemindLoss percent.
void ZTLiveViewController::updateRate() {
  if (!liveModel_) return;
  const ZTLiveCellRef window = liveModel_->getSelectLiveCell();
  if (!window || window->cellStatus == 0) return;
  ZTLiveCollectionViewCell* cell = cellAt(liveModel_->getSelectIndex());
  const ZTChannelInfoRef channel = window->channelInfo();
  if (!channel) return;
  const auto id = channel->deviceId();
  const ZTDeviceInfoRef device = id && deviceLookup ? deviceLookup(*id) : nullptr;
  const std::string diagnosis = streamDiagnosis ? streamDiagnosis(channel, device) : std::string();
  // No diagnosis means no label change and no counting.
  if (diagnosis.empty()) return;

  const int32_t type = channel->previewInfoBean() ? channel->previewInfoBean()->liveStreamTypePlaying.load() : 0;
  const std::string& name = shownTypeName(type);
  // Type 2 suggests type 3 and type 1 suggests type 2; type 3 has no banner.
  if (type == 3) hideRemindView();
  else if (type == 2) remindLabel->set_text(ui::localized("当前窗格视频卡顿，建议切换为流畅模式"));
  else if (type == 1) remindLabel->set_text(ui::localized("当前窗格视频卡顿，建议切换为均衡模式"));
  if (!name.empty() && cell) setTextIfChanged(*cell->infoLabel, diagnosis + "(" + name + ")");

  // The lightest type has nothing lighter to suggest: no banner, no counting.
  if (type == 3) {
    count = 0;
    return;
  }
  // The loss is the text after the last space, up to '%'. Example: a diagnosis ending in " 7.5%"
  // gives 7.5, which is above 5 and adds one to count.
  const size_t blank = diagnosis.rfind(' ');
  if (blank == std::string::npos) {
    // A diagnosis with no loss part lets a shown banner hide after the delay.
    if (!remindView->hidden()) scheduleHideRemindView();
    return;
  }
  const std::string lossText = diagnosis.substr(blank + 1);
  const double loss = std::strtod(lossText.substr(0, lossText.find('%')).c_str(), nullptr);
  // After the user closed the banner it is kept hidden, and the count left alone, until 1800 s
  // have passed since closeTime.
  if (isclosed) {
    hideRemindView();
    if (now_seconds() - closeTime >= kRemindCloseSeconds) isclosed = false;
    return;
  }
  // Any sample at or below 5 percent starts the count again from 0.
  count = loss > kRemindLoss ? count + 1 : 0;
  // Below 21 samples a shown banner hides after the delay; at 21 a hidden banner shows and then
  // stays shown while count stays above 21.
  if (count < kRemindSamples) {
    if (!remindView->hidden()) scheduleHideRemindView();
  } else if (remindView->hidden()) {
    showRemindView();
  }
}

void ZTLiveViewController::scheduleHideRemindView() {
  // A hide already waiting is not scheduled again, so the delay counts from the first calm sample.
  if (hideRemindTimer_ && hideRemindTimer_->valid()) return;
  std::weak_ptr<ZTLiveViewController> weak = weakSelf();
  hideRemindTimer_ = platform::perform_after(kRemindHideDelay, [weak] {
    if (auto self = weak.lock()) self->hideRemindView();
  });
}

void ZTLiveViewController::showRemindView() {
  // The banner's height is fitted to its current text before it shows, keeping its x, y and width.
  const ui::Size size = remindLabel->size_that_fits(ui::Size{210, 1000});
  remindLabel->set_frame(ui::Rect(5, 5, 210, size.height));
  const ui::Rect f = remindView->frame();
  remindView->set_frame(ui::Rect(f.x(), f.y(), f.width(), size.height + 10));
  remindView->set_hidden(false);
  // Brought to the front so no view added later covers it.
  view()->bring_subview_to_front(remindView.get());
}

void ZTLiveViewController::hideRemindView() { remindView->set_hidden(true); }

void ZTLiveViewController::resetRemindView() {
  // Clearing the count means a new window needs a new run of samples before the banner shows.
  count = 0;
  hideRemindView();
}

// ---- notifications --------------------------------------------------------

void ZTLiveViewController::onSDKDeviceLoginNotification(const platform::Notification& n) {
  const auto* id = n.info<std::string>(kDeviceIdKey);
  // A notice without a device id, or with an empty one, is ignored.
  if (!id || id->empty()) return;
  // Logins post from their own tasks; the page and its model are the main thread's.
  onMain([deviceId = *id](ZTLiveViewController& self) {
    const ZTDeviceInfoRef device = self.deviceLookup ? self.deviceLookup(deviceId) : nullptr;
    if (!device || !self.liveModel_) return;
    // An online device has its offline channels restarted; an offline one has its windows' preview
    // errors updated.
    if (device->isDeviceOnLine())
      self.liveModel_->restartOfflineChannelWithDevice(device);
    else
      self.liveModel_->updatePreviewErrorWithDevice(device);
  });
}

void ZTLiveViewController::onPTZControlErrorNotification(const platform::Notification& n) {
  const auto* code = n.info<int32_t>("lastErrorCode");
  // A missing code is read as 0.
  const int32_t value = code ? *code : 0;
  onMain([value](ZTLiveViewController& self) {
    const std::string text = ZTCodeManager::errorStringByCode(value);
    KLORToast::showWithText(text);
    if (!self.liveModel_) return;
    auto* cell = self.cellAt(self.liveModel_->oldIndexPath());
    const ZTLiveCellRef selected = self.liveModel_->getSelectLiveCell();
    // The window at the remembered selection shows the error text before the selected window's
    // channel name.
    if (cell && selected) cell->infoLabel->set_text(text + " - " + channelNameOf(selected->channelInfo()));
  });
}

void ZTLiveViewController::onLiveStreamEndedNotification(const platform::Notification& n) {
  const auto* handle = n.info<int32_t>(kPlayHandleKey);
  if (!handle) return;
  // Posted on the device library's report thread.
  onMain([value = *handle](ZTLiveViewController& self) { self.liveStreamEnded(value); });
}

void ZTLiveViewController::liveStreamEnded(int32_t handle) {
  if (!liveModel_) return;
  // The model returns the recordings that ended with this stream handle; none means nothing to
  // show.
  const auto recordings = liveModel_->liveStreamEnded(handle);
  if (recordings.empty()) return;
  const auto windows = liveModel_->getLiveCellList();
  for (const auto& r : recordings) {
    // A recording's window found in the list has its record button turned off.
    const auto at = std::find(windows.begin(), windows.end(), r.window);
    if (at != windows.end())
      if (auto* cell = cellAt(at - windows.begin())) cell->videoButton->set_selected(false);
    // As a press of the record button that stops it would say.
    if (r.saved)
      KLORToast::showWithText(ui::localized("录像保存成功"));
    else
      KLORToast::showErrorWithText(ui::localized("录像失败"));
  }
  // Refreshed once after all the recordings are handled.
  updateBarStatus();
}

void ZTLiveViewController::beginBackgroundTaskNotification(const platform::Notification&) {
  // The stop runs on the main queue, since this event is posted off it.
  onMain([](ZTLiveViewController& self) { self.stopCurrentPage(); });
}

void ZTLiveViewController::enterForegroundNotification(const platform::Notification&) {
  onMain([](ZTLiveViewController& self) {
    self.playCurrentPage();
    // Nothing records after the background: the bar shows the windows as they are.
    self.updateBarStatus();
  });
}

// Leaving for the background does nothing here; the stop comes with the background task event.
void ZTLiveViewController::enterBackgroundNotification(const platform::Notification&) {}

// ---- scenes ---------------------------------------------------------------

void registerLiveScenes() {
  // Registers the page under its own name, and a navigation section that starts on a new live
  // page.
  const std::string page = "ZTLiveViewController";
  const std::string section = "LiveNavigationController";
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(page), page,
                         [] { return std::make_shared<ZTLiveViewController>(); });
  ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(section), section, [section] {
    return std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTLiveViewController>(), section);
  });
}

// Builds a live section that starts with the given channels; load_data reads initialList before
// any other source.
std::shared_ptr<ZTBaseNavigationController> liveSectionWithChannels(std::vector<ZTChannelInfoRef> channels) {
  auto page = std::make_shared<ZTLiveViewController>();
  page->initialList = std::move(channels);
  return std::make_shared<ZTBaseNavigationController>(page, "LiveNavigationController");
}

}  // namespace pelora::app
