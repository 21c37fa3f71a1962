// ONVIF event client and its consumer server (see mw_sdk_event_client.h).
#include "devsdk/src/soap/mw_sdk_event_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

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
};
Server g_server;

// What the serve loop hands the service functions.
struct ServeData {
  char sender[INET_ADDRSTRLEN] = "";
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

// The server waits in accept for up to a second at a time: a connection of
// our own ends the wait, so that a stop (the app quitting) does not wait it out.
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
  const auto* data = static_cast<const ServeData*>(soap->user);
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

void* server_proc(void*) {
  pelora::set_thread_name("MW_SDK_EVENT_Server");
  SDK_SEMA_S *pstStop = nullptr, *pstBound = nullptr, *pstExited = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_server.mu);
    pstStop = g_server.stop;
    pstBound = g_server.bound;
    pstExited = g_server.exited;
  }
  struct soap* soap = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
  if (soap == nullptr) {
    EVENT_LOG(MW_SDK_EVENT_ERR_NO_MEMORY, "soap_new fail");
    sema_post(pstExited);
    return nullptr;
  }
  soap_set_namespaces(soap, kEventNamespaces);
  soap->accept_timeout = 1;
  // A peer that connects and goes quiet holds the one-at-a-time server no longer.
  soap->recv_timeout = 5;
  soap->send_timeout = 5;
  soap->bind_flags = SO_REUSEADDR;
  soap->fignore = accept_addressing_header;
  ServeData data;
  soap->user = &data;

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
    soap->user = nullptr;
    soap_free(soap);
    sema_post(pstExited);
    return nullptr;
  }
  sema_post(pstBound);

  for (;;) {
    const SOAP_SOCKET s = soap_accept(soap);
    if (sema_trywait(pstStop) == 0) {
      if (soap_valid_socket(s)) soap_force_closesock(soap);
      break;
    }
    if (!soap_valid_socket(s)) {
      if (soap->errnum != 0) soap_print_fault(soap, stderr);
      continue;
    }
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    in_addr a{};
    a.s_addr = htonl(static_cast<uint32_t>(soap->ip));
    inet_ntop(AF_INET, &a, data.sender, sizeof data.sender);
    devsdk_event_gsoap::soap_serve(soap);
    soap_destroy(soap);
    soap_end(soap);
  }
  soap->user = nullptr;
  soap_destroy(soap);
  soap_end(soap);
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
