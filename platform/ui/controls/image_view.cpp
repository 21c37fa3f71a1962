/*
 * Draws a still picture or a timed run of frames inside a view, placed by the content mode. The
 * draw hook asks shown_image what to paint. start_animating and step keep re-arming a single timer
 * that advances frame_ and asks for a redraw. stop_animating or the destructor cancels that timer.
 */
#include "platform/ui/controls/image_view.h"

#include <algorithm>
#include <cmath>

namespace pelora::ui {

ImageView::ImageView() : ImageView(Rect()) {}

ImageView::ImageView(const Rect& frame) : View(frame) {
  set_user_interaction_enabled(false);
  set_draw_hook([this](Painter& p, const Rect& b) {
    const Image& img = shown_image();
    if (img.empty()) return;
    Size s = img.size();
    Rect r = b;
    // Center keeps k = 1, so the picture keeps its own size, centred; an image with a zero side
    // falls back to filling b.
    if (mode_ != ContentMode::ScaleToFill && s.width > 0 && s.height > 0) {
      double k = 1;
      // AspectFit takes the smaller ratio so the whole picture fits: a 200x100 box and a 50x50
      // image give k = min(4, 2) = 2, a 100x100 rect centred in the box.
      if (mode_ == ContentMode::AspectFit) k = std::min(b.width() / s.width, b.height() / s.height);
      if (mode_ == ContentMode::AspectFill) k = std::max(b.width() / s.width, b.height() / s.height);
      r = Rect(b.mid_x() - s.width * k / 2, b.mid_y() - s.height * k / 2, s.width * k, s.height * k);
    }
    p.image(r, img);
  });
}

ImageView::ImageView(const Image& img) : ImageView(Rect(Point{}, img.size())) { set_image(img); }

ImageView::~ImageView() {
  if (timer_) Timers::cancel(timer_);
}

void ImageView::set_image(const Image& img) {
  image_ = img;
  set_needs_display();
}

void ImageView::set_content_mode(ContentMode m) {
  mode_ = m;
  set_needs_display();
}

void ImageView::set_animation_images(std::vector<Image> frames) {
  frames_ = std::move(frames);
  frame_ = 0;
}

const Image& ImageView::shown_image() const {
  if (animating_ && !frames_.empty()) return frames_[frame_ % frames_.size()];
  return image_;
}

void ImageView::start_animating() {
  if (frames_.empty() || animating_) return;
  animating_ = true;
  frame_ = 0;
  loops_ = 0;
  set_needs_display();
  // With no duration set, each frame lasts 1/30 s; 0.5 s over 10 frames gives 50 ms per frame, and
  // the delay is never below 1 ms.
  double per = (anim_seconds_ > 0 ? anim_seconds_ : frames_.size() / 30.0) / frames_.size();
  timer_ = Timers::after(std::max<int64_t>(1, std::lround(per * 1000)), [this] { step(); });
}

void ImageView::stop_animating() {
  if (timer_) Timers::cancel(timer_);
  timer_ = 0;
  animating_ = false;
  set_needs_display();
}

void ImageView::step() {
  timer_ = 0;
  if (!animating_) return;
  // Wrapping past the last frame counts one loop, so a repeat count of 2 stops after the second
  // full pass.
  if (++frame_ >= frames_.size()) {
    frame_ = 0;
    if (anim_repeat_ > 0 && ++loops_ >= anim_repeat_) {
      stop_animating();
      return;
    }
  }
  set_needs_display();
  double per = (anim_seconds_ > 0 ? anim_seconds_ : frames_.size() / 30.0) / frames_.size();
  timer_ = Timers::after(std::max<int64_t>(1, std::lround(per * 1000)), [this] { step(); });
}

}  // namespace pelora::ui
