// The thread that keeps every logged-in session alive: a cycle every 15 s of
// the process clock sends each session's keep-alive, one after another. From
// the fourth failed cycle in a row on, every failed cycle reports the session
// lost (0x8000 with its user handle) through the manager; a success resets
// the count.
//
// The set holds plain pointers, valid while they are in it (a session leaves
// the set before its handle's reference goes). A cycle takes a reference of
// each session under the set's mutex and sends the keep-alives after letting
// it go, so AddDevice and RemoveDevice never wait on a server; a session
// removed meanwhile lives on until the cycle is done with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "vmssdk/sdk/base/jthread.h"

namespace ns_NetSDK {

class CNetYAPI;
class CSDKManager;

class CKeepAliveYAPI : public JThread {
 public:
  static constexpr int64_t kCycleMs = 15000;
  static constexpr int64_t kWakeMs = 1000;
  static constexpr int32_t kFailuresBeforeReport = 3;

  // Reports go to `manager` (not owned).
  explicit CKeepAliveYAPI(CSDKManager* manager);
  ~CKeepAliveYAPI() override;

  int AddDevice(CNetYAPI* session);     // -1 when already in the set
  int RemoveDevice(CNetYAPI* session);  // -1 when not in the set
  size_t DeviceCount();
  // Cycles run so far (tests wait on it).
  uint64_t Cycles() const { return cycles_.load(); }

 protected:
  void* Thread() override;

 private:
  void RunCycle();
  bool StillKept(uintptr_t handle);

  CSDKManager* manager_;
  JThreadMutex mutex_;
  std::map<uintptr_t, CNetYAPI*> devices_;
  std::atomic<uint64_t> cycles_{0};
};

}  // namespace ns_NetSDK
