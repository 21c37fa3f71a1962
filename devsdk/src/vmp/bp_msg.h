// VMP message buffer: the 36-byte header, information elements (IEs) of
// u16 type, u16 length and value, messages under construction (a node list
// behind a control block) and contiguous messages (received copies).
//
// Received bytes may sit at any alignment: read and write header fields and
// IE values only through the accessors below, never through struct members.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define VMP_MAGIC 0xBCBCu
#define VMP_VERSION 5u
#define VMP_HEAD_LEN 36u
#define VMP_IE_HEAD_LEN 4u
// Largest whole message a receiver accepts (its reassembly buffer).
#define VMP_MAX_MSG_LEN (1024u * 1024u)

#define VMP_MSG_TYPE_REQ 0u
#define VMP_MSG_TYPE_NOTIFY 1u
#define VMP_MSG_TYPE_RESP 2u
#define VMP_MSG_TYPE_RESP_FAILED 3u

// Offsets of the header fields.
#define VMP_OFF_MAGIC 0u
#define VMP_OFF_VERSION 2u
#define VMP_OFF_KIND 3u
#define VMP_OFF_TYPE 4u
#define VMP_OFF_RESULT 6u
#define VMP_OFF_ID 8u
#define VMP_OFF_ID_PREFIX 12u
#define VMP_OFF_ORIGIN 16u
#define VMP_OFF_SPARE 20u
#define VMP_OFF_RESERVED 24u
#define VMP_OFF_IE_LEN 28u
#define VMP_OFF_BYTE_ORDER 32u

// The header as laid out on the wire (documentation of the layout; use the
// accessors to touch it).
struct VMP_MSG_HEAD_S {
  uint16_t usMagic;
  uint8_t ucVersion;
  uint8_t ucKind;
  uint16_t usMsgType;
  uint16_t usResult;
  uint32_t u32MsgId;
  uint32_t u32IdPrefix;
  uint32_t u32Origin;
  uint32_t u32Spare;
  uint32_t u32Reserved;
  uint32_t u32IELen;
  uint8_t ucByteOrder;
  uint8_t aucPad[3];
};
static_assert(sizeof(VMP_MSG_HEAD_S) == VMP_HEAD_LEN, "VMP header is 36 bytes");

// An IE: 4 head bytes then the value. Alignment 1.
struct VMP_IE_S {
  uint8_t aucHead[VMP_IE_HEAD_LEN];
};

struct VMP_IE_HEAD_S {
  uint16_t usType;
  uint16_t usLen;
};

extern "C" {

uint32_t BP_CreateMsg(VMP_MSG_HEAD_S** ppstMsg);
uint32_t BP_AddIE(VMP_MSG_HEAD_S* pstMsg, VMP_IE_HEAD_S stIEHead, VMP_IE_S** ppstIE);
uint32_t BP_AddIEArray(VMP_MSG_HEAD_S* pstMsg, VMP_IE_HEAD_S stIEHead, uint32_t u32Num, VMP_IE_S** ppstIE);
uint32_t BP_FindIE(const VMP_MSG_HEAD_S* pstMsg, uint16_t usType, VMP_IE_S** ppstIE);
uint32_t BP_FindIEArray(const VMP_MSG_HEAD_S* pstMsg, uint16_t usType, VMP_IE_S** ppstIE, uint16_t* pusCount);
uint32_t BP_GetNextIE(const VMP_MSG_HEAD_S* pstMsg, const VMP_IE_S* pstPrev, VMP_IE_S** ppstIE);
// 36 + IE length bytes as they go on the wire; free() them. Null on no memory.
uint8_t* BP_PackMsg(const VMP_MSG_HEAD_S* pstMsg);
uint32_t BP_AllocRawMsg(uint32_t u32Len, VMP_MSG_HEAD_S** ppstMsg);
void BP_FreeMsgData(VMP_MSG_HEAD_S* pstMsg);

// The same operations under their other names.
uint32_t BP_NewMsgData(VMP_MSG_HEAD_S** ppstMsg);
uint32_t BP_NextIE(const VMP_MSG_HEAD_S* pstMsg, const VMP_IE_S* pstPrev, VMP_IE_S** ppstIE);
uint8_t* BP_FlattenMsg(const VMP_MSG_HEAD_S* pstMsg);

// Finds the next complete message in n received bytes: 0 with its start and
// length; 1 when none is complete (keep the bytes from *pu32Skip on).
// A header whose whole length exceeds VMP_MAX_MSG_LEN is not taken as a
// message start.
uint32_t SDK_GetOneMsg(const uint8_t* pbyData, uint32_t u32Len, VMP_MSG_HEAD_S** ppstMsg, uint32_t* pu32MsgLen,
                       uint32_t* pu32Skip);
// The same framing under its other name: 0 with the message, 1 otherwise.
uint32_t VMP_ParseMsg(const uint8_t* pbyData, uint32_t u32Len, VMP_MSG_HEAD_S** ppstMsg, uint32_t* pu32MsgLen,
                      uint32_t* pu32Skip);

}  // extern "C"

