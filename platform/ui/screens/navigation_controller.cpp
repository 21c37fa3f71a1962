/*
 * Keeps a stack of pages as child controllers and shows the top one under a title bar inside a
 * container view. push, pop, pop_to and set_view_controllers each finish running animations,
 * change stack_ and call transition. transition refreshes the bar, slides the views and brackets
 * the slide with appearance calls; its finish removes outgoing views and detaches dropped pages.
 * busy_ is set during a slide so that layout leaves the top page's frame alone. Before load_view,
 * setters only store state, and the bar is built from that state on load.
 */
#include "platform/ui/screens/navigation_controller.h"

#include <algorithm>

namespace pelora::ui {
namespace {
constexpr double kSlide = 0.35;

// A screen-sized container whose layout runs on_layout, so the controller lays out its bar and top
// page whenever the container is laid out.
class NavView : public View {
 public:
  NavView() : View(Screen::bounds()) {}
  std::function<void()> on_layout;

 protected:
  void layout_subviews() override {
    if (on_layout) on_layout();
  }
};
}  // namespace

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    add_child(root);
    stack_.push_back(std::move(root));
  }
}

void NavigationController::load_view() {
  auto v = std::make_shared<NavView>();
  v->set_background_color(Color::white());
  container_ = v;
  bar_ = std::make_shared<View>(Rect(0, 0, v->bounds().width(), kBarHeight));
  title_ = std::make_shared<Label>();
  title_->set_alignment(TextAlignment::Center);
  title_->set_font(Font::bold_system(17));
  bar_->add_subview(title_);
  // The back and the menu button share the left end; at most one shows.
  auto left_button = [this](const char* image, const char* fallback, std::function<void(ViewController&)> press) {
    auto b = std::make_shared<Button>();
    const Image icon = Image::named(image);
    if (icon.empty()) b->set_title(fallback);
    else b->set_image(icon);
    b->add_target(ControlEvent::TouchUpInside, [this, press = std::move(press)](Control&) {
      if (ViewController* page = top()) press(*page);
    });
    bar_->add_subview(b);
    return b;
  };
  back_ = left_button("btn_navigation_back", "<", [](ViewController& page) { page.back_button_pressed(); });
  menu_ = left_button("btn_navigation_menu", "\u2261", [](ViewController& page) { page.menu_button_pressed(); });
  back_->set_tag(kBackButtonTag);
  menu_->set_tag(kMenuButtonTag);
  v->add_subview(bar_);
  // While busy_, the slide owns the frames; without this check, layout would snap the incoming
  // page to its end frame mid-slide.
  v->on_layout = [this] {
    layout_bar();
    if (!busy_ && top()) top()->view()->set_frame(content_frame());
  };
  set_view(v);
  // Applies colours that set_bar_colors only stored while the bar did not exist.
  set_bar_colors(bar_color_, tint_);
  if (top()) {
    auto tv = top()->view_ptr();
    tv->set_frame(content_frame());
    // Inserted below the bar so the bar stays drawn over the page.
    v->insert_subview_below(tv, bar_.get());
  }
  refresh_bar(true);
}

// On a 320 by 568 container with the bar shown this gives (0, 64, 320, 504); with the bar hidden
// it gives the whole container.
Rect NavigationController::content_frame() const {
  Rect b = container_ ? container_->bounds() : Screen::bounds();
  double top = bar_hidden_ ? 0 : kBarHeight;
  return Rect(0, top, b.width(), b.height() - top);
}

void NavigationController::set_bar_hidden(bool h) {
  bar_hidden_ = h;
  if (!container_) return;
  bar_->set_hidden(h);
  if (top()) top()->view()->set_frame(content_frame());
}

void NavigationController::set_bar_colors(Color background, Color tint) {
  bar_color_ = background;
  tint_ = tint;
  if (!bar_) return;
  bar_->set_background_color(background);
  title_->set_text_color(tint);
  for (Button* b : {back_.get(), menu_.get()}) b->set_title_color(tint);
  tint_item();
}

