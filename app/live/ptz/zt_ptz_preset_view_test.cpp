/*
 * Drives the preset picker and the PTZ panels through the UI test driver on a 320 x 568 screen at
 * scale 1. A fixture shows an instanceView picker in a window with a recording delegate. It checks
 * that rows chosen by selection, wheel or arrow keys reach the delegate as one number on OK, that
 * cancel reports alone, and that texts, colours and layout follow the frame. Two tests without the
 * fixture lay out the tool bar and strip and compare the strip's rendered background corners with
 * the icon picture.
 */
#include "app/live/ptz/zt_ptz_preset_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/live/ptz/zt_ptz_panels.h"
#include "common/testing/test_support.h"
#include "platform/media/icons/icons.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// Records every number and cancel it hears, in order.
struct Chosen : ZTPTZPresetViewDelegate {
  std::vector<int64_t> numbers;
  int cancels = 0;
  void getPresetWithNumber(int64_t n) override { numbers.push_back(n); }
  void ptzCancelBtnClicked() override { ++cancels; }
};

class PresetPicker : public ::testing::Test {
 protected:
  // The members are made before this body runs. The picker holds chosen only weakly, so resetting
  // chosen leaves the picker with no delegate.
  PresetPicker() {
    ui::Screen::configure({320, 568}, 1);
    window->make_key_and_visible();
    picker->set_frame(ui::Rect(60, 100, 200, 280));
    window->add_subview(picker);
    picker->delegate = chosen;
    driver.settle();
  }
  ui::Driver driver;
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
  std::shared_ptr<ZTPTZPresetView> picker = ZTPTZPresetView::instanceView();
  std::shared_ptr<Chosen> chosen = std::make_shared<Chosen>();
};

TEST_F(PresetPicker, ThreeDigitWheelsReadAsOneNumberOnOk) {
  ASSERT_EQ(picker->pickerView->number_of_components(), 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(picker->number_of_rows(*picker->pickerView, c), 10);
    EXPECT_EQ(picker->title_for_row(*picker->pickerView, 7, c), "7");
  }
  struct Case {
    int a, b, c;
    int64_t want;
  } cases[] = {{0, 4, 2, 42}, {0, 0, 0, 0}, {9, 9, 9, 999}, {1, 0, 0, 100}, {0, 0, 7, 7}};
  for (const auto& k : cases) {
    picker->pickerView->select_row(k.a, 0, false);
    picker->pickerView->select_row(k.b, 1, false);
    picker->pickerView->select_row(k.c, 2, false);
    driver.tap(picker->trueButton.get());
    ASSERT_FALSE(chosen->numbers.empty());
    EXPECT_EQ(chosen->numbers.back(), k.want) << k.a << k.b << k.c;
  }
  EXPECT_EQ(chosen->numbers.size(), std::size(cases));
  EXPECT_EQ(chosen->cancels, 0);
}

// The digits turned with the mouse wheel or moved with the arrow keys are the
// number sent on OK, as dragged ones are.
TEST_F(PresetPicker, WheelAndKeysChooseTheNumberSentOnOk) {
  // Gives the window point at the middle of a wheel, with the picker split into three equal
  // columns. With the picker 200 wide at x 60, wheel 0's centre is at 60 + 200 x 0.5 / 3 ≈ 93.3.
  auto wheelCentre = [&](int component) {
    const ui::Rect r = picker->pickerView->convert_rect_to(picker->pickerView->bounds(), nullptr);
    return ui::Point{r.x() + r.width() * (component + 0.5) / 3, r.mid_y()};
  };
  struct Case {
    int notches[3];  // wheel turns per digit (negative: down to larger digits)
    int downKeys[3];
    int64_t want;
  } cases[] = {
      {{0, 0, -3}, {0, 0, 0}, 3},
      {{0, -4, 0}, {0, 0, 0}, 43},
      {{-1, 2, 0}, {0, 0, 0}, 123},
      {{0, 0, 0}, {0, 0, 2}, 125},
      {{0, 0, 0}, {1, 3, 0}, 255},
  };
  // The cases build on each other because the wheels are never reset. From 000, three notches down
  // on wheel 2 give 3, and four on wheel 1 give 43. One down on wheel 0 with two up on wheel 1
  // gives 123. Two Down keys on wheel 2 give 125, then one and three on wheels 0 and 1 give 255.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    for (int c = 0; c < 3; ++c) {
      if (k.notches[c] != 0) driver.wheel(wheelCentre(c), k.notches[c]);
      if (k.downKeys[c] != 0) {
        // Taps the wheel first so the arrow keys act on that wheel.
        driver.tap_at(wheelCentre(c));
        for (int i = 0; i < k.downKeys[c]; ++i) driver.key(ui::Driver::Key::Down);
      }
    }
    driver.tap(picker->trueButton.get());
    ASSERT_FALSE(chosen->numbers.empty());
    EXPECT_EQ(chosen->numbers.back(), k.want);
    driver.advance(400);
  }
}

