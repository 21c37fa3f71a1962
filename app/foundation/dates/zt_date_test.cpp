// Calendar operations in the current calendar and time zone, Gregorian and
// Buddhist, and the pickers' helpers on a clock the test sets.
#include <gtest/gtest.h>

#include <string>

#include "app/foundation/dates/zt_date.h"
#include "common/clock.h"
#include "platform/runtime/text/calendar.h"

namespace pelora::app {
namespace {

class Dates : public ::testing::Test {
 protected:
  // Every text the tests compare is a Berlin wall-clock time, so the daylight-saving change on 31
  // March 2024 falls inside the cases.
  void SetUp() override { platform::set_current_time_zone_id("Europe/Berlin"); }
  void TearDown() override {
    platform::set_current_time_zone_id("");
    platform::set_current_calendar_id("");
  }
  // Both helpers use a fixed Gregorian formatter whatever the current calendar is, so the Buddhist
  // test can still write and compare Gregorian texts; `at` dereferences the parse result, so each
  // input must be a valid time.
  static std::string text(const ZTDate& d) {
    return platform::DateFormatter("yyyy-MM-dd HH:mm:ss", "gregorian").format(d.timeIntervalSince1970());
  }
  static ZTDate at(const char* s) {
    return ZTDate(*platform::DateFormatter("yyyy-MM-dd HH:mm:ss", "gregorian").parse(s));
  }
};

TEST_F(Dates, DayMonthYearAndTimeOperations) {
  struct Case {
    const char* from;
    ZTDate (*op)(const ZTDate&);
    const char* want;
  };
  // Worked cases: 31 January plus one month gives 29 February, the last day of the shorter month;
  // day 32 of January rolls over to 1 February; setting weekday 1 (Sunday) on Wednesday 14
  // February gives Sunday 11 February.
  const Case cases[] = {
      {"2024-02-10 13:14:15", [](const ZTDate& d) { return d.dateToday(); }, "2024-02-10 00:00:00"},
      {"2024-01-31 10:00:00", [](const ZTDate& d) { return d.dateTomorrow(); }, "2024-02-01 00:00:00"},
      {"2024-03-01 10:00:00", [](const ZTDate& d) { return d.dateYesterday(); }, "2024-02-29 00:00:00"},
      {"2024-02-10 13:14:15", [](const ZTDate& d) { return d.dateMonthStart(); }, "2024-02-01 00:00:00"},
      {"2024-02-10 13:14:15", [](const ZTDate& d) { return d.dateMonthEnd(); }, "2024-02-29 00:00:00"},
      {"2023-02-10 13:14:15", [](const ZTDate& d) { return d.dateMonthEnd(); }, "2023-02-28 00:00:00"},
      {"2024-06-10 13:14:15", [](const ZTDate& d) { return d.dateYearStart(); }, "2024-01-01 00:00:00"},
      {"2024-06-10 13:14:15", [](const ZTDate& d) { return d.dateYearEnd(); }, "2024-12-31 00:00:00"},
      {"2024-01-31 08:00:00", [](const ZTDate& d) { return d.dateByAddingMonth(1); }, "2024-02-29 08:00:00"},
      {"2024-01-31 08:00:00", [](const ZTDate& d) { return d.dateBySettingDay(32); }, "2024-02-01 08:00:00"},
      {"2024-03-09 08:00:00", [](const ZTDate& d) { return d.dateBySettingHour(23, 59, 59); }, "2024-03-09 23:59:59"},
      // Across the spring change the wall-clock time is kept.
      {"2024-03-30 12:00:00", [](const ZTDate& d) { return d.dateByAddingDays(1); }, "2024-03-31 12:00:00"},
      {"2024-02-29 00:00:00", [](const ZTDate& d) { return d.dateByAddingHour(23, 59, 59); }, "2024-02-29 23:59:59"},
      {"2024-02-14 09:00:00", [](const ZTDate& d) { return d.dateBySettingWeekday(1); }, "2024-02-11 09:00:00"},
  };
  // On failure the input text is printed, which identifies the case.
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.op(at(c.from))), c.want) << c.from;
  }
}

TEST_F(Dates, WeeksStartOnTheCalendarsFirstWeekdayByTheFormula) {
  // Wednesday 14 and Sunday 18 February 2024. With a Monday-first calendar a
  // Sunday's week start is the following Monday, as the formula gives.
  const bool monday_first = platform::Calendar().first_weekday() == 2;
  const ZTDate wed = at("2024-02-14 09:00:00"), sun = at("2024-02-18 09:00:00");
  EXPECT_EQ(text(wed.dateWeekStart()), monday_first ? "2024-02-12 00:00:00" : "2024-02-11 00:00:00");
  EXPECT_EQ(text(sun.dateWeekStart()), monday_first ? "2024-02-19 00:00:00" : "2024-02-18 00:00:00");
  EXPECT_EQ(text(wed.dateWeekEnd()), monday_first ? "2024-02-18 00:00:00" : "2024-02-17 00:00:00");
  // Adding two weeks moves 14 days and keeps the time of day: 14 + 14 = 28 February, 09:00.
  EXPECT_EQ(text(wed.dateByAddingWeek(2)), "2024-02-28 09:00:00");
  // Setting one week of the year lower keeps the weekday and the time, giving Wednesday 7
  // February.
  EXPECT_EQ(text(wed.dateBySettingWeekOfYear(wed.weekOfYear() - 1)), "2024-02-07 09:00:00");
}

