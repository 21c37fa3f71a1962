// ONVIF event client and its consumer server (see mw_sdk_event_client.h).
#include "devsdk/src/soap/mw_sdk_event_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/thread_name.h"
#include "devsdk/src/sdk_app_reports.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/soap/mw_sdk_context.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "devsdk_event_gsoapH.h"

namespace ev = devsdk_event_gsoap;

namespace {

// SOAP 1.2 out (what ONVIF cameras speak), SOAP 1.1 accepted.
Namespace kEventNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd", nullptr, nullptr},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", nullptr, nullptr},
    {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", nullptr, nullptr},
    {"tev", "http://www.onvif.org/ver10/events/wsdl", nullptr, nullptr},
    {"tns1", "http://www.onvif.org/ver10/topics", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

constexpr int64_t kCallTimeoutMs = 10000;  // a camera that never answers does not hold the caller
constexpr int kBindAttempts = 10;
constexpr int kBacklog = 100;
constexpr int32_t kBindWaitMs = 2000;
// A Notify is a few kilobytes; a peer's message may not grow past this.
constexpr size_t kMaxMessage = 256 * 1024;
// The answer is small enough for the socket's buffer: a peer that does not
// read it holds its connection no longer than this.
constexpr int kSendTimeoutS = 5;
// Longest real-time block of a wait, so that a stop is seen soon.
constexpr int64_t kStopLookMs = 100;

struct TopicRow {
  const char* topic;
  uint32_t code;
};

constexpr TopicRow kTopics[] = {
    {"tns1:UserAlarm/HighTemperature/AlarmOn", 0x10001},
    {"tns1:UserAlarm/LowTemperature/AlarmOn", 0x10002},
    {"tns1:UserAlarm/Temperature/AlarmOff", 0x10003},
    {"tns1:UserAlarm/Fan/AlarmOn", 0x10004},
    {"tns1:UserAlarm/Fan/AlarmOff", 0x10005},
    {"tns1:UserAlarm/CpuUsage/AlarmOn", 0x10007},
    {"tns1:UserAlarm/MemUsage/AlarmOn", 0x10008},
    {"tns1:UserAlarm/Reboot/AlarmOn", 0x10009},
    {"tns1:UserAlarm/ConfigUpdate/AlarmOn", 0x1000A},
    {"tns1:UserAlarm/Motion/AlarmOn", 0x40005},
    {"tns1:UserAlarm/Motion/AlarmOff", 0x40006},
    {"tns1:UserAlarm/MaskImage/AlarmOn", 0x40007},
    {"tns1:UserAlarm/MaskImage/AlarmOff", 0x40008},
    {"tns1:UserAlarm/InputAlarm/AlarmOn", 0x40009},
    {"tns1:UserAlarm/InputAlarm/AlarmOff", 0x4000A},
    {"tns1:UserAlarm/StorWillFull/AlarmOn", 0x20010},
    {"tns1:UserAlarm/StorFull/AlarmOn", 0x20011},
    {"tns1:UserAlarm/StorOperFail/AlarmOn", 0x20012},
    {"tns1:UserAlarm/StorageFailure/AlarmOff", 0x20013},
    {"tns1:UserAlarm/Audio/AlarmOn", 0x4000F},
    {"tns1:UserAlarm/Audio/AlarmOff", 0x40010},
    {"tns1:VideoSource/MotionAlarm", 0x40005},
    {"tns1:Device/Trigger/DigitalInput", 0x40009},
    {"tns1:VideoSource/GlobalSceneChange/ImagingService", 0x40007},
};
static_assert(sizeof kTopics / sizeof kTopics[0] == 24);

struct TypeRow {
  uint32_t code;
  uint32_t type;
};

constexpr TypeRow kTypes[] = {
    {0x10001, 5},    {0x10002, 6},    {0x10003, 1005}, {0x40005, 1},    {0x40006, 1001}, {0x40007, 3},
    {0x40008, 1003}, {0x40009, 4},    {0x4000A, 1004}, {0x20011, 201},  {0x20012, 201},  {0x20013, 1201},
    {0x4000F, 7},    {0x40010, 1006}, {0x20014, 201},  {0x20015, 1201}, {0x20016, 201},  {0x20017, 201},
    {0x20018, 201},  {0x20019, 201},  {0x20020, 1201}, {0x40001, 401},  {0x40002, 402},  {0x40003, 2},
    {0x40004, 1002},
};

std::mutex g_subscribe_mu;  // the stored subscriptions of all users

// The server: one thread, its semaphores and its port.
struct Server {
  std::mutex mu;  // the thread handle and the semaphores
  bool running = false;
  pthread_t thread{};
  SDK_SEMA_S* stop = nullptr;
  SDK_SEMA_S* bound = nullptr;
  SDK_SEMA_S* exited = nullptr;
  std::atomic<uint16_t> port{0};
  std::atomic<uint64_t> accepted{0};
};
Server g_server;

// One connection of the consumer server, served on a thread of its own so
// that a slow peer holds nobody else. It is the gSOAP context's user data.
struct Connection {
  int fd = -1;
  in_addr_t address = 0;                 // network order, for the per-address share
  char sender[INET_ADDRSTRLEN] = "";     // what the Notify handler checks
  std::string peer;                      // address:port, for the log
  int64_t deadline_ms = 0;               // the whole message by then (process clock)
  const std::atomic<bool>* stopping = nullptr;
  bool deadline_passed = false;          // written and read on its own thread
  std::atomic<bool> done{false};
  std::thread thread;
};

#define EVENT_LOG(code, ...) SDK_WriteLog((code), "src/soap/mw_sdk_event_client", __LINE__, __VA_ARGS__)

// Cameras put WS-Addressing 2005/08 blocks on a Notify, often marked
// mustUnderstand. The process-wide header has no place for them; the
// consumer does not act on them either, so they are taken as read. Any
// other unknown block that must be understood still gets a fault.
int accept_addressing_header(struct soap* soap, const char* tag) {
  if (!soap->mustUnderstand) return SOAP_OK;
  const char* colon = std::strchr(tag, ':');
  const soap_nlist* ns = soap_lookup_ns(soap, tag, colon != nullptr ? static_cast<size_t>(colon - tag) : 0);
  if (ns != nullptr) {
    const char* uri = ns->index >= 0 && soap->local_namespaces != nullptr ? soap->local_namespaces[ns->index].ns
                                                                          : ns->ns;
    if (uri != nullptr && std::strcmp(uri, "http://www.w3.org/2005/08/addressing") == 0) return SOAP_OK;
  }
  return SOAP_MUSTUNDERSTAND;
}

uint32_t years_to_2037() {
  const time_t now = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
  tm t{};
  localtime_r(&now, &t);
  const int year = t.tm_year + 1900;
  return year < 2037 ? static_cast<uint32_t>(2037 - year) : 0u;
}

void* server_proc(void*);

// The server looks at its stop request between waits of a tenth of a second;
// a connection of our own ends the wait at once, so a stop (the app
// quitting) is answered without delay.
void wake_accept(uint16_t port) {
  if (port == 0) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

}  // namespace

uint32_t MW_SDK_EVENT_TopicCode(const char* pcTopic) {
  if (pcTopic == nullptr) return 0;
  for (const auto& row : kTopics)
    if (std::strcmp(row.topic, pcTopic) == 0) return row.code;
  return 0;
}

uint32_t MW_SDK_EVENT_AlarmType(uint32_t u32EventCode) {
  for (const auto& row : kTypes)
    if (row.code == u32EventCode) return row.type;
  return 0;
}

extern "C" {

uint32_t MW_SDK_EVENT_Subscribe(UserCB* pstUser, uint32_t enSubscribeType) {
  if (pstUser == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "input param invalid, pstUserCB[%p]", static_cast<void*>(pstUser));
    return MW_SDK_ERR_INPUT_INVALID;
  }
  const MW_SDK_USER_LOGIN_INFO_S* pstLogin = MW_SDK_LoginInfo(pstUser);
  if (pstLogin == nullptr) {
    EVENT_LOG(MW_SDK_ERR_NO_LOGIN_RECORD, "User not exist");
    return MW_SDK_ERR_NO_LOGIN_RECORD;
  }
  SDK_SOAP_USER_S* pstSoap = pstUser->pstSoap;
  if (enSubscribeType == MW_SDK_EVENT_TYPE_ALARM) {
    std::lock_guard<std::mutex> lk(g_subscribe_mu);
    if (pstSoap->u32SubscribeId != 0) {
      EVENT_LOG(0, "Alarm has been subscribed!");
      return 0;
    }
  }
  devsdk_soap::SoapCall call(kCallTimeoutMs);
  struct soap* s = call.get();
  if (s == nullptr) {
    EVENT_LOG(MW_SDK_EVENT_ERR_NO_MEMORY, "malloc memory failed");
    return MW_SDK_EVENT_ERR_NO_MEMORY;
  }
  soap_set_namespaces(s, kEventNamespaces);
  if (MW_SDK_ONVIF_SetUserInfo(s, pstLogin) != 0) {
    EVENT_LOG(MW_SDK_ERR_COMMON_FAIL, "set onvif userinfo fail");
    return MW_SDK_ERR_COMMON_FAIL;
  }
  const char* pcDialect = nullptr;
  if (enSubscribeType == MW_SDK_EVENT_TYPE_ALARM) {
    pcDialect = MW_SDK_EVENT_DIALECT_ALARM;
  } else if (enSubscribeType == MW_SDK_EVENT_TYPE_STATUS) {
    pcDialect = MW_SDK_EVENT_DIALECT_STATUS;
  } else {
    EVENT_LOG(MW_SDK_ERR_COMMON_FAIL, "Subscribe type invalid, enSubscribeType[%u]", enSubscribeType);
    return MW_SDK_ERR_COMMON_FAIL;
  }

  char szLocal[65] = {};
  std::memcpy(szLocal, pstSoap->szLocalAddr, sizeof pstSoap->szLocalAddr);
  char szConsumer[96];
  std::snprintf(szConsumer, sizeof szConsumer, "http://%s:%u", szLocal, g_server.port.load());
  char szTermination[16];
  std::snprintf(szTermination, sizeof szTermination, "P%uY", years_to_2037());

  ev::wsnt__TopicExpressionType stTopic{};
  stTopic.Dialect = soap_strdup(s, pcDialect);
  stTopic.__mixed = soap_strdup(s, "");
  ev::wsnt__FilterType stFilter{};
  stFilter.TopicExpression = &stTopic;
  ev::_wsnt__Subscribe stReq{};
  stReq.ConsumerReference.Address = soap_strdup(s, szConsumer);
  stReq.Filter = &stFilter;
  stReq.InitialTerminationTime = soap_strdup(s, szTermination);
  if (stTopic.Dialect == nullptr || stTopic.__mixed == nullptr || stReq.ConsumerReference.Address == nullptr ||
      stReq.InitialTerminationTime == nullptr) {
    EVENT_LOG(MW_SDK_EVENT_ERR_NO_MEMORY, "malloc memory failed");
    return MW_SDK_EVENT_ERR_NO_MEMORY;
  }
  char szIp[65] = {};
  std::memcpy(szIp, pstLogin->szServerIP, sizeof pstLogin->szServerIP);
  ev::_wsnt__SubscribeResponse stRsp{};
  if (ev::soap_call___tev__Subscribe(s, call.endpoint(szIp, pstLogin->usServerPort), "", &stReq, &stRsp) !=
      SOAP_OK) {
    EVENT_LOG(MW_SDK_ONVIF_GetErr(s), "soap_call___tes_np__Subscribe fail");
    return MW_SDK_ERR_COMMON_FAIL;
  }
  char szRef[128] = {};
  if (stRsp.SubscriptionReference.Address != nullptr)
    std::memcpy(szRef, stRsp.SubscriptionReference.Address, strnlen(stRsp.SubscriptionReference.Address, 127));
  unsigned long ulId = 0;
  if (std::sscanf(szRef, "%*[^=]=%lu", &ulId) != 1) ulId = 0;
  std::lock_guard<std::mutex> lk(g_subscribe_mu);
  std::memcpy(pstSoap->szSubscriptionRef, szRef, sizeof szRef);
  pstSoap->u32SubscribeId = static_cast<uint32_t>(ulId);
  pstSoap->u32SubscribeState = enSubscribeType;
  return 0;
}

uint32_t MW_SDK_EVENT_Unsubsribe(UserCB* pstUser, uint32_t enSubscribeType) {
  (void)enSubscribeType;
  if (pstUser == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "input param invalid, pstUserCB[%p]", static_cast<void*>(pstUser));
    return MW_SDK_ERR_INPUT_INVALID;
  }
  const MW_SDK_USER_LOGIN_INFO_S* pstLogin = MW_SDK_LoginInfo(pstUser);
  if (pstLogin == nullptr) {
    EVENT_LOG(MW_SDK_ERR_NO_LOGIN_RECORD, "User not exist");
    return MW_SDK_ERR_NO_LOGIN_RECORD;
  }
  SDK_SOAP_USER_S* pstSoap = pstUser->pstSoap;
  devsdk_soap::SoapCall call(kCallTimeoutMs);
  struct soap* s = call.get();
  if (s == nullptr) return MW_SDK_EVENT_ERR_NO_MEMORY;
  soap_set_namespaces(s, kEventNamespaces);
  if (MW_SDK_ONVIF_SetUserInfo(s, pstLogin) != 0) {
    EVENT_LOG(MW_SDK_ERR_COMMON_FAIL, "set onvif userinfo fail ");
    return MW_SDK_ERR_COMMON_FAIL;
  }
  char szRef[129] = {};
  {
    std::lock_guard<std::mutex> lk(g_subscribe_mu);
    std::memcpy(szRef, pstSoap->szSubscriptionRef, sizeof pstSoap->szSubscriptionRef);
  }
  ev::_wsnt__Unsubscribe stReq{};
  ev::_wsnt__UnsubscribeResponse stRsp{};
  // The reference is the camera's: only a plain HTTP address is called.
  if (std::strncmp(szRef, "http://", 7) != 0) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "soap_call___tes_sm__Unsubscribe fail");
    return MW_SDK_ERR_INPUT_INVALID;
  }
  if (ev::soap_call___tev__Unsubscribe(s, soap_strdup(s, szRef), "", &stReq, &stRsp) != SOAP_OK) {
    const uint32_t u32Code = MW_SDK_ONVIF_GetErr(s);
    EVENT_LOG(u32Code, "soap_call___tes_sm__Unsubscribe fail");
    return u32Code;
  }
  std::lock_guard<std::mutex> lk(g_subscribe_mu);
  std::memset(pstSoap->szSubscriptionRef, 0, sizeof pstSoap->szSubscriptionRef);
  pstSoap->u32SubscribeId = 0;
  pstSoap->u32SubscribeState = MW_SDK_EVENT_TYPE_NONE;
  return 0;
}

