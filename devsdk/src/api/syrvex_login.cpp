// Logins by address, DDNS name and cloud account, and the logout that ends
// a login with everything it still runs.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "common/clock.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_live/vmp_live.h"
#include "devsdk/src/vmp_vod/vmp_vod.h"

namespace {

// Cloud logins that got as far as the online check; only ever logged.
std::atomic<uint32_t> g_cloudLoginCount{0};

// Shared by the early count check and the locked add in new_user, so a full list gives the same
// code and log line whichever of them sees it.
void refuse_full_list() {
  SDK_LOG(SYRVEX_E_NUM_MAX, "user number max");
  SDK_SetLastError(SYRVEX_E_NUM_MAX);
}

// The checks before any traffic: an address (and the records a login
// fills) and room in the user list. False with the last error set. The
// room is only a first look: logins running at the same time may all see
// the last place, and adding the record decides (new_user).
bool may_log_in(bool bArgsGiven) {
  // The caller folds all of its null and empty checks into this one flag, so any missing argument
  // ends here with the invalid-parameter code before the user list is read.
  if (!bArgsGiven) {
    SDK_LOG(SYRVEX_E_INVALID_PARAM, "invalid param!");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return false;
  }
  // The count is read under the list's read lock and used after unlocking, so it is a snapshot:
  // with the limit at N, a count of N-1 passes here even if another login is about to take that
  // place.
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  SDK_ListLockRead(&pstCtx->stUserList.stLock);
  const uint32_t u32Users = pstCtx->stUserList.u32Count;
  SDK_ListUnlock(&pstCtx->stUserList.stLock);
  if (u32Users >= SDK_MAX_USER_NUM) {
    refuse_full_list();
    return false;
  }
  return true;
}

// The record leaves the list first, then this caller's reference from new_user is given up, so a
// login that fails after new_user leaves no user behind.
void drop_user(UserCB* pstUser) {
  SDK_DelUserCB(pstUser);
  SDK_ReleaseUserCB(pstUser);
}

// The two ways of giving the password to a login.
enum class Cred { kPlain, kCloudRecord };

// One login of a prepared user record at a service port.
int32_t login_at(UserCB* pstUser, const char* pcAddr, uint16_t usPort, const char* pcUserName,
                 const char* pcPassword, Cred eCred, tagSYRVEXDeviceInfo* pstDevInfo) {
  // SOAP devices get their media over RTSP, so the media port is pointed at the RTSP port before
  // the login uses it.
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    pstUser->usMediaPort = pstUser->usRtspPort;
    // Cloud records name SOAP devices' accounts under the "DDNS" prefix.
    const std::string name = eCred == Cred::kCloudRecord ? std::string("DDNS") + pcUserName : pcUserName;
    return SOAP_Login(pcAddr, usPort, name.c_str(), pcPassword, pstUser, pstDevInfo);
  }
  // The VMP login gets 1 for a password typed by the app and 0 for one taken from a cloud record.
  return SDK_VMPLoginUser(pstUser, pcAddr, usPort, pcUserName, pcPassword, eCred == Cred::kPlain ? 1 : 0,
                          pstDevInfo);
}

// The login at the service port, once more at the HTTP port when the first
// failed on the network (send failure or time-out).
int32_t login_with_retry(UserCB* pstUser, const char* pcAddr, uint16_t usService, uint16_t usHttp,
                         const char* pcUserName, const char* pcPassword, Cred eCred,
                         tagSYRVEXDeviceInfo* pstDevInfo) {
  // A positive value is the new user ID; zero or below is a failure whose code the login left in
  // the last error.
  int32_t lUserID = login_at(pstUser, pcAddr, usService, pcUserName, pcPassword, eCred, pstDevInfo);
  if (lUserID > 0) return lUserID;
  const uint32_t u32Err = SYRVEX_GetLastError();
  // Only a send failure or a time-out counts as a network problem; any other code, such as a
  // refused password, ends the login without a retry.
  if (u32Err != SYRVEX_E_SEND_FAILED && u32Err != SYRVEX_E_TIMEOUT) {
    SDK_LOG(u32Err, "login failed with %u, not network issue, break", u32Err);
    return -1;
  }
  // When the service port is the HTTP port, a second try would hit the same port, so the first
  // failure stands. With service port 6036 and HTTP port 80, the retry goes to 80.
  if (usService == usHttp) return -1;
  SDK_LOG(u32Err, "login sdk %u failed, try http port %u", usService, usHttp);
  return login_at(pstUser, pcAddr, usHttp, pcUserName, pcPassword, eCred, pstDevInfo);
}

