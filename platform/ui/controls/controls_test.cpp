/*
 * Checks the controls through the test driver. Each test puts its views in a visible key window on
 * a 320 × 568 screen at scale 1, so points and rendered pixels coincide. It then presses, types,
 * taps or advances the clock, and reads back events, state and pixels. Buttons are covered for
 * state fallback, press endings and image insets, and text fields and text views for delegate
 * questions and filtering. Labels are covered for sizing, wrapping and the ellipsis; value
 * controls, the slider, animations, the web view and the progress indicator for what they show and
 * send.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/controls/activity_indicator.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/controls/text_view.h"
#include "platform/ui/controls/web_view.h"
#include "common/testing/test_support.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/page_control.h"
#include "platform/ui/controls/segmented_control.h"
#include "platform/ui/controls/slider.h"
#include "platform/ui/controls/switch.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {
namespace {

class UiControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen::configure(Size{320, 568}, 1);
    window = std::make_shared<Window>();
    window->make_key_and_visible();
  }
  // Builds a T from the arguments and adds it to the window; the returned pointer is the test's
  // own hold on it.
  template <class T, class... A>
  std::shared_ptr<T> add(A&&... a) {
    auto v = std::make_shared<T>(std::forward<A>(a)...);
    window->add_subview(v);
    return v;
  }
  Driver driver;
  std::shared_ptr<Window> window;
};

TEST_F(UiControlsTest, ButtonLooksUpItsStateThenFallsBackToNormal) {
  auto b = add<Button>(Rect(10, 10, 100, 40));
  b->set_title("normal");
  b->set_title("selected", kStateSelected);
  b->set_title_color(Color::red(), kStateHighlighted);
  // Traced through lookup, selected|highlighted (5) has no exact entry, so it takes the title
  // stored at selected (4) and the colour at highlighted (1). Disabled (2) has neither, so both
  // fall back to normal, whose colour is the white the button sets itself.
  struct Case {
    unsigned state;
    const char* title;
    Color color;
  } cases[] = {
      {kStateNormal, "normal", Color::white()},
      {kStateSelected, "selected", Color::white()},
      {kStateHighlighted, "normal", Color::red()},
      {kStateSelected | kStateHighlighted, "selected", Color::red()},
      {kStateDisabled, "normal", Color::white()},
  };
  for (auto& c : cases) {
    EXPECT_EQ(b->title(c.state), c.title) << c.state;
    EXPECT_EQ(b->title_color(c.state), c.color) << c.state;
  }
  b->set_selected(true);
  EXPECT_EQ(b->current_title(), "selected");
  // own_title has no fallback, and nothing was stored at highlighted.
  EXPECT_EQ(b->own_title(kStateHighlighted), "");
}

TEST_F(UiControlsTest, ButtonPressEndsInsideOutsideOrCancelledExactlyOnce) {
  auto panel = add<View>(Rect(0, 0, 200, 100));
  auto b = std::make_shared<Button>(Rect(10, 10, 100, 40));
  panel->add_subview(b);
  std::vector<std::string> seen;
  bool highlighted_while_down = false;
  b->add_target(ControlEvent::TouchDown, [&](Control& c) {
    seen.push_back("down");
    highlighted_while_down = c.highlighted();
  });
  b->add_target(ControlEvent::TouchUpInside, [&](Control&) { seen.push_back("up-inside"); });
  b->add_target(ControlEvent::TouchUpOutside, [&](Control&) { seen.push_back("up-outside"); });
  b->add_target(ControlEvent::TouchCancel, [&](Control&) { seen.push_back("cancel"); });
  // This point is far outside both the panel (200 × 100) and the button.
  const Point inside = driver.center_of(b.get());
  const Point outside{300, 500};
  struct Case {
    const char* name;
    std::function<void()> ending;
    std::vector<std::string> want;
  } cases[] = {
      {"tap", [&] { driver.release(); }, {"down", "up-inside"}},
      {"released outside", [&] { driver.move_to(outside); driver.release(); }, {"down", "up-outside"}},
      // Out and back in is still the one press, ended inside.
      {"out and back", [&] { driver.move_to(outside); driver.move_to(inside); driver.release(); },
       {"down", "up-inside"}},
      {"hidden while held", [&] { b->set_hidden(true); driver.release(); b->set_hidden(false); }, {"down", "cancel"}},
      {"superview hidden while held", [&] { panel->set_hidden(true); driver.release(); panel->set_hidden(false); },
       {"down", "cancel"}},
      {"disabled while held", [&] { b->set_enabled(false); driver.release(); b->set_enabled(true); },
       {"down", "cancel"}},
  };
  // One button serves every case, so each ending leaves it shown and enabled for the next press.
  // Each case must produce exactly its wanted events, a highlight during TouchDown and no
  // highlight afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    highlighted_while_down = false;
    driver.press(inside);
    c.ending();
    EXPECT_EQ(seen, c.want);
    EXPECT_TRUE(highlighted_while_down);
    EXPECT_FALSE(b->highlighted());
  }
  seen.clear();
  // A disabled button sends nothing, not even TouchDown.
  b->set_enabled(false);
  driver.tap(b.get());
  EXPECT_TRUE(seen.empty());
}

TEST_F(UiControlsTest, ControlKeepsItsTapFromRecognisersAbove) {
  auto panel = add<View>(Rect(0, 0, 320, 200));
  auto tap = std::make_shared<TapGestureRecognizer>();
  int panel_taps = 0, button_taps = 0;
  tap->add_target([&](GestureRecognizer&) { ++panel_taps; });
  panel->add_gesture_recognizer(tap);
  auto b = std::make_shared<Button>(Rect(10, 10, 100, 40));
  b->add_target(ControlEvent::TouchUpInside, [&](Control&) { ++button_taps; });
  panel->add_subview(b);
  // The button, at 10..110 × 10..50, takes the first tap itself. The point 200, 150 is inside the
  // panel but clear of the button, so only the panel's recogniser counts it.
  driver.tap(b.get());
  driver.tap_at(Point{200, 150});
  EXPECT_EQ(button_taps, 1);
  EXPECT_EQ(panel_taps, 1);
}

// Records each change the field asks about and counts return, begin and end calls.
class Rules : public TextFieldDelegate {
 public:
  struct Change {
    TextRange range;
    std::string replacement;
  };
  std::vector<Change> asked;
  size_t max_length = 6;
  int returns = 0, begins = 0, ends = 0;
  bool should_change(TextField& f, TextRange r, const std::string& s) override {
    asked.push_back({r, s});
    // The rule a password field uses: at most six characters.
    return f.text().size() - r.length + s.size() <= max_length;
  }
  bool should_return(TextField&) override {
    ++returns;
    return true;
  }
  void did_begin_editing(TextField&) override { ++begins; }
  void did_end_editing(TextField&) override { ++ends; }
};

TEST_F(UiControlsTest, TextFieldAsksTheDelegateWithRangeAndReplacement) {
  Rules rules;
  auto f = add<TextField>(Rect(10, 100, 200, 30));
  f->set_delegate(&rules);
  driver.type_into(*f, "abc");
  EXPECT_EQ(f->text(), "abc");
  ASSERT_EQ(rules.asked.size(), 3u);
  // Typing appends, so the third character is asked as an empty range at offset 2.
  EXPECT_EQ(rules.asked[2].range, (TextRange{2, 0}));
  EXPECT_EQ(rules.asked[2].replacement, "c");
  driver.backspace();
  EXPECT_EQ(f->text(), "ab");
  EXPECT_EQ(rules.asked.back().range, (TextRange{2, 1}));
  EXPECT_EQ(rules.asked.back().replacement, "");
  // Starting from "ab", c to f bring the text to six characters; g and h would each make seven and
  // are refused.
  driver.type("cdefgh");  // the seventh character is refused
  EXPECT_EQ(f->text(), "abcdef");
  // Text set by code is not a user's change.
  size_t before = rules.asked.size();
  f->set_text("1234567890");
  EXPECT_EQ(rules.asked.size(), before);
  // The clear button asks should_clear, not should_change.
  f->set_clear_button(true);
  EXPECT_TRUE(f->clear_button_shown());
  f->press_clear();
  EXPECT_EQ(f->text(), "");
  EXPECT_EQ(rules.asked.size(), before);
  EXPECT_FALSE(f->clear_button_shown());
  driver.key_return();
  EXPECT_EQ(rules.returns, 1);
  EXPECT_EQ(rules.begins, 1);
  // rules dies at the end of this body while the window, a fixture member, still holds the field,
  // so the delegate is cleared first.
  f->set_delegate(nullptr);
}

TEST_F(UiControlsTest, KeyboardKindFiltersTypedCharacters) {
  struct Case {
    KeyboardKind kind;
    const char* typed;
    const char* kept;
  } cases[] = {
      {KeyboardKind::NumberPad, "12a3.4", "1234"},
      {KeyboardKind::DecimalPad, "1a.5", "1.5"},
      {KeyboardKind::PhonePad, "+86 1x#", "+861#"},
      {KeyboardKind::AsciiCapable, "ab中c", "abc"},
      {KeyboardKind::Default, "ab中c", "ab中c"},
  };
  // PhonePad keeps digits, + and # but drops the space and the x. AsciiCapable drops the Chinese
  // character that Default keeps.
  for (auto& c : cases) {
    // Each case gets a fresh field, removed afterwards, so typing starts from empty text.
    auto f = add<TextField>(Rect(10, 100, 200, 30));
    f->set_keyboard(c.kind);
    driver.type_into(*f, c.typed);
    EXPECT_EQ(f->text(), c.kept) << c.typed;
    f->remove_from_superview();
  }
}

TEST_F(UiControlsTest, TouchOutsideAFieldEndsEditing) {
  Rules rules;
  auto f = add<TextField>(Rect(10, 100, 200, 30));
  auto b = add<Button>(Rect(10, 300, 100, 40));
  f->set_delegate(&rules);
  driver.type_into(*f, "x");
  ASSERT_TRUE(f->is_first_responder());
  // A button keeps the keyboard up; a touch on plain background closes it.
  driver.tap(b.get());
  EXPECT_TRUE(f->is_first_responder());
  driver.tap_at(Point{300, 500});
  EXPECT_FALSE(f->is_first_responder());
  // Ending editing with the background tap reaches the delegate once.
  EXPECT_EQ(rules.ends, 1);
  f->set_delegate(nullptr);
}

TEST_F(UiControlsTest, SecureFieldHidesItsTextOnScreen) {
  auto f = add<TextField>(Rect(10, 100, 200, 30));
  f->set_placeholder("密码");
  EXPECT_TRUE(driver.shows_text("密码"));
  f->set_secure(true);
  driver.type_into(*f, "abc");
  EXPECT_EQ(f->text(), "abc");
  EXPECT_FALSE(driver.shows_text("abc"));
  // The typed text is shown as asterisks, not as itself.
  EXPECT_TRUE(driver.shows_text("***"));
}

TEST_F(UiControlsTest, LabelSizeToFitFollowsLinesAndFont) {
  auto l = add<Label>(Rect(0, 0, 100, 10));
  l->set_font(Font::system(17));
  l->set_text("设备列表");
  l->size_to_fit();
  Rect one = l->frame();
  // Four characters at 17 points must be wider than 4 × 17 × 0.8 = 54.4, and one line no taller
  // than 17 × 1.6 = 27.2.
  EXPECT_GT(one.width(), 4 * 17 * 0.8);
  EXPECT_LE(one.height(), 17 * 1.6);
  l->set_number_of_lines(0);
  l->set_frame(Rect(0, 0, 40, 10));
  l->set_text("设备列表设备列表");
  Size wrapped = l->size_that_fits(Size{40, 0});
  EXPECT_LE(wrapped.width, 40);
  // With number_of_lines 0 and a 40-point width, the doubled text must stay within 40 points and
  // take roughly two lines' height or more.
  EXPECT_GT(wrapped.height, 2 * one.height() - 1);
}

// A one-line label narrower than its text shows the text's start and "…"
// (a prefix and the ellipsis, drawn as a label wide enough draws them);
// text that fits is drawn whole.
TEST_F(UiControlsTest, AOneLineLabelTooNarrowForItsTextEndsInAnEllipsis) {
  const std::string text = "0.98Mbps(Smooth)";
  auto narrow = add<Label>(Rect(0, 0, 80, 21));
  auto wide = add<Label>(Rect(0, 40, 240, 21));
  for (const auto& l : {narrow, wide}) {
    l->set_font(Font::system(14));
    l->set_background_color(Color::white());
  }
  // Renders both labels. The narrow label's pixels must match the wide one's first columns pixel
  // for pixel, and each wide row past that width must equal its last pixel, so the wide label drew
  // nothing further.
  auto sameInNarrowWidth = [&](const std::string& shown) {
    wide->set_text(shown);
    const Image a = driver.render(narrow.get()), b = driver.render(wide.get());
    for (int y = 0; y < a.pixel_height(); ++y) {
      for (int x = 0; x < a.pixel_width(); ++x)
        if (!(a.pixel(x, y) == b.pixel(x, y))) return false;
      // and the wide label draws nothing past the narrow one's width
      for (int x = a.pixel_width(); x < b.pixel_width(); ++x)
        if (!(b.pixel(x, y) == b.pixel(b.pixel_width() - 1, y))) return false;
    }
    return true;
  };
  narrow->set_text(text);
  bool prefixAndEllipsis = false;
  // Tries the longest prefix first, one byte shorter each time, until the prefix plus "…" in the
  // wide label draws what the narrow one drew. The text is ASCII, so bytes are characters.
  for (size_t n = text.size() - 1; n > 0 && !prefixAndEllipsis; --n)
    prefixAndEllipsis = sameInNarrowWidth(text.substr(0, n) + "…");
  EXPECT_TRUE(prefixAndEllipsis) << "the cut text shows no ellipsis";

  narrow->set_text("Gate");
  // "Gate" fits in 80 points, so it is drawn whole with no ellipsis.
  EXPECT_TRUE(sameInNarrowWidth("Gate"));
}

// What a label of two lines shows of a text too wide for one: the line
// breaks before a bracket rather than inside a word or a Chinese name, a word
// wider than the line breaks inside, and a text needing more lines than the
// label has ends its last line in "…".
TEST_F(UiControlsTest, WrappedLinesBreakBeforeABracketAndACutTextEndsInAnEllipsis) {
  struct Case {
    const char* text;
    double size, width;
    std::vector<std::string> lines;
  } cases[] = {
      {"Lobby(流畅)", 8, 42, {"Lobby", "(流畅)"}},
      {"0.0Kbps(Balanced)", 14, 122, {"0.0Kbps", "(Balanced)"}},
      {"Front gate(Smooth)", 10, 67, {"Front gate", "(Smooth)"}},
      {"Gate", 8, 42, {"Gate"}},
  };
  // wrapped_lines takes the text, a width in points and a line limit. The expected lines are
  // exact, so each break must fall just before the bracket.
  for (const Case& k : cases) EXPECT_EQ(Font::system(k.size).wrapped_lines(k.text, k.width, 2), k.lines) << k.text;

  const Font font = Font::system(8);
  const std::string longName = "Warehouse loading bay north(Smooth)";
  // With a limit of 0 this name gives more than two lines. With a limit of 2 the first line is
  // kept unchanged and the second ends in "…", whose UTF-8 form is the three bytes compared below.
  const std::vector<std::string> all = font.wrapped_lines(longName, 42, 0);
  ASSERT_GT(all.size(), 2u);
  const std::vector<std::string> shown = font.wrapped_lines(longName, 42, 2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], all[0]);
  EXPECT_EQ(shown[1].substr(shown[1].size() - 3), "…");
  // Every shown line, ellipsis included, fits in 42 points.
  for (const auto& line : shown) EXPECT_LE(font.measure(line).width, 42) << line;
  // A word wider than the line is broken inside, each piece within it.
  for (const auto& line : font.wrapped_lines("WWWWWWWWWWWWWWWW", 42, 0)) EXPECT_LE(font.measure(line).width, 42) << line;
}

TEST_F(UiControlsTest, ValueControlsSendValueChangedOnlyForUserChanges) {
  auto sw = add<Switch>(Rect(10, 10, 51, 31));
  auto seg = add<SegmentedControl>(std::vector<std::string>{"流畅", "均衡", "高清"});
  seg->set_frame(Rect(10, 60, 180, 29));
  auto pages = add<PageControl>(Rect(10, 100, 100, 37));
  int changes = 0;
  for (Control* c : std::vector<Control*>{sw.get(), seg.get(), pages.get()})
    c->add_target(ControlEvent::ValueChanged, [&](Control&) { ++changes; });
  // Values set by code send no ValueChanged from any of the three controls.
  sw->set_on(true);
  seg->set_selected_index(0);
  pages->set_number_of_pages(3);
  EXPECT_EQ(changes, 0);
  driver.tap(sw.get());
  EXPECT_FALSE(sw->is_on());
  // The segments are 60 wide from x = 10, so 10 + 150 = 160 falls in the third one (130..190),
  // index 2.
  driver.tap_at(Point{10 + 180 * 5 / 6.0, 70});
  EXPECT_EQ(seg->selected_index(), 2);
  // The page control spans 10..110, so x = 100 lies in its right half, and y = 118 is inside its
  // 100..137 height.
  driver.tap_at(Point{100, 118});  // right half: next page
  EXPECT_EQ(pages->current_page(), 1);
  // Each user tap sends one ValueChanged: one from the switch, one from the segment and one from
  // the page control.
  EXPECT_EQ(changes, 3);
  // A tap on the selected segment changes nothing.
  driver.tap_at(Point{10 + 180 * 5 / 6.0, 70});
  EXPECT_EQ(changes, 3);
  auto slider = add<Slider>(Rect(10, 200, 200, 31));
  slider->set_range(1, 9);
  // A value past the range is clamped to its maximum, 9.
  slider->set_value(20);
  EXPECT_EQ(slider->value(), 9);
}

// These colours differ from the red and blue used for track middles and images, so extentOf can
// tell each part apart.
const Color kGreen = Color::rgb(0, 255, 0), kYellow = Color::rgb(255, 255, 0);
const Color kMagenta = Color::rgb(255, 0, 255), kCyan = Color::rgb(0, 255, 255);

// Where a colour was drawn: the smallest rectangle (in pixels) holding
// every pixel of `img` close to `c`; empty when none is.
Rect extentOf(const Image& img, Color c) {
  // The extent starts inverted (x0 at the width, x1 at −1), so the first match sets all four
  // edges; if x1 is still −1, nothing matched and an empty Rect is returned. A pixel matches when
  // its alpha is at least 0.5 and each channel is within 0.1 of c.
  int x0 = img.pixel_width(), y0 = img.pixel_height(), x1 = -1, y1 = -1;
  for (int y = 0; y < img.pixel_height(); ++y)
    for (int x = 0; x < img.pixel_width(); ++x) {
      const Color p = img.pixel(x, y);
      if (p.a < 0.5 || std::abs(p.r - c.r) > 0.1 || std::abs(p.g - c.g) > 0.1 || std::abs(p.b - c.b) > 0.1) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  return x1 < 0 ? Rect() : Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// The image insets leave a room at each edge: the image is centred in what
// is left and shrunk to fit it keeping its shape, never enlarged.
TEST_F(UiControlsTest, ButtonImageKeepsItsInsetsFromTheEdges) {
  struct Case {
    Size image;
    EdgeInsets insets;
    Rect drawn;
  } cases[] = {
      {{60, 60}, {}, {5, 5, 60, 60}},
      {{60, 60}, {18, 18, 18, 18}, {18, 18, 34, 34}},
      {{60, 60}, {5, 5, 5, 5}, {5, 5, 60, 60}},
      {{60, 60}, {5, 15, 15, 5}, {15, 5, 50, 50}},
      {{60, 30}, {18, 18, 18, 18}, {18, 26.5, 34, 17}},
      {{24, 24}, {18, 18, 18, 18}, {23, 23, 24, 24}},
  };
  // Traced for a 70 × 70 button: insets of top 5, left 15, bottom 15 and right 5 leave a 50 × 50
  // room, so the 60-point image shrinks to 50. Then x = (70 − 50) / 2 + (15 − 5) / 2 = 15, and y =
  // room centre 30 − 25 = 5. A 60 × 30 image with insets of 18 becomes 34 × 17 at y = 35 − 8.5 =
  // 26.5.
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.image.width << "x" << k.image.height << " insets " << k.insets.top << ","
                                      << k.insets.left << "," << k.insets.bottom << "," << k.insets.right);
    auto b = add<Button>(Rect(0, 0, 70, 70));
    b->set_image(Image::filled(k.image, Color::red()));
    b->set_image_edge_insets(k.insets);
    EXPECT_EQ(b->image_edge_insets(), k.insets);
    const Rect got = extentOf(driver.render(b.get()), Color::red());
    EXPECT_NEAR(got.x(), k.drawn.x(), 1);
    EXPECT_NEAR(got.y(), k.drawn.y(), 1);
    EXPECT_NEAR(got.width(), k.drawn.width(), 1);
    EXPECT_NEAR(got.height(), k.drawn.height(), 1);
    b->remove_from_superview();
  }
}

// A slider with images draws the minimum track up to the thumb's centre and
// the maximum track from there, each keeping its caps, and the thumb (its
// highlighted image while held); a drag on the thumb moves the value.
TEST_F(UiControlsTest, SliderDrawsItsImagesAndTheThumbTakesTheDrag) {
  auto slider = add<Slider>(Rect(10, 100, 200, 30));
  // Tracks 6 points high: a 4-point cap (magenta, cyan) and a middle (red, blue).
  auto track = [](Color cap, Color middle, bool capLeft) {
    // The image is 12 × 6 pixels of 3 bytes each, with rows 36 bytes apart. The cap is the first
    // four columns when capLeft is true, and the last four otherwise.
    std::vector<uint8_t> rgb(12 * 6 * 3);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 12; ++x) {
        const Color c = (capLeft ? x < 4 : x >= 8) ? cap : middle;
        uint8_t* px = &rgb[(y * 12 + x) * 3];
        px[0] = static_cast<uint8_t>(c.r * 255), px[1] = static_cast<uint8_t>(c.g * 255), px[2] = static_cast<uint8_t>(c.b * 255);
      }
    return Image::from_rgb(12, 6, 12 * 3, rgb.data());
  };
  // The insets mark the 4-point caps: on the left for the minimum track and on the right for the
  // maximum one.
  slider->set_minimum_track_image(track(kMagenta, Color::red(), true), EdgeInsets{0, 4, 0, 0});
  slider->set_maximum_track_image(track(kCyan, Color::blue(), false), EdgeInsets{0, 0, 0, 4});
  slider->set_thumb_image(Image::filled(Size{20, 20}, kGreen));
  slider->set_thumb_image(Image::filled(Size{20, 20}, kYellow), kStateHighlighted);
  int changes = 0;
  slider->add_target(ControlEvent::ValueChanged, [&](Control&) { ++changes; });
  slider->set_value(0.25);

  // The thumb's centre at 10 + 180 × 0.25 = 55, whole inside the slider.
  Image drawn = driver.render(slider.get());
  const Rect thumb = extentOf(drawn, kGreen);
  // A 20-wide thumb centred at 55 starts at 45. At 20 high in a 30-high slider, it starts at y =
  // 5.
  EXPECT_NEAR(thumb.x(), 45, 1);
  EXPECT_NEAR(thumb.width(), 20, 1);
  EXPECT_NEAR(thumb.y(), 5, 1);
  // The caps keep their 4 points at the two ends; the middles stretch.
  const Rect leftCap = extentOf(drawn, kMagenta), left = extentOf(drawn, Color::red());
  const Rect rightCap = extentOf(drawn, kCyan), right = extentOf(drawn, Color::blue());
  EXPECT_NEAR(leftCap.x(), 0, 1);
  EXPECT_NEAR(leftCap.width(), 4, 1);
  EXPECT_NEAR(left.x(), 4, 1);
  EXPECT_NEAR(left.max_x(), 45, 1) << "the minimum track reaches under the thumb";
  // The 6-high tracks are centred in 30 points: (30 − 6) / 2 = 12.
  EXPECT_NEAR(leftCap.y(), 12, 1);
  EXPECT_NEAR(leftCap.height(), 6, 1);
  EXPECT_NEAR(right.x(), 65, 1);
  // The maximum track's middle ends where its 4-point cap begins, at 200 − 4 = 196.
  EXPECT_NEAR(right.max_x(), 196, 1);
  EXPECT_NEAR(rightCap.x(), 196, 1);
  EXPECT_NEAR(rightCap.width(), 4, 1);

  // A press on the track beside the thumb moves nothing.
  driver.press(Point{10 + 150, 115});
  driver.release();
  EXPECT_DOUBLE_EQ(slider->value(), 0.25);
  EXPECT_EQ(changes, 0);
  // Held, the thumb shows its highlighted image; dragged 90 points, it moves half the travel.
  driver.press(Point{10 + 58, 115});
  drawn = driver.render(slider.get());
  EXPECT_NEAR(extentOf(drawn, kYellow).x(), 45, 1);
  // While held, the normal green thumb is not drawn at all.
  EXPECT_TRUE(extentOf(drawn, kGreen).size.width == 0);
  driver.move_to(Point{10 + 58 + 45, 115});
  driver.move_to(Point{10 + 58 + 90, 115});
  driver.release();
  EXPECT_NEAR(slider->value(), 0.75, 1e-3);
  EXPECT_GE(changes, 1);
  // Its centre now at 10 + 180 × 0.75 = 145.
  EXPECT_NEAR(extentOf(driver.render(slider.get()), kGreen).x(), 135, 1);
}

TEST_F(UiControlsTest, ImageViewAnimatesFramesOnTheClock) {
  auto iv = add<ImageView>(Rect(0, 0, 20, 20));
  // Two frames share a duration of 1.0, each shown for half of it, and a repeat count of 1 runs
  // them once.
  std::vector<Image> frames{Image::filled(Size{2, 2}, Color::red()), Image::filled(Size{2, 2}, Color::blue())};
  iv->set_animation_images(frames);
  iv->set_animation_duration(1.0);
  iv->set_animation_repeat_count(1);
  iv->start_animating();
  EXPECT_EQ(iv->shown_image().pixel(0, 0), Color::red());
  // After 510 the first half is over, so the blue frame shows both in the view and in the window's
  // pixels; 500 more ends the single run.
  driver.advance(510);
  EXPECT_EQ(iv->shown_image().pixel(0, 0), Color::blue());
  EXPECT_EQ(driver.render(window.get()).pixel(10, 10), Color::blue());
  driver.advance(500);
  EXPECT_FALSE(iv->is_animating());
}

TEST_F(UiControlsTest, ActivityIndicatorTurnsWhileAnimatingAndHidesWhenStopped) {
  auto a = add<ActivityIndicator>(Rect(0, 0, 20, 20));
  // The indicator hides itself until it is started.
  EXPECT_TRUE(a->hidden());
  a->start_animating();
  int s0 = a->step();
  // 240 covers three of the indicator's 80 ticks, so the step has moved.
  driver.advance(240);
  EXPECT_NE(a->step(), s0);
  a->stop_animating();
  EXPECT_TRUE(a->hidden());
}

TEST_F(UiControlsTest, TextViewDelegateSeesEveryUserEditAndMayRefuseIt) {
  struct Digits : TextViewDelegate {
    std::vector<std::pair<TextRange, std::string>> asked;
    bool should_change(TextView&, TextRange range, const std::string& replacement) override {
      asked.emplace_back(range, replacement);
      // Any replacement holding a non-digit is refused, so an insertion is kept or dropped whole.
      return replacement.find_first_not_of("0123456789") == std::string::npos;
    }
  } digits;
  auto tv = add<TextView>(Rect(0, 0, 300, 100));
  tv->set_text("12");
  tv->set_delegate(&digits);
  driver.tap(tv.get());
  // "3" is accepted at range {2, 0}, and "a" is refused, leaving "123".
  driver.type("3a");
  EXPECT_EQ(tv->text(), "123");
  ASSERT_GE(digits.asked.size(), 2u);
  EXPECT_EQ(digits.asked[0].first, (TextRange{2, 0}));
  EXPECT_EQ(digits.asked[0].second, "3");
  EXPECT_FALSE(tv->insert_text("45 6"));  // a paste with one refused character goes whole
  EXPECT_TRUE(tv->insert_text("456"));
  EXPECT_EQ(tv->text(), "123456");
  // Return asks for "\n", which the digit rule refuses, so the text is unchanged.
  driver.key_return();
  EXPECT_EQ(digits.asked.back().second, "\n");
  EXPECT_EQ(tv->text(), "123456");
  tv->set_delegate(nullptr);
}

}  // namespace
}  // namespace pelora::ui

namespace pelora::ui {
namespace {

TEST_F(UiControlsTest, WebPageShrinksWideImagesToThePageWidth) {
  pelora::testing::TempDir dir;
  // The 640 × 100 image is wider than the 320-point page and comes out 320 × 50, keeping its
  // shape; the 200 × 50 image fits and keeps its size.
  Image::filled(Size{640, 100}, Color::red()).save_png(dir.file("wide.png"));
  Image::filled(Size{200, 50}, Color::blue()).save_png(dir.file("narrow.png"));
  std::ofstream(dir.file("help.html")) << "<html><body><p>帮助</p><img src=\"wide.png\"><img src=\"narrow.png\"></body></html>";
  struct Loads : WebViewDelegate {
    int finished = 0, failed = 0, last_code = 0;
    void did_finish_load(WebView&) override { ++finished; }
    void did_fail_load(WebView&, int code) override {
      ++failed;
      last_code = code;
    }
  } loads;
  auto web = add<WebView>(Rect(0, 0, 320, 480));
  web->set_delegate(&loads);
  web->load_url(dir.file("help.html"));
  // The delegate already sees the finished load when load_url returns.
  EXPECT_EQ(loads.finished, 1);
  EXPECT_EQ(web->image_widths(), (std::vector<double>{320, 200}));
  EXPECT_EQ(web->image_heights(), (std::vector<double>{50, 50}));
  EXPECT_TRUE(driver.shows_text("帮助"));
  web->load_url(dir.file("missing.html"));
  // A missing file fails with −1, and the loopback address below fails with −2.
  EXPECT_EQ(loads.last_code, -1);
  web->load_url("http://127.0.0.1:9/terms.html");
  EXPECT_EQ(loads.last_code, -2);
  web->load_url("");  // an empty address: an empty page
  EXPECT_EQ(web->plain_text(), "");
  web->set_delegate(nullptr);
}

TEST_F(UiControlsTest, ProgressIndicatorEndStatesStayOneSecond) {
  ProgressHud::show_loading("正在加载");
  EXPECT_TRUE(ProgressHud::visible());
  EXPECT_TRUE(driver.shows_text("正在加载"));
  ProgressHud::show_loading("正在登录");  // shown again: only the text changes
  EXPECT_EQ(ProgressHud::status(), "正在登录");
  ProgressHud::dismiss_with_error("登录失败");
  EXPECT_EQ(ProgressHud::state(), ProgressHud::State::Error);
  // The error state is still shown at 900 and is gone by 1300.
  driver.advance(900);
  EXPECT_TRUE(driver.shows_text("登录失败"));
  driver.advance(400);
  EXPECT_FALSE(ProgressHud::visible());
  EXPECT_FALSE(driver.shows_text("登录失败"));
  ProgressHud::show_loading();
  ProgressHud::dismiss();
  // After a plain dismiss, the indicator is gone by 300.
  driver.advance(300);
  EXPECT_FALSE(ProgressHud::visible());
}

TEST_F(UiControlsTest, TheLoadingIndicatorHoldsTapsOffUntilDismissedNotUntilItsFadeEnds) {
  auto b = add<Button>(Rect(10, 300, 100, 40));
  int taps = 0;
  b->add_target(ControlEvent::TouchUpInside, [&](Control&) { ++taps; });
  ProgressHud::show_loading("正在加载");
  driver.tap(b.get());
  EXPECT_EQ(taps, 0) << "held off while loading";
  ProgressHud::dismiss();
  // The clock has not moved: the indicator is still fading out.
  driver.tap(b.get());
  EXPECT_EQ(taps, 1) << "a dismissed indicator lets the tap through";
  ProgressHud::show_loading();
  driver.tap(b.get());
  EXPECT_EQ(taps, 1) << "shown again, it holds taps off again";
  // Takes down the indicator shown again above before the test ends.
  ProgressHud::dismiss_now();
}

TEST_F(UiControlsTest, TextViewEditsAndReportsChanges) {
  auto tv = add<TextView>(Rect(0, 0, 300, 100));
  int changes = 0;
  tv->add_target(ControlEvent::EditingChanged, [&](Control&) { ++changes; });
  // Text set by code sends no EditingChanged; a typed character sends one.
  tv->set_text("第一行\n第二行");
  EXPECT_EQ(changes, 0);
  driver.tap(tv.get());
  driver.type("!");
  EXPECT_EQ(changes, 1);
  // Once the view is not editable, typing changes nothing and reports nothing.
  tv->set_editable(false);
  driver.type("?");
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace pelora::ui