uint32_t MW_SDK_EVENT_Init(SDK_SEMA_S* pstStop, SDK_SEMA_S* pstBound, SDK_SEMA_S* pstExited) {
  {
    std::lock_guard<std::mutex> lk(g_server.mu);
    if (pstStop == nullptr || pstBound == nullptr || pstExited == nullptr) return MW_SDK_ERR_COMMON_FAIL;
    g_server.stop = pstStop;
    g_server.bound = pstBound;
    g_server.exited = pstExited;
  }
  return MW_SDK_EVENT_StartServer();
}

uint32_t MW_SDK_EVENT_StartServer(void) {
  SDK_SEMA_S* pstBound = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_server.mu);
    if (g_server.running) return 0;
    if (g_server.stop == nullptr) return MW_SDK_EVENT_ERR_THREAD;
    if (OVRA_SDK_thr_create(server_proc, nullptr, 0, 0, 0, &g_server.thread) != 0) {
      EVENT_LOG(MW_SDK_EVENT_ERR_THREAD, "OVRA_SDK_thr_create MW_SDK_EVENT_Server fail");
      return MW_SDK_EVENT_ERR_THREAD;
    }
    g_server.running = true;
    pstBound = g_server.bound;
  }
  if (sema_timewait(pstBound, kBindWaitMs) != 0) EVENT_LOG(0, "wait gpstEventServerBindRsp timeout, warn only");
  return 0;
}

