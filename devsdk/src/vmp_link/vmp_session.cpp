// VMP login and logout of a device as the public interface drives them.
#include <arpa/inet.h>
#include <string.h>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_error.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"
#include "player/rm/rm_md5.h"

namespace {

// Dotted text as is, else the first IPv4 address of a lookup, as text.
bool resolve(const char* pcHost, char acOut[INET_ADDRSTRLEN]) {
  // SDK_ResolveIPv4 returns 0 on failure; on success the address is written back as dotted text
  // into acOut.
  in_addr stAddr{};
  if (SDK_ResolveIPv4(pcHost, &stAddr.s_addr) == 0) {
    SDK_LOG(17, "gethostbyname %s failed", pcHost);
    return false;
  }
  return inet_ntop(AF_INET, &stAddr, acOut, INET_ADDRSTRLEN) != nullptr;
}

// Undoes SDK_AddUserCBWithin for a login that fails after the record was added: it is removed from
// the list and then released.
void drop_user(UserCB* pstUser) {
  SDK_DelUserCB(pstUser);
  SDK_ReleaseUserCB(pstUser);
}

void refuse_full_list() {
  SDK_LOG(22, "user number max");
  SDK_SetLastError(22);
}

}  // namespace

extern "C" {

int32_t SDK_VMPLoginDevice(const char* pcAddr, uint16_t usPort, const char* pcUserName, const char* pcPassword,
                           tagSYRVEXDeviceInfo* pstDevInfo) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return -1;
  // pcUserName is not checked here and is passed on as given.
  if (pcAddr == nullptr || pcAddr[0] == '\0' || pstDevInfo == nullptr || pcPassword == nullptr) {
    SDK_LOG(5, "invalid param!");
    SDK_SetLastError(5);
    return -1;
  }
  // A first look only, so that a full list refuses before the name lookup:
  // logins running at the same time may all see the last place, and adding
  // the record decides.
  SDK_ListLockRead(&pstCtx->stUserList.stLock);
  const uint32_t u32Users = pstCtx->stUserList.u32Count;
  SDK_ListUnlock(&pstCtx->stUserList.stLock);
  if (u32Users >= SDK_MAX_USERS) {
    refuse_full_list();
    return -1;
  }
  char acIp[INET_ADDRSTRLEN] = {};
  if (!resolve(pcAddr, acIp)) {
    SDK_LOG(17, "get ip address failed");
    SDK_SetLastError(17);
    return -1;
  }
  UserCB* pstUser = nullptr;
  // Adding within the limit is the binding check, and 22 means another login took the last place
  // after the first look.
  uint32_t u32Ret = SDK_AddUserCBWithin(&pstUser, SDK_MAX_USERS);
  if (u32Ret == 22) {
    refuse_full_list();
    return -1;
  }
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "sdk add user CB err");
    SDK_SetLastError(u32Ret);
    return -1;
  }
  // The local address is found for the resolved device IP and port and stored in the record before
  // login.
  const uint32_t u32Local = SDK_GetLocalIP(acIp, usPort);
  if (u32Local == SDK_INVALID_IP) {
    drop_user(pstUser);
    SDK_LOG(27, "get local ip err");
    SDK_SetLastError(27);
    return -1;
  }
  pstUser->u32LocalAddr = u32Local;
  const int32_t lUserID = SDK_VMPLoginUser(pstUser, acIp, usPort, pcUserName, pcPassword, 1, pstDevInfo);
  // Login failure leaves the last error to SDK_VMPLoginUser or VMP_Login and only removes the
  // record.
  if (lUserID < 0) {
    drop_user(pstUser);
    return -1;
  }
  // On success the record stays in the list; only this function's use of it is released, and the
  // caller gets the user ID.
  SDK_ReleaseUserCB(pstUser);
  return lUserID;
}

int32_t SDK_VMPLoginUser(UserCB* pstUser, const char* pcIp, uint16_t usPort, const char* pcUserName,
                         const char* pcPassword, int32_t bDigest, tagSYRVEXDeviceInfo* pstDevInfo) {
  if (pstUser == nullptr || pcIp == nullptr || pcPassword == nullptr) {
    SDK_LOG(5, "parameter is null");
    SDK_SetLastError(5);
    return -1;
  }
  // Protocol, device IP and port are stored in the record before either login path runs.
  pstUser->u32Protocol = SDK_PROTOCOL_VMP;
  snprintf(pstUser->szDevIp, sizeof(pstUser->szDevIp), "%s", pcIp);
  pstUser->u32LoginPort = usPort;
  // With bDigest 0 the password goes to VMP_Login as given, with no extension data.
  if (bDigest == 0) return VMP_Login(pcIp, usPort, pcUserName, pcPassword, 0, nullptr, pstUser, pstDevInfo);
  char acDigest[33] = {};
  // acDigest holds the 32 hex characters of the MD5 plus a terminator and is sent in place of the
  // password.
  MD5_CalcHex(reinterpret_cast<const unsigned char*>(pcPassword), static_cast<uint32_t>(strlen(pcPassword)), acDigest);
  uint32_t au32Ext[20] = {};
  const int32_t lExt = VMP_EncryptPassword(pstUser, pcPassword, au32Ext);
  const int32_t lUserID = VMP_Login(pcIp, usPort, pcUserName, acDigest, lExt, au32Ext, pstUser, pstDevInfo);
  // Both password-derived buffers are zeroed before return so they do not stay on the stack.
  memset(acDigest, 0, sizeof(acDigest));
  memset(au32Ext, 0, sizeof(au32Ext));
  return lUserID;
}

int32_t SDK_VMPLogoutDevice(int32_t lUserID) {
  // Without a context, logout returns 0 and sets no last error.
  if (SDK_GetContext() == nullptr) return 0;
  UserCB* pstUser = nullptr;
  const uint32_t u32Find = SDK_FindUserCB(lUserID, &pstUser);
  if (u32Find != 0) {
    SDK_LOG(u32Find, "SDK_FindUserCB failed");
    SDK_SetLastError(u32Find);
    return 0;
  }
  const uint32_t u32Ret = VMP_Logout(pstUser);
  // The logged-out flag is set whether VMP_Logout succeeded or not, and before the record found
  // above is released.
  pstUser->pstVMPUserCB->u32LoggedOut.store(1);
  SDK_ReleaseUserCB(pstUser);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "VMP_Logout failed");
    // Codes above 50000 are translated by SDK_VMPErrToSDK and smaller ones are stored as they are;
    // failure returns 0 and success returns 1.
    SDK_SetLastError(u32Ret > 50000 ? SDK_VMPErrToSDK(u32Ret) : u32Ret);
    return 0;
  }
  return 1;
}

}  // extern "C"
