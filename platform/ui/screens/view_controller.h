// A page: it owns a view tree loaded on first use, runs the set-up template
// (load, then init_data, init_views, load_theme, init_listener, load_data,
// then the localisation pass over the new views), hears when it appears and
// disappears, answers the rotation questions and can present another page
// modally over the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view/screen.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {

class NavigationController;
class SideMenuContainer;
class Window;

// Orientation masks for supported_orientations().
enum : unsigned {
  kOrientationPortrait = 1u << 1,
  kOrientationPortraitUpsideDown = 1u << 2,
  kOrientationLandscapeRight = 1u << 3,
  kOrientationLandscapeLeft = 1u << 4,
  kOrientationLandscape = kOrientationLandscapeLeft | kOrientationLandscapeRight,
  kOrientationAll = kOrientationPortrait | kOrientationPortraitUpsideDown | kOrientationLandscape,
  kOrientationAllButUpsideDown = kOrientationPortrait | kOrientationLandscape,
};
unsigned orientation_mask(Orientation o);

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view; the first call loads it and runs the set-up template.
  View* view();
  std::shared_ptr<View> view_ptr();
  bool is_view_loaded() const { return view_ != nullptr; }

  const std::string& title() const { return title_; }
  void set_title(const std::string& t);
  // A page that must not be left by the title bar's back button (a lock page).
  bool hides_back_button() const { return hides_back_button_; }
  void set_hides_back_button(bool h);
  // A control at the right end of the title bar while this page is on top
  // of a navigation stack (an add button, say); null for none.
  const std::shared_ptr<View>& right_bar_item() const { return right_bar_item_; }
  void set_right_bar_item(std::shared_ptr<View> item);
  // What the title bar's back button does while this page is on top of a
  // navigation stack: by default one level back.
  virtual void back_button_pressed();
  // What the title bar's menu button does while this page is the first of a
  // stack inside a side menu: by default the menu slides in.
  virtual void menu_button_pressed();
  // A page that draws a head bar of its own: the stack hides its title bar
  // while the page is on top.
  bool hides_navigation_bar() const { return hides_navigation_bar_; }
  void set_hides_navigation_bar(bool h);

  // Containers.
  ViewController* parent() const { return parent_; }
  NavigationController* navigation_controller() const;
  SideMenuContainer* side_menu_container() const;
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
  void add_child(std::shared_ptr<ViewController> c);
  void remove_from_parent();

  // Modal presentation over the whole window.
  void present(std::shared_ptr<ViewController> vc, bool animated, std::function<void()> done = {});
  void dismiss(bool animated, std::function<void()> done = {});
  ViewController* presented() const { return presented_.get(); }
  ViewController* presenting() const { return presenting_; }

  // Rotation questions (the page answers for itself; containers ask their top page).
  virtual bool should_autorotate() const { return false; }
  virtual unsigned supported_orientations() const { return kOrientationPortrait; }
  virtual Orientation preferred_orientation_for_presentation() const { return Orientation::Portrait; }
  virtual void will_rotate(Orientation to, double duration) {}
  virtual void will_animate_rotation(Orientation to, double duration) {}
  virtual void did_rotate(Orientation from) {}
  // The page whose answers count for this one (a container's visible child).
  virtual ViewController* rotation_authority() { return this; }

  // Appearance.
  virtual void view_will_appear(bool animated) {}
  virtual void view_did_appear(bool animated) {}
  virtual void view_will_disappear(bool animated) {}
  virtual void view_did_disappear(bool animated) {}
  bool is_appeared() const { return appeared_; }

  // What runs after each page's set-up: by default the runtime's localisation
  // pass over the page's view tree. Tests may observe or replace it.
  using LoadedHook = std::function<void(ViewController&)>;
  static void set_loaded_hook(LoadedHook hook);
  static void localize_tree(View& root);

  // Containers drive the appearance of their children with these.
  void begin_appearance(bool appearing, bool animated);
  void end_appearance(bool animated);

 protected:
  // A page's life as seen by work that may run after it went, such as the
  // end of a slide whose window was torn down meanwhile. A page no shared
  // pointer holds lives as long as its owner keeps it.
  class Life {
   public:
    explicit Life(ViewController& page) : weak_(page.weak_from_this()), owned_(!weak_.expired()) {}
    // Holds the page in `keep` for the caller's step; false once it was released.
    bool hold(std::shared_ptr<ViewController>& keep) const {
      keep = weak_.lock();
      return keep || !owned_;
    }

   private:
    std::weak_ptr<ViewController> weak_;
    bool owned_;
  };

  // Builds the view; by default a white view the size of the screen.
  virtual void load_view();
  void set_view(std::shared_ptr<View> v);
  // The set-up template; a page overrides the steps, not this.
  virtual void view_did_load();
  virtual void init_data() {}
  virtual void init_views() {}
  virtual void load_theme() {}
  virtual void init_listener() {}
  virtual void load_data() {}
  // Containers pass appearance on to the children they show.
  virtual std::vector<ViewController*> appearing_children() { return {}; }
  virtual void title_changed() {}

 private:
  std::shared_ptr<View> view_;
  std::string title_;
  bool hides_back_button_ = false;
  bool hides_navigation_bar_ = false;
  std::shared_ptr<View> right_bar_item_;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
  bool appeared_ = false;
  bool appearing_ = false;
};

// The window's root page: its view fills the window, it appears, and the
// window's rotations are put to it.
void set_root_view_controller(Window& w, std::shared_ptr<ViewController> vc);
ViewController* root_view_controller(const Window& w);
// The page on top: the root's presented page, else the root's visible child.
ViewController* top_view_controller(const Window& w);
// Turns the window (and the screen) to `o` when the root page allows it,
// calling the rotation callbacks in the platform's order: will_rotate,
// the new layout with will_animate_rotation, did_rotate. Returns whether it turned.
bool rotate_window(Window& w, Orientation o);

}  // namespace pelora::ui
