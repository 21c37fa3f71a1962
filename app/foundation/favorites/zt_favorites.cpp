/*
 * Stores favourite groups and their channels in two database tables through record schemas keyed
 * by rowid. Ordinary groups carry the current user's id and temp 0, while the two fixed groups
 * (temp 1 and temp 2) are replaced whole inside a transaction. Channel rows point at their group
 * through `fid`. One insert fills each channel's device name from a device lookup; the other gives
 * live favourites cell indexes that avoid the cells old channels already hold.
 */
#include "app/foundation/favorites/zt_favorites.h"

#include <algorithm>
#include <utility>

#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/text/text.h"

namespace pelora::app {

namespace {

using Group = ZTFavoritesBean;
using Channel = ZTFavoritesChannelBean;

// Both tables use the same schema version and upgrade settings, and the row's rowid serves as the
// record key in both directions.
template <class Bean>
void fixedTable(RecordSchema<Bean>& r, const char* table) {
  r.decl.table = table;
  r.decl.version = 2;
  r.decl.upgrade_answer = 4;
  r.key = [](const Bean& b) { return static_cast<int64_t>(b.rowid); };
  r.set_key = [](Bean& b, int64_t k) { b.rowid = static_cast<int32_t>(k); };
}

template <class T>
std::optional<T> first(std::vector<T> rows) {
  // Gives the first row, or none when the query found nothing.
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace

// An empty string means the name is acceptable. Length is counted in code points, not bytes, so a
// name of N Chinese characters counts as N.
std::string favoritesNameWarning(const std::string& name) {
  if (NSStringVerify::isEmpty(name)) return "收藏名称不能为空";
  if (platform::code_point_count(name) > kFavoritesNameMax) return "收藏名过长";
  return {};
}

// Built once on first use; the column list decides which fields are stored and read back.
const RecordSchema<Group>& Group::schema() {
  static const RecordSchema<Group> s = [] {
    RecordSchema<Group> r;
    fixedTable(r, "ZTFavorites");
    r.columns = {
        textColumn("uid", &Group::uid),
        intColumn("temp", &Group::temp),
        textColumn("favoritesName", &Group::favoritesName),
        intColumn("liveScreenNumber", &Group::liveScreenNumber),
        intColumn("isSelected", &Group::isSelected),
    };
    return r;
  }();
  return s;
}

const RecordSchema<Channel>& Channel::schema() {
  static const RecordSchema<Channel> s = [] {
    RecordSchema<Channel> r;
    fixedTable(r, "ZTFavoritesChannel");
    r.columns = {
        intColumn("fid", &Channel::fid),
        intColumn("cellIndex", &Channel::cellIndex),
        intColumn("channelIndex", &Channel::channelIndex),
        textColumn("channelName", &Channel::channelName),
        textColumn("deviceId", &Channel::deviceId),
        textColumn("deviceName", &Channel::deviceName),
        intColumn("isSelected", &Channel::isSelected),
        intColumn("liveStreamType", &Channel::liveStreamType),
    };
    return r;
  }();
  return s;
}

// ---- groups -------------------------------------------------------------------

ZTFavoritesDao& ZTFavoritesDao::sharedInstance() {
  // Allocated once and never deleted, so the object outlives static destructors.
  static ZTFavoritesDao* dao = new ZTFavoritesDao(ZTDatabase::sharedInstance());
  return *dao;
}

ZTFavoritesDao::ZTFavoritesDao(ZTDatabase& db) : db_(db) { createTable<Group>(db_); }

std::string ZTFavoritesDao::table() const { return quoteIdentifier(Group::schema().decl.table); }

std::vector<Group> ZTFavoritesDao::queryAllFavoritesList() {
  const SqlPart scope = userScopeCondition();
  // temp = 0 keeps the fixed temporary and automatic groups out, and rowid order gives the order
  // of creation.
  return searchBySql<Group>(db_, "Select * From " + table() + " Where " + scope.text + " And temp = 0 Order By rowid asc",
                            scope.binds);
}

// Without a login the condition has no temp test, so the fixed rows stored
// without a login answer to their names then.
SqlPart ZTFavoritesDao::byName(const std::string& name) const {
  SqlPart s = userScopeCondition();
  // The scope's bind count picks the form: exactly one bind adds only the name test, any other
  // count adds temp = 0 as well.
  s.text += s.binds.size() == 1 ? " And favoritesName = ?" : " And temp = 0 And favoritesName = ?";
  s.binds.emplace_back(name);
  return s;
}

std::optional<Group> ZTFavoritesDao::FavoritesByName(const std::string& name) {
  const SqlPart s = byName(name);
  return first(searchBySql<Group>(db_, "Select * From " + table() + " Where " + s.text + " Order By rowid asc", s.binds));
}

bool ZTFavoritesDao::existFavoritesName(const std::string& name) { return FavoritesByName(name).has_value(); }

bool ZTFavoritesDao::insertFavorites(Group& group) {
  // The group is stamped with the current user before insertion, whatever uid it had.
  group.uid = currentUserId();
  return insertRecord(db_, group);
}

bool ZTFavoritesDao::insertFixed(Group& group, int32_t temp, const char* name) {
  bool ok = false;
  const bool committed = db_.inTransaction([&] {
    // Removes every row with this temp, for any user; when that fails the lambda returns early and
    // `ok` stays false.
    if (!deleteRecordsWhere<Group>(db_, "temp = ?", {int64_t{temp}})) return;
    group.uid = currentUserId();
    group.temp = temp;
    group.favoritesName = name;
    group.rowid = 0;  // a new row, never the replaced one's key
    ok = insertRecord(db_, group);
  });
  // True only when both the insert and the transaction's commit succeeded.
  return committed && ok;
}

bool ZTFavoritesDao::insertTempFavorites(Group& group) { return insertFixed(group, 1, kTempFavoritesName); }
bool ZTFavoritesDao::insertAutoFavorites(Group& group) { return insertFixed(group, 2, kAutoFavoritesName); }
// Deletes every temporary group without a user scope; the automatic one below does the same for
// temp 2.
bool ZTFavoritesDao::deleteTempFavorites() { return deleteRecordsWhere<Group>(db_, "temp = 1", {}); }
bool ZTFavoritesDao::deleteAutoFavorites() { return deleteRecordsWhere<Group>(db_, "temp = 2", {}); }
bool ZTFavoritesDao::updateFavorites(const Group& group) { return updateRecord(db_, group); }
bool ZTFavoritesDao::deleteFavorites(const Group& group) { return deleteRecord(db_, group); }

bool ZTFavoritesDao::deleteFavoritesWithChannels(const Group& group) {
  bool ok = false;
  const bool committed = db_.inTransaction([&] {
    // Channels go first, then the group; the group is not deleted when the channel delete fails.
    ok = deleteRecordsWhere<Channel>(db_, "fid = ?", {int64_t{group.rowid}}) && deleteRecord(db_, group);
    // A half-done delete is undone rather than committed.
    if (!ok) db_.execute("ROLLBACK");
  });
  return ok && committed;
}
// The first matching row of any user, since no scope condition is added.
std::optional<Group> ZTFavoritesDao::queryTempFavorites() { return searchFirst<Group>(db_, "temp = 1", {}); }
std::optional<Group> ZTFavoritesDao::queryAutoFavorites() { return searchFirst<Group>(db_, "temp = 2", {}); }

// ---- channels -----------------------------------------------------------------

ZTFavoritesChannelDao& ZTFavoritesChannelDao::sharedInstance() {
  // The default lookup asks the device manager; the constructor takes any lookup.
  static ZTFavoritesChannelDao* dao = new ZTFavoritesChannelDao(
      ZTDatabase::sharedInstance(),
      [](const std::string& id) { return ZTDeviceInfoManager::sharedInstance().deviceInfoByDeviceId(id); });
  return *dao;
}

ZTFavoritesChannelDao::ZTFavoritesChannelDao(ZTDatabase& db, DeviceLookup devices)
    : db_(db), devices_(std::move(devices)) {
  createTable<Channel>(db_);
}

std::string ZTFavoritesChannelDao::table() const { return quoteIdentifier(Channel::schema().decl.table); }

bool ZTFavoritesChannelDao::insertFavoritesChannelList(std::vector<Channel>& channels, const Group& group) {
  for (Channel& c : channels) {
    c.fid = group.rowid;
    // The name is taken from the live device record and overwrites any name the caller set; no id,
    // no lookup or an unknown device leaves it empty.
    const ZTDeviceInfoRef device = (c.deviceId && devices_) ? devices_(*c.deviceId) : nullptr;
    c.deviceName = device ? device->getDeviceName() : std::nullopt;
  }
  return insertRecords(db_, channels);
}

bool ZTFavoritesChannelDao::insertFavoritesChannelList(std::vector<Channel>& channels, const Group& group,
                                                       const std::vector<Channel>& oldChannels) {
  for (Channel& c : channels) c.fid = group.rowid;
  // Only live favourites get cell indexes; other groups keep the indexes the channels already
  // carry.
  if (group.isLiveFavorites()) setCellIndexOfFavoritesChannelList(channels, oldChannels);
  return insertRecords(db_, channels);
}

void ZTFavoritesChannelDao::setCellIndexOfFavoritesChannelList(std::vector<Channel>& channels,
                                                               const std::vector<Channel>& oldChannels) {
  // Each channel takes the first free cell at or after the one after its predecessor: with old
  // cells {0, 2}, three channels get 1, 3 and 4.
  int32_t candidate = 0;
  for (Channel& c : channels) {
    c.cellIndex = nextCellInexWithCellIndex(candidate, oldChannels);
    candidate = c.cellIndex + 1;
  }
}

int32_t ZTFavoritesChannelDao::nextCellInexWithCellIndex(int32_t cellIndex, const std::vector<Channel>& oldChannels) {
  // Scans the old channels again for every step, so the cost grows with both the number of old
  // channels and the number of occupied cells skipped.
  while (std::any_of(oldChannels.begin(), oldChannels.end(),
                     [cellIndex](const Channel& c) { return c.cellIndex == cellIndex; })) {
    ++cellIndex;
  }
  return cellIndex;
}

bool ZTFavoritesChannelDao::deleteFavoritesChannel(const Channel& channel) { return deleteRecord(db_, channel); }

std::vector<Channel> ZTFavoritesChannelDao::queryFavoritesChannelByFavoritesId(int32_t fid) {
  // Rows come back in insertion order.
  return searchBySql<Channel>(db_, "select * from " + table() + " where fid = ? order by rowid asc", {int64_t{fid}});
}

bool ZTFavoritesChannelDao::deleteFavoritesChannelWithFavoritesId(int32_t fid) {
  return deleteRecordsWhere<Channel>(db_, "fid = ?", {int64_t{fid}});
}

// Removes the device's channels from every group at once.
bool ZTFavoritesChannelDao::deleteFavoritesChannelWithDeviceId(const std::string& deviceId) {
  return deleteRecordsWhere<Channel>(db_, "deviceId = ?", {deviceId});
}

}  // namespace pelora::app
