/*
 * Tests that a view's geometry, subview order, hit testing, shared ownership, animations, pixel
 * scaling, font metrics and painting behave as the header describes. The fixture sets up a 320 by
 * 568 point screen at scale 1 and shows a key window, so that views added to it can be rendered
 * and searched by the driver. The driver renders windows into images and moves the clock the
 * animations run on. Animation tests change the model at once and then check the shown state or
 * the completion after driver.advance steps.
 */
#include <gtest/gtest.h>

#include "platform/ui/controls/label.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/view.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {
namespace {

class UiViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // At scale 1 a pixel coordinate of a rendered shot equals a point coordinate, which the pixel
    // checks below rely on.
    Screen::configure(Size{320, 568}, 1);
    window = std::make_shared<Window>();
    window->make_key_and_visible();
  }
  Driver driver;
  std::shared_ptr<Window> window;
};

// Texts may carry a "#" or "0x" prefix, surrounding spaces and mixed case; eight digits put alpha
// first (0x80 gives 128/255). Three digits, empty text and non-hex digits all give clear.
TEST(UiColor, FromHexTexts) {
  struct Case {
    const char* text;
    Color want;
  } cases[] = {
      {"#f0f0f0", Color::rgb(0xf0, 0xf0, 0xf0)},
      {"0x1A2b3C", Color::rgb(0x1a, 0x2b, 0x3c)},
      {" 336699 ", Color::rgb(0x33, 0x66, 0x99)},
      {"#80FF0000", Color::rgb(255, 0, 0, 128 / 255.0)},
      {"#fff", Color::clear()},
      {"", Color::clear()},
      {"#gg0000", Color::clear()},
  };
  for (auto& c : cases) EXPECT_EQ(Color::from_hex(c.text), c.want) << c.text;
}

// Centre is the frame's middle: (10 + 100/2, 20 + 50/2) = (60, 45).
TEST_F(UiViewTest, FrameCentreBoundsAndTransformAgree) {
  auto v = std::make_shared<View>(Rect(10, 20, 100, 50));
  EXPECT_EQ(v->center(), (Point{60, 45}));
  // Scaling by 2 about (60, 45) gives a 200 by 100 frame whose origin is (60 - 100, 45 - 50) =
  // (-40, -5).
  v->set_transform(Transform::scale(2, 2));
  // The frame grows about the centre; the bounds keep the size the content is laid out in.
  EXPECT_EQ(v->frame(), Rect(-40, -5, 200, 100));
  EXPECT_EQ(v->bounds().size, (Size{100, 50}));
  v->set_transform(Transform::identity());
  v->set_center(Point{0, 0});
  // With the identity transform and centre (0, 0), the 100 by 50 frame starts at (-50, -25).
  EXPECT_EQ(v->frame(), Rect(-50, -25, 100, 50));
}

// The window point (10, 110) is (10, 10) in the scroller, and the item covers content y 300 to
// 344. The hit lands on the item only after the bounds origin moves to y 300, which maps (10, 10)
// to content (10, 310).
TEST_F(UiViewTest, BoundsOriginShiftsSubviewsForHitsAndConversions) {
  auto scroller = std::make_shared<View>(Rect(0, 100, 320, 200));
  auto item = std::make_shared<View>(Rect(0, 300, 320, 44));
  item->set_tag(7);
  scroller->add_subview(item);
  window->add_subview(scroller);
  // Item lies below the visible part until the bounds move down by 300.
  EXPECT_EQ(window->hit_test(Point{10, 110}), scroller.get());
  scroller->set_bounds(Rect(0, 300, 320, 200));
  EXPECT_EQ(window->hit_test(Point{10, 110}), item.get());
  // Item point (5, 5) is content (5, 305); subtracting the bounds origin 300 and adding the
  // scroller's y of 100 gives (5, 105) in the window.
  EXPECT_EQ(item->convert_point_to(Point{5, 5}, nullptr), (Point{5, 105}));
  EXPECT_EQ(item->convert_point_from(Point{5, 105}, nullptr), (Point{5, 5}));
  // The widget sits where the points say (scale 1: pixels = points).
  driver.settle();
  Image shot = driver.render(window.get());
  item->set_background_color(Color::red());
  // The second render is the one taken after the colour change. The item covers window y 100 to
  // 144, so pixel (10, 150) lies below it.
  shot = driver.render(window.get());
  EXPECT_EQ(shot.pixel(10, 110), Color::red());
  EXPECT_NE(shot.pixel(10, 150), Color::red());
}

