// VMP recordings: the paged record query that fills a recording search, the
// handing out of its recordings, playback of a time range (the device half,
// playback-open, and the player half, the playback record's play port on
// the device's stream), playback stop and control, and the playback
// callbacks' trampolines (playback handle in place of the play port).
#pragma once

#include <stdint.h>

#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp/sdk_fill_msg_data.h"

// Slots of VodNode::astCB.
#define SDK_VOD_CB_PARSE 0
#define SDK_VOD_CB_VIDEO 1
#define SDK_VOD_CB_AUDIO 2

// A full page of the record query; a search keeps at most ten of them.
#define SDK_VOD_PAGE_ITEMS 200u
#define SDK_VOD_MAX_FILES 2000u
// Length of one recording item (IE 510).
#define SDK_VOD_ITEM_LEN 76u

// Play commands of the playback-control request (a speed code is sent as
// the command itself, with the no-parameter value).
#define SDK_VOD_PLAY_AT 9u
#define SDK_VOD_PAUSE 100u
#define SDK_VOD_RESUME 101u
#define SDK_VOD_MOVE_TO 104u
#define SDK_VOD_NO_PARAM 0xFFFFFFFFu

// Commands of VMP_PlayBackControl.
#define SDK_VOD_CTRL_START 0u
#define SDK_VOD_CTRL_PAUSE 1u
#define SDK_VOD_CTRL_RESUME 2u
#define SDK_VOD_CTRL_GET_TIME 3u
#define SDK_VOD_CTRL_SET_TIME 4u
#define SDK_VOD_CTRL_GET_SPEED 5u
#define SDK_VOD_CTRL_SET_SPEED 6u

extern "C" {

// Fills a new search of the user with every page of the device's answer
// (pages of 200; the next from one second after the previous page's last
// end; at most 2000 recordings). The find handle, or -1 with the last error
// set; a failing page frees the whole search.
int32_t VMP_FindFile(UserCB* pstUser, const tagSYRVEXFindCond* pstCond);
// 1 and the next recording; 0 with the last error (4 when all were handed out).
int32_t VMP_FindNextFile(tagSYRVEXFindData* pstData, VodFindNode* pstFind);
// One record-query page: 0 and the MsgNode with the decoded reply (released
// by the caller with SDK_DelMsg), the builder's code or an exchange code.
uint32_t SDK_QueryVodDev(UserCB* pstUser, const SDK_VOD_QRY_COND_S* pstCond, MsgNode** ppstMsg);

// Playback of the condition's range of a channel the user searched before:
// the playback handle, or -1 with the last error (253 without a search).
int32_t VMP_PlayBackByTime(UserCB* pstUser, const tagSYRVEXPlayBackCond* pstCond, const char* pcDevIp,
                           uint16_t usDevPort);
uint32_t SDK_OpenVodDev(UserCB* pstUser, VodNode* pstVod, MsgNode** ppstMsg);
uint32_t SDK_OpenVodXp(UserCB* pstUser, VodNode* pstVod, VMP_MSG_CLS_S* pstRsp, const char* pcDevIp,
                       uint16_t usDevPort);
// Closes the play port's stream, then asks the device to close its session.
// 0 (5 for a null argument): a failure of either is left in the last error
// only (the device's code, translated, before the port's). The record itself
// is the caller's to remove.
uint32_t VMP_StopPlayBack(UserCB* pstUser, VodNode* pstVod);
uint32_t SDK_CloseVodDev(UserCB* pstUser, uint32_t u32DevPlayId);
uint32_t SDK_CloseVodXp(VodNode* pstVod);
// Commands 0..6 (see the SDK_VOD_CTRL_ values): 1, or 0 with the last error;
// a command above 6 gives 0 and leaves the last error alone.
int32_t VMP_PlayBackControl(VodNode* pstVod, UserCB* pstUser, uint32_t u32Cmd, const void* pvIn, void* pvOut,
                            uint32_t* pu32OutLen);
uint32_t SDK_SetPlayStatus(UserCB* pstUser, VodNode* pstVod, uint32_t u32Cmd, uint32_t u32Param);
uint32_t SDK_GetPlayStatus(UserCB* pstUser, VodNode* pstVod, uint32_t* pu32Speed, uint32_t* pu32Pos);

// Registered with the play port; each finds the playback owning the port and
// calls the app's callback of its slot with the playback handle (251 when no
// playback owns the port, 0 for an empty slot).
int32_t SDK_VodParseVideoCB(uint32_t u32Port, XP_PARSE_VIDEO_DATA_S* pstData, int32_t lUser, uint32_t u32Reserved);
int32_t SDK_VodDecodeVideoCB(uint32_t u32Port, XP_PICTURE_DATA_S* pstPicture, int32_t lUser, uint32_t u32Reserved);
int32_t SDK_VodDecodeAudioCB(uint32_t u32Port, XP_WAVE_DATA_S* pstWave, int32_t lUser, uint32_t u32Reserved);

}  // extern "C"
