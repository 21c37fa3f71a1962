// What the app's I420 video views share: the shader program that turns three
// one-channel textures (Y, U, V) into RGB, the textures themselves, and the
// quad drawn inside a one-pixel border. The views differ in who owns the
// frame, when textures are allocated, the texel format and whether the
// texture coordinates move (zoom); those are the subclasses' business.
//
// It sits on the platform's GL surface: uploads run on the caller's (main)
// thread with the surface's context current and the quad is drawn by the
// surface's draw hook, so the drawable follows the widget and its size.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/media/gl/gl_surface.h"

namespace pelora::app {

class YuvGlView : public media::GlSurfaceView {
 public:
  struct Shaders {
    const char* vertex;
    const char* fragment;
  };
  static Shaders defaultShaders();

  ~YuvGlView() override;

  uint32_t videoW() const { return videoW_; }
  uint32_t videoH() const { return videoH_; }
  bool setUpDone() const { return setUpDone_; }
  bool setUpFailed() const { return setUpFailed_; }
  // Frames uploaded, and how many times the textures were (re)specified.
  long framesUploaded() const { return framesUploaded_; }
  long textureAllocations() const { return textureAllocations_; }

 protected:
  // Texel format of the three textures: luminance, or the one 8-bit red
  // channel of the red-green texture extension. The shader reads the red
  // channel either way.
  enum class TexelFormat { Luminance, Red };

  // `emptyGrey` fills the view while it shows no frame.
  YuvGlView(const ui::Rect& frame, Shaders shaders, TexelFormat format, float emptyGrey);

  struct Planes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
  };
  // One I420 buffer: U at width x height, V at width x height x 5 / 4.
  static Planes contiguous(const void* data, uint32_t width, uint32_t height);

  // Both with the context current and the lock held. `allocateTextures`
  // specifies the three textures for the size from `planes`;
  // `updateTextures` replaces their content in place.
  void allocateTextures(const media::Gles2& gl, Planes planes, uint32_t width, uint32_t height);
  void updateTextures(const media::Gles2& gl, Planes planes, uint32_t width, uint32_t height);
  // Whether the textures are specified for this frame size.
  bool texturesHold(uint32_t width, uint32_t height) const;
  // After an upload: the next draw shows the textures.
  void frameUploaded();
  // The next draw shows the empty colour.
  void showEmpty();
  // Set-up ran and succeeded.
  bool ready() const { return setUpDone_ && !setUpFailed_; }

  static constexpr std::array<float, 8> kWholePicture{0, 0, 1, 0, 0, 1, 1, 1};

  // Upload and drawing never interleave.
  mutable std::recursive_mutex lock_;
  uint32_t videoW_ = 0, videoH_ = 0;
  // Texture coordinates of the corners top-left, top-right, bottom-left,
  // bottom-right as (s, t downwards); under the lock.
  std::array<float, 8> coordVertices_ = kWholePicture;

 private:
  void setUp(const media::Gles2& gl);
  void tearDown(const media::Gles2& gl);
  void draw(const media::Gles2& gl, int widthPx, int heightPx);
  void specify(const media::Gles2& gl, Planes planes, uint32_t width, uint32_t height, bool allocate);

  Shaders shaders_;
  TexelFormat format_;
  float emptyGrey_;
  uint32_t program_ = 0;
  std::array<uint32_t, 3> textureYUV_{};
  // Size the textures were last specified with (0 x 0: not yet).
  std::pair<uint32_t, uint32_t> textureSize_{};
  bool hasFrame_ = false;
  bool setUpDone_ = false;
  bool setUpFailed_ = false;
  long framesUploaded_ = 0;
  long textureAllocations_ = 0;
};

}  // namespace pelora::app