// Adds a user record with the phone's address towards the device; null
// with the last error set when either fails. The record is added only
// while the list has room, checked under the list's lock.
UserCB* new_user(const char* pcAddr, uint16_t usPort) {
  // The record comes back referenced; callers either release it on success or drop it with
  // drop_user on failure.
  UserCB* pstUser = nullptr;
  const uint32_t u32Ret = SDK_AddUserCBWithin(&pstUser, SDK_MAX_USER_NUM);
  if (u32Ret == SYRVEX_E_NUM_MAX) {
    refuse_full_list();
    return nullptr;
  }
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "sdk add user CB err");
    SDK_SetLastError(u32Ret);
    return nullptr;
  }
  // The local address is the one used to reach this device address and port, and live records copy
  // it later.
  const uint32_t u32Local = SDK_GetLocalIp(pcAddr, usPort);
  if (u32Local == SDK_INVALID_IP) {
    // Dropped before the error is set, so the failed login leaves no record taking a place in the
    // list.
    drop_user(pstUser);
    SDK_LOG(SYRVEX_E_GET_LOCAL_IP_FAILED, "get local ip err");
    SDK_SetLastError(SYRVEX_E_GET_LOCAL_IP_FAILED);
    return nullptr;
  }
  pstUser->u32LocalAddr = u32Local;
  return pstUser;
}

// Fills the record's protocol, address and ports from a probe's answer.
void take_ports(UserCB* pstUser, const char* pcAddr, uint32_t u32Protocol, uint16_t usHttp, const int32_t* alPorts) {
  // Any protocol other than SOAP, an undecided one included, is treated as VMP.
  pstUser->u32Protocol = u32Protocol == SDK_PROTOCOL_SOAP ? SDK_PROTOCOL_SOAP : SDK_PROTOCOL_VMP;
  snprintf(pstUser->szDevIp, sizeof(pstUser->szDevIp), "%s", pcAddr);
  pstUser->usHttpPort = usHttp;
  // The probe's ports are 32-bit values and are cut to 16 bits here.
  pstUser->usRtspPort = static_cast<uint16_t>(alPorts[SDK_CLOUD_PORT_RTSP]);
  // SOAP streams media on the RTSP port; VMP streams on the separate live port.
  pstUser->usMediaPort = static_cast<uint16_t>(pstUser->u32Protocol == SDK_PROTOCOL_SOAP
                                                   ? alPorts[SDK_CLOUD_PORT_RTSP]
                                                   : alPorts[SDK_CLOUD_PORT_LIVE]);
}

// The phone's public address; empty text when nobody answered, which
// counts as "unknown" and only skips the same-router attempt.
void public_address(char acNat[20]) {
  // Only the address text is kept; the port the query reports is not used.
  int32_t lPort = 0;
  const int32_t lRet = SDK_T2U_GetNatInfo(acNat, &lPort);
  if (lRet != 0) {
    SDK_LOG(SYRVEX_E_FAILED, "get nat info failed, %d", lRet);
    // Clearing the text makes same_router answer false, so an unknown public address only skips
    // the local attempt.
    acNat[0] = '\0';
  }
}

// At most 20 characters are compared, the size of the buffer; an empty phone address never
// matches, even against an empty device address.
bool same_router(const char acNat[20], const char* pcDevPublic) {
  return acNat[0] != '\0' && strncmp(acNat, pcDevPublic, 20) == 0;
}

// Lines of the tunnel steps start with the local time.
void print_stamped(const std::string& text) { SDK_T2U_PrintStamped("", text.c_str()); }

