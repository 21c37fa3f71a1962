// The stores through their DAO classes against the same statements on a bare
// sqlite3 connection, on database files in a temporary folder: 10,000 device
// rows and alarm events inserted, listed, updated and deleted, the unread
// count, and one traffic tick. Figures are milliseconds and DAO/bare ratios.
//
//   app_database_bench [rows, default 10000]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/database/zt_user_scope.h"
#include "platform/runtime/paths/paths.h"
#include "bench/testing/usage.h"

namespace {

using namespace pelora::app;
using Clock = std::chrono::steady_clock;

// Returns the wall time of one call of f, in milliseconds on the steady clock.
double ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs the SQL text with no row callback, so any rows it yields are dropped.
void bare_exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// Runs one prepared statement per row with the values bound, as the DAOs do.
void bare_rows(sqlite3* db, const std::string& sql, int rows, const std::function<void(sqlite3_stmt*, int)>& bind) {
  // Each row prepares and finalizes its own statement, so the bare side also pays the compile cost
  // once per row.
  for (int i = 0; i < rows; ++i) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    bind(st, i);
    // Steps until the statement stops yielding rows. With rows = 1 this runs a single lookup whose
    // results are thrown away.
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  }
}

// Reads every column of every row as text, so the bare side pays one conversion per cell, and
// returns the number of rows.
int bare_select_all(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

// Prints one table line. The ratio is DAO over bare: 12.0 and 4.0 give 3.00x. It is 0 when the
// bare time is 0, to avoid dividing by zero.
void row(const char* what, double dao, double bare) {
  std::printf("%-34s %10.1f %10.1f %8.2fx\n", what, dao, bare, bare > 0 ? dao / bare : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[rows, default 10000]",
                             "The stores' DAO classes beside the same statements on a bare sqlite3 connection "
                             "(milliseconds, ratios).");
  // An argument that is not a number reads as 0 rows.
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  char tmpl[] = "/tmp/pelora-dbbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
  // The paths root is set before the DAO database opens in the same folder.
  pelora::platform::set_paths_root(dir);

  ZTDatabase db(dir + "/dao.db");
  ZTLocalDeviceInfoDao devices(db);
  ZTAlarmEventDao alarms(db);
  ZTNetworkTrafficDao traffic(db, [] { return 2; });
  sqlite3* bare = nullptr;
  sqlite3_open((dir + "/bare.db").c_str(), &bare);
  // The bare file gets WAL journaling with normal sync; these settings shape every bare write time
  // below.
  bare_exec(bare, "pragma journal_mode = wal");
  bare_exec(bare, "pragma synchronous = normal");
  // Tables d, a and t take the device, alarm and traffic statements; t is never filled.
  bare_exec(bare, "create table d (rowid integer primary key autoincrement, isDemo integer, isDemoPlaying integer, "
                  "deviceName text, ip text, port integer, deviceUserName text, password text, DVRType integer, "
                  "liveStreamType integer, recordingStreamType integer)");
  bare_exec(bare, "create table a (rowid integer primary key autoincrement, uid text, mainType integer, subType integer, "
                  "channelIndex integer, channelName text, deviceId text, deviceName text, timestamp integer, read "
                  "integer, userName text, userAddr text, isDelete integer)");
  bare_exec(bare, "create table t (dbID integer, dayStartTime integer, dayEndTime integer, dayByteSize integer, type "
                  "integer, primary key(dbID))");

  std::printf("%d rows; milliseconds, DAO beside bare sqlite3 (same statements, values bound)\n", n);
  std::printf("%-34s %10s %10s %9s\n", "operation", "DAO", "bare", "ratio");

  // The beans filled during the insert timing are the same ones the update and delete timings pass
  // back, so those rows must run in this order.
  std::vector<ZTLocalDeviceInfoBean> devs(static_cast<size_t>(n));
  row("device insert (sealed password)", ms([&] {
        for (int i = 0; i < n; ++i) {
          auto& d = devs[static_cast<size_t>(i)];
          // For example, i = 1234 gives 10.0.4.234.
          d.ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
          d.port = 8000;
          d.deviceName = "camera " + std::to_string(i);
          d.deviceUserName = "admin";
          d.password = "pass" + std::to_string(i);
          devices.insertLocalDeviceInfo(d);
        }
      }),
      ms([&] {
        bare_rows(bare,
                  "insert or replace into d (isDemo, isDemoPlaying, deviceName, ip, port, deviceUserName, password, "
                  "DVRType, liveStreamType, recordingStreamType) values (0,0,?,?,8000,'admin',?,0,3,3)",
                  n, [](sqlite3_stmt* st, int i) {
                    const std::string name = "camera " + std::to_string(i), ip = "10.0.0." + std::to_string(i);
                    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(st, 2, ip.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(st, 3, "pass", -1, SQLITE_TRANSIENT);
                  });
      }));
  size_t listed = 0;
  // The list size is kept so the DAO read has a use, and it is printed at the end.
  row("device list (unseal)", ms([&] { listed = devices.allLocalDeviceInfoList().size(); }),
      ms([&] { bare_select_all(bare, "select * from d"); }));
  row("device update", ms([&] {
        for (auto& d : devs) devices.updateLocalDeviceInfo(d);
      }),
      ms([&] {
        bare_rows(bare,
                  "update d set isDemo=0, isDemoPlaying=0, deviceName=?, ip=?, port=8000, deviceUserName='admin', "
                  "password='pass', DVRType=0, liveStreamType=3, recordingStreamType=3 where rowid = ?",
                  n, [](sqlite3_stmt* st, int i) {
                    sqlite3_bind_text(st, 1, "camera", -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(st, 2, "10.0.0.1", -1, SQLITE_TRANSIENT);
                    // The bare rows were numbered 1 to n by autoincrement on the fresh table, so
                    // rowid i + 1 hits row i.
                    sqlite3_bind_int(st, 3, i + 1);
                  });
      }));
  row("device delete", ms([&] {
        for (auto& d : devs) devices.deleteLocalDeviceInfo(d);
      }),
      ms([&] { bare_rows(bare, "delete from d where rowid = ?", n, [](sqlite3_stmt* st, int i) { sqlite3_bind_int(st, 1, i + 1); }); }));

  std::vector<ZTAlarmEventBean> events(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& e = events[static_cast<size_t>(i)];
    e.uid = std::string(kDefaultUID);
    e.deviceId = "dev";
    e.subType = i % 7;
    // Timestamps are distinct, 1,700,000,000 + i, and subType cycles through 0 to 6.
    e.timestamp = 1'700'000'000 + i;
  }
  row("alarm list insert (with exists)", ms([&] { alarms.insertAlarmEventList(events, "dev"); }), ms([&] {
        // For each event, the bare side checks for an existing row and then inserts, and each
        // statement is prepared for that one event.
        for (int i = 0; i < n; ++i) {
          // The lambda ignores bare_rows' row index and binds event i's subType and timestamp.
          auto bind = [i](sqlite3_stmt* st, int) {
            sqlite3_bind_int(st, 1, i % 7);
            sqlite3_bind_int(st, 2, 1'700'000'000 + i);
          };
          bare_rows(bare,
                    "select * from a where deviceId = 'dev' and mainType = 0 and subType = ? and channelIndex = 0 and "
                    "timestamp = ? and uid = 'DefaultUID' order by timestamp desc limit 50",
                    1, bind);
          bare_rows(bare,
                    "insert into a (uid, mainType, subType, channelIndex, deviceId, timestamp, read, isDelete) values "
                    "('DefaultUID', 0, ?, 0, 'dev', ?, 0, 0)",
                    1, bind);
        }
      }));
  row("unread count", ms([&] { alarms.unreadCount(); }),
      ms([&] { bare_select_all(bare, "select count(*) from a where isDelete = 0 and read = 0 and uid = 'DefaultUID'"); }));
  row("alarm list (50, with expiry)", ms([&] { alarms.queryAllAlarmEventList(); }), ms([&] {
        bare_select_all(bare, "select * from a where isDelete = 0 and uid = 'DefaultUID' order by timestamp desc limit 50");
        // The bare side marks as deleted every event below 1,700,009,950, that is i < 9,950; with
        // 10,000 rows the newest 50 remain.
        bare_exec(bare, "update a set isDelete = 1 where timestamp < 1700009950 and uid = 'DefaultUID'");
      }));
  // One tick adds pending bytes to the DAO, takes them back and records them. The bare side runs
  // three selects and one update on the empty table t, which match nothing and change nothing.
  row("traffic tick", ms([&] {
        traffic.addTempByteSize(123456);
        traffic.recordByteSize(traffic.takeTempByteSize());
      }),
      ms([&] {
        bare_select_all(bare, "select * from t where dayStartTime = 1 and dayEndTime = 1 and type = 0");
        bare_select_all(bare, "select * from t where dayStartTime = 1 and dayEndTime = 1 and type = 1");
        bare_select_all(bare, "select rowid, * from t where dayStartTime = 1 and dayEndTime = 1 and type = 0 limit 1");
        bare_exec(bare, "update t set dayByteSize = dayByteSize + 123456 where dbID = 1");
      }));
  std::printf("(listed %zu devices)\n", listed);
  sqlite3_close(bare);
  // Removes both database files along with the folder.
  std::filesystem::remove_all(dir);
  return 0;
}
