/*
 * Builds outgoing VMP requests. Each SDK_Fill function creates the message class, marks which
 * optional IEs and runs to send, and encodes the request. It then writes the field values straight
 * into the encoded IE value bytes at fixed offsets. The shared build step stamps the header with
 * the next sequence number and copies the stored session IE into every session IE. On success the
 * class is returned in *ppstCls for the caller to send and free; on a failure inside build
 * *ppstCls is null.
 */
#include "devsdk/src/vmp/sdk_fill_msg_data.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>

#include "devsdk/src/sdk_log.h"
#include "devsdk/src/sdk_util.h"

namespace {

constexpr uint16_t kFamilyIPv4 = 2;
constexpr uint8_t kClientKind = 3;
constexpr uint8_t kMediaTransport = 5;
constexpr uint16_t kPtzDelPreset = 0x0603;
constexpr uint16_t kPtzGotoPreset = 0x0602;

// Value bytes of the request IE of this type, or null when the class lists no such IE or it was
// not encoded, so optional IEs are written only when sent.
uint8_t* val(VMP_MSG_CLS_S* c, uint16_t usType) {
  VMP_IE_S* ie = VMP_ClsReqIE(c, usType);
  return ie == nullptr ? nullptr : VMP_IEValue(ie);
}

// Writes a host-order IPv4 address in network order.
void wr_addr(uint8_t* p, size_t off, uint32_t u32HostAddr) { VMP_Wr32(p, off, htonl(u32HostAddr)); }

// Copies at most ulField - 1 characters and no terminator: a 25-character name in a 20-byte field
// keeps its first 19.
void wr_text(uint8_t* p, const char* pcText, size_t ulField) {
  if (pcText == nullptr) return;
  const size_t n = strnlen(pcText, ulField - 1);
  memcpy(p, pcText, n);  // the rest stays NUL
}

using SetupFn = void (*)(VMP_MSG_CLS_S*, const void*);

// Common steps of every builder. `pfnSetup` sets flags and counts before
// encoding; the caller fills the values afterwards.
uint32_t build(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, uint32_t u32NoClassCode, uint16_t usMsgType,
               VMP_MSG_CLS_S** ppstCls, void (*pfnSetup)(VMP_MSG_CLS_S*, const void*) = nullptr,
               const void* pvArg = nullptr) {
  *ppstCls = nullptr;
  // A null class means the constructor could not allocate; builders pass 12 here except the
  // encoder-parameter (104) and log query (7) builders.
  if (pstCls == nullptr) return u32NoClassCode;
  // Flags and counts must precede encoding, because encode decides from them which IEs to append;
  // value pointers exist only afterwards.
  if (pfnSetup != nullptr) pfnSetup(pstCls, pvArg);
  const uint32_t u32Ret = VMP_Encode_Req(pstCls);
  if (u32Ret != 0) {
    // Freed here so the caller never gets a half-encoded class.
    VMP_FreeMsgCls(pstCls);
    return u32Ret;
  }
  VMPUserCB* pstVmp = pstUser->pstVMPUserCB;
  // Atomic increment; the header takes the value after it, so concurrent builders on one session
  // get distinct sequences.
  const uint32_t u32Seq = pstVmp->u32ReqSeq.fetch_add(1) + 1;
  VMP_FillReqMsgHeader(usMsgType, u32Seq, 0, 254, 0, pstCls);
  // Every session IE of the request (a run in the alarm-output switch).
  VMP_IE_S* pstSession = VMP_ClsReqIE(pstCls, 2);
  // The count is re-read each pass. Each copy starts at the IE head rather than its value, and
  // VMP_IEAt steps by the 44-byte value length.
  for (uint32_t i = 0; pstSession != nullptr && i < VMP_ClsReqCount(pstCls, 2); i++)
    memcpy(VMP_IEAt(pstSession, i, 44)->aucHead, pstVmp->abySessionIE, SDK_SESSION_IE_LEN);
  *ppstCls = pstCls;
  return 0;
}

// Shared precondition of the builders; failing it returns 5.
bool check(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  return pstUser != nullptr && pstUser->pstVMPUserCB != nullptr && ppstCls != nullptr;
}

// Transport byte at 0, the port cut to 16 bits at 2, the family at 4 and the IPv4 address at 8.
void fill_media_addr(uint8_t* p, uint32_t u32LocalPort, uint32_t u32LocalAddr) {
  VMP_Wr8(p, 0, kMediaTransport);
  VMP_Wr16(p, 2, static_cast<uint16_t>(u32LocalPort));
  VMP_Wr16(p, 4, kFamilyIPv4);
  wr_addr(p, 8, u32LocalAddr);
}

// Types 1 to 3 map to indexes 0 to 2; callers send the 629 IE only for those types, so this never
// subtracts from 0 there.
uint32_t stream_index(uint32_t u32StreamType) { return u32StreamType - 1; }
bool stream_known(uint32_t u32StreamType) { return u32StreamType >= 1 && u32StreamType <= 3; }

// For classes whose request carries a session IE and a 32-bit id in IE 3. bSessionFlag marks an
// optional session IE as sent; without it an optional session IE is not sent.
uint32_t id_only(UserCB* pstUser, VMP_MSG_CLS_S* pstCls, uint16_t usType, uint32_t u32Id, VMP_MSG_CLS_S** ppstCls,
                 bool bSessionFlag = false) {
  if (!check(pstUser, ppstCls)) return 5;
  // The setup lambda has no captures, so it converts to SetupFn; the cast on nullptr gives both
  // branches of the conditional that type.
  const uint32_t u32Ret = build(pstUser, pstCls, 12, usType, ppstCls,
                                bSessionFlag ? [](VMP_MSG_CLS_S* c, const void*) { VMP_ClsSetReqFlag(c, 2, 1); }
                                             : static_cast<SetupFn>(nullptr));
  if (u32Ret != 0) return u32Ret;
  // IE 3 is mandatory in every class passed here, so it exists after a successful build.
  VMP_Wr32(val(*ppstCls, 3), 0, u32Id);
  return 0;
}

// Resource code from the channel into IE 5, then IE 560: the 16-bit command at 0 and parameter
// bytes at 2 and 3.
uint32_t ptz(UserCB* pstUser, uint32_t u32Channel, uint16_t usCmd, uint8_t by2, uint8_t by3,
             VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  const uint32_t u32Ret = build(pstUser, VMP_NewPTZCommandMsgCls(nullptr, nullptr), 12, 407, ppstCls);
  if (u32Ret != 0) return u32Ret;
  SDK_FillResCode(pstUser, u32Channel, val(*ppstCls, 5));
  uint8_t* p = val(*ppstCls, 560);
  VMP_Wr16(p, 0, usCmd);
  p[2] = by2;
  p[3] = by3;
  return 0;
}

}  // namespace

