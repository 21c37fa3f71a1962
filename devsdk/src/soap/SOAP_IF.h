// The SOAP device path: what the public SYRVEX_ calls do for a camera that
// speaks the SOAP device interface. Start-up of the SOAP side, login,
// logout, the keep-alive cycle, live view (ONVIF stream URI, RTSP into a
// play port), PTZ moves, presets, the stop of a voice talk and the alarm
// subscription. Results are SOAP-layer codes; the public calls translate them
// with SDK_SoapErrToSdk.
#pragma once

#include <stdint.h>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/mw_sdk_soap.h"

#define SOAP_LOGIN_CAPABILITY_TYPE 2u
#define SOAP_LOGIN_CAPABILITY_LEN 4096u
#define SOAP_ERR_CAPABILITY 32u
#define SOAP_PTZ_STOP 0x0901u

#define SOAP_LIVE_PORT_FIRST 53000u
#define SOAP_LIVE_PORT_END 53999u

// How a lost SOAP user is logged out (the public logout once the interface
// registers it): (lUserID) -> 1 or 0.
typedef int32_t (*SOAP_LOGOUT_PF)(int32_t lUserID);

extern "C" {

// Glue, SOAP client start-up (with the event server) and the glue's log
// writer; also hands the keep-alive thread the SOAP cycle. 0 or the first
// failing code.
uint32_t SOAP_Init(void);
// Stops and joins the event server and frees its port; the next SOAP_Init
// starts it again.
void SOAP_Cleanup(void);
// The glue's log writer: SOAP-layer lines routed to the SDK's log sinks.
void SOAP_PlayerLogCB(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line,
                      const char* pcText);

// The new lUserID, or -1 with the last error set. The user's local address
// (found for the route before the call) is replaced by the one the camera
// reports when it reports a valid one.
int32_t SOAP_Login(const char* pcDevIp, uint16_t usPort, const char* pcUserName, const char* pcPassword,
                   UserCB* pstUser, tagSYRVEXDeviceInfo* pstDevInfo);
uint32_t SOAP_Logout(UserCB* pstUser);

// One keep-alive cycle of a SOAP user, with the 45 s rule measured from now
// (a task queued by the keep-alive thread gets the rule measured at the
// cycle's start instead, through SOAP_KeepAliveCycle).
void SOAP_KeepAliveTask(UserCB* pstUser);
// The cycle itself; `bGapLost` when more than 45 s lay between the starts
// of this cycle and the one before.
void SOAP_KeepAliveCycle(UserCB* pstUser, int32_t bGapLost);
// The logout a failing cycle uses (null: the SOAP logout and the local
// teardown of the user's streams).
void SOAP_SetLogoutCB(SOAP_LOGOUT_PF pfnLogout);

uint32_t SOAP_RealPlay(UserCB* pstUser, SDK_LIVE_NODE_S* pstLive, int32_t* plPlayHandle);
uint32_t SOAP_StopRealPlay(UserCB* pstUser, SDK_LIVE_NODE_S* pstLive);
uint32_t SOAP_PTZPreset(uint32_t u32Channel, uint32_t u32PresetCmd, uint32_t u32PresetIndex, UserCB* pstUser);
uint32_t SOAP_PTZControl(uint32_t u32Channel, uint32_t u32Command, uint32_t u32Stop, uint32_t u32Speed,
                         UserCB* pstUser);
uint32_t SOAP_StopVoiceTalk(UserCB* pstUser);
uint32_t SOAP_SubscribeAlarm(UserCB* pstUser);
uint32_t SOAP_UnsubscribeAlarm(UserCB* pstUser);

// The first run of decimal digits within the first `lCount` characters.
uint32_t SDK_GetNumFromStr(const char* pcText, int32_t lCount);

}  // extern "C"

// The PTZ record a command maps to; false for a command that sends nothing.
bool SOAP_PtzCommandFor(uint32_t u32Command, uint32_t u32Stop, uint32_t u32Speed, OVRA_MW_PTZ_COMMAND_S* pstCmd);
