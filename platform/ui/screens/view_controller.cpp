/*
 * Implements the page controller: lazy view loading with a fixed setup order and a localisation
 * hook, parent and child links, nested appearance calls, modal presentation, and the window's root
 * page with rotation. view() builds the view once and then runs view_did_load's setup steps.
 * Containers adopt pages with add_child and forward begin/end_appearance to appearing_children().
 * present and dismiss slide a page over the window and send appearance calls to both sides. The
 * window keeps its root page in its owner slot, and rotation asks the topmost page, found by
 * following presented pages and rotation_authority().
 */
#include "platform/ui/screens/view_controller.h"

#include <algorithm>
#include <cstdio>

#include "platform/runtime/paths/paths.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/segmented_control.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/window.h"

#include <QKeyEvent>

namespace pelora::ui {

// Maps one orientation to its bit so it can be tested against supported_orientations(); an
// unlisted value gives 0, which no mask admits.
unsigned orientation_mask(Orientation o) {
  switch (o) {
    case Orientation::Portrait: return kOrientationPortrait;
    case Orientation::PortraitUpsideDown: return kOrientationPortraitUpsideDown;
    case Orientation::LandscapeLeft: return kOrientationLandscapeLeft;
    case Orientation::LandscapeRight: return kOrientationLandscapeRight;
  }
  return 0;
}

namespace {

// Our views as the runtime's localisation pass sees them.
class LocalizableAdapter final : public platform::LocalizableView {
 public:
  explicit LocalizableAdapter(View& v) : v_(v) {}
  // Builds a fresh adapter for each child on every call; kids_ owns them, so the returned pointers
  // stay valid only until the next call.
  std::vector<platform::LocalizableView*> subviews() override {
    kids_.clear();
    for (auto& s : v_.subviews()) kids_.push_back(std::make_unique<LocalizableAdapter>(*s));
    std::vector<platform::LocalizableView*> out;
    for (auto& k : kids_) out.push_back(k.get());
    return out;
  }
  // texts() and set_texts() must walk the view kinds in the same order, because set_texts consumes
  // t by position: label text, placeholder, four button titles, then segment titles.
  std::vector<std::string> texts() override {
    std::vector<std::string> t;
    if (auto* l = dynamic_cast<Label*>(&v_)) t.push_back(l->text());
    if (auto* f = dynamic_cast<TextField*>(&v_)) t.push_back(f->placeholder());
    // Every button state adds a slot, even an empty one, so the positions stay aligned with
    // set_texts.
    if (auto* b = dynamic_cast<Button*>(&v_))
      for (unsigned s : kButtonStates) t.push_back(b->own_title(s));
    if (auto* sc = dynamic_cast<SegmentedControl*>(&v_))
      for (int i = 0; i < sc->count(); ++i) t.push_back(sc->title(i));
    return t;
  }
  void set_texts(const std::vector<std::string>& t) override {
    size_t i = 0;
    // Yields the next string, or null once t runs out, so a shorter list leaves the remaining
    // texts unchanged.
    auto next = [&]() -> const std::string* { return i < t.size() ? &t[i++] : nullptr; };
    if (auto* l = dynamic_cast<Label*>(&v_))
      if (auto* s = next()) l->set_text(*s);
    if (auto* f = dynamic_cast<TextField*>(&v_))
      if (auto* s = next()) f->set_placeholder(*s);
    if (auto* b = dynamic_cast<Button*>(&v_)) {
      for (unsigned st : kButtonStates) {
        const std::string* s = next();
        // A state without its own title keeps falling back to normal.
        if (s && !b->own_title(st).empty()) b->set_title(*s, st);
      }
    }
    if (auto* sc = dynamic_cast<SegmentedControl*>(&v_))
      for (int k = 0; k < sc->count(); ++k)
        if (auto* s = next()) sc->set_title(k, *s);
  }

