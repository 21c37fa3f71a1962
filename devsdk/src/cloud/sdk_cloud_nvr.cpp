/*
 * Drives the check and upgrade of a VMP device's firmware over its CGI, and sends
 * network-diagnosis requests. SDK_HTTP_UpgradeDevice claims the user's upgrade flag, asks the
 * device to check for versions and polls the status. On a new version it hands a heap copy of the
 * context to a worker thread. The worker reads the version info, starts or resumes a download,
 * polls the download rate until 100, then sends the upgrade command and clears the flag. Commands
 * go through HTTP_NVR_PostCmd, which adds the login members, posts "json=..." and accepts only
 * replies whose code is 0. UpgradeOwner tracks the workers so SDK_HTTP_StopUpgrades can end every
 * wait and join them.
 */
#include "devsdk/src/cloud/sdk_cloud_nvr.h"

#include <cstring>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/thread_name.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/sdk_cloud_reply.h"
#include "devsdk/src/sdk_log.h"

namespace {

// kNoReply covers a missing or unusable reply and a request that could not be built; kRefused is
// an answer whose code is non-zero.
constexpr int32_t kNoReply = 18;
constexpr int32_t kRefused = -1;

// The upgrade threads and the waits of upgrades and checks: one owner that
// ends the waits and joins the threads.
struct UpgradeOwner {
  // done is set by the worker itself under mu as its last step, so reap joins only threads that
  // are about to finish.
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  // True only while SDK_HTTP_StopUpgrades runs: it ends every pause_ms early and makes
  // HTTP_NVR_CreateUpgradeThread refuse new workers.
  bool stopping = false;
  // A list keeps each Worker's address stable while other entries are erased, because a worker
  // thread holds a pointer to its own entry.
  std::list<Worker> workers;

  // Joins the workers that ended. Called with `mu` held.
  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
};

UpgradeOwner& owner() {
  static UpgradeOwner* o = new UpgradeOwner;  // lives for the process; threads may outlast statics
  return *o;
}

// Waits `ms` of the process clock: false when the upgrades are being stopped.
bool pause_ms(int64_t ms) {
  // Waits on cv with stopping as the predicate. The negated result is true after a full wait, and
  // false when stopping ends the wait early.
  UpgradeOwner& o = owner();
  std::unique_lock<std::mutex> lock(o.mu);
  return !pelora::clock().wait_for(lock, o.cv, ms, [&] { return o.stopping; });
}

// The path of the last started download: a later upgrade thread picks up a
// download that is still running.
std::mutex g_path_mu;
// Starts non-empty, so a thread that finds a download running before any was recorded resumes with
// this path. Emptied when taken, so only one thread resumes a given path.
char g_acDownloadPath[256] = "/var/updir";

std::string cgi_url(const SDK_NVR_UPGRADE_CTX_S* pstCtx) {
  char acUrl[128];
  snprintf(acUrl, sizeof(acUrl), "%s:%u/cgi-bin/main-cgi", pstCtx->szAddr, pstCtx->u32HttpPort);
  return acUrl;
}

// Appends the login members a CGI command carries; the printed form for the
// log shows no login handle, which the CGI takes as authorisation.
bool add_login(cJSON* pstObj, const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t u32Cmd, std::string* pLogText) {
  // Adds cmd, szUserName and a "***" placeholder for the handle, and prints that for the log. The
  // placeholder is then replaced by the real number in the same place. On failure the object may
  // be partly filled.
  if (cJSON_AddNumberToObject(pstObj, "cmd", u32Cmd) == nullptr ||
      cJSON_AddStringToObject(pstObj, "szUserName", pstCtx->szUserName) == nullptr)
    return false;
  cJSON* pstHandle = cJSON_AddStringToObject(pstObj, "u32UserLoginHandle", "***");
  if (pstHandle == nullptr) return false;
  char* pcShown = cJSON_PrintUnformatted(pstObj);
  if (pcShown == nullptr) return false;
  *pLogText = pcShown;
  cJSON_free(pcShown);
  return cJSON_ReplaceItemInObject(pstObj, "u32UserLoginHandle", cJSON_CreateNumber(pstCtx->u32LoginHandle)) != 0;
}

// "json=" and the object without white space, or empty without memory.
std::string cgi_body(cJSON* pstObj) {
  char* pcJson = cJSON_PrintUnformatted(pstObj);
  if (pcJson == nullptr) return {};
  std::string body = std::string("json=") + pcJson;
  cJSON_free(pcJson);
  return body;
}

// A reply's member; the document is parsed again from the handed-out text.
SDK_CLOUD_JSON_P parse_reply(const char* pcReply) { return SDK_CLOUD_JSON_P(cJSON_Parse(pcReply)); }

// The lookup's result is ignored: a missing member leaves acOut as it was, zeroed by the caller's
// stInfo{}.
void copy_text(const cJSON* pstObj, const char* pcName, char (&acOut)[256]) {
  SDK_CLOUD_GetJsonString(pstObj, pcName, sizeof(acOut), acOut);
}

// Clears the upgrade flag of a user that still exists.
void clear_flag(int32_t lUserID) {
  UserCB* pstUser = nullptr;
  // The user may have logged out meanwhile; then there is no flag to clear.
  if (SDK_FindUserCBEx(lUserID, 1, &pstUser) != 0) return;
  pstUser->u32Upgrading.store(0);
  SDK_ReleaseUserCB(pstUser);
}

}  // namespace

