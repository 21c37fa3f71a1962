// A top-level window: a view that is its own Qt top-level widget, sized to
// the screen. Windows are ordered by level (toasts and alerts sit above the
// main window); the key window receives the keys and hosts alerts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view/image.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {

class Window : public View {
 public:
  static constexpr double kLevelNormal = 0;
  static constexpr double kLevelStatusBar = 1000;
  static constexpr double kLevelAlert = 2000;

  Window();
  explicit Window(const Rect& frame);
  ~Window() override;

  void make_key_and_visible();
  bool is_key() const;
  double level() const { return level_; }
  void set_level(double l);
  void set_title(const std::string& title);
  // Closes the top-level widget; the window stays usable and can be shown again.
  void close();

  // The content view filling the window (a page's view). Replaces the previous.
  void set_root_view(std::shared_ptr<View> v);
  View* root_view() const { return root_.get(); }
  // Called when the user resized the window (points); the screen module
  // turns a change of sides into a rotation.
  std::function<void(Size)> on_resized;
  // Keeps an object alive as long as the window (its root controller).
  std::shared_ptr<void> owner;

  // The window drawn into a picture (a look at a page from a test).
  Image render() const;

  static Window* key_window();
  // Every window, lowest level first; equal levels in the order they were shown.
  static std::vector<Window*> windows();

 private:
  void layout_subviews() override;
  double level_ = kLevelNormal;
  std::shared_ptr<View> root_;
};

}  // namespace pelora::ui
