// Calendars and date formatters over ICU. A moment is a double of seconds
// since 1970-01-01 00:00 UTC. Calendars are named by their identifiers
// ("gregorian", "buddhist", "japanese", ...); every conversion works in a
// time zone, by default the current one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelora::platform {

// The user's calendar: the "calendar" keyword of the locale (for example
// LANG=th_TH.UTF-8@calendar=buddhist; LC_ALL and LC_TIME first), else
// "gregorian". Tests set their own; "" restores the locale's.
std::string current_calendar_id();
void set_current_calendar_id(const std::string& id);
// The current time zone (TZ or the system's); tests set an IANA id, "" restores.
std::string current_time_zone_id();
void set_current_time_zone_id(const std::string& id);
// The current moment of the process clock (seconds since 1970).
double now_seconds();

// Fields of a moment in one calendar. Absent fields of a moment to build take
// the calendar's defaults (the start of its epoch year, month and day, 00:00:00).
struct DateComponents {
  std::optional<int64_t> era, year, month, day, hour, minute, second, nanosecond;
  std::optional<int64_t> weekday;        // 1 = Sunday .. 7 = Saturday
  std::optional<int64_t> week_of_month;  // read only
  std::optional<int64_t> week_of_year;   // read only
};

enum class CalendarUnit { Era, Year, Month, Day, Hour, Minute, Second, WeekOfYear, Weekday };

class Calendar {
 public:
  // `id` "" is the current calendar, `time_zone` "" the current zone.
  explicit Calendar(const std::string& id = "", const std::string& time_zone = "");
  ~Calendar();
  Calendar(const Calendar&) = delete;
  Calendar& operator=(const Calendar&) = delete;

  // The identifier ICU settled on ("gregorian" for an unknown one).
  const std::string& id() const { return id_; }
  // Every field of the moment.
  DateComponents components(double t) const;
  // The moment of the fields, lenient: values out of range roll over (day 0
  // is the last day of the previous month). nullopt when ICU refuses.
  std::optional<double> date_from(const DateComponents& c) const;
  // Adds `amount` of one unit with the calendar's arithmetic: larger units
  // carry, a day past a shorter month's end is clamped to it, the wall-clock
  // time of day is kept across daylight-saving changes.
  double add(double t, CalendarUnit unit, int64_t amount) const;
  // 00:00:00 of the moment's day.
  double start_of_day(double t) const;
  // Days in the moment's month.
  int days_in_month(double t) const;
  // 1 = Sunday .. 7 = Saturday, from the calendar's locale.
  int first_weekday() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string id_;
};

// A date formatter with a fixed pattern ("yyyy-MM-dd HH:mm:ss"), calendar and
// time zone. Digits are always ASCII, whatever the locale.
class DateFormatter {
 public:
  explicit DateFormatter(const std::string& pattern, const std::string& calendar_id = "",
                         const std::string& time_zone = "");
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  std::string format(double t) const;
  // The moment of a text that matches the pattern as a whole, strictly
  // (no month 0 or day 32); nullopt otherwise.
  std::optional<double> parse(const std::string& text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelora::platform
