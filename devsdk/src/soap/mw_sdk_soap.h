// The SOAP device-interface client and the ONVIF client of the device SDK.
// Every operation is one synchronous request on the caller's thread with a
// fresh gSOAP context; results are codes of the SOAP layer (0 = success),
// which SDK_SOAPErrToSDK turns into SDK codes.
#pragma once

#include <stdint.h>

#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"

struct soap;

// SOAP-layer codes.
#define MW_SDK_ERR_COMMON_FAIL 357u
#define MW_SDK_ERR_INPUT_INVALID 358u
#define MW_SDK_ERR_MEMORY_OUT 359u
#define MW_SDK_ERR_NO_PROFILE 50301u
#define MW_SDK_ERR_NO_LOGIN_RECORD 459u
#define MW_SDK_ERR_NO_BUFFER 467u
#define MW_SDK_ERR_NO_PORT 468u
#define MW_SDK_ERR_EVENT_THREAD 466u
#define MW_SDK_ERR_TIMEOUT 472u

#define MW_SDK_DEFAULT_PORT 81u
#define MW_SDK_MAX_PASSWORD 32u        // longer passwords cannot travel in the 64-character field
#define MW_SDK_URI_LEN 256u
#define MW_SDK_KEEPALIVE_TIMEOUT_MS 5000

// Login record; its five fields are exactly the wire type
// MW-SDK-USER-LOGIN-INFO-S. It lives in the user's SOAP block.
struct MW_SDK_USER_LOGIN_INFO_S {
  char szUserName[64];
  char szPassword[64];   // plain; scrambled only while the login request is sent
  char szUserID[48];     // session user ID, sent with every later request
  char szServerIP[64];
  uint16_t usServerPort; // 0 means 81
};
static_assert(sizeof(MW_SDK_USER_LOGIN_INFO_S) <= sizeof(SDK_SOAP_USER_S::abyLoginBlock));

struct OVRA_MW_PTZ_COMMAND_S {
  uint64_t ulPTZCmdID;
  int64_t lPTZCmdPara1;
  int64_t lPTZCmdPara2;
  int64_t lPTZCmdPara3;
};

// One media profile: three separately allocated buffers.
struct MW_SDK_ONVIF_PROFILE_S {
  char* pcName;          // 64 bytes
  char* pcToken;         // 64 bytes
  uint32_t* pu32Fixed;
};
struct MW_SDK_ONVIF_PROFILES_S {
  uint32_t u32Count;
  MW_SDK_ONVIF_PROFILE_S* pstProfiles;
};

struct MW_SDK_ONVIF_PRESET_S {
  uint32_t u32Index;
  char szName[68];
};

#define MW_SDK_PORT_KIND_UDP 0u
#define MW_SDK_PORT_KIND_TCP 1u

extern "C" {

// The login record of a user (null when the user has no SOAP block).
MW_SDK_USER_LOGIN_INFO_S* MW_SDK_LoginInfo(UserCB* pstUser);
// Replaces the scrambling constants for this process (the environment's, or
// the placeholder, otherwise).
void MW_SDK_SetScrambleSettings(const MW_SDK_SCRAMBLE_S* pstSettings);

// Start-up of the SOAP side: the event client's three semaphores and its
// start. The event client registers its start with MW_SDK_SetEventClientStart.
typedef uint32_t (*MW_SDK_EVENT_START_PF)(SDK_SEMA_S* pstStop, SDK_SEMA_S* pstBound, SDK_SEMA_S* pstExited);
void MW_SDK_SetEventClientStart(MW_SDK_EVENT_START_PF pfnStart);
uint32_t MW_SDK_Init(void);

uint32_t MW_SDK_Login(UserCB* pstUser);
uint32_t MW_SDK_UserKeepAlive(UserCB* pstUser);
uint32_t MW_SDK_Logout(UserCB* pstUser);
uint32_t MW_SDK_GetCapability(UserCB* pstUser, uint32_t u32Type, uint32_t* pu32Len, char* pcBuf);
uint32_t MW_SDK_PtzCommand(UserCB* pstUser, uint32_t u32Channel, const OVRA_MW_PTZ_COMMAND_S* pstCmd);
uint32_t MW_SDK_StopVoiceTalk(UserCB* pstUser);
uint32_t MW_SDK_StopMediaStream(UserCB* pstUser, const LiveNode* pstLive);

uint32_t MW_SDK_GetUsablePort(uint32_t u32Kind, uint32_t u32Start, uint32_t u32End, uint32_t* pu32Port,
                              int32_t* plSock);
uint32_t MW_SDK_GetFreePort(uint32_t u32Kind, uint32_t u32Start, uint32_t u32End, uint32_t* pu32Port);
uint32_t MW_SDK_GetIPFromUri(const char* pcUri, char* pcIp);
uint32_t MW_SDK_AddAuthToUri(const MW_SDK_USER_LOGIN_INFO_S* pstLogin, char* pcUri);
int32_t MW_SDK_IsStrEmpty(const char* pcText);
uint32_t MW_SDK_EncryptPassword(const uint8_t* pbyData, uint32_t u32Len, uint32_t u32Room, char* pcOut);
uint32_t MW_SDK_GetSoapErr(struct soap* pstSoap);
void MW_SDK_WriteLog(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcFmt, ...);

// ONVIF.
uint32_t MW_SDK_ONVIF_GetProfiles(UserCB* pstUser, MW_SDK_ONVIF_PROFILES_S* pstList);
uint32_t MW_SDK_ONVIF_GetStreamUri(UserCB* pstUser, uint32_t u32StreamIndex, uint32_t u32LinkMode, char* pcUri);
uint32_t MW_SDK_ONVIF_GetStreamUriByToken(UserCB* pstUser, const char* pcToken, uint32_t u32Tcp, char* pcUri);
uint32_t MW_SDK_ONVIF_SetPreset(UserCB* pstUser, uint32_t u32Channel, const MW_SDK_ONVIF_PRESET_S* pstPreset);
uint32_t MW_SDK_ONVIF_RemovePreset(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Index);
uint32_t MW_SDK_ONVIF_GotoPreset(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Index);
void MW_SDK_ONVIF_FreeProfiles(MW_SDK_ONVIF_PROFILE_S* pstProfiles, uint32_t u32Count);
// The zeroed array of `u32Count` entries with their buffers (359 when memory
// runs out); InitProfiles allocates the buffers of entries already there.
uint32_t MW_SDK_ONVIF_AllocProfiles(uint32_t u32Count, MW_SDK_ONVIF_PROFILE_S** ppstProfiles);
uint32_t MW_SDK_ONVIF_InitProfiles(MW_SDK_ONVIF_PROFILE_S* pstProfiles, uint32_t u32Count);
void* MW_SDK_ONVIF_Malloc(struct soap* pstSoap, size_t n);
uint32_t MW_SDK_ONVIF_SetUserInfo(struct soap* pstSoap, const MW_SDK_USER_LOGIN_INFO_S* pstLogin);
uint32_t MW_SDK_ONVIF_GetErr(struct soap* pstSoap);

}  // extern "C"

// Fault-text tables (exposed for their tests).
uint32_t MW_SDK_SoapFaultToCode(const char* pcText);
uint32_t MW_SDK_OnvifFaultToCode(const char* pcText);
