/*
 * Wraps ICU calendars and date formatters for moments given in seconds, converting to ICU's
 * milliseconds at each boundary. The current calendar and time zone come from process-wide
 * overrides under `g_mu`. Without an override they come from the locale variables and the host
 * zone. Calendar and DateFormatter each own one stateful ICU object behind their own mutex, so
 * every call sets, reads and computes under that lock. parse() reads leniently and then rejects
 * texts whose numbers do not format back unchanged.
 */
#include "platform/runtime/text/calendar.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace pelora::platform {

namespace {

// Guards both overrides. An empty string means that no override is set.
std::mutex g_mu;
std::string g_calendar;
std::string g_zone;

// Checks LC_ALL, LC_TIME and LANG in that order. The first one set and non-empty decides, even
// when it has no keyword. For "th_TH.UTF-8@calendar=buddhist" the text after "calendar=" is
// "buddhist", cut at the first ';', '.' or '@'.
std::string env_calendar_keyword() {
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    const std::string s = v;
    const size_t at = s.find("calendar=");
    if (at == std::string::npos) return {};  // the first locale set decides
    // 9 is the length of "calendar=".
    std::string id = s.substr(at + 9);
    const size_t end = id.find_first_of(";.@");
    if (end != std::string::npos) id.resize(end);
    return id;
  }
  return {};
}

// An empty id means the current zone, and an empty current zone means host detection. The caller
// receives ownership of the zone.
std::unique_ptr<icu::TimeZone> make_zone(const std::string& id) {
  const std::string zone = id.empty() ? current_time_zone_id() : id;
  if (zone.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

icu::Locale locale_for(const std::string& calendar_id) {
  // Fixed, ASCII-digit patterns: the POSIX locale with the calendar keyword.
  const std::string id = calendar_id.empty() ? current_calendar_id() : calendar_id;
  return icu::Locale(("en_US_POSIX@calendar=" + id).c_str());
}

// ICU's UDate counts milliseconds since 1970; for example 1.5 s becomes 1500.0.
UDate to_udate(double t) { return t * 1000.0; }
double from_udate(UDate d) { return d / 1000.0; }

// Day maps to the day of the month, and Hour to the 24-hour field. The final return is reached
// only for a value outside the enum.
UCalendarDateFields field_of(CalendarUnit u) {
  switch (u) {
    case CalendarUnit::Era: return UCAL_ERA;
    case CalendarUnit::Year: return UCAL_YEAR;
    case CalendarUnit::Month: return UCAL_MONTH;
    case CalendarUnit::Day: return UCAL_DATE;
    case CalendarUnit::Hour: return UCAL_HOUR_OF_DAY;
    case CalendarUnit::Minute: return UCAL_MINUTE;
    case CalendarUnit::Second: return UCAL_SECOND;
    case CalendarUnit::WeekOfYear: return UCAL_WEEK_OF_YEAR;
    case CalendarUnit::Weekday: return UCAL_DAY_OF_WEEK;
  }
  return UCAL_DATE;
}

// The numbers of a text, in order, without their leading zeros.
std::vector<std::string> digit_runs(const std::string& s) {
  std::vector<std::string> runs;
  size_t i = 0;
  while (i < s.size()) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // Stripping stops one digit short of the end, so "00" becomes "0" rather than an empty run.
    size_t k = i;
    while (k + 1 < j && s[k] == '0') ++k;
    runs.push_back(s.substr(k, j - k));
    i = j;
  }
  return runs;
}

// ICU fields are 32-bit; for example an amount of 5,000,000,000 becomes INT32_MAX.
int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// An override wins. The environment is read only after the lock is released.
std::string current_calendar_id() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_calendar.empty()) return g_calendar;
  }
  const std::string kw = env_calendar_keyword();
  return kw.empty() ? "gregorian" : kw;
}

void set_current_calendar_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calendar = id;
}

// An override wins; otherwise the host zone is detected on each call and its ICU id is returned as
// UTF-8.
std::string current_time_zone_id() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_zone.empty()) return g_zone;
  }
  // Looked up each time, so a changed TZ is seen (ICU caches its default).
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  host->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

