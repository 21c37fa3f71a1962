// VMP connections: one TCP connection per request (the pending MsgNode is
// its receive context), one long-lived alarm connection per user, the send
// path, and the receive thread "__MsgRecvProc" that polls them every 5 ms.
#pragma once

#include <stdint.h>

#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp/bp_msg.h"
#include "devsdk/src/vmp_link/tucl.h"

#define SDK_VMP_REPLY_WAIT_MS 5000

extern "C" {

// Opens the connection of one request to the device; both out values get
// the socket. 0; 5 for an empty address; the TUCL code otherwise.
int32_t SDK_Connect(const char* pcDevIp, uint16_t usPort, MsgNode* pstMsg, int32_t* plSock, int32_t* plSock2);
// The same for the user's alarm connection (its bytes go to the user).
int32_t SDK_ConnectForAlarm(const char* pcDevIp, uint16_t usPort, UserCB* pstUser, int32_t* plSock,
                            int32_t* plSock2);
// Sends the request on the MsgNode's connection: 0, 5, 12, or 1.
int32_t SDK_Send(UserCB* pstUser, VMP_MSG_HEAD_S* pstMsg, uint32_t u32Len, MsgNode* pstNode);
// Closes a connection and frees its slot: 0 or 1.
int32_t SDK_CloseConnect(int32_t lSock, int32_t lSock2);

// Receive callbacks (TUCL signature; user word the MsgNode or the UserCB).
uint32_t SDK_RecvMsg(const uint8_t* pbyData, uint32_t u32Len, TUCL_ConnInfo* pstConn, void* pvMsg);
uint32_t SDK_RecvMsgForAlarm(const uint8_t* pbyData, uint32_t u32Len, TUCL_ConnInfo* pstConn, void* pvUser);

// Registers the connection hooks of the session lists and starts the
// receive thread: 0, 4 without a context, 25 when the thread cannot start.
// A second start while running does nothing.
uint32_t SDK_StartMsgRecv(void);
// Stops and joins the receive thread (its owner: start-up and the tests).
void SDK_StopMsgRecv(void);

// Closes the user's alarm connection, if any, and drops its reassembly
// bytes. Takes the user's message lock.
void SDK_CloseAlarmConn(UserCB* pstUser);

}  // extern "C"