extern "C" {

// The channel is cut to its low byte. Channels up to device info byte 4 are local (kind 16, index
// is the channel); higher ones are remote (kind 17, index counted past the local ones). With byte
// 4 equal to 4, channel 6 gives 17,0,2,0,1,0,0,6 and channel 3 gives 16,0,3,0,1,0,0,3.
void SDK_FillResCode(const UserCB* pstUser, uint32_t u32Channel, uint8_t abyResCode[8]) {
  if (pstUser == nullptr || abyResCode == nullptr) return;
  const uint8_t ucChl = static_cast<uint8_t>(u32Channel);
  const uint8_t ucLocal = pstUser->abyDevInfo[4];
  const bool bRemote = ucChl > ucLocal;
  abyResCode[0] = bRemote ? 17 : 16;
  abyResCode[1] = 0;
  abyResCode[2] = bRemote ? static_cast<uint8_t>(ucChl - ucLocal) : ucChl;
  abyResCode[3] = 0;
  abyResCode[4] = 1;
  abyResCode[5] = 0;
  abyResCode[6] = 0;
  abyResCode[7] = ucChl;
}

// IE 697 is sent only with the extension flag, 820 always; the flag reaches the setup lambda by
// pointer, which stays valid because build calls it before returning.
uint32_t SDK_FillLoginMsg(UserCB* pstUser, const char* pcUserName, const char* pcPassword, uint32_t u32LocalAddr,
                          int32_t lExtFlag, const uint8_t* pbyExt80, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  const bool bExt = lExtFlag != 0;
  const uint32_t u32Ret = build(
      pstUser, VMP_NewLoginMsgCls(nullptr, nullptr), 12, 0, ppstCls,
      [](VMP_MSG_CLS_S* c, const void* a) {
        VMP_ClsSetReqFlag(c, 697, *static_cast<const bool*>(a) ? 1 : 0);
        VMP_ClsSetReqFlag(c, 820, 1);
      },
      &bExt);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* c = *ppstCls;
  uint8_t* p = val(c, 0);
  // Name and password share IE 0: 20 bytes, then 64 from offset 20.
  wr_text(p, pcUserName, 20);
  wr_text(p + 20, pcPassword, 64);
  p = val(c, 1);
  VMP_Wr16(p, 0, kFamilyIPv4);
  wr_addr(p, 4, u32LocalAddr);
  val(c, 581)[0] = kClientKind;
  // IE 697 exists here because its flag was set from the same bExt.
  if (bExt && pbyExt80 != nullptr) memcpy(val(c, 697), pbyExt80, 80);
  p = val(c, 820);
  uint32_t u32DevAddr = 0;
  SDK_IPStrToIntBE(pstUser->szDevIp, &u32DevAddr);
  VMP_Wr16(p, 0, kFamilyIPv4);
  wr_addr(p, 4, u32DevAddr);
  VMP_Wr16(p, 20, static_cast<uint16_t>(pstUser->u32LoginPort));
  return 0;
}

uint32_t SDK_FillLogoutMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  const uint32_t u32Ret = build(pstUser, VMP_NewLogoutMsgCls(nullptr, nullptr), 12, 1, ppstCls);
  if (u32Ret != 0) return u32Ret;
  val(*ppstCls, 581)[0] = kClientKind;
  return 0;
}

