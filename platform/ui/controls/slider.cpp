#include "platform/ui/controls/slider.h"

#include <QSlider>
#include <algorithm>
#include <cmath>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {
namespace {
constexpr int kSteps = 10000;
QSlider* qs(const Slider* s) { return static_cast<QSlider*>(s->impl().content); }
}  // namespace

Slider::Slider() : Slider(Rect(0, 0, 200, 31)) {}
Slider::Slider(const Rect& frame) : Control(frame) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, kSteps);
  s->setFocusPolicy(Qt::NoFocus);
  qt::set_content(*this, s);
  QObject::connect(s, &QSlider::valueChanged, [this](int) {
    if (!by_code_ && (continuous_ || !qs(this)->isSliderDown())) send_actions(ControlEvent::ValueChanged);
  });
  QObject::connect(s, &QSlider::sliderReleased, [this] {
    if (!continuous_) send_actions(ControlEvent::ValueChanged);
  });
}

double Slider::value() const { return min_ + (max_ - min_) * qs(this)->value() / kSteps; }

void Slider::set_value(double v) {
  v = std::clamp(v, min_, max_);
  by_code_ = true;
  qs(this)->setValue(max_ > min_ ? static_cast<int>(std::lround((v - min_) / (max_ - min_) * kSteps)) : 0);
  by_code_ = false;
}

void Slider::set_range(double min, double max) {
  double v = value();
  min_ = min;
  max_ = std::max(min, max);
  set_value(v);
}

std::string Slider::text_content() const {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", value());
  return buf;
}

}  // namespace pelora::ui
