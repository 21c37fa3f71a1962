// ONVIF event client of the device SDK: subscribes a SOAP camera's alarms
// with this process as consumer, cancels the subscription, and runs the one
// consumer server "MW_SDK_EVENT_Server" that turns the cameras' Notify
// messages into the app's alarm callbacks (16-byte tagSYRVEXAlarmInfo).
// The server listens on every address: it serves each connection's one
// message on a thread of its own, within a deadline for the whole message,
// a bounded number side by side and a few per peer address, so that no
// peer, slow or greedy, holds the cameras' alarms or the app's quit.
#pragma once

#include <stdint.h>

#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/sdk_os.h"

#define MW_SDK_EVENT_TYPE_ALARM 0u
#define MW_SDK_EVENT_TYPE_STATUS 1u
#define MW_SDK_EVENT_TYPE_NONE 2u

#define MW_SDK_EVENT_ERR_NO_MEMORY 256u
#define MW_SDK_EVENT_ERR_BIND 468u
#define MW_SDK_EVENT_ERR_THREAD 466u

// The consumer server serves this many connections side by side, at most
// this many from one address, each with this long from its accept for its
// whole message.
#define MW_SDK_EVENT_MAX_CONNECTIONS 16
#define MW_SDK_EVENT_MAX_PER_ADDRESS 4u
#define MW_SDK_EVENT_MESSAGE_MS 5000

// The topic expression dialects of alarm and status subscriptions.
#define MW_SDK_EVENT_DIALECT_ALARM "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
#define MW_SDK_EVENT_DIALECT_STATUS "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet/Status"

namespace devsdk_event_gsoap {
struct _wsnt__Notify;
struct wsnt__NotificationMessageHolderType;
}  // namespace devsdk_event_gsoap

extern "C" {

// 0; 358 no user; 459 no SOAP record; 357 WS-Security, type or call
// failure; 256 no memory. A second alarm subscription returns 0 at once.
uint32_t MW_SDK_EVENT_Subscribe(UserCB* pstUser, uint32_t enSubscribeType);
// 0; 358; 459; 357; or the translated fault of the Unsubscribe call.
uint32_t MW_SDK_EVENT_Unsubsribe(UserCB* pstUser, uint32_t enSubscribeType);

// The start of the event client that MW_SDK_Init calls with its three
// semaphores (stop request, bind report, exit report): starts the server
// thread unless it runs and waits up to 2000 ms for its bind. 0 or 466.
uint32_t MW_SDK_EVENT_Init(SDK_SEMA_S* pstStop, SDK_SEMA_S* pstBound, SDK_SEMA_S* pstExited);
uint32_t MW_SDK_EVENT_StartServer(void);
// Posts the stop request, wakes the server, ends the messages under way and
// joins the threads (SOAP_Cleanup calls it at the SDK's clean-up). 0, or 357
// when no server runs.
uint32_t MW_SDK_EVENT_StopServer(void);
// The port the server is bound to; 0 before it is.
uint16_t MW_SDK_EVENT_ServerPort(void);
// Connections the server has accepted since the process started.
uint64_t MW_SDK_EVENT_Accepted(void);

}  // extern "C"

// 1 when every notification of the message was handled, else 0. `pcSender`
// is the dotted address the message came from: an alarm is taken only from
// the camera whose live subscription it names.
int32_t MW_SDK_EVENT_ProcNotify(const devsdk_event_gsoap::_wsnt__Notify* pstNotify, const char* pcSender);
uint32_t MW_SDK_EVENT_ProcAlarmReport(const devsdk_event_gsoap::_wsnt__Notify* pstNotify,
                                      const devsdk_event_gsoap::wsnt__NotificationMessageHolderType* pstMsg,
                                      const char* pcSender);
uint32_t MW_SDK_EVENT_ProcStatusReport(const devsdk_event_gsoap::_wsnt__Notify* pstNotify,
                                       const devsdk_event_gsoap::wsnt__NotificationMessageHolderType* pstMsg);
// The event code of a topic (0 when the table does not hold it) and the
// alarm type of an event code.
uint32_t MW_SDK_EVENT_TopicCode(const char* pcTopic);
uint32_t MW_SDK_EVENT_AlarmType(uint32_t u32EventCode);
