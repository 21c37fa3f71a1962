// The pattern pad: its layout from the options, patterns drawn with real
// touches through the window, previews, cancelled touches and what is
// drawn over what.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/lock/gesture_pwd_view.h"
#include "app/account/lock/zt_lock_pages.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// A delegate that records every report, so a test can count the errors and check each pattern and
// its length.
struct Reports : GesturePwdViewDelegate {
  std::vector<std::string> selected;  // each reported pattern
  std::vector<int64_t> lengths;
  int errors = 0;
  void onGesturePwdViewErrorSelect(GesturePwdView&) override { ++errors; }
  void onGesturePwdViewSelected(GesturePwdView&, const std::string& password, int64_t length) override {
    selected.push_back(password);
    lengths.push_back(length);
  }
};

TEST(GesturePwdViewLayout, CentresHitSquaresAndSizeFollowTheOptions) {
  ui::Driver driver;
  struct Case {
    const char* name;
    GesturePwdOptions options;
    ui::Size size;
    ui::Point one, five;
    ui::Rect hitNine;
  };
  // With the defaults the ring is 26, so circle 1 is at (26, 26), circle 5 at 115, and circle 9's
  // hit square starts at 204 - 26 = 178 and is 52 wide.
  const Case cases[] = {
      {"defaults", {}, {230, 230}, {26, 26}, {115, 115}, {178, 178, 52, 52}},
      // Rows 62 apart: 2 (25 + 1) + 10.
      {"narrow rows", {{kPwdOptionCircleVSpaceWidth, 10.0}}, {230, 176}, {26, 26}, {115, 88}, {178, 124, 52, 52}},
      // The preview's options: 1.5 for the ring and the gaps act as 1.
      {"preview", ZTModifyGesturePasswordViewController::previewOptions(""), {38, 38}, {6, 6}, {19, 19},
       {26, 26, 12, 12}},
      {"whole ones", {{kPwdOptionOutCircleR, 5.0}, {kPwdOptionOutCircleBorderWidth, 1.0},
                      {kPwdOptionCircleHSpaceWidth, 1.0}, {kPwdOptionCircleVSpaceWidth, 1.0}},
       {38, 38}, {6, 6}, {19, 19}, {26, 26, 12, 12}},
      // A value of the wrong kind takes the default.
      {"mistyped", {{kPwdOptionOutCircleR, std::string("40")}}, {230, 230}, {26, 26}, {115, 115}, {178, 178, 52, 52}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 1 by 1 frame at (10, 20) shows that setOptions resizes the view and keeps its origin.
    GesturePwdView pad(ui::Rect{10, 20, 1, 1});
    pad.setOptions(c.options);
    EXPECT_EQ(pad.getViewWidth(), c.size.width);
    EXPECT_EQ(pad.getViewHeight(), c.size.height);
    EXPECT_EQ(pad.frame(), ui::Rect(ui::Point{10, 20}, c.size)) << "sized, origin kept";
    EXPECT_EQ(pad.getPointByNumber(1), c.one);
    EXPECT_EQ(pad.getPointByNumber(5), c.five);
    EXPECT_EQ(pad.hitRectByNumber(9), c.hitNine);
    // 0 and 10 fall outside 1..9, so both give the zero point.
    EXPECT_EQ(pad.getPointByNumber(0), ui::Point{});
    EXPECT_EQ(pad.getPointByNumber(10), ui::Point{});
  }
}

// A real window at scale 2 holds a default pad at (45, 100) inside the root page, so touches reach
// the pad through the window's dispatch.
class Pad : public ::testing::Test {
 protected:
  Pad() {
    ui::Screen::configure({320, 568}, 2);
    page_ = std::make_shared<ui::ViewController>();
    window_ = std::make_shared<ui::Window>();
    ui::set_root_view_controller(*window_, page_);
    window_->make_key_and_visible();
    pad_ = std::make_shared<GesturePwdView>(ui::Rect{45, 100, 1, 1});
    pad_->setOptions({});
    pad_->setDelegate(&reports_);
    page_->view()->add_subview(pad_);
    // Lets the window show and lay out before any touch.
    driver_.advance(50);
  }
  ~Pad() override {
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
  }

  // The circle's centre converted out of the pad into the coordinates the driver's presses and
  // moves take.
  ui::Point at(int circle) { return pad_->convert_point_to(pad_->getPointByNumber(circle), nullptr); }
  // A finger down on the first circle, through the others (a few samples
  // between each two), up on the last. 0 stands for a point outside the pad.
  void draw(const std::vector<int>& circles, bool lift = true) {
    // (5, 500) lies below the pad, which spans y 100 to 330 at this origin with the default height
    // of 230.
    auto where = [&](int c) { return c == 0 ? ui::Point{5, 500} : at(c); };
    driver_.press(where(circles.front()));
    for (size_t i = 1; i < circles.size(); ++i) {
      const ui::Point a = where(circles[i - 1]), b = where(circles[i]);
      // Four samples per leg, so a leg along a row or column lands on the circle between its ends:
      // from 1 to 3, step 2 hits the centre of 2.
      for (int step = 1; step <= 4; ++step)
        driver_.move_to({a.x + (b.x - a.x) * step / 4, a.y + (b.y - a.y) * step / 4});
    }
    // With lift false the finger stays down, as the cancelling test needs.
    if (lift) driver_.release();
    driver_.settle();
  }
  // True only when no circle is joined, no digits are held and no line is left.
  bool cleared() const {
    for (int n = 1; n <= 9; ++n)
      if (pad_->isSelected(n)) return false;
    return pad_->password().empty() && pad_->linePoints().empty();
  }

  ui::Driver driver_;
  Reports reports_;
  std::shared_ptr<ui::ViewController> page_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<GesturePwdView> pad_;
};

TEST_F(Pad, DrawnPatternsReportTheirDigitsInDrawingOrder) {
  struct Case {
    const char* name;
    std::vector<int> path;
    std::string reported;  // empty: no pattern reported
    int errors;
  };
  const Case cases[] = {
      {"four circles", {1, 2, 3, 6}, "1236", 0},
      {"backwards", {9, 6, 3, 2, 1}, "96321", 0},
      // Passing over a joined circle again adds nothing.
      {"rejoined", {1, 2, 1, 5, 9, 8}, "12598", 0},
      // Along a row a finger crosses the middle circle, and joins it.
      {"across the middle", {1, 3, 9, 7}, "1236987", 0},
      {"three circles", {1, 2, 3}, "", 1},
      {"outside only", {0, 0}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no reports and a cleared pad that takes touches, because a reported
    // pattern leaves the pad refusing them.
    reports_ = Reports{};
    pad_->resetView();
    draw(c.path);
    EXPECT_EQ(reports_.errors, c.errors);
    // Cases with nothing reported: a short pattern gives one error and touching no circle gives
    // none. Both leave the pad cleared and touchable.
    if (c.reported.empty()) {
      EXPECT_TRUE(reports_.selected.empty());
      EXPECT_TRUE(cleared());
      EXPECT_TRUE(pad_->user_interaction_enabled());
      continue;
    }
    ASSERT_EQ(reports_.selected, std::vector<std::string>{c.reported});
    EXPECT_EQ(reports_.lengths, std::vector<int64_t>{static_cast<int64_t>(c.reported.size())});
    // The pattern stays on screen and the pad takes no more touches.
    EXPECT_EQ(pad_->password(), c.reported);
    ASSERT_EQ(pad_->linePoints().size(), c.reported.size());
    // The line runs through the joined centres in drawing order.
    for (size_t i = 0; i < c.reported.size(); ++i)
      EXPECT_EQ(pad_->linePoints()[i], pad_->getPointByNumber(c.reported[i] - '0'));
    EXPECT_FALSE(pad_->user_interaction_enabled());
    // A second drawing on the finished pad must not produce another report.
    draw({7, 8, 9, 6});
    EXPECT_EQ(reports_.selected.size(), 1u) << "a finished pad takes no touches";
  }
}

TEST_F(Pad, AFastMoveSkipsTheCirclesItJumpsOver) {
  // One sample per circle: from 1 straight to 3 never samples circle 2.
  driver_.press(at(1));
  for (int c : {3, 9, 7}) driver_.move_to(at(c));
  driver_.release();
  driver_.settle();
  EXPECT_EQ(reports_.selected, std::vector<std::string>{"1397"});
}

TEST_F(Pad, ACancelledTouchClearsThePadAndReportsNothing) {
  // The finger stays down, so the five circles are joined but nothing is reported yet.
  draw({1, 2, 3, 6, 9}, false);
  EXPECT_EQ(pad_->password(), "12369");
  ui::TouchDispatch::cancel_all();  // the system takes the touch away
  driver_.settle();
  EXPECT_TRUE(reports_.selected.empty());
  EXPECT_EQ(reports_.errors, 0);
  EXPECT_TRUE(cleared());
  EXPECT_TRUE(pad_->user_interaction_enabled());
  // After the cancel the pad takes touches again and reports a new pattern as usual.
  draw({3, 5, 7, 8});
  EXPECT_EQ(reports_.selected, std::vector<std::string>{"3578"});
}

TEST_F(Pad, APreviewShowsItsPatternAndTakesNoTouches) {
  // In a preview, the initial pattern joins 3, 5, 7 and 1 in that order but leaves password()
  // empty, and touches are off.
  pad_->setOptions({{kPwdOptionInitPassword, std::string("3571")}, {kPwdOptionViewCanTouched, false}});
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(pad_->isSelected(n), n == 3 || n == 5 || n == 7 || n == 1) << n;
  const std::vector<ui::Point> line = {pad_->getPointByNumber(3), pad_->getPointByNumber(5),
                                       pad_->getPointByNumber(7), pad_->getPointByNumber(1)};
  EXPECT_EQ(pad_->linePoints(), line);
  EXPECT_TRUE(pad_->password().empty());
  // The pad refuses these touches, so the joined circles and the line stay as they were.
  draw({2, 4, 6, 8, 9});
  EXPECT_TRUE(reports_.selected.empty());
  EXPECT_EQ(pad_->linePoints(), line);
  // Laid out again with an empty pattern it shows nothing joined.
  pad_->setOptions({{kPwdOptionInitPassword, std::string()}, {kPwdOptionViewCanTouched, false}});
  EXPECT_TRUE(cleared());
}

TEST_F(Pad, TheLineRunsUnderTheCircles) {
  // Four circles meet the minimum, so the pattern is reported and stays drawn for the render.
  draw({1, 2, 5, 4});
  ASSERT_EQ(reports_.selected.size(), 1u);
  const ui::Image img = driver_.render(pad_.get());
  // The screen scale is 2, so each point coordinate is converted to pixels of the rendered image.
  auto px = [&](double x, double y) { return img.pixel(ui::Screen::to_pixels(x), ui::Screen::to_pixels(y)); };
  auto near = [](ui::Color a, ui::Color b) {
    return std::abs(a.r - b.r) < 0.04 && std::abs(a.g - b.g) < 0.04 && std::abs(a.b - b.b) < 0.04;
  };
  const ui::Color blue{72 / 255.0, 162 / 255.0, 1, 1}, face{74 / 255.0, 89 / 255.0, 105 / 255.0, 1};
  const ui::Point one = pad_->getPointByNumber(1), two = pad_->getPointByNumber(2);
  // With radius 25 and border 1: 15 right of circle 1 lies inside its face, over the line to 2,
  // and 25.5 above a centre lies in the ring. Halfway between 1 and 2, x = (26 + 89) / 2 = 57.5
  // falls between the ring edges at 52 and 63, where only the line shows.
  struct Probe {
    const char* what;
    ui::Point p;
    ui::Color colour;
  } probes[] = {
      {"dot of a joined circle", one, blue},
      {"face over the line", {one.x + 15, one.y}, face},
      {"ring of a joined circle", {one.x, one.y - 25.5}, blue},
      {"line between circles", {(one.x + two.x) / 2, one.y}, blue},
      {"ring of a free circle", {pad_->getPointByNumber(9).x, pad_->getPointByNumber(9).y - 25.5}, ui::Color::white()},
      {"face of a free circle", pad_->getPointByNumber(9), face},
  };
  for (const Probe& p : probes) {
    const ui::Color c = px(p.p.x, p.p.y);
    EXPECT_TRUE(near(c, p.colour)) << p.what << ": " << c.r * 255 << "/" << c.g * 255 << "/" << c.b * 255;
  }
}

}  // namespace
}  // namespace pelora::app
