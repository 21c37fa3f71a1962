/*
 * Swaps a VMP message between byte orders in place, but only when its byte-order flag disagrees
 * with the host. convert checks the flag, swaps the header through VMP_ConvertMsgHead, then walks
 * the IEs that follow the header. For each IE, VMP_ConvertIE swaps the IE head and the value
 * offsets that table() lists for its type. Receive and send differ only in how the IE type and
 * length are read during the walk. Both directions use the same offset table.
 */
#include "devsdk/src/vmp/vmp_convert.h"

#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "devsdk/src/sdk_util.h"

namespace {

// Byte offsets inside an IE's value of the 16-bit fields and the 32-bit fields to swap; both lists
// hold uint16_t offsets.
struct Layout {
  std::vector<uint16_t> u16;
  std::vector<uint16_t> u32;
};

// Offsets 0 and 2, then the field 2 bytes into each of 16 six-byte entries that start at offset 4:
// k=0 gives 6, k=1 gives 12, k=15 gives 96.
std::vector<uint16_t> ie559_u16() {
  std::vector<uint16_t> v{0, 2};
  for (uint16_t k = 0; k < 16; k++) v.push_back(static_cast<uint16_t>(4 + 6 * k + 2));
  return v;
}

// Built once, on the first call, as a function-local static. An IE type missing from it gets only
// its head swapped.
const std::unordered_map<uint16_t, Layout>& table() {
  static const std::unordered_map<uint16_t, Layout> t = {
      {1, {{0, 20}, {}}},
      {2, {{24}, {20}}},
      {3, {{}, {0}}},
      {4, {{}, {0, 4}}},
      {8, {{}, {0}}},
      {10, {{}, {0}}},
      {500, {{0, 2, 4}, {}}},
      {501, {{2, 4}, {}}},
      {502, {{}, {0}}},
      {503, {{}, {0}}},
      {504, {{}, {0, 4}}},
      {505, {{}, {0}}},
      {507, {{}, {0}}},
      {508, {{0, 2}, {}}},
      {510, {{}, {64, 68, 72}}},
      {511, {{}, {0, 4}}},
      {514, {{}, {0}}},
      {516, {{0, 20, 22}, {}}},
      {517, {{}, {0}}},
      {518, {{}, {0, 4, 8, 12}}},
      {519, {{}, {0, 4, 8}}},
      {520, {{}, {0}}},
      {522, {{}, {4, 8, 12, 16}}},
      {523, {{8}, {}}},
      {524, {{0, 2}, {}}},
      {525, {{}, {0}}},
      {526, {{}, {4, 8, 12, 16}}},
      {527, {{0, 2}, {4, 8, 12}}},
      {528, {{}, {8, 12, 16}}},
      {529, {{}, {0}}},
      {533, {{}, {4, 8, 12, 16}}},
      {534, {{66}, {}}},
      {535, {{}, {72}}},
      {537, {{4, 28}, {24}}},
      {538, {{4, 28}, {24}}},
      {539, {{}, {8}}},
      {540, {{0, 20}, {}}},
      {543, {{}, {0}}},
      {545, {{2}, {}}},
      {546, {{8, 10, 12, 32}, {0}}},
      {547, {{64, 66}, {}}},
      {548, {{0, 2}, {}}},
      {551, {{0, 2, 4, 6, 8}, {}}},
      {553, {{0, 2}, {}}},
      {554, {{4, 6, 80}, {0}}},
      {558, {{}, {0}}},
      {559, {ie559_u16(), {}}},
      {560, {{0}, {}}},
      {562, {{}, {12}}},
      {565, {{}, {8, 12}}},
      {567, {{0}, {}}},
      {569, {{8}, {28, 36}}},
      {571, {{0, 20}, {}}},
      {572, {{0, 56}, {68}}},
      {575, {{76}, {}}},
      {577, {{0, 24}, {20}}},
      {578, {{74}, {}}},
      {579, {{}, {80}}},
      {580, {{}, {0, 4, 8, 12, 16}}},
      {586, {{}, {0, 4, 8}}},
      {587, {{}, {0}}},
      {588, {{}, {0, 4}}},
      {589, {{}, {0}}},
      {590, {{}, {8, 12, 80, 84, 88}}},
  };
  return t;
}

void swap16(uint8_t* p, size_t off) { VMP_Wr16(p, off, __builtin_bswap16(VMP_Rd16(p, off))); }
void swap32(uint8_t* p, size_t off) { VMP_Wr32(p, off, __builtin_bswap32(VMP_Rd32(p, off))); }

// A non-zero flag marks a big-endian message. A message flagged 0 on a little-endian host, or
// non-zero on a big-endian host, is left untouched.
bool foreign(const VMP_MSG_HEAD_S* pstMsg) {
  const bool bMsgBE = VMP_MsgByteOrder(pstMsg) != 0;
  return bMsgBE != (SDK_IsBigEndian() != 0);
}

uint32_t convert(VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen, bool bRecv) {
  // Returns 5 for a null message or one shorter than a header. A message already in host order
  // returns 0 unchanged.
  if (pstMsg == nullptr || u32MsgLen < VMP_HEAD_LEN) return 5;
  if (!foreign(pstMsg)) return 0;
  VMP_ConvertMsgHead(pstMsg);
  uint8_t* pby = reinterpret_cast<uint8_t*>(pstMsg) + VMP_HEAD_LEN;
  uint32_t u32Left = u32MsgLen - VMP_HEAD_LEN;
  // The walk ends once fewer bytes than an IE head remain, so a shorter tail is left as it is.
  while (u32Left >= VMP_IE_HEAD_LEN) {
    uint16_t usType = VMP_Rd16(pby, 0);
    uint16_t usLen = VMP_Rd16(pby, 2);
    // A received IE head is still in foreign order, so local copies are swapped before its type
    // and length are used. VMP_ConvertIE then swaps the stored head itself.
    if (bRecv) {
      usType = __builtin_bswap16(usType);
      usLen = __builtin_bswap16(usLen);
    }
    // An IE whose value runs past the remaining bytes ends the walk, and it and all later IEs stay
    // unswapped. The subtraction cannot wrap because the loop condition guarantees a full head.
    if (static_cast<uint32_t>(usLen) > u32Left - VMP_IE_HEAD_LEN) break;
    VMP_ConvertIE(usType, usLen, reinterpret_cast<VMP_IE_S*>(pby));
    pby += VMP_IE_HEAD_LEN + usLen;
    u32Left -= VMP_IE_HEAD_LEN + usLen;
  }
  return 0;
}

}  // namespace

