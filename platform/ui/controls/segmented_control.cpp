/*
 * Stores segment titles and the selected index for a control whose Qt widget paints an outlined,
 * rounded row of equal-width segments and turns a mouse release into tap_segment. Out-of-range
 * indexes are ignored or clamped, and kNoSegment marks no selection. Only a tap that changes the
 * selection sends value-changed; the setters just repaint.
 */
#include "platform/ui/controls/segmented_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {
namespace {
class SegmentsWidget : public QWidget {
 public:
  explicit SegmentsWidget(SegmentedControl* c) : c_(c) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int n = c_->count();
    if (n == 0) return;
    QColor tint = qt::color(c_->tint());
    QRectF all(0.5, 0.5, width() - 1, height() - 1);
    p.setPen(tint);
    p.drawRoundedRect(all, 4, 4);
    double w = all.width() / n;
    p.setFont(qt::font(Font::system(13)));
    for (int i = 0; i < n; ++i) {
      QRectF r(all.left() + i * w, all.top(), w, all.height());
      if (i == c_->selected_index()) p.fillRect(r, tint);
      if (i > 0) p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(i == c_->selected_index() ? QColor(Qt::white) : tint);
      p.drawText(r, Qt::AlignCenter, QString::fromStdString(c_->title(i)));
      p.setPen(tint);
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!isEnabled() || c_->count() == 0 || !rect().contains(e->position().toPoint())) return;
    // The x position maps to an equal-width slot: in a 160-wide widget with 4 segments, x = 100
    // gives 100*4/160 = 2.5, so segment 2.
    c_->tap_segment(static_cast<int>(e->position().x() * c_->count() / width()));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  SegmentedControl* c_;
};
}  // namespace

SegmentedControl::SegmentedControl(std::vector<std::string> titles) : Control(Rect(0, 0, 160, 29)), titles_(std::move(titles)) {
  qt::set_content(*this, new SegmentsWidget(this));
}

const std::string& SegmentedControl::title(int i) const {
  // An out-of-range index returns a reference to this shared empty string, so the caller still
  // gets a reference that stays valid.
  static const std::string none;
  return i >= 0 && i < count() ? titles_[i] : none;
}
void SegmentedControl::set_title(int i, const std::string& t) {
  if (i >= 0 && i < count()) titles_[i] = t;
  impl().content->update();
}
void SegmentedControl::insert_segment(int i, const std::string& t) {
  i = std::clamp(i, 0, count());
  titles_.insert(titles_.begin() + i, t);
  // The same segment stays selected: inserting at 1 while 2 is selected moves the selection to 3,
  // and with no selection (-1) nothing changes.
  if (selected_ >= i) ++selected_;
  impl().content->update();
}
void SegmentedControl::set_selected_index(int i) {
  selected_ = (i >= 0 && i < count()) ? i : kNoSegment;
  impl().content->update();
}
void SegmentedControl::set_tint(Color c) {
  tint_ = c;
  impl().content->update();
}
void SegmentedControl::tap_segment(int i) {
  if (!enabled() || i < 0 || i >= count() || i == selected_) return;
  selected_ = i;
  impl().content->update();
  send_actions(ControlEvent::ValueChanged);
}
std::string SegmentedControl::text_content() const {
  std::string s;
  for (auto& t : titles_) s += (s.empty() ? "" : " ") + t;
  return s;
}

}  // namespace pelora::ui