void set_current_time_zone_id(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_zone = id;
}

// Converts the process clock's whole milliseconds to seconds, so 1500 ms reads as 1.5.
double now_seconds() { return static_cast<double>(pelora::clock().wall_ms()) / 1000.0; }

struct Calendar::Impl {
  std::unique_ptr<icu::Calendar> cal;
  mutable std::mutex mu;  // an ICU calendar holds state between calls

  // Runs `f(calendar, status)` with the calendar set to the moment `t`.
  template <class F>
  auto at(double t, F f) {
    // The lock covers setTime and all of `f`, so another thread cannot move the calendar between
    // the two.
    std::lock_guard<std::mutex> lock(mu);
    UErrorCode st = U_ZERO_ERROR;
    // A setTime error is left in `st` for `f` to see, and ICU calls in `f` that find `st` already
    // failed do nothing.
    cal->setTime(to_udate(t), st);
    return f(*cal, st);
  }
};

// createInstance takes ownership of the released zone, so each attempt makes a new one. When the
// requested calendar fails, the plain POSIX locale is tried with the same zone.
Calendar::Calendar(const std::string& id, const std::string& time_zone) : impl_(std::make_unique<Impl>()) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Locale loc = locale_for(id);
  impl_->cal.reset(icu::Calendar::createInstance(make_zone(time_zone).release(), loc, st));
  if (U_FAILURE(st) || !impl_->cal) {
    st = U_ZERO_ERROR;
    impl_->cal.reset(icu::Calendar::createInstance(make_zone(time_zone).release(), icu::Locale("en_US_POSIX"), st));
  }
  // `id_` is what ICU actually built, for example "buddhist", not the id that was asked for.
  id_ = impl_->cal->getType();
  // Lenient mode lets date_from roll out-of-range fields over, for example day 0 to the previous
  // month's last day.
  impl_->cal->setLenient(true);
}

Calendar::~Calendar() = default;

// ICU months start at 0, hence the +1. The nanosecond field has only millisecond precision: 7.5 s
// gives 500,000,000. Errors in `st` are not checked here.
DateComponents Calendar::components(double t) const {
  return impl_->at(t, [](icu::Calendar& c, UErrorCode& st) {
    DateComponents out;
    auto get = [&](UCalendarDateFields f) { return static_cast<int64_t>(c.get(f, st)); };
    out.era = get(UCAL_ERA);
    out.year = get(UCAL_YEAR);
    out.month = get(UCAL_MONTH) + 1;
    out.day = get(UCAL_DATE);
    out.hour = get(UCAL_HOUR_OF_DAY);
    out.minute = get(UCAL_MINUTE);
    out.second = get(UCAL_SECOND);
    out.nanosecond = get(UCAL_MILLISECOND) * 1'000'000;
    out.weekday = get(UCAL_DAY_OF_WEEK);
    out.week_of_month = get(UCAL_WEEK_OF_MONTH);
    out.week_of_year = get(UCAL_WEEK_OF_YEAR);
    return out;
  });
}

std::optional<double> Calendar::date_from(const DateComponents& d) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  icu::Calendar& c = *impl_->cal;
  // clear() keeps fields of the last moment set from leaking into this build, and it lets absent
  // fields take the calendar's defaults.
  c.clear();
  if (d.era) c.set(UCAL_ERA, clamp32(*d.era));
  if (d.year) c.set(UCAL_YEAR, clamp32(*d.year));
  if (d.month) c.set(UCAL_MONTH, clamp32(*d.month - 1));
  if (d.day) c.set(UCAL_DATE, clamp32(*d.day));
  // The weekday is set only when no day is given, so an explicit day always decides the date.
  if (d.weekday && !d.day) c.set(UCAL_DAY_OF_WEEK, clamp32(*d.weekday));
  c.set(UCAL_HOUR_OF_DAY, clamp32(d.hour.value_or(0)));
  c.set(UCAL_MINUTE, clamp32(d.minute.value_or(0)));
  c.set(UCAL_SECOND, clamp32(d.second.value_or(0)));
  // Sub-millisecond parts are truncated; for example 1,999,999 ns becomes 1 ms.
  c.set(UCAL_MILLISECOND, clamp32(d.nanosecond.value_or(0) / 1'000'000));
  UErrorCode st = U_ZERO_ERROR;
  const UDate u = c.getTime(st);
  if (U_FAILURE(st)) return std::nullopt;
  return from_udate(u);
}