TEST_F(PresetPicker, CancelReportsWithoutANumberAndAGoneDelegateHearsNothing) {
  driver.tap(picker->cancelButton.get());
  EXPECT_EQ(chosen->cancels, 1);
  EXPECT_TRUE(chosen->numbers.empty());
  // With chosen gone, the weak delegate no longer locks, so the taps below have nothing to call.
  chosen.reset();
  driver.tap(picker->trueButton.get());
  driver.tap(picker->cancelButton.get());
  // Nothing to reach, nothing crashed.
  SUCCEED();
}

TEST_F(PresetPicker, TextsColoursAndLayoutFollowTheGivenFrame) {
  EXPECT_EQ(picker->presetTitleLabel->text(), "转到预置位");
  EXPECT_EQ(picker->presetTitleLabel->background_color(), ui::Color::from_hex("F7F7F7"));
  EXPECT_EQ(picker->trueButton->title(), "确定");
  EXPECT_EQ(picker->cancelButton->title(), "取消");
  for (auto* line : {&picker->imageView1, &picker->imageView2, &picker->imageView3})
    EXPECT_EQ((*line)->background_color(), ui::Color::from_hex("DBDBDB"));
  EXPECT_EQ(picker->row_height(*picker->pickerView, 0), 39);
  // At 250 x 245 the wheels are 245 - 82 = 163 high, still more than three 39-point rows (117).
  for (ui::Size size : {ui::Size{200, 280}, ui::Size{250, 245}}) {
    picker->set_frame(ui::Rect(10, 10, size.width, size.height));
    driver.settle();
    const ui::Rect wheels = picker->pickerView->frame();
    EXPECT_EQ(wheels.width(), size.width);
    EXPECT_GT(wheels.height(), 39 * 3);
    EXPECT_LE(picker->trueButton->frame().max_y(), size.height);
    EXPECT_GE(picker->trueButton->frame().y(), wheels.max_y());
  }
}

TEST(PtzPanels, ToolBarButtonsSitInThirdsAndTheStripKeepsPlusAndMinusAtItsEnds) {
  ui::Driver driver;
  ui::Screen::configure({320, 568}, 1);
  ZTPTZToolView bar;
  bar.set_frame(ui::Rect(0, 428, 320, 70));
  // Each button's centre sits in the middle of its third: 53.3, 160 and 266.7.
  const double third = 320.0 / 3;
  int i = 0;
  for (auto* b : {&bar.PTZButtonZoom, &bar.PTZButtonFocus, &bar.PTZButtonPreset}) {
    EXPECT_NEAR((*b)->frame().mid_x(), third * i + third / 2, 1e-9);
    ++i;
  }
  ZTPTZZoomView strip;
  EXPECT_EQ(strip.frame().size, (ui::Size{150, 40}));
  strip.set_frame(ui::Rect(83, 300, 154, 44));
  // At 154 x 44 each button is a quarter of the width (38.5), and the name takes the middle half
  // (77).
  EXPECT_EQ(strip.PTZCutDownButton->frame(), ui::Rect(0, 0, 154.0 / 4, 44));
  EXPECT_EQ(strip.PTZAddButton->frame(), ui::Rect(154 - 154.0 / 4, 0, 154.0 / 4, 44));
  EXPECT_EQ(strip.zoomFocusLabel->frame(), ui::Rect(154.0 / 4, 0, 77, 44));
  EXPECT_EQ(strip.zoomFocusLabel->font().size, 14);
  // The large phone's strip: buttons 14 points in, the name at 16 points.
  strip.set_frame(ui::Rect(112, 300, 190, 50));
  EXPECT_EQ(strip.PTZCutDownButton->frame(), ui::Rect(14, 0, 47.5, 50));
  EXPECT_EQ(strip.PTZAddButton->frame(), ui::Rect(190 - 14 - 47.5, 0, 47.5, 50));
  // At 190 x 50 the name starts at 14 + 47.5 = 61.5, leaving 190 - 2 x 61.5 = 67 for it.
  EXPECT_EQ(strip.zoomFocusLabel->frame(), ui::Rect(61.5, 0, 67, 50));
  EXPECT_EQ(strip.zoomFocusLabel->font().size, 16);
}

