// A side-menu container: the menu page lies under the content page; showing
// the menu slides the content aside (and a tap on it slides it back). The
// content is replaced as a whole. A pan handed in by a page drags the
// content, and where the finger lifts decides whether the menu shows.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::ui {

class SideMenuContainer;

class SideMenuDelegate {
 public:
  virtual ~SideMenuDelegate() = default;
  virtual void did_recognize_pan(SideMenuContainer&, PanGestureRecognizer&) {}
  virtual void will_show_menu(SideMenuContainer&) {}
  virtual void did_show_menu(SideMenuContainer&) {}
  virtual void will_hide_menu(SideMenuContainer&) {}
  virtual void did_hide_menu(SideMenuContainer&) {}
};

class SideMenuContainer : public ViewController {
 public:
  static constexpr double kOpenFraction = 0.7;  // of the width the content moves aside
  static constexpr double kSlide = 0.35;
  SideMenuContainer(std::shared_ptr<ViewController> content = nullptr, std::shared_ptr<ViewController> menu = nullptr);

  ViewController* content() const { return content_.get(); }
  ViewController* menu() const { return menu_.get(); }
  // The old content goes (its pages are released when nothing else holds them).
  void set_content(std::shared_ptr<ViewController> vc, bool animated = false);
  void set_menu(std::shared_ptr<ViewController> vc);
  void present_menu();
  void hide_menu();
  bool menu_showing() const { return showing_; }
  // A page's pan gesture: the content follows the finger.
  void pan_gesture_recognized(PanGestureRecognizer& g);
  void set_delegate(SideMenuDelegate* d) { delegate_ = d; }
  // Kept for the look (no effect here): the blur and its style.
  void set_live_blur(bool on) { live_blur_ = on; }

  ViewController* rotation_authority() override;

 protected:
  void load_view() override;
  std::vector<ViewController*> appearing_children() override;

 private:
  void place(double offset);
  void settle(bool show);
  double max_offset() const;
  std::shared_ptr<ViewController> content_, menu_;
  std::shared_ptr<View> root_, shade_;
  SideMenuDelegate* delegate_ = nullptr;
  bool showing_ = false;
  bool live_blur_ = false;
  double offset_ = 0, pan_start_ = 0;
};

}  // namespace pelora::ui
