/*
 * Converts moments in seconds since 1970 to time-line offsets, device time structs and text and
 * back, and applies the list rules that pick, follow, merge and place recordings. Moments are read
 * from structs only through dateOfTime and made into structs only through timeOfDate, both in the
 * process's local time zone. A struct that does not read as a date yields no moment, and each list
 * rule then passes over that recording. The functions keep no state; list rules return positions
 * in the caller's vector, and none of them sorts it.
 */
#include "app/playback/screen/zt_record_time_rules.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/foundation/dates/zt_date.h"
#include "app/foundation/public_util/zt_public_util.h"

namespace pelora::app {

double ZTRecordTimeRules::stepLength(double halfHourWidth, int gradutionState) {
  return halfHourWidth / (gradutionState * 60.0);
}

double ZTRecordTimeRules::xOffsetFromAbsDate(double zeroClock, double date, double halfHourWidth, int gradutionState) {
  // With zeroClock at midnight, 01:00 at w = 40, g = 60 gives −3600 × 40 / 3600 = −40; a moment
  // before midnight gives a positive offset.
  return (zeroClock - date) * stepLength(halfHourWidth, gradutionState);
}

double ZTRecordTimeRules::absDateFromXoffset(double zeroClock, double xOffset, double halfHourWidth,
                                             int gradutionState) {
  // The inverse of xOffsetFromAbsDate: an offset of −40 at w = 40, g = 60 gives zeroClock + 40 ×
  // 60 × 60 / 40 = zeroClock + 3600.
  return zeroClock + xOffset * (-60.0) * gradutionState / halfHourWidth;
}

double ZTRecordTimeRules::timeLineInterval(int32_t speed) {
  // Each code below 9 doubles the interval and each code above 9 halves it, so 7 gives 2² = 4
  // seconds and 12 gives 1 / 2³ = 0.125.
  return speed <= 9 ? std::ldexp(1.0, 9 - speed) : 1.0 / std::ldexp(1.0, speed - 9);
}

int ZTRecordTimeRules::nextGradutionState(int gradutionState) {
  // Any value other than 30 or 60, including 5, moves to 30.
  if (gradutionState == 30) return 60;
  if (gradutionState == 60) return 5;
  return 30;
}

std::string ZTRecordTimeRules::getTimeString(const tagSYRVEXTime& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%i-%i-%i %i:%i:%i", static_cast<int>(t.dwYear), static_cast<int>(t.dwMonth),
                static_cast<int>(t.dwDay), static_cast<int>(t.dwHour), static_cast<int>(t.dwMinute),
                static_cast<int>(t.dwSecond));
  return text;
}

// The screen converts every recording's times on each search, step and
// drop (hundreds of them on the main thread): the C library's local time,
// which is the Gregorian calendar in the process's time zone, does it
// without the text round trip.
std::optional<double> ZTRecordTimeRules::dateOfTime(const tagSYRVEXTime& t) {
  // Rejects the all-zero struct before mktime can normalise it into a real moment. A day up to 31
  // passes here for every month and is checked against its month after the call.
  if (t.dwYear < 1 || t.dwYear > 9999 || t.dwMonth < 1 || t.dwMonth > 12 || t.dwDay < 1 || t.dwDay > 31 ||
      t.dwHour > 23 || t.dwMinute > 59 || t.dwSecond > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(t.dwYear) - 1900;
  tm.tm_mon = static_cast<int>(t.dwMonth) - 1;
  tm.tm_mday = static_cast<int>(t.dwDay);
  tm.tm_hour = static_cast<int>(t.dwHour);
  tm.tm_min = static_cast<int>(t.dwMinute);
  tm.tm_sec = static_cast<int>(t.dwSecond);
  // −1 lets mktime decide whether daylight saving applies on that day.
  tm.tm_isdst = -1;
  // mktime rewrites tm with normalised fields, so 2023-02-30 comes back as tm_mon 2, tm_mday 2,
  // and the comparison below catches that shift.
  const std::time_t seconds = std::mktime(&tm);
  // A day the month does not have (30 February) is no date.
  if (tm.tm_mday != static_cast<int>(t.dwDay) || tm.tm_mon != static_cast<int>(t.dwMonth) - 1) return std::nullopt;
  return static_cast<double>(seconds);
}

tagSYRVEXTime ZTRecordTimeRules::timeOfDate(double date) {
  // floor keeps the second the moment lies in, so 09:03:07.9 reads as 09:03:07.
  const std::time_t seconds = static_cast<std::time_t>(std::floor(date));
  std::tm tm{};
  // A moment that localtime_r cannot convert, or one before year 1, gives the all-zero struct,
  // which dateOfTime then rejects.
  if (!localtime_r(&seconds, &tm) || tm.tm_year + 1900 < 1) return tagSYRVEXTime{};
  return tagSYRVEXTime{static_cast<uint32_t>(tm.tm_year + 1900), static_cast<uint32_t>(tm.tm_mon + 1),
                       static_cast<uint32_t>(tm.tm_mday),        static_cast<uint32_t>(tm.tm_hour),
                       static_cast<uint32_t>(tm.tm_min),         static_cast<uint32_t>(tm.tm_sec)};
}

std::optional<double> ZTRecordTimeRules::dateOfFindData(const ZTFindData& record) {
  // A zero year marks a selectTime that findDataWithSelectTime never set, so the recording plays
  // from its start.
  return dateOfTime(record.selectTime.dwYear != 0 ? record.selectTime : record.startTime);
}

std::string ZTRecordTimeRules::dateString(double date) {
  const tagSYRVEXTime t = timeOfDate(date);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.dwYear, t.dwMonth, t.dwDay, t.dwHour,
                t.dwMinute, t.dwSecond);
  return text;
}