// The zoom/focus strip at the sizes the live page gives it: its background
// keeps the picture's rounded corners as drawn (only the straight parts
// stretch), so each corner of the strip is the picture's corner.
TEST(ZoomStrip, BackgroundKeepsItsCornersAtEverySize) {
  ui::Screen::configure({320, 568}, 1);
  pelora::testing::TempDir dir;
  // The test stops here if the icons cannot be installed or the picture then fails to load.
  ASSERT_TRUE(media::install_icon_images(dir.file("images")));
  ui::Driver driver;
  const ui::Image picture = ui::Image::named("background_zoomandfocus");
  ASSERT_FALSE(picture.empty());
  const int pw = picture.pixel_width(), ph = picture.pixel_height();
  constexpr int kCorner = 10;  // pixels: past the picture's rounding
  for (ui::Size size : {ui::Size{154, 44}, ui::Size{190, 50}, ui::Size{150, 40}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ZTPTZZoomView strip;
    strip.set_frame({0, 0, size.width, size.height});
    const ui::Image drawn = driver.render(strip.PTZZoomViewBackgroundImageView.get());
    ASSERT_EQ(drawn.pixel_width(), static_cast<int>(size.width));
    const int dw = drawn.pixel_width(), dh = drawn.pixel_height();
    int differ = 0;
    // Compares a 10 x 10 block at each of the four corners, counted from each image's own edges,
    // so the picture's size need not match the strip's.
    for (int y = 0; y < kCorner; ++y)
      for (int x = 0; x < kCorner; ++x) {
        // The four corners of the strip against those of the picture.
        const std::pair<ui::Color, ui::Color> pairs[] = {
            {drawn.pixel(x, y), picture.pixel(x, y)},
            {drawn.pixel(dw - 1 - x, y), picture.pixel(pw - 1 - x, y)},
            {drawn.pixel(x, dh - 1 - y), picture.pixel(x, ph - 1 - y)},
            {drawn.pixel(dw - 1 - x, dh - 1 - y), picture.pixel(pw - 1 - x, ph - 1 - y)}};
        // The picture laid on the ground the strip is drawn on (what shows
        // through its transparent rim at the very corner).
        const ui::Color ground = drawn.pixel(0, 0);
        for (const auto& [a, b] : pairs) {
          const double alpha = b.a;
          // Lays the picture's colour over the ground by its alpha: at alpha 0.5, a channel of 1.0
          // over 0.0 gives 0.5. A channel off by more than 0.12 counts the pixel as differing.
          auto over = [alpha](double c, double g) { return c * alpha + g * (1 - alpha); };
          if (std::abs(a.r - over(b.r, ground.r)) > 0.12 || std::abs(a.g - over(b.g, ground.g)) > 0.12 ||
              std::abs(a.b - over(b.b, ground.b)) > 0.12)
            ++differ;
        }
      }
    // Up to 4 x 100 / 20 = 20 of the 400 compared pixels (5%) may differ.
    EXPECT_LE(differ, 4 * kCorner * kCorner / 20) << "the corners are stretched";
    // The middle is the picture's own fill, not a hole.
    const ui::Color middle = drawn.pixel(dw / 2, dh / 2), fill = picture.pixel(pw / 2, ph / 2);
    EXPECT_GT(middle.a, 0.95) << "the strip is hollow";
    EXPECT_NEAR(middle.r, fill.r, 0.05);
  }
}

}  // namespace
}  // namespace pelora::app
