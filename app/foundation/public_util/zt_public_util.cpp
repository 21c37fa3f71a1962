/*
 * Converts between dates, 32-bit time stamps, long or short texts and the SDK's time struct, in
 * the Gregorian or the user's current calendar, and answers shared questions about language, cloud
 * host, bundle images, live-window order, domain and device names. Formatters and calendars are
 * built per call with an explicit calendar id. A struct becomes a date only by being written as
 * text and parsed in the Gregorian long format, so that parse is where impossible structs are
 * refused. Hosts are read from ZTAppStorage on each call; the only shared state here is the mutex
 * getDateWithTime takes.
 */
#include "app/foundation/public_util/zt_public_util.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_user_defaults_save.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/text.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// A function-local static, so the mutex is built once on first use, which the language guarantees
// across threads.
std::mutex& classLock() {
  static std::mutex mu;
  return mu;
}

std::string authorityOf(const std::string& baseURL) {
  const size_t at = baseURL.find("://");
  return at == std::string::npos ? std::string() : baseURL.substr(at + 3);
}

int64_t field(const std::optional<int64_t>& v) { return v.value_or(0); }

// Absent components become 0 and each value is narrowed to uint32_t, so the struct's year is in
// whatever calendar produced the components.
tagSYRVEXTime timeOf(const platform::DateComponents& c) {
  tagSYRVEXTime t{};
  t.dwYear = static_cast<uint32_t>(field(c.year));
  t.dwMonth = static_cast<uint32_t>(field(c.month));
  t.dwDay = static_cast<uint32_t>(field(c.day));
  t.dwHour = static_cast<uint32_t>(field(c.hour));
  t.dwMinute = static_cast<uint32_t>(field(c.minute));
  t.dwSecond = static_cast<uint32_t>(field(c.second));
  return t;
}

// nullopt when the formatter cannot read the text in the pattern, e.g. "2016-08-05" against the
// long pattern.
std::optional<ZTDate> parse(const char* pattern, const std::string& text, const std::string& calendarId) {
  platform::DateFormatter f(pattern, calendarId);
  const auto t = f.parse(text);
  if (!t) return std::nullopt;
  return ZTDate(*t);
}

std::string firstLanguage() { return currentLanguage(ZTAppStorage::sharedInstance().store()); }

// Appends a code point as UTF-8.
void appendUtf8(std::string& out, uint32_t cp) {
  // One to four bytes chosen by range (below 0x80, below 0x800, below 0x10000, above), e.g. 0xE9
  // becomes 0xC3 0xA9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads exactly four hex digits of either case starting at at, most significant first ("00e9"
// gives 0xE9); false if they run past the end or one is not hex, leaving v partly built.
bool hex4(const std::string& s, size_t at, uint32_t& v) {
  if (at + 4 > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
    else return false;
  }
  return true;
}

}  // namespace

std::string ZTPublicUtil::getDateStringwithComponents(const platform::DateComponents& components) {
  // The components are read by the default platform::Calendar and the date is written out in
  // Gregorian, so Buddhist year 2567, month 8, day 5 comes out as "2024-08-05 ..."; components
  // that make no date give an empty text.
  platform::Calendar current;
  const auto t = current.date_from(components);
  if (!t) return {};
  return platform::DateFormatter(kLongDateFormat, kGregorianCalendarId).format(*t);
}

std::string ZTPublicUtil::getDateStringWithDate(const ZTDate& date) {
  return platform::DateFormatter(kLongDateFormat, kGregorianCalendarId).format(date.timeIntervalSince1970());
}

