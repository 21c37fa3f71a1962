// The object-relational layer against a real database file: creation,
// versions and upgrades, keys, round trips, sealed passwords, bound values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/database/zt_user_scope.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

// The app's folders (and so the secret key file) inside a temporary root.
class DatabaseFile : public ::testing::Test {
 protected:
  // Points the app's folders at the temporary root before any database opens, so both the database
  // and the secret key file live under it.
  void SetUp() override {
    ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root_.path());
    path_ = root_.file("db/test.db");
  }
  void TearDown() override { platform::set_paths_root(""); }

  std::vector<std::string> columns(ZTDatabase& db, const std::string& table) {
    std::vector<std::string> out;
    for (const DbRow& r : db.select("pragma table_info(" + quoteIdentifier(table) + ")")) {
      out.push_back(std::get<std::string>(r.values[1]));
    }
    return out;
  }

  pelora::testing::TempDir root_;
  std::string path_;
};

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Once the scope closes the connection, the file must be 0600 and its folder 0700, as open set
// them. A second connection then reads the versions back from the version table, not from the
// first connection's cache.
TEST_F(DatabaseFile, FreshOpenCreatesEachTableWithItsVersionAndKeepsTheFileToTheUser) {
  {
    ZTDatabase db(path_);
    ASSERT_TRUE(db.isOpen());
    ZTLocalDeviceInfoDao devices(db);
    ZTAlarmEventDao alarms(db);
    ZTNetworkTrafficDao traffic(db, nullptr);
    EXPECT_EQ(db.storedVersion("ZTLocalDeviceInfo"), 2);
    EXPECT_EQ(db.storedVersion("ZTAlarmEventBean"), 2);
    EXPECT_EQ(db.storedVersion("ZTNetworkTraffic"), 1);
    const auto cols = columns(db, "ZTAlarmEventBean");
    for (const char* c : {"rowid", "uid", "read", "timestamp", "isDelete", "userAddr"}) EXPECT_TRUE(has(cols, c)) << c;
    EXPECT_TRUE(has(columns(db, "ZTNetworkTraffic"), "type"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(root_.file("db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The versions are read back at the next open.
  ZTDatabase again(path_);
  EXPECT_EQ(again.storedVersion("ZTLocalDeviceInfo"), 2);
}

// Sets up a version-1 table with two rows, then makes a DAO that declares version 2 with
// upgrade_answer 4. createTable must add the missing columns, record 2, and keep both rows with
// their rowids.
TEST_F(DatabaseFile, OlderTableGainsColumnsKeepsRowsAndRecordsTheNewVersion) {
  {
    ZTDatabase db(path_);
    // Runs before any DAO exists, so the connection has no cached version for this table.
    ASSERT_TRUE(db.execute("create table ZTLocalDeviceInfo (rowid integer primary key autoincrement, ip text, port integer)"));
    ASSERT_TRUE(db.execute("insert into pelora_table_version values ('ZTLocalDeviceInfo', 1)"));
    ASSERT_TRUE(db.execute("insert into ZTLocalDeviceInfo (ip, port) values ('10.1.1.1', 80), ('10.1.1.2', 81)"));
  }
  ZTDatabase db(path_);
  EXPECT_EQ(db.storedVersion("ZTLocalDeviceInfo"), 1);
  ZTLocalDeviceInfoDao devices(db);
  EXPECT_EQ(db.storedVersion("ZTLocalDeviceInfo"), 2);
  const auto cols = columns(db, "ZTLocalDeviceInfo");
  for (const char* c : {"deviceName", "password", "DVRType", "liveStreamType", "isDemo"}) EXPECT_TRUE(has(cols, c)) << c;
  const auto rows = devices.allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[1].ip, "10.1.1.2");
  EXPECT_EQ(rows[1].port, 81);
  EXPECT_EQ(rows[1].rowid, 2);
}

// On the first start there is no version row, so createTable takes the create-if-not-exists path:
// the old table and its row stay as they are, and version 2 is recorded. On the second start the
// stored version equals the declared one and the table exists, so the missing columns such as
// isDelete are added.
TEST_F(DatabaseFile, TableWithoutVersionRowIsAdoptedAndCompletedAtTheNextStart) {
  {
    ZTDatabase db(path_);
    ASSERT_TRUE(db.execute("create table ZTAlarmEventBean (rowid integer primary key autoincrement, deviceId text, timestamp integer)"));
    ASSERT_TRUE(db.execute("insert into ZTAlarmEventBean (deviceId, timestamp) values ('7', 100)"));
  }
  {
    ZTDatabase db(path_);
    ZTAlarmEventDao alarms(db);
    EXPECT_EQ(db.storedVersion("ZTAlarmEventBean"), 2);
    EXPECT_EQ(db.count("ZTAlarmEventBean", "", {}), 1);
  }
  ZTDatabase db(path_);
  ZTAlarmEventDao alarms(db);
  EXPECT_TRUE(has(columns(db, "ZTAlarmEventBean"), "isDelete"));
  EXPECT_EQ(db.count("ZTAlarmEventBean", "deviceId = ?", {std::string("7")}), 1);
}

// Each text is bound, never spliced into the SQL. Quotes, a statement separator, multibyte text
// and a 1000-character value must come back byte for byte, with each new key written back into
// rowid.
TEST_F(DatabaseFile, EveryStoreRoundTripsAwkwardTextAndWritesItsKeyBack) {
  ZTDatabase db(path_);
  ZTLocalDeviceInfoDao devices(db);
  ZTAlarmEventDao alarms(db);
  ZTNetworkTrafficDao traffic(db, nullptr);
  const std::vector<std::string> texts = {"it's \"quoted\"; drop table x; --", "门口摄像机 一楼", std::string(1000, 'n'),
                                          "' or '1'='1"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    ZTLocalDeviceInfoBean d;
    d.deviceName = text;
    d.ip = text;
    d.deviceUserName = text;
    d.password = text;
    d.port = 8000;
    ASSERT_TRUE(devices.insertLocalDeviceInfo(d));
    EXPECT_GT(d.rowid, 0);
    bool found = false;
    for (const auto& r : devices.allLocalDeviceInfoList()) {
      if (r.rowid != d.rowid) continue;
      found = true;
      EXPECT_EQ(r.deviceName, d.deviceName);
      EXPECT_EQ(r.ip, d.ip);
      EXPECT_EQ(r.password, d.password);
      // The test never sets this field; 3 is the bean's default, stored and read back.
      EXPECT_EQ(r.liveStreamType, 3);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(devices.existLocalDeviceInfo(text));

    ZTAlarmEventBean e;
    e.uid = std::string(kDefaultUID);
    e.deviceId = text;
    e.deviceName = text;
    e.channelName = text;
    e.timestamp = 1000;
    ASSERT_TRUE(alarms.insertAlarmEvent(e));
    EXPECT_GT(e.rowid, 0);
    const auto last = alarms.queryLastAlarmEventWithDeviceId(text);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rowid, e.rowid);
    EXPECT_EQ(last->channelName, e.channelName);
  }
  // A value that looks like SQL selects nothing else.
  EXPECT_FALSE(devices.existLocalDeviceInfo("x' or '1'='1"));

  ZTNetworkTrafficBean t;
  t.dayStartTime = t.dayEndTime = 99;
  // The traffic record's key is dbID. A copy with dbID 0 must get a fresh, larger key instead of
  // replacing the first row.
  ASSERT_TRUE(insertRecord(db, t));
  EXPECT_GT(t.dbID, 0);
  ZTNetworkTrafficBean u = t;
  u.dbID = 0;
  ASSERT_TRUE(insertRecord(db, u));
  EXPECT_GT(u.dbID, t.dbID);
}

// The stored text must begin with the prefix the test expects of sealed text and must not contain
// the plain password; description() masks it as well.
TEST_F(DatabaseFile, PasswordsAreSealedInTheFilePlainOnesSealedAtTheNextUpdate) {
  ZTDatabase db(path_);
  ZTLocalDeviceInfoDao devices(db);
  ZTLocalDeviceInfoBean d;
  d.ip = "192.0.2.10";
  d.password = "S3cret-口令";
  ASSERT_TRUE(devices.insertLocalDeviceInfo(d));
  auto raw = db.select("select password from ZTLocalDeviceInfo where rowid = ?", {int64_t{d.rowid}});
  ASSERT_EQ(raw.size(), 1u);
  const std::string stored = std::get<std::string>(raw[0].values[0]);
  EXPECT_EQ(stored.rfind("pls1:", 0), 0u);
  EXPECT_EQ(stored.find("S3cret"), std::string::npos);
  EXPECT_EQ(d.description().find("S3cret"), std::string::npos);
  EXPECT_NE(d.description().find("password : ***"), std::string::npos);

  // A row an older build stored in the clear still logs in, and is sealed
  // as soon as it is written again.
  ASSERT_TRUE(db.execute("update ZTLocalDeviceInfo set password = 'plain-old' where rowid = ?", {int64_t{d.rowid}}));
  auto rows = devices.allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 1u);
  // is_sealed is false for the plain value, so the read takes it as it is; the update then writes
  // it back through seal.
  EXPECT_EQ(*rows[0].password, "plain-old");
  ASSERT_TRUE(devices.updateLocalDeviceInfo(rows[0]));
  raw = db.select("select password from ZTLocalDeviceInfo");
  EXPECT_EQ(std::get<std::string>(raw[0].values[0]).rfind("pls1:", 0), 0u);
  EXPECT_EQ(*devices.allLocalDeviceInfoList()[0].password, "plain-old");

  // A damaged sealed value loses only the password, never the device.
  ASSERT_TRUE(db.execute("update ZTLocalDeviceInfo set password = 'pls1:AAAA'"));
  rows = devices.allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 1u);
  // The unseal fails, so only password is reset and the rest of the row still loads.
  EXPECT_FALSE(rows[0].password.has_value());
  EXPECT_EQ(*rows[0].ip, "192.0.2.10");
}

// A trigger aborts any insert whose deviceName is 'bad', so the middle of three events fails. The
// DAO's list insert must answer false yet keep the other two.
TEST_F(DatabaseFile, ListInsertsAnswerWhetherEveryRowWasStored) {
  ZTDatabase db(path_);
  ZTLocalDeviceInfoDao devices(db);
  ZTAlarmEventDao alarms(db);
  ASSERT_TRUE(db.execute("create trigger refuse_bad before insert on ZTAlarmEventBean when new.deviceName = 'bad' "
                         "begin select raise(abort, 'refused'); end"));
  std::vector<ZTAlarmEventBean> events(3);
  for (int i = 0; i < 3; ++i) {
    events[i].uid = std::string(kDefaultUID);
    events[i].timestamp = 100 + i;
    events[i].deviceName = i == 1 ? "bad" : "good";
  }
  EXPECT_FALSE(alarms.insertAlarmEventList(events, "dev"));
  EXPECT_EQ(db.count("ZTAlarmEventBean", "", {}), 2);
  // The layer's list insert: one transaction, the good rows committed.
  ASSERT_TRUE(db.execute("delete from ZTAlarmEventBean"));
  // rowid is reset so that each insert gets a new key, instead of replacing the rows by the keys
  // written back the first time.
  for (auto& e : events) e.rowid = 0;
  EXPECT_FALSE(insertRecords(db, events));
  EXPECT_EQ(db.count("ZTAlarmEventBean", "", {}), 2);
  // Without the refused row every insert succeeds, and the list insert answers true.
  events.erase(events.begin() + 1);
  for (auto& e : events) e.rowid = 0;
  EXPECT_TRUE(insertRecords(db, events));
}

}  // namespace
}  // namespace pelora::app