void NavigationController::tint_item() {
  // The item's texts take the bar's colour in both looks (an edit button
  // says 完成 when selected), so that they read on the bar.
  if (auto* item = dynamic_cast<Button*>(right_.get()))
    for (unsigned state : {kStateNormal, kStateSelected}) item->set_title_color(tint_, state);
}

void NavigationController::layout_bar() {
  if (!bar_) return;
  const double w = container_->bounds().width();
  const double row = kBarHeight - kStatusHeight;
  bar_->set_frame(Rect(0, 0, w, kBarHeight));
  back_->set_frame(Rect(0, kStatusHeight, kBarButtonSize, row));
  menu_->set_frame(Rect(0, kStatusHeight, kBarButtonSize, row));
  // The right end: the item as wide as it was made (a text button), else a square.
  double right_width = 0;
  if (right_) {
    // Example on a 320-wide bar: an item made 60 wide sits at x 260, one made 200 wide is capped
    // to 130, and a zero-width one becomes a 44 square. With the 60-wide item, side is 64 and the
    // title spans x 64 to 256.
    right_width = right_->frame().width() > 0 ? std::min(right_->frame().width(), kRightItemMaxWidth) : kBarButtonSize;
    right_->set_frame(Rect(w - right_width, kStatusHeight, right_width, row));
  }
  // The title keeps clear of both ends alike, so that it stays centred.
  const double side = std::max(kBarButtonSize, right_width) + 4;
  title_->set_frame(Rect(side, kStatusHeight, std::max(0.0, w - 2 * side), row));
}

void NavigationController::refresh_bar(bool top_changed) {
  if (!title_) return;
  ViewController* page = top();
  if (top_changed) set_bar_hidden(page && page->hides_navigation_bar());
  title_->set_text(page ? page->title() : "");
  const bool pushed = stack_.size() >= 2;
  // When pushed is false the check short-circuits, so page is never dereferenced on an empty
  // stack.
  back_->set_hidden(!pushed || page->hides_back_button());
  // A first page in a side menu leaves its section through the menu.
  menu_->set_hidden(pushed || !page || !side_menu_container());
  const std::shared_ptr<View> item = page ? page->right_bar_item() : nullptr;
  // The item is replaced only when the top page returns a different view, and the old one leaves
  // the bar first.
  if (item != right_) {
    if (right_) right_->remove_from_superview();
    right_ = item;
    if (right_) {
      bar_->add_subview(right_);
      tint_item();
    }
  }
  layout_bar();
}

void NavigationController::view_will_appear(bool animated) {
  ViewController::view_will_appear(animated);
  // Now inside its container: whether the menu button shows is known.
  refresh_bar();
}

void NavigationController::title_changed() { refresh_bar(); }

ViewController* NavigationController::rotation_authority() {
  return top() ? top()->rotation_authority() : this;
}

std::vector<ViewController*> NavigationController::appearing_children() {
  if (!top()) return {};
  return {top()};
}

