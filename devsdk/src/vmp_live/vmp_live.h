// VMP live view: the device half (start-live and stop-live requests) and the
// player half (the live record's play port opened on the device's stream),
// talk stop, the live callbacks' trampolines (stream handle in place of the
// play port) and the reaction to a failed play port.
#pragma once

#include <stdint.h>

#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_lists.h"

// The app's live callbacks as the trampolines call them.
typedef int32_t (*SDK_LIVE_SOURCE_PF)(int32_t lPlayHandle, uint8_t* pucData, uint32_t u32Len, uint32_t u32Type,
                                      void* pvUser, void* pvReserved);
typedef int32_t (*SDK_LIVE_PARSE_PF)(int32_t lPlayHandle, XP_PARSE_VIDEO_DATA_S* pstData, uint32_t u32User,
                                     uint32_t u32Reserved);
typedef int32_t (*SDK_LIVE_VIDEO_PF)(int32_t lPlayHandle, XP_PICTURE_DATA_S* pstPicture, uint32_t u32User,
                                     uint32_t u32Reserved);
typedef int32_t (*SDK_LIVE_AUDIO_PF)(int32_t lPlayHandle, XP_WAVE_DATA_S* pstWave, uint32_t u32User,
                                     uint32_t u32Reserved);

// Slots of LiveNode::astCB.
#define SDK_LIVE_CB_SOURCE 0
#define SDK_LIVE_CB_PARSE 1
#define SDK_LIVE_CB_VIDEO 2
#define SDK_LIVE_CB_AUDIO 3

// The trampolines' common step: the record owning the port (referenced by
// `find`, given back with `release`), and when its slot holds a callback and
// the record has its handle, `call(callback, handle)`'s result; 0 for an
// empty slot, `lNotFound` when no record owns the port.
template <class Node, class F>
int32_t SDK_CallSlot(uint32_t (*find)(uint32_t, Node**), void (*release)(Node*), int32_t lNotFound, uint32_t u32Port,
                     int iSlot, F&& call) {
  Node* pstNode = nullptr;
  if (find(u32Port, &pstNode) != 0) return lNotFound;
  void* pfn = __atomic_load_n(&pstNode->astCB[iSlot].pfnCallBack, __ATOMIC_ACQUIRE);
  const int32_t lHandle = __atomic_load_n(&pstNode->lPlayHandle, __ATOMIC_ACQUIRE);
  int32_t lRet = 0;
  // No handle yet means the start has not finished: nothing is delivered
  // under a number the app does not know.
  if (pfn != nullptr && lHandle > 0) lRet = call(pfn, lHandle);
  release(pstNode);
  return lRet;
}

extern "C" {

// Play-port hooks of the lists (port reservation) and the port-failure
// handler. Called once after XPlayer_Init.
void SDK_VmpLiveInit(void);

uint32_t VMP_RealPlay(UserCB* pstUser, LiveNode* pstLive, const char* pcDevIp, uint16_t usDevPort,
                      int32_t* plPlayHandle);
uint32_t SDK_StartRealPlayDev(UserCB* pstUser, LiveNode* pstLive, MsgNode** ppstMsg, uint32_t u32Mode);
uint32_t SDK_StartRealPlayXp(UserCB* pstUser, LiveNode* pstLive, VMP_MSG_CLS_S* pstRsp, const char* pcDevIp,
                             uint16_t usDevPort);
// The player half of a live view or playback: the play port's network stream
// from the local media port to the device (transport 0 UDP, 1 or 4 TCP), the
// reply's 16 NAT bytes (IE 573) handed to it, play started. 0 or a
// translated play-layer code (5 for a reply without IE 573).
uint32_t SDK_OpenXpOnReply(uint32_t u32PlayPort, uintptr_t ulWnd, uint32_t u32LocalAddr, uint32_t u32LocalPort,
                           VMP_MSG_CLS_S* pstRsp, const char* pcDevIp, uint16_t usDevPort, uint32_t u32Transport);
uint32_t VMP_StopRealPlay(UserCB* pstUser, LiveNode* pstLive);
// The local half of the stop: the play port's network stream closes, with
// the port's failure reports held meanwhile. 0 or a translated play code.
uint32_t VMP_CloseLivePort(LiveNode* pstLive);
uint32_t SDK_StopRealPlayDev(UserCB* pstUser, uint32_t u32DevStreamId);
uint32_t SDK_StopRealPlayXp(LiveNode* pstLive);
uint32_t VMP_StopVoiceCom(UserCB* pstUser, uint32_t u32TalkId);

// Registered with the play port; each finds the live record owning the port
// and calls the app's callback of its slot with the stream handle.
int32_t SDK_LiveSourceDataCB(uint32_t u32Port, uint8_t* pucData, uint32_t u32Len, uint32_t u32Type, intptr_t lUser,
                             intptr_t lReserved);
int32_t SDK_LiveParseVideoCB(uint32_t u32Port, XP_PARSE_VIDEO_DATA_S* pstData, int32_t lUser, uint32_t u32Reserved);
int32_t SDK_LiveDecodeVideoCB(uint32_t u32Port, XP_PICTURE_DATA_S* pstPicture, int32_t lUser, uint32_t u32Reserved);
int32_t SDK_LiveDecodeAudioCB(uint32_t u32Port, XP_WAVE_DATA_S* pstWave, int32_t lUser, uint32_t u32Reserved);

// A live view's play port whose network stream failed: the device's stream
// is stopped and the app hears exception 400 with the stream handle. Runs
// on the port's receive thread; it never closes the port itself.
void SDK_LivePortFailed(uint32_t u32Port, uint32_t u32Code);

}  // extern "C"