std::optional<double> ZTRecordTimeRules::dateOfString(const std::string& text) {
  const auto date = ZTPublicUtil::getDateWithGregorianDateString(text);
  if (!date) return std::nullopt;
  return date->timeIntervalSince1970();
}

std::pair<std::string, std::string> ZTRecordTimeRules::labelsOfDate(double date) {
  const tagSYRVEXTime t = timeOfDate(date);
  char time[32], day[32];
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", t.dwHour, t.dwMinute, t.dwSecond);
  std::snprintf(day, sizeof day, "%04u-%02u-%02u", t.dwYear, t.dwMonth, t.dwDay);
  return {time, day};
}

namespace {
struct Span {
  std::optional<double> start, stop;
};
Span spanOf(const ZTFindData& r) {
  return {ZTRecordTimeRules::dateOfTime(r.startTime), ZTRecordTimeRules::dateOfTime(r.stopTime)};
}
}  // namespace

bool ZTRecordTimeRules::containsStrictly(const ZTFindData& record, double t) {
  const Span s = spanOf(record);
  // A moment exactly at start or stop is outside: for 09:00–09:30, 09:00 itself is not held.
  return s.start && s.stop && *s.start < t && t < *s.stop;
}

bool ZTRecordTimeRules::containsInclusive(const ZTFindData& record, double t) {
  const Span s = spanOf(record);
  return s.start && s.stop && *s.start <= t && t <= *s.stop;
}

std::optional<size_t> ZTRecordTimeRules::findDataWithSelectTime(std::vector<ZTFindData>& list, double t) {
  // The first holder in list order wins and is marked with t.
  for (size_t i = 0; i < list.size(); ++i)
    if (containsStrictly(list[i], t)) {
      list[i].selectTime = timeOfDate(t);
      return i;
    }
  // Position in the list decides here, not the earliest start. For 09:00–09:30 and 09:40–11:00, t
  // = 09:30 is not strictly held by either, so this loop picks index 1.
  for (size_t i = 0; i < list.size(); ++i) {
    const auto start = dateOfTime(list[i].startTime);
    if (start && *start >= t) return i;
  }
  // This fallback leaves selectTime as it was.
  if (list.empty()) return std::nullopt;
  return list.size() - 1;
}

std::optional<size_t> ZTRecordTimeRules::recordingAfter(const std::vector<ZTFindData>& list, double moment) {
  std::optional<size_t> next;
  double nextStart = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const Span s = spanOf(list[i]);
    // A zero-length recording that ends at the moment is passed over, as is any recording that
    // ends before it.
    if (!s.start || !s.stop || *s.start < moment || *s.stop <= moment) continue;
    // Strict < keeps the first listed recording among those with equal starts.
    if (!next || *s.start < nextStart) {
      next = i;
      nextStart = *s.start;
    }
  }
  return next;
}

bool ZTRecordTimeRules::isNeedFindFileWithTime(const std::vector<ZTFindData>& list, const ZTFindData* playing,
                                               double t) {
  // The playing recording is checked first because the list may no longer hold it.
  if (playing && containsStrictly(*playing, t)) return false;
  for (const auto& r : list)
    if (containsStrictly(r, t)) return false;
  return true;
}

void ZTRecordTimeRules::mergeRecordList(std::vector<ZTFindData>& list, const std::vector<ZTFindData>& found,
                                        bool isFirst) {
  if (isFirst)
    list.insert(list.begin(), found.begin(), found.end());
  else
    list.insert(list.end(), found.begin(), found.end());
}

void ZTRecordTimeRules::appendSpans(std::vector<double>& spans, const std::vector<ZTFindData>& found,
                                    double zeroClock, double halfHourWidth, int gradutionState) {
  const double k = stepLength(halfHourWidth, gradutionState);
  for (const auto& r : found) {
    const Span s = spanOf(r);
    // A recording whose times do not read has no place on the ruler.
    if (!s.start || !s.stop) continue;
    spans.push_back(xOffsetFromAbsDate(zeroClock, *s.start, halfHourWidth, gradutionState));
    // For 09:00–09:30 at w = 40, g = 60 the start offset is −360 and the width is 1800 × 40 / 3600
    // = 20, so the stop lies at −380.
    spans.push_back((*s.stop - *s.start) * k);
  }
}

ZTRecordTimeRules::DropTarget ZTRecordTimeRules::dropTarget(const std::vector<ZTFindData>& list, double h, double s,
                                                            double e) {
  DropTarget d;
  // An h equal to s or e counts as Within. Earlier and Later carry no index.
  if (h < s) {
    d.kind = DropTarget::Earlier;
    return d;
  }
  if (h > e) {
    d.kind = DropTarget::Later;
    return d;
  }
  d.kind = DropTarget::Within;
  for (size_t i = 0; i < list.size(); ++i)
    if (containsInclusive(list[i], h)) {
      d.index = i;
      d.isMiddle = true;
      return d;
    }
  // In a gap the last recording is returned with isMiddle false; an empty list leaves index empty.
  if (!list.empty()) d.index = list.size() - 1;
  return d;
}

bool ZTRecordTimeRules::fitsDisplayBuffer(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  // The 64-bit product keeps 65535 × 65535 from overflowing.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The Y plane plus two quarter planes: 4096 × 3072 needs 12582912 + 2 × 3145728 = 18874368,
  // exactly the limit, while 4096 × 3073 needs 18880512 and does not fit.
  return pixels + 2 * (pixels / 4) <= kDisplayDataSize;
}

}  // namespace pelora::app
