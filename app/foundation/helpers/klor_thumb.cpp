#include "app/foundation/helpers/klor_thumb.h"

#include <cmath>

#include "platform/media/image/image_io.h"
#include "platform/runtime/data/atomic_file.h"

namespace pelora::app {

ui::Image UIImageKLOR::imageWithColor(ui::Color color, ui::Size size) { return ui::Image::filled(size, color); }

bool UIImageKLOR::writeThumbToPath(const ui::Image& image, const std::string& path) {
  std::vector<uint8_t> data = media::encode_jpeg(image, 1.0);
  if (data.empty()) return false;
  const size_t kib = data.size() / 1024;
  if (kib >= 101) {
    const float f = std::sqrt(50.0f / static_cast<float>(kib));
    const ui::Size s = image.size();
    data = media::encode_jpeg(media::scaled(image, {std::floor(s.width * f), std::floor(s.height * f)}), 1.0);
    if (data.empty()) return false;
  }
  return platform::atomic_write_file(path, std::string(data.begin(), data.end()));
}

}  // namespace pelora::app
