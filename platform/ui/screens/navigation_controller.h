// A stack of pages with a title bar: push, pop, pop to a page or to the
// root. Pushes and pops slide over 0.35 s of pelora::clock() when animated;
// the pages hear will/did appear and disappear around the slide. Rotation
// questions go to the top page.
//
// The title bar is the one header of every page of the stack: the top page's
// title in the middle, its item at the right end, and at the left end the
// back button on a pushed page or, on the first page of a stack that lies in
// a side menu, the menu button. A page that draws its own head bar asks for
// the title bar to be hidden while it is on top.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::ui {

class NavigationController : public ViewController {
 public:
  static constexpr double kBarHeight = 64;  // status bar and title bar
  static constexpr double kStatusHeight = 20;
  // The left button's square (the back or the menu button) and the widest
  // item the right end takes.
  static constexpr double kBarButtonSize = 44;
  static constexpr double kRightItemMaxWidth = 130;
  // The left buttons' tags, for test drivers.
  static constexpr int kBackButtonTag = 8801, kMenuButtonTag = 8802;
  explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);

  void push(std::shared_ptr<ViewController> vc, bool animated);
  std::shared_ptr<ViewController> pop(bool animated);
  std::vector<std::shared_ptr<ViewController>> pop_to(const ViewController* vc, bool animated);
  std::vector<std::shared_ptr<ViewController>> pop_to_root(bool animated);
  void set_view_controllers(std::vector<std::shared_ptr<ViewController>> stack, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& view_controllers() const { return stack_; }
  ViewController* top() const { return stack_.empty() ? nullptr : stack_.back().get(); }

  bool bar_hidden() const { return bar_hidden_; }
  void set_bar_hidden(bool h);
  Label& title_label() { return *title_; }
  Button& back_button() { return *back_; }
  Button& menu_button() { return *menu_; }
  View& bar() { return *bar_; }
  // The bar's background, and the colour of its title and of the buttons'
  // titles (the right item's too).
  void set_bar_colors(Color background, Color tint);

  ViewController* rotation_authority() override;

 protected:
  void load_view() override;
  std::vector<ViewController*> appearing_children() override;
  void title_changed() override;
  void view_will_appear(bool animated) override;

 private:
  void transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool forward, bool animated,
                  std::vector<std::shared_ptr<ViewController>> dropped);
  Rect content_frame() const;
  // `top_changed`: a new page came on top, and the bar shows or hides as it asks.
  void refresh_bar(bool top_changed = false);
  void layout_bar();
  void tint_item();
  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<View> container_, bar_;
  std::shared_ptr<Label> title_;
  std::shared_ptr<Button> back_, menu_;
  std::shared_ptr<View> right_;  // the top page's item shown in the bar
  bool bar_hidden_ = false;
  bool busy_ = false;
  Color bar_color_ = Color::rgb(247, 247, 247);
  Color tint_ = Color::rgb(0, 122, 255);
};

}  // namespace pelora::ui