uint32_t MW_SDK_EVENT_StopServer(void) {
  pthread_t thread;
  {
    std::lock_guard<std::mutex> lk(g_server.mu);
    if (!g_server.running) return MW_SDK_ERR_COMMON_FAIL;
    thread = g_server.thread;
    sema_post(g_server.stop);
  }
  wake_accept(g_server.port.load());
  OVRA_SDK_thr_join(thread);
  std::lock_guard<std::mutex> lk(g_server.mu);
  // The exit report of this run, and a stop request the loop did not take
  // (a thread that ended on a bind failure), are consumed here.
  sema_trywait(g_server.exited);
  sema_trywait(g_server.stop);
  sema_trywait(g_server.bound);
  g_server.running = false;
  g_server.port.store(0);
  return 0;
}

uint16_t MW_SDK_EVENT_ServerPort(void) { return g_server.port.load(); }

uint64_t MW_SDK_EVENT_Accepted(void) { return g_server.accepted.load(); }

}  // extern "C"

int32_t MW_SDK_EVENT_ProcNotify(const ev::_wsnt__Notify* pstNotify, const char* pcSender) {
  if (pstNotify == nullptr || pstNotify->NotificationMessage == nullptr || pstNotify->__sizeNotificationMessage <= 0) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "input param invalid, pstNotify[%p], NotificationMessage[%p]",
              static_cast<const void*>(pstNotify),
              pstNotify != nullptr ? static_cast<const void*>(pstNotify->NotificationMessage) : nullptr);
    return 0;
  }
  int failures = 0;
  for (int i = 0; i < pstNotify->__sizeNotificationMessage; i++) {
    const ev::wsnt__NotificationMessageHolderType* pstMsg = &pstNotify->NotificationMessage[i];
    const ev::wsnt__TopicExpressionType* pstTopic = pstMsg->Topic;
    if (pstTopic == nullptr || pstTopic->Dialect == nullptr) {
      EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "Msg invalid, Topic[%p] Dialect[%p]", static_cast<const void*>(pstTopic),
                pstTopic != nullptr ? static_cast<const void*>(pstTopic->Dialect) : nullptr);
      failures++;
    } else if (std::strcmp(pstTopic->Dialect, MW_SDK_EVENT_DIALECT_STATUS) == 0) {
      if (MW_SDK_EVENT_ProcStatusReport(pstNotify, pstMsg) != 0) {
        EVENT_LOG(MW_SDK_ERR_COMMON_FAIL, "Proc status report fail");
        failures++;
      }
    } else if (std::strcmp(pstTopic->Dialect, MW_SDK_EVENT_DIALECT_ALARM) == 0) {
      if (MW_SDK_EVENT_ProcAlarmReport(pstNotify, pstMsg, pcSender) != 0) {
        EVENT_LOG(MW_SDK_ERR_COMMON_FAIL, "Proc alarm report fail");
        failures++;
      }
    } else {
      EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "Invalid report type: %.127s", pstTopic->Dialect);
      failures++;
    }
  }
  return failures == 0 ? 1 : 0;
}

