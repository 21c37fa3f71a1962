// Opening the alarm events page (view set-up, the device query on the
// global queue with no device to ask, the list read with its soft deletion
// past the 50th, the table's reload and the status) over N stored events of
// the scope, beside the same two statements on a bare sqlite3 connection.
// First open: everything past the 50th is marked deleted; second open: the
// same statements find nothing more to mark. Figures are milliseconds.
//
//   app_alarm_events_bench [events, default 10000]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/account/alarms/testing/yard_event.h"
#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"
#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/vms/zt_in_vms_records.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "bench/testing/usage.h"

namespace {

using namespace pelora;
using namespace pelora::app;
using Steady = std::chrono::steady_clock;

// Milliseconds elapsed since t0, as a fraction.
double since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

// Result codes and error text are ignored.
void bare_exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// The page's read on a bare connection: the 50 newest, then the expiry.
double bare_open(sqlite3* db) {
  // The timing covers preparing, stepping and finalising both statements, as the page's open also
  // must.
  const auto t0 = Steady::now();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "select * from a where isDelete = 0 and uid = ? order by timestamp desc limit ?", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, "DefaultUID", -1, SQLITE_STATIC);
  // The page's limit: only the 50 newest undeleted rows of this uid come back.
  sqlite3_bind_int(st, 2, 50);
  int64_t last = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Each column is read as text so every row returned is fully materialised.
    for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
    last = sqlite3_column_int64(st, 9);
  }
  sqlite3_finalize(st);
  // Rows of this uid whose timestamp is below the bound taken from the last row read are marked
  // deleted; on the second pass they already carry 1.
  sqlite3_prepare_v2(db, "update a set isDelete = 1 where timestamp < ? and uid = ?", -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, last);
  sqlite3_bind_text(st, 2, "DefaultUID", -1, SQLITE_STATIC);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[events, default 10000]",
                             "Opening the alarm events page over N stored events, beside the same statements on a "
                             "bare sqlite3 connection (milliseconds).");
  // A missing argument gives 10000; text that is not a number gives 0.
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  char tmpl[] = "/tmp/pelora-alarmbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
  // Paths are rooted in the temporary folder, so every file the app writes is removed at the end.
  platform::set_paths_root(dir);
  ui::Driver driver(ui::Driver::ClockMode::Process);
  // A 320 x 568 screen at scale 1.
  ui::Screen::configure({320, 568}, 1);

  std::printf("milliseconds; the page's open beside the same statements on bare sqlite3\n");
  std::printf("%-30s %10s %10s\n", "stored events", "page", "bare");
  // First 50 events, where the limit covers all and nothing is older, then N.
  for (int count : {50, n}) {
    const std::string tag = std::to_string(count);
    // Each count gets fresh database files, so the second size starts empty.
    ZTDatabase db(dir + "/page" + tag + ".db");
    ZTLocalDeviceInfoDao devices(db);
    ZTAlarmEventDao alarms(db);
    sqlite3* bare = nullptr;
    sqlite3_open((dir + "/bare" + tag + ".db").c_str(), &bare);
    bare_exec(bare, "pragma journal_mode = wal");
    bare_exec(bare, "pragma synchronous = normal");
    bare_exec(bare, "create table a (rowid integer primary key autoincrement, uid text, mainType integer, subType "
                    "integer, channelIndex integer, channelName text, deviceId text, deviceName text, timestamp "
                    "integer, read integer, userName text, userAddr text, isDelete integer)");
    // One transaction per side keeps the setup from committing row by row; the inserts are not
    // timed.
    db.execute("begin");
    bare_exec(bare, "begin");
    for (int i = 0; i < count; ++i) {
      // Timestamps rise with i, so the newest are the last inserted; with 10000 the 50 kept are i
      // from 9950 to 9999.
      ZTAlarmEventBean e = alarmstest::yardEvent(1700000000 + i);
      alarms.insertAlarmEvent(e);
      bare_exec(bare, "insert into a (uid, mainType, subType, channelIndex, channelName, deviceId, deviceName, "
                      "timestamp, read, isDelete) values ('DefaultUID', 1, 301, 1, 'Yard', '1', 'Rec', " +
                          std::to_string(1700000000 + i) + ", 0, 0)");
    }
    db.execute("commit");
    bare_exec(bare, "commit");

    ZTChannelInfoManger channels;
    ZTInVmsDeviceInfoManager vmsDevices;
    ZTInVmsOrganizationInfoBeanManager vmsOrganizations;
    ZTInVmsChannelInfoManager vmsChannels;
    ZTDeviceInfoManager manager({devices, alarms, ZTAppStorage::sharedInstance(), channels, vmsDevices,
                                 vmsOrganizations, vmsChannels});
    // Both passes use the same two databases: the first open marks, the second finds the marks
    // already made.
    for (const char* pass : {"first open", "second open"}) {
      auto window = std::make_shared<ui::Window>();
      auto page = std::make_shared<ZTAlarmEventsManagerViewController>();
      page->manager = &manager;
      page->alarmEventDao = &alarms;
      page->channels = &channels;
      auto nav = std::make_shared<ZTBaseNavigationController>(page, "EventsManagerNavigationController");
      // The clock starts before the page is shown, so its view set-up and first load are counted.
      const auto t0 = Steady::now();
      ui::set_root_view_controller(*window, nav);
      window->make_key_and_visible();
      while (page->reloadCount() < 1) driver.advance(0);
      const double pageMs = since(t0);
      // The bare statements are timed right after the page on the same pass, so each row of output
      // compares the same stored state.
      const double bareMs = bare_open(bare);
      std::printf("%-30s %10.1f %10.1f\n", (tag + ", " + pass).c_str(), pageMs, bareMs);
      while (page->busy()) driver.advance(1);
      ui::set_root_view_controller(*window, nullptr);
    }
    sqlite3_close(bare);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