// The writes go through a volatile pointer so they are not dropped as dead stores; callers use it
// to clear cloud records holding device credentials before they leave scope.
void wipe(void* pv, size_t ulLen) {
  volatile auto* p = static_cast<volatile uint8_t*>(pv);
  for (size_t i = 0; i < ulLen; i++) p[i] = 0;
}

}  // namespace

extern "C" {

// Resolves a host name or dotted text to dotted IPv4 text; pcAddr must hold INET_ADDRSTRLEN bytes.
// Returns 0 or the connect-failed code and never sets the last error itself.
uint32_t SDK_GetHostAddr(const char* pcHost, char* pcAddr) {
  if (pcHost == nullptr || pcAddr == nullptr) return SYRVEX_E_CONNECT_FAILED;
  uint32_t u32Addr = 0;
  if (SDK_ResolveIPv4(pcHost, &u32Addr) == 0) {
    SDK_LOG(SYRVEX_E_CONNECT_FAILED, "gethostbyname %s, phost %p\n", pcHost, static_cast<void*>(nullptr));
    return SYRVEX_E_CONNECT_FAILED;
  }
  in_addr stAddr{};
  stAddr.s_addr = u32Addr;
  if (inet_ntop(AF_INET, &stAddr, pcAddr, INET_ADDRSTRLEN) == nullptr) {
    SDK_LOG(SYRVEX_E_CONNECT_FAILED, "invalid hostinfo");
    return SYRVEX_E_CONNECT_FAILED;
  }
  return 0;
}

// Lowercases in place, only ASCII A to Z; other bytes and a null pointer are left alone.
void SDK_StrToLower(char* pcText) {
  if (pcText == nullptr) return;
  for (; *pcText != '\0'; pcText++)
    if (*pcText >= 'A' && *pcText <= 'Z') *pcText = static_cast<char>(*pcText - 'A' + 'a');
}

int32_t SYRVEX_Login(const char* pcAddr, uint16_t wPort, const char* pcUserName, const char* pcPassword,
                     tagSYRVEXDeviceInfo* pstDevInfo) {
  // Without an initialised SDK the call fails at once with no last error set.
  if (SDK_GetContext() == nullptr) return -1;
  SDK_LOG(SYRVEX_E_INVALID_PARAM, "start SYRVEX_Login");
  if (!may_log_in(pcAddr != nullptr && pcAddr[0] != '\0' && pcUserName != nullptr && pcPassword != nullptr &&
                  pstDevInfo != nullptr))
    return -1;
  // Addresses longer than 255 characters are cut; the copy lets the slash be cut out without
  // writing to the caller's text.
  char acAddr[256];
  snprintf(acAddr, sizeof(acAddr), "%s", pcAddr);
  char* pcSlash = strchr(acAddr, '/');
  // Text like "cam1/srv" with port 0 is a DDNS login: "srv" is the server and "cam1" the device
  // name. With a nonzero port the slash stays and the whole text is resolved as a host.
  if (pcSlash != nullptr && wPort == 0) {
    *pcSlash = '\0';
    return SDK_LoginDDNS(pcSlash + 1, acAddr, pcUserName, pcPassword, pstDevInfo);
  }
  char acIp[INET_ADDRSTRLEN] = {};
  if (SDK_GetHostAddr(acAddr, acIp) != 0) {
    SDK_LOG(SYRVEX_E_CONNECT_FAILED, "get ip address failed");
    SDK_SetLastError(SYRVEX_E_CONNECT_FAILED);
    return -1;
  }
  return SDK_LoginDevice(acIp, wPort, pcUserName, pcPassword, pstDevInfo);
}

// Order matters: the record is added first, the device is probed at the given HTTP port for
// protocol and ports, and only then does the login run against the probed service port.
int32_t SDK_LoginDevice(const char* pcAddr, uint16_t usHttpPort, const char* pcUserName, const char* pcPassword,
                        tagSYRVEXDeviceInfo* pstDevInfo) {
  UserCB* pstUser = new_user(pcAddr, usHttpPort);
  if (pstUser == nullptr) return -1;
  uint32_t u32Protocol = SDK_PROTOCOL_UNDECIDED;
  int32_t lNat = 0;
  SDK_CLOUD_PORTS_S stPorts{};
  const uint32_t u32Ret = SDK_CLOUD_GetPortList(pcAddr, usHttpPort, &u32Protocol, &lNat, &stPorts);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "SDK_CLOUD_GetPortList failed");
    drop_user(pstUser);
    SDK_SetLastError(u32Ret);
    return -1;
  }
  // When the probe reports NAT, the mapped ports are used; any other value selects the device's
  // local ports.
  const int32_t* alPorts = lNat == 1 ? stPorts.alNat : stPorts.alLocal;
  take_ports(pstUser, pcAddr, u32Protocol, usHttpPort, alPorts);
  const int32_t lUserID =
      login_with_retry(pstUser, pcAddr, static_cast<uint16_t>(alPorts[SDK_CLOUD_PORT_SDK]), usHttpPort, pcUserName,
                       pcPassword, Cred::kPlain, pstDevInfo);
  if (lUserID <= 0) {
    drop_user(pstUser);
    return -1;
  }
  // On success the list keeps the record; only the reference taken by new_user is released here.
  SDK_ReleaseUserCB(pstUser);
  return lUserID;
}

