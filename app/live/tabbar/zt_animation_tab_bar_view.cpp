/*
 * Lays out the live tool bar's six buttons in a paging scroll view, turns taps into listener
 * calls, keeps enlarge, PTZ and stream mutually exclusive, and lets a long press drag one button
 * onto another to swap their places. Buttons are found by tag among the scroll view's subviews, so
 * a tag keeps its meaning wherever its button stands, while each swap reorders itemArray to match
 * the screen. startAnimation tilts the buttons, and either an animation completion or a timer
 * calls wobble to straighten them; the destructor cancels that timer.
 */
#include "app/live/tabbar/zt_animation_tab_bar_view.h"

#include <algorithm>

#include "platform/runtime/loop/timer.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/view/image.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

ZTAnimationTabBarView::ZTAnimationTabBarView(const ui::Rect& frame) : ui::View(frame) { initViewWithFrame(frame); }

ZTAnimationTabBarView::~ZTAnimationTabBarView() {
  // Cancels any straightening still waiting on the timer.
  if (wobbleLater_) wobbleLater_->invalidate();
}

void ZTAnimationTabBarView::initViewWithFrame(const ui::Rect& frame) {
  const float width = static_cast<float>(frame.width()), height = static_cast<float>(frame.height());
  scrollView = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, width, height});
  scrollView->set_paging_enabled(true);
  scrollView->set_bounces(false);
  scrollView->set_shows_indicators(false, false);
  add_subview(scrollView);
  // isLandScreen is still false when the constructor calls this, so construction always gives five
  // slots; at width 320 a slot is 64 and the content is 384, one slot beyond the page.
  const float slot = isLandScreen ? width / 6 : width / 5;
  scrollView->set_content_size(ui::Size{slot * kButtonCount, height});

  imageArray.clear();
  selectedImageArray.clear();
  for (int i = 0; i < kButtonCount; ++i) {
    imageArray.push_back("live_tabBar_" + std::to_string(i));
    selectedImageArray.push_back("live_tabBar_" + std::to_string(i) + "_selected");
  }
  for (int i = 0; i < kButtonCount; ++i) {
    auto button = std::make_shared<ui::Button>(ui::Rect{slot * i, 0, slot, height});
    // Tags run from kSnapshot to kStream in slot order, and stripButton and btnClick both go by
    // these tags.
    button->set_tag(static_cast<int>(kSnapshot + i));
    button->set_image(ui::Image::named(imageArray[i]));
    const ui::Image selected = ui::Image::named(selectedImageArray[i]);
    button->set_image(selected, ui::kStateHighlighted);
    button->set_image(selected, ui::kStateSelected);
    button->add_target(ui::ControlEvent::TouchUpInside,
                       [this](ui::Control& c) { btnClick(static_cast<ui::Button&>(c)); });
    // A button's own widget keeps the mouse to itself, so its recognisers
    // would never see a press. A clear cover over it hands presses to the
    // recognisers instead: the tap is a tap recogniser, which fails once the
    // long press begins, so a drag never ends in a tap.
    auto cover = std::make_shared<ui::View>(button->bounds());
    button->add_subview(cover);
    ui::Button* raw = button.get();
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->add_target([this, raw](ui::GestureRecognizer& g) {
      // Only a finished tap counts as a click.
      if (g.state() == ui::GestureState::Ended) btnClick(*raw);
    });
    button->add_gesture_recognizer(tap);
    auto press = std::make_shared<ui::LongPressGestureRecognizer>();
    press->add_target([this](ui::GestureRecognizer& g) { buttonLongPressed(g); });
    button->add_gesture_recognizer(press);
    scrollView->add_subview(button);
    itemArray.push_back(button);
  }
}

void ZTAnimationTabBarView::refreshWithFrame(const ui::Rect& frame) {
  const float width = static_cast<float>(frame.width()), height = static_cast<float>(frame.height());
  // The content height is fixed at 49; in portrait the width is six fifths of the frame (384 for
  // 320), and in landscape it equals the frame, so nothing scrolls.
  scrollView->set_content_size(ui::Size{isLandScreen ? width : width / 5 * 6, 49});
  scrollView->set_frame(ui::Rect{0, 0, width, height});
  const float slot = isLandScreen ? width / 6 : width / 5;
  for (int i = 0; i < kButtonCount; ++i) {
    if (ui::Button* button = stripButton(kSnapshot + i)) {
      const ui::Rect f = button->frame();
      // Buttons are placed by tag, not by itemArray, so earlier drags are undone on screen while
      // itemArray keeps the swapped order; y and height stay as they were.
      button->set_frame(ui::Rect{slot * i, f.y(), slot, f.height()});
      // Every subview of the button, the tap cover among them, is stretched to the new bounds.
      for (const auto& cover : button->subviews()) cover->set_frame(button->bounds());
    }
  }
}

