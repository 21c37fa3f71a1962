#include "app/live/render/open_gl_view20.h"

#include <GL/gl.h>

#include <algorithm>
#include <string>

#include "platform/runtime/log/log.h"
#include "platform/ui/view/window.h"

// GLES 2 names that desktop GL headers may lack.
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif

namespace pelora::app {

namespace {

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

constexpr float kQuad[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
constexpr std::array<float, 8> kWholePicture{0, 0, 1, 0, 0, 1, 1, 1};
constexpr float kClearGrey = 0.859f;

// Compiles one shader; 0 (logged) when the source is missing or does not compile.
GLuint compileShader(const media::Gles2& gl, GLenum type, const char* source) {
  if (!source) {
    PELORA_LOG_ERROR("Error loading shader");
    return 0;
  }
  GLuint shader = gl.glCreateShader(type);
  if (!shader) return 0;
  gl.glShaderSource(shader, 1, &source, nullptr);
  gl.glCompileShader(shader);
  GLint ok = 0;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[256] = {};
    gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    PELORA_LOG_ERROR("shader compile failed: %s", log);
    gl.glDeleteShader(shader);
    return 0;
  }
  return shader;
}

void setTextureParameters(const media::Gles2& gl) {
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

OpenGLView20::Shaders OpenGLView20::defaultShaders() { return {kVertexShader, kFragmentShader}; }

OpenGLView20::OpenGLView20(const ui::Rect& frame, Shaders shaders) : GlSurfaceView(frame), shaders_(shaders) {
  set_set_up_hook([this](const media::Gles2& gl) { setUp(gl); });
  set_gl_draw_hook([this](const media::Gles2& gl, int w, int h) { draw(gl, w, h); });
}

OpenGLView20::~OpenGLView20() = default;

std::shared_ptr<OpenGLView20> OpenGLView20::create(const ui::Rect& frame, Shaders shaders) {
  auto view = std::make_shared<OpenGLView20>(frame, shaders);
  if (view->setUpFailed()) return nullptr;
  return view;
}

void OpenGLView20::setUp(const media::Gles2& gl) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  setUpDone_ = true;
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
  if (!vertex || !fragment) {
    if (vertex) gl.glDeleteShader(vertex);
    if (fragment) gl.glDeleteShader(fragment);
    setUpFailed_ = true;
    return;
  }
  program_ = gl.glCreateProgram();
  gl.glAttachShader(program_, vertex);
  gl.glAttachShader(program_, fragment);
  gl.glBindAttribLocation(program_, 0, "position");
  gl.glBindAttribLocation(program_, 1, "TexCoordIn");
  gl.glLinkProgram(program_);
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
  gl.glUseProgram(program_);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "SamplerY"), 0);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "SamplerU"), 1);
  gl.glUniform1i(gl.glGetUniformLocation(program_, "SamplerV"), 2);
  coordVertices_ = kWholePicture;
}

void OpenGLView20::setVideoSize(uint32_t width, uint32_t height) {
  videoW_ = width;
  videoH_ = height;
}

void OpenGLView20::displayYUV420pData(const void* data, int64_t width, int64_t height) {
  if (!window() || !data || width <= 0 || height <= 0 || width > 0xffff || height > 0xffff) return;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!setUpDone_ || setUpFailed_) return;
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  if (w != videoW_ || h != videoH_) setVideoSize(w, h);
  with_context([&](const media::Gles2& gl) { upload(gl, static_cast<const uint8_t*>(data), w, h); });
  hasFrame_ = true;
  request_redraw();
}

void OpenGLView20::upload(const media::Gles2& gl, const uint8_t* data, uint32_t width, uint32_t height) {
  const size_t lumaBytes = size_t{width} * height;
  struct Plane {
    size_t offset;
    uint32_t w, h;
  } planes[3] = {{0, width, height},
                 {lumaBytes, width / 2, height / 2},
                 {lumaBytes * 5 / 4, width / 2, height / 2}};
  // Plane rows are packed: widths that are not multiples of 4 must not be
  // read as if padded.
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int unit = 0; unit < 3; ++unit) {
    const Plane& p = planes[unit];
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, textureYUV_[unit]);
    if (p.w == 0 || p.h == 0) continue;
    const std::pair<uint32_t, uint32_t> size{p.w, p.h};
    if (textureSize_[unit] != size) {
      gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, static_cast<GLsizei>(p.w), static_cast<GLsizei>(p.h), 0,
                      GL_LUMINANCE, GL_UNSIGNED_BYTE, data + p.offset);
      setTextureParameters(gl);
      textureSize_[unit] = size;
      if (unit == 0) ++textureAllocations_;
    } else {
      gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(p.w), static_cast<GLsizei>(p.h),
                         GL_LUMINANCE, GL_UNSIGNED_BYTE, data + p.offset);
    }
  }
  ++framesUploaded_;
}

void OpenGLView20::draw(const media::Gles2& gl, int widthPx, int heightPx) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The surface keeps no picture between draws: the border and an empty view
  // are painted every time.
  const float grey = hasFrame_ ? 0.0f : kClearGrey;
  gl.glClearColor(grey, grey, grey, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  if (!hasFrame_ || !program_ || widthPx <= 2 || heightPx <= 2) return;
  gl.glViewport(1, 1, widthPx - 2, heightPx - 2);
  gl.glUseProgram(program_);
  for (int unit = 0; unit < 3; ++unit) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, textureYUV_[unit]);
  }
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
  gl.glEnableVertexAttribArray(0);
  gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coordVertices_.data());
  gl.glEnableVertexAttribArray(1);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl.glDisableVertexAttribArray(0);
  gl.glDisableVertexAttribArray(1);
}

void OpenGLView20::scaleWithScaleRatio(float ratio, float x, float y) {
  if (ratio <= 1.0f) {
    PELORA_LOG_DEBUG("scaleRatio==1.0f");
    std::lock_guard<std::recursive_mutex> hold(lock_);
    coordVertices_ = kWholePicture;
    return;
  }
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
  hasFrame_ = false;
  request_redraw();
}

void OpenGLView20::layout_subviews() {
  GlSurfaceView::layout_subviews();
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
