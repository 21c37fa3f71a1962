// VMP operations of the device SDK: the request exchange every operation
// shares, login, logout and keep-alive with the local teardown of a lost
// user, alarm bind and unbind, PTZ and presets; and the two threads'
// owners ("__MsgRecvProc" lives in sdk_msg_send.h, "SYRVEX_KeepAlive" here).
#pragma once

#include <stdint.h>

#include <functional>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"

#define SDK_KEEPALIVE_PERIOD_MS 15000
#define SDK_KEEPALIVE_MAX_GAP_SEC 45
#define SDK_KEEPALIVE_TRIES 3
#define SDK_KEEPALIVE_MAX_FAILS 3
#define SDK_MAX_USERS 288u
// How long after its time-out a reply is still watched for (process clock):
// a device that is later still is taken for lost by the keep-alive.
#define SDK_VMP_LATE_REPLY_MS 30000

#define SDK_PTZ_PRESET_SET 0u
#define SDK_PTZ_PRESET_DEL 1u
#define SDK_PTZ_PRESET_GOTO 2u

// Stops of a user's streams on the player side, registered by the play
// layer; SDK_CleanUserRes calls them before it removes the records.
typedef void (*SDK_STOP_LIVE_PF)(LiveNode* pstLive);
typedef void (*SDK_STOP_TALK_PF)(TalkNode* pstTalk);
typedef void (*SDK_CLOSE_VOD_PF)(VodNode* pstVod);

