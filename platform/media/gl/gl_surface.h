// A view that hosts OpenGL ES 2 drawing. The set-up, resize and draw hooks
// run on the main thread with the surface's context current; the GLES 2
// entry points they call come from gles2() (resolved from that context, so
// Mesa's software rasteriser serves machines without a GPU). A redraw may be
// asked for from any thread: requests coalesce into one pending redraw on the
// main thread, however fast they come.
#pragma once

#include <GL/gl.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/ui/view/image.h"
#include "platform/ui/view/view.h"

namespace pelora::media {

// The GLES 2 functions a video renderer uses, bound to the current context.
#define PELORA_GLES2_FUNCTIONS(X)                                                                   \
  X(void, glActiveTexture, (GLenum texture))                                                        \
  X(void, glAttachShader, (GLuint program, GLuint shader))                                          \
  X(void, glBindAttribLocation, (GLuint program, GLuint index, const char* name))                   \
  X(void, glBindBuffer, (GLenum target, GLuint buffer))                                             \
  X(void, glBindTexture, (GLenum target, GLuint texture))                                           \
  X(void, glBufferData, (GLenum target, long size, const void* data, GLenum usage))                 \
  X(void, glClear, (GLbitfield mask))                                                               \
  X(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                               \
  X(void, glCompileShader, (GLuint shader))                                                         \
  X(GLuint, glCreateProgram, ())                                                                    \
  X(GLuint, glCreateShader, (GLenum type))                                                          \
  X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers))                                      \
  X(void, glDeleteProgram, (GLuint program))                                                        \
  X(void, glDeleteShader, (GLuint shader))                                                          \
  X(void, glDeleteTextures, (GLsizei n, const GLuint* textures))                                    \
  X(void, glDisableVertexAttribArray, (GLuint index))                                               \
  X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count))                                  \
  X(void, glEnableVertexAttribArray, (GLuint index))                                                \
  X(void, glFinish, ())                                                                             \
  X(void, glGenBuffers, (GLsizei n, GLuint * buffers))                                              \
  X(void, glGenTextures, (GLsizei n, GLuint * textures))                                            \
  X(GLenum, glGetError, ())                                                                         \
  X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint * params))                           \
  X(void, glGetProgramInfoLog, (GLuint program, GLsizei size, GLsizei * length, char* log))         \
  X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint * params))                             \
  X(void, glGetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei * length, char* log))           \
  X(GLint, glGetAttribLocation, (GLuint program, const char* name))                                 \
  X(GLint, glGetUniformLocation, (GLuint program, const char* name))                                \
  X(GLboolean, glIsProgram, (GLuint program))                                                       \
  X(GLboolean, glIsTexture, (GLuint texture))                                                       \
  X(void, glLinkProgram, (GLuint program))                                                          \
  X(void, glPixelStorei, (GLenum pname, GLint param))                                               \
  X(void, glReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data)) \
  X(void, glShaderSource, (GLuint shader, GLsizei count, const char* const* string, const GLint* length)) \
  X(void, glTexImage2D, (GLenum target, GLint level, GLint internalformat, GLsizei w, GLsizei h,    \
                         GLint border, GLenum format, GLenum type, const void* pixels))             \
  X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param))                              \
  X(void, glTexSubImage2D, (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,     \
                            GLenum format, GLenum type, const void* pixels))                        \
  X(void, glUniform1i, (GLint location, GLint v0))                                                  \
  X(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v)) \
  X(void, glUseProgram, (GLuint program))                                                           \
  X(void, glVertexAttribPointer, (GLuint index, GLint size, GLenum type, GLboolean normalized,      \
                                  GLsizei stride, const void* pointer))                             \
  X(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h))

struct Gles2 {
#define PELORA_GLES2_MEMBER(ret, name, args) ret(*name) args = nullptr;
  PELORA_GLES2_FUNCTIONS(PELORA_GLES2_MEMBER)
#undef PELORA_GLES2_MEMBER
};

class GlSurfaceView : public ui::View {
 public:
  GlSurfaceView();
  explicit GlSurfaceView(const ui::Rect& frame);
  ~GlSurfaceView() override;

  // Hooks, on the main thread with the context current. Sizes are in pixels.
  // The surfaces of a window share their GL objects, which outlive any one
  // surface's context: what set-up makes, tear-down deletes. Tear-down runs
  // when the context goes (the view leaves its window; set-up runs again
  // when it is shown in one) and when the subclass calls tear_down_gl().
  using SetUpHook = std::function<void(const Gles2& gl)>;
  using TearDownHook = std::function<void(const Gles2& gl)>;
  using ResizeHook = std::function<void(const Gles2& gl, int width_px, int height_px)>;
  using DrawHook = std::function<void(const Gles2& gl, int width_px, int height_px)>;
  void set_set_up_hook(SetUpHook h);
  void set_tear_down_hook(TearDownHook h);
  void set_resize_hook(ResizeHook h);
  void set_gl_draw_hook(DrawHook h);
  // Runs the tear-down hook now, if set-up ran, and forgets all hooks: a
  // subclass whose hooks reach its own members calls it from its destructor.
  void tear_down_gl();

  // Safe from any thread; served once on the main thread per batch of requests.
  void request_redraw();
  // Redraws requested and not yet served (0 or 1).
  int pending_redraws() const { return pending_.load() ? 1 : 0; }
  // How many times the draw hook has run.
  long draws() const { return draws_.load(); }
  // Whether a context could be made (false: no OpenGL on this display).
  bool has_context() const;

  // Draws now and returns the drawn pixels (main thread).
  ui::Image read_pixels();
  // Runs `work` with the context current (main thread), e.g. to delete textures.
  void with_context(const std::function<void(const Gles2& gl)>& work);

  struct Gl;

 private:
  void init();
  Gl* gl_ = nullptr;  // owned by the Qt widget tree of the view
  std::atomic<bool> pending_{false};
  std::atomic<long> draws_{0};
  // A redraw posted from another thread finds the view gone when this has
  // been released (both happen on the main thread).
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  friend struct Gl;
};

}  // namespace pelora::media
