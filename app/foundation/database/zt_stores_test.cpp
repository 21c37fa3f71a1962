// The stores' own rules: device identity, the alarm store's scopes, expiry
// and soft delete, and the traffic counter, day rows and figures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/database/zt_user_scope.h"
#include "app/foundation/dates/zt_date.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/calendar.h"

namespace pelora::app {
namespace {

// Each test opens db/test.db under the fixture's temporary directory, which the platform paths
// also point at.
class Stores : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root_.path());
    db_ = std::make_unique<ZTDatabase>(root_.file("db/test.db"));
  }
  void TearDown() override {
    // Clears the global reader, zone id and paths root a test may have set, since they outlive the
    // fixture.
    setUserIdReader(nullptr);
    platform::set_current_time_zone_id("");
    platform::set_paths_root("");
  }
  pelora::testing::TempDir root_;
  std::unique_ptr<ZTDatabase> db_;
};

TEST_F(Stores, DevicesAreKnownByExactAddressAndPort) {
  ZTLocalDeviceInfoDao dao(*db_);
  ZTLocalDeviceInfoBean a, b;
  a.ip = b.ip = "192.0.2.7";
  a.port = 80;
  b.port = 8080;
  ASSERT_TRUE(dao.insertLocalDeviceInfo(a));
  ASSERT_TRUE(dao.insertLocalDeviceInfo(b));
  // Ports 80 and 8080 on one address make two devices, while a different user name on the same
  // address and port does not.
  EXPECT_FALSE(a.isSame(b));
  ZTLocalDeviceInfoBean same = a;
  same.deviceUserName = "other";
  EXPECT_TRUE(a.isSame(same));
  ZTLocalDeviceInfoBean none1, none2;
  // Two default records never match.
  EXPECT_FALSE(none1.isSame(none2));
  EXPECT_TRUE(dao.existLocalDeviceInfo("192.0.2.7"));
  // The address is compared as text, so a zero-padded form is not found.
  EXPECT_FALSE(dao.existLocalDeviceInfo("192.0.2.07"));

  // A fresh record (key 0) changes no row; a stored one only its own.
  ZTLocalDeviceInfoBean fresh;
  fresh.ip = "changed";
  EXPECT_TRUE(dao.updateLocalDeviceInfo(fresh));
  EXPECT_TRUE(dao.deleteLocalDeviceInfo(fresh));
  EXPECT_EQ(dao.allLocalDeviceInfoList().size(), 2u);
  b.deviceName = "garage";
  ASSERT_TRUE(dao.updateLocalDeviceInfo(b));
  ASSERT_TRUE(dao.deleteLocalDeviceInfo(a));
  const auto rows = dao.allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rowid, b.rowid);
  EXPECT_EQ(*rows[0].deviceName, "garage");
}

// Builds an event with a fixed main type and channel; only uid, device, timestamp and sub type
// vary.
ZTAlarmEventBean event(const std::string& uid, const std::string& device, int32_t t, int32_t sub = 1) {
  ZTAlarmEventBean e;
  e.uid = uid;
  e.deviceId = device;
  e.mainType = 2;
  e.subType = sub;
  e.channelIndex = 1;
  e.timestamp = t;
  return e;
}

