/*
 * Books received bytes into one row per day and network type in ZTNetworkTraffic and reads back
 * today's, this month's and all-time totals as text. recordByteSize, clearRecordByteSize and each
 * total call checkDayRecordOfAdd first, so today's rows for types 0 and 1 exist before a lookup by
 * todayKey. The network probe is a callback; the shared instance's probe defers to whatever
 * setDefaultNetworkProbe last stored.
 */
#include "app/foundation/database/zt_network_traffic.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "app/foundation/dates/zt_date.h"

namespace pelora::app {

namespace {

using Bean = ZTNetworkTrafficBean;

std::mutex g_probe_mu;
ZTNetworkTrafficDao::NetworkProbe g_default_probe;

// An empty probe counts as no connection.
int probe_now(const ZTNetworkTrafficDao::NetworkProbe& probe) { return probe ? probe() : 0; }

const char* kDayCondition = "dayStartTime = ? and dayEndTime = ? and type = ?";

int64_t sum(const std::vector<Bean>& rows) {
  int64_t total = 0;
  for (const Bean& b : rows) total += b.dayByteSize;
  return total;
}

}  // namespace

const RecordSchema<Bean>& Bean::schema() {
  static const RecordSchema<Bean> s = [] {
    RecordSchema<Bean> r;
    r.decl.table = "ZTNetworkTraffic";
    r.decl.key = "dbID";
    r.decl.version = 1;
    r.decl.upgrade_answer = 4;
    r.columns = {
        intColumn("dbID", &Bean::dbID),
        intColumn("dayStartTime", &Bean::dayStartTime),
        intColumn("dayEndTime", &Bean::dayEndTime),
        intColumn("dayByteSize", &Bean::dayByteSize),
        intColumn("type", &Bean::type),
    };
    r.key = [](const Bean& b) { return b.dbID; };
    r.set_key = [](Bean& b, int64_t k) { b.dbID = k; };
    return r;
  }();
  return s;
}

void ZTNetworkTrafficDao::setDefaultNetworkProbe(NetworkProbe probe) {
  std::lock_guard<std::mutex> g(g_probe_mu);
  g_default_probe = std::move(probe);
}

ZTNetworkTrafficDao& ZTNetworkTrafficDao::sharedInstance() {
  // Looks up the default probe anew on each call, copying it under the lock and running it
  // outside, so a probe set later still takes effect.
  static ZTNetworkTrafficDao* dao = new ZTNetworkTrafficDao(ZTDatabase::sharedInstance(), [] {
    NetworkProbe probe;
    {
      std::lock_guard<std::mutex> g(g_probe_mu);
      probe = g_default_probe;
    }
    return probe_now(probe);
  });
  return *dao;
}

ZTNetworkTrafficDao::ZTNetworkTrafficDao(ZTDatabase& db, NetworkProbe probe) : db_(db), probe_(std::move(probe)) {
  // Probe value 2 (Wi-Fi) maps to type 0; anything else, no connection included, maps to type 1.
  last_type_ = probe_now(probe_) == 2 ? 0 : 1;
  createTable<Bean>(db_);
}

int64_t ZTNetworkTrafficDao::todayKey() {
  // A day that starts at 1,700,000,000 s gets key 1,699,999,999.
  return static_cast<int64_t>(std::floor(ZTDate::now().dateToday().timeIntervalSince1970())) - 1;
}

void ZTNetworkTrafficDao::checkDayRecordOfAdd() {
  const int64_t d = todayKey();
  for (int32_t type : {0, 1}) {
    const auto rows = searchBySql<Bean>(
        db_, "select * from " + quoteIdentifier(Bean::schema().decl.table) + " where " + kDayCondition,
        {d, d, int64_t{type}});
    if (!rows.empty()) continue;
    Bean b;
    b.dayStartTime = d;
    b.dayEndTime = d;
    b.type = type;
    insertRecord(db_, b);
  }
}

void ZTNetworkTrafficDao::recordByteSize(int64_t bytes) {
  // Skips zero and negative amounts, such as an empty take by the tick.
  if (bytes < 1) return;
  checkDayRecordOfAdd();
  const int64_t d = todayKey();
  const int net = probe_now(probe_);
  // Without a connection the bytes go to the kind of the last one seen.
  if (net != 0) last_type_ = net == 2 ? 0 : 1;
  auto row = searchFirst<Bean>(db_, kDayCondition, {d, d, int64_t{last_type_.load()}});
  if (!row) return;
  row->dayByteSize += bytes;
  updateRecord(db_, *row, "dbID = ?", {row->dbID});
}

void ZTNetworkTrafficDao::clearRecordByteSize() {
  // Removes every row with dbID 0 or more, then puts today's two empty rows back.
  deleteRecordsWhere<Bean>(db_, "dbID >= ?", {int64_t{0}});
  checkDayRecordOfAdd();
}

int64_t ZTNetworkTrafficDao::dayBytes(int32_t type) {
  checkDayRecordOfAdd();
  const int64_t d = todayKey();
  const auto row = searchFirst<Bean>(db_, kDayCondition, {d, d, int64_t{type}});
  return row ? row->dayByteSize : 0;
}

int64_t ZTNetworkTrafficDao::monthBytes(int32_t type) {
  checkDayRecordOfAdd();
  const ZTDate now = ZTDate::now();
  const auto m0 = static_cast<int64_t>(std::floor(now.dateMonthStart().timeIntervalSince1970()));
  // m1 is the month's last day at 23:59:59, since dateMonthEnd gives that day's 00:00.
  const auto m1 = static_cast<int64_t>(std::floor(now.dateMonthEnd().dateByAddingHour(23, 59, 59).timeIntervalSince1970()));
  // Keys are a midnight minus 1, so adding 1 restores the midnight: the first day's key, m0 - 1,
  // passes as m0, while the previous month's last day stays below m0.
  return sum(searchRecords<Bean>(db_, "type = ? and dayStartTime + 1 >= ? and dayEndTime + 1 <= ?",
                                 {int64_t{type}, m0, m1}));
}

int64_t ZTNetworkTrafficDao::allBytes(int32_t type) {
  checkDayRecordOfAdd();
  return sum(searchRecords<Bean>(db_, "type = ?", {int64_t{type}}));
}

std::string ZTNetworkTrafficDao::sizeFormat(int64_t bytes) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes);
  int u = 0;
  // Stops at TB: 1536 gives 1.50 KB, 1024^5 gives 1024.00 TB, and -2048 gives -2.00 KB because the
  // check uses the magnitude.
  while (std::fabs(std::trunc(x)) >= 1024 && u < 4) {
    x /= 1024;
    ++u;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", x, units[u]);
  return buf;
}

}  // namespace pelora::app
