/*
 * Renders I420 frames through the YuvGlView base, with luminance textures and a light-grey clear.
 * Each frame is checked against the window and its size, then uploaded inside the GL context under
 * the base's recursive lock. The textures are reused while the size holds. Zoom and
 * setPositionWithCoord only rewrite the stored texture coordinates under the same lock.
 */
#include "app/live/render/open_gl_view20.h"

#include <algorithm>

#include "platform/runtime/log/log.h"
#include "platform/ui/view/window.h"

namespace pelora::app {

namespace {
// 0.859 of full scale is 219 of 255 in 8-bit terms, as the clear-frame test reads back.
constexpr float kClearGrey = 0.859f;
}  // namespace

OpenGLView20::OpenGLView20(const ui::Rect& frame, Shaders shaders)
    : YuvGlView(frame, shaders, TexelFormat::Luminance, kClearGrey) {}

OpenGLView20::~OpenGLView20() = default;

std::shared_ptr<OpenGLView20> OpenGLView20::create(const ui::Rect& frame, Shaders shaders) {
  auto view = std::make_shared<OpenGLView20>(frame, shaders);
  if (view->setUpFailed()) return nullptr;
  return view;
}

void OpenGLView20::setVideoSize(uint32_t width, uint32_t height) {
  videoW_ = width;
  videoH_ = height;
}

void OpenGLView20::displayYUV420pData(const void* data, int64_t width, int64_t height) {
  // Each dimension must be 1 to 65535; a missing window, null data or any other size drops the
  // frame before the lock is taken.
  if (!window() || !data || width <= 0 || height <= 0 || width > 0xffff || height > 0xffff) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!ready()) return;
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  if (w != videoW_ || h != videoH_) setVideoSize(w, h);
  with_context([&](const media::Gles2& gl) {
    const Planes planes = contiguous(data, w, h);
    // The tests count one allocation for repeated 352 x 288 frames and a second one for 5 x 3.
    if (texturesHold(w, h)) {
      updateTextures(gl, planes, w, h);
    } else {
      allocateTextures(gl, planes, w, h);
    }
  });
  frameUploaded();
}

void OpenGLView20::scaleWithScaleRatio(float ratio, float x, float y) {
  if (ratio <= 1.0f) {
    PELORA_LOG_DEBUG("scaleRatio==1.0f");
    std::lock_guard<std::recursive_mutex> hold(lock_);
    coordVertices_ = kWholePicture;
    return;
  }
  // h is half the visible span: a ratio of 1.5 gives h = 1/3. At x = 0.9 the window would pass the
  // right edge, so it starts at 1/3 instead. upper is the top edge counted from the bottom, so a
  // ratio of 2 at y = 0.9 pins it at 1, stored after the flip as t from 0 to 0.5.
  const float h = 0.5f / ratio;
  float left;
  if (x - h < 0) {
    left = 0;
  } else if (x + h > 1) {
    left = 1 - 2 * h;
  } else {
    left = x - h;
  }
  float upper;
  if (y + h > 1) {
    upper = 1;
  } else if (y - h < 0) {
    upper = 2 * h;
  } else {
    upper = y + h;
  }
  float corners[8] = {left, upper, left + 2 * h, upper, left, upper - 2 * h, left + 2 * h, upper - 2 * h};
  for (float& c : corners) c = std::clamp(c, 0.0f, 1.0f);
  setPositionWithCoord(corners);
}

void OpenGLView20::setPositionWithCoord(const float* coords) {
  if (!coords) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (int i = 0; i < 4; ++i) {
    coordVertices_[2 * i] = coords[2 * i];
    coordVertices_[2 * i + 1] = 1.0f - coords[2 * i + 1];
  }
}

std::array<float, 8> OpenGLView20::coordVertices() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return coordVertices_;
}

void OpenGLView20::clearFrame() {
  if (!window()) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  showEmpty();
}

// Only the first other subview tagged kLayoutTag counts, and the frame is set only when it
// differs.
void OpenGLView20::layout_subviews() {
  YuvGlView::layout_subviews();
  ui::View* parent = superview();
  if (!parent) return;
  for (const auto& sibling : parent->subviews()) {
    if (sibling.get() != this && sibling->tag() == kLayoutTag) {
      if (!(sibling->frame() == frame())) set_frame(sibling->frame());
      return;
    }
  }
}

}  // namespace pelora::app
