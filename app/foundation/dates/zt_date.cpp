/*
 * Wraps a seconds-since-1970 instant and derives new instants in two ways: it reads the instant's
 * fields through the platform calendar, changes some and rebuilds with from(), or it adds calendar
 * units directly. Date-only helpers leave hour, minute and second unset before rebuilding.
 * NSDate__ adds static helpers, several of which read the clock four hours back.
 */
#include "app/foundation/dates/zt_date.h"

namespace pelora::app {

namespace {

using platform::Calendar;
using platform::CalendarUnit;
using platform::DateComponents;

// Copies only the requested groups; unrequested fields stay unset, so from() builds from just the
// date or just the time.
DateComponents pick(const DateComponents& all, bool date, bool time) {
  DateComponents c;
  if (date) {
    c.era = all.era;
    c.year = all.year;
    c.month = all.month;
    c.day = all.day;
  }
  if (time) {
    c.hour = all.hour;
    c.minute = all.minute;
    c.second = all.second;
  }
  return c;
}

}  // namespace

ZTDate ZTDate::now() { return ZTDate(platform::now_seconds()); }

// Keeps every other date and time field, so only the named field changes.
ZTDate ZTDate::settingField(std::optional<int64_t> DateComponents::*field, int64_t value) const {
  DateComponents c = dateComponentsDateTime();
  c.*field = value;
  return from(c);
}

ZTDate ZTDate::from(const DateComponents& c) const {
  // When the calendar can't build an instant, the date keeps its own instant.
  const auto t = Calendar().date_from(c);
  return ZTDate(t ? *t : t_);
}

DateComponents ZTDate::dateComponentsTime() const { return pick(Calendar().components(t_), false, true); }
DateComponents ZTDate::dateComponentsDate() const { return pick(Calendar().components(t_), true, false); }
DateComponents ZTDate::dateComponentsDateTime() const { return pick(Calendar().components(t_), true, true); }

// Date fields plus weekday, the pair that dateWeekStart and dateWeekEnd need.
DateComponents ZTDate::dateComponentsWeekday() const {
  const DateComponents all = Calendar().components(t_);
  DateComponents c = pick(all, true, false);
  c.weekday = all.weekday;
  return c;
}

// Era, year and week fields only, with no month or day.
DateComponents ZTDate::dateComponentsWeek() const {
  const DateComponents all = Calendar().components(t_);
  DateComponents c;
  c.era = all.era;
  c.year = all.year;
  c.weekday = all.weekday;
  c.week_of_month = all.week_of_month;
  c.week_of_year = all.week_of_year;
  return c;
}

DateComponents ZTDate::dateComponentsWeekTime() const {
  const DateComponents all = Calendar().components(t_);
  DateComponents c = dateComponentsWeek();
  c.hour = all.hour;
  c.minute = all.minute;
  c.second = all.second;
  return c;
}

// Each getter rebuilds components from the instant and returns 0 when the field is absent.
int64_t ZTDate::year() const { return dateComponentsDate().year.value_or(0); }
int64_t ZTDate::month() const { return dateComponentsDate().month.value_or(0); }
int64_t ZTDate::day() const { return dateComponentsDate().day.value_or(0); }
int64_t ZTDate::hour() const { return dateComponentsTime().hour.value_or(0); }
int64_t ZTDate::minute() const { return dateComponentsTime().minute.value_or(0); }
int64_t ZTDate::second() const { return dateComponentsTime().second.value_or(0); }
int64_t ZTDate::weekday() const { return dateComponentsWeekday().weekday.value_or(0); }
int64_t ZTDate::weekOfMonth() const { return dateComponentsWeek().week_of_month.value_or(0); }
int64_t ZTDate::weekOfYear() const { return dateComponentsWeek().week_of_year.value_or(0); }
// Count from the calendar for the month that contains the instant.
uint64_t ZTDate::daysInMonth() const { return static_cast<uint64_t>(Calendar().days_in_month(t_)); }

ZTDate ZTDate::dateToday() const { return from(dateComponentsDate()); }

ZTDate ZTDate::dateYesterday() const {
  DateComponents c = dateComponentsDate();
  *c.day -= 1;
  return from(c);
}

ZTDate ZTDate::dateTomorrow() const {
  DateComponents c = dateComponentsDate();
  *c.day += 1;
  return from(c);
}

ZTDate ZTDate::dateMonthStart() const {
  DateComponents c = dateComponentsDate();
  c.day = 1;
  return from(c);
}

ZTDate ZTDate::dateMonthEnd() const {
  DateComponents c = dateComponentsDate();
  *c.month += 1;
  c.day = 0;
  return from(c);
}

ZTDate ZTDate::dateYearStart() const {
  DateComponents c = dateComponentsDate();
  c.month = 1;
  c.day = 1;
  return from(c);
}

ZTDate ZTDate::dateYearEnd() const {
  DateComponents c = dateComponentsDate();
  *c.year += 1;
  c.month = 1;
  c.day = 0;
  return from(c);
}

ZTDate ZTDate::dateBySettingDay(int64_t v) const { return settingField(&DateComponents::day, v); }

ZTDate ZTDate::dateBySettingMonth(int64_t v) const { return settingField(&DateComponents::month, v); }

ZTDate ZTDate::dateBySettingYear(int64_t v) const { return settingField(&DateComponents::year, v); }

ZTDate ZTDate::dateByAddingDays(int64_t n) const { return ZTDate(Calendar().add(t_, CalendarUnit::Day, n)); }
ZTDate ZTDate::dateByAddingMonth(int64_t n) const { return ZTDate(Calendar().add(t_, CalendarUnit::Month, n)); }
ZTDate ZTDate::dateByAddingYear(int64_t n) const { return ZTDate(Calendar().add(t_, CalendarUnit::Year, n)); }

ZTDate ZTDate::dateWeekStart() const {
  DateComponents c = dateComponentsWeekday();
  *c.day += Calendar().first_weekday() - c.weekday.value_or(1);
  c.weekday.reset();
  return from(c);
}

ZTDate ZTDate::dateWeekEnd() const {
  DateComponents c = dateComponentsWeekday();
  *c.day += Calendar().first_weekday() - c.weekday.value_or(1) + 6;
  c.weekday.reset();
  return from(c);
}

ZTDate ZTDate::dateByAddingWeek(int64_t n) const { return ZTDate(Calendar().add(t_, CalendarUnit::WeekOfYear, n)); }

// Setting the week of the year keeps the weekday and the time of day: the
// same as moving by whole weeks from the date's own week.
ZTDate ZTDate::dateBySettingWeekOfYear(int64_t w) const { return dateByAddingWeek(w - weekOfYear()); }
ZTDate ZTDate::dateBySettingWeekOfMonth(int64_t w) const { return dateByAddingWeek(w - weekOfMonth()); }
ZTDate ZTDate::dateBySettingWeekday(int64_t wd) const {
  // Moves by the weekday difference: going from weekday 4 to 2 adds -2 Weekday units.
  return ZTDate(Calendar().add(t_, CalendarUnit::Weekday, wd - weekday()));
}

ZTDate ZTDate::dateBySettingHour(int64_t v) const { return settingField(&DateComponents::hour, v); }

ZTDate ZTDate::dateBySettingMinute(int64_t v) const { return settingField(&DateComponents::minute, v); }

ZTDate ZTDate::dateBySettingSecond(int64_t v) const { return settingField(&DateComponents::second, v); }

ZTDate ZTDate::dateBySettingHour(int64_t h, int64_t m, int64_t s) const {
  DateComponents c = dateComponentsDateTime();
  c.hour = h;
  c.minute = m;
  c.second = s;
  return from(c);
}

ZTDate ZTDate::dateByAddingHour(int64_t h, int64_t m, int64_t s) const {
  Calendar cal;
  // Hours, then minutes, then seconds are added in turn, each step starting from the previous
  // result.
  double t = cal.add(t_, CalendarUnit::Hour, h);
  t = cal.add(t, CalendarUnit::Minute, m);
  return ZTDate(cal.add(t, CalendarUnit::Second, s));
}

// Compares day, month and year only; era is not checked.
bool ZTDate::isEqualToDay(const ZTDate& o) const { return day() == o.day() && month() == o.month() && year() == o.year(); }

bool ZTDate::isEqualToTime(const ZTDate& o) const {
  return hour() == o.hour() && minute() == o.minute() && second() == o.second();
}

DateComponents ZTDate::dateComponentsWith(int64_t y, int64_t m, int64_t d) {
  DateComponents c;
  c.year = y;
  c.month = m;
  c.day = d;
  return c;
}

ZTDate ZTDate::dateWithYear(int64_t y, int64_t m, int64_t d) {
  const auto t = Calendar().date_from(dateComponentsWith(y, m, d));
  // Components the calendar can't build give instant 0.
  return ZTDate(t.value_or(0));
}

ZTDate ZTDate::dateWithYear(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi, int64_t s) {
  DateComponents c = dateComponentsWith(y, m, d);
  c.hour = h;
  c.minute = mi;
  c.second = s;
  const auto t = Calendar().date_from(c);
  return ZTDate(t.value_or(0));
}

// ---- NSDate__ ------------------------------------------------------------------

namespace {
// 14400 seconds is four hours, so at 02:00 the getters below report the previous day's date.
ZTDate four_hours_ago() { return ZTDate(platform::now_seconds() - 14400); }
}  // namespace

int NSDate__::getDaysInMonthWithYear(int32_t year, int32_t month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months outside 1 to 12 give 0.
  if (month < 1 || month > 12) return 0;
  // Gregorian leap rule: 2024 and 2000 give 29, and 1900 gives 28.
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return days[month - 1];
}

int64_t NSDate__::getYearNumber() { return four_hours_ago().year(); }
int64_t NSDate__::getMonthNumber() { return four_hours_ago().month(); }
int64_t NSDate__::getDayNumber() { return four_hours_ago().day(); }
int64_t NSDate__::getHourNumber() { return four_hours_ago().hour(); }
int64_t NSDate__::getMinuteNumber() { return four_hours_ago().minute(); }
int64_t NSDate__::getSecondNumber() { return four_hours_ago().second(); }

std::optional<ZTDate> NSDate__::getDateWithDateString(const std::string& text) {
  // Text that does not fit this pattern gives no date.
  const auto t = platform::DateFormatter("yyyy-MM-dd HH:mm:ss").parse(text);
  if (!t) return std::nullopt;
  return ZTDate(*t);
}

DateComponents NSDate__::getDateComponentsWithDate(const ZTDate& date) { return date.dateComponentsDateTime(); }

std::optional<ZTDate> NSDate__::getNewDateWithDate(const ZTDate& date, double seconds) {
  // A zero offset gives no date rather than an unchanged copy; negative offsets move back.
  if (seconds == 0) return std::nullopt;
  return ZTDate(date.timeIntervalSince1970() + seconds);
}

}  // namespace pelora::app
