/*
 * Tests ZTPublicUtil's conversions and shared answers against a temporary paths root, setting time
 * zone, calendar, preferred languages and screen size case by case. The suite creates one
 * directory under /tmp before any test and removes it after all of them. TearDown clears the zone,
 * calendar and language overrides after each test; storage writes and screen configuration are
 * left as a test leaves them.
 */
#include "app/foundation/public_util/zt_public_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/storage/zt_app_storage.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Fields in struct order: year, month, day, hour, minute, second.
tagSYRVEXTime T(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
  return tagSYRVEXTime{y, mo, d, h, mi, s};
}

// Compares all six fields.
bool same(const tagSYRVEXTime& a, const tagSYRVEXTime& b) {
  return a.dwYear == b.dwYear && a.dwMonth == b.dwMonth && a.dwDay == b.dwDay && a.dwHour == b.dwHour &&
         a.dwMinute == b.dwMinute && a.dwSecond == b.dwSecond;
}

class PublicUtilTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the XXXXXX in place, so dir then holds the created path.
    char dir[] = "/tmp/pelora_public_util_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    // Storage and resource lookups in every test resolve under this directory, with bundle
    // resources in its "bundle" subfolder.
    platform::set_paths_root(root_);
    platform::set_bundle_path(root_ + "/bundle");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(root_); }
  void TearDown() override {
    platform::set_current_time_zone_id("");
    platform::set_current_calendar_id("");
    platform::set_preferred_languages({});
  }
  static std::string root_;
};
std::string PublicUtilTest::root_;

TEST_F(PublicUtilTest, StructsStampsAndTextsRoundTripInEachZone) {
  // Stamps cover the epoch, a New York daylight-saving change day, a large value and one day
  // before 1970; each must survive the struct and text round trips in both zones.
  const int32_t stamps[] = {0, 1470359000, 1710054000 /* New York spring-forward day */, 2000000000, -86400};
  for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
    platform::set_current_time_zone_id(zone);
    for (int32_t s : stamps) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(s));
      const tagSYRVEXTime t = ZTPublicUtil::getTimeStructWithTimestamp(s);
      EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(t), s);
      const std::string text = ZTPublicUtil::getGregorianDateStringWithTimeStamp(s);
      const auto date = ZTPublicUtil::getDateWithGregorianDateString(text);
      ASSERT_TRUE(date);
      EXPECT_EQ(date->timeIntervalSince1970(), s);
      EXPECT_TRUE(same(ZTPublicUtil::getGregorianTimeStructWithDate(*date), t));
    }
  }
  // The struct is local wall-clock time: one struct, two zones, 13 hours apart in August.
  const tagSYRVEXTime t = T(2016, 8, 5, 9, 3, 7);
  // Date fields come out unpadded and time fields padded.
  EXPECT_EQ(ZTPublicUtil::getDateStringWithTimeStruct(t), "2016-8-5 09:03:07");
  platform::set_current_time_zone_id("Asia/Shanghai");
  const int32_t shanghai = ZTPublicUtil::getTimestampWithTimeStruct(t);
  EXPECT_EQ(shanghai, 1470358987) << "2016-08-05 09:03:07 +08:00";
  platform::set_current_time_zone_id("America/New_York");
  // The same wall-clock time read in New York (UTC-4 in August) is 12 hours later than in Shanghai
  // (UTC+8).
  EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(t) - shanghai, 12 * 3600);
}

TEST_F(PublicUtilTest, StructsThatDoNotReadAsDatesGiveStampZero) {
  // The all-zero struct, month 13, February 30 and hour 24 each fail to parse.
  for (const tagSYRVEXTime& t : {T(0, 0, 0, 0, 0, 0), T(2016, 13, 1, 0, 0, 0), T(2016, 2, 30, 0, 0, 0),
                                 T(2016, 1, 1, 24, 0, 0)}) {
    EXPECT_FALSE(ZTPublicUtil::getDateWithTime(t).has_value()) << ZTPublicUtil::getDateStringWithTimeStruct(t);
    EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(t), 0);
  }
  EXPECT_TRUE(ZTPublicUtil::isEmptyTimeStruct(T(0, 0, 0, 0, 0, 0)));
  EXPECT_FALSE(ZTPublicUtil::isEmptyTimeStruct(T(0, 0, 0, 0, 0, 1)));
  // A short text is refused by the long-format reader.
  EXPECT_FALSE(ZTPublicUtil::getDateWithGregorianDateString("2016-08-05").has_value());
}

TEST_F(PublicUtilTest, IsEarlierTimeAnswersWhetherTheFirstIsLater) {
  const tagSYRVEXTime b = T(2020, 12, 31, 23, 59, 59);
  // One second later gives true; equal and earlier give false.
  EXPECT_TRUE(ZTPublicUtil::isEarlierTime(T(2021, 1, 1, 0, 0, 0), b));
  EXPECT_FALSE(ZTPublicUtil::isEarlierTime(b, b));
  EXPECT_FALSE(ZTPublicUtil::isEarlierTime(T(2020, 12, 31, 23, 59, 58), b));
}

