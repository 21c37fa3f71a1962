// VMP message classes: one per message type, pairing a request message with
// its response and knowing, through four slots, which IEs each carries, in
// which order and with which value lengths. One dispatch serves all 25.
//
// A decoder checks every IE it keeps against the value length of its
// layout (a run: every IE of the run); an IE of another length makes the
// message undecodable (5), so readers never reach past an IE.
#pragma once

#include <stdint.h>

#include "devsdk/src/vmp/bp_msg.h"

struct VMP_MSG_CLS_S;
typedef uint32_t (*VMP_CLS_PF)(VMP_MSG_CLS_S* pstCls);

// IE flags of a class layout.
#define VMP_IE_OPTIONAL 0x1u  // single IE: present when its flag is 1
#define VMP_IE_RUN 0x2u       // a run of IEs; encoded when its count is above 0
#define VMP_IE_ANYWHERE 0x4u  // in an ordered layout: looked up by type
#define VMP_IE_SHARED 0x8u    // the 669 run: as many as the 523 run

#define VMP_CLS_MAX_REQ_IE 8
#define VMP_CLS_MAX_RSP_IE 16

struct VMP_IE_DESC_S {
  uint16_t usType;
  uint16_t usLen;
  uint32_t u32Flags;
  uint32_t u32MaskBit;  // channel-capability reply: presence bit
};

struct VMP_CLS_DESC_S {
  uint16_t usMsgType;
  uint8_t bReqOrdered;
  uint8_t bRspOrdered;
  uint32_t u32MissingCode;  // code of a missing mandatory IE
  uint32_t u32EncodeFailCode;  // 0: the buffer's own code
  uint32_t u32ReqNum;
  VMP_IE_DESC_S astReq[VMP_CLS_MAX_REQ_IE];
  uint32_t u32RspNum;
  VMP_IE_DESC_S astRsp[VMP_CLS_MAX_RSP_IE];
};

struct VMP_IE_FIELD_S {
  VMP_IE_S* pstIE;    // first IE (of a run), or null
  uint32_t bPresent;  // optional IE: 1 = present / to be sent
  uint32_t u32Count;  // run: number of IEs
};

struct VMP_MSG_CLS_S {
  VMP_CLS_PF pfnDecodeReq;
  VMP_CLS_PF pfnDecodeRsp;
  void* pvUserData;
  VMP_CLS_PF pfnEncodeReq;
  VMP_CLS_PF pfnEncodeRsp;
  VMP_MSG_HEAD_S* pstReqMsg;
  VMP_MSG_HEAD_S* pstRspMsg;
  const VMP_CLS_DESC_S* pstDesc;
  uint32_t bOwnReqMsg;  // 0 when the request lies in a receive buffer
  VMP_IE_FIELD_S astReq[VMP_CLS_MAX_REQ_IE];
  VMP_IE_FIELD_S astRsp[VMP_CLS_MAX_RSP_IE];
  uint32_t u32CapMask;  // channel-capability reply
};

extern "C" {

// Dispatch.
uint32_t VMP_Decode_Req(VMP_MSG_CLS_S* pstCls);
uint32_t VMP_Decode_Rsp(VMP_MSG_CLS_S* pstCls);
uint32_t VMP_Encode_Req(VMP_MSG_CLS_S* pstCls);
uint32_t VMP_Encode_Rsp(VMP_MSG_CLS_S* pstCls);
// Copies a received message (36 + IE length bytes) as the response: 0 or 3.
uint32_t VMP_SetRspMsg(VMP_MSG_CLS_S* pstCls, const VMP_MSG_HEAD_S* pstMsg);
void VMP_FreeMsgCls(VMP_MSG_CLS_S* pstCls);
// Request header: kind 0, type, id = prefix<<28 | (seq & 0x0FFFFFFF).
void VMP_FillReqMsgHeader(uint16_t usMsgType, uint32_t u32Seq, uint32_t u32IdPrefix, uint32_t u32Origin,
                          uint32_t u32Spare, VMP_MSG_CLS_S* pstCls);

// Field access by IE type (null / 0 for a type the class does not know).
VMP_IE_S* VMP_ClsReqIE(VMP_MSG_CLS_S* pstCls, uint16_t usType);
VMP_IE_S* VMP_ClsRspIE(VMP_MSG_CLS_S* pstCls, uint16_t usType);
uint32_t VMP_ClsReqCount(VMP_MSG_CLS_S* pstCls, uint16_t usType);
uint32_t VMP_ClsRspCount(VMP_MSG_CLS_S* pstCls, uint16_t usType);
uint32_t VMP_ClsRspPresent(VMP_MSG_CLS_S* pstCls, uint16_t usType);
void VMP_ClsSetReqFlag(VMP_MSG_CLS_S* pstCls, uint16_t usType, uint32_t bFlag);
void VMP_ClsSetReqCount(VMP_MSG_CLS_S* pstCls, uint16_t usType, uint32_t u32Count);

// The class of a message type (null for a type without a class).
VMP_MSG_CLS_S* VMP_NewMsgClsByType(uint16_t usMsgType, VMP_MSG_HEAD_S* pstMsg, void* pvUser);

// Constructors: (request message or none, user data). With none a new
// empty request is created; a given message is borrowed, not freed.
VMP_MSG_CLS_S* VMP_NewLoginMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewLogoutMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewBindNotifyMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewExceptionReportMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewGetEncParamMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewStartLiveMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewStopLiveMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewGetPlayStatusMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewSetPresetMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewPTZCommandMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewQryChlCapMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewGetAlarmOutputStatusMsgCls(VMP_MSG_HEAD_S* pstMsg, void* pvUser);
// These take a leading word that they ignore.
VMP_MSG_CLS_S* VMP_NewKeepAliveMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewUnbindNotifyMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewAlarmReportMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewStopVoiceMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewVodQryMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewVodOpenMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewVodPlayMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewVodCloseMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewQryChlListMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewGetStreamInfoMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewSetStreamInfoMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewManualActionOutputMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);
VMP_MSG_CLS_S* VMP_NewQryLogMsgCls(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser);

}  // extern "C"