TEST_F(Dates, ComparisonsAndReaders) {
  const ZTDate d = at("2024-02-29 13:14:15");
  EXPECT_TRUE(d.isLessOrEqualToDate(d));
  EXPECT_FALSE(d.isLessDate(d));
  // Same day is judged by calendar date alone, so 00:00:01 and 13:14:15 on 29 February match.
  EXPECT_TRUE(d.isEqualToDay(at("2024-02-29 00:00:01")));
  EXPECT_FALSE(d.isEqualToDay(at("2023-02-28 13:14:15")));
  // The time comparison ignores the date: 13:14:15 in 2020 equals 13:14:15 in 2024.
  EXPECT_TRUE(d.isEqualToTime(at("2020-01-01 13:14:15")));
  EXPECT_EQ(d.year(), 2024);
  EXPECT_EQ(d.month(), 2);
  EXPECT_EQ(d.daysInMonth(), 29u);
  // 29 February 2024 is a Thursday, which is 5 when Sunday is 1.
  EXPECT_EQ(d.weekday(), 5);  // Thursday
  EXPECT_EQ(text(ZTDate::dateWithYear(2024, 2, 29)), "2024-02-29 00:00:00");
}

TEST_F(Dates, BuddhistCalendarCountsItsOwnYearsOnTheSameDays) {
  platform::set_current_calendar_id("buddhist");
  const ZTDate d = at("2024-02-10 13:14:15");
  // The Buddhist era counts 543 years ahead of the Gregorian one: 2024 + 543 = 2567, while month
  // lengths and year starts fall on the same days.
  EXPECT_EQ(d.year(), 2567);
  EXPECT_EQ(text(d.dateMonthEnd()), "2024-02-29 00:00:00");
  EXPECT_EQ(text(d.dateYearStart()), "2024-01-01 00:00:00");
  EXPECT_EQ(text(d.dateByAddingYear(1)), "2025-02-10 13:14:15");
}

TEST_F(Dates, PickerDefaultsAreFourHoursBackAndStringsParseStrictly) {
  // 02:00 on the 1st in Berlin: four hours back is the previous month's last day, 22:00.
  const ZTDate when = at("2024-03-01 02:00:00");
  ManualClock clock(1000, static_cast<int64_t>(when.timeIntervalSince1970() * 1000));
  ScopedClock scoped(clock);
  // Now is 2024-03-01 02:00 Berlin, so four hours back is 29 February at 22:00, a day and a month
  // earlier.
  EXPECT_EQ(NSDate__::getDayNumber(), 29);
  EXPECT_EQ(NSDate__::getMonthNumber(), 2);
  EXPECT_EQ(NSDate__::getHourNumber(), 22);

  // Leap-year rules traced: 2000 is divisible by 400, so February has 29 days; 1900 is divisible
  // by 100 but not 400, so it has 28.
  const std::pair<std::pair<int, int>, int> days[] = {{{2000, 2}, 29}, {{2024, 2}, 29}, {{1900, 2}, 28},
                                                      {{2023, 2}, 28}, {{2023, 4}, 30}, {{2023, 12}, 31}};
  for (const auto& [ym, n] : days) EXPECT_EQ(NSDate__::getDaysInMonthWithYear(ym.first, ym.second), n) << ym.first;

  EXPECT_FALSE(NSDate__::getNewDateWithDate(when, 0));
  // Minus 14400 seconds is minus four hours, the same instant the picker defaults above read.
  EXPECT_EQ(text(*NSDate__::getNewDateWithDate(when, -14400)), "2024-02-29 22:00:00");
  ASSERT_TRUE(NSDate__::getDateWithDateString("2024-03-01 02:00:00"));
  EXPECT_EQ(NSDate__::getDateWithDateString("2024-03-01 02:00:00")->timeIntervalSince1970(), when.timeIntervalSince1970());
  // Month 13 does not match the pattern, so the parse is strict rather than rolling over into the
  // next year.
  EXPECT_FALSE(NSDate__::getDateWithDateString("2024-13-01 02:00:00"));
  EXPECT_FALSE(NSDate__::getDateWithDateString("yesterday"));
}

}  // namespace
}  // namespace pelora::app
