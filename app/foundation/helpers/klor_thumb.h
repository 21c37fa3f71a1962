// Image helpers: a plain colour fill, the first picture of a recording, the
// thumbnail file (about 50 KiB) and the file lists' thumbnail loader.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/controls/image_view.h"
#include "platform/ui/view/image.h"

namespace pelora::app {

class UIImageKLOR {
 public:
  static ui::Image imageWithColor(ui::Color color, ui::Size size);
  // JPEG at quality 1.0; when that is 101 KiB or more, the image is first
  // scaled by sqrt(50 / KiB) on both sides so the file lands near 50 KiB.
  // Written atomically; any thread.
  static bool writeThumbToPath(const ui::Image& image, const std::string& path);
  static bool saveThumbPath(const ui::Image& image, const std::string& path) { return writeThumbToPath(image, path); }
  // The picture at time 0 of an MP4 recording (H.264 or H.265), turned by
  // its track's display matrix so that a turned camera's recording comes out
  // upright; empty when no picture can be read. Any thread.
  static ui::Image getVideoImage(const std::string& path);
};

class UIImageViewKLOR {
 public:
  // Main thread. Shows the thumbnail file when it exists; otherwise shows
  // `defaultImage` (unless empty), reads the source here (the first picture
  // of a video, else the picture file) and writes the thumbnail on the
  // global queue; once written, the view (if it still exists) shows it.
  static void loadThumbWithThumbPath(const std::shared_ptr<ui::ImageView>& view, const std::string& thumbPath,
                                     const std::string& filePath, bool videoFlag, const ui::Image& defaultImage);
};

}  // namespace pelora::app
