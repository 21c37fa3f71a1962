// The live tool bar driven by real touches on a headless window and a
// driven clock: taps and their reports, dragging buttons into a new order,
// the page turn while dragging and the wobble.
#include "app/live/tabbar/zt_animation_tab_bar_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using Bar = ZTAnimationTabBarView;

// Records each call as one line: a short name, then either the bool as 0 or 1 or the button's tag.
struct Reports : ZTAnimationTabBarViewDelegate {
  std::vector<std::string> lines;
  void onCameraButtonClickWithSelected(bool s) override { lines.push_back("camera " + std::to_string(s)); }
  void onVideoButtonClickWithButton(ui::Button& b) override { lines.push_back("video " + std::to_string(b.tag())); }
  void onSoundButtonClickWithButton(ui::Button& b) override { lines.push_back("sound " + std::to_string(b.tag())); }
  void onEnlargeButtonClickWithSelected(bool s) override { lines.push_back("enlarge " + std::to_string(s)); }
  void onPTZButtonClickWithSelected(bool s) override { lines.push_back("ptz " + std::to_string(s)); }
  void onStreamSwitchButtonClickWithSelected(bool s) override { lines.push_back("stream " + std::to_string(s)); }
  void onDimmingButtonClickWithSelected(bool s) override { lines.push_back("dimming " + std::to_string(s)); }
};

class TabBar : public ::testing::Test {
 protected:
  TabBar() {
    // A 320-wide screen gives 64-point slots, so the button centres lie at 32, 96, … 352, the last
    // one on the strip's second page.
    ui::Screen::configure({320, 568}, 1);
    window_ = std::make_shared<ui::Window>();
    window_->make_key_and_visible();
    bar_ = std::make_shared<Bar>(ui::Rect{0, 500, 320, 49});
    window_->add_subview(bar_);
    bar_->delegate = reports_;
    // The dimming button sits outside the bar and, like the live page's, forwards its taps to
    // btnClick.
    dimming_ = std::make_shared<ui::Button>(ui::Rect{0, 400, 60, 40});
    dimming_->set_tag(Bar::kDimming);
    dimming_->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) { bar_->btnClick(static_cast<ui::Button&>(c)); });
    window_->add_subview(dimming_);
    driver_.settle();
  }
  ~TabBar() override { window_->set_hidden(true); }

  // Looks up by tag because drags reorder itemArray; a missing tag fails the test but returns the
  // first button so the step can finish.
  ui::Button& button(int64_t tag) {
    for (const auto& b : bar_->itemArray)
      if (b->tag() == tag) return *b;
    ADD_FAILURE() << "no button " << tag;
    return *bar_->itemArray.front();
  }
  std::set<int64_t> selectedTags() {
    std::set<int64_t> out;
    for (const auto& b : bar_->itemArray)
      if (b->selected()) out.insert(b->tag());
    // Dimming counts too, so the exclusivity checks cover it.
    if (dimming_->selected()) out.insert(Bar::kDimming);
    return out;
  }
  std::vector<int64_t> order() {
    std::vector<int64_t> out;
    for (const auto& b : bar_->itemArray) out.push_back(b->tag());
    return out;
  }
  // Tags sorted by where the buttons stand on screen, left to right.
  std::vector<int64_t> screenOrder() {
    auto items = bar_->itemArray;
    std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a->center().x < b->center().x; });
    std::vector<int64_t> out;
    for (const auto& b : items) out.push_back(b->tag());
    return out;
  }
  // Turns the strip to the page showing the button, then taps it.
  void tapOnStrip(int64_t tag) {
    const ui::Rect f = button(tag).frame();
    // Only stream reaches past 320 (max x 384), so the strip turns by 64 for it and back to 0 for
    // every other button.
    bar_->scrollView->set_content_offset({f.max_x() > 320 ? f.max_x() - 320 : 0, 0});
    driver_.tap(&button(tag));
  }
  // Presses a button until the long press begins, drags it `dx` points in
  // `steps` moves, lifts, and lets the animations end.
  void drag(int64_t tag, double dx, int steps = 4) {
    const ui::Point from = driver_.center_of(&button(tag));
    // The 600 ms hold lets the long press begin before any move, and the 300 ms after release
    // outlasts the 0.2 s animations; 64 points in 8 steps moves 8 at a time.
    driver_.press(from);
    driver_.advance(600);
    for (int i = 1; i <= steps; ++i) driver_.move_to({from.x + dx * i / steps, from.y});
    driver_.release();
    driver_.advance(300);
  }

  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<Bar> bar_;
  std::shared_ptr<ui::Button> dimming_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

