/*
 * Stores alarm events in one table described by a schema of twelve columns keyed by rowid, through
 * a shared DAO. Reads, counts and the expiry update append the user-scope fragment and its binds
 * after their own conditions. Inserts, updates and the per-device delete do not. Deletion from the
 * list is soft: isDelete is set and the row stays.
 */
#include "app/foundation/database/zt_alarm_event.h"

#include <algorithm>
#include <cctype>

#include "app/foundation/database/zt_user_scope.h"

namespace pelora::app {

namespace {

using Bean = ZTAlarmEventBean;

// Also true for an empty string, since all_of over no characters holds.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

const RecordSchema<Bean>& Bean::schema() {
  // Built once, on first use, by this lambda; every later call returns the same schema.
  static const RecordSchema<Bean> s = [] {
    RecordSchema<Bean> r;
    r.decl.table = "ZTAlarmEventBean";
    r.decl.version = 2;
    r.decl.upgrade_answer = 4;
    r.columns = {
        textColumn("uid", &Bean::uid),
        intColumn("mainType", &Bean::mainType),
        intColumn("subType", &Bean::subType),
        intColumn("channelIndex", &Bean::channelIndex),
        textColumn("channelName", &Bean::channelName),
        textColumn("deviceId", &Bean::deviceId),
        textColumn("deviceName", &Bean::deviceName),
        intColumn("timestamp", &Bean::timestamp),
        intColumn("read", &Bean::read),
        textColumn("userName", &Bean::userName),
        textColumn("userAddr", &Bean::userAddr),
        intColumn("isDelete", &Bean::isDelete),
    };
    r.key = [](const Bean& b) { return static_cast<int64_t>(b.rowid); };
    r.set_key = [](Bean& b, int64_t k) { b.rowid = static_cast<int32_t>(k); };
    return r;
  }();
  return s;
}

ZTAlarmEventDao& ZTAlarmEventDao::sharedInstance() {
  // The heap object is never deleted, so it outlives other statics at exit. Its constructor
  // creates the table on first use.
  static ZTAlarmEventDao* dao = new ZTAlarmEventDao(ZTDatabase::sharedInstance());
  return *dao;
}

ZTAlarmEventDao::ZTAlarmEventDao(ZTDatabase& db) : db_(db) { createTable<Bean>(db_); }

// Quoted as an identifier because it is pasted into SQL text.
std::string ZTAlarmEventDao::table() const { return quoteIdentifier(Bean::schema().decl.table); }

SqlPart ZTAlarmEventDao::uidSql() {
  return andUserScope();
}

// Returns the newest kVisibleEvents visible rows. The scope binds come before the limit because
// s.text precedes "Limit ?". Everything older than the oldest returned timestamp is then
// soft-deleted, which keeps only this window visible. Rows sharing that oldest timestamp stay,
// since the comparison is strict.
std::vector<Bean> ZTAlarmEventDao::queryAllAlarmEventList() {
  const SqlPart s = uidSql();
  auto list = searchBySql<Bean>(
      db_, "Select * From " + table() + " Where isDelete = 0 " + s.text + " Order By timestamp Desc Limit ?",
      joinBinds(s.binds, {int64_t{kVisibleEvents}}));
  if (!list.empty()) softDeleteExpiredAlarmEventListWithTimestamp(list.back().timestamp);
  return list;
}

// There is no isDelete filter, so the newest event may be a soft-deleted one. deviceId is bound
// first because its placeholder precedes the scope fragment.
std::optional<Bean> ZTAlarmEventDao::queryLastAlarmEventWithDeviceId(const std::string& deviceId) {
  if (blank(deviceId)) return std::nullopt;
  const SqlPart s = uidSql();
  auto list = searchBySql<Bean>(db_,
                                "Select * From " + table() + " Where deviceId = ? " + s.text +
                                    " Order By timestamp Desc Limit 1",
                                joinBinds({deviceId}, s.binds));
  if (list.empty()) return std::nullopt;
  return list.front();
}

// The match covers soft-deleted rows too, so an event deleted by the user is not inserted again.
// The limit only bounds rows fetched; one match is enough.
bool ZTAlarmEventDao::isExitAlarmEvent(const Bean& e, const std::string& deviceId) {
  const SqlPart s = uidSql();
  return !searchBySql<Bean>(db_,
                            "Select * From " + table() +
                                " Where deviceId = ? And mainType = ? And subType = ? And channelIndex = ? And "
                                "timestamp = ? " +
                                s.text + " Order By timestamp Desc Limit ?",
                            joinBinds({deviceId, int64_t{e.mainType}, int64_t{e.subType}, int64_t{e.channelIndex},
                                  int64_t{e.timestamp}},
                                 joinBinds(s.binds, {int64_t{kVisibleEvents}})))
              .empty();
}

bool ZTAlarmEventDao::insertAlarmEvent(Bean& event) { return insertRecord(db_, event); }

// Events judged already present are skipped without counting as failures. The insert is evaluated
// before `&& all`, so later events are still inserted after one fails.
bool ZTAlarmEventDao::insertAlarmEventList(std::vector<Bean>& events, const std::string& deviceId) {
  bool all = true;
  for (Bean& e : events) {
    if (!isExitAlarmEvent(e, deviceId)) all = insertAlarmEvent(e) && all;
  }
  return all;
}

bool ZTAlarmEventDao::updateAlarmEvent(const Bean& event) { return updateRecord(db_, event); }

// Each result sits at the same index as its event.
std::vector<bool> ZTAlarmEventDao::updateAlarmEventList(const std::vector<Bean>& events) {
  std::vector<bool> updated;
  updated.reserve(events.size());
  for (const Bean& e : events) updated.push_back(updateAlarmEvent(e));
  return updated;
}

// The caller's event is marked deleted even when the update fails.
bool ZTAlarmEventDao::softDeleteAlarmEvent(Bean& event) {
  event.isDelete = true;
  return updateAlarmEvent(event);
}

std::vector<bool> ZTAlarmEventDao::softDeleteAlarmEventList(std::vector<Bean>& events) {
  std::vector<bool> deleted;
  deleted.reserve(events.size());
  for (Bean& e : events) deleted.push_back(softDeleteAlarmEvent(e));
  return deleted;
}

// This is a hard delete with no user scope, so it removes this device's rows for every user.
bool ZTAlarmEventDao::deleteAlarmEventListWithDeviceId(const std::string& deviceId) {
  return deleteRecordsWhere<Bean>(db_, "deviceId = ?", {deviceId});
}

int64_t ZTAlarmEventDao::unreadCount() {
  const SqlPart s = uidSql();
  return countRecords<Bean>(db_, "isDelete = 0 And read = 0 " + s.text, s.binds);
}

// Rows with exactly this timestamp are kept; only strictly older ones in scope are hidden.
bool ZTAlarmEventDao::softDeleteExpiredAlarmEventListWithTimestamp(int32_t timestamp) {
  const SqlPart s = uidSql();
  return db_.execute("Update " + table() + " Set isDelete = 1 Where timestamp < ? " + s.text,
                     joinBinds({int64_t{timestamp}}, s.binds));
}

}  // namespace pelora::app
