/*
 * Keeps the page count and current page for a row of dots drawn by a Qt widget that reads them
 * back through the getters on each paint. Setters clamp current_ into range and call refresh,
 * which hides the widget for a single page when asked and schedules a repaint. A mouse release
 * becomes tap_at in points.
 */
#include "platform/ui/controls/page_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {
namespace {
class DotsWidget : public QWidget {
 public:
  explicit DotsWidget(PageControl* c) : c_(c) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = Screen::scale();
    const int n = c_->number_of_pages();
    const double dot = c_->dot_diameter() * s, gap = c_->dot_spacing() * s;
    // The dot row is centred: 3 dots of 7 with gaps of 9 at scale 1 span 39, so in a 100-wide
    // widget x starts at 30.5.
    double x = (width() - (n * dot + (n - 1) * gap)) / 2;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
      p.setBrush(qt::color(i == c_->current_page() ? c_->current_color() : c_->page_color()));
      p.drawEllipse(QRectF(x + i * (dot + gap), (height() - dot) / 2, dot, dot));
    }
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { c_->tap_at(Screen::to_points(int(e->position().x()))); }

 private:
  PageControl* c_;
};
}  // namespace

PageControl::PageControl() : PageControl(Rect(0, 0, 100, 37)) {}
PageControl::PageControl(const Rect& frame) : Control(frame) { qt::set_content(*this, new DotsWidget(this)); }

void PageControl::set_number_of_pages(int n) {
  pages_ = std::max(0, n);
  // With zero pages current_ stays 0, since max(0, -1) is 0.
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
  refresh();
}
void PageControl::set_current_page(int p) {
  current_ = std::clamp(p, 0, std::max(0, pages_ - 1));
  refresh();
}
void PageControl::set_hides_for_single_page(bool h) {
  hides_single_ = h;
  refresh();
}
void PageControl::set_indicator_colors(Color page, Color current) {
  page_ = page;
  cur_color_ = current;
  refresh();
}
void PageControl::set_dot_metrics(double spacing, double diameter) {
  dot_spacing_ = std::max(0.0, spacing);
  dot_diameter_ = std::max(0.0, diameter);
  refresh();
}
void PageControl::tap_at(double x) {
  if (!enabled() || pages_ < 2) return;
  // A tap left of the middle goes back one page, otherwise forward; a step past either end does
  // nothing and sends no event.
  int next = x < bounds().width() / 2 ? current_ - 1 : current_ + 1;
  if (next < 0 || next >= pages_) return;
  current_ = next;
  refresh();
  send_actions(ControlEvent::ValueChanged);
}
void PageControl::refresh() {
  impl().content->setVisible(!(hides_single_ && pages_ <= 1));
  impl().content->update();
}

}  // namespace pelora::ui
