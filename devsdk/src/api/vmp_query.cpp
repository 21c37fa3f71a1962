// VMP queries and settings of a logged-in recorder: its channel list, a
// channel's stream capability and stream configuration, the alarm outputs
// and the device log.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"
#include "devsdk/src/vmp/sdk_fill_msg_data.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/vmp_link/VMP_IF.h"

namespace {

// Upper bound on the stream records copied into a configuration. A reply that counts more is cut
// to this number and logged.
constexpr uint32_t kMaxStreams = 5;
constexpr uint32_t kMaxAlarmOutputs = 256;
// Record sizes in bytes, used as the stride when VMP_IEAt walks repeated IEs: channel records, the
// two stream formats and log entries.
constexpr uint16_t kChannelLen = 96;
constexpr uint16_t kStream1Len = 24;
constexpr uint16_t kStream2Len = 36;
constexpr uint16_t kLogLen = 100;
// A channel record whose first byte has this value is reported with bIsIPC = 1.
constexpr uint8_t kNetworkCamera = 17;

// Builds a request and exchanges it; with `ppstKeep` the decoded reply stays
// in the kept MsgNode.
template <class Build>
uint32_t exchange(UserCB* pstUser, uint32_t u32BuildFail, const char* pcWhat, Build build, MsgNode** ppstKeep) {
  VMP_MSG_CLS_S* pstCls = nullptr;
  // The builder fills pstCls. A nonzero result means no request was made, so nothing is exchanged.
  const uint32_t u32Ret = build(&pstCls);
  if (u32Ret != 0) {
    SDK_LOG(u32Ret, "%s failed", pcWhat);
    // A u32BuildFail of 0 passes the builder's own code through. The setters pass 16, so any build
    // failure of theirs reports that code.
    return u32BuildFail != 0 ? u32BuildFail : u32Ret;
  }
  // The keep flag is 1 only when a reply node is wanted. The getters then hold *ppstKeep and must
  // release it with SDK_DelMsg on every path.
  return VMP_Exchange(pstUser, pstCls, ppstKeep != nullptr ? 1 : 0, ppstKeep, nullptr);
}

// Decodes a 24-byte first-format record. Quality sits at byte 3 and code mode at byte 4, so the
// offsets do not follow field order. Bytes 7, 11 and 21 to 23 are not read.
void fill_stream1(const uint8_t* p, tagSYRVEXStreamCfg* s) {
  s->byIndex = p[0];
  s->byEnable = p[1];
  s->byCodeType = p[2];
  s->byCodeMode = p[4];
  s->iImageQuality = p[3];
  s->iSmoothLevel = p[5];
  s->iFrameRate = p[6];
  s->iBitRate = VMP_Rd16(p, 8);
  s->iGopSize = p[10];
  s->iHeight = VMP_Rd16(p, 12);
  s->iWidth = VMP_Rd16(p, 14);
  s->iVinWidth = VMP_Rd16(p, 16);
  s->iVinHeight = VMP_Rd16(p, 18);
  s->iVinFrameRate = p[20];
}

// Decodes a 36-byte second-format record: four single bytes, then five 32-bit values at offsets 4
// to 20 cast to signed, then 16-bit sizes from offset 24, and the input frame rate at byte 32.
void fill_stream2(const uint8_t* p, tagSYRVEXStreamCfg* s) {
  s->byIndex = p[0];
  s->byEnable = p[1];
  s->byCodeType = p[2];
  s->byCodeMode = p[3];
  s->iImageQuality = static_cast<int32_t>(VMP_Rd32(p, 4));
  s->iSmoothLevel = static_cast<int32_t>(VMP_Rd32(p, 8));
  s->iFrameRate = static_cast<int32_t>(VMP_Rd32(p, 12));
  s->iBitRate = static_cast<int32_t>(VMP_Rd32(p, 16));
  s->iGopSize = static_cast<int32_t>(VMP_Rd32(p, 20));
  s->iHeight = VMP_Rd16(p, 24);
  s->iWidth = VMP_Rd16(p, 26);
  s->iVinWidth = VMP_Rd16(p, 28);
  s->iVinHeight = VMP_Rd16(p, 30);
  s->iVinFrameRate = p[32];
}

}  // namespace