uint32_t MW_SDK_EVENT_ProcStatusReport(const ev::_wsnt__Notify*, const ev::wsnt__NotificationMessageHolderType*) {
  return 0;
}

namespace {

// The decimal number of a text ("%d"); `fallback` when it does not parse.
int32_t decimal(const char* pcText, int32_t fallback) {
  int32_t v = 0;
  return pcText != nullptr && std::sscanf(pcText, "%d", &v) == 1 ? v : fallback;
}

}  // namespace

uint32_t MW_SDK_EVENT_ProcAlarmReport(const ev::_wsnt__Notify* pstNotify,
                                      const ev::wsnt__NotificationMessageHolderType* pstMsg, const char* pcSender) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr || pstCtx->gpfAlarmTrapCallBack.load() == nullptr) {
    EVENT_LOG(0, "No need to report event, gpfAlarmTrapCallBack == NULL");
    return 0;
  }
  if (pstNotify == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "input param invalid, pstNotify[%p]", static_cast<const void*>(pstNotify));
    return MW_SDK_ERR_INPUT_INVALID;
  }
  if (pstMsg == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "Notify msg param invalid, wsnt__NotificationMessage[%p]",
              static_cast<const void*>(pstMsg));
    return MW_SDK_ERR_INPUT_INVALID;
  }
  const ev::_tt__Message* pstMessage = pstMsg->Message.tt__Message;
  if (pstMsg->SubscriptionReference == nullptr || pstMsg->Topic == nullptr || pstMessage == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "Notify msg param invalid, SubscriptionReference[%p], Topic[%p] Message[%p]",
              static_cast<const void*>(pstMsg->SubscriptionReference), static_cast<const void*>(pstMsg->Topic),
              static_cast<const void*>(pstMessage));
    return MW_SDK_ERR_INPUT_INVALID;
  }
  const char* pcAddress = pstMsg->SubscriptionReference->Address;
  const char* pcTopic = pstMsg->Topic->__mixed;
  const ev::tt__ItemList* pstSource = pstMessage->Source;
  if (pcAddress == nullptr || pcTopic == nullptr || pstSource == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "NotificationMessage param invalid, Address[%p] mixed[%p] Source[%p]",
              static_cast<const void*>(pcAddress), static_cast<const void*>(pcTopic),
              static_cast<const void*>(pstSource));
    return MW_SDK_ERR_INPUT_INVALID;
  }
  if (pstSource->__sizeSimpleItem <= 0 || pstSource->SimpleItem == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "pstSource param invalid, SimpleItem[%p]",
              static_cast<const void*>(pstSource->SimpleItem));
    return MW_SDK_ERR_INPUT_INVALID;
  }
  const ev::_tt__ItemList_SimpleItem& stItem = pstSource->SimpleItem[0];
  if (stItem.Name == nullptr || stItem.Value == nullptr) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "pstSource param invalid, Name[%p] Value[%p]",
              static_cast<const void*>(stItem.Name), static_cast<const void*>(stItem.Value));
    return MW_SDK_ERR_INPUT_INVALID;
  }

  char szAddress[64] = {};
  std::memcpy(szAddress, pcAddress, strnlen(pcAddress, 63));
  UserCB* pstUser = nullptr;
  const uint32_t u32Find = SDK_FindUserCBByAddr(szAddress, &pstUser);
  if (u32Find != 0) {
    // A notification for no live subscription is refused.
    EVENT_LOG(u32Find, "SDK_FindUserCB failed");
    SDK_SetLastError(u32Find);
    return MW_SDK_ERR_INPUT_INVALID;
  }
  // Only the subscribed camera may report for its subscription.
  const MW_SDK_USER_LOGIN_INFO_S* pstLogin = MW_SDK_LoginInfo(pstUser);
  char szCamera[65] = {};
  if (pstLogin != nullptr) std::memcpy(szCamera, pstLogin->szServerIP, sizeof pstLogin->szServerIP);
  if (pcSender == nullptr || std::strcmp(pcSender, szCamera) != 0) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "Notify from %s is not from the subscribed camera",
              pcSender != nullptr ? pcSender : "(unknown)");
    SDK_ReleaseUserCB(pstUser);
    return MW_SDK_ERR_INPUT_INVALID;
  }

  char szTopic[128] = {};
  std::memcpy(szTopic, pcTopic, strnlen(pcTopic, 127));
  uint32_t u32Code = MW_SDK_EVENT_TopicCode(szTopic);
  if (u32Code == 0) {
    EVENT_LOG(MW_SDK_ERR_INPUT_INVALID, "invalid alarm info: %s", szTopic);
    SDK_ReleaseUserCB(pstUser);
    return MW_SDK_ERR_INPUT_INVALID;
  }
  int32_t lChannel = 0;
  if ((u32Code >= 0x40005 && u32Code <= 0x4000A) || u32Code == 0x4000F || u32Code == 0x40010)
    lChannel = decimal(stItem.Value, 0);
  if (u32Code >= 0x40005 && u32Code <= 0x4000A && pstMessage->Data != nullptr &&
      pstMessage->Data->__sizeSimpleItem > 0 && pstMessage->Data->SimpleItem != nullptr) {
    const uint32_t u32On = u32Code % 2 == 1 ? u32Code : u32Code - 1;  // 0x40005, 0x40007, 0x40009
    const int32_t lState = decimal(pstMessage->Data->SimpleItem[0].Value, -1);
    if (lState == 1) u32Code = u32On;
    if (lState == 0) u32Code = u32On + 1;
  }

  tagSYRVEXAlarmInfo stInfo{};
  stInfo.qwAlarmTime = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(pstMessage->UtcTime)));
  stInfo.dwAlarmType = static_cast<uint16_t>(MW_SDK_EVENT_AlarmType(u32Code));
  const int32_t lUserID = pstUser->lUserID;
  SDK_ReleaseUserCB(pstUser);
  SDK_ReportAlarm(lUserID, lChannel, &stInfo);
  return 0;
}

