/*
 * Maps a double range onto an integer QSlider of 0 to 10000 steps and turns its signals into
 * value-changed actions. When a track image or normal thumb image is set, SliderWidget paints
 * those images and handles the drag itself, placing the thumb from sliderPosition; otherwise it
 * defers to QSlider. by_code_ silences the action during set_value, and continuous_ chooses
 * between reporting every change and reporting only the release.
 */
#include "platform/ui/controls/slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/stretch.h"

namespace pelora::ui {
namespace {
// This is the resolution of value and set_value, so a 0-to-1 range moves in steps of 0.0001.
constexpr int kSteps = 10000;

// Draws the slider's own images when it has any, and then takes drags on
// the thumb it drew: the desktop style's handle would lie elsewhere.
class SliderWidget : public QSlider {
 public:
  explicit SliderWidget(Slider* s) : QSlider(Qt::Horizontal), s_(s) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!s_->has_images()) {
      QSlider::paintEvent(e);
      return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = Screen::scale();
    const double cx = thumbCentre();
    const Image& lo = s_->minimum_track_image();
    const Image& hi = s_->maximum_track_image();
    auto track = [&](const Image& img, const EdgeInsets& caps, double x0, double x1) {
      if (img.empty() || x1 <= x0) return;
      const double h = img.size().height * s;
      // Tracks are stretched in points with the caps kept unscaled, then drawn in pixels at the
      // screen factor.
      const Image drawn = stretched_keeping_caps(img, caps, Size{(x1 - x0) / s, img.size().height});
      if (!drawn.empty()) p.drawImage(QRectF(x0, (height() - h) / 2, x1 - x0, h), qt::image(drawn));
    };
    track(lo, s_->minimum_track_caps(), 0, cx);
    track(hi, s_->maximum_track_caps(), cx, width());
    const Image thumb = currentThumb();
    if (!thumb.empty()) p.drawImage(thumbRect(), qt::image(thumb));
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (!s_->has_images()) {
      QSlider::mousePressEvent(e);
      return;
    }
    e->accept();
    if (e->button() != Qt::LeftButton || !thumbRect().contains(e->position())) return;
    // Only a press on the drawn thumb starts a drag, and grab_ keeps the offset so the thumb does
    // not jump under the finger.
    grab_ = e->position().x() - thumbCentre();
    setSliderDown(true);
    s_->set_highlighted(true);
    update();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!s_->has_images()) {
      QSlider::mouseMoveEvent(e);
      return;
    }
    e->accept();
    if (!isSliderDown()) return;
    const double travel = width() - thumbSize().width();
    if (travel <= 0) return;
    const double x = e->position().x() - grab_ - thumbSize().width() / 2;
    // travel is how far the thumb's left edge can move: a 200-wide slider with a 20-wide thumb
    // gives 180, and a left edge at 90 maps to lround(0.5*10000) = 5000.
    setSliderPosition(static_cast<int>(std::lround(std::clamp(x / travel, 0.0, 1.0) * kSteps)));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!s_->has_images()) {
      QSlider::mouseReleaseEvent(e);
      return;
    }
    e->accept();
    if (!isSliderDown()) return;
    setSliderDown(false);
    s_->set_highlighted(false);
    update();
  }

 private:
  Image currentThumb() const { return s_->thumb_image(isSliderDown() ? kStateHighlighted : kStateNormal); }
  QSizeF thumbSize() const {
    const Image t = currentThumb();
    const double s = Screen::scale();
    return t.empty() ? QSizeF() : QSizeF(t.size().width * s, t.size().height * s);
  }
  // The thumb travels so that it stays whole inside the slider.
  double thumbCentre() const {
    const double tw = thumbSize().width();
    const double fraction = static_cast<double>(sliderPosition() - minimum()) / std::max(1, maximum() - minimum());
    // A 200-wide slider with a 20-wide thumb at position 5000 of 10000 puts the centre at 10 +
    // 180*0.5 = 100.
    return tw / 2 + (width() - tw) * fraction;
  }
  QRectF thumbRect() const {
    const QSizeF t = thumbSize();
    return QRectF(thumbCentre() - t.width() / 2, (height() - t.height()) / 2, t.width(), t.height());
  }

  Slider* s_;
  double grab_ = 0;  // where on the thumb the press landed, from its centre
};

QSlider* qs(const Slider* s) { return static_cast<QSlider*>(s->impl().content); }
}  // namespace

Slider::Slider() : Slider(Rect(0, 0, 200, 31)) {}
Slider::Slider(const Rect& frame) : Control(frame) {
  auto* s = new SliderWidget(this);
  s->setRange(0, kSteps);
  s->setFocusPolicy(Qt::NoFocus);
  qt::set_content(*this, s);
  QObject::connect(s, &QSlider::valueChanged, [this](int) {
    // A drag reports each step when continuous and otherwise waits for sliderReleased below;
    // changes made by code never report.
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
  // When min equals max the slider stays at 0 and value() returns min.
  qs(this)->setValue(max_ > min_ ? static_cast<int>(std::lround((v - min_) / (max_ - min_) * kSteps)) : 0);
  by_code_ = false;
}

void Slider::set_range(double min, double max) {
  // The old value is read before the bounds change so it survives, clamped into the new range.
  double v = value();
  min_ = min;
  // A max below min collapses the range to the single value min.
  max_ = std::max(min, max);
  set_value(v);
}

std::string Slider::text_content() const {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", value());
  return buf;
}

void Slider::set_minimum_track_image(const Image& img, const EdgeInsets& caps) {
  min_track_ = img;
  min_caps_ = caps;
  qs(this)->update();
}

void Slider::set_maximum_track_image(const Image& img, const EdgeInsets& caps) {
  max_track_ = img;
  max_caps_ = caps;
  qs(this)->update();
}

void Slider::set_thumb_image(const Image& img, unsigned state) {
  thumbs_[state] = img;
  qs(this)->update();
}

bool Slider::has_images() const {
  return !min_track_.empty() || !max_track_.empty() || !thumb_image(kStateNormal).empty();
}

Image Slider::thumb_image(unsigned state) const {
  auto it = thumbs_.find(state);
  // A state with no image of its own falls back to the normal thumb, then to an empty image.
  if (it == thumbs_.end()) it = thumbs_.find(kStateNormal);
  return it == thumbs_.end() ? Image() : it->second;
}

}  // namespace pelora::ui