// Mode 0 uses the device's local address and local ports; any other mode uses its public address
// and NAT ports. The tunnel is only kept when the login succeeds.
int32_t SDK_LoginByCloudInfo(SDK_CLOUD_DEV_INFO_S* pstInfo, int32_t lMode, void* pvTunnel,
                             tagSYRVEXDeviceInfo* pstDevInfo) {
  const char* pcAddr = pstInfo == nullptr ? nullptr : (lMode == 0 ? pstInfo->li : pstInfo->ip);
  if (!may_log_in(pcAddr != nullptr && pcAddr[0] != '\0' && pstDevInfo != nullptr)) return -1;
  const int32_t* alPorts = lMode == 0 ? pstInfo->ports.alLocal : pstInfo->ports.alNat;
  const auto usHttp = static_cast<uint16_t>(alPorts[SDK_CLOUD_PORT_HTTP]);
  UserCB* pstUser = new_user(pcAddr, usHttp);
  if (pstUser == nullptr) return -1;
  uint32_t u32Protocol = SDK_PROTOCOL_UNDECIDED;
  // Only the protocol is probed; the ports come from the cloud record.
  const uint32_t u32Ret = SDK_CLOUD_GetProtocol(pcAddr, usHttp, &u32Protocol, nullptr);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "get protocal type failed");
    drop_user(pstUser);
    SDK_SetLastError(u32Ret);
    return -1;
  }
  take_ports(pstUser, pcAddr, u32Protocol, usHttp, alPorts);
  const int32_t lUserID =
      login_with_retry(pstUser, pcAddr, static_cast<uint16_t>(alPorts[SDK_CLOUD_PORT_SDK]), usHttp, pstInfo->du,
                       pstInfo->dp, Cred::kCloudRecord, pstDevInfo);
  if (lUserID <= 0) {
    drop_user(pstUser);
    return -1;
  }
  // Only non-local logins are marked as cloud and take the tunnel, which SYRVEX_Logout then
  // destroys; in mode 1 the tunnel is null.
  if (lMode != 0) {
    pstUser->u32CloudFlag = 1;
    pstUser->pvTunnel = pvTunnel;
  }
  SDK_ReleaseUserCB(pstUser);
  return lUserID;
}

