/*
 * Runs one cloud-tunnel login per context in this order: Create, optional SetTimeout,
 * TryT2UConnect, Destroy. TryT2UConnect builds the cloud client, lists the devices, starts the
 * tunnel, then blocks on the context's condition variable until SDK_T2U_TunnelConnectedCallBack
 * sets bConnected or the timeout passes. That callback maps the five services of g_astServices to
 * local ports picked from per-service ranges, writes four of them into the caller's device record
 * and wakes the waiter. The context mutex guards bConnected and pstInfo, g_live counts contexts
 * that still exist, and the STUN host is cached under its own mutex.
 */
#include "devsdk/src/t2u/sdk_t2u.h"

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "common/clock.h"
#include "common/port_range.h"
#include "tunnel/t2u/t2u_log.h"

// bConnected and pstInfo are shared between TryT2UConnect and the connected callback, so both are
// read and written only under mu; cv carries the wake-up.
struct SDK_T2U_CTX_S {
  ClientHandle* pstClient = nullptr;
  int32_t lTimeout = 0;
  LibcloudTrafficCallBack NetLostCallBackFunc = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool bConnected = false;
  SDK_CLOUD_DEV_INFO_S* pstInfo = nullptr;
};

namespace {

constexpr int32_t kDefaultTimeoutSec = 20;

// The format arguments are only evaluated when a level-3 log sink is set, and __LINE__ is taken at
// the call site, so the prefix names the calling line.
#define T2U_GLUE_LOG(...)                                                            \
  do {                                                                               \
    if (LibcloudLogCallBack pfn = Libcloud_GetLogFunc(3)) glue_log(pfn, __LINE__, __VA_ARGS__); \
  } while (0)

void glue_log(LibcloudLogCallBack pfn, int lLine, const char* pcFmt, ...) __attribute__((format(printf, 3, 4)));
void glue_log(LibcloudLogCallBack pfn, int lLine, const char* pcFmt, ...) {
  // Writes the "[sdk_t2u.cpp:N] " prefix first, then has finish_log_line append the formatted text
  // after those n bytes inside the 1023-byte buffer. Nothing is sent when the resulting length is
  // not positive.
  char acText[1023];
  const int n = snprintf(acText, sizeof(acText), "[sdk_t2u.cpp:%d] ", lLine);
  va_list ap;
  va_start(ap, pcFmt);
  const int lLen = pelora::t2u::finish_log_line(acText, sizeof(acText), n, pcFmt, ap);
  va_end(ap);
  if (lLen > 0) pfn(3, acText);
}

// The five services and their local-port counters. Each counter moves
// before every port it hands out, so successive tunnels use higher ports;
// it stays within its named range (wrapping) and a search gives up after
// one sweep of the range.
struct Service {
  // pcName is the service name given to the tunnel rule, and pcRange is the key under which
  // port_range may override the default range, which starts at usFirst with kServiceRangeSize
  // ports.
  const char* pcName;
  const char* pcRange;
  uint16_t usFirst;
  int32_t lKind;  // record slot, or -1
  std::atomic<uint32_t> counter{0};
};
// HttpMapPort has kind -1: it still gets a tunnel rule and a port, but the device record never
// receives that port.
Service g_astServices[] = {
    {"HttpPort", "t2u.http", 8081, SDK_CLOUD_PORT_HTTP},
    {"RTSPPort", "t2u.rtsp", 5555, SDK_CLOUD_PORT_RTSP},
    {"MediaPort", "t2u.media", 7071, SDK_CLOUD_PORT_LIVE},
    {"SdkMapPort", "t2u.sdk", 6061, SDK_CLOUD_PORT_SDK},
    {"HttpMapPort", "t2u.httpmap", 4444, -1},
};
constexpr uint16_t kServiceRangeSize = 500;

// The next port of the service's range after its counter (0 before the first).
uint16_t next_port(Service& stSvc) {
  const pelora::PortRange stRange = pelora::port_range(stSvc.pcRange, {stSvc.usFirst, kServiceRangeSize});
  // The compare-exchange loop lets concurrent tunnels draw distinct ports. On failure,
  // compare_exchange_weak reloads u32Old and the step is recomputed. With the default range
  // starting at 8081, a counter of 0 is outside the range and yields 8081, 8081 yields 8082, and a
  // counter at last() wraps back to 8081.
  uint32_t u32Old = stSvc.counter.load();
  uint32_t u32New;
  do {
    u32New = (u32Old < stRange.first || u32Old >= stRange.last()) ? stRange.first : u32Old + 1;
  } while (!stSvc.counter.compare_exchange_weak(u32Old, u32New));
  return static_cast<uint16_t>(u32New);
}

// SDK_T2U_AddRule: the service's rule on the next port that binds and that
// the tunnel accepts. 0, -2 when the session is gone, -1 when the range is exhausted.
int32_t add_rule(ClientHandle* pstClient, const char* pcSession, Service& stSvc, uint16_t* pusPort) {
  // Tries at most count ports, so a range where every port is busy ends after one sweep instead of
  // looping forever.
  const pelora::PortRange stRange = pelora::port_range(stSvc.pcRange, {stSvc.usFirst, kServiceRangeSize});
  for (uint32_t i = 0; i < stRange.count; ++i) {
    const uint16_t usPort = next_port(stSvc);
    // The bind only checks that the port is free right now. The socket is closed again before the
    // tunnel rule is added, so the tunnel can take the port itself.
    const int fd = SDK_T2U_BindTcpPort(usPort);
    if (fd < 0) continue;
    close(fd);
    const int32_t lRet = Libcloud_AddT2URule(pstClient->state, pcSession, 0, stSvc.pcName, "127.0.0.1", usPort);
    if (lRet == 0) {
      *pusPort = usPort;
      return 0;
    }
    T2U_GLUE_LOG("call Libcloud_AddT2URule error,service:%s,port:%d,ret:%d", stSvc.pcName, usPort, lRet);
    // -2 ends the search at once because no later port can help. Any other error moves on to the
    // next port.
    if (lRet == -2) return -2;
  }
  T2U_GLUE_LOG("no port left for service %s in %u..%u", stSvc.pcName, stRange.first, stRange.last());
  return -1;
}

std::atomic<uint32_t> g_live{0};  // contexts created and not yet destroyed

std::mutex g_stunMu;
std::string g_stunHost;

// The host is fixed on the first use: from PELORA_CLOUD_STUN if that is set and non-empty, else
// the built-in default. After that the environment is not read again, and only SDK_T2U_SetStunHost
// changes the value.
std::string stun_host() {
  std::lock_guard<std::mutex> lk(g_stunMu);
  if (g_stunHost.empty()) {
    const char* pcEnv = getenv("PELORA_CLOUD_STUN");
    g_stunHost = (pcEnv != nullptr && pcEnv[0] != '\0') ? pcEnv : "cloud.pelora.invalid:3478";
  }
  return g_stunHost;
}

}  // namespace

