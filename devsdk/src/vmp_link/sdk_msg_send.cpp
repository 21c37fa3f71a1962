#include "devsdk/src/vmp_link/sdk_msg_send.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp/vmp_convert.h"

namespace {

// Dotted text as is; anything else resolved (thread-safe) to its first IPv4
// address. INADDR_NONE when neither works.
uint32_t device_addr(const char* pcDevIp) {
  in_addr stAddr{};
  if (inet_pton(AF_INET, pcDevIp, &stAddr) == 1) return stAddr.s_addr;
  addrinfo stHints{};
  stHints.ai_family = AF_INET;
  stHints.ai_socktype = SOCK_STREAM;
  addrinfo* pstRes = nullptr;
  if (getaddrinfo(pcDevIp, nullptr, &stHints, &pstRes) != 0 || pstRes == nullptr) return INADDR_NONE;
  const uint32_t u32Addr = reinterpret_cast<const sockaddr_in*>(pstRes->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(pstRes);
  return u32Addr;
}

int32_t connect_with(const char* pcDevIp, uint16_t usPort, TUCL_RECV_PF pfnRecv, void* pvUser, int32_t* plSock,
                     int32_t* plSock2) {
  if (pcDevIp == nullptr || pcDevIp[0] == '\0') {
    SDK_LOG(5, "pcDevIp is null or .");
    return 5;
  }
  if (plSock == nullptr || plSock2 == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  TUCL_ConnInfo stConn{};
  stConn.usPort = htons(usPort);
  stConn.u64Addr = device_addr(pcDevIp);
  stConn.au32Caller[0] = 1;
  stConn.pfnRecv = pfnRecv;
  stConn.pvUser = pvUser;
  stConn.u32ConnTimeout = pstCtx != nullptr ? pstCtx->u32ConnectTimeout : SDK_CONNECT_TIMEOUT_MS;
  const uint32_t u32Ret = TUCL_Connect(&stConn);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "TUCL_Connect failed");
    return static_cast<int32_t>(u32Ret);
  }
  *plSock = static_cast<int32_t>(stConn.llSocket);
  *plSock2 = static_cast<int32_t>(stConn.llKeySocket);
  return 0;
}

}  // namespace

extern "C" {

int32_t SDK_Connect(const char* pcDevIp, uint16_t usPort, MsgNode* pstMsg, int32_t* plSock, int32_t* plSock2) {
  return connect_with(pcDevIp, usPort, SDK_RecvMsg, pstMsg, plSock, plSock2);
}

int32_t SDK_ConnectForAlarm(const char* pcDevIp, uint16_t usPort, UserCB* pstUser, int32_t* plSock,
                            int32_t* plSock2) {
  return connect_with(pcDevIp, usPort, SDK_RecvMsgForAlarm, pstUser, plSock, plSock2);
}

int32_t SDK_Send(UserCB* pstUser, VMP_MSG_HEAD_S* pstMsg, uint32_t u32Len, MsgNode* pstNode) {
  if (pstUser == nullptr || pstNode == nullptr || pstMsg == nullptr) {
    SDK_LOG(5, "parameter is null");
    return 5;
  }
  uint8_t* pbySend = BP_FlattenMsg(pstMsg);
  if (pbySend == nullptr) {
    SDK_LOG(12, "pstSendData is null");
    return 12;
  }
  if (SDK_IsBigEndian() != 0) BP_MsgToWireOrder(reinterpret_cast<VMP_MSG_HEAD_S*>(pbySend), u32Len);
  TUCL_SendInfo stSend{};
  stSend.llSocket = pstNode->lSocket;
  stSend.llSocket2 = pstNode->lSocket2;
  stSend.lLen = static_cast<int32_t>(u32Len);
  stSend.pbyData = pbySend;
  const uint32_t u32Ret = TUCL_SendData(&stSend);
  free(pbySend);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "TUCL_SendData  failed");
    return 1;
  }
  return 0;
}

int32_t SDK_CloseConnect(int32_t lSock, int32_t lSock2) {
  TUCL_ConnInfo stConn{};
  stConn.llSocket = lSock;
  stConn.llKeySocket = lSock;
  (void)lSock2;
  const uint32_t u32Ret = TUCL_CloseConnect(&stConn);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "TUCL_CloseConnect  failed");
    return 1;
  }
  return 0;
}

}  // extern "C"
