/*
 * Builds a translucent, rounded toast around a label or an image and sizes it to the current
 * orientation. It then shows the toast in a window with a fade-in, a timed hold and a fade-out.
 * present keeps one toast on screen through the weak g_shown by removing the older one before
 * adding the new. The animation and timer blocks hold only weak pointers, so they do nothing once
 * a toast is freed. Every public entry point goes through runOnMainThread.
 */
#include "app/foundation/toast/w_toast.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "app/foundation/threading/thread_hops.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/timers.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

struct Sides {
  double shortSide, longSide;
  bool landscape;
};

// Taking min and max makes the result independent of how bounds order width and height, so the
// orientation flag alone picks the side.
Sides sides() {
  const ui::Size s = ui::Screen::bounds().size;
  return {std::min(s.width, s.height), std::max(s.width, s.height), ui::is_landscape(ui::Screen::orientation())};
}

double toastWidth() {
  const Sides s = sides();
  // A 320 by 568 screen gives 300 in portrait and 548 in landscape.
  return (s.landscape ? s.longSide : s.shortSide) - 20;
}

void styleBox(WToast& t, double w, double h) {
  t.set_frame({{0, 0}, {w, h}});
  t.set_background_color(ui::Color{0, 0, 0, 0.8});
  t.set_corner_radius(5);
  t.set_clips_to_bounds(true);
  t.set_alpha(0);
}

// The app's own window: a toast shown while the loading indicator or an
// alert holds the key window must not go away with that window.
ui::Window* mainWindow() {
  // The order is: the key window at normal level or below, then the last-listed visible window at
  // that level, then the key window at any level, then the first window. The result is null when
  // there are no windows.
  ui::Window* key = ui::Window::key_window();
  if (key && key->level() <= ui::Window::kLevelNormal) return key;
  const auto all = ui::Window::windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->level() <= ui::Window::kLevelNormal && !(*it)->hidden()) return *it;
  if (key) return key;
  return all.empty() ? nullptr : all.front();
}

// The toast on screen. Two drawn at one place, each a translucent box, mix
// their texts into neither; the newer message is the one that counts, so it
// takes the older one's place.
std::weak_ptr<WToast> g_shown;

void present(const std::shared_ptr<WToast>& toast, ui::Window* window, int64_t seconds) {
  // g_shown is weak, so a toast that has already been freed is skipped.
  if (auto older = g_shown.lock()) older->remove_from_superview();
  g_shown = toast;
  // The duration must be set before show, because the fade-in completion reads it to time the
  // hide.
  toast->setDuration(seconds);
  if (window) window->add_subview(toast);
  toast->flipViewAccordingToStatusBarOrientation();
  toast->show();
}

}  // namespace

void runOnMainThread(std::function<void()> fn) {
  // Main-thread callers see the effect before the call returns; callers on other threads have it
  // posted.
  if (platform::is_main_thread()) fn();
  else postMainThread(std::move(fn));
}

WToast::WToast() { set_user_interaction_enabled(false); }

std::shared_ptr<WToast> WToast::createWithText(const std::string& text) {
  const double w = toastWidth();
  auto label = std::make_shared<ui::Label>();
  label->set_background_color(ui::Color{0, 0, 0, 0});
  label->set_alignment(ui::TextAlignment::Center);
  label->set_font(ui::Font::system(kFontSize));
  label->set_text_color(ui::Color{1, 1, 1, 1});
  label->set_number_of_lines(0);
  label->set_text(text);
  // Lines as the label wraps them, each kLineHeight high: the CJK-capable
  // default font has a taller leading than the toast's layout allows for.
  const double fontLine = ui::Font::system(kFontSize).line_height();
  // Lines are counted from the measured height at the wrap width w-20; four newline lines round to
  // 4 and give 4*kLineHeight+20. The max with 1 keeps short non-empty text at one line, and empty
  // text gives 0 lines, which falls back to kMinHeight. The fontLine check avoids dividing by
  // zero.
  const double lines = text.empty() || fontLine <= 0
                           ? 0
                           : std::max(1.0, std::round(label->size_that_fits({w - 20, 1e6}).height / fontLine));
  const double textHeight = lines * kLineHeight;
  const double h = std::max(textHeight + 20, kMinHeight);
  auto toast = std::make_shared<WToast>();
  styleBox(*toast, w, h);
  label->set_frame({{0, 0}, {w, h}});
  toast->add_subview(label);
  return toast;
}

