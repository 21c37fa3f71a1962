/*
 * Tests WToast and the KLOR front-ends on a 320 by 568 screen through a UI driver. The tests check
 * frames per text and orientation, the fade timeline, taps passing through, the replacement of a
 * showing toast, window choice under the loading indicator, and hops from worker threads. TearDown
 * returns the screen to portrait so a landscape case does not leak into the next test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/foundation/toast/klor_toast.h"
#include "app/foundation/toast/w_toast.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Screen::configure(ui::Size{320, 568}, 1);
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  void TearDown() override { ui::Screen::set_orientation(ui::Orientation::Portrait); }
  // Counts only WToast children of the test window; a toast placed in another window would not
  // appear here.
  std::vector<WToast*> toasts() {
    std::vector<WToast*> out;
    for (const auto& v : window->subviews())
      if (auto* t = dynamic_cast<WToast*>(v.get())) out.push_back(t);
    return out;
  }
  ui::Driver driver;
  std::shared_ptr<ui::Window> window;
};

// Width is the short side less 20 in portrait (300) and the long side less 20 in landscape (548).
// Empty or one-line text gets the 38 minimum and four lines give 88. The box sits 15+44 = 59 above
// the bottom, or 59 from the top when upside down; in landscape the bottom is the short side, 320.
TEST_F(ToastTest, FramesFollowTheTextAndTheOrientation) {
  struct Case {
    std::string text;
    ui::Orientation orientation;
    ui::Rect frame;
  } cases[] = {
      {"", ui::Orientation::Portrait, {{10, 568 - 38 - 59}, {300, 38}}},
      {"\u8fde\u63a5\u5931\u8d25", ui::Orientation::Portrait, {{10, 568 - 38 - 59}, {300, 38}}},
      {"a\nb\nc\nd", ui::Orientation::Portrait, {{10, 568 - 88 - 59}, {300, 88}}},
      {"a\nb\nc\nd", ui::Orientation::PortraitUpsideDown, {{10, 59}, {300, 88}}},
      {"", ui::Orientation::LandscapeLeft, {{10, 320 - 38 - 59}, {548, 38}}},
      {"a\nb\nc\nd", ui::Orientation::LandscapeRight, {{10, 320 - 88 - 59}, {548, 88}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(static_cast<int>(c.orientation)));
    ui::Screen::set_orientation(c.orientation);
    WToast::showWithTextDuration(c.text, 1);
    ASSERT_FALSE(toasts().empty());
    WToast* t = toasts().back();
    EXPECT_EQ(t->frame().origin.x, c.frame.origin.x);
    EXPECT_EQ(t->frame().origin.y, c.frame.origin.y);
    EXPECT_EQ(t->frame().size.width, c.frame.size.width);
    EXPECT_EQ(t->frame().size.height, c.frame.size.height);
    EXPECT_FALSE(t->user_interaction_enabled());
    ASSERT_EQ(t->subviews().size(), 1u);
    EXPECT_EQ(t->subviews()[0]->frame().size.height, c.frame.size.height);  // the label fills it
  }
  // Long text wraps at the toast's width less the margins.
  ui::Screen::set_orientation(ui::Orientation::Portrait);
  // Eighty words cannot fit in four lines of the 280-wide wrap (300 less 20), so the height
  // exceeds 88. createWithText does not show the toast, so alpha keeps its initial 0.
  std::string words;
  for (int i = 0; i < 80; ++i) words += "word ";
  auto longToast = WToast::createWithText(words);
  EXPECT_EQ(longToast->alpha(), 0);  // created transparent
  EXPECT_GT(longToast->frame().size.height, 88);
}

TEST_F(ToastTest, LivesFadeInDurationFadeOutAndLetsTapsThrough) {
  // The button sits under the toast and still gets the tap, because WToast disables user
  // interaction.
  auto button = std::make_shared<ui::Button>();
  button->set_frame({{0, 400}, {320, 168}});
  int taps = 0;
  button->add_target(ui::ControlEvent::TouchUpInside, [&](ui::Control&) { ++taps; });
  window->add_subview(button);

  KLORToast::showErrorWithText("\u51fa\u9519\u4e86");
  ASSERT_EQ(toasts().size(), 1u);
  WToast* t = toasts().front();
  EXPECT_EQ(t->duration(), 3);
  driver.advance(200);
  EXPECT_EQ(t->alpha(), 1);

  const ui::Rect f = t->frame();
  driver.tap_at({f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2});
  EXPECT_EQ(taps, 1);

  // Counting the earlier 200 ms, the toast is still fading at 3900 ms and has been removed by 4050
  // ms.
  driver.advance(3000 + 700);
  EXPECT_EQ(toasts().size(), 1u);  // still fading out
  driver.advance(150);
  EXPECT_TRUE(toasts().empty());
}

// "Speaker on" over "Recording saved": two boxes at one place, neither text
// legible. The later message takes the earlier one's place, for its whole time.
TEST_F(ToastTest, ALaterToastTakesThePlaceOfOneStillShowing) {
  // The second toast, shown at 1000 ms, removes the first through present.
  KLORToast::showWithText("Recording saved");
  driver.advance(1000);
  KLORToast::showWithText("Speaker on");
  driver.advance(200);
  ASSERT_EQ(toasts().size(), 1u);
  auto* label = dynamic_cast<ui::Label*>(toasts().front()->subviews().at(0).get());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Speaker on");
  EXPECT_EQ(toasts().front()->alpha(), 1);
  // The first one's hide, due now, leaves the second alone.
  driver.advance(2900);
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts().front()->alpha(), 1);
  driver.advance(800 + 150);
  EXPECT_TRUE(toasts().empty());
}

// mainWindow prefers a visible window at or below normal level, so the toast is counted in the
// test window and stays after dismiss.
TEST_F(ToastTest, AToastShownWhileTheLoadingIndicatorIsUpOutlivesIt) {
  // Pages toast a result and hide the indicator in one go.
  KLORProgressHUD::showLoading();
  KLORToast::showWithText("done");
  KLORProgressHUD::dismiss();
  driver.advance(1000);
  ASSERT_EQ(toasts().size(), 1u) << "in the app's window, not the indicator's";
  EXPECT_EQ(toasts().front()->alpha(), 1);
}

// With duration 0 the hide timer fires right after the fade-in, so by 1050 ms the fade-out has
// also finished.
TEST_F(ToastTest, ZeroDurationFadesOutRightAfterFadingIn) {
  WToast::showWithTextDuration("x", 0);
  driver.advance(200 + 850);
  EXPECT_TRUE(toasts().empty());
}

TEST_F(ToastTest, CallsFromOtherThreadsAreHoppedToTheMainQueue) {
  // On the worker, runOnMainThread posts instead of running, so nothing exists until driver.settle
  // drains the main queue.
  std::thread worker([] {
    KLORToast::showWarnWithText("from a worker");
    KLORProgressHUD::showLoadingWithMessage("loading");
  });
  worker.join();
  EXPECT_TRUE(toasts().empty());  // nothing drawn on the worker
  driver.settle();
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(ui::ProgressHud::state(), ui::ProgressHud::State::Loading);
  EXPECT_EQ(ui::ProgressHud::status(), "loading");

  // On the test's main thread this runs inline, so the state is Success at once; the indicator is
  // gone 1300 ms later.
  KLORProgressHUD::dismissWithSuccessMessage("done");
  EXPECT_EQ(ui::ProgressHud::state(), ui::ProgressHud::State::Success);
  driver.advance(1000 + 300);
  EXPECT_FALSE(ui::ProgressHud::visible());
}

}  // namespace
}  // namespace pelora::app
