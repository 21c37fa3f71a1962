/*
 * Opens TCP connections to a device through TUCL, sends flattened VMP messages on them and closes
 * them. connect_with fills one TUCL_ConnInfo with the address, the port in network order, the
 * receive callback with its user word, and the connect timeout. SDK_Connect passes SDK_RecvMsg
 * with the request's MsgNode; SDK_ConnectForAlarm passes SDK_RecvMsgForAlarm with the UserCB.
 * SDK_Send then writes on the sockets those connects stored in the MsgNode.
 */
#include "devsdk/src/vmp_link/sdk_msg_send.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp/vmp_convert.h"

namespace {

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
  // INADDR_NONE stays the address unless the resolver writes one.
  uint32_t u32Addr = INADDR_NONE;
  SDK_ResolveIPv4(pcDevIp, &u32Addr);
  stConn.u64Addr = u32Addr;
  stConn.au32Caller[0] = 1;
  stConn.pfnRecv = pfnRecv;
  stConn.pvUser = pvUser;
  // Without a context the connect falls back to SDK_CONNECT_TIMEOUT_MS.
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
  // Only the flat copy is turned to wire order, so the caller's message stays in host order;
  // u32Len bounds the conversion.
  if (SDK_IsBigEndian() != 0) BP_MsgToWireOrder(reinterpret_cast<VMP_MSG_HEAD_S*>(pbySend), u32Len);
  TUCL_SendInfo stSend{};
  stSend.llSocket = pstNode->lSocket;
  stSend.llSocket2 = pstNode->lSocket2;
  stSend.lLen = static_cast<int32_t>(u32Len);
  stSend.pbyData = pbySend;
  const uint32_t u32Ret = TUCL_SendData(&stSend);
  // The buffer is freed before the result is checked, so both outcomes release it.
  free(pbySend);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "TUCL_SendData  failed");
    // Any TUCL send error is reported to the caller as 1.
    return 1;
  }
  return 0;
}

int32_t SDK_CloseConnect(int32_t lSock, int32_t lSock2) {
  TUCL_ConnInfo stConn{};
  stConn.llSocket = lSock;
  // TUCL_Connect gives both fields the same socket, so lSock also serves as the key.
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
