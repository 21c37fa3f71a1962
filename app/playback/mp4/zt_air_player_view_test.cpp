// The zoomable picture view under a private Xvfb (real OpenGL through
// Mesa): gestures driven through the window's touch dispatch (the
// two-level pinch, re-centring, the pan that follows the finger inside the
// picture), read from the renderer's texture window; and a clip of three
// colour bands played by the local player, zoomed and panned to both ends.
#include "app/playback/mp4/zt_air_player_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "app/playback/mp4/testing/mp4_clips.h"
#include "app/playback/mp4/zt_mp4_model.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// The part of the picture on screen, as fractions: left, right, top, bottom.
struct Shown {
  double left, right, top, bottom;
};
constexpr Shown kWhole{0, 1, 0, 1};
constexpr Shown kMiddle{1 / 6.0, 5 / 6.0, 1 / 6.0, 5 / 6.0};

class AirPlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto* server = &media::testing::Xvfb::shared();
    ok_ = server->ok();
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "Xvfb did not start";
  }
  AirPlayer() {
    ui::Screen::configure({320, 568}, 2);
    window_ = std::make_shared<ui::Window>();
    window_->set_root_view(std::make_shared<ui::View>());
    window_->make_key_and_visible();
    view_ = std::make_shared<ZTAirPlayerView>(ui::Rect{10, 20, 300, 150});
    window_->root_view()->add_subview(view_);
    view_->setPanGestureRecognizersWithIsRecord(true);
  }
  ui::Point centre() const {
    return view_->convert_point_to({view_->bounds().width() / 2, view_->bounds().height() / 2}, nullptr);
  }
  // Two fingers on a horizontal line through the centre, `distances[0]`
  // apart when they come down; the right one then moves to each next
  // distance (one finger, so every event has exactly that distance).
  void pinch(const std::vector<double>& distances) {
    const ui::Point c = centre();
    const double left = c.x - distances[0] / 2;
    ui::TouchDispatch::down(*window_, 1, {left, c.y});
    ui::TouchDispatch::down(*window_, 2, {left + distances[0], c.y});
    for (size_t i = 1; i < distances.size(); ++i) {
      ui::TouchDispatch::move(2, {left + distances[i], c.y});
      driver_.advance(16);
    }
    ui::TouchDispatch::up(2, {left + distances.back(), c.y});
    ui::TouchDispatch::up(1, {left, c.y});
    driver_.settle();
  }
  void pan(double dx, double dy) {
    const ui::Point c = centre();
    driver_.pan(c, {c.x + dx, c.y + dy}, 20);
  }
  void expectShown(const Shown& want) const {
    const auto v = view_->coordVertices();
    EXPECT_NEAR(v[0], want.left, 1e-4);
    EXPECT_NEAR(v[2], want.right, 1e-4);
    EXPECT_NEAR(v[1], want.top, 1e-4);
    EXPECT_NEAR(v[5], want.bottom, 1e-4);
  }

  static inline bool ok_ = false;
  // Made once Xvfb runs, so the application connects to it.
  struct Started {
    Started() { ui::Application::ensure_headless(); }
  } started_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTAirPlayerView> view_;
};

TEST_F(AirPlayer, PinchTogglesTwoLevelsAndAlwaysRecentres) {
  struct Step {
    const char* name;
    std::vector<double> distances;
    float level;
    Shown shown;
  } steps[] = {
      // Begins at 106; its only change is exactly 1.
      {"exactly 1 before any level", {100, 106, 100}, 0.0f, kWhole},
      {"spread to 1.2", {100, 110, 120}, 1.5f, kMiddle},
      {"exactly 1 keeps the level", {100, 94, 100}, 1.5f, kMiddle},
      {"close to 0.8", {100, 90, 80}, 1.0f, kWhole},
      {"spread far", {100, 200, 300}, 1.5f, kMiddle},
  };
  EXPECT_EQ(view_->recordScale(), 0.0f);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    pinch(s.distances);
    EXPECT_EQ(view_->recordScale(), s.level);
    EXPECT_FALSE(ZTAirPlayerView::pinchInProgress());
    expectShown(s.shown);
  }
  // A pan moved the picture; the next pinch, even one of exactly 1, re-centres it.
  pan(60, 0);
  EXPECT_NE(view_->coordVertices()[0], kMiddle.left);
  pinch({100, 94, 100});
  EXPECT_EQ(view_->recordCenterPoint(), (ui::Point{225, 112.5}));
  expectShown(kMiddle);
}