std::shared_ptr<WToast> WToast::createWithImage(const ui::Image& image) {
  const double w = toastWidth();
  const ui::Size is = image.size();
  // The image gets 10 of padding above and below and never drops under kMinHeight. floor keeps the
  // centred origin on whole points.
  const double h = std::max(is.height + 20, kMinHeight);
  auto toast = std::make_shared<WToast>();
  styleBox(*toast, w, h);
  auto view = std::make_shared<ui::ImageView>(image);
  view->set_frame({{std::floor((w - is.width) / 2), std::floor((h - is.height) / 2)}, is});
  toast->add_subview(view);
  return toast;
}

void WToast::flipViewAccordingToStatusBarOrientation() {
  const Sides s = sides();
  const ui::Size size = frame().size;
  const ui::Orientation o = ui::Screen::orientation();
  double x, y;
  // For example, in portrait on 320 by 568 with height 38, x = floor((320-300)/2) = 10 and y =
  // 568-38-59 = 471. Landscape centres the box on the long side instead.
  if (s.landscape) {
    x = std::floor((s.longSide - size.width) / 2);
    y = s.shortSide - size.height - 15 - 44;
  } else if (o == ui::Orientation::PortraitUpsideDown) {
    x = std::floor((s.shortSide - size.width) / 2);
    y = 59;
  } else {
    x = std::floor((s.shortSide - size.width) / 2);
    y = s.longSide - size.height - 15 - 44;
  }
  // The transform is reset to identity before the frame is set, so the frame applies to an
  // untransformed view.
  set_transform(ui::Transform{});
  set_frame({{x, y}, size});
}

void WToast::show() {
  std::weak_ptr<View> weak = shared_from_this();
  View::animate(
      kFadeInSeconds, [weak] { if (auto t = weak.lock()) t->set_alpha(1); },
      [weak](bool) {
        auto t = std::static_pointer_cast<WToast>(weak.lock());
        if (!t) return;
        // A negative duration counts as 0, and seconds become milliseconds for the timer, so 3
        // gives 3000.
        const int64_t ms = std::max<int64_t>(0, t->duration()) * 1000;
        ui::Timers::after(ms, [weak] {
          if (auto again = std::static_pointer_cast<WToast>(weak.lock())) again->hide();
        });
      });
}

void WToast::hide() {
  std::weak_ptr<View> weak = shared_from_this();
  View::animate(
      kFadeOutSeconds, [weak] { if (auto t = weak.lock()) t->set_alpha(0); },
      [weak](bool) { if (auto t = weak.lock()) t->remove_from_superview(); });
}

void WToast::showWithText(const std::string& text) { showWithTextDuration(text, 1); }
void WToast::showWithImage(const ui::Image& image) { showWithImageDuration(image, 1); }

void WToast::showWithTextDuration(const std::string& text, int64_t seconds) {
  // Text toasts go to the window mainWindow picks.
  runOnMainThread([text, seconds] { present(createWithText(text), mainWindow(), seconds); });
}

void WToast::showWithImageDuration(const ui::Image& image, int64_t seconds) {
  runOnMainThread([image, seconds] {
    const auto all = ui::Window::windows();
    // Image toasts go to the last listed window instead of mainWindow's pick.
    present(createWithImage(image), all.empty() ? nullptr : all.back(), seconds);
  });
}

}  // namespace pelora::app