// Returns the first button in the scroll view with the tag, or nullptr, as for kDimming, which is
// not in the strip.
ui::Button* ZTAnimationTabBarView::stripButton(int64_t tag) const {
  for (const auto& v : scrollView->subviews())
    if (v->tag() == tag)
      if (auto* b = dynamic_cast<ui::Button*>(v.get())) return b;
  return nullptr;
}

void ZTAnimationTabBarView::markSelected(ui::Button& button) {
  // Gives the pressed and selected states the grey background, then selects the button.
  const ui::Image grey = ui::Image::named("live_button_selected");
  button.set_background_image(grey, ui::kStateHighlighted);
  button.set_background_image(grey, ui::kStateSelected);
  button.set_selected(true);
}

void ZTAnimationTabBarView::bgColorBeGrayWithTag(int64_t tag) {
  if (ui::Button* button = stripButton(tag)) markSelected(*button);
}

void ZTAnimationTabBarView::buttonBeDisSelectedWithTag(int64_t tag1, int64_t tag2, int64_t tag3) {
  // Only the six strip tags are visited, so a 0 or kDimming argument matches nothing.
  for (int64_t tag = kSnapshot; tag <= kStream; ++tag) {
    if (tag != tag1 && tag != tag2 && tag != tag3) continue;
    if (ui::Button* button = stripButton(tag)) button->set_selected(false);
  }
}

void ZTAnimationTabBarView::disSelectedButtons() { buttonBeDisSelectedWithTag(kEnlarge, kPTZ, kStream); }

void ZTAnimationTabBarView::btnClick(ui::Button& sender) {
  const int64_t tag = sender.tag();
  auto listener = delegate.lock();
  switch (tag) {
    // Snapshot always reports true, and record and sound hand over their button; none of the three
    // touches any selection.
    case kSnapshot:
      if (listener) listener->onCameraButtonClickWithSelected(true);
      return;
    case kRecord:
      if (listener) listener->onVideoButtonClickWithButton(sender);
      return;
    case kSound:
      if (listener) listener->onSoundButtonClickWithButton(sender);
      return;
    case kEnlarge:
    case kPTZ:
    case kStream:
    case kDimming:
      break;
    default:
      return;
  }
  bool selected;
  // The four toggling buttons flip: a selected one is cleared, otherwise it is selected with the
  // grey background.
  if (sender.selected()) {
    sender.set_selected(false);
    selected = false;
  } else {
    markSelected(sender);
    // Dimming stays out of the group; for kPTZ the other two are kEnlarge and kStream, which are
    // deselected without being reported.
    if (tag != kDimming) {
      int64_t others[2], n = 0;
      for (int64_t t : {kEnlarge, kPTZ, kStream})
        if (t != tag) others[n++] = t;
      buttonBeDisSelectedWithTag(others[0], others[1], 0);
    }
    selected = true;
  }
  // The selection has already changed, so a toggle still takes effect without a listener.
  if (!listener) return;
  switch (tag) {
    case kEnlarge:
      listener->onEnlargeButtonClickWithSelected(selected);
      break;
    case kPTZ:
      listener->onPTZButtonClickWithSelected(selected);
      break;
    case kStream:
      listener->onStreamSwitchButtonClickWithSelected(selected);
      break;
    default:
      listener->onDimmingButtonClickWithSelected(selected);
      break;
  }
}