extern "C" {

// Returns 0, 5 for a null context, -1 when the body cannot be built, kNoReply, a parse or lookup
// error, kRefused, or 7 when the copy fails. A given pstMembers is filled in place and stays the
// caller's; the caller frees *ppcReply.
int32_t HTTP_NVR_PostCmd(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t u32Cmd, cJSON* pstMembers, char** ppcReply,
                         uint32_t* pu32Len) {
  if (pstCtx == nullptr) return 5;
  // own holds a created object only when the caller passed none, and frees it on return.
  SDK_CLOUD_JSON_P own(pstMembers == nullptr ? cJSON_CreateObject() : nullptr);
  cJSON* pstObj = pstMembers != nullptr ? pstMembers : own.get();
  std::string shown;
  if (pstObj == nullptr || !add_login(pstObj, pstCtx, u32Cmd, &shown)) return -1;
  const std::string body = cgi_body(pstObj);
  if (body.empty()) return -1;
  const std::string url = cgi_url(pstCtx);
  SDK_LOG(0, "post msg: url %s, data %s", url.c_str(), shown.c_str());

  SDK_CLOUD_REPLY_C reply;
  // No credentials are sent; the login handle travels in the body instead.
  reply.lStatus = SDK_CLOUD_HttpPost(url.c_str(), nullptr, SDK_CLOUD_AUTH_BASIC, body.c_str(), &reply.stResp);
  if (!reply.Usable()) {
    SDK_LOG(kNoReply, "post msg failed with %d, data size %d", static_cast<int>(reply.lStatus),
            static_cast<int>(reply.stResp.ulSize));
    if (reply.stResp.pcData != nullptr)
      SDK_LOG(kNoReply, "data %s, size %d", reply.stResp.pcData, static_cast<int>(reply.stResp.ulSize));
    return kNoReply;
  }
  SDK_LOG(0, "ret %d, size %d, data %s", static_cast<int>(reply.lStatus), static_cast<int>(reply.stResp.ulSize),
          reply.stResp.pcData);
  const SDK_CLOUD_JSON_P doc = reply.Parse(true);
  if (doc == nullptr) return SYRVEX_E_JSON_PARSE_FAILED;
  int32_t lCode = 0;
  const uint32_t u32Ret = SDK_CLOUD_GetJsonInt(doc.get(), "code", &lCode);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "get item code failed");
    return static_cast<int32_t>(u32Ret);
  }
  if (lCode != 0) {
    SDK_LOG(0, "failed with code %d", static_cast<int>(lCode));
    return kRefused;
  }
  if (ppcReply != nullptr) {
    *ppcReply = strdup(reply.stResp.pcData);
    if (*ppcReply == nullptr) return 7;
    if (pu32Len != nullptr) *pu32Len = static_cast<uint32_t>(reply.stResp.ulSize);
  }
  return 0;
}

