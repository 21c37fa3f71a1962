#include "vmssdk/sdk/yapi/keepalive.h"

#include <utility>
#include <vector>

#include "common/clock.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/src/survms_log.h"

namespace ns_NetSDK {

CKeepAliveYAPI::CKeepAliveYAPI(CSDKManager* manager) : manager_(manager) { mutex_.Init(); }

CKeepAliveYAPI::~CKeepAliveYAPI() { Kill(); }

int CKeepAliveYAPI::AddDevice(CNetYAPI* session) {
  CMutexLockGuard g(&mutex_);
  if (!devices_.emplace(reinterpret_cast<uintptr_t>(session), session).second) {
    VMS_LOG(2, "the keepdevice is exit");
    return -1;
  }
  return 0;
}

int CKeepAliveYAPI::RemoveDevice(CNetYAPI* session) {
  CMutexLockGuard g(&mutex_);
  if (devices_.erase(reinterpret_cast<uintptr_t>(session)) == 0) {
    VMS_LOG(2, "the keepdevice is not exit");
    return -1;
  }
  return 0;
}

size_t CKeepAliveYAPI::DeviceCount() {
  CMutexLockGuard g(&mutex_);
  return devices_.size();
}

void CKeepAliveYAPI::RunCycle() {
  // The requests go out without the set's mutex: a silent server holds a
  // request for up to 10 s, and logins and logouts must not wait for that.
  // Each session is kept alive by the cycle's own reference meanwhile.
  std::vector<std::pair<uintptr_t, CNetYAPI*>> sessions;
  {
    CMutexLockGuard g(&mutex_);
    sessions.reserve(devices_.size());
    for (const auto& [handle, session] : devices_) {
      session->AddRef();
      sessions.emplace_back(handle, session);
    }
  }
  for (const auto& [handle, session] : sessions) {
    if (session->KeepAlive() == 0) {
      session->SetKeepAliveFailCount(0);
    } else if (session->GetKeepAliveFailCount() < kFailuresBeforeReport) {
      session->SetKeepAliveFailCount(session->GetKeepAliveFailCount() + 1);
    } else if (StillKept(handle)) {
      // A session logged out while its request was out is no loss to report.
      VMS_LOG(4, "device %s keepalive faild", session->GetIP().c_str());
      if (manager_) manager_->ReportException(handle, SURVMS_EXCEPTION_DEVICE_LOST);
    }
    session->Release();
  }
  cycles_.fetch_add(1);
}

bool CKeepAliveYAPI::StillKept(uintptr_t handle) {
  CMutexLockGuard g(&mutex_);
  return devices_.count(handle) != 0;
}

void* CKeepAliveYAPI::Thread() {
  int64_t mark = pelora::clock().now_ms();
  while (ShouldRun()) {
    const int64_t now = pelora::clock().now_ms();
    if (now - mark >= kCycleMs) {
      RunCycle();
      mark = now;
    }
    if (!WaitStop(kWakeMs)) break;
  }
  return nullptr;
}

}  // namespace ns_NetSDK
