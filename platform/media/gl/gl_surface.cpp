#include "platform/media/gl/gl_surface.h"

#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QEvent>
#include <QPointer>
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
  }
  void detach() { owner_ = nullptr; }
  // Whether the context is there to draw into (it goes while the widget
  // changes windows and comes back when it is shown again).
  bool drawable() const { return ready && context(); }

  Gles2 fns;
  bool ready = false;
  GlSurfaceView::SetUpHook set_up;
  GlSurfaceView::ResizeHook resize;
  GlSurfaceView::DrawHook draw;

 protected:
  // The window composes this widget's picture only when Qt counts every
  // ancestor as holding a picture widget. Qt marks that chain once, when this
  // widget joins its parent; views built apart and put into a shown window
  // later (a page pushed or opened from the menu, a cell made after its grid)
  // leave links of the chain unmarked, and the window then shows the parent's
  // background where the picture is drawn. Joining the parent again once shown
  // marks the whole chain as it stands; the context is made anew with it.
  bool event(QEvent* e) override {
    const bool handled = QOpenGLWidget::event(e);
    if (e->type() == QEvent::Show && !rejoining_) {
      QPointer<Gl> self(this);
      QMetaObject::invokeMethod(this, [self] {
        if (self && self->isVisible()) self->rejoinParent();
      }, Qt::QueuedConnection);
    }
    return handled;
  }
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
    if (set_up) set_up(fns);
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
  void rejoinParent() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    rejoining_ = true;
    const QRect place = geometry();
    setParent(nullptr);
    setParent(parent);
    setGeometry(place);
    lower();  // under the view's subviews, as it was placed
    show();
    rejoining_ = false;
  }
  int px_width() const { return static_cast<int>(width() * devicePixelRatioF()); }
  int px_height() const { return static_cast<int>(height() * devicePixelRatioF()); }
  GlSurfaceView* owner_;
  bool rejoining_ = false;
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

bool GlSurfaceView::has_context() const { return gl_->drawable(); }

ui::Image GlSurfaceView::read_pixels() {
  QImage img = gl_->grabFramebuffer();
  if (img.isNull()) return ui::Image();
  return ui::qt::image(std::move(img), gl_->devicePixelRatioF(), "gl surface");
}

void GlSurfaceView::with_context(const std::function<void(const Gles2& gl)>& work) {
  // Without its own context, work would land in whichever context is current.
  if (!gl_->drawable()) return;
  gl_->makeCurrent();
  work(gl_->fns);
  gl_->doneCurrent();
}

}  // namespace pelora::media