extern "C" {

SDK_T2U_CTX_S* SDK_T2U_Create(void) {
  // nothrow new makes an allocation failure return null instead of throwing across the C
  // interface. g_live counts only contexts that were really created.
  auto* pstCtx = new (std::nothrow) SDK_T2U_CTX_S;
  if (pstCtx != nullptr) g_live.fetch_add(1);
  return pstCtx;
}

uint32_t SDK_T2U_Live(void) { return g_live.load(); }

int32_t SDK_T2U_SetTimeout(SDK_T2U_CTX_S* pstCtx, int32_t lSeconds) {
  // 0 is accepted and means the 20-second default when the connect waits.
  if (pstCtx == nullptr || lSeconds < 0) return -1;
  pstCtx->lTimeout = lSeconds;
  return 0;
}

int32_t TryT2UConnect(SDK_T2U_CTX_S* pstCtx, const char* pcUser, const char* pcPassword, const char* pcDevName,
                      const char* pcSerial, const char* /*pcStunServer*/, SDK_CLOUD_DEV_INFO_S* pstInfo) {
  if (pstCtx == nullptr) return -1;
  {
    // The flag and the record are reset before any client exists, so a callback from this attempt
    // cannot find a stale true left by an earlier one.
    std::lock_guard<std::mutex> lk(pstCtx->mu);
    pstCtx->pstInfo = pstInfo;
    pstCtx->bConnected = false;
  }
  // A second call on the same context drops the previous client first, so each attempt has exactly
  // one client.
  if (pstCtx->pstClient != nullptr) {
    Libcloud_DeleteClient(pstCtx->pstClient);
    pstCtx->pstClient = nullptr;
  }
  pstCtx->pstClient = LibZenMycloud_CreateClient(pcUser, pcPassword);
  if (pstCtx->pstClient == nullptr) {
    T2U_GLUE_LOG("LibZenMycloud_CreateClient fail.deviceSN is %s.", pcSerial != nullptr ? pcSerial : "");
    return -1;
  }
  Libcloud_SetLogCallBack(SDK_T2U_LogCallBack, pstCtx);
  Libcloud_SetClientTunnelConnectedCallBack(pstCtx->pstClient, pstCtx, SDK_T2U_TunnelConnectedCallBack);
  const int32_t lStatus = Libcloud_ClientListAllDevice(pstCtx->pstClient, pcDevName);
  char acLine[96];
  snprintf(acLine, sizeof(acLine), "List All MyDevices OK. httpret is %d.\n", lStatus);
  SDK_T2U_PrintStamped("t2u ", acLine);
  // 200 is the HTTP status of the device listing. Any other status ends the attempt before the
  // tunnel is started; the client stays in place until Destroy or the next attempt.
  if (lStatus != 200) {
    T2U_GLUE_LOG("List All MyDevices fail. httpret is %d.", lStatus);
    return -1;
  }
  Libcloud_ClientTryConnectDeviceViaTennel2(pstCtx->pstClient, pcSerial);
  // Example: lTimeout 0 gives 20 s and a wait of 20000 ms; lTimeout 5 gives 5000 ms.
  const int64_t llWaitMs = static_cast<int64_t>(pstCtx->lTimeout != 0 ? pstCtx->lTimeout : kDefaultTimeoutSec) * 1000;
  std::unique_lock<std::mutex> lk(pstCtx->mu);
  // The predicate is checked under mu before waiting, so a tunnel that connected before this line
  // is seen at once. Waiting on pelora::clock() lets a driven clock control the timeout.
  if (!pelora::clock().wait_for(lk, pstCtx->cv, llWaitMs, [pstCtx] { return pstCtx->bConnected; })) {
    // A tunnel that comes up later must not write into the caller's record.
    pstCtx->pstInfo = nullptr;
    T2U_GLUE_LOG("TryT2UConnect time out");
    return -1;
  }
  return 0;
}

void SDK_T2U_Destroy(SDK_T2U_CTX_S* pstCtx) {
  // The client is deleted before the context, because the context is what the client's
  // tunnel-connected callback receives.
  if (pstCtx == nullptr) return;
  if (pstCtx->pstClient != nullptr) Libcloud_DeleteClient(pstCtx->pstClient);
  delete pstCtx;
  g_live.fetch_sub(1);
}

int32_t SDK_T2U_GetNatInfo(char* pcIp, int32_t* plPort) {
  if (pcIp == nullptr) return -1;
  // acIp has the same 16 bytes that the copy below writes into pcIp, so the copy is bounded by the
  // caller's documented buffer size.
  char acIp[16] = {};
  int lPort = 0;
  // No answer is "address unknown", never a public address of 0.0.0.0.
  if (Libcloud_StunGetMappedAddr("0.0.0.0", 0, stun_host().c_str(), 0, acIp, &lPort) != 0) return -2;
  snprintf(pcIp, 16, "%s", acIp);
  if (plPort != nullptr) *plPort = lPort;
  return 0;
}

int32_t SDK_T2U_SetCloudURL(const char* pcUrl) { return Libcloud_SetDDNSURL(pcUrl); }

int32_t SDK_T2U_SetStunHost(const char* pcHost) {
  if (pcHost == nullptr || pcHost[0] == '\0') return -1;
  std::lock_guard<std::mutex> lk(g_stunMu);
  g_stunHost = pcHost;
  return 0;
}

void SDK_T2U_LogCallBack(int /*lLevel*/, const char* pcText) { SDK_T2U_PrintStamped("t2u ", pcText); }

void SDK_T2U_PrintStamped(const char* pcTag, const char* pcText) {
  // Milliseconds are split into seconds for localtime_r and a remainder printed as "ms:us".
  // Example: 1234 ms gives second 1, uUs 234000, printed as "234:000".
  const int64_t llMs = pelora::clock().wall_ms();
  const time_t tSec = static_cast<time_t>(llMs / 1000);
  const unsigned uUs = static_cast<unsigned>((llMs % 1000) * 1000);
  struct tm stTm {};
  localtime_r(&tSec, &stTm);
  const size_t ulLen = strlen(pcText);
  printf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d %.3u:%.3u %s%s%s", stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday,
         stTm.tm_hour, stTm.tm_min, stTm.tm_sec, uUs / 1000, uUs % 1000, pcTag, pcText,
         ulLen > 0 && pcText[ulLen - 1] == '\n' ? "" : "\n");
  fflush(stdout);
}

