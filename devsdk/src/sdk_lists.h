// Session and stream lists of the device SDK: users with their VMP blocks
// and pending messages, live views, talks, playbacks and recording searches.
//
// Lifetime: user, live, playback and search records are reference counted.
// The list holds one reference; every record handed out by an Add or Find
// call carries one more that the caller gives back with the matching
// Release call. A Del call unlinks the record and drops the list's
// reference, so a record in use by another thread is freed only after its
// last user released it. Pending messages (MsgNode) are guarded by their
// user's message lock instead: SDK_FindMsg and every use of the record it
// returns happen while that lock is held.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_os.h"

struct VMP_MSG_CLS_S;
struct MsgNode;

#define SDK_PROTOCOL_VMP 0u
#define SDK_PROTOCOL_SOAP 1u
#define SDK_PROTOCOL_UNDECIDED 2u

#define SDK_RECV_BUF_LEN (1024u * 1024u)
#define SDK_SESSION_IE_LEN 48u

// VMP block of a user.
struct VMPUserCB {
  uint8_t abySessionIE[SDK_SESSION_IE_LEN];  // IE 2 with its head, from the login reply
  std::atomic<uint32_t> u32ReqSeq;           // advanced by every request builder
  uint32_t u32LoginHandle;
  char szUserName[20];
  SDK_LIST_NODE_S stMsgHead;                 // pending MsgNodes
  uint32_t u32MsgCount;
  pthread_mutex_t stMsgLock;
  int32_t lAlarmSock;
  int32_t lAlarmSock2;
  uint8_t* pbyAlarmBuf;                      // 1 MiB reassembly buffer
  uint32_t u32AlarmBufLen;
  std::atomic<int32_t> lReqInProgress;
  std::atomic<uint32_t> u32LoggedOut;        // 1 once the session is logged out
};

// SOAP block of a user; the login block itself belongs to the SOAP client.
struct SDK_SOAP_USER_S {
  alignas(8) uint8_t abyLoginBlock[248];
  char szLocalAddr[64];            // address under which the device reaches the phone
  char szSubscriptionRef[128];     // event-subscription reference
  uint32_t u32SubscribeState;      // type of the last subscription; 2 after an unsubscribe
  uint32_t u32SubscribeId;         // number after the reference's first '='; 0: none
  uint32_t u32KeepAliveFail;
  std::atomic<uint32_t> u32LoggedOut;
};

struct UserCB {
  SDK_LIST_NODE_S stLink;
  // 0 until a login succeeds; set by the logging-in thread while the record
  // is already in the list the keep-alive walks.
  std::atomic<int32_t> lUserID;
  uint8_t abyDevInfo[44];
  char szDevIp[64];
  uint32_t u32LoginPort;
  uint16_t usHttpPort;
  uint16_t usMediaPort;
  uint16_t usRtspPort;
  uint32_t u32LocalAddr;           // host order
  uint32_t u32CloudFlag;
  void* pvTunnel;
  std::atomic<uint32_t> u32Protocol;  // decided by the logging-in thread, see lUserID
  std::atomic<uint32_t> u32Upgrading;
  int64_t llLastKeepAliveSec;
  std::atomic<uint32_t> u32KeepAliveFail;  // failed cycles in a row; read outside the cycles
  VMPUserCB* pstVMPUserCB;
  SDK_SOAP_USER_S* pstSoap;
  std::atomic<int32_t> lRef;
};
typedef UserCB SDK_USER_CB_S;
typedef VMPUserCB SDK_VMP_USER_CB_S;

// One request/response exchange, in its user's pending list.
struct MsgNode {
  SDK_LIST_NODE_S stLink;
  int32_t lSocket;                 // 0 when the node holds no connection
  int32_t lSocket2;
  VMP_MSG_CLS_S* pstMsgCls;
  SDK_SEMA_S stSema;
  uint8_t* pbyRecvBuf;             // 1 MiB reassembly buffer
  uint32_t u32RecvLen;
};
typedef MsgNode SDK_MsgRecord;

struct SDK_CB_SLOT_S {
  void* pfnCallBack;
  uintptr_t ulUser;
  uint32_t u32Flag;
};