int32_t SDK_LoginDDNS(const char* pcServer, const char* pcDevName, const char* pcUserName, const char* pcPassword,
                      tagSYRVEXDeviceInfo* pstDevInfo) {
  SDK_CLOUD_DEV_INFO_S stInfo{};
  const uint32_t u32Ret = SDK_CLOUD_GetDDNSInfo(pcServer, pcDevName, &stInfo);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "get ReRIDO info failed with %u", u32Ret);
    SDK_SetLastError(u32Ret);
    return -1;
  }
  char acNat[20] = {};
  public_address(acNat);
  // A matching public address means the device shares the phone's router, so its local address is
  // tried first; a failure there falls through to the public address.
  if (same_router(acNat, stInfo.ip)) {
    const int32_t lUserID = SDK_LoginDevice(stInfo.li, static_cast<uint16_t>(stInfo.ports.alLocal[SDK_CLOUD_PORT_HTTP]),
                                            pcUserName, pcPassword, pstDevInfo);
    if (lUserID > 0) return lUserID;
    SDK_LOG(0, "login local failed");
  }
  const int32_t lUserID = SDK_LoginDevice(stInfo.ip, static_cast<uint16_t>(stInfo.ports.alNat[SDK_CLOUD_PORT_HTTP]),
                                          pcUserName, pcPassword, pstDevInfo);
  // On a second failure the last error is the one left by the public-address attempt.
  if (lUserID > 0) return lUserID;
  SDK_LOG(0, "login nat failed");
  return -1;
}

int32_t SYRVEX_LoginCloud(tagSYRVEXCloudLoginInfo* pstCloudInfo, tagSYRVEXDeviceInfo* pstDevInfo) {
  if (SDK_GetContext() == nullptr) return -1;
  if (pstCloudInfo == nullptr || pstDevInfo == nullptr) {
    SDK_LOG(SYRVEX_E_INVALID_PARAM, "invalid param!");
    SDK_SetLastError(SYRVEX_E_INVALID_PARAM);
    return -1;
  }
  SDK_LOG(0, "SYRVEX_LoginCloud start");
  // The caller's buffers are terminated and the password lowercased in place, so the app's struct
  // changes.
  pstCloudInfo->szPassword[sizeof(pstCloudInfo->szPassword) - 1] = '\0';
  SDK_StrToLower(pstCloudInfo->szPassword);
  pstCloudInfo->szUserName[sizeof(pstCloudInfo->szUserName) - 1] = '\0';
  pstCloudInfo->szDeviceName[sizeof(pstCloudInfo->szDeviceName) - 1] = '\0';

  SDK_CLOUD_DEV_INFO_S stInfo{};
  if (SDK_CLOUD_GetDevInfo(pstCloudInfo->szUserName, pstCloudInfo->szPassword, pstCloudInfo->szDeviceName,
                           &stInfo) != 0) {
    // Any failure to get the record is reported as the local-address code, whatever the cloud call
    // returned.
    SDK_LOG(SYRVEX_E_GET_LOCAL_IP_FAILED, "get device info failed");
    SDK_SetLastError(SYRVEX_E_GET_LOCAL_IP_FAILED);
    return -1;
  }
  const uint32_t u32Count = ++g_cloudLoginCount;
  // Only the exact text "false" counts as offline; anything else goes on to the login attempts.
  if (strcmp(stInfo.os, "false") == 0) {
    SDK_LOG(SYRVEX_E_GET_LOCAL_IP_FAILED, "offline logincount[%u] device[%s]", u32Count, pstCloudInfo->szDeviceName);
    SDK_SetLastError(SYRVEX_E_GET_LOCAL_IP_FAILED);
    wipe(&stInfo, sizeof(stInfo));
    return -1;
  }
  SDK_LOG(0, "online logincount[%u] device[%s] ", u32Count, pstCloudInfo->szDeviceName);
  char acNat[20] = {};
  public_address(acNat);

  int32_t lUserID = -1;
  if (same_router(acNat, stInfo.ip)) {
    SDK_LOG(0, "login local, device %s", pstCloudInfo->szDeviceName);
    lUserID = SDK_LoginByCloudInfo(&stInfo, 0, nullptr, pstDevInfo);
    // The comma expression wipes the record before the ID is returned.
    if (lUserID > 0) return wipe(&stInfo, sizeof(stInfo)), lUserID;
    SDK_LOG(0, "login local failed");
  }
  // A NAT service port of zero means no mapped port, so the direct public-address attempt is
  // skipped.
  if (stInfo.ports.alNat[SDK_CLOUD_PORT_SDK] != 0) {
    SDK_LOG(0, "login upnp, device %s", pstCloudInfo->szDeviceName);
    lUserID = SDK_LoginByCloudInfo(&stInfo, 1, nullptr, pstDevInfo);
    if (lUserID > 0) return wipe(&stInfo, sizeof(stInfo)), lUserID;
    SDK_LOG(0, "login upnp failed");
  }

  SDK_T2U_CTX_S* pvTunnel = SDK_T2U_Create();
  if (pvTunnel == nullptr) {
    SDK_LOG(0, "t2u init failed");
    wipe(&stInfo, sizeof(stInfo));
    return -1;
  }
  print_stamped("sdk try t2u connect start");
  // A timeout of zero from the app selects the SDK default.
  SDK_T2U_SetTimeout(pvTunnel, static_cast<int32_t>(pstCloudInfo->dwT2UTimeout != 0 ? pstCloudInfo->dwT2UTimeout
                                                                                    : SDK_T2U_DEFAULT_TIMEOUT_SEC));
  const int32_t lRet = TryT2UConnect(pvTunnel, pstCloudInfo->szUserName, pstCloudInfo->szPassword, stInfo.n, stInfo.sn,
                                       stInfo.sip, &stInfo);
  SDK_LOG(0, "login nat, device %s, nat http port %d", pstCloudInfo->szDeviceName,
          stInfo.ports.alNat[SDK_CLOUD_PORT_HTTP]);
  if (lRet != 0) {
    print_stamped("sdk try t2u connect failed, " + std::to_string(lRet));
    SDK_T2U_Destroy(pvTunnel);
    wipe(&stInfo, sizeof(stInfo));
    return -1;
  }
  print_stamped("sdk try t2u connect succeed");
  // With a device name given, only the device password is taken from a fresh record; the rest of
  // stInfo stays as the tunnel step left it.
  if (pstCloudInfo->szDeviceName[0] != '\0') {
    SDK_CLOUD_DEV_INFO_S stFresh{};
    if (SDK_CLOUD_GetDevInfo(pstCloudInfo->szUserName, pstCloudInfo->szPassword, pstCloudInfo->szDeviceName,
                             &stFresh) == 0)
      memcpy(stInfo.dp, stFresh.dp, sizeof(stInfo.dp));
    wipe(&stFresh, sizeof(stFresh));
  }
  // Mode 2 logs in through the tunnel's local end at the loopback address, on the NAT ports held
  // in stInfo.
  snprintf(stInfo.ip, sizeof(stInfo.ip), "%s", "127.0.0.1");
  lUserID = SDK_LoginByCloudInfo(&stInfo, 2, pvTunnel, pstDevInfo);
  wipe(&stInfo, sizeof(stInfo));
  // The failed login dropped its record before taking the tunnel, so the tunnel is destroyed here.
  if (lUserID <= 0) {
    SDK_LOG(0, "login nat failed, device %s", pstCloudInfo->szDeviceName);
    SDK_T2U_Destroy(pvTunnel);
    return -1;
  }
  return lUserID;
}

