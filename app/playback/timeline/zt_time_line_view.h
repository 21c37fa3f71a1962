// The playback screen's time line: an endless 24-hour ruler that slides
// under a fixed reference line in the middle of the view, with the recorded
// spans of the played channel as bars under it and, while a clip is being
// recorded from the playback, a translucent bar from the clip's start to
// the reference line.
//
// The view only draws and reports pans. Its owner converts moments into
// points (the offset of the anchor midnight and the spans' (start, width)
// pairs, all measured from the reference line), moves the ruler and asks
// for redraws. The tick interval is `halfHourWidth` points; the scale
// (`gradutionState`) is minutes of the day per interval: 60, 30 or 5.
#pragma once

#include <vector>

#include "platform/ui/view/font.h"
#include "platform/ui/view/geometry.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {
class GestureRecognizer;
class PanGestureRecognizer;
}  // namespace pelora::ui

namespace pelora::app {

class ZTTimeLineView;

// The owner. Both calls come on the main thread.
class ZTTimeLineViewDelegate {
 public:
  virtual ~ZTTimeLineViewDelegate() = default;
  // A pan moved the ruler by `increment` points since the previous report;
  // `state` 1 began, 2 changed, 3 ended.
  virtual void timeLineDrag(ZTTimeLineView& view, double increment, int state) = 0;
  // `xOffset` was set (also to the value it had).
  virtual void timeLineOffset(ZTTimeLineView& view, double xOffset) = 0;
};

class ZTTimeLineView : public ui::View {
 public:
  // Fixed drawing constants.
  static constexpr double kOffsetY = 2;          // the ruler's base line
  static constexpr double kHeightHour = 10;      // a major tick
  static constexpr double kHeightHalfHour = 5;   // a minor tick
  static constexpr double kLabelDx = 3;          // label origin right of its tick
  static constexpr double kLabelY = 6;
  static constexpr double kBarHeight = 30;
  static constexpr double kLineWidth = 1;

  static ui::Color lineAndTextColer();
  static ui::Color rectFillColor();
  static ui::Color clipRecordColor();

  ZTTimeLineView();
  explicit ZTTimeLineView(const ui::Rect& frame);
  ~ZTTimeLineView() override;

  // Stores the offset and tells the delegate, every time; no redraw.
  void setXOffset(double xOffset);
  double xOffset() const { return xOffset_; }
  // A new interval rescales the spans, the clip's start and the offset
  // (through setXOffset), so every stored position keeps its moment; the
  // current width changes nothing. No redraw.
  void setHalfHourWidth(double width);
  double halfHourWidth() const { return halfHourWidth_; }
  double intervalHalfHour() const { return intervalHalfHour_; }
  // Only stored: the owner recomputes the offset and the spans.
  void setGradutionState(int minutesPerInterval) { gradutionState_ = minutesPerInterval; }
  int gradutionState() const { return gradutionState_; }
  // Stores the flag and redraws.
  void setIsClipRecord(bool on);
  bool isClipRecord() const { return isClipRecord_; }
  void setClipRecordStart(double start) { clipRecordStart_ = start; }
  double clipRecordStart() const { return clipRecordStart_; }
  // (start, width) pairs in points; the owner fills and clears it. A last
  // number without its partner is not drawn.
  std::vector<double>& videoRecordList() { return videoRecordList_; }
  const std::vector<double>& videoRecordList() const { return videoRecordList_; }
  // Not owned; none by default.
  void setDelegate(ZTTimeLineViewDelegate* delegate) { delegate_ = delegate; }
  ZTTimeLineViewDelegate* delegate() const { return delegate_; }
  const ui::Font& font() const { return font_; }

  // The reference line: four intervals from the left edge.
  double referenceX() const { return 4 * intervalHalfHour_; }
  // Top of the span and clip bars: a label's height, then 2 + 1 + 10.
  double barTop() const;

  // Draws the ruler, the spans and the clip bar into `bounds` (the view's
  // drawing hook).
  void drawRect(ui::Painter& painter, const ui::Rect& bounds) const;
  // The pan recogniser's action.
  void handlePan(ui::GestureRecognizer& recognizer);

 private:
  void initialize();

  double halfHourWidth_ = 0;
  double intervalHalfHour_ = 0;
  int gradutionState_ = 60;
  double xOffset_ = 0;
  std::vector<double> videoRecordList_;
  bool isClipRecord_ = false;
  double clipRecordStart_ = 0;
  ZTTimeLineViewDelegate* delegate_ = nullptr;
  ui::Font font_;
};

}  // namespace pelora::app
