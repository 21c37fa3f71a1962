// Conversions between the device SDK's time struct (local wall-clock time,
// Gregorian), dates and time stamps (signed 32-bit seconds since 1970) and
// their texts, in the Gregorian or the user's current calendar; and the few
// answers several pages share (cloud host, interface language, guide images,
// live-window order, domain names, the phone's model name).
//
// The current calendar is the "calendar" keyword of the locale, e.g.
// LC_TIME=th_TH.UTF-8@calendar=buddhist or ja_JP.UTF-8@calendar=japanese
// (LC_ALL first, then LC_TIME, then LANG).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/foundation/dates/zt_date.h"
#include "devsdk/include/syrvex_sdk.h"
#include "platform/runtime/data/value.h"
#include "platform/runtime/text/calendar.h"

namespace pelora::app {

inline constexpr const char* kGregorianCalendarId = "gregorian";
inline constexpr const char* kLongDateFormat = "yyyy-MM-dd HH:mm:ss";
inline constexpr const char* kShortDateFormat = "yyyy-MM-dd";

class ZTPublicUtil {
 public:
  // Texts and dates.
  static std::string getDateStringwithComponents(const platform::DateComponents& components);
  static std::string getDateStringWithDate(const ZTDate& date);
  static std::optional<ZTDate> getDateWithDateString(const std::string& text, const std::string& calendarId);
  static std::optional<ZTDate> getDateWithGregorianDateString(const std::string& text);
  static std::optional<ZTDate> getDateWithCurCalendarDateString(const std::string& text);
  static std::optional<ZTDate> getShortDateWithDateString(const std::string& text, const std::string& calendarId);
  static std::optional<ZTDate> getShortDateWithCurCalendarDateString(const std::string& text);
  static std::string getDateStringWithTimestamp(int32_t stamp, const std::string& calendarId);
  static std::string getGregorianDateStringWithTimeStamp(int32_t stamp);
  static std::string getCurCalendarDateStringWithTimeStamp(int32_t stamp);

  // Time structs.
  static tagSYRVEXTime getTimeStructWithDate(const ZTDate& date, const std::string& calendarId);
  static tagSYRVEXTime getGregorianTimeStructWithDate(const ZTDate& date);
  static tagSYRVEXTime getCurCalendarTimeStructWithDate(const ZTDate& date);
  static std::string getDateStringWithTimeStruct(const tagSYRVEXTime& time);
  // Reads the struct's text back under the class lock (one at a time).
  static std::optional<ZTDate> getDateWithTime(const tagSYRVEXTime& time);
  static ZTDate getDateWithTimestamp(int32_t stamp);
  static tagSYRVEXTime getTimeStructWithTimestamp(int32_t stamp);
  // 0 when the struct does not read as a date (an all-zero struct among them).
  static int32_t getTimestampWithTimeStruct(const tagSYRVEXTime& time);
  static bool isEmptyTimeStruct(const tagSYRVEXTime& time);
  // YES when A is LATER than B (the record search refuses a start after now
  // with it); equal times answer NO.
  static bool isEarlierTime(const tagSYRVEXTime& a, const tagSYRVEXTime& b);

  // Language and host.
  static bool isLocalEnvironment();
  static bool showEnglish();
  // The cloud host ("name" or "name:port") of the stored app model: 1 the
  // Chinese site, 3 the international one, "" otherwise; read anew on every
  // call from the sites' base URLs (ZTAppStorage::readCloudSiteURL).
  static std::string hostName();
  // The host of site 1 or 3 alone, whatever the stored model ("" otherwise).
  static std::string hostNameForAppModel(int32_t appModel);
  // The base URL of the site whose host this is, "https://" and the host for
  // a host no site names: plain HTTP only where a site's setting says so.
  static std::string cloudBaseURLForHost(const std::string& host);

  // Images and names.
  static std::optional<std::string> fullScreenImagePathWithDirectory(const std::string& directory,
                                                                     const std::string& name,
                                                                     const std::string& type);
  static std::optional<std::string> introImagePathWithName(const std::string& name, const std::string& type);
  static std::optional<std::string> guideImagePathWithName(const std::string& name, const std::string& type);
  // The window's place when a page of n = d x d windows fills column by column.
  static int32_t sortLiveIndex(int32_t index, int32_t screenModel);
  static bool isLegalDomainName(const std::string& text);
  static std::string modifyDeviceName(const std::string& text);
  // The phone's model name for its machine identifier (uname's "machine").
  static std::string deviceName();
  static std::string deviceNameForMachine(const std::string& machine);
  // The dictionary's description with \uXXXX escapes turned back into
  // characters; nullopt for an empty dictionary.
  static std::optional<std::string> logDic(const platform::Value::Dict& dictionary);
};

}  // namespace pelora::app
