/*
 * Builds a five-wheel picker for year, month, day, hour and minute, opens it on the moment 30 days
 * after now, and hands the chosen value to the delegate as a "yyyy-MM-dd HH:mm" text. instanceView
 * constructs the view and then calls awakeFromNib, which wires the picker to this object, fills
 * the columns and selects the start date through startPicker. The selected year and month rows,
 * with yearOffset_, decide through dayCount how many rows the day wheel has. For that reason
 * did_select_row reloads the picker on every year, month or day change and then puts each wheel
 * back on its row.
 */
#include "app/foundation/pickers/zt_date_picker_view.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/foundation/dates/zt_date.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/controls/label.h"

namespace pelora::app {

namespace {

constexpr double kStartAheadSeconds = 2'592'000;  // 30 days

// Pads to at least two digits, e.g. 5 gives "05" while 123 stays "123".
std::string twoDigits(int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

// Formats every integer from from to to with both ends included, e.g. numbered(1, 3, "%02d") gives
// "01", "02", "03".
std::vector<std::string> numbered(int from, int to, const char* format) {
  std::vector<std::string> out;
  char buf[24];
  for (int i = from; i <= to; ++i) {
    std::snprintf(buf, sizeof buf, format, i);
    out.emplace_back(buf);
  }
  return out;
}

// Gives 0 for text that is not a number or is out of int range, so a malformed year row counts as
// year 0 instead of throwing.
int toInt(const std::string& s) {
  try {
    return std::stoi(s);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Setup lives in awakeFromNib rather than the constructor, so a view built directly has empty
// columns and no data source until that private call runs.
std::shared_ptr<ZTDatePickerView> ZTDatePickerView::instanceView() {
  auto v = std::make_shared<ZTDatePickerView>();
  v->awakeFromNib();
  return v;
}

// The 320x260 view holds a 44-point button bar on top and the 216-point picker under it (44 + 216
// = 260).
ZTDatePickerView::ZTDatePickerView() : ui::View(ui::Rect(0, 0, 320, 260)) {
  customPicker = std::make_shared<ui::PickerView>(ui::Rect(0, 44, 320, 216));
  cancelButton = std::make_shared<ui::Button>(ui::Rect(0, 0, 80, 44));
  trueButton = std::make_shared<ui::Button>(ui::Rect(240, 0, 80, 44));
  add_subview(customPicker);
  add_subview(cancelButton);
  add_subview(trueButton);
}

void ZTDatePickerView::awakeFromNib() {
  // Data source and delegate must be set before startPicker, because its reload and row selection
  // go through them.
  customPicker->set_data_source(this);
  customPicker->set_delegate(this);
  startPicker();
  set_background_color(ui::Color::black());
  cancelButton->set_title("取消");
  trueButton->set_title("确定");
  cancelButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onCancelButtonClick(); });
  trueButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { actionDone(); });
}

std::vector<std::string> ZTDatePickerView::yearListForCalendar(const std::string& id) {
  if (id == "buddhist") return numbered(2513, 2593, "%04d");
  // Japanese years are zero-padded like the others, so year 6 is the row "0006".
  if (id == "japanese") return numbered(0, 80, "%04d");
  return numbered(1970, 2050, "%04d");
}

int64_t ZTDatePickerView::currentCalendarYearOffset() {
  const ZTDate now = ZTDate::now();
  // The formatter is always Gregorian, so the text before the first '-' is the Gregorian year;
  // subtracting now.year() gives the offset, and an unreadable year gives 0.
  const std::string gregorian = ZTPublicUtil::getDateStringWithDate(now);  // "yyyy-MM-dd HH:mm:ss"
  int64_t year = 0;
  try {
    year = std::stoll(gregorian.substr(0, gregorian.find('-')));
  } catch (...) {
    return 0;
  }
  return year - now.year();
}

void ZTDatePickerView::startPicker() {
  yearOffset_ = currentCalendarYearOffset();
  const ZTDate start(ZTDate::now().timeIntervalSince1970() + kStartAheadSeconds);
  const platform::DateComponents c = start.dateComponentsDateTime();
  char year[24];
  // Zero-padded to four digits to match the year rows, e.g. Japanese year 6 becomes "0006" while
  // Buddhist 2567 stays "2567".
  std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year.value_or(0)));
  const std::string wanted[5] = {year, twoDigits(c.month.value_or(0)), twoDigits(c.day.value_or(0)),
                                 twoDigits(c.hour.value_or(0)), twoDigits(c.minute.value_or(0))};

  yearArray = yearListForCalendar(platform::current_calendar_id());
  monthArray = numbered(1, 12, "%02d");
  daysArray = numbered(1, 31, "%02d");
  hoursArray = numbered(0, 23, "%02d");
  minutesArray = numbered(0, 59, "%02d");

