// The time line: what it draws at the three scales (recorded through a
// painter of the test's own and checked in real pixels), its spans and clip
// bar, pans from the test driver turned into delegate calls, and rescaling.
#include "app/playback/timeline/zt_time_line_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/testing/driver.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/painter.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// What a redraw asked of the painter.
struct Recorded : ui::Painter {
  struct Line {
    ui::Point a, b;
    ui::Color c;
  };
  struct Text {
    ui::Rect r;
    std::string s;
  };
  struct Fill {
    ui::Rect r;
    ui::Color c;
  };
  std::vector<Line> lines;
  std::vector<Text> texts;
  std::vector<Fill> fills;
  void fill_rect(const ui::Rect& r, ui::Color c) override { fills.push_back({r, c}); }
  void stroke_rect(const ui::Rect&, ui::Color, double) override { ADD_FAILURE() << "no outlines on the ruler"; }
  void fill_ellipse(const ui::Rect&, ui::Color) override { ADD_FAILURE() << "no ellipses on the ruler"; }
  void line(ui::Point a, ui::Point b, ui::Color c, double) override { lines.push_back({a, b, c}); }
  void text(const ui::Rect& r, const std::string& s, const ui::Font&, ui::Color, ui::TextAlignment) override {
    texts.push_back({r, s});
  }
  void image(const ui::Rect&, const ui::Image&) override { ADD_FAILURE() << "no images on the ruler"; }
};

struct Reports : ZTTimeLineViewDelegate {
  struct Event {
    char kind;  // 'o' offset, 'd' drag
    double value;
    int state;
  };
  std::vector<Event> events;
  void timeLineDrag(ZTTimeLineView&, double increment, int state) override { events.push_back({'d', increment, state}); }
  void timeLineOffset(ZTTimeLineView&, double xOffset) override { events.push_back({'o', xOffset, 0}); }
  std::vector<Event> drags() const {
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.kind == 'd') out.push_back(e);
    return out;
  }
};

class TimeLine : public ::testing::Test {
 protected:
  TimeLine() {
    ui::Screen::configure({320, 568}, 2);
    window_ = std::make_shared<ui::Window>();
    window_->set_root_view(std::make_shared<ui::View>());
    window_->make_key_and_visible();
    // A white band behind the clear time line, as the screen puts one.
    band_ = std::make_shared<ui::View>(ui::Rect{0, 100, 320, 63});
    band_->set_background_color(ui::Color::white());
    window_->root_view()->add_subview(band_);
    view_ = std::make_shared<ZTTimeLineView>(ui::Rect{0, 0, 320, 63});
    band_->add_subview(view_);
    view_->setDelegate(&reports_);
  }
  Recorded redraw() const {
    Recorded r;
    view_->drawRect(r, view_->bounds());
    return r;
  }

  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::View> band_;
  std::shared_ptr<ZTTimeLineView> view_;
  Reports reports_;
};

TEST_F(TimeLine, StartsAtTheReferenceWithAnEighthOfTheScreenPerInterval) {
  EXPECT_EQ(view_->halfHourWidth(), 40);
  EXPECT_EQ(view_->intervalHalfHour(), 40);
  EXPECT_EQ(view_->referenceX(), 160);
  EXPECT_EQ(view_->xOffset(), 0);
  EXPECT_TRUE(view_->videoRecordList().empty());
  EXPECT_FALSE(view_->isClipRecord());
  ZTTimeLineView bare;
  EXPECT_EQ(bare.delegate(), nullptr);
  EXPECT_EQ(bare.font(), ui::Font::system(10));
}

