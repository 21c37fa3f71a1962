// The controls the account pages build their forms from, and the reply
// handler that reaches a page only while it still exists.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/foundation/cloud/klor_http_util.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::app {

// A button with a blue title that runs `action` on a tap.
std::shared_ptr<ui::Button> accountTextButton(ui::View& parent, const ui::Rect& frame, const std::string& title,
                                              int tag, std::function<void()> action);
// A page's main button: white title on the two main colours.
std::shared_ptr<ui::Button> accountMainButton(ui::View& parent, const ui::Rect& frame, const std::string& title,
                                              int tag, std::function<void()> action);
// A white text field with a thin grey border.
std::shared_ptr<ui::TextField> accountTextField(ui::View& parent, const ui::Rect& frame, int tag);
std::shared_ptr<ui::Label> accountLabel(ui::View& parent, const ui::Rect& frame, const std::string& text);

// Where a login, or a sign-up or reset in its place, ends: `next` (a
// section becomes the side menu's content, a page is pushed), or without
// one the page pops.
void finishAtNextViewController(ui::ViewController& page, std::shared_ptr<ui::ViewController> next);

// A reply handler that runs `step` on `page` only while the page exists.
template <class Page>
std::function<void(const KLORHttpResponse&)> onPage(ui::ViewController& page,
                                                    std::function<void(Page&, const KLORHttpResponse&)> step) {
  std::weak_ptr<ui::ViewController> weak = page.weak_from_this();
  return [weak, step = std::move(step)](const KLORHttpResponse& r) {
    if (auto self = weak.lock()) step(static_cast<Page&>(*self), r);
  };
}

}  // namespace pelora::app