int32_t HTTP_NVR_SendCmd(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t u32Cmd, char** ppcReply, uint32_t* pu32Len) {
  return HTTP_NVR_PostCmd(pstCtx, u32Cmd, nullptr, ppcReply, pu32Len);
}

// u32UpdateStatus 1 maps to checking and any other non-zero value to other. A value of 0 maps to
// new when u32SoftWareVerNum is above 0, else to newest. Example:
// {"code":0,"u32UpdateStatus":0,"u32SoftWareVerNum":0} gives newest.
uint32_t HTTP_NVR_GetVersionStatus(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t* pu32Status,
                                   SDK_NVR_VERSION_INFO_S* pstInfo) {
  if (pu32Status == nullptr) return 5;
  char* pcReply = nullptr;
  const int32_t lRet = HTTP_NVR_SendCmd(pstCtx, SDK_NVR_CMD_VERSION_STATUS, &pcReply, nullptr);
  if (lRet != 0) {
    SDK_LOG(static_cast<uint32_t>(lRet), "post cmd to nvr failed");
    return static_cast<uint32_t>(lRet);
  }
  // HTTP_NVR_PostCmd already parsed this same text successfully, so parsing it again normally
  // succeeds.
  const SDK_CLOUD_JSON_P doc = parse_reply(pcReply);
  free(pcReply);
  int32_t lUpdate = 0, lVersion = 0;
  uint32_t u32Ret = SDK_CLOUD_GetJsonInt(doc.get(), "u32UpdateStatus", &lUpdate);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "get item u32UpdateStatus failed");
    return u32Ret;
  }
  if (lUpdate == 1) {
    *pu32Status = SDK_NVR_STATUS_CHECKING;
  } else if (lUpdate != 0) {
    *pu32Status = SDK_NVR_STATUS_OTHER;
  } else {
    const bool bNew = SDK_CLOUD_GetJsonInt(doc.get(), "u32SoftWareVerNum", &lVersion) == 0 && lVersion > 0;
    *pu32Status = bNew ? SDK_NVR_STATUS_NEW : SDK_NVR_STATUS_NEWEST;
  }
  // The version info is read only for a new version, and only when the caller wants it.
  if (*pu32Status != SDK_NVR_STATUS_NEW || pstInfo == nullptr) return 0;
  const cJSON* pstList = cJSON_GetObjectItemCaseSensitive(doc.get(), "astCloudUpList");
  const cJSON* pstFirst = cJSON_IsArray(pstList) ? cJSON_GetArrayItem(pstList, 0) : nullptr;
  if (pstFirst == nullptr) return 0;
  copy_text(pstFirst, "szUpgradeCmd", pstInfo->szUpgradeCmd);
  copy_text(pstFirst, "szURL", pstInfo->szURL);
  int32_t lSize = 0;
  // The result is that of the size lookup: a missing size returns an error even though the two
  // strings were filled.
  u32Ret = SDK_CLOUD_GetJsonInt(pstFirst, "u32SoftSize", &lSize);
  pstInfo->u32SoftSize = static_cast<uint32_t>(lSize);
  SDK_LOG(0, "get version info: %s, %s, %d", pstInfo->szUpgradeCmd, pstInfo->szURL, static_cast<int>(lSize));
  return u32Ret;
}