// Interval 40, reference line at 160: tick n lies at 160 + xOffset + 40 n.
TEST_F(TimeLine, TicksAndLabelsAcrossMidnightAtEveryScale) {
  struct Label {
    double x;
    const char* text;
  };
  struct Case {
    const char* name;
    int scale;
    double xOffset;
    std::vector<Label> labels;  // every major tick, left to right
  } cases[] = {
      // The anchor 21 intervals off the left edge: ticks 21..29 fill the view.
      {"60, anchor far left", 60, -1000, {{40, "22:00"}, {120, "0:00"}, {200, "2:00"}, {280, "4:00"}}},
      // The anchor 3 h off the right edge: the day before.
      {"60, anchor off right", 60, 280, {{40, "14:00"}, {120, "16:00"}, {200, "18:00"}, {280, "20:00"}}},
      // Both edges hold a tick, both drawn.
      {"30 around the anchor", 30, 0, {{0, "22:00"}, {80, "23:00"}, {160, "0:00"}, {240, "1:00"}, {320, "2:00"}}},
      {"30, a day back", 30, 1920 + 20, {{20, "22:00"}, {100, "23:00"}, {180, "0:00"}, {260, "1:00"}}},
      {"5 into the next day", 5, -160 - 284 * 40,
       {{0, "23:40"}, {80, "23:50"}, {160, "0:00"}, {240, "0:10"}, {320, "0:20"}}},
      {"5 into the day before", 5, -160 + 292 * 40 + 0.5,
       {{0.5, "23:40"}, {80.5, "23:50"}, {160.5, "0:00"}, {240.5, "0:10"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->setGradutionState(c.scale);
    view_->setXOffset(c.xOffset);
    const Recorded r = redraw();
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0].a, (ui::Point{0, 2}));
    EXPECT_EQ(r.lines[0].b, (ui::Point{320, 2}));
    // Ticks every 40 points across the whole view, long ones at the labels.
    const double first = std::fmod(std::fmod(160 + c.xOffset, 40) + 40, 40);
    std::vector<double> tickXs, majorXs;
    for (size_t i = 1; i < r.lines.size(); ++i) {
      const auto& l = r.lines[i];
      EXPECT_EQ(l.a.x, l.b.x);
      EXPECT_EQ(l.a.y, 2);
      EXPECT_TRUE(l.b.y == 12 || l.b.y == 7) << l.b.y;
      EXPECT_EQ(l.c, ZTTimeLineView::lineAndTextColer());
      tickXs.push_back(l.a.x);
      if (l.b.y == 12) majorXs.push_back(l.a.x);
    }
    std::vector<double> want;
    for (double x = first; x <= 320; x += 40) want.push_back(x);
    EXPECT_EQ(tickXs, want);
    ASSERT_EQ(r.texts.size(), c.labels.size());
    ASSERT_EQ(majorXs.size(), c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(majorXs[i], c.labels[i].x);
      EXPECT_EQ(r.texts[i].s, c.labels[i].text);
      EXPECT_EQ(r.texts[i].r.origin, (ui::Point{c.labels[i].x + 3, 6}));
    }
  }
}

TEST_F(TimeLine, SpansAndTheClipBarLieWhereTheirMomentsAre) {
  const double top = view_->barTop();
  const double labelHeight = view_->font().measure("09:00").height;
  EXPECT_EQ(top, labelHeight + 13);
  struct Case {
    const char* name;
    double xOffset;
    std::vector<double> list;
    bool clip;
    double clipStart;
    std::vector<ui::Rect> spans;  // blue, in list order
    std::vector<ui::Rect> clipBar;
  } cases[] = {
      {"no list, no bar", -100, {}, false, 0, {}, {}},
      {"pairs at R + xOffset - start", -100, {-30, 50, -200, 20}, false, 0,
       {{90, top, 50, 30}, {260, top, 20, 30}}, {}},
      {"a last number alone is left out", -100, {-30, 50, 7}, false, 0, {{90, top, 50, 30}}, {}},
      {"clip just begun", -100, {}, true, -100, {}, {{160, top, 0, 30}}},
      {"clip while playing on", -160, {}, true, -100, {}, {{100, top, 60, 30}}},
      {"clip after a drag right past its start", -60, {}, true, -100, {}, {{160, top, 40, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->setXOffset(c.xOffset);
    view_->videoRecordList() = c.list;
    view_->setClipRecordStart(c.clipStart);
    view_->setIsClipRecord(c.clip);
    const Recorded r = redraw();
    std::vector<ui::Rect> spans, clip;
    for (const auto& f : r.fills) {
      if (f.c == ZTTimeLineView::rectFillColor()) spans.push_back(f.r);
      else if (f.c == ZTTimeLineView::clipRecordColor()) clip.push_back(f.r);
      else ADD_FAILURE() << "a fill of another colour";
    }
    EXPECT_EQ(spans, c.spans);
    EXPECT_EQ(clip, c.clipBar);
  }
}

// The ruler in real pixels at two pixels per point.
TEST_F(TimeLine, RenderedTicksLabelsAndSpansHaveTheirColours) {
  view_->setGradutionState(60);
  view_->setXOffset(-1000);  // 22:00 at x 40, a minor tick at 80
  view_->videoRecordList() = {-1030, 50};  // a span over x 190..240
  view_->set_needs_display();
  driver_.settle();
  const ui::Image img = driver_.render(band_.get());
  ASSERT_EQ(img.pixel_width(), 640);
  ASSERT_EQ(img.pixel_height(), 126);
  auto rgb = [&](double xPt, double yPt) {
    const ui::Color c = img.pixel(static_cast<int>(xPt * 2), static_cast<int>(yPt * 2));
    return std::vector<long>{std::lround(c.r * 255), std::lround(c.g * 255), std::lround(c.b * 255)};
  };
  const std::vector<long> ink{34, 34, 34}, blue{74, 150, 229}, white{255, 255, 255};
  for (double y = 2; y < 12; y += 0.5) {
    SCOPED_TRACE(y);
    EXPECT_EQ(rgb(39.75, y), ink) << "major tick";
    EXPECT_EQ(rgb(40.25, y), ink) << "major tick";
  }
  EXPECT_EQ(rgb(40.25, 13), white) << "below the major tick";
  EXPECT_EQ(rgb(80.25, 6.5), ink) << "minor tick";
  EXPECT_EQ(rgb(80.25, 8.5), white) << "below the minor tick";
  EXPECT_EQ(rgb(100, 2.25), ink) << "base line";
  // The label right of its tick has ink; the view left of the tick has none.
  bool labelInk = false;
  for (double x = 43; x < 70 && !labelInk; x += 0.5)
    for (double y = 6; y < 6 + view_->font().measure("22:00").height && !labelInk; y += 0.5)
      labelInk = rgb(x, y)[0] < 128;
  EXPECT_TRUE(labelInk);
  const double top = view_->barTop();
  EXPECT_EQ(rgb(215, top + 15), blue);
  EXPECT_EQ(rgb(189, top + 15), white) << "left of the span";
  EXPECT_EQ(rgb(241, top + 15), white) << "right of the span";
  EXPECT_EQ(rgb(215, top + 31), white) << "under the bar";
}

// Pans from the driver: every began and changed event moves the ruler by
// the movement since the previous event and reports the offset, then that
// movement; the end reports the remainder and moves nothing.
TEST_F(TimeLine, PansReportEachMovementOnceAndEndWithTheRemainder) {
  view_->setXOffset(-100);
  view_->setClipRecordStart(-100);
  view_->setIsClipRecord(true);
  reports_.events.clear();
  const ui::Point from = view_->convert_point_to({100, 30}, nullptr);
  driver_.press(from);
  for (int i = 1; i <= 6; ++i) {
    driver_.move_to({from.x + 7 * i, from.y + i});
    driver_.advance(16);
  }
  // The finger lifts 3 points further on than its last move.
  ui::TouchDispatch::up(0, {from.x + 45, from.y + 6});
  driver_.settle();
  const auto drags = reports_.drags();
  ASSERT_GE(drags.size(), 3u);
  EXPECT_EQ(drags.front().state, 1);
  EXPECT_EQ(drags.back().state, 3);
  EXPECT_EQ(drags.back().value, 3) << "the end carries the remainder";
  double moved = 0;
  for (size_t i = 0; i + 1 < drags.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(drags[i].state, 2);
    }
    EXPECT_EQ(drags[i].value, i == 0 ? 14 : 7) << "movement since the previous event only";
    moved += drags[i].value;
  }
  EXPECT_EQ(moved, 42);
  EXPECT_EQ(view_->xOffset(), -100 + 42) << "the end moves nothing";
  // Each moving event: the offset first, then the drag.
  double offset = -100;
  size_t d = 0;
  for (size_t i = 0; i < reports_.events.size(); ++i) {
    const auto& e = reports_.events[i];
    if (e.kind == 'o') {
      offset += drags[d].value;
      EXPECT_EQ(e.value, offset);
      ASSERT_LT(i + 1, reports_.events.size());
      EXPECT_EQ(reports_.events[i + 1].kind, 'd');
    } else {
      ++d;
    }
  }
  EXPECT_EQ(d, drags.size());
  // A drag to the right moved the clip bar to the right of the line.
  const Recorded r = redraw();
  ASSERT_EQ(r.fills.size(), 1u);
  EXPECT_EQ(r.fills[0].r.x(), 160);
  EXPECT_EQ(r.fills[0].r.width(), 42);
}

TEST_F(TimeLine, ACancelledPanEndsTheDragWithItsRemainder) {
  const ui::Point from = view_->convert_point_to({200, 30}, nullptr);
  driver_.press(from);
  driver_.move_to({from.x - 12, from.y});
  driver_.move_to({from.x - 20, from.y});
  ui::TouchDispatch::cancel_all();
  driver_.settle();
  const auto drags = reports_.drags();
  ASSERT_EQ(drags.size(), 3u);
  EXPECT_EQ(drags[0].state, 1);
  EXPECT_EQ(drags[0].value, -12);
  EXPECT_EQ(drags[1].state, 2);
  EXPECT_EQ(drags[1].value, -8);
  EXPECT_EQ(drags[2].state, 3);
  EXPECT_EQ(drags[2].value, 0);
  EXPECT_EQ(view_->xOffset(), -20);
}

TEST_F(TimeLine, RescalingKeepsEveryMomentAndTellsTheNewOffset) {
  view_->setHalfHourWidth(40);
  view_->setXOffset(-1234);
  view_->videoRecordList() = {-30, 50, 100, 12.5};
  view_->setClipRecordStart(-1300);
  reports_.events.clear();
  view_->setHalfHourWidth(40);
  EXPECT_TRUE(reports_.events.empty()) << "the same width changes nothing";
  EXPECT_EQ(view_->xOffset(), -1234);

  // Seconds under the line at scale 60: -xOffset / (interval / 3600).
  auto momentUnderLine = [&] { return -view_->xOffset() / (view_->halfHourWidth() / 3600); };
  const double before = momentUnderLine();
  view_->setHalfHourWidth(80);
  EXPECT_EQ(view_->halfHourWidth(), 80);
  EXPECT_EQ(view_->intervalHalfHour(), 80);
  EXPECT_EQ(view_->referenceX(), 320);
  EXPECT_EQ(view_->xOffset(), -2468);
  EXPECT_EQ(momentUnderLine(), before);
  EXPECT_EQ(view_->videoRecordList(), (std::vector<double>{-60, 100, 200, 25}));
  EXPECT_EQ(view_->clipRecordStart(), -2600);
  ASSERT_EQ(reports_.events.size(), 1u);
  EXPECT_EQ(reports_.events[0].kind, 'o');
  EXPECT_EQ(reports_.events[0].value, -2468);

  // A new scale alone rescales nothing: the owner recomputes.
  view_->setGradutionState(5);
  EXPECT_EQ(view_->xOffset(), -2468);
  EXPECT_EQ(view_->videoRecordList(), (std::vector<double>{-60, 100, 200, 25}));
}

TEST_F(TimeLine, SettingTheOffsetAlwaysTells) {
  view_->setXOffset(5);
  view_->setXOffset(5);
  ASSERT_EQ(reports_.events.size(), 2u);
  EXPECT_EQ(reports_.events[1].value, 5);
}

}  // namespace
}  // namespace pelora::app