// VMP codes above 50000 are translated to SDK codes; smaller ones are passed on unchanged.
int32_t SDK_StopLiveStream(UserCB* pstUser, LiveNode* pstLive) {
  uint32_t u32Ret = 0;
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    u32Ret = SDK_SoapErrToSdk(SOAP_StopRealPlay(pstUser, pstLive));
  } else {
    u32Ret = VMP_StopRealPlay(pstUser, pstLive);
    if (u32Ret > 50000) u32Ret = SDK_VmpErrToSdk(u32Ret);
  }
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "Stop RealPlay failed");
    SDK_SetLastError(u32Ret);
    return FALSE;
  }
  return TRUE;
}

// Player side only: voice is stopped, then closed; a failed stop skips the close, and the player's
// own code is returned.
uint32_t SDK_StopTalkXp(TalkNode* pstTalk) {
  if (pstTalk == nullptr) return XP_ERR_PARAM;
  uint32_t u32Ret = XPlayer_StopVoiceSvc(pstTalk->u32PlayPort);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "XPlayer_StopVoiceSvc  failed");
    return u32Ret;
  }
  u32Ret = XPlayer_CloseVoiceSvc(pstTalk->u32PlayPort);
  if (u32Ret != 0) SDK_LOG(u32Ret, "XPlayer_CloseVoiceSvc  failed");
  return u32Ret;
}