TEST_F(PublicUtilTest, ConversionsFromManyThreadsAgree) {
  platform::set_current_time_zone_id("Asia/Shanghai");
  std::vector<std::thread> threads;
  // One counter per thread, and each thread writes only its own slot.
  std::vector<int> bad(4, 0);
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([k, &bad] {
      // Each thread starts at a different offset and steps 3607 seconds 200 times, so the threads
      // convert different stamps while sharing the class lock.
      for (int32_t s = 1600000000 + k; s < 1600000000 + 200 * 3607; s += 3607)
        if (ZTPublicUtil::getTimestampWithTimeStruct(ZTPublicUtil::getTimeStructWithTimestamp(s)) != s) ++bad[k];
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST_F(PublicUtilTest, CurrentCalendarTextsAndStructsUseItsYears) {
  platform::set_current_time_zone_id("Asia/Shanghai");
  // A day of the present Japanese era: the long text carries no era, so a
  // Japanese year reads back in the era current when it is read.
  const int32_t s = 1722819787;  // 2024-08-05 09:03:07 +08:00
  struct Case {
    const char* calendar;
    const char* year;
    uint32_t structYear;
  } cases[] = {{"buddhist", "2567", 2567}, {"japanese", "0006", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calendar);
    platform::set_current_calendar_id(c.calendar);
    const std::string text = ZTPublicUtil::getCurCalendarDateStringWithTimeStamp(s);
    EXPECT_EQ(text.substr(0, 4), c.year);
    // Only the year differs from the Gregorian text.
    EXPECT_EQ(text.substr(4), ZTPublicUtil::getGregorianDateStringWithTimeStamp(s).substr(4));
    const auto back = ZTPublicUtil::getDateWithCurCalendarDateString(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timeIntervalSince1970(), s);
    const tagSYRVEXTime cur = ZTPublicUtil::getCurCalendarTimeStructWithDate(ZTDate(s));
    EXPECT_EQ(cur.dwYear, c.structYear);
    EXPECT_EQ(ZTPublicUtil::getGregorianTimeStructWithDate(ZTDate(s)).dwYear, 2024u);
    // The SDK side stays Gregorian whatever the user's calendar.
    EXPECT_EQ(ZTPublicUtil::getTimestampWithTimeStruct(ZTPublicUtil::getTimeStructWithTimestamp(s)), s);
    const auto shortDate = ZTPublicUtil::getShortDateWithCurCalendarDateString(text.substr(0, 10));
    ASSERT_TRUE(shortDate);
    // The short text reads back as local midnight of the same day.
    EXPECT_EQ(ZTPublicUtil::getDateStringWithDate(*shortDate), "2024-08-05 00:00:00");
    // Components of the current calendar, written as a Gregorian text.
    platform::DateComponents comps;
    comps.year = c.structYear;
    comps.month = 8;
    comps.day = 5;
    comps.hour = 9;
    comps.minute = 3;
    comps.second = 7;
    // Japanese components need an era, taken here from the components of s, so year 6 means the
    // present era.
    if (std::string(c.calendar) == "japanese") comps.era = platform::Calendar().components(s).era;
    EXPECT_EQ(ZTPublicUtil::getDateStringwithComponents(comps), "2024-08-05 09:03:07");
  }
}

TEST_F(PublicUtilTest, SortLiveIndexSwapsRowAndColumnWithinEachPage) {
  struct Case {
    int32_t n, i, want;
  } cases[] = {{1, 0, 0}, {1, 7, 7},  {4, 0, 0},  {4, 1, 2},   {4, 2, 1},   {4, 3, 3},   {4, 5, 6},
               {9, 1, 3}, {9, 3, 1},  {9, 5, 7},  {9, 10, 12}, {16, 1, 4},  {16, 6, 9},  {16, 11, 14},
               {16, 4, 1}, {16, 17, 20}, {16, 31, 31}};
  for (const auto& c : cases) EXPECT_EQ(ZTPublicUtil::sortLiveIndex(c.i, c.n), c.want) << c.n << " " << c.i;
  for (int32_t n : {4, 9, 16})
    for (int32_t i = 0; i < 3 * n; ++i) EXPECT_EQ(ZTPublicUtil::sortLiveIndex(ZTPublicUtil::sortLiveIndex(i, n), n), i);
}

TEST_F(PublicUtilTest, LanguageHostAndGuideImages) {
  struct Case {
    const char* language;
    bool english;
  } cases[] = {{"zh-Hans-CN", false}, {"fr-FR", true}, {"zh-Hant-TW", true}, {"en-US", true}};
  for (const auto& c : cases) {
    // Only the first preferred language decides; the second is zh-Hans in every case.
    platform::set_preferred_languages({c.language, "zh-Hans-CN"});
    EXPECT_EQ(ZTPublicUtil::showEnglish(), c.english) << c.language;
    EXPECT_EQ(ZTPublicUtil::isLocalEnvironment(), !c.english) << c.language;
  }

  ZTAppStorage& storage = ZTAppStorage::sharedInstance();
  storage.writeAppModel(1);
  EXPECT_EQ(ZTPublicUtil::hostName(), "cloud-cn.pelora.example");  // the default site
  EXPECT_EQ(ZTPublicUtil::cloudBaseURLForHost("cloud-cn.pelora.example"), "https://cloud-cn.pelora.example");
  ASSERT_TRUE(storage.writeCloudSiteURL(1, "https://cn.host.test:8443/"));
  ASSERT_TRUE(storage.writeCloudSiteURL(3, "http://127.0.0.1:8080"));
  // Rejected writes: a non-HTTP scheme, a URL with a path, and model 2.
  EXPECT_FALSE(storage.writeCloudSiteURL(3, "ftp://intl.host.test"));
  EXPECT_FALSE(storage.writeCloudSiteURL(3, "https://intl.host.test/v2"));
  EXPECT_FALSE(storage.writeCloudSiteURL(2, "https://other.test"));
  EXPECT_EQ(ZTPublicUtil::hostName(), "cn.host.test:8443");
  storage.writeAppModel(3);
  EXPECT_EQ(ZTPublicUtil::hostName(), "127.0.0.1:8080");  // read anew
  // A host found among the sites gets that site's base URL with its own scheme, here plain HTTP.
  EXPECT_EQ(ZTPublicUtil::cloudBaseURLForHost("127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(ZTPublicUtil::cloudBaseURLForHost("elsewhere.test"), "https://elsewhere.test");
  storage.writeAppModel(2);
  EXPECT_EQ(ZTPublicUtil::hostName(), "");
  ASSERT_TRUE(storage.writeCloudSiteURL(3, ""));
  // Writing an empty URL makes the site read back its default.
  EXPECT_EQ(storage.readCloudSiteURL(3), "https://cloud.pelora.example");

  // The only guide image lies under iphone4/local, so it is found only with a 480-point screen and
  // a zh-Hans language.
  const std::string dir = root_ + "/bundle/Guide/iphone4/local";
  std::filesystem::create_directories(dir);
  std::fclose(std::fopen((dir + "/guide1.png").c_str(), "w"));
  platform::set_preferred_languages({"zh-Hans-CN"});
  ui::Screen::configure({320, 480}, 2);
  EXPECT_EQ(ZTPublicUtil::guideImagePathWithName("guide1", "png"), dir + "/guide1.png");
  // Intro looks in another directory, so the same name is not found there.
  EXPECT_FALSE(ZTPublicUtil::introImagePathWithName("guide1", "png"));
  ui::Screen::configure({320, 568}, 2);  // looks under iphone5
  EXPECT_FALSE(ZTPublicUtil::guideImagePathWithName("guide1", "png"));
  platform::set_preferred_languages({"en-US"});
  ui::Screen::configure({320, 480}, 2);  // looks under foreign
  EXPECT_FALSE(ZTPublicUtil::guideImagePathWithName("guide1", "png"));
}

TEST_F(PublicUtilTest, NamesAndDomains) {
  struct Case {
    const char* text;
    bool legal;
  } domains[] = {{"ab_12c", true},        {"abc", false},  {"ab.cde", false}, {"a-b-c-d", true},
                 {"\u540d\u5b57\u540d\u5b57", false}, {"abcd\n", false}};
  // Three characters, a dot, non-ASCII letters and a trailing newline all fail; below, 63
  // characters pass and 64 fail.
  for (const auto& c : domains) EXPECT_EQ(ZTPublicUtil::isLegalDomainName(c.text), c.legal) << c.text;
  EXPECT_TRUE(ZTPublicUtil::isLegalDomainName(std::string(63, 'a')));
  EXPECT_FALSE(ZTPublicUtil::isLegalDomainName(std::string(64, 'a')));

  EXPECT_EQ(ZTPublicUtil::modifyDeviceName("  front door  "), "front door");
  EXPECT_EQ(ZTPublicUtil::modifyDeviceName("\t cam \t"), "cam");

  EXPECT_EQ(ZTPublicUtil::deviceNameForMachine("x86_64"), "Simulator");
  EXPECT_EQ(ZTPublicUtil::deviceNameForMachine("iPhone5,4"), "iPhone 5C");
  EXPECT_EQ(ZTPublicUtil::deviceNameForMachine("iPad4,9"), "iPad mini 3");
  // An unknown machine identifier is returned as is.
  EXPECT_EQ(ZTPublicUtil::deviceNameForMachine("aarch64"), "aarch64");
  EXPECT_FALSE(ZTPublicUtil::deviceName().empty());

  EXPECT_FALSE(ZTPublicUtil::logDic({}).has_value());
  const auto logged = ZTPublicUtil::logDic({{"name", platform::Value("\u524d\u95e8")}});
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find("\u524d\u95e8"), std::string::npos) << *logged;
}

}  // namespace
}  // namespace pelora::app
