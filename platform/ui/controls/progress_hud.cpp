/*
 * Keeps one process-wide overlay window with a dark rounded box that shows a spinner, a check or
 * cross mark and a status text. The window is built on first use and rebuilt when the screen size
 * changes. The static ProgressHud calls all go to this single Hud, whose state field decides what
 * shows. A generation counter, bumped by each show and hide, lets a fade-out's completion tell
 * whether a later call took over before it closes the window. end_timer schedules the hide after a
 * success or error state.
 */
#include "platform/ui/controls/progress_hud.h"

#include <memory>

#include "platform/ui/controls/activity_indicator.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/timers.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {
namespace {

struct Hud {
  std::shared_ptr<Window> window;
  std::shared_ptr<View> box;
  std::shared_ptr<ActivityIndicator> spinner;
  std::shared_ptr<Label> mark, text;
  ProgressHud::State state = ProgressHud::State::Hidden;
  Timers::Id end_timer = 0;
  int generation = 0;

  void build() {
    Rect screen = Screen::bounds();
    window = std::make_shared<Window>(screen);
    window->set_level(Window::kLevelStatusBar);
    window->set_background_color(Color::clear());
    box = std::make_shared<View>(Rect(screen.mid_x() - 60, screen.mid_y() - 60, 120, 120));
    box->set_background_color(Color::black().with_alpha(0.75));
    box->set_corner_radius(10);
    spinner = std::make_shared<ActivityIndicator>(Rect(40, 22, 40, 40));
    spinner->set_color(Color::white());
    mark = std::make_shared<Label>(Rect(0, 18, 120, 48));
    mark->set_alignment(TextAlignment::Center);
    mark->set_font(Font::bold_system(36));
    mark->set_text_color(Color::white());
    text = std::make_shared<Label>(Rect(6, 70, 108, 44));
    text->set_alignment(TextAlignment::Center);
    text->set_number_of_lines(2);
    text->set_font(Font::system(14));
    text->set_text_color(Color::white());
    box->add_subview(spinner);
    box->add_subview(mark);
    box->add_subview(text);
    window->add_subview(box);
  }

  void show(ProgressHud::State s, const std::string& status) {
    // Rebuilding when the screen size differs keeps the box centred on the current screen.
    if (!window || Screen::bounds().size != window->frame().size) build();
    if (end_timer) Timers::cancel(end_timer);
    end_timer = 0;
    // Any pending fade-out completion now holds a stale number and leaves the window open.
    ++generation;
    const bool was_hidden = state == ProgressHud::State::Hidden;
    state = s;
    text->set_text(status);
    mark->set_text(s == ProgressHud::State::Success ? "✓" : s == ProgressHud::State::Error ? "✕" : "");
    if (s == ProgressHud::State::Loading) spinner->start_animating();
    else spinner->stop_animating();
    window->set_user_interaction_enabled(true);
    window->make_key_and_visible();
    // Only a change from hidden fades in; a new status over a box already shown swaps the texts
    // without a flash.
    if (was_hidden) {
      box->set_alpha(0);
      View::animate(ProgressHud::kFadeSeconds, [&] { box->set_alpha(1); });
    }
  }

  void hide() {
    if (end_timer) Timers::cancel(end_timer);
    end_timer = 0;
    if (state == ProgressHud::State::Hidden) return;
    state = ProgressHud::State::Hidden;
    spinner->stop_animating();
    // The fade is only a look: from here on taps reach the page beneath.
    window->set_user_interaction_enabled(false);
    // gen is compared when the fade ends: a show during the 0.15 s fade bumps generation, so the
    // close is skipped.
    int gen = ++generation;
    View::animate(ProgressHud::kFadeSeconds, [&] { box->set_alpha(0); }, [this, gen](bool) {
      if (gen == generation && window) window->close();
    });
  }

  void end_with(ProgressHud::State s, const std::string& status) {
    show(s, status);
    // The end state stays 1000 ms; the timer clears its own id before hide so hide does not cancel
    // a finished timer.
    end_timer = Timers::after(static_cast<int64_t>(ProgressHud::kEndStateSeconds * 1000), [this] {
      end_timer = 0;
      hide();
    });
  }
};

// Never destroyed: its window must not outlive Qt at process exit.
Hud& hud() {
  static Hud* h = new Hud;
  return *h;
}

}  // namespace

void ProgressHud::show_loading(const std::string& status) { hud().show(State::Loading, status); }
void ProgressHud::draw_now() {
  Hud& h = hud();
  if (h.state == State::Hidden || !h.window) return;
  // Alpha is forced to 1 so a box still fading in is painted whole by the synchronous repaint.
  h.box->set_alpha(1);
  if (QWidget* w = qt::widget(*h.window)) w->repaint();
}
void ProgressHud::dismiss_now() {
  Hud& h = hud();
  if (h.end_timer) Timers::cancel(h.end_timer);
  h.end_timer = 0;
  if (h.state == State::Hidden) return;
  h.state = State::Hidden;
  // The bump stops a fade-out started earlier by hide from closing a window that a later show
  // reopens.
  ++h.generation;
  h.spinner->stop_animating();
  h.box->set_alpha(0);
  h.window->close();
}
void ProgressHud::dismiss() { hud().hide(); }
void ProgressHud::dismiss_with_success(const std::string& status) { hud().end_with(State::Success, status); }
void ProgressHud::dismiss_with_error(const std::string& status) { hud().end_with(State::Error, status); }
ProgressHud::State ProgressHud::state() { return hud().state; }
std::string ProgressHud::status() { return hud().text ? hud().text->text() : std::string(); }
bool ProgressHud::visible() { return hud().state != State::Hidden; }

}  // namespace pelora::ui
