/*
 * Builds and runs one live-grid window. make() creates the cell and build() adds its views and
 * recognisers, whose actions call back through weak references. cellSetDelegate binds a cell bean
 * and index path and sets the name, font, covers and PTZ layer, and layoutViews places everything
 * from the bounds and the name's line count. Taps, double taps and the drag press go to the page
 * delegate. In PTZ mode (play style 1) the steering press and the pinch send commands through
 * ptzSender, with the pinch state shared by every window through file-level variables, and the
 * scroll view zooms a shadow view whose frame the picture surface copies.
 */
#include "app/live/page/zt_live_collection_view_cell.h"

#include <cmath>

#include "app/foundation/controls/zt_loading_animation.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "app/live/page/zt_live_bridges.h"
#include "app/playback/mp4/zt_air_player_view.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/view/image.h"

namespace pelora::app {

namespace {

// One pinch at a time across all windows (main thread only).
bool gPinchActive = false;
// kPtzStop before any pinch and after each one ends, so the first Changed of a new pinch differs
// from it and sends a command.
int32_t gLastPinchCommand = kPtzStop;

// Read only in build(), so a maker set later affects only cells made after it.
ZTLiveCollectionViewCell::PlayerViewMaker gPlayerViewMaker;

constexpr double kMarkSize = 16;

// Empty when the optional is unset or NSStringVerify judges it empty; callers test the result's
// emptiness to choose the label text.
std::string nameOrEmpty(const std::optional<std::string>& s) {
  return NSStringVerify::isEmpty(s) ? std::string() : *s;
}

}  // namespace

int32_t ptzCommandForPoint(ui::Point p, ui::Size cellSize) {
  // Whole-point fifths: width 103 gives a = 20, so the columns cover (0,40], (40,60] and (60,100];
  // x = 50 lands in the middle column and x = 101 in none. A width under 5 makes a zero and every
  // point fall outside.
  const double a = std::trunc(cellSize.width / 5);
  const double b = std::trunc(cellSize.height / 5);
  auto band = [](double v, double unit) {
    if (v > 0 && v <= 2 * unit) return 0;
    if (v > 2 * unit && v <= 3 * unit) return 1;
    if (v > 3 * unit && v <= 5 * unit) return 2;
    return -1;
  };
  const int column = band(p.x, a);
  const int row = band(p.y, b);
  // A point at 0 or below, or past five units, on either axis sends nothing.
  if (column < 0 || row < 0) return 0;
  static constexpr int32_t kTable[3][3] = {
      // top, middle, bottom
      {kPtzUpLeft, kPtzLeft, kPtzDownLeft},    // left
      {kPtzUp, 0, kPtzDown},                   // middle
      {kPtzUpRight, kPtzRight, kPtzDownRight}  // right
  };
  // Indexed column first: [0][0] is the top-left ninth, and the centre [1][1] gives 0.
  return kTable[column][row];
}

void ZTLiveCollectionViewCell::setPlayerViewMaker(PlayerViewMaker maker) { gPlayerViewMaker = std::move(maker); }

bool ZTLiveCollectionViewCell::pinchActive() { return gPinchActive; }
int32_t ZTLiveCollectionViewCell::lastPinchCommand() { return gLastPinchCommand; }
// Clears what handlePinchPress keeps across all windows.
void ZTLiveCollectionViewCell::resetSharedPinchState() {
  gPinchActive = false;
  gLastPinchCommand = kPtzStop;
}

ZTLiveCollectionViewCell::ZTLiveCollectionViewCell() : ui::CollectionViewCell(kLiveCellReuseIdentifier) {}

// build() calls shared_from_this, which needs the cell already owned by a shared_ptr, so it runs
// here rather than in the constructor.
std::shared_ptr<ZTLiveCollectionViewCell> ZTLiveCollectionViewCell::make() {
  auto cell = std::make_shared<ZTLiveCollectionViewCell>();
  cell->build();
  return cell;
}

void ZTLiveCollectionViewCell::build() {
  // Defaults that the page or tests may replace after make().
  ptzSender = ZTLiveBridges::sendPtz;
  deviceLookup = ZTLiveBridges::deviceInfoByDeviceId;

  containView = std::make_shared<ui::View>();
  add_subview(containView);

  scrollView = std::make_shared<ui::ScrollView>();
  scrollView->set_background_color(ui::Color::black());
  scrollView->set_shows_indicators(false, false);
  scrollView->set_clips_to_bounds(true);
  // The cell answers view_for_zooming, did_zoom and did_scroll for its own digital zoom.
  scrollView->set_delegate(this);
  containView->add_subview(scrollView);

  auto shadow = std::make_shared<ui::View>();
  scrollView->add_subview(shadow);
  // Only the scroll view owns the shadow; the cell keeps a weak link, and every use locks it
  // first.
  shadowView = shadow;

  // A maker that returns null falls back as though none were set.
  playerView = gPlayerViewMaker ? gPlayerViewMaker() : nullptr;
  if (!playerView) {
    // The playback pages' picture view, here without its zoom gestures.
    if (auto gl = ZTAirPlayerView::create(ui::Rect(0, 0, 50, 50)))
      playerView = gl;
    else
      playerView = std::make_shared<ui::View>();
  }
  // Touches pass through the picture, as through the covers and marks below, to the cell's own
  // recognisers.
  playerView->set_user_interaction_enabled(false);
  scrollView->add_subview(playerView);

  coverView = std::make_shared<ui::View>();
  coverView->set_background_color(ui::Color::from_hex("#2b2b2b"));
  coverView->set_user_interaction_enabled(false);
  // Added after the scroll view, the covers draw over the picture; the error cover starts hidden
  // while the loading cover shows.
  containView->add_subview(coverView);
  loadImageView = std::make_shared<ui::ImageView>();
  loadImageView->set_content_mode(ui::ContentMode::AspectFit);
  coverView->add_subview(loadImageView);

  coverView3 = std::make_shared<ui::View>();
  coverView3->set_background_color(ui::Color::from_hex("#2b2b2b"));
  coverView3->set_user_interaction_enabled(false);
  coverView3->set_hidden(true);
  containView->add_subview(coverView3);
  errorLabel = std::make_shared<ui::Label>();
  errorLabel->set_text_color(ui::Color::white());
  errorLabel->set_font(ui::Font::system(12));
  errorLabel->set_alignment(ui::TextAlignment::Center);
  errorLabel->set_number_of_lines(0);
  coverView3->add_subview(errorLabel);

  // Above the covers: an empty window keeps its loading cover, and the plus
  // sign on it is what tells that a tap there chooses a channel.
  addImageView = std::make_shared<ui::ImageView>(ui::Image::named("live_window_add"));
  addImageView->set_content_mode(ui::ContentMode::AspectFit);
  addImageView->set_user_interaction_enabled(false);
  containView->add_subview(addImageView);

  infoLabel = std::make_shared<ui::Label>();
  infoLabel->set_font(ui::Font::system(14));
  infoLabel->set_text_color(ui::Color::from_hex("#333333"));
  // The page writes names, stream types, rates and PTZ errors here; a text too
  // wide for the window's width takes a second line rather than being cut.
  infoLabel->set_number_of_lines(2);
  containView->add_subview(infoLabel);

  videoButton = std::make_shared<ui::Button>();
  videoButton->set_image(ui::Image::named("live_video"));
  videoButton->set_image(ui::Image::named("live_video_highlighted"), ui::kStateSelected);
  videoButton->set_user_interaction_enabled(false);
  containView->add_subview(videoButton);
  zoomButton = std::make_shared<ui::Button>();
  zoomButton->set_image(ui::Image::named("zoom_state_norm"));
  zoomButton->set_image(ui::Image::named("zoom_state_highlight"), ui::kStateSelected);
  zoomButton->set_user_interaction_enabled(false);
  containView->add_subview(zoomButton);
  microButton = std::make_shared<ui::Button>();
  microButton->set_user_interaction_enabled(false);
  microButton->set_hidden(true);
  containView->add_subview(microButton);

  ptzControlView = std::make_shared<ui::View>();
  ptzControlView->set_hidden(true);
  containView->add_subview(ptzControlView);
  // Each arrow is only a mark, with interaction off; layoutViews places it.
  auto arrow = [&](std::shared_ptr<ui::Button>& b, const char* image) {
    b = std::make_shared<ui::Button>();
    b->set_image(ui::Image::named(image));
    b->set_user_interaction_enabled(false);
    ptzControlView->add_subview(b);
  };
  // Each mark points where a long press near it steers the camera.
  arrow(ptzUpButton, "ptz_arrow_up");
  arrow(ptzDownButton, "ptz_arrow_down");
  arrow(ptzLeftButton, "ptz_arrow_left");
  arrow(ptzRightButton, "ptz_arrow_right");
  arrow(ptzLeftUpButton, "ptz_arrow_left_up");
  arrow(ptzLeftDownButton, "ptz_arrow_left_down");
  arrow(ptzRightUpButton, "ptz_arrow_right_up");
  arrow(ptzRightDownButton, "ptz_arrow_right_down");

  // Recognisers, made once for the cell's life.
  std::weak_ptr<ZTLiveCollectionViewCell> weak =
      std::static_pointer_cast<ZTLiveCollectionViewCell>(shared_from_this());
  // The closures capture a weak pointer because the cell owns the label and recognisers holding
  // them, so a strong capture would keep the cell alive; once the cell is gone they do nothing.
  infoLabel->set_on_text_change([weak] {
    if (auto self = weak.lock()) self->nameTextChanged();
  });
  singleTapRecognizer = std::make_shared<ui::TapGestureRecognizer>(1);
  singleTapRecognizer->add_target([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->singleTap();
  });
  doubleTapRecognizer = std::make_shared<ui::TapGestureRecognizer>(2);
  doubleTapRecognizer->add_target([weak](ui::GestureRecognizer&) {
    if (auto self = weak.lock()) self->doubleTap();
  });
  add_gesture_recognizer(singleTapRecognizer);
  add_gesture_recognizer(doubleTapRecognizer);
  // A single tap fires only after the double tap has failed, so a double tap does not also select
  // the window.
  singleTapRecognizer->require_to_fail(doubleTapRecognizer);

  dragRecognizer = std::make_shared<ui::LongPressGestureRecognizer>();
  dragRecognizer->add_target([weak](ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->handleLongPress(g);
  });
  // The drag press sits on the cell itself and the steering press on the PTZ layer; the pinch is
  // attached only when setPtzArrowHidden(true) runs.
  add_gesture_recognizer(dragRecognizer);

  ptzPinchRecognizer = std::make_shared<ui::PinchGestureRecognizer>();
  ptzPinchRecognizer->add_target([weak](ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->handlePinchPress(g);
  });
  ptzLongPressRecognizer = std::make_shared<ui::LongPressGestureRecognizer>();
  ptzLongPressRecognizer->add_target([weak](ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->handleLongPressPtz(g);
  });
  ptzControlView->add_gesture_recognizer(ptzLongPressRecognizer);

  // The spinner runs from the start; cellSetDelegate stops and hides it for a window whose bean is
  // not bound.
  setLoadingAnimation(*loadImageView);
  loadImageView->start_animating();

  // Places the views for the bounds the cell has now; bounds_size_changed repeats this on each
  // resize.
  layoutViews();
}

void ZTLiveCollectionViewCell::bounds_size_changed() { layoutViews(); }

int ZTLiveCollectionViewCell::nameLinesFor(const std::string& text, double room) const {
  const ui::Font font = infoLabel->font();
  // Text that fits unwrapped takes one line; otherwise the wrapped height decides, and anything
  // above one line counts as 2, the label's limit.
  if (font.measure(text).width <= room) return 1;
  return font.measure_wrapped(text, room).height > font.line_height() ? 2 : 1;
}

void ZTLiveCollectionViewCell::nameTextChanged() {
  // The display step writes names many times a second: lay out again only
  // when the line count changes.
  const double room = infoLabel->frame().width();
  // layoutViews set the label's width to the room, so this is the same room the stored count was
  // made for.
  if (nameLinesFor(infoLabel->text(), room) != nameLines_) layoutViews();
}

void ZTLiveCollectionViewCell::layoutViews() {
  // A resize can arrive before build() has made the views.
  if (!containView) return;
  const ui::Rect b = bounds();
  const double w = b.width(), h = b.height();
  containView->set_frame(ui::Rect(0, 0, w, h));
  // The picture fills the frame but a one-point rim (the selection colour)
  // and the channel line beneath it.
  // The channel line is as tall as its font's line, which changes with the
  // layout: a fixed height cut the descenders of the larger fonts. A text
  // wider than the room beside the marks takes two lines, the picture giving
  // up the second.
  const double line = infoLabel->font().line_height();
  // Width 200 leaves 200 - 4 - 32 = 164 points for the name; a cell narrower than 36 points leaves
  // none.
  const double room = std::max(0.0, w - 4 - 2 * kMarkSize);  // up to the marks
  nameLines_ = nameLinesFor(infoLabel->text(), room);
  const double nameHeight = nameLines_ * line;
  // Example: 200 by 150 with a 17-point line and one name line gives a 198 by 131 picture at (1,
  // 1) and puts the name at y = 132.
  const ui::Rect video(1, 1, std::max(0.0, w - 2), std::max(0.0, h - 2 - nameHeight));
  scrollView->set_frame(video);
  // Each layout drops any digital zoom, so the content size matches the new frame.
  scrollView->set_zoom_scale(1);
  scrollView->set_content_size(video.size);
  if (auto shadow = shadowView.lock()) shadow->set_frame(ui::Rect(0, 0, video.width(), video.height()));
  // The picture copies the shadow's frame, here and after every zoom or scroll.
  if (auto shadow = shadowView.lock()) playerView->set_frame(shadow->frame());
  coverView->set_frame(video);
  coverView3->set_frame(video);
  // At most 32 points, or half the picture's shorter side in a small window; the plus sign below
  // does the same with 40.
  const double spin = std::min(32.0, std::min(video.width(), video.height()) / 2);
  loadImageView->set_frame(ui::Rect((video.width() - spin) / 2, (video.height() - spin) / 2, spin, spin));
  errorLabel->set_frame(ui::Rect(4, 0, std::max(0.0, video.width() - 8), video.height()));
  const double plus = std::min(40.0, std::min(video.width(), video.height()) / 2);
  addImageView->set_frame(ui::Rect(video.mid_x() - plus / 2, video.mid_y() - plus / 2, plus, plus));
  infoLabel->set_frame(ui::Rect(3, h - 1 - nameHeight, room, nameHeight));
  // The marks stand in the last line right of the name's room, one 16-point step each from the
  // right edge: zoom, recording, then microphone; they are one line tall even when the name takes
  // two.
  videoButton->set_frame(ui::Rect(w - 1 - 2 * kMarkSize, h - 1 - line - 1, kMarkSize - 2, line));
  zoomButton->set_frame(ui::Rect(w - 1 - kMarkSize, h - 1 - line - 1, kMarkSize - 2, line));
  microButton->set_frame(ui::Rect(w - 1 - 3 * kMarkSize, h - 1 - line - 1, kMarkSize - 2, line));
  ptzControlView->set_frame(video);
  const double m = 24, vw = video.width(), vh = video.height();
  auto place = [&](const std::shared_ptr<ui::Button>& btn, double fx, double fy) {
    // fx and fy of 0, 0.5 and 1 put a 24-point mark flush at the start, centre or end of each
    // side; in a 198 by 131 picture the right-middle arrow sits at (174, 53.5).
    btn->set_frame(ui::Rect(fx * (vw - m), fy * (vh - m), m, m));
  };
  place(ptzLeftUpButton, 0, 0);
  place(ptzUpButton, 0.5, 0);
  place(ptzRightUpButton, 1, 0);
  place(ptzLeftButton, 0, 0.5);
  place(ptzRightButton, 1, 0.5);
  place(ptzLeftDownButton, 0, 1);
  place(ptzDownButton, 0.5, 1);
  place(ptzRightDownButton, 1, 1);
}

ZTDeviceInfoRef ZTLiveCollectionViewCell::deviceOfWindow() const {
  // None without a bean, a channel, a lookup or a device id on the channel; otherwise whatever the
  // lookup gives, null included.
  if (!liveCellBean_ || !liveCellBean_->channelInfo() || !deviceLookup) return nullptr;
  auto id = liveCellBean_->channelInfo()->deviceId();
  if (!id) return nullptr;
  return deviceLookup(*id);
}

void ZTLiveCollectionViewCell::cellSetDelegate(std::weak_ptr<ZTLiveCollectionViewCellDelegate> delegate,
                                               uint64_t screenNumbersState, ui::IndexPath indexPath,
                                               ZTLiveCellRef liveCellBean, bool isShowPTZControl,
                                               uint64_t currentScreenNumbersState) {
  delegate_ = std::move(delegate);
  screenNumberState_ = screenNumbersState;
  indexPath_ = indexPath;
  liveCellBean_ = std::move(liveCellBean);
  // Only the row of the path is kept as the index.
  index_ = indexPath.row;

  const ZTChannelInfoRef channel = liveCellBean_ ? liveCellBean_->channelInfo() : nullptr;
  std::string channelName;
  if (channel)
    if (auto detail = channel->channelDetailInfo()) channelName = nameOrEmpty(detail->channelName());
  // In the one-window view the line reads "device - channel", or whichever name is not empty; in a
  // grid only the channel name.
  if (currentScreenNumbersState == 1) {
    std::string deviceName;
    if (auto device = deviceOfWindow()) deviceName = nameOrEmpty(device->getDeviceName());
    if (!deviceName.empty() && !channelName.empty())
      infoLabel->set_text(deviceName + " - " + channelName);
    else
      infoLabel->set_text(!deviceName.empty() ? deviceName : channelName);
  } else {
    infoLabel->set_text(channelName);
  }

  // The font suits the window's size: a multi-window layout's own count
  // decides it (a restored layout keeps 4 as the one to go back to); the
  // one-window view takes the layout it goes back to.
  const uint64_t sizedBy = currentScreenNumbersState == 1 ? screenNumberState_ : currentScreenNumbersState;
  // sizedBy 1 or 4 gives 14 points, 9 gives 10, and any other count, 16 for one, gives 8.
  const double fontSize = (sizedBy == 1 || sizedBy == 4) ? 14 : sizedBy == 9 ? 10 : 8;
  infoLabel->set_font(ui::Font::system(fontSize));
  layoutViews();  // the channel line's height follows the font

  // The tags are set on every bind so the page can find these views by them.
  coverView->set_tag(kLiveLoadingCoverTag);
  coverView3->set_tag(kLiveErrorCoverTag);
  errorLabel->set_tag(kLiveErrorLabelTag);

  // Only cellStatus 1 counts as bound: the loading cover shows in every case, but its spinner runs
  // only for a bound window, leaving an unbound one a still cover under the plus sign.
  const bool bound = liveCellBean_ && liveCellBean_->cellStatus == 1;
  coverView->set_hidden(false);
  if (bound) {
    loadImageView->set_hidden(false);
    loadImageView->start_animating();
  } else {
    loadImageView->set_hidden(true);
    loadImageView->stop_animating();
  }
  videoButton->set_selected(liveCellBean_ && liveCellBean_->isRecording);
  // The PTZ layer shows only in the one-window view, when the page asks for it and the window is
  // bound.
  ptzControlView->set_hidden(!(currentScreenNumbersState == 1 && isShowPTZControl && bound));

  // A reused cell starts unzoomed with its zoom mark off, whatever zoom its last channel was left
  // at.
  scrollView->set_zoom_limits(1, 5);
  scrollView->set_zoom_scale(1);
  zoomButton->set_selected(false);
}

void ZTLiveCollectionViewCell::singleTap() {
  // The window marks itself selected even when no delegate is left to tell.
  isSelected_ = true;
  auto d = liveDelegate();
  if (!d) return;
  d->didSelectedCellWithIndexPath(indexPath_);
  // A tap on a window showing its error cover also asks the page to refresh that window.
  if (!coverView3->hidden()) d->refreshCellWithIndexPath(indexPath_);
}

void ZTLiveCollectionViewCell::doubleTap() {
  // While zoomed, a double tap only returns to scale 1, without animation.
  if (scrollView->zoom_scale() != 1) {
    scrollView->set_zoom_scale(1, false);
    return;
  }
  // Play style 1 is the PTZ mode that ptzAllowed checks; the layout does not change there.
  if (ZTAppStorage::sharedInstance().readPlayStyle() == 1) return;
  if (auto d = liveDelegate()) d->screenNumberTo1FromNumber(screenNumberState_, indexPath_);
}

void ZTLiveCollectionViewCell::handleLongPress(ui::GestureRecognizer& g) {
  // Windows cannot be dragged while the play style is 1.
  if (ZTAppStorage::sharedInstance().readPlayStyle() == 1) return;
  auto d = liveDelegate();
  if (!d) return;
  switch (g.state()) {
    case ui::GestureState::Began: d->willDragCellWithGestureRecognizer(g); break;
    case ui::GestureState::Changed: d->startDragCellWithGestureRecognizer(g); break;
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled: d->didDragCellWithGestureRecognizer(g); break;
    default: break;
  }
}

bool ZTLiveCollectionViewCell::ptzAllowed() const {
  // A window with cellStatus 0 never steers, whatever the mode.
  return liveCellBean_ && liveCellBean_->cellStatus != 0 && ZTAppStorage::sharedInstance().readPlayStyle() == 1;
}

void ZTLiveCollectionViewCell::handleLongPressPtz(ui::GestureRecognizer& g) {
  const ui::GestureState state = g.state();
  if (state == ui::GestureState::Ended || state == ui::GestureState::Cancelled) {
    // A press the platform cancelled stops the move as a lifted finger does;
    // so does a move started before PTZ mode was left.
    if (ptzAllowed() || bPtzMoving_) ptzStopWithCommand(kPtzStop);
    return;
  }
  // Only the press's first moment picks a direction; moving the finger afterwards does not change
  // the command.
  if (!ptzAllowed() || state != ui::GestureState::Began) return;
  // The point is read in cell coordinates against the cell's size, though the press sits on the
  // PTZ layer.
  const int32_t command = ptzCommandForPoint(g.location_in(this), frame().size);
  // The centre and the edges send nothing and leave bPtzMoving_ as it was.
  if (command != 0) ptzStartWithCommand(command);
}

void ZTLiveCollectionViewCell::handlePinchPress(ui::GestureRecognizer& g) {
  const ui::GestureState state = g.state();
  if (state == ui::GestureState::Ended || state == ui::GestureState::Cancelled) {
    // An end is handled while PTZ is allowed or while a pinch is recorded as active, so a pinch
    // begun in PTZ mode is cleared even if the mode ended meanwhile.
    if (!ptzAllowed() && !gPinchActive) return;
    gPinchActive = false;
    gLastPinchCommand = kPtzStop;
    // A pinch in a sub-mode without pinch commands moved nothing to stop.
    if (PTZControlStyle_ == 0 || PTZControlStyle_ == 1) ptzStopWithCommand(kPtzStop);
    return;
  }
  if (!ptzAllowed()) return;
  // Began only marks the pinch active; commands start with the first Changed.
  if (state == ui::GestureState::Began) {
    gPinchActive = true;
    return;
  }
  if (state != ui::GestureState::Changed || !gPinchActive) return;
  // Style 1 focuses and style 0 zooms; the default style 3, like any other, logs and sends
  // nothing.
  int32_t base;
  if (PTZControlStyle_ == 1) {
    base = kPtzFocusPlus;
  } else if (PTZControlStyle_ == 0) {
    base = kPtzZoomOut;
  } else {
    PELORA_LOG_INFO("_PTZControlStyle error %d", PTZControlStyle_);
    return;
  }
  const double scale = static_cast<ui::PinchGestureRecognizer&>(g).scale();
  // A spread (scale above 1) takes the code two below the base: style 0 gives kPtzZoomIn (0x0302)
  // for a spread and kPtzZoomOut (0x0304) for a squeeze, style 1 kPtzFocusMinus or kPtzFocusPlus.
  const int32_t command = scale > 1 ? base - 2 : base;
  // Changed fires many times during one pinch: a command goes out only when the direction flips,
  // with a stop first so the old move ends before the new one starts.
  if (command == gLastPinchCommand) return;
  gLastPinchCommand = command;
  ptzStopWithCommand(kPtzStop);
  ptzStartWithCommand(command);
}

void ZTLiveCollectionViewCell::ptzStartWithCommand(int32_t command) {
  if (!liveCellBean_ || !liveCellBean_->channelInfo() || !ptzSender) return;
  // The stored PTZ speed is read afresh for each command.
  const int32_t speed = ZTAppStorage::sharedInstance().readPTZRevolutions();
  // The device may be null when the lookup finds none; the sender receives it as it is.
  ptzSender(liveCellBean_->channelInfo(), deviceOfWindow(), command, speed, false);
  // The bridges report their own failures (a toast, or the PTZ error
  // notification); the window follows what it sent, so a later stop is
  // never skipped because of an earlier request's failure code.
  bPtzMoving_ = true;
  PELORA_LOG_INFO("--------------->执行云台控制 0x%04x", static_cast<unsigned>(command));
}

// The argument is ignored: every stop sends kPtzStop with the stop flag set.
void ZTLiveCollectionViewCell::ptzStopWithCommand(int32_t) {
  if (!liveCellBean_ || !liveCellBean_->channelInfo() || !ptzSender) return;
  const int32_t speed = ZTAppStorage::sharedInstance().readPTZRevolutions();
  ptzSender(liveCellBean_->channelInfo(), deviceOfWindow(), kPtzStop, speed, true);
  // Cleared only when the stop is sent; without a bean, channel or sender the early return leaves
  // it as it was.
  bPtzMoving_ = false;
  PELORA_LOG_INFO("--------------->停止云台控制");
}

void ZTLiveCollectionViewCell::setPtzArrowHidden(bool hidden) {
  ptzArrowHidden_ = hidden;
  for (auto* b : {&ptzUpButton, &ptzDownButton, &ptzLeftButton, &ptzRightButton, &ptzLeftUpButton,
                  &ptzLeftDownButton, &ptzRightUpButton, &ptzRightDownButton})
    (*b)->set_hidden(hidden);
  // Shown arrows mean steering by long press, hidden ones mean pinch zoom or focus; the view()
  // checks keep a recogniser from being added twice.
  if (!hidden) {
    ptzControlView->remove_gesture_recognizer(ptzPinchRecognizer.get());
    if (ptzLongPressRecognizer->view() != ptzControlView.get()) ptzControlView->add_gesture_recognizer(ptzLongPressRecognizer);
  } else {
    if (ptzPinchRecognizer->view() != ptzControlView.get()) ptzControlView->add_gesture_recognizer(ptzPinchRecognizer);
    ptzControlView->remove_gesture_recognizer(ptzLongPressRecognizer.get());
    // Leaving steering stops a move still running from a press.
    if (bPtzMoving_) ptzStopWithCommand(kPtzStop);
  }
}

// The shadow, not the picture, is the zoomed view; the picture follows its frame, so it scales and
// pans with the zoom.
ui::View* ZTLiveCollectionViewCell::view_for_zooming(ui::ScrollView&) { return shadowView.lock().get(); }

void ZTLiveCollectionViewCell::did_zoom(ui::ScrollView& s) {
  if (auto shadow = shadowView.lock()) playerView->set_frame(shadow->frame());
  // A zoom below 1 snaps back, and the zoom mark stays lit while the scale differs from 1.
  if (s.zoom_scale() < 1) s.set_zoom_scale(1);
  zoomButton->set_selected(s.zoom_scale() != 1);
}

void ZTLiveCollectionViewCell::did_scroll(ui::ScrollView&) {
  if (auto shadow = shadowView.lock()) playerView->set_frame(shadow->frame());
}

}  // namespace pelora::app
