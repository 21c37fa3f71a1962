// Encoding, scaling and capture of pictures (ui::Image decodes JPEG and PNG
// by itself: Image::from_data / from_file). Encoding and writing a snapshot
// may run off the main thread; save_async does both there and reports on
// the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/view/image.h"
#include "platform/ui/view/view.h"

namespace pelora::media {

// JPEG at `quality` from 0 (smallest) to 1 (best), as the pages give it.
// Empty when the image is empty.
std::vector<uint8_t> encode_jpeg(const ui::Image& img, double quality);
std::vector<uint8_t> encode_png(const ui::Image& img);

enum class ScaleMode {
  fill,         // exactly the size asked, proportions lost
  aspect_fit,   // within the size, proportions kept
  aspect_fill,  // covering the size, proportions kept, the overflow cut off centred
};
// The picture at `size` points (the image keeps its scale); smooth filtering.
ui::Image scaled(const ui::Image& img, ui::Size size, ScaleMode mode = ScaleMode::fill);

// The view and its subviews as they are drawn now, at the screen's scale.
ui::Image render_view(const ui::View& v);
// The view drawn into a picture of its own size over `background`, only
// inside `clip` (view coordinates); the rest stays the background.
ui::Image render_view(const ui::View& v, ui::Rect clip, ui::Color background);

enum class ImageFormat { jpeg, png };
// Encodes and writes the file atomically (never half written) on the global
// queue; `done(ok)` runs on the main queue.
void save_async(ui::Image img, std::string path, ImageFormat format, double jpeg_quality,
                std::function<void(bool ok)> done);

}  // namespace pelora::media