TEST_F(Stores, AlarmStoreKeepsFiftyVisiblePerScopeAndNeverRevivesADeletedEvent) {
  ZTAlarmEventDao dao(*db_);
  std::string user;  // "" logged out
  setUserIdReader([&] { return user; });

  struct Case {
    const char* name;
    std::string user;   // who is logged in while the events are read
    std::string owner;  // the scope the events are stored under
  };
  // Covers a login seeing its own scope, a login seeing shared rows through the two-value
  // condition, and no login.
  const Case cases[] = {
      {"logged out, shared scope", "", kDefaultUID},
      {"logged in, own scope", "u-42", "u-42"},
      {"logged in, shared scope", "u-42", kDefaultUID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->execute("delete from ZTAlarmEventBean"));
    // Another user's events, which nothing here may touch.
    for (int i = 0; i < 5; ++i) {
      auto other = event("u-other", "dev", 10 + i);
      ASSERT_TRUE(dao.insertAlarmEvent(other));
    }
    user = c.user;
    std::vector<ZTAlarmEventBean> events;
    for (int i = 0; i < 60; ++i) events.push_back(event(c.owner, "dev", 1000 + i));
    EXPECT_TRUE(dao.insertAlarmEventList(events, "dev"));
    // All 60 count before any listing trims them.
    EXPECT_EQ(dao.unreadCount(), 60);

    const auto list = dao.queryAllAlarmEventList();
    // Listing returns the 50 newest, 1059 down to 1010; afterwards the 10 older rows are marked
    // deleted and the unread count is 50.
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front().timestamp, 1059);
    EXPECT_EQ(list.back().timestamp, 1010);
    EXPECT_EQ(dao.unreadCount(), 50);
    EXPECT_EQ(db_->count("ZTAlarmEventBean", "isDelete = 1", {}), 10);
    EXPECT_EQ(db_->count("ZTAlarmEventBean", "uid = 'u-other' and isDelete = 0", {}), 5);

    // Read and deleted on the page; the device reports them again.
    auto first = list[0], second = list[1];
    first.read = true;
    EXPECT_TRUE(dao.updateAlarmEvent(first));
    EXPECT_TRUE(dao.softDeleteAlarmEvent(second));
    // Of the 50 visible, one read and one soft-deleted leave 48.
    EXPECT_EQ(dao.unreadCount(), 48);
    std::vector<ZTAlarmEventBean> again = {event(c.owner, "dev", second.timestamp), event(c.owner, "dev", 2000)};
    EXPECT_TRUE(dao.insertAlarmEventList(again, "dev"));
    // Only the new 2000 event adds to the count; the re-sent copy of the deleted one stays
    // deleted.
    EXPECT_EQ(dao.unreadCount(), 49);
    const auto last = dao.queryLastAlarmEventWithDeviceId("dev");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->timestamp, 2000);
  }

  // Logged out, a user's own events are out of sight.
  user = "";
  ASSERT_TRUE(db_->execute("delete from ZTAlarmEventBean"));
  auto mine = event("u-42", "dev", 5);
  ASSERT_TRUE(dao.insertAlarmEvent(mine));
  EXPECT_TRUE(dao.queryAllAlarmEventList().empty());
  EXPECT_EQ(dao.unreadCount(), 0);
  EXPECT_FALSE(dao.queryLastAlarmEventWithDeviceId("dev"));
  // Blank and space-only device ids find nothing either.
  EXPECT_FALSE(dao.queryLastAlarmEventWithDeviceId(""));
  EXPECT_FALSE(dao.queryLastAlarmEventWithDeviceId("   "));
  // Deleting a device removes its events of every scope for good.
  EXPECT_TRUE(dao.deleteAlarmEventListWithDeviceId("dev"));
  // The removed row belonged to a scope out of sight while logged out.
  EXPECT_EQ(db_->count("ZTAlarmEventBean", "", {}), 0);
}