std::optional<ZTDate> ZTPublicUtil::getDateWithDateString(const std::string& text, const std::string& calendarId) {
  return parse(kLongDateFormat, text, calendarId);
}
std::optional<ZTDate> ZTPublicUtil::getDateWithGregorianDateString(const std::string& text) {
  return getDateWithDateString(text, kGregorianCalendarId);
}
std::optional<ZTDate> ZTPublicUtil::getDateWithCurCalendarDateString(const std::string& text) {
  return getDateWithDateString(text, platform::current_calendar_id());
}
std::optional<ZTDate> ZTPublicUtil::getShortDateWithDateString(const std::string& text,
                                                               const std::string& calendarId) {
  return parse(kShortDateFormat, text, calendarId);
}
std::optional<ZTDate> ZTPublicUtil::getShortDateWithCurCalendarDateString(const std::string& text) {
  return getShortDateWithDateString(text, platform::current_calendar_id());
}

// The stamp is seconds since 1970; the calendar id only decides how the year is written.
std::string ZTPublicUtil::getDateStringWithTimestamp(int32_t stamp, const std::string& calendarId) {
  return platform::DateFormatter(kLongDateFormat, calendarId).format(stamp);
}
std::string ZTPublicUtil::getGregorianDateStringWithTimeStamp(int32_t stamp) {
  return getDateStringWithTimestamp(stamp, kGregorianCalendarId);
}
std::string ZTPublicUtil::getCurCalendarDateStringWithTimeStamp(int32_t stamp) {
  return getDateStringWithTimestamp(stamp, platform::current_calendar_id());
}

tagSYRVEXTime ZTPublicUtil::getTimeStructWithDate(const ZTDate& date, const std::string& calendarId) {
  // Reading components in the given calendar makes the year calendar-specific, e.g. 2567 under
  // Buddhist for a 2024 date.
  platform::Calendar calendar(calendarId);
  return timeOf(calendar.components(date.timeIntervalSince1970()));
}
tagSYRVEXTime ZTPublicUtil::getGregorianTimeStructWithDate(const ZTDate& date) {
  return getTimeStructWithDate(date, kGregorianCalendarId);
}
tagSYRVEXTime ZTPublicUtil::getCurCalendarTimeStructWithDate(const ZTDate& date) {
  return getTimeStructWithDate(date, platform::current_calendar_id());
}

std::string ZTPublicUtil::getDateStringWithTimeStruct(const tagSYRVEXTime& t) {
  char buf[96];
  // Date fields are unpadded and time fields padded: 2016-8-5 9:03:07 becomes "2016-8-5 09:03:07".
  std::snprintf(buf, sizeof buf, "%i-%i-%i %02i:%02i:%02i", static_cast<int>(t.dwYear), static_cast<int>(t.dwMonth),
                static_cast<int>(t.dwDay), static_cast<int>(t.dwHour), static_cast<int>(t.dwMinute),
                static_cast<int>(t.dwSecond));
  return buf;
}

std::optional<ZTDate> ZTPublicUtil::getDateWithTime(const tagSYRVEXTime& time) {
  const std::string text = getDateStringWithTimeStruct(time);
  // The lock covers only building the formatter and parsing; the text is built before it is taken.
  std::lock_guard<std::mutex> lock(classLock());
  platform::DateFormatter f(kLongDateFormat, kGregorianCalendarId);
  // Parsing rejects what no date matches, such as month 13, February 30 or hour 24, so those
  // structs give nullopt.
  const auto t = f.parse(text);
  if (!t) return std::nullopt;
  return ZTDate(*t);
}

ZTDate ZTPublicUtil::getDateWithTimestamp(int32_t stamp) { return ZTDate(stamp); }

tagSYRVEXTime ZTPublicUtil::getTimeStructWithTimestamp(int32_t stamp) {
  return getGregorianTimeStructWithDate(getDateWithTimestamp(stamp));
}

int32_t ZTPublicUtil::getTimestampWithTimeStruct(const tagSYRVEXTime& time) {
  const auto date = getDateWithTime(time);
  if (!date) return 0;
  // The seconds are truncated toward zero and then narrowed to int32_t.
  return static_cast<int32_t>(std::trunc(date->timeIntervalSince1970()));
}

