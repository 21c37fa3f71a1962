/*
 * Draws and drives a Button through a private QAbstractButton subclass that points back to it.
 * Qt's pressed, released and clicked signals and the widget's own release, hide and enable
 * handlers turn a press into highlight changes, a TouchDown, and then TouchUpInside,
 * TouchUpOutside or TouchCancel. The widget's held flag carries the press between these handlers.
 * Painting asks the Button for the title, colour, image and background of its state, which lookup
 * resolves with fallbacks. Each setter stores its value and asks for a repaint.
 */
#include "platform/ui/controls/button.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {
namespace {

class ButtonWidget : public QAbstractButton {
 public:
  explicit ButtonWidget(Button* b) : b_(b) { setFocusPolicy(Qt::NoFocus); }

  // Whether a press is held (set on pressed, cleared when it ends either way).
  bool held = false;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // These are read before the base handler runs, because that handler emits released and
    // clicked, and the clicked slot clears held. After a release inside, held is already false at
    // the check below, so only a release away from a still-held button sends TouchUpOutside.
    const bool wasHeld = held && e->button() == Qt::LeftButton;
    const bool inside = hitButton(e->position().toPoint());
    QAbstractButton::mouseReleaseEvent(e);
    if (wasHeld && !inside && held) {
      held = false;
      b_->set_highlighted(false);
      b_->send_actions(ControlEvent::TouchUpOutside);
    }
  }
  // A held button that goes away (hidden with its page or panel, or
  // disabled) never sees its release: the press is cancelled.
  void hideEvent(QHideEvent* e) override {
    QAbstractButton::hideEvent(e);
    cancelHeld();
  }
  void changeEvent(QEvent* e) override {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange && !isEnabled()) cancelHeld();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const unsigned st = b_->state();
    QRectF r(0, 0, width(), height());
    Image bg = b_->background_image(st);
    if (!bg.empty()) p.drawImage(r, qt::image(bg));
    Image img = b_->image(st);
    std::string title = b_->title(st);
    QFont f = qt::font(b_->font());
    QFontMetricsF m(f);
    const double s = Screen::scale();
    // Image size in pixels is its size in points times the screen scale, so a 24-point image at
    // scale 2 takes 48 pixels.
    QSizeF isz = img.empty() ? QSizeF() : QSizeF(img.size().width * s, img.size().height * s);
    // The image's room: the button less its image insets. An image larger
    // than its room is shrunk to fit, keeping its shape.
    const EdgeInsets in = b_->image_edge_insets();
    const QRectF room(in.left * s, in.top * s, std::max(0.0, width() - (in.left + in.right) * s),
                      std::max(0.0, height() - (in.top + in.bottom) * s));
    // For example, a 60 × 30 image in a 70 × 70 button with insets of 18 has a 34 × 34 room and is
    // drawn 34 × 17, while a 24 × 24 image in that room keeps its size.
    if (!isz.isEmpty() && (isz.width() > room.width() || isz.height() > room.height()))
      isz.scale(room.size(), Qt::KeepAspectRatio);
    double tw = title.empty() ? 0 : m.horizontalAdvance(QString::fromStdString(title));
    // These are the bounds in points, as the layout overrides take them; px turns their answers
    // back into pixels.
    const Rect content(0, 0, width() / s, height() / s);
    const std::optional<Rect> ownImage = b_->image_rect_for_content_rect(content);
    const std::optional<Rect> ownTitle = b_->title_rect_for_content_rect(content);
    // Either override replaces the standard layout. Only parts given a rectangle are drawn, the
    // image stretched to it and the title clipped to it.
    if (ownImage || ownTitle) {
      auto px = [s](const Rect& r) { return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s); };
      if (!img.empty() && ownImage) p.drawImage(px(*ownImage), qt::image(img));
      if (!title.empty() && ownTitle) {
        p.setFont(f);
        p.setPen(qt::color(b_->title_color(st)));
        p.setClipRect(px(*ownTitle));
        const TextAlignment a = b_->title_alignment();
        const Qt::Alignment h = a == TextAlignment::Center  ? Qt::AlignHCenter
                                : a == TextAlignment::Right ? Qt::AlignRight
                                                            : Qt::AlignLeft;
        p.drawText(px(*ownTitle), Qt::AlignVCenter | h,
                   QString::fromStdString(title));
      }
      return;
    }
    // In the standard layout the pair is centred across the button: a 100-wide button with a
    // 20-wide image and a 50-wide title starts at x = 15.
    double total = isz.width() + tw;
    double x = (width() - total) / 2;
    if (!isz.isEmpty()) {
      // The pair stays centred on the button; the insets move the image
      // within it, by half their difference, as they move its room's centre.
      const double dx = (in.left - in.right) * s / 2;
      // Vertically the image is centred in its room, not in the button.
      p.drawImage(QRectF(x + dx, room.center().y() - isz.height() / 2, isz.width(), isz.height()), qt::image(img));
      x += isz.width();
    }
    if (!title.empty()) {
      p.setFont(f);
      p.setPen(qt::color(b_->title_color(st)));
      p.drawText(QRectF(x, 0, std::min(tw + 1, width() - x), height()), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::fromStdString(title));
    }
  }

 private:
  // setDown(false) leaves the widget not down, so the release that follows does not end in
  // clicked, and the cancel stays the press's only end.
  void cancelHeld() {
    if (!held) return;
    held = false;
    setDown(false);
    b_->set_highlighted(false);
    b_->send_actions(ControlEvent::TouchCancel);
  }
  Button* b_;
};

}  // namespace

