/*
 * Implements the shared I420 view on the platform GL surface, with the constructor routing the
 * surface's set-up, tear-down and draw hooks to setUp, tearDown and draw. setUp makes three
 * textures on units 0 to 2 and links a program whose samplers read those units. A subclass then
 * calls allocateTextures when texturesHold reports a new size, or updateTextures otherwise, and
 * follows it with frameUploaded. draw paints the quad inside a one-pixel border. tearDown drops
 * the textures and the program and clears hasFrame_, so a later setUp starts afresh; setUp,
 * tearDown and draw each hold lock_.
 */
#include "app/live/render/yuv_gl_view.h"

#include <GL/gl.h>

#include "platform/runtime/log/log.h"

// GLES 2 names that desktop GL headers may lack.
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_RED_EXT
#define GL_RED_EXT 0x1903
#endif

namespace pelora::app {

namespace {

// Passes the clip-space position and the texture coordinate through; setUp binds "position" to
// attribute 0 and "TexCoordIn" to attribute 1, the indices draw feeds.
constexpr const char* kVertexShader = R"(
attribute vec4 position;
attribute vec2 TexCoordIn;
varying vec2 TexCoordOut;
void main(void) {
  gl_Position = position;
  TexCoordOut = TexCoordIn;
}
)";

// Y as read (no offset), U and V centred on 0.5, through the column-major matrix.
constexpr const char* kFragmentShader = R"(
varying lowp vec2 TexCoordOut;
uniform sampler2D SamplerY;
uniform sampler2D SamplerU;
uniform sampler2D SamplerV;
void main(void) {
  mediump vec3 yuv;
  lowp vec3 rgb;
  yuv.x = texture2D(SamplerY, TexCoordOut).r;
  yuv.y = texture2D(SamplerU, TexCoordOut).r - 0.5;
  yuv.z = texture2D(SamplerV, TexCoordOut).r - 0.5;
  rgb = mat3(1.0, 1.0, 1.0,
             0.0, -0.39465, 2.03211,
             1.13983, -0.58060, 0.0) * yuv;
  gl_FragColor = vec4(rgb, 1.0);
}
)";

// Clip-space corners in the order top-left, top-right, bottom-left, bottom-right, the same order
// as coordVertices_, so a four-vertex triangle strip covers the whole viewport.
constexpr float kQuad[8] = {-1, 1, 1, 1, -1, -1, 1, -1};