void ZTAnimationTabBarView::buttonLongPressed(ui::GestureRecognizer& recognizer) {
  // The recogniser's view is the button it was attached to; any other view is ignored.
  auto* button = dynamic_cast<ui::Button*>(recognizer.view());
  if (!button) return;
  switch (recognizer.state()) {
    case ui::GestureState::Began: {
      // Remembers the touch point inside the button and the button's centre as its home, then
      // enlarges and fades the button.
      startPoint = recognizer.location_in(button);
      originPoint = button->center();
      ui::View::animate(kDragAnimationSeconds, [button] {
        button->set_transform(ui::Transform::scale(1.1, 1.1));
        button->set_alpha(0.7);
      });
      break;
    }
    case ui::GestureState::Changed: {
      const ui::Point location = recognizer.location_in(button);
      ui::Point center = button->center();
      // Only x follows the finger, so the button stays on its row.
      center.x += location.x - startPoint.x;
      button->set_center(center);
      if (!isLandScreen) {
        // Near the right edge the strip turns to its second page; past it, back.
        const double screenWidth = ui::Screen::bounds().width();
        const ui::Rect f = button->frame();
        // On a 320 screen the turn-on zone starts at x = 288 and the turn-back zone at 320, each
        // half a button wide; a centre inside the first scrolls the strip by a fifth of the screen
        // (64), and one inside the second scrolls it back to 0.
        const ui::Rect turnOn{screenWidth * 4.5 / 5, 0, f.width() / 2, f.height()};
        const ui::Rect turnBack{screenWidth, 0, f.width() / 2, f.height()};
        if (turnOn.contains(button->center())) {
          ui::View::animate(kDragAnimationSeconds, [this, screenWidth] {
            scrollView->set_content_offset(ui::Point{screenWidth / 5, 0});
          });
        } else if (turnBack.contains(button->center())) {
          ui::View::animate(kDragAnimationSeconds, [this] { scrollView->set_content_offset(ui::Point{0, 0}); });
        }
      }
      // Looks for another button whose frame holds the dragged centre.
      auto other = std::find_if(itemArray.begin(), itemArray.end(), [button](const std::shared_ptr<ui::Button>& b) {
        return b.get() != button && b->frame().contains(button->center());
      });
      if (other == itemArray.end()) {
        // Over no other button, so the release will send the dragged one home.
        contain = false;
        break;
      }
      ui::Button* target = other->get();
      const ui::Point targetCenter = target->center();
      const ui::Point home = originPoint;
      // The target slides to the dragged button's home, and the dragged one snaps into the
      // target's place.
      ui::View::animate(kDragAnimationSeconds, [target, button, home, targetCenter] {
        target->set_center(home);
        button->set_center(targetCenter);
      });
      // The target's old centre becomes the new home, so a later swap or the release uses it.
      originPoint = targetCenter;
      contain = true;
      auto dragged = std::find_if(itemArray.begin(), itemArray.end(),
                                  [button](const std::shared_ptr<ui::Button>& b) { return b.get() == button; });
      // Swapping the two entries keeps itemArray in left-to-right screen order.
      if (dragged != itemArray.end()) std::iter_swap(dragged, other);
      break;
    }
    case ui::GestureState::Ended: {
      // The button loses its scale and fade, and it returns home only if the last step swapped
      // nothing.
      const bool back = !contain;
      const ui::Point home = originPoint;
      ui::View::animate(kDragAnimationSeconds, [button, back, home] {
        button->set_transform(ui::Transform::identity());
        button->set_alpha(1.0);
        if (back) button->set_center(home);
      });
      break;
    }
    default:
      break;
  }
}

void ZTAnimationTabBarView::startAnimation() {
  std::vector<ui::Button*> buttons;
  for (const auto& v : scrollView->subviews())
    if (auto* b = dynamic_cast<ui::Button*>(v.get())) buttons.push_back(b);
  // The sign flips on every call, so the first button tilts the other way each time.
  wobbleSign_ = !wobbleSign_;
  if (buttons.empty()) {
    // With no buttons, a timer replaces any earlier one and straightens them after the same 20
    // seconds.
    if (wobbleLater_) wobbleLater_->invalidate();
    wobbleLater_ = platform::perform_after(kWobbleSeconds, [this] { wobble(); });
    return;
  }
  const bool firstPositive = wobbleSign_;
  ui::View::animate(
      kWobbleSeconds,
      [buttons, firstPositive] {
        bool positive = firstPositive;
        for (ui::Button* b : buttons) {
          // Neighbouring buttons tilt opposite ways.
          b->set_transform(ui::Transform::rotation(positive ? kWobbleRadians : -kWobbleRadians));
          positive = !positive;
        }
      },
      [weak = weak_from_this()](bool) {
        // Held weakly, so a bar destroyed during the 20 seconds is not straightened.
        if (auto self = weak.lock()) static_cast<ZTAnimationTabBarView&>(*self).wobble();
      });
}

void ZTAnimationTabBarView::wobble() {
  // Straightens every button in the strip directly.
  for (const auto& v : scrollView->subviews())
    if (auto* b = dynamic_cast<ui::Button*>(v.get())) b->set_transform(ui::Transform::identity());
}

}  // namespace pelora::app