TEST_F(Stores, TrafficCounterLosesNoByteBetweenReceiversAndTheTick) {
  int net = 2;
  // The probe reads net by reference, so later assignments switch the reported connection.
  ZTNetworkTrafficDao dao(*db_, [&] { return net; });
  // Probe value 2 at construction starts the last type at Wi-Fi (0).
  EXPECT_EQ(dao.lastNetworkType(), 0);
  std::atomic<bool> done{false};
  std::vector<std::thread> receivers;
  for (int t = 0; t < 16; ++t) {
    receivers.emplace_back([&] {
      // 16 threads of 2000 adds of 7 bytes make 224,000 bytes in all.
      for (int i = 0; i < 2000; ++i) dao.addTempByteSize(7);
    });
  }
  int64_t booked = 0;
  std::thread tick([&] {
    while (!done) {
      // exchange takes and zeroes the counter in one step, so an add between a read and a reset
      // cannot be lost; a take of 0 is ignored by recordByteSize.
      const int64_t n = dao.takeTempByteSize();
      dao.recordByteSize(n);
      booked += n;
    }
  });
  for (auto& r : receivers) r.join();
  done = true;
  tick.join();
  // Adds made after the tick's last take are booked here.
  const int64_t rest = dao.takeTempByteSize();
  dao.recordByteSize(rest);
  booked += rest;
  EXPECT_EQ(booked, 16 * 2000 * 7);
  // All bytes land on Wi-Fi rows, since the probe reported 2 throughout.
  const int64_t stored = std::get<int64_t>(
      db_->select("select sum(dayByteSize) from ZTNetworkTraffic where type = 0")[0].values[0]);
  EXPECT_EQ(stored, booked);

  // Nothing below 1 is booked; without a connection the last kind is kept.
  dao.clearRecordByteSize();
  // Clearing leaves only today's two empty rows, one per type.
  EXPECT_EQ(db_->count("ZTNetworkTraffic", "", {}), 2);
  dao.recordByteSize(0);
  dao.recordByteSize(-5);
  EXPECT_EQ(dao.dayWifiByteSizeString(), "0.00 B");
  net = 1;
  dao.recordByteSize(1536);
  net = 0;
  dao.recordByteSize(1024);
  // 1536 on mobile plus 1024 booked to the kept mobile type makes 2560 bytes, 2.50 KB.
  EXPECT_EQ(dao.dayMobileByteSizeString(), "2.50 KB");
  EXPECT_EQ(dao.dayWifiByteSizeString(), "0.00 B");
  dao.clearRecordByteSize();
  // After clearing, every figure is zero, month and all-time included.
  for (const std::string& s : {dao.dayWifiByteSizeString(), dao.dayMobileByteSizeString(), dao.mouthWifiByteSizeString(),
                               dao.mouthMobileByteSizeString(), dao.allWifiByteSizeString(), dao.allMobileByteSizeString()}) {
    EXPECT_EQ(s, "0.00 B");
  }
}

TEST_F(Stores, MonthFigureTakesTheFirstDayAndNotThePreviousMonthsLast) {
  for (const char* zone : {"Europe/Berlin", "Asia/Tokyo", "America/Los_Angeles"}) {
    SCOPED_TRACE(zone);
    platform::set_current_time_zone_id(zone);
    // Without a probe, the empty day rows that the figures create hold 0 bytes and leave the sums
    // unchanged.
    ZTNetworkTrafficDao dao(*db_, nullptr);
    ASSERT_TRUE(db_->execute("delete from ZTNetworkTraffic"));
    const ZTDate first = ZTDate::now().dateMonthStart();
    const ZTDate before = first.dateYesterday();
    auto put = [&](const ZTDate& day, int64_t bytes) {
      ZTNetworkTrafficBean b;
      // Stored in the same midnight-minus-1 form that todayKey produces; type stays 0, Wi-Fi.
      b.dayStartTime = b.dayEndTime = static_cast<int64_t>(day.timeIntervalSince1970()) - 1;
      b.dayByteSize = bytes;
      ASSERT_TRUE(insertRecord(*db_, b));
    };
    put(first, 1024);
    // The day before the first belongs to the previous month and counts only in the all-time
    // figure.
    put(before, 4096);
    put(ZTDate::now().dateMonthEnd(), 1024);
    // The month holds 1024 + 1024 bytes; all-time is 1024 + 4096 + 1024 = 6144.
    EXPECT_EQ(dao.mouthWifiByteSizeString(), "2.00 KB");
    EXPECT_EQ(dao.allWifiByteSizeString(), "6.00 KB");
  }
}

TEST(TrafficFormat, SizesInBinaryUnitsUpToTerabytes) {
  // 1023 stays in bytes, 1024^5 stops at TB, and a negative size keeps its sign.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0.00 B"},        {1023, "1023.00 B"},         {1024, "1.00 KB"},
      {1536, "1.50 KB"},    {1048576, "1.00 MB"},        {1125899906842624, "1024.00 TB"},
      {-2048, "-2.00 KB"},  {1073741824, "1.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ZTNetworkTrafficDao::sizeFormat(bytes), text) << bytes;
}

}  // namespace
}  // namespace pelora::app