int SDK_T2U_TunnelConnectedCallBack(void* pvCtx, const char* pcSession, const char* /*pcTunnelMode*/) {
  auto* pstCtx = static_cast<SDK_T2U_CTX_S*>(pvCtx);
  ClientHandle* pstClient = pstCtx->pstClient;
  // The traffic callback is only installed when one was stored in the context; otherwise only a
  // log line is written.
  if (pstCtx->NetLostCallBackFunc != nullptr)
    Libcloud_SetTrafficCallBack(pstClient->state, nullptr, pstCtx->NetLostCallBackFunc);
  else
    T2U_GLUE_LOG("NetLostCallBackFunc is NULL");
  int32_t lRet = -1;
  uint16_t ausPorts[5] = {};
  // Rules are added only for the session of the first listed device, and only when at least one
  // device was listed. Ports whose rule failed stay 0 in ausPorts.
  const bool bMatch = pstClient->deviceCount > 0 && strcmp(pstClient->device.sessionClsid, pcSession) == 0;
  if (bMatch) {
    for (size_t i = 0; i < 5; ++i) lRet = add_rule(pstClient, pcSession, g_astServices[i], &ausPorts[i]);
  }
  // Rule setup happens without holding mu. Only the record write and the flag are done under it,
  // the same lock the waiting TryT2UConnect holds while it checks the flag or clears pstInfo on
  // timeout.
  std::lock_guard<std::mutex> lk(pstCtx->mu);
  // pstInfo is null once the waiter has timed out, so a late tunnel sets the flag but leaves the
  // caller's record untouched.
  if (bMatch && pstCtx->pstInfo != nullptr) {
    for (size_t i = 0; i < 5; ++i) {
      if (g_astServices[i].lKind >= 0) pstCtx->pstInfo->ports.alNat[g_astServices[i].lKind] = ausPorts[i];
    }
  }
  pstCtx->bConnected = true;
  pstCtx->cv.notify_all();
  return lRet;
}

int SDK_T2U_BindTcpPort(int32_t lPort) {
  // SOCK_CLOEXEC keeps the socket from leaking into child processes. On success the caller owns
  // the returned descriptor and must close it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in stAddr{};
  stAddr.sin_family = AF_INET;
  stAddr.sin_port = htons(static_cast<uint16_t>(lPort));
  stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // extern "C"
