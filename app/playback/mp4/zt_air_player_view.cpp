/*
 * Adds zoom and pan for recorded clips on top of OpenGLView20. create returns null when setup
 * fails, and setPanGestureRecognizersWithIsRecord attaches or drops the pinch and pan recognizers
 * together. A pinch snaps recordScale_ to 1 or 1.5 and recentres the picture, while a pan moves
 * recordCenterPoint_ inside the enlarged picture; both hand the result to scaleWithScaleRatio. A
 * file-wide flag records whether a pinch is under way, which pinchInProgress reports.
 */
#include "app/playback/mp4/zt_air_player_view.h"

#include <atomic>

#include "platform/ui/gestures/recognizers.h"

namespace pelora::app {

namespace {
// One pinch at a time across all views (main thread only, atomic for clarity).
std::atomic<bool> g_pinching{false};
}  // namespace

bool ZTAirPlayerView::pinchInProgress() { return g_pinching.load(); }

ZTAirPlayerView::ZTAirPlayerView(const ui::Rect& frame) : OpenGLView20(frame) {}

ZTAirPlayerView::~ZTAirPlayerView() = default;

std::shared_ptr<ZTAirPlayerView> ZTAirPlayerView::create(const ui::Rect& frame) {
  auto view = std::make_shared<ZTAirPlayerView>(frame);
  if (view->setUpFailed()) return nullptr;
  return view;
}

void ZTAirPlayerView::setPanGestureRecognizersWithIsRecord(bool isRecord) {
  if (isRecord)
    addPanGestureRecognizer();
  else
    removePanGestureRecognizer();
}

void ZTAirPlayerView::addPanGestureRecognizer() {
  // Removing first keeps repeated calls from stacking a second pair of recognizers on the view.
  removePanGestureRecognizer();
  pan_ = std::make_shared<ui::PanGestureRecognizer>();
  pan_->add_target([this](ui::GestureRecognizer& g) { handlePan(g); });
  pinch_ = std::make_shared<ui::PinchGestureRecognizer>();
  pinch_->add_target([this](ui::GestureRecognizer& g) { handlePinchPress(g); });
  add_gesture_recognizer(pinch_);
  add_gesture_recognizer(pan_);
}

void ZTAirPlayerView::removePanGestureRecognizer() {
  if (pinch_) remove_gesture_recognizer(pinch_.get());
  if (pan_) remove_gesture_recognizer(pan_.get());
  pinch_.reset();
  pan_.reset();
}

void ZTAirPlayerView::handlePinchPress(ui::GestureRecognizer& recognizer) {
  auto* pinch = dynamic_cast<ui::PinchGestureRecognizer*>(&recognizer);
  if (!pinch) return;
  switch (recognizer.state()) {
    case ui::GestureState::Began:
      g_pinching = true;
      break;
    case ui::GestureState::Ended:
      g_pinching = false;
      break;
    case ui::GestureState::Changed: {
      // Changed events that arrive with no pinch under way are ignored.
      if (!g_pinching) break;
      const double scale = pinch->scale();
      // A scale of exactly 1 leaves recordScale_ unchanged.
      if (scale < 1)
        recordScale_ = 1.0f;
      else if (scale > 1)
        recordScale_ = 1.5f;
      // The centre of the enlarged picture, which is what (0.5, 0.5) shows:
      // a pan then moves on from the part on screen instead of jumping.
      const ui::Rect b = bounds();
      const double s = recordScale_ > 1 ? recordScale_ : 1;
      // Bounds of 320x240 at scale 1.5 give (240, 180), the middle of a 480x360 picture.
      recordCenterPoint_ = {b.width() * s / 2, b.height() * s / 2};
      scaleWithScaleRatio(recordScale_, 0.5f, 0.5f);
      break;
    }
    default:
      break;
  }
}

void ZTAirPlayerView::handlePan(ui::GestureRecognizer& recognizer) {
  if (recognizer.state() == ui::GestureState::Began) {
    startPoint_ = recognizer.location_in(this);
    return;
  }
  // Panning only works above scale 1, where part of the picture is off screen.
  if (recognizer.state() != ui::GestureState::Changed || recordScale_ <= 1) return;
  const ui::Rect b = bounds();
  const float w = static_cast<float>(b.width()), h = static_cast<float>(b.height());
  const float s = recordScale_;
  const float zw = w * s, zh = h * s;
  // The displacement since the previous event, so the picture follows the
  // finger rather than running ahead of it.
  const ui::Point now = recognizer.location_in(this);
  float x = static_cast<float>(recordCenterPoint_.x) + static_cast<float>(now.x - startPoint_.x);
  float y = static_cast<float>(recordCenterPoint_.y) + static_cast<float>(now.y - startPoint_.y);
  startPoint_ = now;
  // Clamps keep the visible window inside the enlarged picture: at width 320 and scale 1.5, x
  // stays between 160 and 320.
  if (x < w / 2) x = w / 2;
  if (x > zw - w / 2) x = zw - w / 2;
  if (y < h / 2) y = h / 2;
  if (y > zh - h / 2) y = zh - h / 2;
  recordCenterPoint_ = {x, y};
  // Converts the centre to fractions of the enlarged size, with x mirrored: x=240 of 480 gives
  // 0.5, and x=320 gives about 0.333.
  scaleWithScaleRatio(s, 1 - x / zw, y / zh);
}

}  // namespace pelora::app
