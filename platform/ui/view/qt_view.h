// The Qt side of the view layer, for the modules of platform/ui only: the
// widget each view lives in and the conversions between our types and Qt's.
#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QStringList>
#include <QPainter>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/ui/view/font.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/image.h"
#include "platform/ui/view/painter.h"
#include "platform/ui/view/view.h"

class QGraphicsOpacityEffect;
class QWheelEvent;

namespace pelora::ui {

class ViewWidget : public QWidget {
 public:
  explicit ViewWidget(View* v, QWidget* parent = nullptr);
  View* view() const { return view_; }
  void detach() { view_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  Point window_point(const QPointF& local) const;
  View* view_;
  bool pressing_ = false;
};

struct View::Impl {
  View* self = nullptr;
  ViewWidget* host = nullptr;
  QWidget* content = nullptr;  // the control's own Qt widget, under the subviews
  Point center;
  Rect bounds;
  Transform transform;
  double alpha = 1;
  bool hidden = false;
  Color background;
  bool clips = false;
  double corner_radius = 0;
  double border_width = 0;
  Color border_color = Color::black();
  DrawHook draw;
  int tag = 0;
  View* superview = nullptr;
  std::vector<std::shared_ptr<View>> subviews;
  std::vector<std::shared_ptr<GestureRecognizer>> recognisers;
  bool interaction = true;
  // What an animation shows while the model already holds the new values.
  std::optional<Rect> shown_frame;
  std::optional<double> shown_alpha;
  QGraphicsOpacityEffect* effect = nullptr;
  bool laying_out = false;
  bool top_level = false;  // a window: its own visibility
  // Hooks of the modules that build on plain views (scroll views, windows).
  std::function<bool(QWheelEvent*)> on_wheel;
  std::function<void(Size)> on_host_resized;  // top-level hosts: the user resized
  std::function<bool(QKeyEvent*)> on_key;
  std::function<void()> on_close;

  void apply_look();
};

namespace qt {
QWidget* widget(const View& v);
// Installs the control's Qt widget; it fills the view and lies under subviews.
void set_content(View& v, QWidget* content);
QColor color(Color c);
Color color(const QColor& c);
QFont font(const Font& f);
// A text laid out over several lines breaks at its spaces, and also before an
// opening bracket that follows a word ("Hall" / "(Balanced)"); a word wider
// than the line breaks inside. `wrappable_text` marks the bracket breaks;
// `wrap_flags` says how to break the result within `width` pixels.
QString wrappable_text(const std::string& text);
int wrap_flags(const QFontMetricsF& m, const QString& text, double width);
// The lines `text` (from wrappable_text) takes within `width` pixels, at most
// `max_lines` (0: all), the last elided when the text needs more.
QStringList wrapped_lines(const QFont& font, const QString& text, double width, int max_lines);
const QImage& image(const Image& img);
Image image(QImage img, double scale, std::string source);
QRectF pixels(const Rect& r);
// A painter of this layer drawing on `p` with one point = Screen::scale() pixels.
class QtPainter final : public Painter {
 public:
  explicit QtPainter(QPainter& p) : p_(p) {}
  void fill_rect(const Rect& r, Color c) override;
  void stroke_rect(const Rect& r, Color c, double width) override;
  void fill_ellipse(const Rect& r, Color c) override;
  void line(Point a, Point b, Color c, double width) override;
  void text(const Rect& r, const std::string& s, const Font& f, Color c, TextAlignment align) override;
  void image(const Rect& r, const Image& img) override;

 private:
  QPainter& p_;
};
// Text inputs lose focus (the keyboard closes) when a touch lands elsewhere.
void end_text_editing_in(QWidget* top);
}  // namespace qt

}  // namespace pelora::ui