uint32_t SDK_FillKeepAliveMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  return build(pstUser, VMP_NewKeepAliveMsgCls(0, nullptr, nullptr), 12, 2, ppstCls);
}

uint32_t SDK_FillBindNotifyMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  return build(pstUser, VMP_NewBindNotifyMsgCls(nullptr, nullptr), 12, 3, ppstCls);
}

uint32_t SDK_FillUnbindNotifyMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  return build(pstUser, VMP_NewUnbindNotifyMsgCls(0, nullptr, nullptr), 12, 4, ppstCls);
}

uint32_t SDK_FillGetEncParamMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  // This request has no IEs, so only the header is filled; a null class reports 104.
  if (!check(pstUser, ppstCls)) return 5;
  return build(pstUser, VMP_NewGetEncParamMsgCls(nullptr, nullptr), 104, 6, ppstCls);
}

uint32_t SDK_FillStartLiveMsg(UserCB* pstUser, const LiveNode* pstLive, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls) || pstLive == nullptr) return 5;
  const uint32_t u32Ret = build(pstUser, VMP_NewStartLiveMsgCls(nullptr, nullptr), 12, 100, ppstCls);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* c = *ppstCls;
  SDK_FillResCode(pstUser, pstLive->u32Channel, val(c, 5));
  // Link mode and stream type as 32-bit words; the local port and address go into the media IE.
  VMP_Wr32(val(c, 502), 0, pstLive->u32LinkMode);
  VMP_Wr32(val(c, 503), 0, pstLive->u32StreamType);
  fill_media_addr(val(c, 501), pstLive->u32LocalPort, pstUser->u32LocalAddr);
  return 0;
}

uint32_t SDK_FillStopLiveMsg(UserCB* pstUser, uint32_t u32StreamId, VMP_MSG_CLS_S** ppstCls) {
  // StopLive lists its session IE as optional, so the flag makes it encoded and filled by build.
  return id_only(pstUser, VMP_NewStopLiveMsgCls(nullptr, nullptr), 102, u32StreamId, ppstCls, true);
}

uint32_t SDK_FillStopVoiceMsg(UserCB* pstUser, uint32_t u32TalkId, VMP_MSG_CLS_S** ppstCls) {
  return id_only(pstUser, VMP_NewStopVoiceMsgCls(0, nullptr, nullptr), 105, u32TalkId, ppstCls);
}

uint32_t SDK_FillVodCloseMsg(UserCB* pstUser, uint32_t u32PlayId, VMP_MSG_CLS_S** ppstCls) {
  return id_only(pstUser, VMP_NewVodCloseMsgCls(0, nullptr, nullptr), 205, u32PlayId, ppstCls);
}

uint32_t SDK_FillGetPlayStatusMsg(UserCB* pstUser, uint32_t u32PlayId, VMP_MSG_CLS_S** ppstCls) {
  return id_only(pstUser, VMP_NewGetPlayStatusMsgCls(nullptr, nullptr), 206, u32PlayId, ppstCls);
}