extern "C" {

// A null argument gives 5. On success the caller owns a calloc'd array of dwSize entries. A failed
// exchange leaves pstList untouched.
uint32_t VMP_QueryVideoChlDetailList(UserCB* pstUser, tagSYRVEXVideoChlList* pstList) {
  if (pstUser == nullptr || pstList == nullptr) return 5;
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret = exchange(pstUser, 0, "SDK_FillQryChlListMsg",
                                   [&](VMP_MSG_CLS_S** pp) { return SDK_FillQryChlListMsg(pstUser, pp); }, &pstMsg);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* pstCls = pstMsg->pstMsgCls;
  // Cleared before any later return, so every path after the exchange leaves either a null list or
  // a complete one.
  pstList->pstVideoChlList = nullptr;
  pstList->dwSize = VMP_ClsRspCount(pstCls, 575);
  // An empty list is a success with no allocation, but the kept reply node must still be released.
  if (pstList->dwSize == 0) {
    SDK_DelMsg(pstMsg, pstUser);
    return 0;
  }
  auto* pstOut = static_cast<tagSYRVEXVideoChlDetailInfo*>(calloc(pstList->dwSize, sizeof(tagSYRVEXVideoChlDetailInfo)));
  // On allocation failure dwSize is reset, so a zero size always goes with the null pointer.
  if (pstOut == nullptr) {
    SDK_LOG(7, "malloc failed");
    pstList->dwSize = 0;
    SDK_DelMsg(pstMsg, pstUser);
    return 7;
  }
  VMP_IE_S* pstFirst = VMP_ClsRspIE(pstCls, 575);
  for (uint32_t i = 0; i < pstList->dwSize; i++) {
    // Record i lies i times 96 bytes past the first IE. Its fields sit at fixed offsets, for
    // example the index at 7, the name at 12 and the IPv4 address at 80.
    const uint8_t* p = VMP_IEValue(VMP_IEAt(pstFirst, i, kChannelLen));
    tagSYRVEXVideoChlDetailInfo& stChl = pstOut[i];
    stChl.dwChlIndex = p[7];
    stChl.bIsIPC = p[0] == kNetworkCamera ? 1 : 0;
    stChl.dwStatus = p[8];
    stChl.dwStreamNum = p[9];
    stChl.dwCameraType = p[10];
    SDK_IntToIPStr(VMP_Rd32(p, 80), stChl.szIPAddr);
    // "%.*s" with 63 stops at a NUL or after 63 bytes, so a name that fills its field without a
    // terminator still comes out terminated.
    snprintf(stChl.szChlName, sizeof(stChl.szChlName), "%.*s", 63, reinterpret_cast<const char*>(p + 12));
  }
  // Published only after every record is filled.
  pstList->pstVideoChlList = pstOut;
  SDK_DelMsg(pstMsg, pstUser);
  return 0;
}

uint32_t VMP_GetStreamCap(UserCB* pstUser, uint32_t u32Channel, uint32_t* pu32Cap) {
  if (pstUser == nullptr || pu32Cap == nullptr) return 5;
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret =
      exchange(pstUser, 0, "SDK_FillQryChlCapMsg",
               [&](VMP_MSG_CLS_S** pp) { return SDK_FillQryChlCapMsg(pstUser, u32Channel, pp); }, &pstMsg);
  if (u32Ret != 0) return u32Ret;
  // A reply without IE 593 returns 20 and leaves *pu32Cap unchanged.
  VMP_IE_S* pstCap = VMP_ClsRspPresent(pstMsg->pstMsgCls, 593) != 0 ? VMP_ClsRspIE(pstMsg->pstMsgCls, 593) : nullptr;
  if (pstCap == nullptr) {
    SDK_DelMsg(pstMsg, pstUser);
    return 20;
  }
  *pu32Cap = VMP_Rd32(VMP_IEValue(pstCap), 0);
  SDK_DelMsg(pstMsg, pstUser);
  return 0;
}

uint32_t VMP_GetStreamCfg(UserCB* pstUser, uint32_t u32Channel, tagSYRVEXVideoCfg* pstCfg) {
  if (pstUser == nullptr || pstCfg == nullptr) return 5;
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret =
      exchange(pstUser, 0, "SDK_FillGetStreamInfoMsg",
               [&](VMP_MSG_CLS_S** pp) { return SDK_FillGetStreamInfoMsg(pstUser, u32Channel, pp); }, &pstMsg);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* pstCls = pstMsg->pstMsgCls;
  // The stream count always comes from the 523 records, even for channels that are read from the
  // 669 records.
  uint32_t u32Count = VMP_ClsRspCount(pstCls, 523);
  if (u32Count > kMaxStreams) {
    SDK_LOG(0, "limit stream cnt %u to %u", u32Count, kMaxStreams);
    u32Count = kMaxStreams;
  }
  pstCfg->iStreamCnt = static_cast<int32_t>(u32Count);
  // Channels past the local ones (IP channels) describe their streams in the
  // second record format.
  const uint32_t u32LocalChannels = pstUser->abyDevInfo[4];
  // Byte 4 of the device info is taken as the number of local channels. With 4 local channels,
  // channel 3 reads 523 records and channel 4 reads 669 records.
  const bool bFirst = u32Channel < u32LocalChannels;
  const uint32_t u32Have = VMP_ClsRspCount(pstCls, bFirst ? 523 : 669);
  // A channel past the local ones whose reply has no 669 records reports zero streams, overriding
  // the count stored above.
  if (!bFirst && u32Have == 0) pstCfg->iStreamCnt = 0;
  VMP_IE_S* pstFirst = VMP_ClsRspIE(pstCls, bFirst ? 523 : 669);
  // Only records that exist are filled. With iStreamCnt 5 and 3 records present, entries 3 and 4
  // of astStreamInfo keep whatever the caller had there.
  const uint32_t u32Fill = std::min<uint32_t>(static_cast<uint32_t>(pstCfg->iStreamCnt), u32Have);
  for (uint32_t i = 0; i < u32Fill; i++) {
    const uint8_t* p = VMP_IEValue(VMP_IEAt(pstFirst, i, bFirst ? kStream1Len : kStream2Len));
    tagSYRVEXStreamCfg* s = &pstCfg->astStreamInfo[i];
    if (bFirst) {
      fill_stream1(p, s);
    } else {
      fill_stream2(p, s);
    }
    SDK_LOG(0, "stream %s index %u enable %u %dx%d %d fps", bFirst ? "first" : "second", s->byIndex, s->byEnable,
            s->iWidth, s->iHeight, s->iFrameRate);
  }
  // The input size and frame rate are overwritten only when IE 635 is present; otherwise the
  // caller's values stay.
  if (VMP_ClsRspPresent(pstCls, 635) != 0) {
    const uint8_t* p = VMP_IEValue(VMP_ClsRspIE(pstCls, 635));
    pstCfg->iVinWidth = VMP_Rd16(p, 0);
    pstCfg->iVinHeight = VMP_Rd16(p, 2);
    pstCfg->iVinFrameRate = p[4];
  }
  SDK_DelMsg(pstMsg, pstUser);
  return 0;
}

uint32_t VMP_SetStreamCfg(UserCB* pstUser, uint32_t u32Channel, const tagSYRVEXVideoCfg* pstCfg) {
  if (pstUser == nullptr || pstCfg == nullptr) return 5;
  // No reply is kept. The result is the exchange's code, or 16 when the request could not be
  // built.
  return exchange(pstUser, 16, "SDK_FillSetStreamInfoMsg",
                  [&](VMP_MSG_CLS_S** pp) { return SDK_FillSetStreamInfoMsg(pstUser, u32Channel, pstCfg, pp); },
                  nullptr);
}

uint32_t VMP_GetAlarmOutTrigger(UserCB* pstUser, tagSYRVEXAlarmOutList* pstList) {
  if (pstUser == nullptr || pstList == nullptr) return 5;
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret = exchange(
      pstUser, 0, "SDK_FillGetAlarmOutputStatus",
      [&](VMP_MSG_CLS_S** pp) { return SDK_FillGetAlarmOutputStatus(pstUser, pp); }, &pstMsg);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* pstCls = pstMsg->pstMsgCls;
  uint32_t u32Count = VMP_ClsRspCount(pstCls, 5);
  // The list has room for 256 outputs; more are not reported.
  if (u32Count > kMaxAlarmOutputs) {
    SDK_LOG(0, "limit alarm output cnt %u to %u", u32Count, kMaxAlarmOutputs);
    u32Count = kMaxAlarmOutputs;
  }
  pstList->dwSize = u32Count;
  VMP_IE_S* pstCodes = VMP_ClsRspIE(pstCls, 5);
  // Codes (IE 5, 8-byte records) and states (IE 536, 4-byte records) are walked with the same
  // index, so entry i pairs the i-th of each.
  VMP_IE_S* pstStates = VMP_ClsRspIE(pstCls, 536);
  for (uint32_t i = 0; i < u32Count; i++) {
    tagSYRVEXAlarmOutInfo& stOut = pstList->astAlarmOut[i];
    // The 8-byte resource code is copied raw into stResCode.
    memcpy(&stOut.stResCode, VMP_IEValue(VMP_IEAt(pstCodes, i, 8)), sizeof(stOut.stResCode));
    // Only the first byte of each 4-byte state record is used.
    stOut.bIsActive = VMP_IEValue(VMP_IEAt(pstStates, i, 4))[0];
  }
  SDK_DelMsg(pstMsg, pstUser);
  return 0;
}

uint32_t VMP_SetAlarmOutTrigger(UserCB* pstUser, const tagSYRVEXResCode* pstResCode, uint32_t u32Action) {
  if (pstUser == nullptr || pstResCode == nullptr) return 5;
  return exchange(pstUser, 16, "SDK_FillManuallyActionOutput",
                  [&](VMP_MSG_CLS_S** pp) {
                    // The caller's resource code is handed to the builder as raw bytes.
                    return SDK_FillManuallyActionOutput(pstUser, reinterpret_cast<const uint8_t*>(pstResCode),
                                                        u32Action, pp);
                  },
                  nullptr);
}

// au32Paging[0] is the number of entries pstLogs can hold. au32Out receives the number returned
// and the 32-bit value of IE 637.
uint32_t VMP_FindLog(UserCB* pstUser, const tagSYRVEXAlarmLogCond* pstCond, const uint32_t au32Paging[2],
                     uint32_t au32Out[2], tagSYRVEXAlarmLogInfo* pstLogs) {
  if (pstUser == nullptr || pstCond == nullptr || au32Paging == nullptr || au32Out == nullptr || pstLogs == nullptr)
    return 5;
  MsgNode* pstMsg = nullptr;
  const uint32_t u32Ret =
      exchange(pstUser, 0, "SDK_FillQryLogMsg",
               [&](VMP_MSG_CLS_S** pp) { return SDK_FillQryLogMsg(pstUser, pstCond, au32Paging, pp); }, &pstMsg);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* pstCls = pstMsg->pstMsgCls;
  // The caller has room for the count it asked for, whatever the device sends.
  const uint32_t u32Count = std::min(VMP_ClsRspCount(pstCls, 554), au32Paging[0]);
  au32Out[0] = u32Count;
  au32Out[1] = VMP_Rd32(VMP_IEValue(VMP_ClsRspIE(pstCls, 637)), 0);
  VMP_IE_S* pstFirst = VMP_ClsRspIE(pstCls, 554);
  for (uint32_t i = 0; i < u32Count; i++) {
    const uint8_t* p = VMP_IEValue(VMP_IEAt(pstFirst, i, kLogLen));
    tagSYRVEXAlarmLogInfo& stLog = pstLogs[i];
    // Zeroed first, so every field this loop does not set, including the rest of byRes, is
    // defined.
    memset(&stLog, 0, sizeof(stLog));
    const uint32_t u32Sec = VMP_Rd32(p, 0);
    SDK_SecToTime(u32Sec, &stLog.stTime, 0);
    const uint64_t u64Sec = u32Sec;
    // The raw seconds are also stored, widened to 64 bits in native byte order, in the first bytes
    // of byRes.
    memcpy(stLog.byRes, &u64Sec, sizeof(u64Sec));
    stLog.dwMainType = VMP_Rd16(p, 4);
    stLog.dwSubType = VMP_Rd16(p, 6);
    // "D12" gives 12, "CH-3" 3.
    stLog.dwChannelID = SDK_GetNumFromStr(reinterpret_cast<const char*>(p + 8), 8);
    // At most 19 bytes of the user name are taken, stopping earlier at a NUL.
    snprintf(stLog.szUserName, sizeof(stLog.szUserName), "%.*s", 19, reinterpret_cast<const char*>(p + 16));
    SDK_IntToIPStr(VMP_Rd32(p, 84), stLog.szUserAddr);
  }
  SDK_DelMsg(pstMsg, pstUser);
  return 0;
}

}  // extern "C"
