/*
 * Makes a view whose Qt widget is a top-level widget, and keeps a process-wide list of the live
 * windows plus a pointer to the key window. The constructor appends to the list and the destructor
 * removes from it, handing the key role on. make_key_and_visible places windows of a higher level
 * inside a visible normal-level window's widget, re-sorts the list by level and raises the higher
 * windows. The root view is kept filling the window's bounds by set_root_view and layout_subviews.
 */
#include "platform/ui/view/window.h"

#include <QApplication>
#include <QPixmap>
#include <algorithm>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {
namespace {
// Every constructed and not yet destroyed window; make_key_and_visible keeps it sorted by level,
// with equal levels in the order they were shown.
std::vector<Window*>& all() {
  static std::vector<Window*> w;
  return w;
}
// The key window, or nullptr when no window holds the role.
Window*& key() {
  static Window* k = nullptr;
  return k;
}
}  // namespace

Window::Window() : Window(Screen::bounds()) {}

Window::Window(const Rect& frame) : View(frame) {
  auto& d = impl();
  d.top_level = true;
  // Having no Qt parent makes the host widget a window of its own.
  d.host->setParent(nullptr);
  d.host->setAttribute(Qt::WA_NoSystemBackground, false);
  // Pixels are points times the screen scale: 320 points at scale 2 give 640 pixels.
  d.host->resize(Screen::to_pixels(frame.width()), Screen::to_pixels(frame.height()));
  d.host->setFocusPolicy(Qt::StrongFocus);
  set_background_color(Color::white());
  // Size differences under half a point are ignored. Only a real change resets the frame to the
  // origin and reports to on_resized, so the resize caused by set_frame itself does not report
  // again.
  d.on_host_resized = [this](Size s) {
    Rect f = this->frame();
    if (std::abs(f.width() - s.width) < 0.5 && std::abs(f.height() - s.height) < 0.5) return;
    set_frame(Rect(0, 0, s.width, s.height));
    if (on_resized) on_resized(s);
  };
  all().push_back(this);
}

Window::~Window() {
  // Windows lying over this one keep their own widgets.
  for (Window* o : all())
    if (o != this && o->impl().host->parentWidget() == impl().host) {
      o->impl().host->hide();
      o->impl().host->setParent(nullptr);
    }
  if (impl().host->parentWidget()) impl().host->setParent(nullptr);
  auto& w = all();
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
  // The key role passes to the last window in the list, which is the highest level shown most
  // recently.
  if (key() == this) key() = w.empty() ? nullptr : w.back();
}

void Window::make_key_and_visible() {
  auto& d = impl();
  // Windows above the normal level (alerts, toasts) lie over the main window
  // inside its top-level widget, as one screen shows them.
  Window* base = nullptr;
  // base ends as the last visible, top-level, normal-level window in list order.
  if (level_ > kLevelNormal)
    for (Window* w : all())
      if (w != this && w->level_ <= kLevelNormal && w->impl().host->isVisible() && w->impl().host->isWindow()) base = w;
  if (base && d.host->parentWidget() != base->impl().host) {
    d.host->setParent(base->impl().host);
    // The child widget is placed at the top-left corner, covering the base window.
    d.host->move(0, 0);
  }
  d.host->resize(Screen::to_pixels(frame().width()), Screen::to_pixels(frame().height()));
  d.host->show();
  if (!d.host->isWindow()) d.host->raise();
  if (QGuiApplication::platformName() != "offscreen") d.host->raise();
  key() = this;
  // Keep the order by level: windows of a higher level stay above.
  auto& w = all();
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
  // upper_bound places this window after every window of equal level. For example, inserting level
  // 1000 into levels [0, 1000, 1000, 2000] puts it at index 3.
  auto it = std::upper_bound(w.begin(), w.end(), level_, [](double l, Window* x) { return l < x->level_; });
  w.insert(it, this);
  // Visible windows of a higher level are raised again so that they stay above this one.
  for (Window* x : w)
    if (x->level_ > level_ && x->impl().host->isVisible() && QGuiApplication::platformName() != "offscreen")
      x->impl().host->raise();
}

bool Window::is_key() const { return key() == this; }

// The new level only takes effect at the next make_key_and_visible, which re-sorts the list and
// re-parents the widget.
void Window::set_level(double l) { level_ = l; }

void Window::set_title(const std::string& title) { impl().host->setWindowTitle(QString::fromStdString(title)); }

void Window::close() {
  impl().host->hide();
  if (key() == this) {
    key() = nullptr;
    // The key role passes to the last other visible window in list order, or stays nullptr when
    // none is visible.
    for (Window* w : all())
      if (w != this && w->impl().host->isVisible()) key() = w;
  }
}

void Window::set_root_view(std::shared_ptr<View> v) {
  if (root_ == v) return;
  if (root_) root_->remove_from_superview();
  root_ = std::move(v);
  if (!root_) return;
  root_->set_frame(bounds());
  // Index 0 puts the root view below any other subviews of the window.
  insert_subview_at(root_, 0);
}

void Window::layout_subviews() {
  // Keeps the root view filling the window after its frame changes, for example after a resize.
  if (root_) root_->set_frame(bounds());
}

Image Window::render() const {
  auto* host = impl().host;
  // The host widget's grab is converted to RGB32 and wrapped with the current screen scale.
  QPixmap pm = host->grab();
  return qt::image(pm.toImage().convertToFormat(QImage::Format_RGB32), Screen::scale(), "render");
}

Window* Window::key_window() { return key(); }
std::vector<Window*> Window::windows() { return all(); }

}  // namespace pelora::ui