 private:
  // This order fixes the button slots in both texts() and set_texts().
  static constexpr unsigned kButtonStates[] = {kStateNormal, kStateHighlighted, kStateSelected, kStateDisabled};
  View& v_;
  std::vector<std::unique_ptr<LocalizableAdapter>> kids_;
};

// The default hook localises a freshly loaded view tree; as a function-local static, it exists
// before any page loads.
ViewController::LoadedHook& loaded_hook() {
  static ViewController::LoadedHook h = [](ViewController& vc) {
    if (vc.is_view_loaded()) ViewController::localize_tree(*vc.view());
  };
  return h;
}

}  // namespace

void ViewController::localize_tree(View& root) {
  LocalizableAdapter a(root);
  platform::localize_view_tree(a);
}

// An empty hook turns localisation off, because view() checks the hook before calling it.
void ViewController::set_loaded_hook(LoadedHook hook) { loaded_hook() = std::move(hook); }

ViewController::ViewController() = default;

// Children and a presented page hold raw back-pointers to this page, so those pointers are cleared
// here.
ViewController::~ViewController() {
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
}

// Loads only once. If a subclass's load_view sets no view, a blank screen-sized view is used, and
// then the setup steps and the hook run.
View* ViewController::view() {
  if (!view_) {
    load_view();
    if (!view_) set_view(std::make_shared<View>(Screen::bounds()));
    view_did_load();
    if (loaded_hook()) loaded_hook()(*this);
  }
  return view_.get();
}

std::shared_ptr<View> ViewController::view_ptr() {
  view();
  return view_;
}

void ViewController::load_view() {
  auto v = std::make_shared<View>(Screen::bounds());
  v->set_background_color(Color::white());
  set_view(v);
}

void ViewController::set_view(std::shared_ptr<View> v) { view_ = std::move(v); }

// Runs in a fixed order: data first, then the views built from it, then the theme, the listeners,
// and finally the data load.
void ViewController::view_did_load() {
  init_data();
  init_views();
  load_theme();
  init_listener();
  load_data();
}

void ViewController::set_title(const std::string& t) {
  title_ = t;
  title_changed();
  // The parent is told as well, so the containing page can refresh wherever it shows the title.
  if (parent_) parent_->title_changed();
}

void ViewController::set_right_bar_item(std::shared_ptr<View> item) {
  right_bar_item_ = std::move(item);
  if (parent_) parent_->title_changed();
}

void ViewController::set_hides_back_button(bool h) {
  hides_back_button_ = h;
  title_changed();
  if (parent_) parent_->title_changed();
}

void ViewController::back_button_pressed() {
  if (NavigationController* nav = navigation_controller()) nav->pop(true);
}

void ViewController::menu_button_pressed() {
  if (SideMenuContainer* menu = side_menu_container()) {
    if (menu->is_view_loaded()) menu->view()->end_editing();
    menu->present_menu();
  }
}

void ViewController::set_hides_navigation_bar(bool h) {
  hides_navigation_bar_ = h;
  // Applies at once only when this page is the top page of a navigation controller that is its
  // direct parent.
  if (auto* nav = dynamic_cast<NavigationController*>(parent_); nav && nav->top() == this) nav->set_bar_hidden(h);
}

NavigationController* ViewController::navigation_controller() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
  return nullptr;
}

// Unlike navigation_controller, this starts at the page itself and also climbs from a presented
// page to its presenter, so a modal page finds the menu beneath it.
SideMenuContainer* ViewController::side_menu_container() const {
  for (const ViewController* p = this; p; p = p->parent_ ? p->parent_ : p->presenting_)
    if (auto* s = dynamic_cast<const SideMenuContainer*>(p)) return const_cast<SideMenuContainer*>(s);
  return nullptr;
}

void ViewController::add_child(std::shared_ptr<ViewController> c) {
  // Adding a page that is already a child does nothing; a page under another parent is moved here.
  if (!c || c->parent_ == this) return;
  c->remove_from_parent();
  c->parent_ = this;
  children_.push_back(std::move(c));
}

void ViewController::remove_from_parent() {
  if (!parent_) return;
  // keep holds this page alive, because erasing it from the parent's list may drop its last owner
  // mid-call.
  auto keep = shared_from_this();
  auto& sib = parent_->children_;
  sib.erase(std::remove_if(sib.begin(), sib.end(), [&](auto& c) { return c.get() == this; }), sib.end());
  parent_ = nullptr;
}

void ViewController::begin_appearance(bool appearing, bool animated) {
  // A repeat of the current state is skipped unless a transition is under way; for example,
  // begin(true) on an appeared page does nothing.
  if (appearing == appeared_ && !appearing_) return;
  appearing_ = true;
  if (appearing) {
    view();
    view_will_appear(animated);
  } else {
    view_will_disappear(animated);
  }
  for (ViewController* c : appearing_children()) c->begin_appearance(appearing, animated);
  // appeared_ takes the target state at begin time, and end_appearance reads it to choose between
  // did_appear and did_disappear.
  appeared_ = appearing;
}

void ViewController::end_appearance(bool animated) {
  // Without a matching begin, nothing happens.
  if (!appearing_) return;
  appearing_ = false;
  if (appeared_) view_did_appear(animated);
  else view_did_disappear(animated);
  for (ViewController* c : appearing_children()) c->end_appearance(animated);
}

void ViewController::present(std::shared_ptr<ViewController> vc, bool animated, std::function<void()> done) {
  // Only one page can be presented at a time; a second call is ignored.
  if (!vc || presented_) return;
  View* mine = view();
  Window* w = mine->window();
  if (!w) {
    std::fprintf(stderr, "present: %p is not in a window\n", static_cast<void*>(this));
    return;
  }
  presented_ = vc;
  vc->presenting_ = this;
  auto v = vc->view_ptr();
  Rect full = w->bounds();
  // When animated, the page starts one window height below and slides up.
  v->set_frame(animated ? full.offset(0, full.height()) : full);
  w->add_subview(v);
  begin_appearance(false, animated);
  vc->begin_appearance(true, animated);
  // The slide may finish after this page is gone (its window's root replaced
  // meanwhile): then there is nothing of it left to settle, nor a caller.
  auto finish = [this, life = Life(*this), vc, animated, done = std::move(done)](bool) {
    std::shared_ptr<ViewController> keep;
    if (!life.hold(keep)) return;
    end_appearance(animated);
    vc->end_appearance(animated);
    if (done) done();
  };
  if (animated) View::animate(0.3, [&] { v->set_frame(full); }, finish);
  else finish(true);
}

