// A picture in a view, by name or file, with the content modes the pages use
// and a frame animation (pictures shown in turn on pelora::clock()).
#pragma once

#include <vector>

#include "platform/ui/view/image.h"
#include "platform/ui/view/timers.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {

enum class ContentMode { ScaleToFill, AspectFit, AspectFill, Center };

class ImageView : public View {
 public:
  ImageView();
  explicit ImageView(const Rect& frame);
  explicit ImageView(const Image& img);
  ~ImageView() override;

  const Image& image() const { return image_; }
  void set_image(const Image& img);
  ContentMode content_mode() const { return mode_; }
  void set_content_mode(ContentMode m);

  // Frame animation: the pictures in turn over `seconds`, `repeat` times (0: forever).
  void set_animation_images(std::vector<Image> frames);
  void set_animation_duration(double seconds) { anim_seconds_ = seconds; }
  void set_animation_repeat_count(int n) { anim_repeat_ = n; }
  void start_animating();
  void stop_animating();
  bool is_animating() const { return animating_; }
  // The picture shown now (the current frame while animating).
  const Image& shown_image() const;

  Size size_that_fits(Size) const override { return image_.size(); }
  std::string text_content() const override { return {}; }

 private:
  void step();
  Image image_;
  ContentMode mode_ = ContentMode::ScaleToFill;
  std::vector<Image> frames_;
  double anim_seconds_ = 0;
  int anim_repeat_ = 0;
  bool animating_ = false;
  size_t frame_ = 0;
  int loops_ = 0;
  Timers::Id timer_ = 0;
};

}  // namespace pelora::ui
