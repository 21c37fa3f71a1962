// Byte order of VMP messages: when a message's byte-order flag differs from
// the host's, its header and the multi-byte fields of the IE types the
// table knows are swapped in place. Only fields that lie wholly inside their
// IE's value are touched, and the walk stops at an IE that runs past the
// message end.
#pragma once

#include <stdint.h>

#include "devsdk/src/vmp/bp_msg.h"

extern "C" {

// Converts a received message of u32MsgLen bytes (IE heads read in the
// foreign order). 0; 5 when the length cannot hold a header.
uint32_t VMP_ConvertRecvMsg(VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen);
// The same for an outgoing message (IE heads read in host order).
uint32_t VMP_ConvertSendMsg(VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen);
// Outgoing conversion under its other name.
uint32_t BP_MsgToWireOrder(VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen);
// Swaps the header fields and sets the byte-order flag to 0.
void VMP_ConvertMsgHead(VMP_MSG_HEAD_S* pstMsg);
// Swaps the IE's head, then the value fields of its type that lie within
// the value length u16Len (type and length given in host order).
void VMP_ConvertIE(uint16_t usType, uint16_t usLen, VMP_IE_S* pstIE);

}  // extern "C"