void ViewController::dismiss(bool animated, std::function<void()> done) {
  // Called on the presented page or on its presenter.
  ViewController* presenter = presented_ ? this : presenting_;
  if (!presenter || !presenter->presented_) return;
  auto vc = presenter->presented_;
  auto v = vc->view_ptr();
  vc->begin_appearance(false, animated);
  presenter->begin_appearance(true, animated);
  auto finish = [presenter, life = Life(*presenter), vc, v, animated, done = std::move(done)](bool) {
    // The view is removed in every case, even if the presenter has gone.
    v->remove_from_superview();
    std::shared_ptr<ViewController> keep;
    if (!life.hold(keep)) {
      // The presenter went during the slide: the page it showed is let go.
      vc->end_appearance(animated);
      return;
    }
    presenter->presented_.reset();
    vc->presenting_ = nullptr;
    vc->end_appearance(animated);
    presenter->end_appearance(animated);
    if (done) done();
  };
  if (animated) {
    Rect f = v->frame();
    // Slides the page down by its own height.
    View::animate(0.3, [&] { v->set_frame(f.offset(0, f.height())); }, finish);
  } else {
    finish(true);
  }
}

// ---------------------------------------------------------------- window root

namespace {
// Wraps the root page so the window's untyped owner slot keeps it alive; root_view_controller
// casts it back.
struct RootRecord {
  std::shared_ptr<ViewController> vc;
};
}  // namespace

void set_root_view_controller(Window& w, std::shared_ptr<ViewController> vc) {
  auto* old = root_view_controller(w);
  if (old) {
    // The old root gets its disappearing calls before replacing owner releases it.
    old->begin_appearance(false, false);
    old->end_appearance(false);
  }
  auto rec = std::make_shared<RootRecord>();
  rec->vc = vc;
  w.owner = rec;
  if (!vc) {
    w.set_root_view(nullptr);
    return;
  }
  w.set_root_view(vc->view_ptr());
  vc->begin_appearance(true, false);
  vc->end_appearance(false);
  // Ctrl+R turns the interface a quarter (the window's stand-in for
  // turning the phone); a window resized to the other shape turns it too.
  w.impl().on_key = [&w](QKeyEvent* e) {
    // Ctrl+R switches between portrait and landscape right; returning true marks the key as
    // handled.
    if (e->key() != Qt::Key_R || !(e->modifiers() & Qt::ControlModifier)) return false;
    bool wide = is_landscape(Screen::orientation());
    rotate_window(w, wide ? Orientation::Portrait : Orientation::LandscapeRight);
    return true;
  };
  // Only a change of shape rotates: a resize to 800×600 from portrait turns to landscape right,
  // and a resize that keeps the shape does nothing.
  w.on_resized = [&w](Size s) {
    Orientation now = Screen::orientation();
    bool wide = s.width > s.height;
    if (wide == is_landscape(now)) return;
    rotate_window(w, wide ? Orientation::LandscapeRight : Orientation::Portrait);
  };
}

ViewController* root_view_controller(const Window& w) {
  // An empty owner gives null.
  auto rec = std::static_pointer_cast<RootRecord>(w.owner);
  return rec ? rec->vc.get() : nullptr;
}

ViewController* top_view_controller(const Window& w) {
  // Follows presented pages first, then each container's rotation_authority, until a page names
  // itself.
  ViewController* vc = root_view_controller(w);
  while (vc) {
    if (vc->presented()) {
      vc = vc->presented();
      continue;
    }
    ViewController* a = vc->rotation_authority();
    if (a == vc) break;
    vc = a;
  }
  return vc;
}

bool rotate_window(Window& w, Orientation o) {
  ViewController* root = root_view_controller(w);
  if (!root) return false;
  Orientation from = Screen::orientation();
  // Already in that orientation, so no callbacks are sent.
  if (o == from) return false;
  // The page on top answers for the containers around it.
  ViewController* judge = top_view_controller(w);
  // Refused unless the top page allows autorotation and its mask includes o.
  if (!judge->should_autorotate() || !(judge->supported_orientations() & orientation_mask(o))) return false;
  const double duration = 0.3;
  // Only the judge gets callbacks, in this order: will_rotate, then the screen and window frame
  // change, then will_animate_rotation, then did_rotate with the old orientation.
  judge->will_rotate(o, duration);
  Screen::set_orientation(o);
  Rect b = Screen::bounds();
  w.set_frame(b);
  judge->will_animate_rotation(o, duration);
  judge->did_rotate(from);
  return true;
}

}  // namespace pelora::ui