// Every child fills the parent, so hit_test always returns the topmost one, which shows the
// stacking order.
TEST_F(UiViewTest, SubviewOrderAndTags) {
  auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto a = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto b = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto c = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto deep = std::make_shared<View>(Rect(0, 0, 10, 10));
  a->set_tag(1);
  b->set_tag(2);
  c->set_tag(3);
  deep->set_tag(2);
  parent->add_subview(a);
  parent->insert_subview_above(c, a.get());
  parent->insert_subview_below(b, c.get());
  a->add_subview(deep);
  auto order = [&] {
    std::string s;
    for (auto& v : parent->subviews()) s += std::to_string(v->tag());
    return s;
  };
  // a is added first, c is inserted above a, and b below c, giving the order 1, 2, 3.
  EXPECT_EQ(order(), "123");
  EXPECT_EQ(parent->hit_test(Point{50, 50}), c.get());
  parent->bring_subview_to_front(a.get());
  EXPECT_EQ(order(), "231");
  EXPECT_EQ(parent->hit_test(Point{50, 50}), a.get());
  parent->send_subview_to_back(a.get());
  EXPECT_EQ(order(), "123");
  // Depth first: the first match in subview order, descending into each.
  EXPECT_EQ(parent->view_with_tag(2), deep.get());
  EXPECT_EQ(parent->view_with_tag(9), nullptr);
  // Adding a view that has a superview moves it.
  b->add_subview(c);
  EXPECT_EQ(order(), "12");
  EXPECT_EQ(c->superview(), b.get());
}

// Each case builds a fresh pair in which over covers under, so once over can no longer be touched,
// the hit falls through to under.
TEST_F(UiViewTest, HitTestSkipsViewsThatCannotBeTouched) {
  struct Case {
    const char* what;
    std::function<void(View&)> change;
  } cases[] = {
      {"hidden", [](View& v) { v.set_hidden(true); }},
      {"transparent", [](View& v) { v.set_alpha(0); }},
      {"interaction off", [](View& v) { v.set_user_interaction_enabled(false); }},
  };
  for (auto& c : cases) {
    auto under = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto over = std::make_shared<View>(Rect(0, 0, 100, 100));
    under->add_subview(over);
    EXPECT_EQ(under->hit_test(Point{5, 5}), over.get()) << c.what;
    c.change(*over);
    EXPECT_EQ(under->hit_test(Point{5, 5}), under.get()) << c.what;
  }
}

// The test's own reference keeps the label alive after its superview is removed and dropped at the
// end of the block.
TEST_F(UiViewTest, SubviewKeptElsewhereOutlivesItsSuperview) {
  auto keep = std::make_shared<Label>(Rect(0, 0, 50, 20));
  keep->set_text("kept");
  {
    auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
    parent->add_subview(keep);
    window->add_subview(parent);
    parent->remove_from_superview();
  }
  EXPECT_EQ(keep->superview(), nullptr);
  window->add_subview(keep);
  EXPECT_TRUE(driver.shows_text("kept"));
}

// The animation lasts 0.3 s. After 150 ms nothing has completed; after 150 + 200 = 350 ms it has
// passed 300 ms, and the completion runs once with finished true.
TEST_F(UiViewTest, AnimationShowsMotionOnTheClockAndCompletesOnce) {
  auto v = std::make_shared<View>(Rect(0, 0, 100, 100));
  v->set_background_color(Color::blue());
  window->add_subview(v);
  int completions = 0;
  bool finished = false;
  View::animate(0.3, [&] { v->set_frame(Rect(200, 0, 100, 100)); v->set_alpha(0.5); },
                [&](bool f) { ++completions; finished = f; });
  // The model holds the target at once.
  EXPECT_EQ(v->frame().x(), 200);
  EXPECT_EQ(v->alpha(), 0.5);
  // What is shown is still at the start.
  EXPECT_EQ(driver.render(window.get()).pixel(10, 10), Color::blue()) ;
  driver.advance(150);
  EXPECT_EQ(completions, 0);
  driver.advance(200);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(finished);
  EXPECT_EQ(View::running_animations(), 0);
}

