/*
 * Draws I420 frames through the YuvGlView base with single-channel textures. setVideoSize checks
 * the size and allocates zero-filled textures. Each display call checks the size again,
 * reallocates when it changed, and uploads the planes while holding lock_. create hands out the
 * view only when the base's setup did not fail.
 */
#include "app/live/airrender/zt_air_render_view.h"

#include <vector>

#include "platform/runtime/log/log.h"
#include "platform/ui/view/window.h"

namespace pelora::app {

ZTAirRenderView::ZTAirRenderView(const ui::Rect& frame, Shaders shaders)
    : YuvGlView(frame, shaders, TexelFormat::Red, 0.0f) {}

ZTAirRenderView::~ZTAirRenderView() = default;

std::shared_ptr<ZTAirRenderView> ZTAirRenderView::create(const ui::Rect& frame, Shaders shaders) {
  auto view = std::make_shared<ZTAirRenderView>(frame, shaders);
  if (view->setUpFailed()) return nullptr;
  return view;
}

bool ZTAirRenderView::sizeAccepted(int64_t width, int64_t height) {
  // The per-side limits are checked first, so the area is only multiplied from bounded sides.
  return width > 0 && height > 0 && width <= kMaxWidth && height <= kMaxWidth && width * height <= kMaxArea;
}

bool ZTAirRenderView::setVideoSize(uint32_t width, uint32_t height) {
  if (!sizeAccepted(width, height)) {
    PELORA_LOG_WARN("render view: frame size %ux%u refused", width, height);
    return false;
  }
  // lock_ is recursive because draw already holds it when it calls setVideoSize.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  videoW_ = width;
  videoH_ = height;
  const size_t luma = size_t{width} * height;
  const std::vector<uint8_t> zeros(luma * 3 / 2);
  with_context([&](const media::Gles2& gl) { allocateTextures(gl, contiguous(zeros.data(), width, height), width, height); });
  return true;
}

void ZTAirRenderView::displayYUV420pData(Buffer data, int64_t width, int64_t height) {
  if (data) draw(data.get(), {}, width, height);
}

void ZTAirRenderView::displayYUV420pDataY(Buffer y, Buffer u, Buffer v, int64_t width, int64_t height) {
  if (y && u && v) draw(nullptr, Planes{y.get(), u.get(), v.get()}, width, height);
}

void ZTAirRenderView::draw(const uint8_t* whole, Planes planes, int64_t width, int64_t height) {
  // A view outside any window draws nothing.
  if (!window()) return;
  if (!sizeAccepted(width, height)) {
    PELORA_LOG_WARN("render view: frame size %lldx%lld refused", static_cast<long long>(width),
                    static_cast<long long>(height));
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!ready()) return;
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  // A new size, or textures that cannot hold it, triggers a reallocation before the upload.
  if (w != videoW_ || h != videoH_ || !texturesHold(w, h)) setVideoSize(w, h);
  // When one buffer is given, its planes are taken from it for a w x h frame.
  if (whole) planes = contiguous(whole, w, h);
  with_context([&](const media::Gles2& gl) { updateTextures(gl, planes, w, h); });
  frameUploaded();
}

void ZTAirRenderView::clearFrame() {
  if (!window()) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  showEmpty();
}

}  // namespace pelora::app