// Compiles one shader; 0 (logged) when the source is missing or does not compile.
GLuint compileShader(const media::Gles2& gl, GLenum type, const char* source) {
  if (!source) {
    PELORA_LOG_ERROR("Error loading shader");
    return 0;
  }
  GLuint shader = gl.glCreateShader(type);
  // glCreateShader gives 0 on failure, which callers treat like a compile error.
  if (!shader) return 0;
  gl.glShaderSource(shader, 1, &source, nullptr);
  gl.glCompileShader(shader);
  GLint ok = 0;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // The info log is cut to 255 characters plus the terminator.
    char log[256] = {};
    gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    PELORA_LOG_ERROR("shader compile failed: %s", log);
    gl.glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Linear, non-mipmap filtering: with the default mipmap minifying filter a texture without mipmaps
// is incomplete and samples as black. Runs for each texture in setUp and again after every
// glTexImage2D.
void setTextureParameters(const media::Gles2& gl) {
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

YuvGlView::Shaders YuvGlView::defaultShaders() { return {kVertexShader, kFragmentShader}; }

YuvGlView::YuvGlView(const ui::Rect& frame, Shaders shaders, TexelFormat format, float emptyGrey)
    : GlSurfaceView(frame), shaders_(shaders), format_(format), emptyGrey_(emptyGrey) {
  // Each hook captures this and is handed the surface's GL function table.
  set_set_up_hook([this](const media::Gles2& gl) { setUp(gl); });
  set_tear_down_hook([this](const media::Gles2& gl) { tearDown(gl); });
  set_gl_draw_hook([this](const media::Gles2& gl, int w, int h) { draw(gl, w, h); });
}

YuvGlView::~YuvGlView() { tear_down_gl(); }

void YuvGlView::setUp(const media::Gles2& gl) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Set first, so ready() turns false only through setUpFailed_.
  setUpDone_ = true;
  // A repeated set-up frees the earlier textures; clearing textureSize_ makes texturesHold fail,
  // so the next upload allocates.
  if (textureYUV_[0]) gl.glDeleteTextures(3, textureYUV_.data());
  textureYUV_ = {};
  textureSize_ = {};
  gl.glGenTextures(3, textureYUV_.data());
  if (textureYUV_[0] && textureYUV_[1] && textureYUV_[2]) {
    for (int unit = 0; unit < 3; ++unit) {
      gl.glActiveTexture(GL_TEXTURE0 + unit);
      gl.glBindTexture(GL_TEXTURE_2D, textureYUV_[unit]);
      setTextureParameters(gl);
    }
  } else {
    PELORA_LOG_ERROR("<<<<<<<<<<<<纹理创建失败!>>>>>>>>>>>>");
  }

  GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, shaders_.vertex);
  GLuint fragment = compileShader(gl, GL_FRAGMENT_SHADER, shaders_.fragment);
  // Either shader failing frees the other and leaves program_ at 0, so draw only paints the clear
  // colour.
  if (!vertex || !fragment) {
    if (vertex) gl.glDeleteShader(vertex);
    if (fragment) gl.glDeleteShader(fragment);
    setUpFailed_ = true;
    return;
  }
  program_ = gl.glCreateProgram();
  gl.glAttachShader(program_, vertex);
  gl.glAttachShader(program_, fragment);
  // Attribute locations only take effect at link time, so they are bound before glLinkProgram.
  gl.glBindAttribLocation(program_, 0, "position");
  gl.glBindAttribLocation(program_, 1, "TexCoordIn");
  gl.glLinkProgram(program_);
  // Attached shaders are only flagged for deletion and are freed with the program.
  gl.glDeleteShader(vertex);
  gl.glDeleteShader(fragment);
  GLint linked = 0;
  gl.glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[256] = {};
    gl.glGetProgramInfoLog(program_, sizeof log, nullptr, log);
    PELORA_LOG_ERROR("<<<<着色器连接失败 %s>>>", log);
    gl.glDeleteProgram(program_);
    program_ = 0;
    setUpFailed_ = true;
    return;
  }
  // glUniform1i sets uniforms of the current program; units 0, 1 and 2 match where the Y, U and V
  // textures are bound.
  gl.glUseProgram(program_);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "SamplerY"), 0);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "SamplerU"), 1);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "SamplerV"), 2);
  // A fresh set-up drops any zoom and shows the whole picture.
  coordVertices_ = kWholePicture;
}

// The textures and the program are shared with the window's other surfaces
// and outlive this view's context: they go with it, or every page left
// would keep those of its views. A view shown again sets up afresh.
void YuvGlView::tearDown(const media::Gles2& gl) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (textureYUV_[0]) gl.glDeleteTextures(3, textureYUV_.data());
  if (program_) gl.glDeleteProgram(program_);
  textureYUV_ = {};
  program_ = 0;
  textureSize_ = {};
  // The new textures would be empty, so the view shows the empty grey until the next upload.
  hasFrame_ = false;
}

// For 640x480: luma 307200, so U starts at 307200 and V at 384000, leaving 76800 bytes (320x240)
// for U.
YuvGlView::Planes YuvGlView::contiguous(const void* data, uint32_t width, uint32_t height) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const size_t luma = size_t{width} * height;
  return {bytes, bytes + luma, bytes + luma * 5 / 4};
}

// textureSize_ is 0x0 after setUp and tearDown, so the first real frame always allocates.
bool YuvGlView::texturesHold(uint32_t width, uint32_t height) const {
  return textureSize_ == std::pair<uint32_t, uint32_t>{width, height};
}