// Sends the download URL and size; the device answers with the path of the file it writes, stored
// into pstInfo.
uint32_t HTTP_NVR_StartDownload(const SDK_NVR_UPGRADE_CTX_S* pstCtx, SDK_NVR_VERSION_INFO_S* pstInfo) {
  if (pstInfo == nullptr) return 5;
  SDK_CLOUD_JSON_P members(cJSON_CreateObject());
  if (members == nullptr || cJSON_AddStringToObject(members.get(), "szURL", pstInfo->szURL) == nullptr ||
      cJSON_AddNumberToObject(members.get(), "u32SoftwareSize", pstInfo->u32SoftSize) == nullptr)
    return 7;
  char* pcReply = nullptr;
  const int32_t lRet = HTTP_NVR_PostCmd(pstCtx, SDK_NVR_CMD_DOWNLOAD, members.get(), &pcReply, nullptr);
  if (lRet != 0) {
    SDK_LOG(static_cast<uint32_t>(lRet), "start download failed");
    return static_cast<uint32_t>(lRet);
  }
  const SDK_CLOUD_JSON_P doc = parse_reply(pcReply);
  free(pcReply);
  if (SDK_CLOUD_GetJsonString(doc.get(), "szFileNamePath", sizeof(pstInfo->szFileNamePath),
                              pstInfo->szFileNamePath) != 0) {
    SDK_LOG(SYRVEX_E_ITEM_NOT_EXIST, "get item szFileNamePath failed");
    return SYRVEX_E_ITEM_NOT_EXIST;
  }
  return 0;
}

// The worker's loop treats 100 as a finished download and 1 or more as one already running.
uint32_t HTTP_NVR_GetDownloadRate(const SDK_NVR_UPGRADE_CTX_S* pstCtx, uint32_t* pu32Rate) {
  if (pu32Rate == nullptr) return 5;
  char* pcReply = nullptr;
  const int32_t lRet = HTTP_NVR_SendCmd(pstCtx, SDK_NVR_CMD_DOWNLOAD_RATE, &pcReply, nullptr);
  if (lRet != 0) {
    SDK_LOG(static_cast<uint32_t>(lRet), "post cmd to nvr failed");
    return static_cast<uint32_t>(lRet);
  }
  const SDK_CLOUD_JSON_P doc = parse_reply(pcReply);
  free(pcReply);
  int32_t lRate = 0;
  const uint32_t u32Ret = SDK_CLOUD_GetJsonInt(doc.get(), "u8DownloadRate", &lRate);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "get item u8DownloadRate failed");
    return u32Ret;
  }
  *pu32Rate = static_cast<uint32_t>(lRate);
  return 0;
}

// Sends the command and the file path from the download; the reply's body is not kept.
uint32_t HTTP_NVR_StartUpgrade(const SDK_NVR_UPGRADE_CTX_S* pstCtx, const SDK_NVR_VERSION_INFO_S* pstInfo) {
  if (pstInfo == nullptr) return 5;
  SDK_CLOUD_JSON_P members(cJSON_CreateObject());
  if (members == nullptr || cJSON_AddStringToObject(members.get(), "szUpgradeCmd", pstInfo->szUpgradeCmd) == nullptr ||
      cJSON_AddStringToObject(members.get(), "szFileNamePath", pstInfo->szFileNamePath) == nullptr)
    return 7;
  const int32_t lRet = HTTP_NVR_PostCmd(pstCtx, SDK_NVR_CMD_UPGRADE, members.get(), nullptr, nullptr);
  if (lRet != 0) SDK_LOG(static_cast<uint32_t>(lRet), "start upgrade failed");
  return static_cast<uint32_t>(lRet);
}

