// TEMPORARY stand-in until the live model lands; never lands on main.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include "app/foundation/device/zt_device_records.h"
namespace pelora::app {
// The model treats a cellStatus of 1 as a window holding a channel, and it skips and counts only
// those windows; any other value counts as free.
class ZTLiveCellBean {
 public:
  std::atomic<uint64_t> cellStatus{0};
  ZTChannelInfoRef channelInfo;
  std::atomic<bool> isRecording{false};
  std::mutex lock;
  bool hasVideoData = false;
  int32_t picWith = 0, picHeight = 0;
  std::vector<uint8_t> y, u, v;
  // Each plane is sized on its first request and reused after that, so later calls return the same
  // storage, which never changes size.
  uint8_t* pucDataY() { if (y.empty()) y.resize(12582912); return y.data(); }
  uint8_t* pucDataU() { if (u.empty()) u.resize(3145728); return u.data(); }
  uint8_t* pucDataV() { if (v.empty()) v.resize(3145728); return v.data(); }
};
using ZTLiveCellRef = std::shared_ptr<ZTLiveCellBean>;
}  // namespace pelora::app