void YuvGlView::allocateTextures(const media::Gles2& gl, Planes planes, uint32_t width, uint32_t height) {
  specify(gl, planes, width, height, true);
}

void YuvGlView::updateTextures(const media::Gles2& gl, Planes planes, uint32_t width, uint32_t height) {
  specify(gl, planes, width, height, false);
}

// Chroma sizes round down: a width of 641 gives U and V planes 320 wide.
void YuvGlView::specify(const media::Gles2& gl, Planes planes, uint32_t width, uint32_t height, bool allocate) {
  const struct {
    const uint8_t* data;
    uint32_t w, h;
  } plane[3] = {{planes.y, width, height}, {planes.u, width / 2, height / 2}, {planes.v, width / 2, height / 2}};
  // Plane rows are packed: widths that are not multiples of 4 must not be
  // read as if padded.
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Drains earlier GL errors so that the check after the first glTexImage2D reports only that
  // call.
  if (allocate && format_ == TexelFormat::Red) {
    while (gl.glGetError() != GL_NO_ERROR) {
    }
  }
  for (int unit = 0; unit < 3; ++unit) {
    const auto& p = plane[unit];
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, textureYUV_[unit]);
    // The texture is still bound, but a zero-sized plane is not specified (a width of 1 gives
    // 0-wide chroma).
    if (p.w == 0 || p.h == 0) continue;
    const GLenum texel = format_ == TexelFormat::Red ? GL_RED_EXT : GL_LUMINANCE;
    const auto w = static_cast<GLsizei>(p.w), h = static_cast<GLsizei>(p.h);
    if (allocate) {
      // Internal format equals the pixel format, as GLES 2 requires.
      gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(texel), w, h, 0, texel, GL_UNSIGNED_BYTE, p.data);
      // Only unit 0 is checked; on error the view switches to luminance for good and redoes all
      // three planes, returning so this loop does not go on in the red format. The nested call
      // counts the allocation once.
      if (unit == 0 && format_ == TexelFormat::Red && gl.glGetError() != GL_NO_ERROR) {
        // A GL without the red-green extension: the same single channel as luminance.
        PELORA_LOG_WARN("video textures: no red-channel format here, using luminance");
        format_ = TexelFormat::Luminance;
        specify(gl, planes, width, height, true);
        return;
      }
      // Parameters are set again after each new image.
      setTextureParameters(gl);
    } else {
      // Same size assumed: the caller has checked texturesHold.
      gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, texel, GL_UNSIGNED_BYTE, p.data);
    }
  }
  if (allocate) {
    textureSize_ = {width, height};
    ++textureAllocations_;
  }
}

// Takes no lock; the counters feed the public accessors.
void YuvGlView::frameUploaded() {
  hasFrame_ = true;
  ++framesUploaded_;
  request_redraw();
}

void YuvGlView::showEmpty() {
  hasFrame_ = false;
  request_redraw();
}

void YuvGlView::draw(const media::Gles2& gl, int widthPx, int heightPx) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The surface keeps no picture between draws: the border and an empty view
  // are painted every time.
  const float grey = hasFrame_ ? 0.0f : emptyGrey_;
  gl.glClearColor(grey, grey, grey, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  // A surface of 2 pixels or less would leave an empty viewport inside the border.
  if (!hasFrame_ || !program_ || widthPx <= 2 || heightPx <= 2) return;
  // An 800x600 surface draws at (1,1) with 798x598, leaving one pixel of clear colour on each
  // side.
  gl.glViewport(1, 1, widthPx - 2, heightPx - 2);
  gl.glUseProgram(program_);
  for (int unit = 0; unit < 3; ++unit) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, textureYUV_[unit]);
  }
  // With no array buffer bound, the pointers below are read as client memory rather than buffer
  // offsets.
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
  gl.glEnableVertexAttribArray(0);
  gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coordVertices_.data());
  gl.glEnableVertexAttribArray(1);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Disabled again so the arrays do not reach other drawing on this context.
  gl.glDisableVertexAttribArray(0);
  gl.glDisableVertexAttribArray(1);
}

}  // namespace pelora::app