  static const char* const kWhat[5] = {"year", "month", "day", "hour", "minute"};
  int rows[5] = {0, 0, 0, 0, 0};
  // Each wanted text is looked up in its column; a value the column lacks, such as a year outside
  // the list, is logged and its wheel stays on row 0.
  for (int i = 0; i < 5; ++i) {
    const auto& list = column(i);
    const auto it = std::find(list.begin(), list.end(), wanted[i]);
    if (it == list.end()) {
      platform::log::logf(platform::log::Level::info, "%s not find, index=%ld", kWhat[i], -1L);
      continue;
    }
    rows[i] = static_cast<int>(it - list.begin());
  }
  selectedYearRow = rows[0];
  selectedMonthRow = rows[1];
  // dayCount reads the year and month rows, so they are set first; the clamp keeps a day the month
  // lacks inside the day wheel.
  selectedDayRow = std::min(rows[2], dayCount() - 1);
  rows[2] = selectedDayRow;
  // Reload first so the day wheel already has the month's row count when its row is selected.
  customPicker->reload_all_components();
  for (int i = 0; i < 5; ++i) customPicker->select_row(rows[i], i, true);
}

// Component 4 and any other number fall through to the minutes column.
const std::vector<std::string>& ZTDatePickerView::column(int component) const {
  switch (component) {
    case 0: return yearArray;
    case 1: return monthArray;
    case 2: return daysArray;
    case 3: return hoursArray;
    default: return minutesArray;
  }
}

// Asks for the days of the selected month in the Gregorian year, which is the row's number plus
// yearOffset_; the month is row + 1 because row 0 is "01". An empty year list gives 31, and the
// year row is clamped into the list.
int ZTDatePickerView::dayCount() const {
  if (yearArray.empty()) return 31;
  const int year = toInt(yearArray[std::clamp<size_t>(selectedYearRow, 0, yearArray.size() - 1)]);
  return NSDate__::getDaysInMonthWithYear(static_cast<int32_t>(year + yearOffset_), selectedMonthRow + 1);
}

int ZTDatePickerView::number_of_rows(ui::PickerView&, int component) {
  // The day wheel shows only the first dayCount() of daysArray's 31 entries.
  if (component == 2) return dayCount();
  return static_cast<int>(column(component).size());
}

std::string ZTDatePickerView::title_for_row(ui::PickerView&, int row, int component) {
  const auto& list = column(component);
  // A row outside the column, such as -1 from a wheel with nothing selected, gives an empty title.
  return row >= 0 && static_cast<size_t>(row) < list.size() ? list[row] : std::string();
}

std::shared_ptr<ui::View> ZTDatePickerView::view_for_row(ui::PickerView& p, int row, int component,
                                                         std::shared_ptr<ui::View> reusing) {
  // Style is set only on a newly made label; a reused label keeps its style and only gets new
  // text.
  auto label = std::dynamic_pointer_cast<ui::Label>(reusing);
  if (!label) {
    label = std::make_shared<ui::Label>(ui::Rect(0, 0, 50, 60));
    label->set_alignment(ui::TextAlignment::Center);
    label->set_background_color(ui::Color::white());
    label->set_font(ui::Font::system(15));
    label->set_text_color(ui::Color::black());
  }
  label->set_text(title_for_row(p, row, component));
  return label;
}

void ZTDatePickerView::did_select_row(ui::PickerView&, int row, int component) {
  // Hour and minute do not change the day count, so they need no reload.
  if (component > 2) return;
  if (component == 0) selectedYearRow = row;
  if (component == 1) selectedMonthRow = row;
  if (component == 2) selectedDayRow = row;
  // Reloading puts the wheels back on their first rows: bring each back to
  // its row, and a shorter month's day wheel to a day it has.
  int rows[5];
  for (int i = 0; i < 5; ++i) rows[i] = customPicker->selected_row(i);
  rows[0] = selectedYearRow;
  rows[1] = selectedMonthRow;
  customPicker->reload_all_components();
  // Example: with the day wheel on row 30 (the 31st) and the month switched to one of 30 days,
  // dayCount() - 1 is 29 and the day row becomes 29.
  selectedDayRow = std::min(selectedDayRow, dayCount() - 1);
  rows[2] = selectedDayRow;
  for (int i = 0; i < 5; ++i) customPicker->select_row(rows[i], i, false);
}

void ZTDatePickerView::actionDone() {
  std::string parts[5];
  // Reads the wheels' own rows rather than the selected*Row fields, so hour and minute are
  // included; the year is in the current calendar, e.g. "2567-08-05 09:03" under the Buddhist
  // calendar.
  for (int i = 0; i < 5; ++i) parts[i] = title_for_row(*customPicker, customPicker->selected_row(i), i);
  const std::string text = parts[0] + "-" + parts[1] + "-" + parts[2] + " " + parts[3] + ":" + parts[4];
  // Without a delegate the choice is dropped.
  if (delegate) delegate->datePickerTureWithTimeString(text);
}

void ZTDatePickerView::onCancelButtonClick() {
  if (delegate) delegate->datePickerCancel();
}

}  // namespace pelora::app
