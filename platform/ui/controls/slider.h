// A horizontal slider over a QSlider with a value between a minimum and a
// maximum; value-changed actions while dragged (continuous) or at release.
// With images of its own it draws them instead of the desktop's look: the
// minimum track from the left end to the thumb's centre, the maximum track
// from there to the right end (each stretched keeping its caps), and the
// thumb; only the thumb then takes a drag, as on the phone.
#pragma once

#include <map>

#include "platform/ui/controls/control.h"
#include "platform/ui/view/image.h"

namespace pelora::ui {

class Slider : public Control {
 public:
  Slider();
  explicit Slider(const Rect& frame);
  double value() const;
  void set_value(double v);  // by code: no action; clamped to the range
  void set_range(double min, double max);
  double minimum() const { return min_; }
  double maximum() const { return max_; }
  void set_continuous(bool c) { continuous_ = c; }
  std::string text_content() const override;

  // The track images with the caps (in points) that keep their size when
  // the track stretches.
  void set_minimum_track_image(const Image& img, const EdgeInsets& caps = {});
  void set_maximum_track_image(const Image& img, const EdgeInsets& caps = {});
  const Image& minimum_track_image() const { return min_track_; }
  const Image& maximum_track_image() const { return max_track_; }
  const EdgeInsets& minimum_track_caps() const { return min_caps_; }
  const EdgeInsets& maximum_track_caps() const { return max_caps_; }
  // The thumb per state (normal, or highlighted while held); a state
  // without its own shows the normal one.
  void set_thumb_image(const Image& img, unsigned state = kStateNormal);
  Image thumb_image(unsigned state = kStateNormal) const;
  bool has_images() const;

 private:
  double min_ = 0, max_ = 1;
  bool continuous_ = true;
  bool by_code_ = false;
  Image min_track_, max_track_;
  EdgeInsets min_caps_, max_caps_;
  std::map<unsigned, Image> thumbs_;
};

}  // namespace pelora::ui
