// Bytes the app received, booked per day and network type (0 Wi-Fi, 1
// mobile) in "ZTNetworkTraffic". Receivers add to an in-memory counter; the
// 5 s traffic tick takes it and books it on today's row.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/foundation/database/zt_record_schema.h"

namespace pelora::app {

struct ZTNetworkTrafficBean {
  int64_t dbID = 0;
  int64_t dayStartTime = 0;  // the day key: the day's 00:00 in seconds, minus 1
  int64_t dayEndTime = 0;    // the same day key
  int64_t dayByteSize = 0;
  int32_t type = 0;          // 0 Wi-Fi, 1 mobile

  static const RecordSchema<ZTNetworkTrafficBean>& schema();
};

class ZTNetworkTrafficDao {
 public:
  // The phone's connection as the network utilities report it: 0 none,
  // 1 mobile, 2 Wi-Fi (wired counts as Wi-Fi).
  using NetworkProbe = std::function<int()>;

  static ZTNetworkTrafficDao& sharedInstance();
  // The shared instance asks `setDefaultNetworkProbe`'s probe (none connected
  // until one is set).
  static void setDefaultNetworkProbe(NetworkProbe probe);
  ZTNetworkTrafficDao(ZTDatabase& db, NetworkProbe probe);

  int64_t tempByteSize() const { return temp_.load(); }
  void setTempByteSize(int64_t n) { temp_.store(n); }
  // What the receivers call for every buffer.
  void addTempByteSize(int64_t n) { temp_.fetch_add(n); }
  // What the traffic tick calls: the counter's value, reset to 0 in the same step.
  int64_t takeTempByteSize() { return temp_.exchange(0); }

  int32_t lastNetworkType() const { return last_type_.load(); }
  void setLastNetworkType(int32_t type) { last_type_.store(type); }

  void recordByteSize(int64_t bytes);
  void checkDayRecordOfAdd();
  void clearRecordByteSize();

  std::string dayWifiByteSizeString() { return sizeFormat(dayBytes(0)); }
  std::string dayMobileByteSizeString() { return sizeFormat(dayBytes(1)); }
  std::string mouthWifiByteSizeString() { return sizeFormat(monthBytes(0)); }
  std::string mouthMobileByteSizeString() { return sizeFormat(monthBytes(1)); }
  std::string allWifiByteSizeString() { return sizeFormat(allBytes(0)); }
  std::string allMobileByteSizeString() { return sizeFormat(allBytes(1)); }

  static std::string sizeFormat(int64_t bytes);
  // Today's day key in the current calendar and time zone.
  static int64_t todayKey();

 private:
  int64_t dayBytes(int32_t type);
  int64_t monthBytes(int32_t type);
  int64_t allBytes(int32_t type);

  ZTDatabase& db_;
  NetworkProbe probe_;
  std::atomic<int64_t> temp_{0};
  std::atomic<int32_t> last_type_{0};
};

}  // namespace pelora::app
