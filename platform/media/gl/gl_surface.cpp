#include "platform/media/gl/gl_surface.h"

#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/ui/view/qt_view.h"

namespace pelora::media {

struct GlSurfaceView::Gl final : QOpenGLWidget {
  explicit Gl(GlSurfaceView* owner) : owner_(owner) {
    QSurfaceFormat f = format();
    f.setRenderableType(QSurfaceFormat::OpenGLES);
    f.setVersion(2, 0);
    setFormat(f);
    // The size the framebuffer was last made for, in pixels; empty while
    // there is none.
    connect(this, &QOpenGLWidget::resized, this, [this] { fboSize_ = pxSize(); });
  }
  ~Gl() override { QObject::disconnect(contextGoing_); }
  // The view has gone: nothing of it may run any more.
  void detach() {
    owner_ = nullptr;
    forgetHooks();
  }
  void forgetHooks() {
    set_up = nullptr;
    tear_down = nullptr;
    resize = nullptr;
    draw = nullptr;
  }
  // With the context current: the objects set-up made are deleted.
  void tearDown() {
    if (!ready) return;
    ready = false;
    makeCurrent();
    if (tear_down) tear_down(fns);
    doneCurrent();
  }

  Gles2 fns;
  bool ready = false;
  GlSurfaceView::SetUpHook set_up;
  GlSurfaceView::TearDownHook tear_down;
  GlSurfaceView::ResizeHook resize;
  GlSurfaceView::DrawHook draw;

 protected:
  void initializeGL() override {
    QOpenGLContext* ctx = context();
    ready = ctx && ctx->isValid();
    if (!ready) {
      PELORA_LOG_ERROR("gl surface: no OpenGL context");
      return;
    }
#define PELORA_GLES2_RESOLVE(ret, name, args) \
  fns.name = reinterpret_cast<ret(*) args>(ctx->getProcAddress(#name));
    PELORA_GLES2_FUNCTIONS(PELORA_GLES2_RESOLVE)
#undef PELORA_GLES2_RESOLVE
    // The widget drops its context when it leaves its window (and when it
    // goes); the objects shared with the window's other surfaces stay unless
    // deleted here, on this thread, before the context is.
    QObject::disconnect(contextGoing_);
    contextGoing_ = connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this,
                            [this] {
                              fboSize_ = QSize();
                              tearDown();
                            },
                            Qt::DirectConnection);
    if (set_up) set_up(fns);
  }
  // Qt makes a new framebuffer on each resize event, but when the size did
  // not change it leaves the window composing the old one's texture, which
  // went with it: the widget then shows black for good. A widget joining a
  // shown window while its page is still hidden gets its framebuffer at once
  // and, when the page shows, the resize event held back since its geometry
  // was set, at the same size. A framebuffer of the widget's size is kept.
  void resizeEvent(QResizeEvent* e) override {
    if (context() && !fboSize_.isEmpty() && fboSize_ == pxSize()) {
      update();
      return;
    }
    QOpenGLWidget::resizeEvent(e);
  }
  void resizeGL(int, int) override {
    if (ready && resize) resize(fns, px_width(), px_height());
  }
  void paintGL() override {
    if (!ready) return;
    fns.glViewport(0, 0, px_width(), px_height());
    if (draw) {
      draw(fns, px_width(), px_height());
    } else {
      fns.glClearColor(0, 0, 0, 1);
      fns.glClear(GL_COLOR_BUFFER_BIT);
    }
    if (owner_) owner_->draws_.fetch_add(1);
  }

 private:
  int px_width() const { return static_cast<int>(width() * devicePixelRatioF()); }
  int px_height() const { return static_cast<int>(height() * devicePixelRatioF()); }
  // As Qt sizes the framebuffer.
  QSize pxSize() const { return size() * devicePixelRatio(); }
  GlSurfaceView* owner_;
  QMetaObject::Connection contextGoing_;
  QSize fboSize_;
};

GlSurfaceView::GlSurfaceView() { init(); }
GlSurfaceView::GlSurfaceView(const ui::Rect& frame) : ui::View(frame) { init(); }

void GlSurfaceView::init() {
  gl_ = new Gl(this);
  ui::qt::set_content(*this, gl_);
}

GlSurfaceView::~GlSurfaceView() {
  alive_.reset();
  // The widget goes with the view's widget tree; it must not reach back.
  gl_->detach();
}

void GlSurfaceView::set_set_up_hook(SetUpHook h) { gl_->set_up = std::move(h); }
void GlSurfaceView::set_tear_down_hook(TearDownHook h) { gl_->tear_down = std::move(h); }
void GlSurfaceView::tear_down_gl() {
  gl_->tearDown();
  gl_->forgetHooks();
}
void GlSurfaceView::set_resize_hook(ResizeHook h) { gl_->resize = std::move(h); }
void GlSurfaceView::set_gl_draw_hook(DrawHook h) { gl_->draw = std::move(h); }

void GlSurfaceView::request_redraw() {
  if (pending_.exchange(true)) return;
  std::weak_ptr<int> alive = alive_;
  platform::main_queue_async([this, alive] {
    if (alive.expired()) return;
    pending_.store(false);
    gl_->update();
  });
}

bool GlSurfaceView::has_context() const { return gl_->ready; }

ui::Image GlSurfaceView::read_pixels() {
  QImage img = gl_->grabFramebuffer();
  if (img.isNull()) return ui::Image();
  return ui::qt::image(std::move(img), gl_->devicePixelRatioF(), "gl surface");
}

void GlSurfaceView::with_context(const std::function<void(const Gles2& gl)>& work) {
  if (!gl_->ready) return;
  gl_->makeCurrent();
  work(gl_->fns);
  gl_->doneCurrent();
}

}  // namespace pelora::media
