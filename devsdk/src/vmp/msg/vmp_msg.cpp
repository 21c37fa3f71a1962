/*
 * Describes 25 VMP message classes as static layouts of request and response IEs, and drives
 * generic encoding and decoding from those layouts. A class object from new_cls points at its
 * layout and holds a request message, either borrowed or owned. It also holds a response that is
 * created on first encode or copied in, plus one field per layout slot recording the first IE, a
 * present flag and a run count. Encoding appends IEs in layout order as the fields' flags and
 * counts dictate; decoding finds IEs by type or by walking them in order, checks every value
 * length, then fills the same fields. Callers set flags and counts before VMP_Encode_Req, write
 * values through the IE pointers afterwards, and read decoded IEs by type through the VMP_Cls
 * accessors.
 */
#include "devsdk/src/vmp/msg/vmp_msg.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

namespace {

constexpr uint32_t R = 0;  // mandatory single IE
constexpr uint32_t O = VMP_IE_OPTIONAL;
constexpr uint32_t RUN = VMP_IE_RUN;
constexpr uint32_t ORUN = VMP_IE_RUN | VMP_IE_OPTIONAL;
// The in-order walk skips such a slot and decode_by_type then looks it up by type; the encoder
// treats it as an ordinary optional single IE.
constexpr uint32_t ANY = VMP_IE_ANYWHERE | VMP_IE_OPTIONAL;

// Layouts of the 25 classes: request IEs, then response IEs, each in the
// order the encoder appends them.
const VMP_CLS_DESC_S kLogin = {0, 0, 0, 5, 0,
                               5, {{0, 84, R, 0}, {1, 24, R, 0}, {581, 4, R, 0}, {697, 80, O, 0}, {820, 24, O, 0}},
                               7, {{2, 44, R, 0}, {500, 8, R, 0}, {11, 44, R, 0}, {692, 4, O, 0}, {693, 4, O, 0},
                                   {818, 4, O, 0}, {819, 4, O, 0}}};
// Field order: message type, request-ordered and response-ordered flags, code for a missing
// mandatory IE, encode failure code, then request slot count and slots, then response slot count
// and slots; each slot is type, value length, flags and capability bit.
const VMP_CLS_DESC_S kLogout = {1, 0, 0, 5, 0, 2, {{2, 44, R, 0}, {581, 4, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kKeepAlive = {2, 0, 0, 5, 0, 1, {{2, 44, R, 0}}, 0, {}};
// A nonzero fifth value, here 3, replaces every encode failure code of the class, including the 12
// for a missing message.
const VMP_CLS_DESC_S kBindNotify = {3, 0, 0, 5, 3, 1, {{2, 44, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kUnbindNotify = {4, 0, 0, 5, 0, 1, {{2, 44, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kExceptionReport = {5, 0, 0, 5, 3, 2, {{5, 8, R, 0}, {505, 8, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kGetEncParam = {
    6, 0, 0, 5, 0, 0, {},
    11, {{617, 4, R, 0}, {619, 32, R, 0}, {621, 32, R, 0}, {622, 32, R, 0}, {620, 32, R, 0}, {618, 4, ORUN, 0},
         {689, 4, ORUN, 0}, {690, 4, ORUN, 0}, {691, 32, O, 0}, {8, 4, O, 0}, {698, 12, O, 0}}};
const VMP_CLS_DESC_S kAlarmReport = {7, 0, 0, 5, 0, 2, {{5, 8, R, 0}, {644, 20, R, 0}}, 0, {}};
// A missing mandatory IE in this class yields 4 rather than the 5 that the other classes use.
const VMP_CLS_DESC_S kStartLive = {
    100, 0, 0, 4, 0,
    5, {{2, 44, R, 0}, {5, 8, R, 0}, {501, 24, R, 0}, {502, 4, R, 0}, {503, 4, R, 0}},
    3, {{501, 24, R, 0}, {3, 4, R, 0}, {573, 16, R, 0}}};
const VMP_CLS_DESC_S kStopLive = {102, 0, 0, 4, 0, 2, {{2, 44, O, 0}, {3, 4, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kStopVoice = {105, 0, 0, 5, 0, 2, {{2, 44, R, 0}, {3, 4, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kVodQry = {201, 0, 0, 5, 0,
                                5, {{2, 44, R, 0}, {5, 8, R, 0}, {507, 4, O, 0}, {4, 8, R, 0}, {629, 4, O, 0}},
                                1, {{510, 76, ORUN, 0}}};
// Both sides are ordered: every slot but 629 must match the message's IEs one after another with
// these lengths, and 629 is then searched for by type.
const VMP_CLS_DESC_S kVodOpen = {202, 1, 1, 5, 0,
                                 5, {{2, 44, R, 0}, {5, 8, R, 0}, {501, 24, R, 0}, {510, 76, R, 0}, {629, 4, ANY, 0}},
                                 3, {{3, 4, R, 0}, {501, 24, R, 0}, {573, 16, R, 0}}};
const VMP_CLS_DESC_S kVodPlay = {204, 1, 1, 5, 0, 3, {{2, 44, R, 0}, {3, 4, R, 0}, {511, 8, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kVodClose = {205, 1, 1, 5, 0, 2, {{2, 44, R, 0}, {3, 4, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kGetPlayStatus = {206, 1, 1, 5, 3, 2, {{2, 44, R, 0}, {3, 4, R, 0}},
                                       2, {{3, 4, R, 0}, {511, 8, R, 0}}};
const VMP_CLS_DESC_S kSetPreset = {400, 1, 1, 5, 0, 3, {{2, 44, R, 0}, {5, 8, R, 0}, {555, 4, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kPTZCommand = {407, 1, 1, 5, 0, 3, {{2, 44, R, 0}, {5, 8, R, 0}, {560, 12, R, 0}}, 0, {}};
const VMP_CLS_DESC_S kQryChlList = {501, 0, 0, 5, 0, 1, {{2, 44, R, 0}}, 1, {{575, 96, ORUN, 0}}};
// Each response slot carries the bit slot_decode_rsp_506 ORs into the mask when that IE is
// present; the 633, 635 and 632 slots carry 0 and add nothing.
const VMP_CLS_DESC_S kQryChlCap = {
    506, 0, 0, 5, 0,
    3, {{2, 44, R, 0}, {6, 72, R, 0}, {592, 4, R, 0}},
    14, {{593, 24, O, 0x1}, {633, 244, ORUN, 0}, {635, 8, ORUN, 0}, {594, 24, O, 0x2}, {595, 4, O, 0x4},
         {596, 8, O, 0x8}, {597, 14, O, 0x10}, {598, 12, ORUN, 0x20}, {599, 4, O, 0x40}, {600, 20, O, 0x80},
         {680, 32, O, 0x100}, {717, 248, O, 0x200}, {797, 20, O, 0x400}, {632, 4, O, 0}}};
// The 669 run is shared. After decoding, its count and the 523 count are cut to the smaller of the
// two. When encoding, it takes the 523 count if its present flag is set.
const VMP_CLS_DESC_S kGetStreamInfo = {
    706, 0, 0, 5, 0,
    2, {{2, 44, O, 0}, {5, 8, R, 0}},
    5, {{6, 72, R, 0}, {523, 24, RUN, 0}, {635, 8, O, 0}, {629, 4, O, 0}, {669, 36, ORUN | VMP_IE_SHARED, 0}}};
const VMP_CLS_DESC_S kSetStreamInfo = {
    707, 0, 0, 5, 0,
    8, {{2, 44, R, 0}, {5, 8, R, 0}, {7, 8, ORUN, 0}, {522, 20, ORUN, 0}, {523, 24, RUN, 0}, {635, 8, O, 0},
        {629, 4, O, 0}, {669, 36, ORUN | VMP_IE_SHARED, 0}},
    0, {}};
const VMP_CLS_DESC_S kManualActionOutput = {1004, 0, 0, 5, 0,
                                            3, {{2, 44, ORUN, 0}, {536, 4, R, 0}, {5, 8, RUN, 0}}, 0, {}};
const VMP_CLS_DESC_S kGetAlarmOutputStatus = {1005, 0, 0, 5, 0, 2, {{2, 44, R, 0}, {5, 8, ORUN, 0}},
                                              2, {{5, 8, ORUN, 0}, {536, 4, ORUN, 0}}};
const VMP_CLS_DESC_S kQryLog = {1602, 0, 0, 5, 0,
                                5, {{2, 44, O, 0}, {553, 4, R, 0}, {4, 8, R, 0}, {636, 8, R, 0}, {638, 4, O, 0}},
                                2, {{554, 100, ORUN, 0}, {637, 4, R, 0}}};

// VMP_NewMsgClsByType searches this list linearly by message type.
const VMP_CLS_DESC_S* const kAll[] = {
    &kLogin,      &kLogout,       &kKeepAlive,  &kBindNotify,   &kUnbindNotify, &kExceptionReport, &kGetEncParam,
    &kAlarmReport, &kStartLive,   &kStopLive,   &kStopVoice,    &kVodQry,       &kVodOpen,         &kVodPlay,
    &kVodClose,   &kGetPlayStatus, &kSetPreset, &kPTZCommand,   &kQryChlList,   &kQryChlCap,       &kGetStreamInfo,
    &kSetStreamInfo, &kManualActionOutput, &kGetAlarmOutputStatus, &kQryLog};

// The returned index also selects the matching field in astReq or astRsp, because fields parallel
// the layout slots.
int find_slot(const VMP_IE_DESC_S* pstIEs, uint32_t u32Num, uint16_t usType) {
  for (uint32_t i = 0; i < u32Num; i++)
    if (pstIEs[i].usType == usType) return static_cast<int>(i);
  return -1;
}

// Every IE of a run of `count` starting at `first` has value length `len`.
bool run_has_len(VMP_IE_S* pstFirst, uint32_t u32Count, uint16_t usLen) {
  // Each IE is a VMP_IE_HEAD_LEN head, carrying the value length as a 16-bit word at offset 2,
  // followed by its value. Stepping by head plus expected length only follows checked lengths;
  // with H the head length, three 8-byte IEs sit at offsets 0, H+8 and 2(H+8).
  auto* pby = pstFirst->aucHead;
  for (uint32_t i = 0; i < u32Count; i++) {
    if (VMP_Rd16(pby, 2) != usLen) return false;
    pby += VMP_IE_HEAD_LEN + usLen;
  }
  return true;
}

// Count of the 523 run follows a present 669 run, never beyond either run.
void share_count(const VMP_IE_DESC_S* pstIEs, uint32_t u32Num, VMP_IE_FIELD_S* pstFields) {
  // Nothing changes when the layout lacks either slot or the 669 run is absent, so a missing 669
  // run never cuts the 523 count.
  const int i669 = find_slot(pstIEs, u32Num, 669);
  const int i523 = find_slot(pstIEs, u32Num, 523);
  if (i669 < 0 || i523 < 0 || pstFields[i669].u32Count == 0) return;
  // A 523 count of 4 with a 669 count of 2 leaves both at 2.
  const uint32_t n = std::min(pstFields[i523].u32Count, pstFields[i669].u32Count);
  pstFields[i523].u32Count = n;
  pstFields[i669].u32Count = n;
}

// Finds each slot by type anywhere in the message: a run takes every IE of its type through
// BP_FindIEArray, a single IE the one BP_FindIE reports with 0. A missing mandatory slot returns
// u32MissingCode and a wrong value length returns 5, leaving later fields unset. With
// bAnywhereOnly only VMP_IE_ANYWHERE slots are visited, so fields filled by decode_in_order are
// kept.
uint32_t decode_by_type(const VMP_MSG_HEAD_S* pstMsg, const VMP_IE_DESC_S* pstIEs, uint32_t u32Num,
                        VMP_IE_FIELD_S* pstFields, uint32_t u32MissingCode, bool bAnywhereOnly) {
  for (uint32_t i = 0; i < u32Num; i++) {
    const VMP_IE_DESC_S& d = pstIEs[i];
    if (bAnywhereOnly && (d.u32Flags & VMP_IE_ANYWHERE) == 0) continue;
    VMP_IE_FIELD_S& f = pstFields[i];
    // Clearing first makes an absent optional slot read as not present with count 0, instead of
    // keeping an earlier decode's values.
    f = VMP_IE_FIELD_S{};
    uint32_t u32Count = 0;
    if ((d.u32Flags & VMP_IE_RUN) != 0) {
      uint16_t usCount = 0;
      BP_FindIEArray(pstMsg, d.usType, &f.pstIE, &usCount);
      u32Count = usCount;
    } else if (BP_FindIE(pstMsg, d.usType, &f.pstIE) == 0) {
      u32Count = 1;
    }
    if (u32Count == 0) {
      f.pstIE = nullptr;
      // An absent optional slot stays null, which the accessors report as count 0.
      if ((d.u32Flags & VMP_IE_OPTIONAL) == 0) return u32MissingCode;
      continue;
    }
    if (!run_has_len(f.pstIE, u32Count, d.usLen)) return 5;
    f.u32Count = u32Count;
    f.bPresent = 1;
  }
  return 0;
}

// Walks IEs from the first one (BP_GetNextIE from null). Each non-anywhere slot, whatever its
// optional flag, must be exactly the next IE with the layout's type and length, so the ordered
// slots must be the leading IEs. Any other IE in between or an early end gives 5, as does a
// missing mandatory anywhere slot.
uint32_t decode_in_order(const VMP_MSG_HEAD_S* pstMsg, const VMP_IE_DESC_S* pstIEs, uint32_t u32Num,
                         VMP_IE_FIELD_S* pstFields) {
  VMP_IE_S* pstIE = nullptr;
  for (uint32_t i = 0; i < u32Num; i++) {
    const VMP_IE_DESC_S& d = pstIEs[i];
    if ((d.u32Flags & VMP_IE_ANYWHERE) != 0) continue;
    VMP_IE_S* pstNext = nullptr;
    if (BP_GetNextIE(pstMsg, pstIE, &pstNext) != 0) return 5;
    if (VMP_IEType(pstNext) != d.usType || VMP_IELen(pstNext) != d.usLen) return 5;
    pstIE = pstNext;
    // Brace order of VMP_IE_FIELD_S: IE, present 1, count 1.
    pstFields[i] = VMP_IE_FIELD_S{pstIE, 1, 1};
  }
  return decode_by_type(pstMsg, pstIEs, u32Num, pstFields, 5, true);
}

// An empty side succeeds without reading the message, even a null one; otherwise a null message
// gives 5. The side's ordered flag picks the walk, and the 669/523 counts are reconciled only
// after a successful decode.
uint32_t decode(const VMP_CLS_DESC_S* pstDesc, const VMP_MSG_HEAD_S* pstMsg, bool bRsp, VMP_IE_FIELD_S* pstFields) {
  const VMP_IE_DESC_S* pstIEs = bRsp ? pstDesc->astRsp : pstDesc->astReq;
  const uint32_t u32Num = bRsp ? pstDesc->u32RspNum : pstDesc->u32ReqNum;
  if (u32Num == 0) return 0;
  if (pstMsg == nullptr) return 5;
  const bool bOrdered = bRsp ? pstDesc->bRspOrdered : pstDesc->bReqOrdered;
  const uint32_t u32Ret = bOrdered ? decode_in_order(pstMsg, pstIEs, u32Num, pstFields)
                                   : decode_by_type(pstMsg, pstIEs, u32Num, pstFields, pstDesc->u32MissingCode, false);
  if (u32Ret != 0) return u32Ret;
  share_count(pstIEs, u32Num, pstFields);
  return 0;
}

// Appends the side's IEs in layout order, one BP_AddIEArray call per slot adding that many IEs of
// the slot's type and length, and keeps the first new IE. Mandatory singles send one, runs send
// their field count, optional singles send one only when flagged, and the shared 669 run sends the
// 523 count when flagged. A slot that sends nothing gets a null IE pointer.
uint32_t encode(const VMP_CLS_DESC_S* pstDesc, VMP_MSG_HEAD_S* pstMsg, bool bRsp, VMP_IE_FIELD_S* pstFields) {
  const VMP_IE_DESC_S* pstIEs = bRsp ? pstDesc->astRsp : pstDesc->astReq;
  const uint32_t u32Num = bRsp ? pstDesc->u32RspNum : pstDesc->u32ReqNum;
  const uint32_t u32Fail = pstDesc->u32EncodeFailCode;
  // The shared 669 run copies the field count of this slot.
  const int i523 = find_slot(pstIEs, u32Num, 523);
  for (uint32_t i = 0; i < u32Num; i++) {
    const VMP_IE_DESC_S& d = pstIEs[i];
    VMP_IE_FIELD_S& f = pstFields[i];
    uint32_t u32Count = 1;
    if ((d.u32Flags & VMP_IE_RUN) != 0) {
      u32Count = f.u32Count;
      if ((d.u32Flags & VMP_IE_SHARED) != 0) u32Count = (f.bPresent != 0 && i523 >= 0) ? pstFields[i523].u32Count : 0;
    } else if ((d.u32Flags & VMP_IE_OPTIONAL) != 0 && f.bPresent == 0) {
      u32Count = 0;
    }
    if (u32Count == 0) {
      f.pstIE = nullptr;
      continue;
    }
    // The message is needed only once something is to be added, so a side that sends nothing
    // encodes without one; otherwise a null message gives the class code or 12.
    if (pstMsg == nullptr) return u32Fail != 0 ? u32Fail : 12;
    const uint32_t u32Ret = BP_AddIEArray(pstMsg, VMP_IE_HEAD_S{d.usType, d.usLen}, u32Count, &f.pstIE);
    if (u32Ret != 0) return u32Fail != 0 ? u32Fail : u32Ret;
    f.u32Count = u32Count;
  }
  return 0;
}

uint32_t slot_decode_req(VMP_MSG_CLS_S* c) { return decode(c->pstDesc, c->pstReqMsg, false, c->astReq); }

uint32_t slot_decode_rsp(VMP_MSG_CLS_S* c) { return decode(c->pstDesc, c->pstRspMsg, true, c->astRsp); }

uint32_t slot_encode_req(VMP_MSG_CLS_S* c) { return encode(c->pstDesc, c->pstReqMsg, false, c->astReq); }

// The response is created on first use and stays with the class, which frees it in VMP_FreeMsgCls;
// a creation failure returns 12.
uint32_t slot_encode_rsp(VMP_MSG_CLS_S* c) {
  if (c->pstRspMsg == nullptr && BP_CreateMsg(&c->pstRspMsg) != 0) return 12;
  return encode(c->pstDesc, c->pstRspMsg, true, c->astRsp);
}

// Alarm-output status: one state per resource code. A device without
// outputs sends neither run, and that is an empty list, not a malformed reply.
uint32_t slot_decode_rsp_1005(VMP_MSG_CLS_S* c) {
  const uint32_t u32Ret = slot_decode_rsp(c);
  if (u32Ret != 0) return u32Ret;
  // Slot 0 is the type-5 run and slot 1 the 536 run; 3 codes with 2 states gives 5.
  const uint32_t n5 = c->astRsp[0].u32Count;
  const uint32_t n536 = c->astRsp[1].u32Count;
  return n5 != n536 ? 5 : 0;
}

// Channel capability: each present IE sets its bit; none at all is 112.
uint32_t slot_decode_rsp_506(VMP_MSG_CLS_S* c) {
  // Cleared before decoding so a failed decode leaves no bits from an earlier reply.
  c->u32CapMask = 0;
  const uint32_t u32Ret = slot_decode_rsp(c);
  if (u32Ret != 0) return u32Ret;
  // With 593 and 595 present the mask is 0x1 | 0x4 = 0x5. A reply carrying only 633, 635 or 632
  // still yields 112, since those slots have bit 0.
  for (uint32_t i = 0; i < c->pstDesc->u32RspNum; i++)
    if (c->astRsp[i].bPresent != 0) c->u32CapMask |= c->pstDesc->astRsp[i].u32MaskBit;
  return c->u32CapMask == 0 ? 112 : 0;
}

VMP_MSG_CLS_S* new_cls(const VMP_CLS_DESC_S* pstDesc, VMP_MSG_HEAD_S* pstMsg, void* pvUser) {
  // Value-initialized: every field starts with a null IE, flag 0 and count 0, the response is null
  // and the mask 0, so runs and optional IEs encode nothing until set.
  auto* c = new (std::nothrow) VMP_MSG_CLS_S{};
  if (c == nullptr) return nullptr;
  c->pfnDecodeReq = slot_decode_req;
  c->pfnDecodeRsp = slot_decode_rsp;
  // Two classes replace the response decoder, chosen by the identity of their layout.
  if (pstDesc == &kGetAlarmOutputStatus) c->pfnDecodeRsp = slot_decode_rsp_1005;
  if (pstDesc == &kQryChlCap) c->pfnDecodeRsp = slot_decode_rsp_506;
  c->pvUserData = pvUser;
  c->pfnEncodeReq = slot_encode_req;
  c->pfnEncodeRsp = slot_encode_rsp;
  c->pstDesc = pstDesc;
  // A given request is borrowed and never freed here. Otherwise an empty request is created and
  // owned, and if that fails the class is deleted and null returned.
  if (pstMsg != nullptr) {
    c->pstReqMsg = pstMsg;
    c->bOwnReqMsg = 0;
  } else {
    if (BP_CreateMsg(&c->pstReqMsg) != 0) {
      delete c;
      return nullptr;
    }
    c->bOwnReqMsg = 1;
  }
  return c;
}

// Maps an IE type to the class's field on one side through the layout; null for a null class or a
// type the layout does not list.
VMP_IE_FIELD_S* field(VMP_MSG_CLS_S* c, bool bRsp, uint16_t usType) {
  if (c == nullptr) return nullptr;
  const int i = bRsp ? find_slot(c->pstDesc->astRsp, c->pstDesc->u32RspNum, usType)
                     : find_slot(c->pstDesc->astReq, c->pstDesc->u32ReqNum, usType);
  if (i < 0) return nullptr;
  return bRsp ? &c->astRsp[i] : &c->astReq[i];
}

}  // namespace

extern "C" {

uint32_t VMP_Decode_Req(VMP_MSG_CLS_S* pstCls) {
  // Decode entry points return 5 for a null class or slot, the encode ones 3.
  return pstCls == nullptr || pstCls->pfnDecodeReq == nullptr ? 5 : pstCls->pfnDecodeReq(pstCls);
}
uint32_t VMP_Decode_Rsp(VMP_MSG_CLS_S* pstCls) {
  return pstCls == nullptr || pstCls->pfnDecodeRsp == nullptr ? 5 : pstCls->pfnDecodeRsp(pstCls);
}
uint32_t VMP_Encode_Req(VMP_MSG_CLS_S* pstCls) {
  return pstCls == nullptr || pstCls->pfnEncodeReq == nullptr ? 3 : pstCls->pfnEncodeReq(pstCls);
}
uint32_t VMP_Encode_Rsp(VMP_MSG_CLS_S* pstCls) {
  return pstCls == nullptr || pstCls->pfnEncodeRsp == nullptr ? 3 : pstCls->pfnEncodeRsp(pstCls);
}

// Takes a copy, so the caller's buffer may be reused afterwards.
uint32_t VMP_SetRspMsg(VMP_MSG_CLS_S* pstCls, const VMP_MSG_HEAD_S* pstMsg) {
  if (pstCls == nullptr || pstMsg == nullptr) return 3;
  const uint32_t u32IELen = VMP_MsgIELen(pstMsg);
  // Comparing the IE length with the room left after the head keeps the addition below from
  // wrapping.
  if (u32IELen > VMP_MAX_MSG_LEN - VMP_HEAD_LEN) return 3;
  const uint32_t u32Len = VMP_HEAD_LEN + u32IELen;
  VMP_MSG_HEAD_S* pstCopy = nullptr;
  // The old response is released only after the copy is allocated, so a failure leaves the
  // previous response in place.
  if (BP_AllocRawMsg(u32Len, &pstCopy) != 0) return 3;
  memcpy(pstCopy, pstMsg, u32Len);
  BP_FreeMsgData(pstCls->pstRspMsg);
  pstCls->pstRspMsg = pstCopy;
  return 0;
}

void VMP_FreeMsgCls(VMP_MSG_CLS_S* pstCls) {
  if (pstCls == nullptr) return;
  // The response always belongs to the class, but the request only when new_cls created it.
  if (pstCls->bOwnReqMsg != 0) BP_FreeMsgData(pstCls->pstReqMsg);
  BP_FreeMsgData(pstCls->pstRspMsg);
  delete pstCls;
}

void VMP_FillReqMsgHeader(uint16_t usMsgType, uint32_t u32Seq, uint32_t u32IdPrefix, uint32_t u32Origin,
                          uint32_t u32Spare, VMP_MSG_CLS_S* pstCls) {
  if (pstCls == nullptr || pstCls->pstReqMsg == nullptr) return;
  VMP_MSG_HEAD_S* h = pstCls->pstReqMsg;
  VMP_Wr8(h, VMP_OFF_KIND, VMP_MSG_TYPE_REQ);
  VMP_Wr16(h, VMP_OFF_TYPE, usMsgType);
  // The prefix fills the top four bits and the sequence the low 28: prefix 2 with sequence
  // 0x1000000A gives 0x2000000A.
  VMP_Wr32(h, VMP_OFF_ID, (u32IdPrefix << 28) | (u32Seq & 0x0FFFFFFFu));
  VMP_Wr32(h, VMP_OFF_ID_PREFIX, u32IdPrefix);
  VMP_Wr32(h, VMP_OFF_ORIGIN, u32Origin);
  VMP_Wr32(h, VMP_OFF_SPARE, u32Spare);
}

VMP_IE_S* VMP_ClsReqIE(VMP_MSG_CLS_S* pstCls, uint16_t usType) {
  VMP_IE_FIELD_S* f = field(pstCls, false, usType);
  return f == nullptr ? nullptr : f->pstIE;
}
VMP_IE_S* VMP_ClsRspIE(VMP_MSG_CLS_S* pstCls, uint16_t usType) {
  VMP_IE_FIELD_S* f = field(pstCls, true, usType);
  return f == nullptr ? nullptr : f->pstIE;
}
uint32_t VMP_ClsReqCount(VMP_MSG_CLS_S* pstCls, uint16_t usType) {
  VMP_IE_FIELD_S* f = field(pstCls, false, usType);
  // Reports 0 whenever no IE is attached, even if a count was set for encoding.
  return f == nullptr || f->pstIE == nullptr ? 0 : f->u32Count;
}
uint32_t VMP_ClsRspCount(VMP_MSG_CLS_S* pstCls, uint16_t usType) {
  VMP_IE_FIELD_S* f = field(pstCls, true, usType);
  return f == nullptr || f->pstIE == nullptr ? 0 : f->u32Count;
}
uint32_t VMP_ClsRspPresent(VMP_MSG_CLS_S* pstCls, uint16_t usType) {
  VMP_IE_FIELD_S* f = field(pstCls, true, usType);
  return f == nullptr ? 0 : f->bPresent;
}
// Used by encode for optional single IEs and the shared 669 run, so it must be set before
// encoding.
void VMP_ClsSetReqFlag(VMP_MSG_CLS_S* pstCls, uint16_t usType, uint32_t bFlag) {
  VMP_IE_FIELD_S* f = field(pstCls, false, usType);
  if (f != nullptr) f->bPresent = bFlag != 0 ? 1 : 0;
}
// Encode reads it only for run slots.
void VMP_ClsSetReqCount(VMP_MSG_CLS_S* pstCls, uint16_t usType, uint32_t u32Count) {
  VMP_IE_FIELD_S* f = field(pstCls, false, usType);
  if (f != nullptr) f->u32Count = u32Count;
}

VMP_MSG_CLS_S* VMP_NewMsgClsByType(uint16_t usMsgType, VMP_MSG_HEAD_S* pstMsg, void* pvUser) {
  // The first layout with the message type wins.
  for (const VMP_CLS_DESC_S* d : kAll)
    if (d->usMsgType == usMsgType) return new_cls(d, pstMsg, pvUser);
  return nullptr;
}

#define VMP_CTOR2(name, desc) \
  VMP_MSG_CLS_S* name(VMP_MSG_HEAD_S* pstMsg, void* pvUser) { return new_cls(&(desc), pstMsg, pvUser); }
// Same as VMP_CTOR2 with a leading argument that is discarded.
#define VMP_CTOR3(name, desc)                                                         \
  VMP_MSG_CLS_S* name(uint32_t u32Ignored, VMP_MSG_HEAD_S* pstMsg, void* pvUser) { \
    (void)u32Ignored;                                                                 \
    return new_cls(&(desc), pstMsg, pvUser);                                          \
  }

VMP_CTOR2(VMP_NewLoginMsgCls, kLogin)
VMP_CTOR2(VMP_NewLogoutMsgCls, kLogout)
VMP_CTOR2(VMP_NewBindNotifyMsgCls, kBindNotify)
VMP_CTOR2(VMP_NewExceptionReportMsgCls, kExceptionReport)
VMP_CTOR2(VMP_NewGetEncParamMsgCls, kGetEncParam)
VMP_CTOR2(VMP_NewStartLiveMsgCls, kStartLive)
VMP_CTOR2(VMP_NewStopLiveMsgCls, kStopLive)
VMP_CTOR2(VMP_NewGetPlayStatusMsgCls, kGetPlayStatus)
VMP_CTOR2(VMP_NewSetPresetMsgCls, kSetPreset)
VMP_CTOR2(VMP_NewPTZCommandMsgCls, kPTZCommand)
VMP_CTOR2(VMP_NewQryChlCapMsgCls, kQryChlCap)
VMP_CTOR2(VMP_NewGetAlarmOutputStatusMsgCls, kGetAlarmOutputStatus)
VMP_CTOR3(VMP_NewKeepAliveMsgCls, kKeepAlive)
VMP_CTOR3(VMP_NewUnbindNotifyMsgCls, kUnbindNotify)
VMP_CTOR3(VMP_NewAlarmReportMsgCls, kAlarmReport)
VMP_CTOR3(VMP_NewStopVoiceMsgCls, kStopVoice)
VMP_CTOR3(VMP_NewVodQryMsgCls, kVodQry)
VMP_CTOR3(VMP_NewVodOpenMsgCls, kVodOpen)
VMP_CTOR3(VMP_NewVodPlayMsgCls, kVodPlay)
VMP_CTOR3(VMP_NewVodCloseMsgCls, kVodClose)
VMP_CTOR3(VMP_NewQryChlListMsgCls, kQryChlList)
VMP_CTOR3(VMP_NewGetStreamInfoMsgCls, kGetStreamInfo)
VMP_CTOR3(VMP_NewSetStreamInfoMsgCls, kSetStreamInfo)
VMP_CTOR3(VMP_NewManualActionOutputMsgCls, kManualActionOutput)
VMP_CTOR3(VMP_NewQryLogMsgCls, kQryLog)

}  // extern "C"