void NavigationController::transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                                      bool forward, bool animated, std::vector<std::shared_ptr<ViewController>> dropped) {
  // Runs first so that the bar's hidden state, and with it content_frame, already matches the new
  // top page.
  refresh_bar(true);
  // With no view loaded there is nothing to slide, so dropped pages are only detached.
  if (!container_) {
    for (auto& d : dropped) d->remove_from_parent();
    return;
  }
  const bool shown = is_appeared();
  Rect f = content_frame();
  auto to_view = to ? to->view_ptr() : nullptr;
  if (to_view) {
    // Start frames on a 320-wide content area: going forward, the new page starts at x 320; going
    // back, it starts at x -106.7 and lies beneath the outgoing page, which slides off over it.
    to_view->set_frame(animated ? f.offset(forward ? f.width() : -f.width() / 3, 0) : f);
    container_->insert_subview_below(to_view, bar_.get());
    if (!forward && from) container_->insert_subview_below(to_view, from->view());
  }
  if (shown) {
    if (from) from->begin_appearance(false, animated);
    if (to) to->begin_appearance(true, animated);
  }
  // An animation may be finished after this controller is gone (a window
  // torn down mid-slide finishes its animations): then there is nothing
  // left to settle.
  auto finish = [this, life = Life(*this), from, to, shown, animated, dropped](bool) {
    std::shared_ptr<ViewController> keep;
    // When life can no longer hold the controller, the finish returns before it touches members or
    // pages.
    if (!life.hold(keep)) return;
    busy_ = false;
    // The outgoing view stays when it is also the incoming page's view.
    if (from && from != to && (!to || from->view() != to->view())) from->view()->remove_from_superview();
    for (auto& d : dropped) {
      if (d->is_view_loaded() && d != to) d->view()->remove_from_superview();
      d->remove_from_parent();
    }
    if (to) to->view()->set_frame(content_frame());
    if (shown) {
      if (from) from->end_appearance(animated);
      if (to) to->end_appearance(animated);
    }
  };
  if (!animated) {
    finish(true);
    return;
  }
  busy_ = true;
  View* from_view = from ? from->view() : nullptr;
  // During the slide the outgoing page moves a third of the width to the left when going forward,
  // or fully off to the right when going back.
  View::animate(kSlide, [&] {
    if (to_view) to_view->set_frame(f);
    if (from_view) from_view->set_frame(f.offset(forward ? -f.width() / 3 : f.width(), 0));
  }, finish);
}

void NavigationController::push(std::shared_ptr<ViewController> vc, bool animated) {
  if (!vc) return;
  // Settles any running slide first, so that its finish runs before the stack changes.
  View::finish_all_animations();
  auto from = stack_.empty() ? nullptr : stack_.back();
  add_child(vc);
  stack_.push_back(vc);
  transition(from, vc, true, animated, {});
}

std::shared_ptr<ViewController> NavigationController::pop(bool animated) {
  if (stack_.size() < 2) return nullptr;
  // Pops to the page below the top; the first dropped page is the one that was on top.
  auto dropped = pop_to(stack_[stack_.size() - 2].get(), animated);
  return dropped.empty() ? nullptr : dropped.front();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::pop_to(const ViewController* vc, bool animated) {
  auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& c) { return c.get() == vc; });
  // A page not in the stack, or already on top, changes nothing and returns an empty list.
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  View::finish_all_animations();
  std::vector<std::shared_ptr<ViewController>> dropped(it + 1, stack_.end());
  auto from = stack_.back();
  stack_.erase(it + 1, stack_.end());
  transition(from, stack_.back(), false, animated, dropped);
  return dropped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::pop_to_root(bool animated) {
  if (stack_.empty()) return {};
  return pop_to(stack_.front().get(), animated);
}

void NavigationController::set_view_controllers(std::vector<std::shared_ptr<ViewController>> stack, bool animated) {
  View::finish_all_animations();
  auto from = stack_.empty() ? nullptr : stack_.back();
  std::vector<std::shared_ptr<ViewController>> dropped;
  for (auto& old : stack_)
    if (std::find(stack.begin(), stack.end(), old) == stack.end()) dropped.push_back(old);
  for (auto& c : stack) add_child(c);
  stack_ = std::move(stack);
  auto to = stack_.empty() ? nullptr : stack_.back();
  // When the top page is the same, there is no slide and no appearance call, only detaching and a
  // bar refresh. Any other top page slides in forward, even if it lay lower in the old stack.
  if (from == to) {
    for (auto& d : dropped) d->remove_from_parent();
    refresh_bar(true);
    return;
  }
  transition(from, to, true, animated, dropped);
}

}  // namespace pelora::ui
