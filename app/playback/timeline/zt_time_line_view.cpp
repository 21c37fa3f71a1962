#include "app/playback/timeline/zt_time_line_view.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/view/painter.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

ui::Color ZTTimeLineView::lineAndTextColer() { return ui::Color{34 / 255.0, 34 / 255.0, 34 / 255.0, 1}; }
ui::Color ZTTimeLineView::rectFillColor() { return ui::Color{74 / 255.0, 150 / 255.0, 229 / 255.0, 1}; }
ui::Color ZTTimeLineView::clipRecordColor() { return ui::Color{1.0, 1.0, 0.353, 0.627}; }

ZTTimeLineView::ZTTimeLineView() { initialize(); }
ZTTimeLineView::ZTTimeLineView(const ui::Rect& frame) : ui::View(frame) { initialize(); }
ZTTimeLineView::~ZTTimeLineView() = default;

void ZTTimeLineView::initialize() {
  font_ = ui::Font::system(10);
  xOffset_ = 0;
  // The first width is set as it is: there is nothing to rescale yet.
  halfHourWidth_ = intervalHalfHour_ = ui::Screen::bounds().width() * 0.125;
  videoRecordList_.clear();
  isClipRecord_ = false;
  clipRecordStart_ = 0;
  delegate_ = nullptr;
  set_draw_hook([this](ui::Painter& p, const ui::Rect& b) { drawRect(p, b); });
  auto pan = std::make_shared<ui::PanGestureRecognizer>();
  pan->add_target([this](ui::GestureRecognizer& g) { handlePan(g); });
  add_gesture_recognizer(pan);
}

void ZTTimeLineView::setXOffset(double xOffset) {
  xOffset_ = xOffset;
  if (delegate_) delegate_->timeLineOffset(*this, xOffset_);
}

void ZTTimeLineView::setHalfHourWidth(double width) {
  if (width == halfHourWidth_) return;
  const double r = width / halfHourWidth_;
  halfHourWidth_ = intervalHalfHour_ = width;
  for (double& v : videoRecordList_) v *= r;
  clipRecordStart_ *= r;
  setXOffset(xOffset_ * r);
}

void ZTTimeLineView::setIsClipRecord(bool on) {
  isClipRecord_ = on;
  set_needs_display();
}

double ZTTimeLineView::barTop() const { return font_.measure("09:00").height + 2 + 1 + 10; }

void ZTTimeLineView::drawRect(ui::Painter& p, const ui::Rect& bounds) const {
  const ui::Color ink = lineAndTextColer();
  const double width = bounds.width();
  const double interval = intervalHalfHour_;
  const double origin = referenceX() + xOffset_;  // x of the anchor midnight
  p.line({0, kOffsetY}, {width, kOffsetY}, ink, kLineWidth);
  // One measure per redraw: labels are one line of at most "23:50", and a
  // box up to the next label never wraps them.
  const double labelHeight = font_.measure("09:00").height;
  const double labelWidth = std::max(2 * interval - kLabelDx, font_.measure("23:50").width + 1);

  if (interval > 0 && std::isfinite(origin)) {
    // Only the ticks inside the view, both edges included.
    const double first = std::ceil((0 - origin) / interval) - 1;
    const double last = std::floor((width - origin) / interval) + 1;
    for (double f = first; f <= last; ++f) {
      const int64_t n = static_cast<int64_t>(f);
      const double x = origin + static_cast<double>(n) * interval;
      if (x < 0 || x > width) continue;
      if (n % 2 != 0) {
        p.line({x, kOffsetY}, {x, kOffsetY + kHeightHalfHour}, ink, kLineWidth);
        continue;
      }
      p.line({x, kOffsetY}, {x, kOffsetY + kHeightHour}, ink, kLineWidth);
      // The ruler repeats every day, into the previous and the next alike.
      int64_t m = (n * gradutionState_) % 1440;
      if (m < 0) m += 1440;
      char text[16];
      if (gradutionState_ == 5)
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(m / 60), static_cast<unsigned>(m % 60));
      else
        std::snprintf(text, sizeof text, "%u:00", static_cast<unsigned>(m / 60));
      p.text(ui::Rect(x + kLabelDx, kLabelY, labelWidth, labelHeight), text, font_, ink, ui::TextAlignment::Left);
    }
  }

  const double top = labelHeight + 2 + 1 + 10;
  for (size_t i = 0; i + 1 < videoRecordList_.size(); i += 2)
    p.fill_rect(ui::Rect(origin - videoRecordList_[i], top, videoRecordList_[i + 1], kBarHeight), rectFillColor());

  if (isClipRecord_) {
    // Negative while playback runs on: the bar then lies left of the line.
    const double w = xOffset_ - clipRecordStart_;
    const double x = w < 0 ? referenceX() + w : referenceX();
    p.fill_rect(ui::Rect(x, top, std::abs(w), kBarHeight), clipRecordColor());
  }
}

void ZTTimeLineView::handlePan(ui::GestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  const double dx = pan->translation_in(this).x;
  switch (recognizer.state()) {
    case ui::GestureState::Began:
    case ui::GestureState::Changed: {
      const int state = recognizer.state() == ui::GestureState::Began ? 1 : 2;
      setXOffset(xOffset_ + dx);
      pan->set_translation({0, 0}, this);
      set_needs_display();
      if (delegate_) delegate_->timeLineDrag(*this, dx, state);
      break;
    }
    case ui::GestureState::Ended:
    // The screen stops its timers when a drag begins and starts them again
    // at its end: a cancelled pan must end the drag too, or the ruler would
    // stand still while the picture plays on.
    case ui::GestureState::Cancelled:
      if (delegate_) delegate_->timeLineDrag(*this, dx, 3);
      break;
    default:
      break;
  }
}

}  // namespace pelora::app