// Service functions of the generated consumer server: Notify goes to the
// notify handler, every other event operation is refused.
namespace devsdk_event_gsoap {

int __tev__Notify(struct soap* soap, struct _wsnt__Notify* wsnt__Notify) {
  const auto* data = static_cast<const Connection*>(soap->user);
  if (MW_SDK_EVENT_ProcNotify(wsnt__Notify, data != nullptr ? data->sender : nullptr) != 1)
    return soap_sender_fault(soap, "Notify refused", nullptr);
  // A one-way operation: the camera gets "202 Accepted" and no body.
  return soap_send_empty_response(soap, SOAP_OK);
}

#define PELORA_REFUSED_OPERATION(op, in, out)                                  \
  int op(struct soap* soap, struct in*, struct out*) {                        \
    return soap_sender_fault(soap, "Operation not supported", nullptr);       \
  }
PELORA_REFUSED_OPERATION(__tev__Subscribe, _wsnt__Subscribe, _wsnt__SubscribeResponse)
PELORA_REFUSED_OPERATION(__tev__Renew, _wsnt__Renew, _wsnt__RenewResponse)
PELORA_REFUSED_OPERATION(__tev__Unsubscribe, _wsnt__Unsubscribe, _wsnt__UnsubscribeResponse)
PELORA_REFUSED_OPERATION(__tev__CreatePullPointSubscription, _tev__CreatePullPointSubscription,
                         _tev__CreatePullPointSubscriptionResponse)
PELORA_REFUSED_OPERATION(__tev__GetEventProperties, _tev__GetEventProperties, _tev__GetEventPropertiesResponse)
PELORA_REFUSED_OPERATION(__tev__PullMessages, _tev__PullMessages, _tev__PullMessagesResponse)
PELORA_REFUSED_OPERATION(__tev__SetSynchronizationPoint, _tev__SetSynchronizationPoint,
                         _tev__SetSynchronizationPointResponse)
#undef PELORA_REFUSED_OPERATION

}  // namespace devsdk_event_gsoap

