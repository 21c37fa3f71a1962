// VMP request builders: each turns its arguments and the user's session into
// a ready message class (header with the session's next sequence number, the
// session IE copied in, every value written). Numbers are written in host
// order (little-endian on the wire; the send path converts on a big-endian
// host); IPv4 addresses are written in network order. The caller owns the
// class and frees it with VMP_FreeMsgCls.
#pragma once

#include <stdint.h>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp/msg/vmp_msg.h"

// The record-search condition of a record query (seconds since 1970).
struct SDK_VOD_QRY_COND_S {
  uint32_t u32Channel;
  uint32_t u32Begin;
  uint32_t u32End;
  uint32_t u32FileType;
  uint32_t u32StreamType;
};

extern "C" {

// Resource code of a channel: byte 4 of the device information is the
// number of local channels.
void SDK_FillResCode(const UserCB* pstUser, uint32_t u32Channel, uint8_t abyResCode[8]);

uint32_t SDK_FillLoginMsg(UserCB* pstUser, const char* pcUserName, const char* pcPassword, uint32_t u32LocalAddr,
                          int32_t lExtFlag, const uint8_t* pbyExt80, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillLogoutMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillKeepAliveMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillBindNotifyMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillUnbindNotifyMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillGetEncParamMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillStartLiveMsg(UserCB* pstUser, const LiveNode* pstLive, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillStopLiveMsg(UserCB* pstUser, uint32_t u32StreamId, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillStopVoiceMsg(UserCB* pstUser, uint32_t u32TalkId, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillVodQryMsg(UserCB* pstUser, const SDK_VOD_QRY_COND_S* pstCond, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillVodOpenMsg(UserCB* pstUser, const VodNode* pstVod, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillVodPlayMsg(UserCB* pstUser, uint32_t u32PlayId, uint32_t u32Cmd, uint32_t u32Param,
                            VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillVodCloseMsg(UserCB* pstUser, uint32_t u32PlayId, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillGetPlayStatusMsg(UserCB* pstUser, uint32_t u32PlayId, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillSetPresetMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Preset, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillDelPresetMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Preset, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillGotoPresetMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Preset, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillPTZCommandMsg(UserCB* pstUser, uint32_t u32Channel, uint32_t u32Cmd, uint32_t u32Speed,
                               VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillQryChlListMsg(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillQryChlCapMsg(UserCB* pstUser, uint32_t u32Channel, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillGetStreamInfoMsg(UserCB* pstUser, uint32_t u32Channel, VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillSetStreamInfoMsg(UserCB* pstUser, uint32_t u32Channel, const tagSYRVEXVideoCfg* pstCfg,
                                  VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillManuallyActionOutput(UserCB* pstUser, const uint8_t abyResCode[8], uint32_t u32Action,
                                      VMP_MSG_CLS_S** ppstCls);
uint32_t SDK_FillGetAlarmOutputStatus(UserCB* pstUser, VMP_MSG_CLS_S** ppstCls);
// Paging pair: {count wanted, start position}. When the condition's 16
// reserved bytes carry non-zero begin and end seconds (u32 each, at their
// start) those are sent as they are.
uint32_t SDK_FillQryLogMsg(UserCB* pstUser, const tagSYRVEXAlarmLogCond* pstCond, const uint32_t au32Paging[2],
                           VMP_MSG_CLS_S** ppstCls);

}  // extern "C"