struct LiveNode {
  SDK_LIST_NODE_S stLink;
  int32_t lPlayHandle;
  int32_t lUserID;
  uint32_t u32Channel;
  uint32_t u32StreamType;
  uint32_t u32LinkMode;
  uint32_t u32LocalAddr;           // host order, as the user's
  uint32_t u32LocalPort;           // 0 when none was reserved
  uint32_t u32DevStreamId;
  uint32_t u32PlayPort;
  uintptr_t ulWnd;
  uint32_t u32Reserved;            // low word of the preview's 64-bit value
  char szLoginName[48];
  char szPassword[64];
  char szDevIp[64];
  char szRtspSessionId[64];
  uint32_t u32StreamKind;
  int32_t lRtspSessionNo;          // -1 until the RTSP manager opens the stream
  SDK_CB_SLOT_S astCB[4];          // raw data, parsed video, decoded video, decoded audio
  std::atomic<int32_t> lRef;
  // Whether the record's start is under way (SDK_LIVE_STARTING): a stop of
  // its user's records marks such a record SDK_LIVE_ABANDONED instead of
  // stopping a stream that is not there yet, and the start, finding the
  // mark, ends the stream it started itself.
  std::atomic<uint32_t> u32StartState;
};
typedef LiveNode SDK_LIVE_NODE_S;
#define SDK_LIVE_SETTLED 0u
#define SDK_LIVE_STARTING 1u
#define SDK_LIVE_ABANDONED 2u

struct TalkNode {
  SDK_LIST_NODE_S stLink;
  int32_t lTalkHandle;
  int32_t lUserID;
  uint32_t u32PlayPort;
};

struct VodNode {
  SDK_LIST_NODE_S stLink;
  int32_t lPlayHandle;
  uint32_t u32Channel;
  uint32_t u32StreamType;
  uint32_t u32Mode;
  uint32_t u32LocalPort;
  uint32_t u32DevPlayId;
  uint32_t u32PlayPort;
  uintptr_t ulWnd;
  int32_t lUserID;
  uint32_t u32RecordType;
  tagSYRVEXTime stBegin;
  tagSYRVEXTime stEnd;
  SDK_CB_SLOT_S astCB[3];
  std::atomic<int32_t> lRef;
};
typedef VodNode SDK_VOD_NODE_S;

struct VodFileNode {
  SDK_LIST_NODE_S stLink;
  char szName[64];
  uint32_t u32RecordType;
  tagSYRVEXTime stBegin;
  tagSYRVEXTime stEnd;
  uint64_t u64Begin;
  uint64_t u64End;
};

struct VodFindNode {
  SDK_LIST_NODE_S stLink;
  int32_t lFindHandle;
  SDK_LIST_NODE_S stFileHead;
  uint32_t u32FileCount;
  SDK_LIST_LOCK_S stFileLock;
  SDK_LIST_NODE_S* pstCursor;      // next file to hand out, or the head
  int32_t lUserID;
  uint32_t u32Channel;
  std::atomic<uint32_t> u32LastType;  // type of the last recording added; read by playback starts
  std::atomic<int32_t> lRef;
};
typedef VodFindNode SDK_VOD_FIND_S;

// One entry of a record-query reply (value of IE 510, 76 bytes: name at 0,
// type at 64, begin at 68, end at 72; the same layout the playback-open
// request carries).
struct SDK_VOD_ITEM_S {
  char szName[64];
  uint32_t u32Type;
  uint32_t u32Begin;
  uint32_t u32End;
};

// Hooks of the neighbouring layers. The connection layer registers its
// connect/close; the play-port layer its port allocation.
typedef int32_t (*SDK_CONNECT_PF)(const char* pcDevIp, uint16_t usPort, MsgNode* pstNode, int32_t* plSock,
                                  int32_t* plSock2);
typedef int32_t (*SDK_CLOSE_CONNECT_PF)(int32_t lSock, int32_t lSock2);
typedef uint32_t (*SDK_GET_PORT_PF)(uint32_t* pu32Port);
typedef void (*SDK_FREE_PORT_PF)(uint32_t u32Port);
// Ends a cloud user's tunnel (`pvTunnel` of the user record).
typedef void (*SDK_END_TUNNEL_PF)(void* pvTunnel);

