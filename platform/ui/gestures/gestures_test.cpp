/*
 * Tests the gesture recognisers against a real window through the testing driver. Each test
 * attaches recognisers to a 160-point square view at the window's origin, feeds it synthetic taps,
 * presses, pans, pinches or wheel events, and advances the timers. It then compares the
 * "name:state" lines that the targets logged. Timing cases step the driver's clock to check both
 * sides of the 350 ms tap wait and the 500 ms long-press delay. Later tests cover failure
 * requirements, the order of hit views, removal mid-gesture, the two delegate hooks and raw touch
 * delivery.
 */
#include <gtest/gtest.h>

#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {
namespace {

class UiGesturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen is 320 by 568 points at scale 1, so view points and window points coincide in
    // these tests.
    Screen::configure(Size{320, 568}, 1);
    window = std::make_shared<Window>();
    window->make_key_and_visible();
    cell = std::make_shared<View>(Rect(0, 0, 160, 160));
    window->add_subview(cell);
  }
  // Records "name:state" for every action of `g`.
  template <class G>
  std::shared_ptr<G> watch(std::shared_ptr<G> g, const std::string& name, View* on = nullptr) {
    // The expected logs below contain no failed entries: a recogniser that fails adds nothing to
    // the log.
    g->add_target([this, name](GestureRecognizer& r) { log.push_back(name + ":" + to_string(r.state())); });
    (on ? on : cell.get())->add_gesture_recognizer(g);
    return g;
  }
  Driver driver;
  std::shared_ptr<Window> window;
  std::shared_ptr<View> cell;
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST_F(UiGesturesTest, SingleTapWaitsForTheDoubleTapToFail) {
  auto one = watch(std::make_shared<TapGestureRecognizer>(1), "one");
  auto two = watch(std::make_shared<TapGestureRecognizer>(2), "two");
  // one cannot end until two has failed, and two fails only when its wait for a second tap runs
  // out, kTapWaitMs after the first lift.
  one->require_to_fail(two);
  driver.tap(cell.get());
  EXPECT_TRUE(log.empty());
  // At 300 ms after the lift the 350 ms wait is still running, so two has not failed and one must
  // still hold back.
  driver.advance(TapGestureRecognizer::kTapWaitMs - 50);
  EXPECT_TRUE(log.empty());
  // At 400 ms the wait has expired, two has failed, and one ends.
  driver.advance(100);
  EXPECT_EQ(log, (Log{"one:ended"}));
  log.clear();
  // With the second tap inside the wait, two ends, and one, which needed two to fail, logs
  // nothing.
  driver.double_tap(cell.get());
  driver.advance(1000);
  EXPECT_EQ(log, (Log{"two:ended"}));
}

TEST_F(UiGesturesTest, LongPressBeginsAfterHalfASecondWithinTenPoints) {
  auto lp = watch(std::make_shared<LongPressGestureRecognizer>(), "lp");
  struct Case {
    const char* what;
    int64_t hold_ms;
    double move;
    Log want;
  } cases[] = {
      {"held", 600, 0, {"lp:began", "lp:ended"}},
      {"held and dragged", 600, 40, {"lp:began", "lp:changed", "lp:ended"}},
      {"lifted early", 400, 0, {}},
      {"moved before", 0, 11, {}},
  };
  for (auto& c : cases) {
    log.clear();
    Point p = driver.center_of(cell.get());
    driver.press(p);
    // The "moved before" case moves 11 points, one past the allowed 10, before the 500 ms timer
    // fires, so the later wait cannot begin the press.
    if (c.hold_ms == 0 && c.move > 0) {
      driver.move_to(Point{p.x + c.move, p.y});
      driver.advance(600);
    } else {
      driver.advance(c.hold_ms);
      // Movement after Began is allowed and is reported as Changed; here it is 40 points.
      if (c.move > 0) driver.move_to(Point{p.x + c.move, p.y});
    }
    driver.release();
    // Lets any timer that is due run before the log is read.
    driver.advance(10);
    EXPECT_EQ(log, c.want) << c.what;
  }
}

TEST_F(UiGesturesTest, DeepestViewFirstAndRecognitionFailsTheRest) {
  auto inner = std::make_shared<View>(Rect(10, 10, 50, 50));
  cell->add_subview(inner);
  watch(std::make_shared<TapGestureRecognizer>(), "outer-tap");
  watch(std::make_shared<TapGestureRecognizer>(), "inner-tap", inner.get());
  driver.tap(inner.get());
  // (120,120) lies inside the outer view but outside the inner one, which covers 10 to 60. The
  // first tap logged only the inner recogniser, and this one logs only the outer.
  driver.tap_at(Point{120, 120});
  EXPECT_EQ(log, (Log{"inner-tap:ended", "outer-tap:ended"}));
}