TEST_F(UiViewTest, ChangeDuringAnimationTakesOverAndReportsUnfinished) {
  auto v = std::make_shared<View>(Rect(0, 0, 100, 100));
  window->add_subview(v);
  std::vector<bool> results;
  View::animate(1.0, [&] { v->set_frame(Rect(200, 0, 100, 100)); }, [&](bool f) { results.push_back(f); });
  driver.advance(100);
  // Setting the frame without animate takes the frame over from the running animation, so its
  // completion reports false, and the model keeps the new frame.
  v->set_frame(Rect(50, 50, 10, 10));
  driver.advance(1000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(v->frame(), Rect(50, 50, 10, 10));
}

TEST_F(UiViewTest, InstantAnimationsCompleteBeforeReturning) {
  auto v = std::make_shared<View>(Rect(0, 0, 100, 100));
  View::set_animations_instant(true);
  bool done = false;
  View::animate(5, [&] { v->set_alpha(0); }, [&](bool) { done = true; });
  // Instant mode is switched off again, so the next animate below runs on the clock until it is
  // finished by hand.
  View::set_animations_instant(false);
  EXPECT_TRUE(done);
  // A test may also end running ones at once.
  done = false;
  View::animate(5, [&] { v->set_alpha(1); }, [&](bool) { done = true; });
  EXPECT_FALSE(done);
  View::finish_all_animations();
  EXPECT_TRUE(done);
}

// Each test's driver brings a clock of its own, starting behind where the
// previous one ended.
TEST(UiAnimations, EndedAtOnceTheyLeaveNoStepDueOnTheOldClock) {
  // The view is declared outside the block so that it outlives the first driver and its animation.
  std::shared_ptr<View> v;
  {
    Driver first;
    v = std::make_shared<View>(Rect(0, 0, 100, 100));
    first.advance(5000);
    View::animate(1.0, [&] { v->set_alpha(0); });
    first.advance(20);
  }  // ends its animations at once
  Driver second;
  bool done = false;
  View::animate(0.5, [&] { v->set_alpha(1); }, [&](bool) { done = true; });
  // 600 ms on the second clock passes the 500 ms animation. This works because the first animation
  // ended with its driver and has no step left waiting for the old clock's later time.
  second.advance(600);
  EXPECT_TRUE(done);
  EXPECT_EQ(View::running_animations(), 0);
}

TEST_F(UiViewTest, PointsScaleToPixels) {
  Screen::configure(Size{320, 568}, 2);
  auto w = std::make_shared<Window>();
  w->make_key_and_visible();
  auto v = std::make_shared<View>(Rect(10, 10, 20, 20));
  v->set_background_color(Color::red());
  w->add_subview(v);
  Image shot = driver.render(w.get());
  EXPECT_EQ(shot.pixel_width(), 640);
  EXPECT_EQ(shot.pixel(25, 25), Color::red());   // point (12.5, 12.5)
  EXPECT_NE(shot.pixel(61, 61), Color::red());   // point (30.5, 30.5): outside
  EXPECT_EQ(shot.size().width, 320);
  // Scale 1 is restored so that anything created later in the test run measures at one pixel per
  // point again.
  Screen::configure(Size{320, 568}, 1);
}

TEST_F(UiViewTest, ArialMeasuresWithArialsMetrics) {
  Screen::configure(Size{320, 568}, 1);
  const Font arial{"Arial", 100};
  EXPECT_EQ(arial.resolved_family(), "Liberation Sans");
  // Arial's digits advance 0.556 em; a substitute without its metrics (DejaVu
  // Sans: 0.636 em) would move every line measured in it.
  EXPECT_NEAR(arial.measure("0123456789").width, 556, 3);
  // The mixed Chinese and Latin text measures the same under both family names, so Arial resolves
  // to Liberation Sans for every glyph.
  EXPECT_EQ(Font({"Arial", 12}).measure("我已阅读并同意 terms").width,
            Font({"Liberation Sans", 12}).measure("我已阅读并同意 terms").width);
}

// With radius 30 the pixel (1, 1) lies outside the rounded corner, so the window's black shows
// through. Pixel (50, 1) lies inside the 4-point border on the top edge. The hook's blue square
// covers the centre above the white background.
TEST_F(UiViewTest, CornerRadiusBorderAndDrawHookPaint) {
  auto v = std::make_shared<View>(Rect(0, 0, 100, 100));
  v->set_background_color(Color::white());
  v->set_corner_radius(30);
  v->set_border(4, Color::red());
  v->set_draw_hook([](Painter& p, const Rect& b) { p.fill_rect(Rect(40, 40, 20, 20), Color::blue()); });
  window->set_background_color(Color::black());
  window->add_subview(v);
  Image shot = driver.render(window.get());
  EXPECT_EQ(shot.pixel(50, 50), Color::blue());
  EXPECT_EQ(shot.pixel(1, 1), Color::black());  // cut off by the rounded corner
  EXPECT_EQ(shot.pixel(50, 1), Color::red());   // border
}

}  // namespace
}  // namespace pelora::ui