void HTTP_NVR_UpgradeThread(SDK_NVR_UPGRADE_CTX_S* pstCtx) {
  // The worker owns the heap copy made by HTTP_NVR_CreateUpgradeThread and frees it on exit.
  std::unique_ptr<SDK_NVR_UPGRADE_CTX_S> ctx(pstCtx);
  pelora::set_thread_name("HTTP_NVR_Upgrade");
  SDK_LOG(0, "HTTP_NVR_UpgradeThread created");
  SDK_NVR_VERSION_INFO_S stInfo{};
  uint32_t u32Status = 0, u32Rate = 0;
  // Every return inside the lambda still reaches clear_flag below.
  [&] {
    const uint32_t u32Ret = HTTP_NVR_GetVersionStatus(ctx.get(), &u32Status, &stInfo);
    if (u32Ret != 0) {
      SDK_LOG(u32Ret, "HTTP_NVR_GetVersionStatus failed");
      return;
    }
    if (u32Status != SDK_NVR_STATUS_NEW) {
      SDK_LOG(0, "No new version! status %u", u32Status);
      return;
    }
    bool bRunning = false;
    if (HTTP_NVR_GetDownloadRate(ctx.get(), &u32Rate) == 0 && u32Rate >= 1) {
      std::lock_guard<std::mutex> lock(g_path_mu);
      if (g_acDownloadPath[0] != '\0') {
        // A download of an earlier thread is still running: go on with it.
        snprintf(stInfo.szFileNamePath, sizeof(stInfo.szFileNamePath), "%s", g_acDownloadPath);
        g_acDownloadPath[0] = '\0';
        SDK_LOG(0, "detected downloadrate %u, assume file path %s", u32Rate, stInfo.szFileNamePath);
        bRunning = true;
      }
    }
    if (!bRunning) {
      const uint32_t u32Ret = HTTP_NVR_StartDownload(ctx.get(), &stInfo);
      if (u32Ret != 0) {
        SDK_LOG(u32Ret, "HTTP_NVR_StartDownload failed");
        return;
      }
      std::lock_guard<std::mutex> lock(g_path_mu);
      // Same size as the source: the name is copied whole, never cut.
      static_assert(sizeof(g_acDownloadPath) == sizeof(stInfo.szFileNamePath));
      // Bounded by size-1, so len is at most 255 and the terminator always fits.
      const size_t len = strnlen(stInfo.szFileNamePath, sizeof(stInfo.szFileNamePath) - 1);
      std::memcpy(g_acDownloadPath, stInfo.szFileNamePath, len);
      g_acDownloadPath[len] = '\0';
      // Reset so the loop below polls at least once before upgrading.
      u32Rate = 0;
    }
    int32_t lErrCount = 0;
    // Each round waits SDK_NVR_RATE_WAIT_MS before and after polling. A successful poll resets the
    // error count, so only SDK_NVR_MAX_RATE_FAILS consecutive failures end the thread.
    while (u32Rate < 100) {
      // A stop ends the thread without upgrading; the flag is still cleared.
      if (!pause_ms(SDK_NVR_RATE_WAIT_MS)) return;
      if (HTTP_NVR_GetDownloadRate(ctx.get(), &u32Rate) != 0) {
        SDK_LOG(0, "HTTP_NVR_GetDownloadRate failed, lErrCount %d", static_cast<int>(++lErrCount));
        if (lErrCount >= SDK_NVR_MAX_RATE_FAILS) {
          SDK_LOG(0, "Continued ErrCount >= 3, break");
          return;
        }
      } else {
        lErrCount = 0;
      }
      if (!pause_ms(SDK_NVR_RATE_WAIT_MS)) return;
    }
    SDK_LOG(0, "Download succeed, start upgrade");
    if (HTTP_NVR_StartUpgrade(ctx.get(), &stInfo) != 0)
      SDK_LOG(0, "HTTP_NVR_StartUpgrade failed");
    else
      SDK_LOG(0, "NVR start upgrade succeed!");
  }();
  // Runs whether or not the upgrade was sent, so the device can be upgraded again later.
  clear_flag(ctx->lUserID);
}