// Host-order field access at any alignment.
inline uint16_t VMP_Rd16(const void* p, size_t off) {
  uint16_t v;
  __builtin_memcpy(&v, static_cast<const uint8_t*>(p) + off, 2);
  return v;
}
inline uint32_t VMP_Rd32(const void* p, size_t off) {
  uint32_t v;
  __builtin_memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
  return v;
}
inline uint64_t VMP_Rd64(const void* p, size_t off) {
  uint64_t v;
  __builtin_memcpy(&v, static_cast<const uint8_t*>(p) + off, 8);
  return v;
}
inline void VMP_Wr16(void* p, size_t off, uint16_t v) { __builtin_memcpy(static_cast<uint8_t*>(p) + off, &v, 2); }
inline void VMP_Wr32(void* p, size_t off, uint32_t v) { __builtin_memcpy(static_cast<uint8_t*>(p) + off, &v, 4); }
inline void VMP_Wr8(void* p, size_t off, uint8_t v) { static_cast<uint8_t*>(p)[off] = v; }

inline uint8_t VMP_MsgKind(const VMP_MSG_HEAD_S* h) { return reinterpret_cast<const uint8_t*>(h)[VMP_OFF_KIND]; }
inline uint16_t VMP_MsgType(const VMP_MSG_HEAD_S* h) { return VMP_Rd16(h, VMP_OFF_TYPE); }
inline uint16_t VMP_MsgResult(const VMP_MSG_HEAD_S* h) { return VMP_Rd16(h, VMP_OFF_RESULT); }
inline uint32_t VMP_MsgId(const VMP_MSG_HEAD_S* h) { return VMP_Rd32(h, VMP_OFF_ID); }
inline uint32_t VMP_MsgIELen(const VMP_MSG_HEAD_S* h) { return VMP_Rd32(h, VMP_OFF_IE_LEN); }
inline uint8_t VMP_MsgByteOrder(const VMP_MSG_HEAD_S* h) {
  return reinterpret_cast<const uint8_t*>(h)[VMP_OFF_BYTE_ORDER];
}

inline uint16_t VMP_IEType(const VMP_IE_S* ie) { return VMP_Rd16(ie, 0); }
inline uint16_t VMP_IELen(const VMP_IE_S* ie) { return VMP_Rd16(ie, 2); }
inline uint8_t* VMP_IEValue(VMP_IE_S* ie) { return ie->aucHead + VMP_IE_HEAD_LEN; }
inline const uint8_t* VMP_IEValue(const VMP_IE_S* ie) { return ie->aucHead + VMP_IE_HEAD_LEN; }
// IE i of a run whose IEs all have value length `len`. The step is taken
// over the message's bytes, not the 4-byte head array, which it leaves.
inline VMP_IE_S* VMP_IEAt(VMP_IE_S* first, uint32_t i, uint16_t len) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(first);
  return reinterpret_cast<VMP_IE_S*>(bytes + static_cast<size_t>(i) * (len + VMP_IE_HEAD_LEN));
}