bool ZTPublicUtil::isEmptyTimeStruct(const tagSYRVEXTime& t) {
  return t.dwYear == 0 && t.dwMonth == 0 && t.dwDay == 0 && t.dwHour == 0 && t.dwMinute == 0 && t.dwSecond == 0;
}

bool ZTPublicUtil::isEarlierTime(const tagSYRVEXTime& a, const tagSYRVEXTime& b) {
  // Both structs go through stamps, so one that does not read as a date counts as stamp 0.
  return getTimestampWithTimeStruct(a) > getTimestampWithTimeStruct(b);
}

// A substring test on the first preferred language: "zh-Hans-CN" matches, "zh-Hant-TW" does not.
bool ZTPublicUtil::isLocalEnvironment() { return firstLanguage().find("zh-Hans") != std::string::npos; }
bool ZTPublicUtil::showEnglish() { return !isLocalEnvironment(); }

std::string ZTPublicUtil::hostName() {
  return hostNameForAppModel(ZTAppStorage::sharedInstance().readAppModel());
}

std::string ZTPublicUtil::hostNameForAppModel(int32_t appModel) {
  return authorityOf(ZTAppStorage::sharedInstance().readCloudSiteURL(appModel));
}

std::string ZTPublicUtil::cloudBaseURLForHost(const std::string& host) {
  const ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  for (int32_t model : {kAppModelChina, kAppModelInternational}) {
    const std::string url = storage.readCloudSiteURL(model);
    if (!host.empty() && authorityOf(url) == host) return url;
  }
  return "https://" + host;
}

std::optional<std::string> ZTPublicUtil::fullScreenImagePathWithDirectory(const std::string& directory,
                                                                          const std::string& name,
                                                                          const std::string& type) {
  // A 480-point-high screen reads images from "iphone4", any other height from "iphone5"; with the
  // region the folder becomes e.g. "Guide/iphone4/local".
  const std::string screenClass = ui::Screen::bounds().size.height == 480 ? "iphone4" : "iphone5";
  const std::string region = isLocalEnvironment() ? "local" : "foreign";
  const std::string folder = directory + "/" + screenClass + "/" + region;
  return platform::path_for_resource(name, type, folder);
}

std::optional<std::string> ZTPublicUtil::introImagePathWithName(const std::string& name, const std::string& type) {
  return fullScreenImagePathWithDirectory("Intro", name, type);
}
std::optional<std::string> ZTPublicUtil::guideImagePathWithName(const std::string& name, const std::string& type) {
  return fullScreenImagePathWithDirectory("Guide", name, type);
}

int32_t ZTPublicUtil::sortLiveIndex(int32_t i, int32_t n) {
  if (n <= 0 || i < 0) return i;  // only whole pages of windows have a place
  // d is the page's side (n = 9 gives d = 3), q is the first index of i's page and r the place
  // within it. Example n = 4, i = 5: d = 2, q = 4, r = 1, result 4 + 0 + 2 = 6.
  const int32_t d = static_cast<int32_t>(std::sqrt(static_cast<double>(n)));
  const int32_t q = (i / n) * n;
  const int32_t r = i - q;
  return q + r / d + d * (r % d);
}

bool ZTPublicUtil::isLegalDomainName(const std::string& text) {
  // Four to 63 letters, digits, underscores or hyphens; a dot or any other character fails.
  return NSStringVerify::matchesWhole("^[a-zA-Z0-9_-]{4,63}$", text);
}

std::string ZTPublicUtil::modifyDeviceName(const std::string& text) { return platform::trim_spaces_and_tabs(text); }