// Copies the context because the caller's lives on its stack. Returns 7 when the copy fails, and 1
// while stopping or when no thread can be made.
uint32_t HTTP_NVR_CreateUpgradeThread(const SDK_NVR_UPGRADE_CTX_S* pstCtx) {
  if (pstCtx == nullptr) return 5;
  auto* pstCopy = new (std::nothrow) SDK_NVR_UPGRADE_CTX_S(*pstCtx);
  if (pstCopy == nullptr) {
    SDK_LOG(7, "malloc failed");
    return 7;
  }
  UpgradeOwner& o = owner();
  std::lock_guard<std::mutex> lock(o.mu);
  // Finished workers are joined before a new one is added, which keeps the list from growing.
  o.reap();
  if (o.stopping) {
    delete pstCopy;
    return 1;
  }
  // mu stays held until this function returns, and the worker needs mu to set done, so done cannot
  // be written before the thread object is stored.
  o.workers.emplace_back();
  UpgradeOwner::Worker* pstWorker = &o.workers.back();
  try {
    pstWorker->thread = std::thread([pstCopy, pstWorker] {
      HTTP_NVR_UpgradeThread(pstCopy);
      UpgradeOwner& own = owner();
      std::lock_guard<std::mutex> done_lock(own.mu);
      pstWorker->done = true;
    });
  } catch (const std::system_error&) {
    // The thread never started, so its entry and the copy are dropped here.
    o.workers.pop_back();
    delete pstCopy;
    SDK_LOG(1, "Creation of thread failed");
    return 1;
  }
  return 0;
}

// Returns 0 without acting for protocols other than SOAP and VMP. On a new version it returns 0
// with the flag still set until the worker clears it; every other exit after taking the flag
// resets it through fail.
uint32_t SDK_HTTP_UpgradeDevice(UserCB* pstUser) {
  if (pstUser == nullptr) return 5;
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    SDK_LOG(SYRVEX_E_NOT_SUPPORTED, "ipc not support");
    return SYRVEX_E_NOT_SUPPORTED;
  }
  if (pstUser->u32Protocol != SDK_PROTOCOL_VMP) return 0;
  if (pstUser->pstVMPUserCB == nullptr) {
    SDK_LOG(5, "pstUserCB->pstVMPUserCB is NULL");
    return 5;
  }
  // The flag is taken before anything is sent, so a second call while the
  // check or the upgrade runs returns at once.
  uint32_t u32Idle = 0;
  // Only one caller can move the flag from 0 to 1.
  if (!pstUser->u32Upgrading.compare_exchange_strong(u32Idle, 1)) {
    SDK_LOG(0, "device is upgrading...");
    return 0;
  }
  SDK_NVR_UPGRADE_CTX_S stCtx{};
  snprintf(stCtx.szAddr, sizeof(stCtx.szAddr), "%s", pstUser->szDevIp);
  stCtx.u32HttpPort = pstUser->usHttpPort;
  stCtx.lUserID = pstUser->lUserID;
  stCtx.u32LoginHandle = pstUser->pstVMPUserCB->u32LoginHandle;
  snprintf(stCtx.szUserName, sizeof(stCtx.szUserName), "%s", pstUser->pstVMPUserCB->szUserName);

  const auto fail = [&](uint32_t u32Code) {
    pstUser->u32Upgrading.store(0);
    return u32Code;
  };
  if (HTTP_NVR_SendCmd(&stCtx, SDK_NVR_CMD_START_CHECK, nullptr, nullptr) != 0) {
    SDK_LOG(SYRVEX_E_VERSION_CHECK_FAILED, "send start version check msg failed");
    return fail(SYRVEX_E_VERSION_CHECK_FAILED);
  }
  // Each round waits SDK_NVR_CHECK_WAIT_MS and then reads the status. SDK_NVR_MAX_CHECKING answers
  // of "checking" in a row abort the check.
  for (uint32_t u32Checking = 0;;) {
    // A stop during the wait ends the check as failed and releases the flag.
    if (!pause_ms(SDK_NVR_CHECK_WAIT_MS)) return fail(SYRVEX_E_VERSION_CHECK_FAILED);
    uint32_t u32Status = 0;
    if (HTTP_NVR_GetVersionStatus(&stCtx, &u32Status, nullptr) != 0) {
      SDK_LOG(SYRVEX_E_VERSION_CHECK_FAILED, "send version check msg failed");
      return fail(SYRVEX_E_VERSION_CHECK_FAILED);
    }
    switch (u32Status) {
      case SDK_NVR_STATUS_CHECKING:
        SDK_LOG(0, "Still checking... Count %u", ++u32Checking);
        if (u32Checking >= SDK_NVR_MAX_CHECKING) {
          SDK_LOG(SYRVEX_E_VERSION_CHECK_FAILED, "checking too many times, abort");
          return fail(SYRVEX_E_VERSION_CHECK_FAILED);
        }
        continue;
      case SDK_NVR_STATUS_NEW: {
        SDK_LOG(0, "New version detected! Start upgrade process...");
        const uint32_t u32Ret = HTTP_NVR_CreateUpgradeThread(&stCtx);
        if (u32Ret != 0) {
          SDK_LOG(u32Ret, "Start upgrade process failed");
          return fail(u32Ret);
        }
        return 0;
      }
      case SDK_NVR_STATUS_NEWEST:
        SDK_LOG(SYRVEX_E_ALREADY_NEWEST, "Already newest!");
        return fail(SYRVEX_E_ALREADY_NEWEST);
      default:
        SDK_LOG(SYRVEX_E_VERSION_CHECK_FAILED, "unknown status %u", u32Status);
        return fail(SYRVEX_E_VERSION_CHECK_FAILED);
    }
  }
}