uint32_t SDK_FillVodPlayMsg(UserCB* pstUser, uint32_t u32PlayId, uint32_t u32Cmd, uint32_t u32Param,
                            VMP_MSG_CLS_S** ppstCls) {
  // id_only already wrote the play id into IE 3; IE 511 gets the parameter at offset 0 and the
  // command at 4.
  const uint32_t u32Ret = id_only(pstUser, VMP_NewVodPlayMsgCls(0, nullptr, nullptr), 204, u32PlayId, ppstCls);
  if (u32Ret != 0) return u32Ret;
  uint8_t* p = val(*ppstCls, 511);
  VMP_Wr32(p, 0, u32Param);
  VMP_Wr32(p, 4, u32Cmd);
  return 0;
}

uint32_t SDK_FillVodQryMsg(UserCB* pstUser, const SDK_VOD_QRY_COND_S* pstCond, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls) || pstCond == nullptr) return 5;
  const uint32_t u32Ret = build(
      pstUser, VMP_NewVodQryMsgCls(0, nullptr, nullptr), 12, 201, ppstCls,
      [](VMP_MSG_CLS_S* c, const void* a) {
        const auto* q = static_cast<const SDK_VOD_QRY_COND_S*>(a);
        // A stream type outside 1 to 3 sends no 629 IE, and file type 10 sends no 507 IE.
        VMP_ClsSetReqFlag(c, 629, stream_known(q->u32StreamType) ? 1 : 0);
        VMP_ClsSetReqFlag(c, 507, q->u32FileType != 10 ? 1 : 0);
      },
      pstCond);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* c = *ppstCls;
  SDK_FillResCode(pstUser, pstCond->u32Channel, val(c, 5));
  VMP_Wr32(val(c, 4), 0, pstCond->u32Begin);
  VMP_Wr32(val(c, 4), 4, pstCond->u32End);
  // val is null for an unsent optional IE, so these writes follow the flags set above.
  if (uint8_t* p = val(c, 507)) VMP_Wr32(p, 0, pstCond->u32FileType);
  if (uint8_t* p = val(c, 629)) VMP_Wr32(p, 0, stream_index(pstCond->u32StreamType));
  return 0;
}

uint32_t SDK_FillVodOpenMsg(UserCB* pstUser, const VodNode* pstVod, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls) || pstVod == nullptr) return 5;
  const uint32_t u32Ret = build(
      pstUser, VMP_NewVodOpenMsgCls(0, nullptr, nullptr), 12, 202, ppstCls,
      [](VMP_MSG_CLS_S* c, const void* a) {
        VMP_ClsSetReqFlag(c, 629, stream_known(static_cast<const VodNode*>(a)->u32StreamType) ? 1 : 0);
      },
      pstVod);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* c = *ppstCls;
  SDK_FillResCode(pstUser, pstVod->u32Channel, val(c, 5));
  fill_media_addr(val(c, 501), pstVod->u32LocalPort, pstUser->u32LocalAddr);
  // Only the record type and the begin and end seconds, at 64, 68 and 72, are written into the
  // 76-byte 510 value.
  uint8_t* p = val(c, 510);
  uint32_t u32Begin = 0, u32End = 0;
  SDK_TimeToSec(&pstVod->stBegin, &u32Begin, 0);
  SDK_TimeToSec(&pstVod->stEnd, &u32End, 0);
  VMP_Wr32(p, 64, pstVod->u32RecordType);
  VMP_Wr32(p, 68, u32Begin);
  VMP_Wr32(p, 72, u32End);
  if (uint8_t* q = val(c, 629)) VMP_Wr32(q, 0, stream_index(pstVod->u32StreamType));
  return 0;
}

uint32_t SDK_FillSetPresetMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Preset, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  const uint32_t u32Ret = build(pstUser, VMP_NewSetPresetMsgCls(nullptr, nullptr), 12, 400, ppstCls);
  if (u32Ret != 0) return u32Ret;
  SDK_FillResCode(pstUser, u32Channel, val(*ppstCls, 5));
  // The preset is cut to one byte: 300 becomes 44.
  val(*ppstCls, 555)[0] = static_cast<uint8_t>(u32Preset);
  return 0;
}

