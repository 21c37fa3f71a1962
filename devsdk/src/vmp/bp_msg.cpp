/*
 * Builds, walks, packs and frames VMP messages. A message being built is a zeroed control block
 * with the header as its last member. Each add appends a malloc'd node of zeroed IEs to a doubly
 * linked list and grows the header's IE length. BP_PackMsg then copies the header and the node
 * bytes into one wire buffer. The find and next functions walk the bytes right behind the header,
 * bounded by the IE length, which is where a contiguous message from BP_AllocRawMsg keeps its IEs.
 * SDK_GetOneMsg locates a message in received bytes by its two 0xBC magic bytes and its IE length.
 */
#include "devsdk/src/vmp/bp_msg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>
#include <new>
#include <random>

#include "common/clock.h"

namespace {

// One append's IEs: u32Count IEs totalling u32Bytes bytes, stored in the same allocation right
// after the node, so one free() releases both.
struct BP_IE_NODE_S {
  BP_IE_NODE_S* pstNext;
  BP_IE_NODE_S* pstPrev;
  uint32_t u32Count;
  uint32_t u32Bytes;
  // IE bytes follow the node.
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Callers only ever hold &stHead, and ctrl_of steps back to this block. When pstFirst is null
// there is no node list.
struct BP_MSG_CTRL_S {
  uint32_t u32State;
  BP_IE_NODE_S* pstFirst;
  BP_IE_NODE_S* pstLast;
  VMP_MSG_HEAD_S stHead;
  // A contiguous message keeps its IE bytes right behind the header.
};

// Valid only for headers from BP_CreateMsg or BP_AllocRawMsg; a header found by SDK_GetOneMsg
// inside a receive buffer has no control block in front of it.
BP_MSG_CTRL_S* ctrl_of(const VMP_MSG_HEAD_S* pstMsg) {
  auto* pby = reinterpret_cast<uint8_t*>(const_cast<VMP_MSG_HEAD_S*>(pstMsg));
  return reinterpret_cast<BP_MSG_CTRL_S*>(pby - offsetof(BP_MSG_CTRL_S, stHead));
}

const uint8_t* ies_of(const VMP_MSG_HEAD_S* pstMsg) {
  return reinterpret_cast<const uint8_t*>(pstMsg) + VMP_HEAD_LEN;
}

// Whether a whole IE (head and value) starts at `off` within `len` IE bytes.
bool ie_fits(const uint8_t* pbyIEs, uint32_t off, uint32_t len) {
  // Example: len 10, off 0 and a value length of 6 fit, since 6 <= 10-0-4; the next off, 10,
  // fails. The subtraction order keeps the unsigned math from wrapping.
  if (off >= len || len - off < VMP_IE_HEAD_LEN) return false;
  return VMP_Rd16(pbyIEs + off, 2) <= len - off - VMP_IE_HEAD_LEN;
}

uint32_t ie_step(const uint8_t* pbyIE) { return VMP_IE_HEAD_LEN + VMP_Rd16(pbyIE, 2); }

uint32_t add_node(VMP_MSG_HEAD_S* pstMsg, VMP_IE_HEAD_S stIEHead, uint32_t u32Num, VMP_IE_S** ppstIE) {
  if (ppstIE != nullptr) *ppstIE = nullptr;
  if (pstMsg == nullptr || u32Num == 0) return 12;
  // Example: usLen 8 and u32Num 3 give 12 bytes per IE and 36 in all. The 64-bit math lets the
  // check below catch totals past the 32-bit IE length field.
  const uint64_t ullOne = VMP_IE_HEAD_LEN + static_cast<uint64_t>(stIEHead.usLen);
  const uint64_t ullBytes = ullOne * u32Num;
  const uint64_t ullIELen = static_cast<uint64_t>(VMP_MsgIELen(pstMsg)) + ullBytes;
  if (ullIELen > 0xFFFFFFFFull) return 12;
  void* pvMem = malloc(sizeof(BP_IE_NODE_S) + ullBytes);
  if (pvMem == nullptr) return 12;
  auto* pstNode = new (pvMem) BP_IE_NODE_S{nullptr, nullptr, u32Num, static_cast<uint32_t>(ullBytes)};
  uint8_t* pby = pstNode->data();
  // Values start zeroed; only the heads are written, in host order, every ullOne bytes.
  memset(pby, 0, ullBytes);
  for (uint32_t i = 0; i < u32Num; i++) {
    VMP_Wr16(pby + i * ullOne, 0, stIEHead.usType);
    VMP_Wr16(pby + i * ullOne, 2, stIEHead.usLen);
  }
  BP_MSG_CTRL_S* pstCtrl = ctrl_of(pstMsg);
  pstNode->pstPrev = pstCtrl->pstLast;
  if (pstCtrl->pstLast != nullptr) {
    pstCtrl->pstLast->pstNext = pstNode;
  } else {
    pstCtrl->pstFirst = pstNode;
  }
  pstCtrl->pstLast = pstNode;
  // This keeps the header's IE length equal to the sum of all node bytes, which BP_PackMsg uses to
  // size its buffer.
  VMP_Wr32(pstMsg, VMP_OFF_IE_LEN, static_cast<uint32_t>(ullIELen));
  // Points at the first IE of the run; reach the others with VMP_IEAt and the same usLen.
  if (ppstIE != nullptr) *ppstIE = reinterpret_cast<VMP_IE_S*>(pby);
  return 0;
}

bool host_is_be() { return std::endian::native == std::endian::big; }

}  // namespace

extern "C" {

uint32_t BP_CreateMsg(VMP_MSG_HEAD_S** ppstMsg) {
  if (ppstMsg == nullptr) return 12;
  *ppstMsg = nullptr;
  auto* pstCtrl = static_cast<BP_MSG_CTRL_S*>(calloc(1, sizeof(BP_MSG_CTRL_S)));
  if (pstCtrl == nullptr) return 12;
  VMP_MSG_HEAD_S* pstMsg = &pstCtrl->stHead;
  // Reseeded from the current second: messages of one second share the id.
  std::minstd_rand stGen(static_cast<uint32_t>(pelora::clock().wall_ms() / 1000));
  // r is below 100000, so the id lies in 0x10000000..0x1001869F.
  const uint32_t u32R = static_cast<uint32_t>(stGen() % 100000u);
  // VMP_MAGIC has two equal bytes, so SDK_GetOneMsg finds it in either byte order. The byte-order
  // flag stays 0 from calloc, and SDK_GetOneMsg treats 0 as foreign only on a big-endian host.
  VMP_Wr16(pstMsg, VMP_OFF_MAGIC, VMP_MAGIC);
  VMP_Wr8(pstMsg, VMP_OFF_VERSION, VMP_VERSION);
  VMP_Wr32(pstMsg, VMP_OFF_ID, 0x10000000u + u32R);
  VMP_Wr32(pstMsg, VMP_OFF_ID_PREFIX, 0x101u);
  VMP_Wr32(pstMsg, VMP_OFF_ORIGIN, 1u);
  *ppstMsg = pstMsg;
  return 0;
}

uint32_t BP_NewMsgData(VMP_MSG_HEAD_S** ppstMsg) { return BP_CreateMsg(ppstMsg); }

uint32_t BP_AddIE(VMP_MSG_HEAD_S* pstMsg, VMP_IE_HEAD_S stIEHead, VMP_IE_S** ppstIE) {
  return add_node(pstMsg, stIEHead, 1, ppstIE);
}

uint32_t BP_AddIEArray(VMP_MSG_HEAD_S* pstMsg, VMP_IE_HEAD_S stIEHead, uint32_t u32Num, VMP_IE_S** ppstIE) {
  return add_node(pstMsg, stIEHead, u32Num, ppstIE);
}

uint32_t BP_FindIE(const VMP_MSG_HEAD_S* pstMsg, uint16_t usType, VMP_IE_S** ppstIE) {
  if (ppstIE != nullptr) *ppstIE = nullptr;
  if (pstMsg == nullptr || ppstIE == nullptr) return 5;
  const uint8_t* pbyIEs = ies_of(pstMsg);
  const uint32_t u32Len = VMP_MsgIELen(pstMsg);
  // The walk stops at the first IE whose declared length overruns u32Len, so a truncated tail is
  // never returned.
  for (uint32_t off = 0; ie_fits(pbyIEs, off, u32Len); off += ie_step(pbyIEs + off)) {
    if (VMP_Rd16(pbyIEs + off, 0) == usType) {
      *ppstIE = reinterpret_cast<VMP_IE_S*>(const_cast<uint8_t*>(pbyIEs + off));
      return 0;
    }
  }
  return 5;
}

uint32_t BP_FindIEArray(const VMP_MSG_HEAD_S* pstMsg, uint16_t usType, VMP_IE_S** ppstIE, uint16_t* pusCount) {
  if (ppstIE != nullptr) *ppstIE = nullptr;
  if (pusCount != nullptr) *pusCount = 0;
  if (pstMsg == nullptr || ppstIE == nullptr || pusCount == nullptr) return 5;
  const uint8_t* pbyIEs = ies_of(pstMsg);
  const uint32_t u32Len = VMP_MsgIELen(pstMsg);
  uint16_t usCount = 0;
  // Counts the run of adjacent IEs of usType that starts at the first match. A differing IE or
  // 0xFFFF matches ends it. Example: types A,B,B,A,B searched for B give 2.
  for (uint32_t off = 0; ie_fits(pbyIEs, off, u32Len); off += ie_step(pbyIEs + off)) {
    const bool bMatch = VMP_Rd16(pbyIEs + off, 0) == usType;
    if (usCount == 0) {
      if (!bMatch) continue;
      *ppstIE = reinterpret_cast<VMP_IE_S*>(const_cast<uint8_t*>(pbyIEs + off));
    } else if (!bMatch || usCount == 0xFFFF) {
      break;
    }
    usCount++;
  }
  *pusCount = usCount;
  return usCount == 0 ? 5 : 0;
}

uint32_t BP_GetNextIE(const VMP_MSG_HEAD_S* pstMsg, const VMP_IE_S* pstPrev, VMP_IE_S** ppstIE) {
  if (ppstIE != nullptr) *ppstIE = nullptr;
  if (pstMsg == nullptr || ppstIE == nullptr) return 5;
  const uint8_t* pbyIEs = ies_of(pstMsg);
  const uint32_t u32Len = VMP_MsgIELen(pstMsg);
  uint32_t off = 0;
  if (pstPrev != nullptr) {
    const uint8_t* pbyPrev = pstPrev->aucHead;
    // pstPrev must point at an IE head inside this message's IE bytes; anything else gets 5
    // instead of a pointer outside them.
    if (pbyPrev < pbyIEs || static_cast<uint64_t>(pbyPrev - pbyIEs) >= u32Len) return 5;
    const uint32_t u32PrevOff = static_cast<uint32_t>(pbyPrev - pbyIEs);
    if (!ie_fits(pbyIEs, u32PrevOff, u32Len)) return 5;
    off = u32PrevOff + ie_step(pbyPrev);
  }
  // With pstPrev null this yields the first IE. After the last IE, off equals u32Len, and the 5
  // ends the iteration.
  if (!ie_fits(pbyIEs, off, u32Len)) return 5;
  *ppstIE = reinterpret_cast<VMP_IE_S*>(const_cast<uint8_t*>(pbyIEs + off));
  return 0;
}

uint32_t BP_NextIE(const VMP_MSG_HEAD_S* pstMsg, const VMP_IE_S* pstPrev, VMP_IE_S** ppstIE) {
  return BP_GetNextIE(pstMsg, pstPrev, ppstIE);
}

uint8_t* BP_PackMsg(const VMP_MSG_HEAD_S* pstMsg) {
  if (pstMsg == nullptr) return nullptr;
  const uint32_t u32IELen = VMP_MsgIELen(pstMsg);
  auto* pbyOut = static_cast<uint8_t*>(malloc(static_cast<size_t>(VMP_HEAD_LEN) + u32IELen));
  if (pbyOut == nullptr) return nullptr;
  memcpy(pbyOut, pstMsg, VMP_HEAD_LEN);
  size_t off = VMP_HEAD_LEN;
  const BP_MSG_CTRL_S* pstCtrl = ctrl_of(pstMsg);
  // This also holds for a fresh message with no IEs; then u32IELen is 0 and nothing more is
  // copied.
  if (pstCtrl->pstFirst == nullptr) {
    // A contiguous message: its IEs lie behind the header.
    memcpy(pbyOut + off, ies_of(pstMsg), u32IELen);
    return pbyOut;
  }
  // Nodes are in append order, so IEs go out in the order they were added.
  for (BP_IE_NODE_S* pstNode = pstCtrl->pstFirst; pstNode != nullptr; pstNode = pstNode->pstNext) {
    memcpy(pbyOut + off, pstNode->data(), pstNode->u32Bytes);
    off += pstNode->u32Bytes;
  }
  return pbyOut;
}

uint8_t* BP_FlattenMsg(const VMP_MSG_HEAD_S* pstMsg) { return BP_PackMsg(pstMsg); }

uint32_t BP_AllocRawMsg(uint32_t u32Len, VMP_MSG_HEAD_S** ppstMsg) {
  if (ppstMsg == nullptr) return 12;
  *ppstMsg = nullptr;
  // u32Len is the whole message length; only the bytes beyond the 36-byte header are added. calloc
  // leaves pstFirst null, marking a contiguous message, and the IE length 0 until the caller
  // writes it.
  const size_t ulBody = u32Len > VMP_HEAD_LEN ? u32Len - VMP_HEAD_LEN : 0;
  auto* pstCtrl = static_cast<BP_MSG_CTRL_S*>(calloc(1, sizeof(BP_MSG_CTRL_S) + ulBody));
  if (pstCtrl == nullptr) return 12;
  *ppstMsg = &pstCtrl->stHead;
  return 0;
}

void BP_FreeMsgData(VMP_MSG_HEAD_S* pstMsg) {
  if (pstMsg == nullptr) return;
  BP_MSG_CTRL_S* pstCtrl = ctrl_of(pstMsg);
  BP_IE_NODE_S* pstNode = pstCtrl->pstFirst;
  // Each node was malloc'd on its own by add_node; a contiguous message has none.
  while (pstNode != nullptr) {
    BP_IE_NODE_S* pstNext = pstNode->pstNext;
    free(pstNode);
    pstNode = pstNext;
  }
  free(pstCtrl);
}

uint32_t SDK_GetOneMsg(const uint8_t* pbyData, uint32_t u32Len, VMP_MSG_HEAD_S** ppstMsg, uint32_t* pu32MsgLen,
                       uint32_t* pu32Skip) {
  if (ppstMsg != nullptr) *ppstMsg = nullptr;
  if (pu32MsgLen != nullptr) *pu32MsgLen = 0;
  // Without the outputs, every input byte is reported as skippable.
  if (pbyData == nullptr || ppstMsg == nullptr || pu32MsgLen == nullptr || pu32Skip == nullptr) {
    if (pu32Skip != nullptr) *pu32Skip = u32Len;
    return 1;
  }
  uint32_t i = 0;
  uint32_t u32Run = 0;
  for (;;) {
    uint32_t m = u32Len;
    // i and u32Run carry over when a candidate is rejected, so the scan resumes after its second
    // BC.
    for (; i < u32Len; i++) {
      if (pbyData[i] != 0xBC) {
        u32Run = 0;
        continue;
      }
      if (++u32Run == 2) {
        // Example: bytes 00 BC BC give m = 1, and the scan would resume at i = 3.
        m = i - 1;
        i++;
        break;
      }
    }
    if (m == u32Len) {
      *pu32Skip = u32Len;
      return 1;
    }
    *pu32Skip = m;
    if (u32Len - m < VMP_HEAD_LEN) return 1;
    // A nonzero flag matches a big-endian host. When the flag and host disagree, the IE length is
    // byte-swapped.
    const bool bForeign = (pbyData[m + VMP_OFF_BYTE_ORDER] != 0) != host_is_be();
    uint32_t u32IELen = VMP_Rd32(pbyData + m, VMP_OFF_IE_LEN);
    if (bForeign) u32IELen = __builtin_bswap32(u32IELen);
    if (u32IELen > VMP_MAX_MSG_LEN - VMP_HEAD_LEN) {
      // Not a plausible message: look for the next pair after this BC.
      u32Run = 1;
      continue;
    }
    const uint32_t u32MsgLen = VMP_HEAD_LEN + u32IELen;
    // The message is not yet complete, so the caller waits for more bytes. A returned message
    // points into pbyData and must not go to BP_FreeMsgData.
    if (u32Len - m < u32MsgLen) return 1;
    *ppstMsg = reinterpret_cast<VMP_MSG_HEAD_S*>(const_cast<uint8_t*>(pbyData + m));
    *pu32MsgLen = u32MsgLen;
    return 0;
  }
}

uint32_t VMP_ParseMsg(const uint8_t* pbyData, uint32_t u32Len, VMP_MSG_HEAD_S** ppstMsg, uint32_t* pu32MsgLen,
                      uint32_t* pu32Skip) {
  return SDK_GetOneMsg(pbyData, u32Len, ppstMsg, pu32MsgLen, pu32Skip);
}

}  // extern "C"
