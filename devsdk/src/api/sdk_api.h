// The pieces behind the public SYRVEX_ start-up, login, logout and live
// calls that other parts of the SDK and the tests reach.
#pragma once

#include <stdint.h>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/t2u/sdk_t2u.h"

// Users the user list holds at most; the next login is refused with 22.
#define SDK_MAX_USER_NUM 288u
// Tunnel connect time-out when the caller gives none.
#define SDK_T2U_DEFAULT_TIMEOUT_SEC 20u

extern "C" {

// Resolves a host to dotted IPv4 text (16 bytes): a dotted text is copied
// as it is, anything else looked up (getaddrinfo). 0 or 17.
uint32_t SDK_GetHostAddr(const char* pcHost, char* pcAddr);
void SDK_StrToLower(char* pcText);

int32_t SDK_LoginDevice(const char* pcAddr, uint16_t usHttpPort, const char* pcUserName, const char* pcPassword,
                        tagSYRVEXDeviceInfo* pstDevInfo);
int32_t SDK_LoginDDNS(const char* pcServer, const char* pcDevName, const char* pcUserName, const char* pcPassword,
                      tagSYRVEXDeviceInfo* pstDevInfo);
// Mode 0: the record's LAN address and ports; 1: public address and
// forwarded ports; 2: through the tunnel `pvTunnel` (kept by the user).
int32_t SDK_LoginByCloudInfo(SDK_CLOUD_DEV_INFO_S* pstInfo, int32_t lMode, void* pvTunnel,
                             tagSYRVEXDeviceInfo* pstDevInfo);

// VMP queries and settings of a recorder: 0 or an exchange code (device
// results as they come).
uint32_t VMP_QueryVideoChlDetailList(UserCB* pstUser, tagSYRVEXVideoChlList* pstList);
uint32_t VMP_GetStreamCap(UserCB* pstUser, uint32_t u32Channel, uint32_t* pu32Cap);
uint32_t VMP_GetStreamCfg(UserCB* pstUser, uint32_t u32Channel, tagSYRVEXVideoCfg* pstCfg);
uint32_t VMP_SetStreamCfg(UserCB* pstUser, uint32_t u32Channel, const tagSYRVEXVideoCfg* pstCfg);
// At most 256 outputs are reported.
uint32_t VMP_GetAlarmOutTrigger(UserCB* pstUser, tagSYRVEXAlarmOutList* pstList);
uint32_t VMP_SetAlarmOutTrigger(UserCB* pstUser, const tagSYRVEXResCode* pstResCode, uint32_t u32Action);
// Paging {count wanted, start}; out {records written (at most the count
// wanted), the device's total}.
uint32_t VMP_FindLog(UserCB* pstUser, const tagSYRVEXAlarmLogCond* pstCond, const uint32_t au32Paging[2],
                     uint32_t au32Out[2], tagSYRVEXAlarmLogInfo* pstLogs);

// Per-record stops of a logout: 1 or 0 (last error set).
int32_t SDK_StopLiveStream(UserCB* pstUser, LiveNode* pstLive);
// A seam for tests: called with the user's ID while a live start is under
// way (its record listed, its stream not started yet); null for none.
typedef void (*SDK_LIVE_START_HOOK_PF)(int32_t lUserID);
void SDK_SetLiveStartHook(SDK_LIVE_START_HOOK_PF pfnHook);
int32_t SDK_StopTalk(UserCB* pstUser, TalkNode* pstTalk);
int32_t SDK_StopVodStream(UserCB* pstUser, VodNode* pstVod);
// Stops the voice service of a talk's play port: 0 or the port's code.
uint32_t SDK_StopTalkXp(TalkNode* pstTalk);

// Play-port callbacks the start-up registers.
void SDK_PlayerExceptionCB(uint32_t u32Port, uint32_t u32Code);
int SDK_PlayerLogCB(uint32_t u32Level, uint32_t u32Code, uint32_t u32Reserved, const char* pcFile, uint32_t u32Line,
                    const char* pcText);

// Undoes SYRVEX_Init: stops the keep-alive and receive threads, frees the
// context and shuts the play ports down. The SDK never calls it after a
// successful start-up; a failed start-up and the tests do.
void SDK_Cleanup(void);
// For a program's end: every request waiting for a device's answer gives up
// now, and every later one at once, without connecting. Goodbyes a device
// has not answered by then are abandoned rather than waited out; the clean-up
// does it first. Until the next start-up.
void SDK_AbandonRequests(void);


}  // extern "C"