uint32_t SDK_FillDelPresetMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Preset, VMP_MSG_CLS_S** ppstCls) {
  // Delete and goto differ only in the command word; the preset fills the first parameter byte, 0
  // the second.
  return ptz(pstUser, u32Channel, kPtzDelPreset, static_cast<uint8_t>(u32Preset), 0, ppstCls);
}

uint32_t SDK_FillGotoPresetMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Preset, VMP_MSG_CLS_S** ppstCls) {
  return ptz(pstUser, u32Channel, kPtzGotoPreset, static_cast<uint8_t>(u32Preset), 0, ppstCls);
}

uint32_t SDK_FillPTZCommandMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Cmd, uint32_t u32Speed,
                               VMP_MSG_CLS_S** ppstCls) {
  const uint8_t bySpeed = static_cast<uint8_t>(u32Speed);
  // The same speed byte fills both parameter bytes.
  return ptz(pstUser, u32Channel, static_cast<uint16_t>(u32Cmd), bySpeed, bySpeed, ppstCls);
}

uint32_t SDK_FillQryChlListMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  return build(pstUser, VMP_NewQryChlListMsgCls(0, nullptr, nullptr), 12, 501, ppstCls);
}

uint32_t SDK_FillQryChlCapMsg(UserCB* pstUser, uint32_t u32Channel, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  const uint32_t u32Ret = build(pstUser, VMP_NewQryChlCapMsgCls(nullptr, nullptr), 12, 506, ppstCls);
  if (u32Ret != 0) return u32Ret;
  // The resource code fills the first 8 bytes of the 72-byte IE 6; IE 592 is set to 1.
  SDK_FillResCode(pstUser, u32Channel, val(*ppstCls, 6));
  VMP_Wr32(val(*ppstCls, 592), 0, 1);
  return 0;
}

uint32_t SDK_FillGetStreamInfoMsg(UserCB* pstUser, uint32_t u32Channel, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  const uint32_t u32Ret =
      build(pstUser, VMP_NewGetStreamInfoMsgCls(0, nullptr, nullptr), 12, 706, ppstCls,
            [](VMP_MSG_CLS_S* c, const void*) { VMP_ClsSetReqFlag(c, 2, 1); });
  if (u32Ret != 0) return u32Ret;
  SDK_FillResCode(pstUser, u32Channel, val(*ppstCls, 5));
  return 0;
}

uint32_t SDK_FillSetStreamInfoMsg(UserCB* pstUser, uint32_t u32Channel, const tagSYRVEXVideoCfg* pstCfg,
                                  VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls) || pstCfg == nullptr) return 5;
  // The record holds five entries: never read past them.
  const uint32_t u32Cnt = static_cast<uint32_t>(std::clamp(pstCfg->iStreamCnt, 0, 5));
  const uint32_t u32Ret = build(
      pstUser, VMP_NewSetStreamInfoMsgCls(0, nullptr, nullptr), 12, 707, ppstCls,
      [](VMP_MSG_CLS_S* c, const void* a) {
        // The 523 run gets the stream count and the 7 run none; flagging 669 makes encode give it
        // the 523 count, one 669 entry per stream.
        VMP_ClsSetReqCount(c, 523, *static_cast<const uint32_t*>(a));
        VMP_ClsSetReqCount(c, 7, 0);
        VMP_ClsSetReqFlag(c, 669, 1);
      },
      &u32Cnt);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* c = *ppstCls;
  SDK_FillResCode(pstUser, u32Channel, val(c, 5));
  SDK_WriteLog(0, __FILE__, __LINE__, "stream count %u", u32Cnt);
  // With a count of 0 neither run is appended, pst669 is null and the loop does nothing.
  VMP_IE_S* pst669 = VMP_ClsReqIE(c, 669);
  for (uint32_t i = 0; pst669 != nullptr && i < u32Cnt; i++) {
    const tagSYRVEXStreamCfg& s = pstCfg->astStreamInfo[i];
    // Each 36-byte 669 value: four bytes, five 32-bit words from offset 4, height, width, input
    // width and input height as 16-bit words from 24, and the input frame rate at 32.
    uint8_t* p = VMP_IEValue(VMP_IEAt(pst669, i, 36));
    p[0] = s.byIndex;
    p[1] = s.byEnable;
    p[2] = s.byCodeType;
    p[3] = s.byCodeMode;
    VMP_Wr32(p, 4, static_cast<uint32_t>(s.iImageQuality));
    VMP_Wr32(p, 8, static_cast<uint32_t>(s.iSmoothLevel));
    VMP_Wr32(p, 12, static_cast<uint32_t>(s.iFrameRate));
    VMP_Wr32(p, 16, static_cast<uint32_t>(s.iBitRate));
    VMP_Wr32(p, 20, static_cast<uint32_t>(s.iGopSize));
    VMP_Wr16(p, 24, static_cast<uint16_t>(s.iHeight));
    VMP_Wr16(p, 26, static_cast<uint16_t>(s.iWidth));
    VMP_Wr16(p, 28, static_cast<uint16_t>(s.iVinWidth));
    VMP_Wr16(p, 30, static_cast<uint16_t>(s.iVinHeight));
    p[32] = static_cast<uint8_t>(s.iVinFrameRate);
    SDK_WriteLog(0, __FILE__, __LINE__, "channel %u stream %u index %u %dx%d fps %d", u32Channel, i, s.byIndex,
                 s.iWidth, s.iHeight, s.iFrameRate);
  }
  return 0;
}

