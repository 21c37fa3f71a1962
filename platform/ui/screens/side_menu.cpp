/*
 * Slides a content page aside to reveal a menu page lying beneath it, driven by direct calls, by a
 * tap or pan on a shade view, or by a pan handed in from a page. place() is the one step that sets
 * positions: it moves the content and shade to offset_ and keeps the menu at full bounds. settle()
 * animates to 0 or max_offset() and wraps a real change in menu appearance calls and delegate
 * will/did calls. A pan records the offset where the drag began, follows the finger, and passes
 * the release to settle().
 */
#include "platform/ui/screens/side_menu.h"

#include <algorithm>

namespace pelora::ui {
namespace {
// Root view that forwards each layout pass to on_layout, so the container can re-place its pages
// when the bounds change.
class MenuRoot : public View {
 public:
  MenuRoot() : View(Screen::bounds()) {}
  std::function<void()> on_layout;

 protected:
  void layout_subviews() override {
    if (on_layout) on_layout();
  }
};
}  // namespace

SideMenuContainer::SideMenuContainer(std::shared_ptr<ViewController> content, std::shared_ptr<ViewController> menu) {
  // root_ is still null here, so these calls only adopt the controllers as children; their views
  // are added in load_view.
  if (menu) set_menu(std::move(menu));
  if (content) set_content(std::move(content));
}

void SideMenuContainer::load_view() {
  auto v = std::make_shared<MenuRoot>();
  v->set_background_color(Color::rgb(40, 44, 52));
  root_ = v;
  // Over the content while the menu shows: a tap there hides the menu.
  shade_ = std::make_shared<View>(v->bounds());
  // Stays hidden until settle(true) shows it, so taps reach the content while the menu is closed.
  shade_->set_hidden(true);
  auto tap = std::make_shared<TapGestureRecognizer>();
  tap->add_target([this](GestureRecognizer&) { hide_menu(); });
  shade_->add_gesture_recognizer(tap);
  auto pan = std::make_shared<PanGestureRecognizer>();
  // A pan on the shade drags the content back, the same way a pan handed in by a page does.
  pan->add_target([this](GestureRecognizer& g) { pan_gesture_recognized(static_cast<PanGestureRecognizer&>(g)); });
  shade_->add_gesture_recognizer(pan);
  // The menu fills the new bounds and the content goes back to its open or closed offset, because
  // max_offset() scales with the width.
  v->on_layout = [this] {
    Rect b = root_->bounds();
    if (menu_ && menu_->is_view_loaded()) menu_->view()->set_frame(b);
    place(showing_ ? max_offset() : 0);
  };
  set_view(v);
  // Subview order sets the stacking: menu at the bottom, content above it, and the shade on top so
  // it catches touches over the content.
  if (menu_) v->add_subview(menu_->view_ptr());
  if (content_) v->add_subview(content_->view_ptr());
  v->add_subview(shade_);
  // Starts closed, and gives the content and shade their frames now that root_ exists.
  place(0);
}

// Before load_view the screen width is used instead; for example, a width of 320 gives 320 × 0.7 =
// 224.
double SideMenuContainer::max_offset() const { return (root_ ? root_->bounds().width() : Screen::bounds().width()) * kOpenFraction; }

void SideMenuContainer::place(double offset) {
  // offset_ is recorded even without a root, so a later content swap or pan starts from it.
  offset_ = offset;
  if (!root_) return;
  Rect b = root_->bounds();
  // Content and shade shift right together by the offset, while the menu stays fixed beneath at
  // full bounds.
  if (content_ && content_->is_view_loaded()) content_->view()->set_frame(b.offset(offset, 0));
  shade_->set_frame(b.offset(offset, 0));
  if (menu_ && menu_->is_view_loaded()) menu_->view()->set_frame(b);
}

void SideMenuContainer::set_menu(std::shared_ptr<ViewController> vc) {
  if (menu_) {
    // The old menu's view leaves the hierarchy and the controller leaves the child list before the
    // new one is adopted.
    if (menu_->is_view_loaded()) menu_->view()->remove_from_superview();
    menu_->remove_from_parent();
  }
  menu_ = std::move(vc);
  if (!menu_) return;
  add_child(menu_);
  if (root_) {
    // Index 0 keeps the menu beneath the content and the shade.
    root_->insert_subview_at(menu_->view_ptr(), 0);
    menu_->view()->set_frame(root_->bounds());
  }
}

void SideMenuContainer::set_content(std::shared_ptr<ViewController> vc, bool animated) {
  auto old = content_;
  // Appearance calls go out only while the container itself has appeared: the old page gets
  // disappearing calls and the new page appearing calls, none of them animated.
  const bool shown = is_appeared();
  if (old && shown) old->begin_appearance(false, false);
  content_ = std::move(vc);
  if (content_) add_child(content_);
  if (root_ && content_) {
    auto v = content_->view_ptr();
    // Inserted below the shade so the shade keeps catching taps, and framed at the current offset
    // so swapping content while the menu shows keeps the menu open.
    root_->insert_subview_below(v, shade_.get());
    v->set_frame(root_->bounds().offset(offset_, 0));
  }
  if (content_ && shown) content_->begin_appearance(true, false);
  // The old page's view and parent link are dropped only after the new page is in place, and its
  // end_appearance comes before the new page's.
  if (old) {
    if (old->is_view_loaded()) old->view()->remove_from_superview();
    if (shown) old->end_appearance(false);
    old->remove_from_parent();
  }
  if (content_ && shown) content_->end_appearance(false);
}

void SideMenuContainer::present_menu() {
  // Loads the view, and with it root_ and shade_, before settle uses them.
  view();
  // Ends editing in the content so any active text input resigns before the content slides aside.
  if (content_ && content_->is_view_loaded()) content_->view()->end_editing();
  settle(true);
}

void SideMenuContainer::hide_menu() {
  // Without a loaded view there is no shade_ for settle to hide, so the call does nothing.
  if (!root_) return;
  settle(false);
}

void SideMenuContainer::settle(bool show) {
  // changes is false when settling to the current state, for example after a cancelled pan; the
  // content still animates to its target, but no appearance or delegate calls are made.
  const bool changes = show != showing_;
  if (changes && delegate_) {
    if (show) delegate_->will_show_menu(*this);
    else delegate_->will_hide_menu(*this);
  }
  showing_ = show;
  shade_->set_hidden(!show);
  double target = show ? max_offset() : 0;
  if (changes && menu_) menu_->begin_appearance(show, true);
  // Runs when the slide completes; it captures show and changes by value because it may run after
  // settle returns.
  auto done = [this, show, changes](bool) {
    if (changes && menu_) menu_->end_appearance(true);
    if (!changes || !delegate_) return;
    if (show) delegate_->did_show_menu(*this);
    else delegate_->did_hide_menu(*this);
  };
  View::animate(kSlide, [&] { place(target); }, done);
}

void SideMenuContainer::pan_gesture_recognized(PanGestureRecognizer& g) {
  view();
  if (delegate_) delegate_->did_recognize_pan(*this, g);
  switch (g.state()) {
    case GestureState::Began:
      // Completes any running slide, so offset_ is a settled position for the drag to start from.
      View::finish_all_animations();
      pan_start_ = offset_;
      break;
    case GestureState::Changed:
      // The translation is added to the starting offset and then clamped; for example, with a
      // maximum of 224, starting at 224 and dragging -300 gives 0.
      place(std::clamp(pan_start_ + g.translation_in(nullptr).x, 0.0, max_offset()));
      break;
    case GestureState::Ended: {
      double v = g.velocity_in(nullptr).x;
      // A flick faster than 500 decides by its direction; otherwise the menu shows if the content
      // is past halfway, so offset 130 of 224 shows it and 100 hides it.
      bool show = std::abs(v) > 500 ? v > 0 : offset_ > max_offset() / 2;
      settle(show);
      break;
    }
    // A cancelled drag returns to the state it had before.
    case GestureState::Cancelled: settle(showing_); break;
    default: break;
  }
}

ViewController* SideMenuContainer::rotation_authority() {
  // Rotation questions go to the content page, or to the container itself when there is no
  // content.
  return content_ ? content_->rotation_authority() : this;
}

std::vector<ViewController*> SideMenuContainer::appearing_children() {
  std::vector<ViewController*> out;
  // Only the content receives the container's appearance calls; the menu gets its own from
  // settle().
  if (content_) out.push_back(content_.get());
  return out;
}

}  // namespace pelora::ui
