// Calendar operations on instants (seconds since 1970-01-01 00:00 UTC), in
// the current calendar and time zone: reading fields, the start of a day,
// week, month or year, setting and shifting fields, comparing; and NSDate__,
// the pickers' and recording pages' helpers (now less four hours).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/text/calendar.h"

namespace pelora::app {

class ZTDate {
 public:
  explicit ZTDate(double seconds = 0) : t_(seconds) {}
  static ZTDate now();
  double timeIntervalSince1970() const { return t_; }

  // Components, by named sets of units.
  platform::DateComponents dateComponentsTime() const;      // hour, minute, second
  platform::DateComponents dateComponentsDate() const;      // year, month, day
  platform::DateComponents dateComponentsDateTime() const;  // both
  platform::DateComponents dateComponentsWeekday() const;   // year, month, day, weekday
  platform::DateComponents dateComponentsWeek() const;      // year, weekday, weeks
  platform::DateComponents dateComponentsWeekTime() const;  // year, time, weekday, weeks

  int64_t year() const;
  int64_t month() const;
  int64_t day() const;
  int64_t hour() const;
  int64_t minute() const;
  int64_t second() const;
  int64_t weekday() const;  // 1 = Sunday in the Gregorian calendar
  int64_t weekOfMonth() const;
  int64_t weekOfYear() const;
  uint64_t daysInMonth() const;

  ZTDate dateToday() const;
  ZTDate dateYesterday() const;
  ZTDate dateTomorrow() const;
  ZTDate dateMonthStart() const;
  ZTDate dateMonthEnd() const;  // the last day of the month at 00:00
  ZTDate dateYearStart() const;
  ZTDate dateYearEnd() const;   // 31 December at 00:00
  ZTDate dateBySettingDay(int64_t day) const;
  ZTDate dateBySettingMonth(int64_t month) const;
  ZTDate dateBySettingYear(int64_t year) const;
  ZTDate dateByAddingDays(int64_t days) const;
  ZTDate dateByAddingMonth(int64_t months) const;
  ZTDate dateByAddingYear(int64_t years) const;
  ZTDate dateMonthAgo() const { return dateByAddingMonth(-1); }
  ZTDate dateMonthAhead() const { return dateByAddingMonth(1); }
  ZTDate dateYearAgo() const { return dateByAddingYear(-1); }
  ZTDate dateYearAhead() const { return dateByAddingYear(1); }

  ZTDate dateWeekStart() const;
  ZTDate dateWeekEnd() const;
  ZTDate dateByAddingWeek(int64_t weeks) const;
  ZTDate dateWeekAgo() const { return dateByAddingWeek(-1); }
  ZTDate dateWeekAhead() const { return dateByAddingWeek(1); }
  ZTDate dateBySettingWeekOfYear(int64_t week) const;
  ZTDate dateBySettingWeekOfMonth(int64_t week) const;
  ZTDate dateBySettingWeekday(int64_t weekday) const;

  ZTDate dateBySettingHour(int64_t hour) const;
  ZTDate dateBySettingMinute(int64_t minute) const;
  ZTDate dateBySettingSecond(int64_t second) const;
  ZTDate dateBySettingHour(int64_t hour, int64_t minute, int64_t second) const;
  ZTDate dateByAddingHour(int64_t hours, int64_t minutes, int64_t seconds) const;
  ZTDate dateByAddingHour(int64_t hours) const { return dateByAddingHour(hours, 0, 0); }
  ZTDate dateByAddingMinute(int64_t minutes) const { return dateByAddingHour(0, minutes, 0); }
  ZTDate dateByAddingSecond(int64_t seconds) const { return dateByAddingHour(0, 0, seconds); }

  bool isEqualToDay(const ZTDate& other) const;
  bool isEqualToTime(const ZTDate& other) const;
  bool isLessDate(const ZTDate& other) const { return t_ < other.t_; }
  bool isGreaterDate(const ZTDate& other) const { return t_ > other.t_; }
  bool isLessOrEqualToDate(const ZTDate& other) const { return t_ <= other.t_; }
  bool isGreaterOrEqualToDate(const ZTDate& other) const { return t_ >= other.t_; }

  static platform::DateComponents dateComponentsWith(int64_t year, int64_t month, int64_t day);
  static ZTDate dateWithYear(int64_t year, int64_t month, int64_t day);
  static ZTDate dateWithYear(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);

 private:
  // The date-time components with one field replaced, built again.
  ZTDate settingField(std::optional<int64_t> platform::DateComponents::*field, int64_t value) const;
  // Builds an instant from components; an instant ICU refuses stays this one.
  ZTDate from(const platform::DateComponents& c) const;
  double t_;
};

class NSDate__ {
 public:
  static int getDaysInMonthWithYear(int32_t year, int32_t month);
  // Fields of the instant four hours before now (the pickers' default).
  static int64_t getYearNumber();
  static int64_t getMonthNumber();
  static int64_t getDayNumber();
  static int64_t getHourNumber();
  static int64_t getMinuteNumber();
  static int64_t getSecondNumber();
  // "yyyy-MM-dd HH:mm:ss" in the current time zone; nullopt when it does not match.
  static std::optional<ZTDate> getDateWithDateString(const std::string& text);
  static platform::DateComponents getDateComponentsWithDate(const ZTDate& date);
  // nullopt for exactly 0 seconds.
  static std::optional<ZTDate> getNewDateWithDate(const ZTDate& date, double seconds);
};

}  // namespace pelora::app