extern "C" {

// Type and result are 16-bit fields and the listed fields are 32-bit. The byte-order flag is a
// single byte, so it is overwritten rather than swapped.
void VMP_ConvertMsgHead(VMP_MSG_HEAD_S* pstMsg) {
  auto* pby = reinterpret_cast<uint8_t*>(pstMsg);
  swap16(pby, VMP_OFF_TYPE);
  swap16(pby, VMP_OFF_RESULT);
  for (size_t off : {VMP_OFF_ID, VMP_OFF_ID_PREFIX, VMP_OFF_ORIGIN, VMP_OFF_SPARE, VMP_OFF_RESERVED, VMP_OFF_IE_LEN})
    swap32(pby, off);
  pby[VMP_OFF_BYTE_ORDER] = 0;
}

// Example: type 510 with usLen 70 swaps offset 64 (64+4=68 ≤ 70) but skips 68 (72 > 70) and 72.
void VMP_ConvertIE(uint16_t usType, uint16_t usLen, VMP_IE_S* pstIE) {
  uint8_t* pby = pstIE->aucHead;
  swap16(pby, 0);
  swap16(pby, 2);
  const auto it = table().find(usType);
  if (it == table().end()) return;
  uint8_t* pbyValue = pby + VMP_IE_HEAD_LEN;
  for (uint16_t off : it->second.u16)
    if (off + 2u <= usLen) swap16(pbyValue, off);
  for (uint16_t off : it->second.u32)
    if (off + 4u <= usLen) swap32(pbyValue, off);
}

// Passes true so that IE heads are decoded into host order before they are trusted as lengths.
uint32_t VMP_ConvertRecvMsg(VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen) { return convert(pstMsg, u32MsgLen, true); }
uint32_t VMP_ConvertSendMsg(VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen) { return convert(pstMsg, u32MsgLen, false); }
uint32_t BP_MsgToWireOrder(VMP_MSG_HEAD_S* pstMsg, uint32_t u32MsgLen) { return convert(pstMsg, u32MsgLen, false); }

}  // extern "C"