TEST_F(TabBar, TapsReportAndKeepEnlargePtzAndStreamExclusive) {
  // Each step lists the whole expected selection: enlarge over PTZ clears PTZ silently, while
  // dimming joins without clearing stream.
  struct Step {
    const char* what;
    int64_t tag;
    bool listening;
    std::vector<std::string> reports;
    std::set<int64_t> selected;
  } steps[] = {
      {"PTZ on", Bar::kPTZ, true, {"ptz 1"}, {Bar::kPTZ}},
      {"PTZ off again", Bar::kPTZ, true, {"ptz 0"}, {}},
      {"PTZ on", Bar::kPTZ, true, {"ptz 1"}, {Bar::kPTZ}},
      {"enlarge over PTZ reports only enlarge", Bar::kEnlarge, true, {"enlarge 1"}, {Bar::kEnlarge}},
      {"stream over enlarge", Bar::kStream, true, {"stream 1"}, {Bar::kStream}},
      {"snapshot leaves the selection", Bar::kSnapshot, true, {"camera 1"}, {Bar::kStream}},
      {"record hands over its button", Bar::kRecord, true, {"video 10001"}, {Bar::kStream}},
      {"sound hands over its button", Bar::kSound, true, {"sound 10002"}, {Bar::kStream}},
      {"dimming keeps out of the group", Bar::kDimming, true, {"dimming 1"}, {Bar::kStream, Bar::kDimming}},
      {"dimming off", Bar::kDimming, true, {"dimming 0"}, {Bar::kStream}},
      {"without a listener selections still change", Bar::kPTZ, false, {}, {Bar::kPTZ}},
      {"silently off", Bar::kPTZ, false, {}, {}},
      {"silent dimming", Bar::kDimming, false, {}, {Bar::kDimming}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Every step starts with no reports and sets or drops the listener before tapping.
    reports_->lines.clear();
    if (s.listening) {
      bar_->delegate = reports_;
    } else {
      bar_->delegate.reset();
    }
    if (s.tag == Bar::kDimming) {
      driver_.tap(dimming_.get());
    } else {
      tapOnStrip(s.tag);
    }
    EXPECT_EQ(reports_->lines, s.reports);
    EXPECT_EQ(selectedTags(), s.selected);
  }
  // A listener gone away hears nothing.
  auto shortLived = std::make_shared<Reports>();
  bar_->delegate = shortLived;
  // Only the bar's weak reference remains, so its lock fails and nothing is reported.
  shortLived.reset();
  tapOnStrip(Bar::kEnlarge);
  // Enlarge still toggles, and the dimming left on by the last silent step stays selected.
  EXPECT_EQ(selectedTags(), (std::set<int64_t>{Bar::kEnlarge, Bar::kDimming}));
  bar_->disSelectedButtons();
  // disSelectedButtons clears the strip's group but leaves dimming.
  EXPECT_EQ(selectedTags(), (std::set<int64_t>{Bar::kDimming}));
}

TEST_F(TabBar, DraggingSwapsButtonsAndTheListStaysInScreenOrder) {
  const std::vector<int64_t> tagOrder{10000, 10001, 10002, 10003, 10004, 10005};
  ASSERT_EQ(order(), tagOrder);
  // The homes lie at x = 32, 96 and 160.
  const ui::Point home0 = button(10000).center(), home1 = button(10001).center(), home2 = button(10002).center();

  struct Step {
    const char* what;
    int64_t tag;
    double dx;
    std::vector<int64_t> order;
  } steps[] = {
      {"snapshot onto record", 10000, 64, {10001, 10000, 10002, 10003, 10004, 10005}},
      {"the moved snapshot onto sound", 10000, 64, {10001, 10002, 10000, 10003, 10004, 10005}},
      {"a short drag over empty space goes home", 10002, -20, {10001, 10002, 10000, 10003, 10004, 10005}},
      {"record back over two places", 10001, 128, {10002, 10000, 10001, 10003, 10004, 10005}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Snapshot's centre enters record's frame (64–128) on the way, so the two swap; the −20 drag
    // of sound from 96 ends at 76, over no other button, so sound returns home.
    drag(s.tag, s.dx, 8);
    EXPECT_EQ(order(), s.order);
    EXPECT_EQ(screenOrder(), s.order);
    for (const auto& b : bar_->itemArray) {
      EXPECT_TRUE(b->transform().is_identity()) << b->tag();
      EXPECT_DOUBLE_EQ(b->alpha(), 1.0) << b->tag();
      // Every button ends unscaled, opaque and on its original row.
      EXPECT_DOUBLE_EQ(b->center().y, home0.y) << b->tag();
    }
  }
  // Sound, snapshot and record now hold the first three homes.
  EXPECT_EQ(button(10002).center(), home0);
  EXPECT_EQ(button(10000).center(), home1);
  EXPECT_EQ(button(10001).center(), home2);

  // Taps keep their meaning wherever the buttons stand.
  tapOnStrip(Bar::kRecord);
  EXPECT_EQ(reports_->lines, (std::vector<std::string>{"video 10001"}));

  // Re-laying puts the buttons back in tag order; the list keeps the swaps.
  bar_->refreshWithFrame(ui::Rect{0, 500, 320, 49});
  EXPECT_EQ(screenOrder(), tagOrder);
  EXPECT_EQ(order(), steps[3].order);
  EXPECT_EQ(button(10000).center(), home0);
}

TEST_F(TabBar, DraggingNearTheRightEdgeTurnsThePageOnlyInPortrait) {
  struct Case {
    const char* name;
    bool landscape;
    double offset;
  } cases[] = {{"portrait", false, 64}, {"landscape", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is set after construction, so it changes only the drag logic, not the five-slot
    // layout.
    bar_->isLandScreen = c.landscape;
    bar_->scrollView->set_content_offset({0, 0});
    // Enlarge's centre from 224 to 294: inside 9/10 of the screen's width.
    const ui::Point from = driver_.center_of(&button(Bar::kEnlarge));
    driver_.press(from);
    driver_.advance(600);
    for (int i = 1; i <= 7; ++i) driver_.move_to({from.x + 10 * i, from.y});
    // Waiting 300 ms lets the 0.2 s scroll animation finish before the offset is read; portrait
    // expects a turn of 320/5 = 64.
    driver_.advance(300);
    EXPECT_DOUBLE_EQ(bar_->scrollView->content_offset().x, c.offset);
    driver_.release();
    driver_.advance(300);
    // Re-laying restores tag order on screen, undoing any swap made while dragging, before the
    // next case.
    bar_->refreshWithFrame(ui::Rect{0, 500, 320, 49});
  }
}

TEST_F(TabBar, TheWobbleAlternatesFlipsOnEachCallAndEndsAfterTwentySeconds) {
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    // Call 0 flips the sign to positive, so even-indexed buttons tilt positive; call 1 flips it
    // back, so odd-indexed ones do.
    bar_->startAnimation();
    for (size_t i = 0; i < bar_->itemArray.size(); ++i) {
      // atan2 of the transform's b and a entries recovers the rotation angle.
      const double angle = std::atan2(bar_->itemArray[i]->transform().b, bar_->itemArray[i]->transform().a);
      const double sign = ((i % 2 == 0) == (call == 0)) ? 1 : -1;
      EXPECT_NEAR(angle, sign * Bar::kWobbleRadians, 1e-9) << "button " << i;
    }
    // Just before 20 s the tilt is still there; just after, the completion has straightened every
    // button.
    driver_.advance(19900);
    EXPECT_FALSE(bar_->itemArray[0]->transform().is_identity()) << "still wobbling";
    driver_.advance(200);
    for (const auto& b : bar_->itemArray) EXPECT_TRUE(b->transform().is_identity()) << b->tag();
  }
}

}  // namespace
}  // namespace pelora::app

