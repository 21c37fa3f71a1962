/*
 * Hosts a checkable QAbstractButton subclass that paints itself from the Switch's colours. A
 * user's click toggles the checked state and emits clicked, which becomes a ValueChanged action.
 * set_on goes through setChecked, which does not emit clicked, so it sends no action. Each colour
 * setter stores the colour and schedules a repaint.
 */
#include "platform/ui/controls/switch.h"

#include <QAbstractButton>
#include <QPainter>

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {
namespace {
class SwitchWidget : public QAbstractButton {
 public:
  explicit SwitchWidget(Switch* s) : s_(s) {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  // The track is a pill inset one point, with a knob of track height minus 2 placed one point
  // inside either end. For the default 51×31 frame: r = (1,1,49,29), radius 14.5, d = 27, off x =
  // 2, on x = 50 − 27 − 1 = 22.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(1, 1, width() - 2, height() - 2);
    double rad = r.height() / 2;
    p.setPen(QPen(qt::color(s_->border_color()), 1));
    p.setBrush(qt::color(isChecked() ? s_->on_tint() : s_->off_tint()));
    p.drawRoundedRect(r, rad, rad);
    double d = r.height() - 2;
    double x = isChecked() ? r.right() - d - 1 : r.left() + 1;
    // The shadow is drawn only when its alpha is above zero, one point lower than the knob.
    // save/restore brings the border pen back for the knob's outline.
    if (s_->shadow_color().a > 0) {
      p.save();
      p.setPen(Qt::NoPen);
      p.setBrush(qt::color(s_->shadow_color()));
      p.drawEllipse(QRectF(x, r.top() + 2, d, d));
      p.restore();
    }
    p.setBrush(qt::color(s_->thumb_tint()));
    p.drawEllipse(QRectF(x, r.top() + 1, d, d));
  }

 private:
  Switch* s_;
};
// The cast holds because the constructor installs a SwitchWidget as this control's content.
SwitchWidget* w(const Switch* s) { return static_cast<SwitchWidget*>(s->impl().content); }
}  // namespace

Switch::Switch() : Switch(Rect(0, 0, 51, 31)) {}
Switch::Switch(const Rect& frame) : Control(frame) {
  auto* sw = new SwitchWidget(this);
  qt::set_content(*this, sw);
  QObject::connect(sw, &QAbstractButton::clicked, [this] { send_actions(ControlEvent::ValueChanged); });
}
bool Switch::is_on() const { return w(this)->isChecked(); }
void Switch::set_on(bool on) { w(this)->setChecked(on); }
void Switch::set_on_tint(Color c) { on_ = c; w(this)->update(); }
void Switch::set_off_tint(Color c) { off_ = c; w(this)->update(); }
void Switch::set_thumb_tint(Color c) { thumb_ = c; w(this)->update(); }
void Switch::set_border_color(Color c) { border_ = c; w(this)->update(); }
void Switch::set_shadow_color(Color c) { shadow_ = c; w(this)->update(); }

}  // namespace pelora::ui