// Sets stopping, wakes every wait, joins the workers one at a time, then clears stopping so later
// upgrades can start again.
void SDK_HTTP_StopUpgrades(void) {
  UpgradeOwner& o = owner();
  std::list<UpgradeOwner::Worker> workers;
  {
    std::lock_guard<std::mutex> lock(o.mu);
    o.stopping = true;
    o.cv.notify_all();
  }
  // A worker marks itself done under the lock: join outside it.
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(o.mu);
      if (o.workers.empty()) break;
      // The thread is moved out so the join happens without mu, which the worker needs in order to
      // finish.
      t = std::move(o.workers.front().thread);
    }
    if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(o.mu);
    o.workers.pop_front();
  }
  std::lock_guard<std::mutex> lock(o.mu);
  o.stopping = false;
}

// The number of workers still running after the finished ones are joined.
uint32_t SDK_HTTP_UpgradeThreads(void) {
  UpgradeOwner& o = owner();
  std::lock_guard<std::mutex> lock(o.mu);
  o.reap();
  return static_cast<uint32_t>(o.workers.size());
}

// SOAP devices get a PUT of "Json=\n" with the pretty-printed object; VMP devices get a CGI POST
// with login members. Returns 0 on status 200 whatever the body, SYRVEX_E_NOT_SUPPORTED on 400 or
// 599, and kNoReply otherwise.
uint32_t SDK_CLOUD_SetNetworkDiag(UserCB* pstUser, const tagSYRVEXNetworkDiag* pstDiag) {
  if (pstUser == nullptr || pstDiag == nullptr) return 5;
  const bool bCamera = pstUser->u32Protocol == SDK_PROTOCOL_SOAP;
  if (!bCamera && pstUser->u32Protocol != SDK_PROTOCOL_VMP) {
    SDK_LOG(1, "unknown protocol type %u", pstUser->u32Protocol.load());
    return 1;
  }
  if (!bCamera && pstUser->pstVMPUserCB == nullptr) {
    SDK_LOG(5, "pstUserCB->pstVMPUserCB is NULL");
    return 5;
  }
  SDK_CLOUD_JSON_P obj(cJSON_CreateObject());
  if (obj == nullptr) return kNoReply;
  std::string shown;
  if (!bCamera) {
    SDK_NVR_UPGRADE_CTX_S stCtx{};
    stCtx.u32LoginHandle = pstUser->pstVMPUserCB->u32LoginHandle;
    snprintf(stCtx.szUserName, sizeof(stCtx.szUserName), "%s", pstUser->pstVMPUserCB->szUserName);
    // Only the login fields are needed, because the URL is built here from the user's address.
    if (!add_login(obj.get(), &stCtx, SDK_NVR_CMD_NETWORK_DIAG, &shown)) return kNoReply;
  }
  char acUrlText[256];
  // The URL text is cut to 255 characters.
  snprintf(acUrlText, sizeof(acUrlText), "%.*s", 255, pstDiag->szURL);
  if (cJSON_AddNumberToObject(obj.get(), "size", pstDiag->dwPacketSize) == nullptr ||
      cJSON_AddNumberToObject(obj.get(), "num", pstDiag->dwPacketNum) == nullptr ||
      cJSON_AddNumberToObject(obj.get(), "duration", pstDiag->dwDuration) == nullptr ||
      cJSON_AddStringToObject(obj.get(), "url", acUrlText) == nullptr)
    return kNoReply;
  char acUrl[128];
  snprintf(acUrl, sizeof(acUrl), "%s:%u%s", pstUser->szDevIp, static_cast<unsigned>(pstUser->usHttpPort),
           bCamera ? "/YAPI/System/NetworkTomography" : "/cgi-bin/main-cgi");
  std::string body;
  if (bCamera) {
    char* pcJson = cJSON_Print(obj.get());
    if (pcJson == nullptr) return kNoReply;
    body = std::string("Json=\n") + pcJson;
    cJSON_free(pcJson);
    shown = body;
  } else {
    body = cgi_body(obj.get());
    if (body.empty()) return kNoReply;
    // What the log shows carries no login handle.
    const auto at = shown.rfind('}');
    if (at != std::string::npos) {
      char* pcTail = cJSON_PrintUnformatted(obj.get());
      std::string tail = pcTail != nullptr ? pcTail : "";
      cJSON_free(pcTail);
      const auto from = tail.find("\"size\"");
      if (from != std::string::npos) shown = shown.substr(0, at) + "," + tail.substr(from);
    }
  }
  SDK_LOG(0, "post msg: url %s, data %s", acUrl, shown.c_str());
  SDK_CLOUD_REPLY_C reply;
  reply.lStatus = bCamera ? SDK_CLOUD_HttpPut(acUrl, nullptr, body.c_str(), &reply.stResp)
                          : SDK_CLOUD_HttpPost(acUrl, nullptr, SDK_CLOUD_AUTH_BASIC, body.c_str(), &reply.stResp);
  if (reply.lStatus == 200) {
    if (reply.stResp.pcData != nullptr && reply.stResp.ulSize > 0) {
      // Carriage returns become spaces so the reply prints on one log line.
      for (char* p = reply.stResp.pcData; *p != '\0'; ++p)
        if (*p == '\r') *p = ' ';
      SDK_LOG(0, "method %d, ret %d, size %d, data %s", bCamera ? 1 : 0, static_cast<int>(reply.lStatus),
              static_cast<int>(reply.stResp.ulSize), reply.stResp.pcData);
    } else {
      SDK_LOG(0, "post msg, ret %d, no data", static_cast<int>(reply.lStatus));
    }
    return 0;
  }
  SDK_LOG(kNoReply, "post msg failed with %d", static_cast<int>(reply.lStatus));
  return reply.lStatus == 400 || reply.lStatus == 599 ? SYRVEX_E_NOT_SUPPORTED : kNoReply;
}

}  // extern "C"
