// The zoomable YUV picture view of the playback pages and the live
// windows: the renderer with an optional two-level zoom. Only
// setPanGestureRecognizersWithIsRecord(true) attaches its gestures (the live
// windows never do): a pinch toggles between the whole picture (1.0) and
// two thirds of it (1.5), always re-centred; a pan at 1.5 moves the shown
// part with the finger, kept inside the picture.
#pragma once

#include <memory>

#include "app/live/render/open_gl_view20.h"

namespace pelora::ui {
class GestureRecognizer;
class PanGestureRecognizer;
class PinchGestureRecognizer;
}  // namespace pelora::ui

namespace pelora::app {

class ZTAirPlayerView : public OpenGLView20 {
 public:
  // As OpenGLView20::create: none when the GL set-up failed.
  static std::shared_ptr<ZTAirPlayerView> create(const ui::Rect& frame);
  explicit ZTAirPlayerView(const ui::Rect& frame);
  ~ZTAirPlayerView() override;

  // YES attaches the pinch and pan, NO takes them away.
  void setPanGestureRecognizersWithIsRecord(bool isRecord);
  void addPanGestureRecognizer();
  void removePanGestureRecognizer();

  // Gesture actions.
  void handlePinchPress(ui::GestureRecognizer& recognizer);
  void handlePan(ui::GestureRecognizer& recognizer);

  // 0 before the first pinch, then 1.0 or 1.5.
  float recordScale() const { return recordScale_; }
  // The zoom centre in the coordinates of the enlarged picture.
  ui::Point recordCenterPoint() const { return recordCenterPoint_; }
  const std::shared_ptr<ui::PanGestureRecognizer>& pan() const { return pan_; }
  const std::shared_ptr<ui::PinchGestureRecognizer>& pinch() const { return pinch_; }
  // Set while a pinch is under way in any of these views.
  static bool pinchInProgress();

 private:
  std::shared_ptr<ui::PanGestureRecognizer> pan_;
  std::shared_ptr<ui::PinchGestureRecognizer> pinch_;
  float recordScale_ = 0;
  ui::Point recordCenterPoint_;
  ui::Point startPoint_;
};

}  // namespace pelora::app
