/*
 * Writes JPEG thumbnail files and fills image views from them. The loader shows an existing
 * thumbnail file at once. Otherwise it reads the source on the calling thread and passes the
 * encode and atomic write to the global queue. That queued block then posts the showing of the
 * written file back to the main queue.
 */
#include "app/foundation/helpers/klor_thumb.h"

#include <cmath>
#include <filesystem>

#include "platform/media/image/image_io.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/loop/queue.h"

namespace pelora::app {

ui::Image UIImageKLOR::imageWithColor(ui::Color color, ui::Size size) { return ui::Image::filled(size, color); }

bool UIImageKLOR::writeThumbToPath(const ui::Image& image, const std::string& path) {
  std::vector<uint8_t> data = media::encode_jpeg(image, 1.0);
  if (data.empty()) return false;
  // Whole KiB, rounded down, so 103,000 bytes counts as 100 and is kept. At 400 KiB the factor is
  // sqrt(50/400) ≈ 0.354, which turns 4000 x 3000 into 1414 x 1060, an eighth of the area.
  const size_t kib = data.size() / 1024;
  if (kib >= 101) {
    const float f = std::sqrt(50.0f / static_cast<float>(kib));
    const ui::Size s = image.size();
    data = media::encode_jpeg(media::scaled(image, {std::floor(s.width * f), std::floor(s.height * f)}), 1.0);
    if (data.empty()) return false;
  }
  return platform::atomic_write_file(path, std::string(data.begin(), data.end()));
}

void UIImageViewKLOR::loadThumbWithThumbPath(const std::shared_ptr<ui::ImageView>& view, const std::string& thumbPath,
                                             const std::string& filePath, bool videoFlag,
                                             const ui::Image& defaultImage) {
  if (!view) return;
  std::error_code ec;
  if (std::filesystem::exists(thumbPath, ec)) {
    view->set_image(ui::Image::from_file(thumbPath));
    return;
  }
  if (!defaultImage.empty()) view->set_image(defaultImage);
  const ui::Image source = videoFlag ? UIImageKLOR::getVideoImage(filePath) : ui::Image::from_file(filePath);
  if (source.empty()) return;
  // Only weak references go into the queued blocks, so a view released before the write ends is
  // not kept alive and not touched.
  std::weak_ptr<ui::ImageView> weak = view;
  platform::global_queue()->async([weak, source, thumbPath] {
    if (!UIImageKLOR::writeThumbToPath(source, thumbPath)) return;
    platform::main_queue_async([weak, thumbPath] {
      if (auto v = weak.lock()) v->set_image(ui::Image::from_file(thumbPath));
    });
  });
}

}  // namespace pelora::app