std::string ZTPublicUtil::deviceNameForMachine(const std::string& machine) {
  static const std::pair<const char*, const char*> table[] = {
      {"iPhone1,1", "iPhone 1G"},        {"iPhone1,2", "iPhone 3G"},         {"iPhone2,1", "iPhone 3GS"},
      {"iPhone3,1", "iPhone 4"},         {"iPhone3,2", "Verizon iPhone 4"},  {"iPhone4,1", "iPhone 4S"},
      {"iPhone5,1", "iPhone 5"},         {"iPhone5,2", "iPhone 5"},          {"iPhone5,3", "iPhone 5C"},
      {"iPhone5,4", "iPhone 5C"},        {"iPhone6,1", "iPhone 5S"},         {"iPhone6,2", "iPhone 5S"},
      {"iPhone7,1", "iPhone 6 Plus"},    {"iPhone7,2", "iPhone 6"},          {"iPhone8,1", "iPhone 6s"},
      {"iPhone8,2", "iPhone 6s Plus"},   {"iPod1,1", "iPod Touch 1G"},       {"iPod2,1", "iPod Touch 2G"},
      {"iPod3,1", "iPod Touch 3G"},      {"iPod4,1", "iPod Touch 4G"},       {"iPod5,1", "iPod Touch 5G"},
      {"iPad1,1", "iPad"},               {"iPad2,1", "iPad 2 (WiFi)"},       {"iPad2,2", "iPad 2 (GSM)"},
      {"iPad2,3", "iPad 2 (CDMA)"},      {"iPad2,4", "iPad 2 (32nm)"},       {"iPad2,5", "iPad mini (WiFi)"},
      {"iPad2,6", "iPad mini (GSM)"},    {"iPad2,7", "iPad mini (CDMA)"},    {"iPad3,1", "iPad 3(WiFi)"},
      {"iPad3,2", "iPad 3(CDMA)"},       {"iPad3,3", "iPad 3(4G)"},          {"iPad3,4", "iPad 4 (WiFi)"},
      {"iPad3,5", "iPad 4 (4G)"},        {"iPad3,6", "iPad 4 (CDMA)"},       {"iPad4,1", "iPad Air"},
      {"iPad4,2", "iPad Air"},           {"iPad4,3", "iPad Air"},            {"iPad5,3", "iPad Air 2"},
      {"iPad5,4", "iPad Air 2"},         {"i386", "Simulator"},              {"x86_64", "Simulator"},
      {"iPad4,4", "iPad mini 2"},        {"iPad4,5", "iPad mini 2"},         {"iPad4,6", "iPad mini 2"},
      {"iPad4,7", "iPad mini 3"},        {"iPad4,8", "iPad mini 3"},         {"iPad4,9", "iPad mini 3"},
  };
  // Exact, case-sensitive match in table order; an unknown identifier comes back unchanged.
  for (const auto& [id, name] : table)
    if (machine == id) return name;
  return machine;
}

std::string ZTPublicUtil::deviceName() {
  struct utsname u {};
  // An empty name when uname fails.
  if (uname(&u) != 0) return {};
  return deviceNameForMachine(u.machine);
}

std::optional<std::string> ZTPublicUtil::logDic(const platform::Value::Dict& dictionary) {
  if (dictionary.empty()) return std::nullopt;
  const std::string description = platform::json_text(platform::Value(dictionary));
  std::string out;
  out.reserve(description.size());
  for (size_t i = 0; i < description.size(); ++i) {
    uint32_t cp = 0;
    if (description[i] == '\\' && i + 1 < description.size() &&
        (description[i + 1] == 'u' || description[i + 1] == 'U') && hex4(description, i + 2, cp)) {
      size_t used = 6;
      // A surrogate pair stands for one character beyond the basic plane.
      uint32_t low = 0;
      if (cp >= 0xD800 && cp < 0xDC00 && i + 11 < description.size() + 0 && description[i + 6] == '\\' &&
          (description[i + 7] == 'u' || description[i + 7] == 'U') && hex4(description, i + 8, low) &&
          low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        used = 12;
      }
      appendUtf8(out, cp);
      // used - 1 because the loop's own ++i steps past the last consumed character.
      i += used - 1;
      continue;
    }
    out += description[i];
  }
  return out;
}

}  // namespace pelora::app
