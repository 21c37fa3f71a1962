/*
 * Drives both date pickers through a UI test driver, with the time zone fixed to UTC and the
 * calendar set by the test parameter, so every Pickers case runs under Gregorian, Buddhist and
 * Japanese year numbering. A shared Receiver records each ok text and a "cancel" marker from
 * either picker's delegate. The wheel picker is checked for its opening selection and for day
 * lists that follow the year and month. The stepped picker is checked for clock-like carrying and
 * for corrections when editing ends. A separate, unparameterized test checks its layout and
 * opacity at three sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/pickers/zt_custom_date_picker_view.h"
#include "app/foundation/pickers/zt_date_picker_view.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// One object serves both delegate interfaces, so each test reads a single ordered list of
// everything reported.
struct Receiver : ZTDatePickerViewDelegate, ZTUICustomDatePickerViewDelegate {
  void datePickerTureWithTimeString(const std::string& t) override { texts.push_back(t); }
  void datePickerCancel() override { texts.push_back("cancel"); }
  void tureDatePickerWithTime(const std::string& t) override { texts.push_back(t); }
  void cancelDatePicker() override { texts.push_back("cancel"); }
  std::vector<std::string> texts;
};

// The driver's clock starts at 2023-11-14 22:13:20 UTC.
class Pickers : public ::testing::TestWithParam<const char*> {
 protected:
  // The zone and calendar are set before any view exists, so the pickers build their years and
  // dates under them.
  void SetUp() override {
    platform::set_current_time_zone_id("UTC");
    platform::set_current_calendar_id(GetParam());
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  // Empty ids restore the defaults, so the next parameter or suite does not inherit this calendar.
  void TearDown() override {
    platform::set_current_calendar_id("");
    platform::set_current_time_zone_id("");
  }
  std::string calendar() const { return GetParam(); }
  // The year text of a Gregorian year in the current calendar's list.
  std::string shownYear(int gregorian) const {
    // Worked example for 2023: Buddhist adds 543, giving "2566"; Japanese subtracts 2018, giving
    // 5, which %04d pads to "0005"; Gregorian stays "2023".
    char buf[16];
    int y = gregorian;
    if (calendar() == "buddhist") y += 543;
    if (calendar() == "japanese") y -= 2018;
    std::snprintf(buf, sizeof buf, "%04d", y);
    return buf;
  }

  ui::Driver driver;
  std::shared_ptr<ui::Window> window;
  Receiver receiver;
};

// Reads the title of whichever row is selected in the given wheel column.
std::string shown(ZTDatePickerView& v, int component) {
  return v.title_for_row(*v.customPicker, v.customPicker->selected_row(component), component);
}

// What a settled drag of a wheel does: the row comes under the line and is reported.
void pick(ZTDatePickerView& v, int component, const std::string& text) {
  // select_row only moves the wheel. The extra did_select_row call gives the view the report that
  // a drag would send, and the day list and selectedDayRow depend on that report.
  auto& p = *v.customPicker;
  for (int row = 0; row < v.number_of_rows(p, component); ++row) {
    if (v.title_for_row(p, row, component) == text) {
      p.select_row(row, component, false);
      v.did_select_row(p, row, component);
      return;
    }
  }
  // Reached only when no row carries the text, so a missing year or month fails the test instead
  // of passing silently.
  ADD_FAILURE() << "no row " << text << " in column " << component;
}

// From the driver's 2023-11-14 22:13:20, thirty days ahead is 2023-12-14, so the wheels are
// expected at year 2023, month 12, day 14, 22:13, with December's 31 day rows.
TEST_P(Pickers, WheelsOpenThirtyDaysAheadAndFollowTheMonth) {
  auto v = ZTDatePickerView::instanceView();
  v->delegate = &receiver;
  window->add_subview(v);
  driver.settle();

  EXPECT_EQ(v->yearArray.size(), 81u);
  EXPECT_EQ(shown(*v, 0), shownYear(2023));
  EXPECT_EQ(shown(*v, 1), "12");
  EXPECT_EQ(shown(*v, 2), "14");
  EXPECT_EQ(shown(*v, 3), "22");
  EXPECT_EQ(shown(*v, 4), "13");
  EXPECT_EQ(v->number_of_rows(*v->customPicker, 2), 31);

  struct Case {
    int year;
    const char* month;
    int dayRows;
  };
  // Day 31 is picked first, so each of the month changes below has to pull the selected day back
  // inside a shorter month (for example, to row 28 or below when February 2024 leaves 29 rows).
  pick(*v, 2, "31");
  // 2100 - 77 is 2023: the last case returns to January of the opening year and expects the full
  // 31 rows again.
  const Case cases[] = {{2024, "02", 29}, {2023, "02", 28}, {2023, "06", 30}, {2024, "06", 30}, {2100 - 77, "01", 31}};
  for (const auto& c : cases) {
    pick(*v, 0, shownYear(c.year));
    pick(*v, 1, c.month);
    EXPECT_EQ(v->number_of_rows(*v->customPicker, 2), c.dayRows) << c.year << "-" << c.month;
    EXPECT_LT(v->customPicker->selected_row(2), c.dayRows);
    EXPECT_LT(v->selectedDayRow, c.dayRows);
  }

  // The Japanese list counts the current era's years only.
  const int okYear = calendar() == "japanese" ? 2024 : 2016;
  pick(*v, 0, shownYear(okYear));
  pick(*v, 1, "03");
  pick(*v, 2, "05");
  pick(*v, 3, "07");
  pick(*v, 4, "09");
  // Ok is expected to deliver the year text as the wheel shows it, followed by month, day, hour
  // and minute (no seconds); cancel then adds "cancel".
  driver.tap(v->trueButton.get());
  driver.tap(v->cancelButton.get());
  EXPECT_EQ(receiver.texts, (std::vector<std::string>{shownYear(okYear) + "-03-05 07:09", "cancel"}));
}

// Japanese years show as "0006" in a field but as "6" after a step, so the year is normalized
// through a number for comparison.
std::string fieldsOf(ZTUICustomDatePickerView& v) {
  // The year as a number: a stepped year is written without padding.
  return std::to_string(std::stoll(v.timeYearTextField->text())) + " " + v.timeMonthTextField->text() + " " + v.timeDayTextField->text() + " " +
         v.timeHourTextField->text() + " " + v.timeMinuteTextField->text() + " " + v.timeSecondTextField->text();
}

// Expects "YYYY MM DD hh mm ss" with a four-digit year; each part is cut at its fixed offset (0,
// 5, 8, 11, 14, 17).
void setFields(ZTUICustomDatePickerView& v, const std::string& s) {
  v.timeYearTextField->set_text(s.substr(0, 4));
  v.timeMonthTextField->set_text(s.substr(5, 2));
  v.timeDayTextField->set_text(s.substr(8, 2));
  v.timeHourTextField->set_text(s.substr(11, 2));
  v.timeMinuteTextField->set_text(s.substr(14, 2));
  v.timeSecondTextField->set_text(s.substr(17, 2));
}

// Each case starts from one field state, applies exactly one step and compares all six fields. The
// cases cover year-end carries, borrows and month-end clamping (for example, 31 January plus one
// month gives 29 February 2024 and 28 February 2023).
TEST_P(Pickers, StepsCarryLikeAClock) {
  auto v = ZTUICustomDatePickerView::instanceDatePickerView();
  v->delegate = &receiver;
  window->add_subview(v);
  // 22:13:20 less four hours gives the summary "18:13:20".
  v->initDate();  // four hours back from the driver's start
  EXPECT_EQ(v->myHourTimeLabel->text(), "18:13:20");

  using V = ZTUICustomDatePickerView;
  // The years are the current calendar's; the leap rule follows the real year.
  // (2024 is a leap year; the Japanese list counts the current era's years.)
  const std::string y16 = shownYear(2024), y17 = shownYear(2025), y15 = shownYear(2023);
  // Strips the padding, so the expected year matches the unpadded text that a year step writes.
  const auto plain = [](const std::string& y) { return std::to_string(std::stoi(y)); };
  const struct {
    std::string start;
    void (V::*step)();
    std::string expected;
  } cases[] = {
      {y16 + " 12 31 23 10 00", &V::onAddDayClick, plain(y17) + " 01 01 23 10 00"},
      {y17 + " 01 15 08 00 00", &V::onCutbackMonthClick, plain(y16) + " 12 31 08 00 00"},
      {y16 + " 01 31 08 00 00", &V::onAddMonthClick, plain(y16) + " 02 29 08 00 00"},
      {y15 + " 01 31 08 00 00", &V::onAddMonthClick, plain(y15) + " 02 28 08 00 00"},
      {y16 + " 03 31 08 00 00", &V::onAddMonthClick, plain(y16) + " 04 30 08 00 00"},
      {y16 + " 02 29 23 59 59", &V::onAddSecondClick, plain(y16) + " 03 01 00 00 00"},
      {y17 + " 01 01 00 00 00", &V::onCutbackSecondClick, plain(y16) + " 12 31 23 59 59"},
      {y16 + " 03 01 08 00 00", &V::onCutbackDayClick, plain(y16) + " 02 29 08 00 00"},
      {y16 + " 02 29 08 00 00", &V::onAddYearClick, plain(y17) + " 02 28 08 00 00"},
  };
  for (const auto& c : cases) {
    setFields(*v, c.start);
    (v.get()->*c.step)();
    EXPECT_EQ(fieldsOf(*v), c.expected) << c.start;
  }
  // The buttons reach the same steps, and the summaries follow.
  setFields(*v, y16 + " 12 31 23 59 59");
  // addButtons[5] is the seconds plus, so a tap at 23:59:59 on 31 December carries through every
  // field into 1 January of the next year.
  driver.tap(v->addButtons[5].get());
  EXPECT_EQ(v->myYearTimeLabel->text(), plain(y17) + "/01/01");
  EXPECT_EQ(v->myHourTimeLabel->text(), "00:00:00");
  driver.tap(v->trueButton.get());
  driver.tap(v->cancelButton.get());
  ASSERT_EQ(receiver.texts.size(), 2u);
  // The ok text is expected in Gregorian years and with seconds, under every calendar, unlike the
  // summary labels.
  EXPECT_EQ(receiver.texts[0], "2025-01-01 00:00:00");
  EXPECT_EQ(receiver.texts[1], "cancel");
}

// Each case empties one field, types into it, ends editing with return and checks the corrected
// text. The year field is set to 2024 and the month to 02 (the month case "2" re-pads it), so the
// day clamp below meets a leap February.
TEST_P(Pickers, TypingIsFilteredAndCorrectedWhenEditingEnds) {
  auto v = ZTUICustomDatePickerView::instanceDatePickerView();
  window->add_subview(v);
  v->initDate();
  driver.settle();
  setFields(*v, shownYear(2024) + " 02 10 08 30 40");

  const struct {
    ui::TextField* field;
    std::string typed;
    std::string shownAfter;  // after editing ended
  } cases[] = {
      {v->timeMinuteTextField.get(), "7", "07"},
      {v->timeSecondTextField.get(), "75", "59"},
      {v->timeMonthTextField.get(), "13", "12"},
      {v->timeMonthTextField.get(), "2", "02"},
      {v->timeDayTextField.get(), "4a", "04"},  // the letter is refused
      {v->timeDayTextField.get(), "45", "29"},  // a leap February has 29
      {v->timeHourTextField.get(), "0", "00"},
      {v->timeHourTextField.get(), "", "18"},   // empty: the current hour
      {v->timeYearTextField.get(), shownYear(2024) + "5", shownYear(2024)},
      {v->timeYearTextField.get(), "", std::to_string(std::stoi(shownYear(2023)))},
  };
  for (const auto& c : cases) {
    // Emptied first, so the typed characters are the whole text rather than being inserted into
    // the old value.
    c.field->set_text("");
    driver.type_into(*c.field, c.typed);
    driver.key_return();
    driver.settle();
    EXPECT_EQ(c.field->text(), c.shownAfter) << c.typed;
  }
  // Ending the seconds edit also re-pads the minute field; the "07" typed earlier must survive it.
  EXPECT_EQ(v->timeMinuteTextField->text(), "07");  // the second's correction left it alone
}

// The stepped picker at the sizes the recording pages give it: every field,
// step button and summary whole inside it, none over another, and the picker
// covering what lies behind it (no see-through part inside its edges).
TEST(SteppedPicker, FitsItsFrameAndHidesWhatLiesBehind) {
  // Built outside the fixture, so it runs once with the default calendar rather than once per
  // parameter.
  ui::Driver driver;
  auto window = std::make_shared<ui::Window>();
  window->make_key_and_visible();
  // These sizes cover a card narrower than the default 320 width and one shorter than its 300
  // height.
  for (ui::Size size : {ui::Size{300, 370}, ui::Size{320, 524}, ui::Size{280, 300}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    auto picker = ZTUICustomDatePickerView::instanceDatePickerView();
    picker->set_frame({0, 0, size.width, size.height});
    window->add_subview(picker);
    picker->initDate();
    // Every laid-out control is named here, so each overlap or clipping failure says which one.
    std::vector<std::pair<std::string, ui::Rect>> parts = {
        {"date summary", picker->myYearTimeLabel->frame()},
        {"time summary", picker->myHourTimeLabel->frame()},
        {"cancel", picker->cancelButton->frame()},
        {"ok", picker->trueButton->frame()}};
    const ui::TextField* fields[6] = {picker->timeYearTextField.get(), picker->timeMonthTextField.get(),
                                      picker->timeDayTextField.get(), picker->timeHourTextField.get(),
                                      picker->timeMinuteTextField.get(), picker->timeSecondTextField.get()};
    for (int i = 0; i < 6; ++i) parts.push_back({"field " + std::to_string(i), fields[i]->frame()});
    // Step buttons are found as buttons among the subviews other than ok and cancel; their tags
    // (200–205 plus, 300–305 minus) name them.
    for (const auto& v : picker->subviews()) {
      if (dynamic_cast<ui::Button*>(v.get()) && v.get() != picker->cancelButton.get() &&
          v.get() != picker->trueButton.get())
        parts.push_back({"step " + std::to_string(v->tag()), v->frame()});
    }
    for (const auto& [name, frame] : parts) {
      EXPECT_TRUE(frame.min_x() >= 0 && frame.min_y() >= 0 && frame.max_x() <= size.width &&
                  frame.max_y() <= size.height)
          << name << " is cut at the picker's edge";
      // The name < other test compares each pair once and never a part with itself.
      for (const auto& [other, o] : parts)
        if (name < other) {
          EXPECT_FALSE(frame.intersects(o)) << name << " covers " << other;
        }
    }
    const ui::Image drawn = driver.render(picker.get());
    ASSERT_GT(drawn.pixel_width(), 0);
    int clear = 0;
    // Pixels per point, so sample points given in points map onto the rendered image at any screen
    // scale.
    const double scale = drawn.pixel_width() / size.width;
    // Samples every 4 points and skips an 8-point border, where the rounded 8-point corners are
    // meant to be see-through.
    for (double y = 8; y < size.height - 8; y += 4)
      for (double x = 8; x < size.width - 8; x += 4)
        if (drawn.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale)).a < 0.99) ++clear;
    EXPECT_EQ(clear, 0) << "points of the picker show what lies behind it";
    picker->remove_from_superview();
  }
}

// Runs each Pickers test once for each of the three calendar ids passed to SetUp.
INSTANTIATE_TEST_SUITE_P(Calendars, Pickers, ::testing::Values("gregorian", "buddhist", "japanese"));

}  // namespace
}  // namespace pelora::app