namespace {

int poll_slice_ms(int64_t clock_ms_left) {
  const auto slice = std::min<std::chrono::microseconds>(pelora::clock().real_slice(clock_ms_left),
                                                         std::chrono::milliseconds(kStopLookMs));
  return std::max<int>(1, static_cast<int>((slice.count() + 999) / 1000));
}

// A peer that is dropped (its deadline passed, the server stops, its
// address has its share) gets a reset: a plain close would leave the
// connection in TIME_WAIT on the server's own port.
int abort_connection(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  return ::close(fd);
}

// Waits until `fd` has something to read, the deadline of the connection's
// whole message passed, or the server stops. True in the first case.
bool readable_in_time(Connection* c, int fd) {
  while (!c->stopping->load()) {
    const int64_t left = c->deadline_ms - pelora::clock().now_ms();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_slice_ms(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read says what failed
  }
  return false;
}

// gSOAP's receive for a connection: a read waits only until the deadline of
// the whole message (a peer that paces its bytes gains nothing) or a stop;
// either ends the message as if the peer had closed.
size_t recv_by_deadline(struct soap* soap, char* buf, size_t len) {
  auto* c = static_cast<Connection*>(soap->user);
  for (;;) {
    if (!readable_in_time(c, soap->socket)) {
      c->deadline_passed = !c->stopping->load();
      return 0;
    }
    const ssize_t n = ::recv(soap->socket, buf, len, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    soap->errnum = n < 0 ? errno : 0;
    return 0;
  }
}

// gSOAP's end of a connection waits for the peer to close its side first
// (within the message's deadline): the side that closes first keeps the
// connection in TIME_WAIT, and on our side that would be the server's own
// port, which a stop and start could then not take again. Every answer
// carries its length and "Connection: close", so the peer knows it has it all.
int keep_open_for_peer(struct soap*, SOAP_SOCKET, int) { return 0; }

int close_after_peer(struct soap* soap, SOAP_SOCKET fd) {
  auto* c = static_cast<Connection*>(soap->user);
  char sink[512];
  while (c != nullptr && readable_in_time(c, fd)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return ::close(fd);
  }
  return abort_connection(fd);
}

// One message of one peer, then the connection closes.
void serve_connection(Connection* c) {
  pelora::set_thread_name("MW_SDK_EVT_Conn");
  struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
  if (soap == nullptr) {
    EVENT_LOG(MW_SDK_EVENT_ERR_NO_MEMORY, "soap_new fail");
    abort_connection(c->fd);
    c->done.store(true);
    return;
  }
  soap_set_namespaces(soap, kEventNamespaces);
  soap->fignore = accept_addressing_header;
  soap->send_timeout = kSendTimeoutS;
  soap->recv_maxlength = kMaxMessage;
  soap->socket = c->fd;
  soap->user = c;
  soap->frecv = recv_by_deadline;
  soap->fshutdownsocket = keep_open_for_peer;
  soap->fclosesocket = close_after_peer;
  devsdk_event_gsoap::soap_serve(soap);
  if (c->deadline_passed)
    EVENT_LOG(0, "Event sender %s dropped: no end of its message within %d ms", c->peer.c_str(),
              MW_SDK_EVENT_MESSAGE_MS);
  soap_destroy(soap);
  soap_end(soap);
  soap_force_closesock(soap);
  soap_free(soap);
  c->done.store(true);
}

// The server's connections: at most MW_SDK_EVENT_MAX_CONNECTIONS side by
// side (further peers wait in the listen backlog, a deadline at most), at
// most MW_SDK_EVENT_MAX_PER_ADDRESS of them from one address, so that a
// host opening connection after connection keeps no camera out.
class Connections {
 public:
  ~Connections() { stop(); }

  bool room() const { return live_.size() < static_cast<size_t>(MW_SDK_EVENT_MAX_CONNECTIONS); }

  // Joins the threads whose message is done.
  void reap() {
    for (auto it = live_.begin(); it != live_.end();) {
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Serves `fd` from `from`, or closes it when its address has its share.
  // A camera's Notify follows its last one closely: what has ended by now
  // counts no more.
  void admit(int fd, const sockaddr_in& from) {
    reap();
    const size_t same = static_cast<size_t>(std::count_if(
        live_.begin(), live_.end(), [&](const auto& c) { return c->address == from.sin_addr.s_addr; }));
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = from.sin_addr.s_addr;
    inet_ntop(AF_INET, &from.sin_addr, c->sender, sizeof c->sender);
    c->peer = std::string(c->sender) + ":" + std::to_string(ntohs(from.sin_port));
    if (same >= MW_SDK_EVENT_MAX_PER_ADDRESS) {
      refused(*c, same);
      abort_connection(fd);
      return;
    }
    c->deadline_ms = pelora::clock().now_ms() + MW_SDK_EVENT_MESSAGE_MS;
    c->stopping = &stopping_;
    try {
      c->thread = std::thread(serve_connection, c.get());
    } catch (const std::system_error&) {
      EVENT_LOG(MW_SDK_EVENT_ERR_THREAD, "Event sender %s dropped: no thread to serve it", c->peer.c_str());
      abort_connection(fd);
      return;
    }
    live_.push_back(std::move(c));
  }

  // Ends every message under way and joins its thread.
  void stop() {
    stopping_.store(true);
    for (auto& c : live_) c->thread.join();
    live_.clear();
  }

 private:
  // Logged once per message deadline at most: a host that keeps reopening
  // its connections would fill the log otherwise.
  void refused(const Connection& c, size_t held) {
    const int64_t now = pelora::clock().now_ms();
    refused_since_log_++;
    if (refused_logged_ && now - refused_logged_at_ < MW_SDK_EVENT_MESSAGE_MS) return;
    EVENT_LOG(0, "Event sender %s dropped: its address holds %zu connections already (%u refused)", c.peer.c_str(),
              held, refused_since_log_);
    refused_logged_ = true;
    refused_logged_at_ = now;
    refused_since_log_ = 0;
  }

  std::list<std::unique_ptr<Connection>> live_;
  std::atomic<bool> stopping_{false};
  bool refused_logged_ = false;
  int64_t refused_logged_at_ = 0;
  uint32_t refused_since_log_ = 0;
};

void* server_proc(void*) {
  pelora::set_thread_name("MW_SDK_EVENT_Server");
  SDK_SEMA_S *pstStop = nullptr, *pstBound = nullptr, *pstExited = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_server.mu);
    pstStop = g_server.stop;
    pstBound = g_server.bound;
    pstExited = g_server.exited;
  }
  struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
  if (soap == nullptr) {
    EVENT_LOG(MW_SDK_EVENT_ERR_NO_MEMORY, "soap_new fail");
    sema_post(pstExited);
    return nullptr;
  }
  soap->bind_flags = SO_REUSEADDR;

  bool bound = false;
  for (int i = 0; i < kBindAttempts && !bound; i++) {
    uint32_t u32Port = 0;
    if (MW_SDK_GetFreePort(MW_SDK_PORT_KIND_TCP, 52000, 52999, &u32Port) != 0) {
      EVENT_LOG(MW_SDK_ERR_COMMON_FAIL, "get usable port fail");
      break;
    }
    if (soap_valid_socket(soap_bind(soap, nullptr, static_cast<int>(u32Port), kBacklog))) {
      // gSOAP's sockets would otherwise stay open in every program the process starts.
      ::fcntl(soap->master, F_SETFD, FD_CLOEXEC);
      g_server.port.store(static_cast<uint16_t>(u32Port));
      bound = true;
    }
  }
  if (!bound) {
    EVENT_LOG(MW_SDK_EVENT_ERR_BIND, "MW_SDK_EVENT_Server soap_bind fail");
    soap_free(soap);
    sema_post(pstExited);
    return nullptr;
  }
  sema_post(pstBound);

  Connections connections;
  bool full_logged = false;
  int64_t full_logged_at = 0;
  for (;;) {
    connections.reap();
    const bool room = connections.room();
    const int64_t now = pelora::clock().now_ms();
    if (!room && (!full_logged || now - full_logged_at >= MW_SDK_EVENT_MESSAGE_MS)) {
      EVENT_LOG(0, "Event senders at the limit of %d: the next ones wait", MW_SDK_EVENT_MAX_CONNECTIONS);
      full_logged = true;
      full_logged_at = now;
    }
    // While every place is taken the listener is left alone and the loop
    // only looks for ended messages and the stop.
    pollfd p{soap->master, POLLIN, 0};
    const int ready = ::poll(&p, room ? 1 : 0, poll_slice_ms(room ? kStopLookMs : kStopLookMs / 5));
    if (sema_trywait(pstStop) == 0) break;
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int fd = ::accept4(soap->master, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // A failure that lasts (no descriptors left) keeps the listener
      // readable: the next try waits a slice instead of spinning.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        ::poll(nullptr, 0, poll_slice_ms(kStopLookMs));
      continue;
    }
    // Counted once admitted: a connection counted has its deadline set.
    connections.admit(fd, from);
    g_server.accepted.fetch_add(1);
  }
  connections.stop();
  // The listening socket goes with the server: nothing may connect after a stop.
  if (soap_valid_socket(soap->master)) {
    ::close(soap->master);
    soap->master = SOAP_INVALID_SOCKET;
  }
  soap_free(soap);
  g_server.port.store(0);
  if (sema_post(pstExited) != 0) EVENT_LOG(MW_SDK_ERR_COMMON_FAIL, "SetEvent(gpstEventServerTrdExitRsp) fail");
  return nullptr;
}

}  // namespace