TEST_F(AirPlayer, PanFollowsTheFingerInsideThePictureAtTheLargerLevelOnly) {
  // 300 x 150 at 1.5: one point of finger is 1/450 of the picture's width
  // and 1/225 of its height. The pan begins after 10 points; the rest counts.
  struct Case {
    const char* name;
    std::vector<double> pinchFirst;  // empty: no pinch
    double dx, dy;
    float level;
    Shown shown;
  } cases[] = {
      {"before any pinch", {}, 60, 0, 0.0f, kWhole},
      {"at the whole picture", {100, 90, 80}, 60, 0, 1.0f, kWhole},
      {"right by 40", {100, 110, 120}, 40, 0, 1.5f,
       {1 / 6.0 - 30 / 450.0, 5 / 6.0 - 30 / 450.0, 1 / 6.0, 5 / 6.0}},
      {"up by 40", {100, 110, 120}, 0, -40, 1.5f, {1 / 6.0, 5 / 6.0, 1 / 6.0 + 30 / 225.0, 5 / 6.0 + 30 / 225.0}},
      {"past the right edge", {100, 110, 120}, 250, 0, 1.5f, {0, 2 / 3.0, 1 / 6.0, 5 / 6.0}},
      {"past the left edge", {100, 110, 120}, -250, 0, 1.5f, {1 / 3.0, 1, 1 / 6.0, 5 / 6.0}},
      {"past the bottom right corner", {100, 110, 120}, 250, 150, 1.5f, {0, 2 / 3.0, 0, 2 / 3.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->remove_from_superview();
    view_ = std::make_shared<ZTAirPlayerView>(ui::Rect{10, 20, 300, 150});
    window_->root_view()->add_subview(view_);
    view_->setPanGestureRecognizersWithIsRecord(true);
    if (!c.pinchFirst.empty()) pinch(c.pinchFirst);
    pan(c.dx, c.dy);
    EXPECT_EQ(view_->recordScale(), c.level);
    expectShown(c.shown);
  }
}

TEST_F(AirPlayer, GesturesAreThereOnlyWhenAskedFor) {
  EXPECT_EQ(view_->gesture_recognizers().size(), 2u);
  view_->setPanGestureRecognizersWithIsRecord(true);
  EXPECT_EQ(view_->gesture_recognizers().size(), 2u) << "asking twice attaches no second pair";
  view_->setPanGestureRecognizersWithIsRecord(false);
  EXPECT_TRUE(view_->gesture_recognizers().empty());
  EXPECT_EQ(view_->pan(), nullptr);
  pinch({100, 110, 120});
  EXPECT_EQ(view_->recordScale(), 0.0f);
  expectShown(kWhole);
  ZTAirPlayerView fresh(ui::Rect{0, 0, 10, 10});
  EXPECT_TRUE(fresh.gesture_recognizers().empty()) << "made without gestures";
}

// Red, green and blue bands, 80 pixels each, played by the local player
// and drawn as the page does (the holder's planes back to back). At 1.5 the
// view shows two thirds of the picture: at the pan's right end the left and
// middle bands, at its left end the middle and right ones.
TEST_F(AirPlayer, AZoomedClipShowsTwoOfItsThreeBandsAtEachEndOfThePan) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  pelora::testing::TempDir dir;
  const std::string clip = dir.file("bands.mp4");
  ASSERT_TRUE(mp4clips::bandsClip(clip, 240, 120, 25, 2.0));
  SNPlayer_Init();
  auto model = ZTMp4Model::init();
  ASSERT_EQ(model->openFile(clip), 1);
  ASSERT_EQ(model->play(true), 1);
  for (int i = 0; i < 50 && !model->PlayData().hasVideoData; ++i)
    ASSERT_TRUE(mp4clips::stepClock(driver_.clock(), 20, 2));
  std::vector<uint8_t> frame;
  int w = 0, h = 0;
  ASSERT_TRUE(model->PlayData().readPicture([&](const ZTYUVPicture& p) {
    w = p.width;
    h = p.height;
    const size_t y = static_cast<size_t>(w) * h, c = y / 4;
    frame.resize(y + 2 * c);
    std::memcpy(frame.data(), p.y, y);
    std::memcpy(frame.data() + y, p.u, c);
    std::memcpy(frame.data() + y + c, p.v, c);
  }));
  ASSERT_EQ(w, 240);
  ASSERT_EQ(h, 120);
  mp4clips::withClockRunning(driver_.clock(), [&] { EXPECT_EQ(model->closeFile(), 1); });

  // One point per pixel, the picture 1:1 inside the one-pixel border.
  ui::Screen::configure({320, 568}, 1);
  view_->remove_from_superview();
  view_ = std::make_shared<ZTAirPlayerView>(ui::Rect{20, 40, 242, 122});
  window_->root_view()->add_subview(view_);
  view_->setPanGestureRecognizersWithIsRecord(true);
  (void)view_->read_pixels();  // the context and the set-up
  ASSERT_TRUE(view_->setUpDone());
  ASSERT_FALSE(view_->setUpFailed());
  // The bands seen along the middle row.
  auto bands = [&] {
    view_->displayYUV420pData(frame.data(), w, h);
    const ui::Image img = view_->read_pixels();
    std::set<char> seen;
    for (int x = 1; x < img.pixel_width() - 1; ++x) {
      const ui::Color c = img.pixel(x, img.pixel_height() / 2);
      if (c.r > 0.75 && c.g < 0.3 && c.b < 0.3) seen.insert('r');
      else if (c.g > 0.75 && c.r < 0.3 && c.b < 0.3) seen.insert('g');
      else if (c.b > 0.75 && c.r < 0.3 && c.g < 0.3) seen.insert('b');
    }
    return seen;
  };
  EXPECT_EQ(bands(), (std::set<char>{'r', 'g', 'b'}));
  driver_.pinch(view_.get(), 1.2);
  ASSERT_EQ(view_->recordScale(), 1.5f);
  EXPECT_EQ(bands(), (std::set<char>{'r', 'g', 'b'})) << "the middle two thirds touch all three";
  pan(400, 0);
  EXPECT_EQ(bands(), (std::set<char>{'r', 'g'})) << "right end of the pan";
  pan(-400, 0);
  EXPECT_EQ(bands(), (std::set<char>{'g', 'b'})) << "left end of the pan";
}

}  // namespace
}  // namespace pelora::app