extern "C" {

// One request/response exchange: takes ownership of the built class,
// opens the request's connection, sends, waits up to 5000 ms (the process
// clock) and checks the reply. 0; SDK_AddMsg's code; 18; 19; 21; 20 when
// `bDecode` and the reply does not decode; or a failed reply's device result
// (*pbFailedReply set). With `ppstKeep` a successful exchange hands out the
// MsgNode with its reply; the caller releases it with SDK_DelMsg.
uint32_t VMP_Exchange(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, int32_t bDecode, MsgNode** ppstKeep,
                      int32_t* pbFailedReply);

// Undoes what a request made the device keep open (a stream) when its
// success reply came after the requester gave up: gets the device-side id
// the reply names (its element 3); 0 or the failure's code.
typedef uint32_t (*VMP_UNDO_LATE_PF)(UserCB* pstUser, uint32_t u32DevId);
// VMP_Exchange of a request that makes the device open something, with the
// reply decoded and the MsgNode handed out. When the wait runs out (19) the
// device may still carry the request out: the request's connection then
// stays open, and a success reply arriving within SDK_VMP_LATE_REPLY_MS goes
// to `pfnUndo` on the late-reply thread.
uint32_t VMP_ExchangeUndoLate(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, MsgNode** ppstKeep, VMP_UNDO_LATE_PF pfnUndo);
// Hands a timed-out request's MsgNode (still linked, its connection open) to
// the late-reply thread, started on first use; the thread references the
// user and releases the node. 0, 5 or 25 (the node stays the caller's).
uint32_t SDK_WatchLateReply(UserCB* pstUser, MsgNode* pstNode, VMP_UNDO_LATE_PF pfnUndo);
// Stops and joins the late-reply thread; requests still watched are dropped.
void SDK_StopLateReplies(void);

// Builds a request that names one device-side id with `pfnFill` and
// exchanges it; 16 (logged with `pcFillName`) when it cannot be built.
typedef uint32_t (*VMP_FILL_BY_ID_PF)(UserCB* pstUser, uint32_t u32Id, VMP_MSG_CLS_S** ppstCls);
uint32_t VMP_ExchangeById(UserCB* pstUser, uint32_t u32Id, VMP_FILL_BY_ID_PF pfnFill, const char* pcFillName);

// Login: the user ID, or -1 with the last error set.
int32_t VMP_Login(const char* pcDevIp, uint16_t usPort, const char* pcUserName, const char* pcPassword,
                  int32_t lExtFlag, const uint32_t au32Ext[20], UserCB* pstUser, tagSYRVEXDeviceInfo* pstDevInfo);
uint32_t VMP_Logout(UserCB* pstUser);
uint32_t VMP_KeepAlive(UserCB* pstUser);
uint32_t VMP_GetEncryptParam(UserCB* pstUser, uint32_t* pu32Present, uint32_t* pu32Exp, uint32_t* pu32Mod);
// 1 when the device offered a transform and the password was transformed.
int32_t VMP_EncryptPassword(UserCB* pstUser, const char* pcPassword, uint32_t au32Ext[20]);
uint32_t SDK_PowModString(const char* pcText, uint32_t u32Len, uint32_t u32Cap, uint32_t u32Exp, uint32_t u32Mod,
                          uint32_t* pu32Out);
// base^exp mod mod by square and multiply (mod 0: no reduction, 64-bit wrap).
uint64_t SDK_PowMod(uint32_t u32Base, uint32_t u32Exp, uint32_t u32Mod);

// Local teardown of a user whose session is lost: its live views, talks,
// playbacks and searches are removed and it is marked logged out; nothing
// is sent. 1, or 0 when the user is not found (last error set).
int32_t SDK_CleanUserRes(int32_t lUserID);
void SDK_SetCleanUserHooks(SDK_STOP_LIVE_PF pfnLive, SDK_STOP_TALK_PF pfnTalk, SDK_CLOSE_VOD_PF pfnVod);

// One keep-alive cycle of a user (a worker-pool task). Cycles of one user
// never overlap: a cycle that arrives while one runs is run after it.
void VMP_KeepAliveProc(uintptr_t ulUserID);
// Starts and stops (joining) the "SYRVEX_KeepAlive" thread: every 15 s of
// the process clock it queues one cycle per VMP user (and per SOAP user once
// a SOAP cycle is registered). 0, 4 or 25.
uint32_t SDK_StartKeepAlive(void);
// The cycle of a SOAP user (registered by the SOAP start-up): the user and
// whether more than 45 s lay between the starts of its last two cycles.
typedef void (*SDK_SOAP_CYCLE_PF)(UserCB* pstUser, int32_t bGapLost);
void SDK_SetSoapKeepAliveCycle(SDK_SOAP_CYCLE_PF pfnCycle);
// The 45 s rule at the start of a cycle (`llNowSec`, wall seconds): 1 when
// more than 45 s passed since the previous cycle's start (which then stays),
// else 0 with this start stored. The first cycle takes its own start.
int32_t SDK_KeepAliveStamp(UserCB* pstUser, int64_t llNowSec);
// Number of user cycles run so far (measurements).
uint64_t SDK_KeepAliveRuns(void);
void SDK_StopKeepAlive(void);

uint32_t VMP_BindAlarmNotify(UserCB* pstUser);
uint32_t VMP_UnbindAlarmNotify(UserCB* pstUser);

uint32_t VMP_PTZPreset(uint32_t u32Channel, uint32_t u32Cmd, uint32_t u32Index, UserCB* pstUser);
uint32_t SDK_SetPreset(uint32_t u32Channel, uint32_t u32Index, UserCB* pstUser);
uint32_t SDK_DelPreset(uint32_t u32Channel, uint32_t u32Index, UserCB* pstUser);
uint32_t SDK_GotoPreset(uint32_t u32Channel, uint32_t u32Index, UserCB* pstUser);
uint32_t VMP_PTZControl(uint32_t u32Channel, uint32_t u32Cmd, uint32_t u32Stop, uint32_t u32Speed, UserCB* pstUser);

// VMP login of a device by address (dotted or a host name) and service
// port: user record, local address, MD5 of the password, the optional
// password transform, VMP_Login. The user ID, or -1 with the last error.
int32_t SDK_VMPLoginDevice(const char* pcAddr, uint16_t usPort, const char* pcUserName, const char* pcPassword,
                           tagSYRVEXDeviceInfo* pstDevInfo);
// VMP login of a user record at a dotted address and service port: with
// `bDigest` the password's MD5 hex and, when the device offers it, its
// protected form; without, the password is sent as given (cloud records
// carry it ready). The user ID, or -1 with the last error.
int32_t SDK_VMPLoginUser(UserCB* pstUser, const char* pcIp, uint16_t usPort, const char* pcUserName,
                         const char* pcPassword, int32_t bDigest, tagSYRVEXDeviceInfo* pstDevInfo);
// Logout request and logged-out mark (the keep-alive frees the record).
// 1, or 0 with the last error (104 unknown user; device results translated).
int32_t SDK_VMPLogoutDevice(int32_t lUserID);

}  // extern "C"

// Stops every live view, talk, playback and search of a user with the given
// stops and removes the records; a record stays alive while another thread
// still holds it.
void SDK_StopUserRecords(int32_t lUserID, const std::function<void(LiveNode*)>& stopLive,
                         const std::function<void(TalkNode*)>& stopTalk,
                         const std::function<void(VodNode*)>& stopVod);