uint32_t SDK_FillManuallyActionOutput(UserCB* pstUser, const uint8_t abyResCode[8], uint32_t u32Action,
                                      VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls) || abyResCode == nullptr) return 5;
  const uint32_t u32Ret = build(pstUser, VMP_NewManualActionOutputMsgCls(0, nullptr, nullptr), 12, 1004, ppstCls,
                                [](VMP_MSG_CLS_S* c, const void*) {
                                  // The session and resource-code slots are runs in this class;
                                  // each is sent once.
                                  VMP_ClsSetReqCount(c, 2, 1);
                                  VMP_ClsSetReqCount(c, 5, 1);
                                });
  if (u32Ret != 0) return u32Ret;
  uint8_t* p = val(*ppstCls, 536);
  // Action code in byte 0, 1 in byte 1.
  p[0] = static_cast<uint8_t>(u32Action);
  p[1] = 1;
  // The resource code is copied as given, not derived from a channel.
  memcpy(val(*ppstCls, 5), abyResCode, 8);
  return 0;
}

uint32_t SDK_FillGetAlarmOutputStatus(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls)) return 5;
  return build(pstUser, VMP_NewGetAlarmOutputStatusMsgCls(nullptr, nullptr), 12, 1005, ppstCls);
}

uint32_t SDK_FillQryLogMsg(UserCB* pstUser, const tagSYRVEXAlarmLogCond* pstCond, const uint32_t au32Paging[2],
                           VMP_MSG_CLS_S** ppstCls) {
  if (!check(pstUser, ppstCls) || pstCond == nullptr || au32Paging == nullptr) return 5;
  // A null class reports 7 here; optional IEs 2 and 638 are never flagged, so they are not sent.
  const uint32_t u32Ret = build(pstUser, VMP_NewQryLogMsgCls(0, nullptr, nullptr), 7, 1602, ppstCls);
  if (u32Ret != 0) return u32Ret;
  VMP_MSG_CLS_S* c = *ppstCls;
  uint8_t* p = val(c, 553);
  VMP_Wr16(p, 0, static_cast<uint16_t>(pstCond->dwMainType));
  VMP_Wr16(p, 2, static_cast<uint16_t>(pstCond->dwSubType));
  uint32_t u32Begin = VMP_Rd32(pstCond->byRes, 0);
  uint32_t u32End = VMP_Rd32(pstCond->byRes, 4);
  // The first two words of byRes override the time structs; if either is 0, both ends come from
  // the structs, never one from each.
  if (u32Begin == 0 || u32End == 0) {
    SDK_TimeToSec(&pstCond->stBeginTime, &u32Begin, 0);  // both ends are the device's local time
    SDK_TimeToSec(&pstCond->stEndTime, &u32End, 0);
  }
  p = val(c, 4);
  VMP_Wr32(p, 0, u32Begin);
  VMP_Wr32(p, 4, u32End);
  p = val(c, 636);
  // The paging pair goes out as two 32-bit words in the given order.
  VMP_Wr32(p, 0, au32Paging[0]);
  VMP_Wr32(p, 4, au32Paging[1]);
  return 0;
}

}  // extern "C"