TEST_F(UiGesturesTest, PanReportsTranslationAndBeatsTheLongPress) {
  auto lp = watch(std::make_shared<LongPressGestureRecognizer>(), "lp");
  auto pan = watch(std::make_shared<PanGestureRecognizer>(), "pan");
  Point last{};
  pan->add_target([&](GestureRecognizer& g) { last = static_cast<PanGestureRecognizer&>(g).translation_in(cell.get()); });
  // The moves cover about 67 points, far beyond the long press's 10-point allowance.
  driver.pan(Point{20, 20}, Point{80, 50}, 6);
  // Waits past the 500 ms delay, so a long press that had survived would appear in the log.
  driver.advance(600);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "pan:began");
  EXPECT_EQ(log.back(), "pan:ended");
  // rfind starting at position 0 only matches a prefix, so this checks that no line starts with
  // "lp".
  for (auto& l : log) EXPECT_EQ(l.rfind("lp", 0), std::string::npos);
  // The cell sits at the window's origin, so window and cell translations agree: 80 - 20 and 50 -
  // 20.
  EXPECT_EQ(last, (Point{60, 30}));
}

TEST_F(UiGesturesTest, PinchScaleFollowsTheFingers) {
  auto pinch = watch(std::make_shared<PinchGestureRecognizer>(), "pinch");
  std::vector<double> scales;
  pinch->add_target([&](GestureRecognizer& g) { scales.push_back(static_cast<PinchGestureRecognizer&>(g).scale()); });
  driver.pinch(cell.get(), 2.0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "pinch:began");
  EXPECT_EQ(log.back(), "pinch:ended");
  EXPECT_NEAR(scales.back(), 2.0, 1e-6);
  log.clear();
  scales.clear();
  // The scale went back to 1 when the last pinch reset, so this pinch reads 0.5 rather than 2 *
  // 0.5.
  driver.pinch(cell.get(), 0.5);
  EXPECT_NEAR(scales.back(), 0.5, 1e-6);
  // In a window, Ctrl + wheel pinches around the pointer.
  scales.clear();
  driver.wheel(driver.center_of(cell.get()), 2, false, true);
  ASSERT_FALSE(scales.empty());
  // The expected value is the factor 1.25 applied twice, 1.5625.
  EXPECT_NEAR(scales.back(), 1.25 * 1.25, 1e-6);
}

TEST_F(UiGesturesTest, RecogniserRemovedMidGestureIsCancelled) {
  auto lp = watch(std::make_shared<LongPressGestureRecognizer>(), "lp");
  driver.press(driver.center_of(cell.get()));
  driver.advance(600);
  // Removing the recogniser after it began must cancel it and detach it, as checked below.
  cell->remove_gesture_recognizer(lp.get());
  driver.release();
  EXPECT_EQ(log, (Log{"lp:began", "lp:cancelled"}));
  // After removal the state is back to Possible, ready for reuse.
  EXPECT_EQ(lp->state(), GestureState::Possible);
  EXPECT_EQ(lp->view(), nullptr);
}

TEST_F(UiGesturesTest, ShouldReceiveTouchAndShouldBeginCanRefuse) {
  auto inner = std::make_shared<View>(Rect(10, 10, 50, 50));
  cell->add_subview(inner);
  auto tap = watch(std::make_shared<TapGestureRecognizer>(), "tap");
  // Refuses any touch whose hit view is inner, so taps there never reach the recogniser even
  // though it sits on the containing cell.
  tap->should_receive_touch = [&](GestureRecognizer&, View* touched) { return touched != inner.get(); };
  driver.tap(inner.get());
  driver.tap_at(Point{120, 120});
  EXPECT_EQ(log, (Log{"tap:ended"}));
  log.clear();
  // should_begin vetoes the move out of Possible, so even a touch the recogniser receives produces
  // no action.
  tap->should_begin = [](GestureRecognizer&) { return false; };
  driver.tap_at(Point{120, 120});
  EXPECT_TRUE(log.empty());
}

TEST_F(UiGesturesTest, RawTouchesReachTheViewAndPassUp) {
  // Records which raw touch callbacks reach this view.
  struct Recorder : View {
    using View::View;
    std::vector<std::string> seen;
    void touches_began(const std::vector<Touch>& t) override { seen.push_back("began"); }
    void touches_ended(const std::vector<Touch>& t) override { seen.push_back("ended"); }
    void touches_cancelled(const std::vector<Touch>& t) override { seen.push_back("cancelled"); }
  };
  auto rec = std::make_shared<Recorder>(Rect(0, 200, 200, 200));
  window->add_subview(rec);
  auto child = std::make_shared<View>(Rect(10, 10, 50, 50));
  rec->add_subview(child);
  // child overrides no touch handlers, so its touches pass up to rec: began, then ended.
  driver.tap(child.get());
  EXPECT_EQ(rec->seen, (std::vector<std::string>{"began", "ended"}));
  // A recogniser that recognises cancels the view's raw touches.
  rec->seen.clear();
  // Attached to rec; once it begins, the view's pending raw touch is cancelled instead of ended.
  auto lp = watch(std::make_shared<LongPressGestureRecognizer>(), "lp", rec.get());
  driver.long_press(child.get());
  EXPECT_EQ(rec->seen, (std::vector<std::string>{"began", "cancelled"}));
}

}  // namespace
}  // namespace pelora::ui
