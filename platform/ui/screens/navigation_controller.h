// A stack of pages with a title bar: push, pop, pop to a page or to the
// root. Pushes and pops slide over 0.35 s of pelora::clock() when animated;
// the pages hear will/did appear and disappear around the slide. Rotation
// questions go to the top page.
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
  View& bar() { return *bar_; }

  ViewController* rotation_authority() override;

 protected:
  void load_view() override;
  std::vector<ViewController*> appearing_children() override;
  void title_changed() override;

 private:
  void transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool forward, bool animated,
                  std::vector<std::shared_ptr<ViewController>> dropped);
  Rect content_frame() const;
  void refresh_bar();
  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<View> container_, bar_;
  std::shared_ptr<Label> title_;
  std::shared_ptr<Button> back_;
  std::shared_ptr<View> right_;  // the top page's item shown in the bar
  bool bar_hidden_ = false;
  bool busy_ = false;
};

}  // namespace pelora::ui
