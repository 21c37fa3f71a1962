// The app's video view: one I420 frame (Y, then U at width x height, then V
// at width x height x 5 / 4, in one buffer the caller keeps) drawn through
// the shared YUV program on a quad that fills the view, less a one-pixel
// border. A part of the picture can be shown enlarged by moving the quad's
// texture coordinates. Textures are luminance, re-specified only when the
// frame size changes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "app/live/render/yuv_gl_view.h"

namespace pelora::app {

class OpenGLView20 : public YuvGlView {
 public:
  // The view once its GL set-up has run: none when no context could be made
  // or a shader does not compile or link (logged). A view made outside a
  // shown window gets its context when it is first shown; until then it
  // draws nothing, and a set-up that fails then leaves it drawing nothing.
  static std::shared_ptr<OpenGLView20> create(const ui::Rect& frame, Shaders shaders = defaultShaders());

  explicit OpenGLView20(const ui::Rect& frame, Shaders shaders = defaultShaders());
  ~OpenGLView20() override;

  // Draws one frame (main thread). Dropped while the view is in no window
  // or before its set-up; the buffer is read during the call only.
  void displayYUV420pData(const void* data, int64_t width, int64_t height);
  void setVideoSize(uint32_t width, uint32_t height);
  // Shows 1/ratio of the picture around (x, y), fractions of the picture
  // from the left and from the bottom edge; a ratio of 1 or less shows all.
  // Takes effect with the next frame.
  void scaleWithScaleRatio(float ratio, float x, float y);
  // Corners top-left, top-right, bottom-left, bottom-right as (s, t) with t
  // counted upwards; stored as s and 1 - t. Null keeps the coordinates.
  void setPositionWithCoord(const float* coords);
  // Fills the view with light grey until the next frame.
  void clearFrame();

  // Adopts the frame of the superview's subview tagged 10025, when there is one.
  void layout_subviews() override;

  // The texture coordinates as stored, for the page and for tests.
  std::array<float, 8> coordVertices() const;

  static constexpr int kLayoutTag = 10025;
};

}  // namespace pelora::app