// The local voice is stopped before the device is told; a player failure returns before any
// request reaches the device.
int32_t SDK_StopTalk(UserCB* pstUser, TalkNode* pstTalk) {
  uint32_t u32Ret = SDK_StopTalkXp(pstTalk);
  if (u32Ret != 0) {
    u32Ret = SDK_PlayerErrToSdk(u32Ret);
    SDK_LOG(u32Ret, "SDK_StopTalkXp failed");
    SDK_SetLastError(u32Ret);
    return FALSE;
  }
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    u32Ret = SDK_SoapErrToSdk(SOAP_StopVoiceTalk(pstUser));
  } else {
    u32Ret = VMP_StopVoiceCom(pstUser, static_cast<uint32_t>(pstTalk->lTalkHandle));
    if (u32Ret > 50000) u32Ret = SDK_VmpErrToSdk(u32Ret);
    if (u32Ret != 0) SDK_LOG(u32Ret, "VMP_StopVoiceCom failed");
  }
  if (u32Ret != 0) {
    SDK_SetLastError(u32Ret);
    return FALSE;
  }
  return TRUE;
}

int32_t SDK_StopVodStream(UserCB* pstUser, VodNode* pstVod) {
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    // SOAP users have no playback stop here, so the call fails with not-supported.
    SDK_SetLastError(SYRVEX_E_NOT_SUPPORTED);
    return FALSE;
  }
  // The port is closed whatever the device answers; a refused close leaves
  // its code in the last error but is no failed stop.
  const uint32_t u32Ret = VMP_StopPlayBack(pstUser, pstVod);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "VMP_StopPlayBack is failed");
    SDK_SetLastError(u32Ret);
    return FALSE;
  }
  return TRUE;
}

// Records are stopped while this call holds the user's reference, then the device logout runs,
// then the tunnel ends.
int32_t SYRVEX_Logout(int32_t lUserID) {
  if (SDK_GetContext() == nullptr) return FALSE;
  UserCB* pstUser = nullptr;
  const uint32_t u32Find = SDK_FindUserCB(lUserID, &pstUser);
  if (u32Find != 0) {
    SDK_LOG(u32Find, "SDK_FindUserCB failed");
    SDK_SetLastError(u32Find);
    return FALSE;
  }
  // The stops' results do not change the outcome: the records go either way.
  SDK_StopUserRecords(
      lUserID, [&](LiveNode* pstLive) { SDK_StopLiveStream(pstUser, pstLive); },
      [&](TalkNode* pstTalk) { SDK_StopTalk(pstUser, pstTalk); },
      [&](VodNode* pstVod) { SDK_StopVodStream(pstUser, pstVod); });

  int32_t lResult = TRUE;
  if (pstUser->u32Protocol == SDK_PROTOCOL_SOAP) {
    const uint32_t u32Ret = SOAP_Logout(pstUser);
    // The logged-out mark is set after the request whether or not the device accepted it.
    pstUser->pstSoap->u32LoggedOut.store(1);
    if (u32Ret != 0) {
      SDK_SetLastError(SDK_SoapErrToSdk(u32Ret));
      lResult = FALSE;
    }
  } else {
    const uint32_t u32Ret = VMP_Logout(pstUser);
    pstUser->pstVMPUserCB->u32LoggedOut.store(1);
    if (u32Ret != 0) {
      SDK_LOG(u32Ret, "VMP_Logout failed");
      SDK_SetLastError(u32Ret > 50000 ? SDK_VmpErrToSdk(u32Ret) : u32Ret);
      lResult = FALSE;
    }
  }
  // The tunnel goes with the login even when the logout request failed.
  if (pstUser->u32CloudFlag == 1) {
    if (pstUser->pvTunnel != nullptr) SDK_T2U_Destroy(static_cast<SDK_T2U_CTX_S*>(pstUser->pvTunnel));
    pstUser->pvTunnel = nullptr;
    pstUser->u32CloudFlag = 0;
  }
  // Only this call's reference from SDK_FindUserCB is given up here.
  SDK_ReleaseUserCB(pstUser);
  return lResult;
}

}  // extern "C"