Button::Button() : Button(Rect()) {}

Button::Button(const Rect& frame) : Control(frame) {
  auto* w = new ButtonWidget(this);
  qt::set_content(*this, w);
  // The normal title colour is white, which a state with no colour of its own reaches last.
  colors_[kStateNormal] = Color::white();
  // Qt reports "pressed" again when a held press comes back over the
  // button; only the first is a touch-down.
  QObject::connect(w, &QAbstractButton::pressed, [this, w] {
    set_highlighted(true);
    if (w->held) return;
    w->held = true;
    send_actions(ControlEvent::TouchDown);
  });
  QObject::connect(w, &QAbstractButton::released, [this] { set_highlighted(false); });
  QObject::connect(w, &QAbstractButton::clicked, [this, w] {
    w->held = false;
    send_actions(ControlEvent::TouchUpInside);
  });
}

// Candidates are tried in order: the full state, then its selected, highlighted and disabled bits
// each alone, then normal (0). The first stored one wins, and T{} is returned when none is. For
// selected|highlighted (5) with titles at 0 and 4 and colours at 0 and 1, lookup gives the title
// at 4 and the colour at 1.
template <class T>
T Button::lookup(const std::map<unsigned, T>& m, unsigned state) const {
  // Exact state, then selected or highlighted alone, then normal.
  for (unsigned s : {state, state & kStateSelected, state & kStateHighlighted, state & kStateDisabled, 0u}) {
    auto it = m.find(s);
    if (it != m.end()) return it->second;
  }
  return T{};
}

void Button::set_title(const std::string& t, unsigned state) {
  titles_[state] = t;
  // Each setter stores its value and calls update on the Qt widget, which schedules a repaint.
  impl().content->update();
}
std::string Button::title(unsigned state) const { return lookup(titles_, state); }
std::string Button::own_title(unsigned state) const {
  auto it = titles_.find(state);
  return it == titles_.end() ? std::string() : it->second;
}
void Button::set_title_color(Color c, unsigned state) {
  colors_[state] = c;
  impl().content->update();
}
Color Button::title_color(unsigned state) const { return lookup(colors_, state); }
void Button::set_image(const Image& img, unsigned state) {
  images_[state] = img;
  impl().content->update();
}
Image Button::image(unsigned state) const { return lookup(images_, state); }
void Button::set_background_image(const Image& img, unsigned state) {
  backgrounds_[state] = img;
  impl().content->update();
}
Image Button::background_image(unsigned state) const { return lookup(backgrounds_, state); }
void Button::set_font(const Font& f) {
  font_ = f;
  impl().content->update();
}
void Button::set_image_edge_insets(const EdgeInsets& insets) {
  image_insets_ = insets;
  impl().content->update();
}
void Button::set_title_alignment(TextAlignment a) {
  title_align_ = a;
  impl().content->update();
}
void Button::set_enabled(bool e) { Control::set_enabled(e); }
void Button::set_selected(bool s) { Control::set_selected(s); }

}  // namespace pelora::ui