extern "C" {

void SDK_SetConnectHooks(SDK_CONNECT_PF pfnConnect, SDK_CLOSE_CONNECT_PF pfnClose);
void SDK_SetPlayPortHooks(SDK_GET_PORT_PF pfnGetPort, SDK_FREE_PORT_PF pfnFreePort);
// The tunnel layer's end of a tunnel, called when a user record that still
// holds one is freed.
void SDK_SetTunnelHook(SDK_END_TUNNEL_PF pfnEnd);

// Users.
uint32_t SDK_AddUserCB(UserCB** ppstUser);
// As SDK_AddUserCB, but refuses with 22 when the list already holds
// `u32MaxUsers` records; the count is read and the record linked under the
// same lock, so logins that meet here cannot pass the limit together.
uint32_t SDK_AddUserCBWithin(UserCB** ppstUser, uint32_t u32MaxUsers);
uint32_t SDK_FindUserCB(int32_t lUserID, UserCB** ppstUser);
// As SDK_FindUserCB, optionally also finding users marked logged out.
uint32_t SDK_FindUserCBEx(int32_t lUserID, int32_t bWithLoggedOut, UserCB** ppstUser);
uint32_t SDK_FindUserCBByRef(const char* pcRef, UserCB** ppstUser);
uint32_t SDK_FindUserCBByAddr(const char* pcRef, UserCB** ppstUser);
uint32_t SDK_DelUserCB(UserCB* pstUser);
void SDK_FreeUserCB(UserCB* pstUser);
void SDK_ReleaseUserCB(UserCB* pstUser);
// 1 when the user's VMP or SOAP session is marked logged out.
int32_t SDK_UserLoggedOut(const UserCB* pstUser);

// Pending messages.
uint32_t SDK_AddMsg(VMP_MSG_CLS_S* pstCls, UserCB* pstUser, MsgNode** ppstMsg);
uint32_t SDK_AddMsgForAlarm(VMP_MSG_CLS_S* pstCls, UserCB* pstUser, MsgNode** ppstMsg);
// The caller holds the user's message lock.
uint32_t SDK_FindMsg(uint32_t u32MsgId, UserCB* pstUser, MsgNode** ppstMsg);
uint32_t SDK_DelMsg(MsgNode* pstMsg, UserCB* pstUser);
uint32_t SDK_DelMsgForAlarm(MsgNode* pstMsg, UserCB* pstUser);

// Live views.
uint32_t SDK_AddLiveCB(UserCB* pstUser, LiveNode** ppstLive);
// The same for a record whose start follows: it is listed already marked
// SDK_LIVE_STARTING, so that no stop of its user's records finds it otherwise.
uint32_t SDK_AddStartingLiveCB(UserCB* pstUser, LiveNode** ppstLive);
uint32_t SDK_FindLiveCB(int32_t lPlayHandle, LiveNode** ppstLive);
uint32_t SDK_FindLiveCBByPort(uint32_t u32PlayPort, LiveNode** ppstLive);
uint32_t SDK_FindLiveByPort(uint32_t u32PlayPort, LiveNode** ppstLive);
uint32_t SDK_FindLiveCBByStream(int32_t lStream, LiveNode** ppstLive);
uint32_t SDK_GetLiveNodeBySessionNo(uint32_t u32SessionNo, LiveNode** ppstLive);
uint32_t SDK_DelLiveCB(int32_t lPlayHandle);
// Removes this very record (one whose start failed has no handle yet; other
// starts may be in the same state). The caller's reference stays its own.
uint32_t SDK_DelLiveNode(LiveNode* pstLive);
// The last reference of a removed record frees its play port with it.
void SDK_ReleaseLiveCB(LiveNode* pstLive);

// Playbacks.
uint32_t SDK_AddVodCB(UserCB* pstUser, VodNode** ppstVod);
uint32_t SDK_FindVodCB(int32_t lPlayHandle, VodNode** ppstVod);
uint32_t SDK_FindVodCBByPort(uint32_t u32PlayPort, VodNode** ppstVod);
uint32_t SDK_FindVodByPort(uint32_t u32PlayPort, VodNode** ppstVod);
uint32_t SDK_DelVodCB(int32_t lPlayHandle);
// Removes this very record (one whose start has not finished has no handle).
uint32_t SDK_DelVodNode(VodNode* pstVod);
// The last reference of a removed record frees its play port with it.
void SDK_ReleaseVodCB(VodNode* pstVod);

// Recording searches.
uint32_t SDK_AddVodFind(VodFindNode** ppstFind, uint32_t u32Channel);
// As SDK_AddVodFind with the owning user set before the search is listed.
uint32_t SDK_AddVodFindOfUser(VodFindNode** ppstFind, uint32_t u32Channel, int32_t lUserID);
uint32_t SDK_FindVodFind(int32_t lFindHandle, VodFindNode** ppstFind);
uint32_t SDK_DelVodFind(int32_t lFindHandle);
void SDK_ReleaseVodFind(VodFindNode* pstFind);
uint32_t SDK_AddVodFileNode(VodFindNode* pstFind, SDK_VOD_ITEM_S* pstItem, VodFileNode** ppstFile);
uint32_t SDK_GetNextVodFileNode(VodFindNode* pstFind, VodFileNode** ppstFile);
// Points the cursor at the first recording (after the search was filled).
void SDK_RewindVodFind(VodFindNode* pstFind);

}  // extern "C"
