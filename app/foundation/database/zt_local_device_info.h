// The devices the user added by address, domain name or LAN search (and the
// demo device), one row each in "ZTLocalDeviceInfo".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_record_schema.h"

namespace pelora::app {

struct ZTLocalDeviceInfoBean {
  int32_t rowid = 0;
  bool isDemo = false;
  bool isDemoPlaying = false;
  std::optional<std::string> deviceName;
  std::optional<std::string> ip;
  int32_t port = 0;
  std::optional<std::string> deviceUserName;
  // Plain in memory; the table holds it sealed by the platform's secret storage.
  std::optional<std::string> password;
  int32_t DVRType = 0;              // 0 camera, 1 recorder, 2 VMS server
  int32_t liveStreamType = 3;       // 1 clear, 2 balanced, 3 fluent
  int32_t recordingStreamType = 3;

  // Same address (exact text) and port.
  bool isSame(const ZTLocalDeviceInfoBean& other) const;
  // For log lines: the password shows as "***".
  std::string description() const;

  static const RecordSchema<ZTLocalDeviceInfoBean>& schema();
};

class ZTLocalDeviceInfoDao {
 public:
  static ZTLocalDeviceInfoDao& sharedInstance();
  explicit ZTLocalDeviceInfoDao(ZTDatabase& db);

  bool insertLocalDeviceInfo(ZTLocalDeviceInfoBean& bean);
  std::vector<ZTLocalDeviceInfoBean> allLocalDeviceInfoList();
  bool updateLocalDeviceInfo(const ZTLocalDeviceInfoBean& bean);
  bool deleteLocalDeviceInfo(const ZTLocalDeviceInfoBean& bean);
  bool existLocalDeviceInfo(const std::string& ip);

 private:
  ZTDatabase& db_;
};

}  // namespace pelora::app
