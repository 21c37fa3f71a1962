/*
 * Loads the drawings "loading_1" to "loading_18" in order as the view's animation frames, with one
 * full cycle lasting 1.0 seconds.
 */
#include "app/foundation/controls/zt_loading_animation.h"

#include <string>
#include <vector>

namespace pelora::app {

namespace {
constexpr int kLoadingFrames = 18;
}  // namespace

void setLoadingAnimation(ui::ImageView& view) {
  std::vector<ui::Image> frames;
  for (int i = 1; i <= kLoadingFrames; ++i) {
    const std::string name = "loading_" + std::to_string(i);
    frames.push_back(ui::Image::named(name));
  }
  view.set_animation_images(std::move(frames));
  view.set_animation_duration(1.0);
  view.set_animation_repeat_count(0);
}

}  // namespace pelora::app
