/*
 * Tests the calendar and formatter wrappers with the zone pinned to Shanghai and the overrides
 * cleared after each test. The tests cover choosing the calendar from locale variables, formatting
 * one instant in several calendars and patterns, strict whole-text parsing, fields and Japanese
 * eras, and lenient building, adding and daylight-saving days.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/runtime/text/calendar.h"

namespace pelora::platform {
namespace {

class CalendarTest : public ::testing::Test {
 protected:
  // Shanghai is UTC+8 all year, so kStamp's wall-clock fields stay fixed.
  void SetUp() override { set_current_time_zone_id("Asia/Shanghai"); }
  void TearDown() override {
    set_current_time_zone_id("");
    set_current_calendar_id("");
  }
  // 2016-08-05 09:03:07 in Shanghai.
  static constexpr double kStamp = 1470358987;
};

TEST_F(CalendarTest, CurrentCalendarFollowsTheLocaleKeyword) {
  struct Case {
    const char* lc_all;
    const char* lc_time;
    const char* lang;
    const char* expect;
  };
  // The fourth case shows LC_TIME winning over LANG. The fifth shows an LC_ALL without the keyword
  // deciding "gregorian" even though LANG names another calendar.
  const Case cases[] = {
      {nullptr, nullptr, "th_TH.UTF-8@calendar=buddhist", "buddhist"},
      {nullptr, nullptr, "ja_JP.UTF-8@calendar=japanese", "japanese"},
      {nullptr, nullptr, "zh_CN.UTF-8", "gregorian"},
      {nullptr, "th_TH@calendar=buddhist", "en_US.UTF-8", "buddhist"},
      {"en_US.UTF-8", nullptr, "th_TH.UTF-8@calendar=buddhist", "gregorian"},
      {nullptr, nullptr, nullptr, "gregorian"},
  };
  auto put = [](const char* name, const char* v) {
    if (v) {
      setenv(name, v, 1);
    } else {
      unsetenv(name);
    }
  };
  // setenv may invalidate the pointer getenv returned, so the value is copied into `keep` before
  // the loop.
  const char* saved = getenv("LANG");
  const std::string keep = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(no LANG)");
    put("LC_ALL", c.lc_all);
    put("LC_TIME", c.lc_time);
    put("LANG", c.lang);
    EXPECT_EQ(current_calendar_id(), c.expect);
  }
  set_current_calendar_id("japanese");
  EXPECT_EQ(current_calendar_id(), "japanese");
  // A default-constructed Calendar takes the overriding calendar id.
  EXPECT_EQ(Calendar().id(), "japanese");
  unsetenv("LC_ALL");
  unsetenv("LC_TIME");
  // LC_ALL and LC_TIME are unset rather than restored to their earlier values.
  put("LANG", saved ? keep.c_str() : nullptr);
}

TEST_F(CalendarTest, FormattersOfTheAppsPatternsInEachCalendar) {
  struct Case {
    const char* calendar;
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"gregorian", "yyyy-MM-dd HH:mm:ss", "2016-08-05 09:03:07"},
      {"buddhist", "yyyy-MM-dd HH:mm:ss", "2559-08-05 09:03:07"},
      {"japanese", "yyyy-MM-dd HH:mm:ss", "0028-08-05 09:03:07"},  // Heisei 28
      {"gregorian", "yyyy-MM-dd", "2016-08-05"},
      {"gregorian", "yyyy-MM-dd HH-mm-ss-SSS", "2016-08-05 09-03-07-000"},
      {"gregorian", "yyyy/MM/dd", "2016/08/05"},
      {"buddhist", "yyyy/MM/dd", "2559/08/05"},
      {"gregorian", "HH:mm", "09:03"},
  };
  // Only patterns with seconds are parsed back, since the others lose part of kStamp and would
  // read as another moment.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.calendar) + " " + c.pattern);
    DateFormatter f(c.pattern, c.calendar);
    EXPECT_EQ(f.format(kStamp), c.text);
    // A Japanese year without its era reads in the current era, so only the
    // other calendars read their texts back to the same moment.
    if (std::string(c.pattern).find("ss") != std::string::npos && std::string(c.calendar) != "japanese") {
      const auto back = f.parse(c.text);
      ASSERT_TRUE(back);
      EXPECT_DOUBLE_EQ(*back, kStamp);
    }
  }
  // The current calendar is the default of a formatter.
  set_current_calendar_id("buddhist");
  // The Buddhist year is 2016 + 543 = 2559. In UTC the same instant is eight hours earlier,
  // 01:03:07.
  EXPECT_EQ(DateFormatter("yyyy").format(kStamp), "2559");
  // Another zone, same instant.
  EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm:ss", "gregorian", "UTC").format(kStamp), "2016-08-05 01:03:07");
}

TEST_F(CalendarTest, ParsingIsWholeAndStrict) {
  DateFormatter f("yyyy-MM-dd HH:mm:ss", "gregorian");
  struct Case {
    const char* text;
    std::optional<double> expect;
  };
  // "0-0-0" and "2016-13-01" roll over under the lenient read and fail the digit check.
  // "2016-08-05" lacks the time the pattern requires.
  const Case cases[] = {
      {"2016-8-5 09:03:07", kStamp},  // the time-struct text reads back
      {"2016-08-05 09:03:07", kStamp},
      {"0-0-0 00:00:00", std::nullopt},
      {"2016-02-30 00:00:00", std::nullopt},
      {"2016-13-01 00:00:00", std::nullopt},
      {"2016-08-05", std::nullopt},
      {"2016-08-05 09:03:07 junk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(f.parse(c.text), c.expect);
  }
}

TEST_F(CalendarTest, ComponentsAndEras) {
  Calendar greg("gregorian"), buddhist("buddhist"), japanese("japanese");
  const DateComponents g = greg.components(kStamp);
  EXPECT_EQ(g.year, 2016);
  EXPECT_EQ(g.month, 8);
  EXPECT_EQ(g.day, 5);
  EXPECT_EQ(g.hour, 9);
  EXPECT_EQ(g.minute, 3);
  EXPECT_EQ(g.second, 7);
  EXPECT_EQ(g.weekday, 6);  // a Friday
  EXPECT_EQ(buddhist.components(kStamp).year, 2559);
  // The Japanese era changed on 2019-05-01.
  const double reiwa_day = 1556683200;  // 2019-05-01 12:00 Shanghai
  const DateComponents r = japanese.components(reiwa_day);
  // One day earlier is 30 April 2019, the last day of the Heisei era.
  const DateComponents h = japanese.components(reiwa_day - 86400);
  EXPECT_EQ(r.year, 1);
  EXPECT_EQ(h.year, 31);
  EXPECT_EQ(*r.era, *h.era + 1);
  // Fields back to the same moment in each calendar.
  for (Calendar* c : {&greg, &buddhist, &japanese}) {
    SCOPED_TRACE(c->id());
    // The era is among the fields, so the Japanese year 28 resolves to Heisei and the round trip
    // is exact.
    EXPECT_EQ(c->date_from(c->components(kStamp)), kStamp);
  }
}

TEST_F(CalendarTest, BuildingAddingAndDayStarts) {
  Calendar c("gregorian");
  // The hour and minute are always set, and the seconds default to 0 after the calendar is
  // cleared.
  auto at = [&](int64_t y, int64_t m, int64_t d, int64_t hh = 0, int64_t mm = 0) {
    DateComponents dc;
    dc.year = y;
    dc.month = m;
    dc.day = d;
    dc.hour = hh;
    dc.minute = mm;
    return *c.date_from(dc);
  };
  struct Case {
    const char* what;
    double got;
    double expect;
  };
  // The `got` and `expect` moments are all built with the same lenient calendar, so each case
  // compares two results of date_from or add.
  const Case cases[] = {
      {"day 0 is the previous month's last", at(2016, 3, 0), at(2016, 2, 29)},
      {"day 32 of January is 1 February", at(2016, 1, 32), at(2016, 2, 1)},
      {"hour 24 is the next day", at(2016, 8, 5, 24), at(2016, 8, 6)},
      {"a month after 31 January clamps to 29 February", c.add(at(2016, 1, 31, 10), CalendarUnit::Month, 1),
       at(2016, 2, 29, 10)},
      {"a year after 29 February clamps to 28", c.add(at(2016, 2, 29), CalendarUnit::Year, 1), at(2017, 2, 28)},
      {"minutes carry into hours", c.add(at(2016, 8, 5, 23, 50), CalendarUnit::Minute, 20), at(2016, 8, 6, 0, 10)},
      {"start of day", c.start_of_day(kStamp), at(2016, 8, 5)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_DOUBLE_EQ(k.got, k.expect);
  }
  // 2016 is a leap year, 2015 is not.
  EXPECT_EQ(c.days_in_month(at(2016, 2, 10)), 29);
  EXPECT_EQ(c.days_in_month(at(2015, 2, 10)), 28);
  EXPECT_EQ(c.first_weekday(), 1);

  // Across a daylight-saving change a day keeps the wall-clock time (23 hours here).
  Calendar ny("gregorian", "America/New_York");
  const double noonish = 1457803800;  // 2016-03-12 12:30 EST
  // Daylight saving began in New York on 2016-03-13, so one day from noon on the 12th lasts 23
  // hours.
  EXPECT_DOUBLE_EQ(ny.add(noonish, CalendarUnit::Day, 1), noonish + 23 * 3600);
}

}  // namespace
}  // namespace pelora::platform
