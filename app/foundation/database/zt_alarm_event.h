// Alarm events read from devices and servers, one row each in
// "ZTAlarmEventBean", per user scope; at most 50 stay visible per scope and
// deleting from the page only marks them, so a device's next report of the
// same event does not bring it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_record_schema.h"
#include "app/foundation/database/zt_user_scope.h"

namespace pelora::app {

struct ZTAlarmEventBean {
  int32_t rowid = 0;
  std::optional<std::string> uid;
  int32_t mainType = 0;
  int32_t subType = 0;
  int32_t channelIndex = 0;
  std::optional<std::string> channelName;
  std::optional<std::string> deviceId;
  std::optional<std::string> deviceName;
  int32_t timestamp = 0;  // seconds since 1970
  bool read = false;
  std::optional<std::string> userName;
  std::optional<std::string> userAddr;
  bool isDelete = false;

  static const RecordSchema<ZTAlarmEventBean>& schema();
};

class ZTAlarmEventDao {
 public:
  static constexpr int kVisibleEvents = 50;

  static ZTAlarmEventDao& sharedInstance();
  explicit ZTAlarmEventDao(ZTDatabase& db);

  // The newest visible events of the scope, newest first; everything older
  // than the last one returned is marked deleted.
  std::vector<ZTAlarmEventBean> queryAllAlarmEventList();
  std::optional<ZTAlarmEventBean> queryLastAlarmEventWithDeviceId(const std::string& deviceId);
  bool isExitAlarmEvent(const ZTAlarmEventBean& event, const std::string& deviceId);
  bool insertAlarmEvent(ZTAlarmEventBean& event);
  // Stores the events not stored yet; true when every one that had to be stored was.
  bool insertAlarmEventList(std::vector<ZTAlarmEventBean>& events, const std::string& deviceId);
  bool updateAlarmEvent(const ZTAlarmEventBean& event);
  // One update per event; whether each was stored, in order.
  std::vector<bool> updateAlarmEventList(const std::vector<ZTAlarmEventBean>& events);
  bool softDeleteAlarmEvent(ZTAlarmEventBean& event);
  // Each event's outcome, in order: a caller keeps what the store refused.
  std::vector<bool> softDeleteAlarmEventList(std::vector<ZTAlarmEventBean>& events);
  bool deleteAlarmEventListWithDeviceId(const std::string& deviceId);
  int64_t unreadCount();
  bool softDeleteExpiredAlarmEventListWithTimestamp(int32_t timestamp);
  // The scope condition, " And uid = ? " or " And (uid = ? Or uid = ?) ".
  SqlPart uidSql();

 private:
  std::string table() const;
  ZTDatabase& db_;
};

}  // namespace pelora::app
