/*
 * Builds the form controls of the account pages and ends a login flow at the page the caller
 * names. Each builder adds its control to `parent` and also returns it, so the page can keep a
 * handle. The main button is the text button with its title colour replaced and the theme's main
 * background images added, so both share the tag and tap wiring.
 */
#include "app/account/login/zt_account_controls.h"

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_views.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/shell/zt_theme.h"

namespace pelora::app {

std::shared_ptr<ui::Button> accountTextButton(ui::View& parent, const ui::Rect& frame, const std::string& title,
                                              int tag, std::function<void()> action) {
  auto b = std::make_shared<ui::Button>(frame);
  b->set_title(title);
  b->set_title_color(theme::pageControlColor());
  b->set_tag(tag);
  // The action is moved into the handler, so the button keeps it alive. The control passed to the
  // handler is ignored, so an action cannot tell which button fired it.
  b->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(b);
  return b;
}

std::shared_ptr<ui::Button> accountMainButton(ui::View& parent, const ui::Rect& frame, const std::string& title,
                                              int tag, std::function<void()> action) {
  auto b = accountTextButton(parent, frame, title, tag, std::move(action));
  b->set_title_color(theme::mainButtonTitleColor());
  // This runs after accountTextButton has already set the blue title, so the main title colour
  // replaces it.
  UIButtonKLOR::setMainButtonBackgroundImages(*b);
  return b;
}

std::shared_ptr<ui::TextField> accountTextField(ui::View& parent, const ui::Rect& frame, int tag) {
  auto f = std::make_shared<ui::TextField>(frame);
  f->set_tag(tag);
  f->set_border(0.5, ui::Color::rgb(225, 225, 225));
  f->set_background_color(ui::Color::white());
  parent.add_subview(f);
  return f;
}

std::shared_ptr<ui::Label> accountLabel(ui::View& parent, const ui::Rect& frame, const std::string& text) {
  auto l = std::make_shared<ui::Label>(frame);
  l->set_text(text);
  parent.add_subview(l);
  return l;
}

void finishAtNextViewController(ui::ViewController& page, std::shared_ptr<ui::ViewController> next) {
  auto* nav = dynamic_cast<ZTBaseNavigationController*>(page.navigation_controller());
  // A page with no navigation controller, or one that is not a ZTBaseNavigationController, ends
  // nowhere: nothing is pushed and nothing pops.
  if (!nav) return;
  if (next)
    nav->jumpToNextViewController(std::move(next));
  else
    nav->pop(true);
}

}  // namespace pelora::app
