// Image helpers: a plain colour fill and the thumbnail file (about 50 KiB).
#pragma once

#include <string>

#include "platform/ui/view/image.h"

namespace pelora::app {

class UIImageKLOR {
 public:
  static ui::Image imageWithColor(ui::Color color, ui::Size size);
  // JPEG at quality 1.0; when that is 101 KiB or more, the image is first
  // scaled by sqrt(50 / KiB) on both sides so the file lands near 50 KiB.
  // Written atomically; any thread.
  static bool writeThumbToPath(const ui::Image& image, const std::string& path);
};

}  // namespace pelora::app