double Calendar::add(double t, CalendarUnit unit, int64_t amount) const {
  return impl_->at(t, [&](icu::Calendar& c, UErrorCode& st) {
    // A Weekday amount advances that many calendar days. On failure the moment is returned
    // unchanged.
    c.add(unit == CalendarUnit::Weekday ? UCAL_DATE : field_of(unit), clamp32(amount), st);
    const UDate u = c.getTime(st);
    return U_FAILURE(st) ? t : from_udate(u);
  });
}

double Calendar::start_of_day(double t) const {
  return impl_->at(t, [&](icu::Calendar& c, UErrorCode& st) {
    // The date fields stay as setTime left them, so only the time of day in the calendar's zone
    // goes to zero.
    for (UCalendarDateFields f : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) c.set(f, 0);
    const UDate u = c.getTime(st);
    return U_FAILURE(st) ? t : from_udate(u);
  });
}

int Calendar::days_in_month(double t) const {
  return impl_->at(t, [](icu::Calendar& c, UErrorCode& st) {
    // The actual maximum for the month that holds `t`, so February 2016 gives 29; 0 means ICU
    // failed.
    const int32_t n = c.getActualMaximum(UCAL_DATE, st);
    return U_FAILURE(st) ? 0 : static_cast<int>(n);
  });
}

int Calendar::first_weekday() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  UErrorCode st = U_ZERO_ERROR;
  // With the POSIX locale this reads 1 (Sunday), as the tests expect.
  return static_cast<int>(impl_->cal->getFirstDayOfWeek(st));
}

struct DateFormatter::Impl {
  std::unique_ptr<icu::SimpleDateFormat> fmt;
  mutable std::mutex mu;
};

// An invalid pattern falls back to an empty one. When the calendar cannot be built, the formatter
// keeps its own default calendar, so `time_zone` is then not applied.
DateFormatter::DateFormatter(const std::string& pattern, const std::string& calendar_id, const std::string& time_zone)
    : impl_(std::make_unique<Impl>()) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Locale loc = locale_for(calendar_id);
  impl_->fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), loc, st);
  if (U_FAILURE(st)) {
    st = U_ZERO_ERROR;
    impl_->fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), loc, st);
  }
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(make_zone(time_zone).release(), loc, st));
  if (U_SUCCESS(st) && cal) impl_->fmt->adoptCalendar(cal.release());
  // Numbers may have fewer digits than the pattern ("2016-8-5"), as the
  // platform's formatter reads them; parse() rejects out-of-range fields itself
  // (ICU's strict calendar also refuses the short numbers).
  impl_->fmt->setLenient(true);
}

DateFormatter::~DateFormatter() = default;

std::string DateFormatter::format(double t) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  icu::UnicodeString out;
  impl_->fmt->format(to_udate(t), out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

std::optional<double> DateFormatter::parse(const std::string& text) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition pos(0);
  const UDate d = impl_->fmt->parse(u, pos);
  // The whole text must be read: a failed parse, text left over or empty text gives nullopt.
  if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length() || u.isEmpty()) return std::nullopt;
  // A lenient read rolls "2016-02-30" over into March: the numbers of the
  // text must be those the moment formats back to.
  icu::UnicodeString back;
  impl_->fmt->format(d, back);
  std::string again;
  back.toUTF8String(again);
  // A lenient read of "2016-02-30 00:00:00" gives 1 March, which formats as runs {2016,3,1,0,0,0}
  // against {2016,2,30,0,0,0}, so the text is rejected. "2016-8-5" still passes because leading
  // zeros are ignored.
  if (digit_runs(text) != digit_runs(again)) return std::nullopt;
  return from_udate(d);
}

}  // namespace pelora::platform
