// The app's video view: one I420 frame (Y, then U at width x height, then V
// at width x height x 5 / 4, in one buffer the caller keeps) uploaded into
// three one-channel textures and turned into RGB by a fragment shader on a
// quad that fills the view, less a one-pixel border. A part of the picture
// can be shown enlarged by moving the quad's texture coordinates.
//
// It sits on the platform's GL surface: uploads run on the main thread with
// the surface's context current and the quad is drawn by the surface's draw
// hook, so the drawable follows the widget (and its size) through the
// surface, in the window's own 8-bit format.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/media/gl/gl_surface.h"

namespace pelora::app {

class OpenGLView20 : public media::GlSurfaceView {
 public:
  struct Shaders {
    const char* vertex;
    const char* fragment;
  };
  static Shaders defaultShaders();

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

  // State, for the page and for tests.
  std::array<float, 8> coordVertices() const;
  uint32_t videoW() const { return videoW_; }
  uint32_t videoH() const { return videoH_; }
  bool setUpDone() const { return setUpDone_; }
  bool setUpFailed() const { return setUpFailed_; }
  // Frames uploaded, and how many of them had to (re)allocate the textures.
  long framesUploaded() const { return framesUploaded_; }
  long textureAllocations() const { return textureAllocations_; }

  static constexpr int kLayoutTag = 10025;

 private:
  void setUp(const media::Gles2& gl);
  void draw(const media::Gles2& gl, int widthPx, int heightPx);
  void upload(const media::Gles2& gl, const uint8_t* data, uint32_t width, uint32_t height);

  Shaders shaders_;
  // Upload and drawing never interleave; both make the context current first.
  mutable std::recursive_mutex lock_;
  uint32_t program_ = 0;
  std::array<uint32_t, 3> textureYUV_{};
  // Size each texture was last specified with.
  std::array<std::pair<uint32_t, uint32_t>, 3> textureSize_{};
  uint32_t videoW_ = 0, videoH_ = 0;
  std::array<float, 8> coordVertices_{0, 0, 1, 0, 0, 1, 1, 1};
  bool hasFrame_ = false;
  bool setUpDone_ = false;
  bool setUpFailed_ = false;
  long framesUploaded_ = 0;
  long textureAllocations_ = 0;
};

}  // namespace pelora::app
