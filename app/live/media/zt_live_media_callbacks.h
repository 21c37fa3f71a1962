// The live model's media callbacks: what the device SDK and the VMS SDK call
// on their delivery threads for every decoded picture, parsed video frame,
// block of decoded sound and block of raw stream data of a live window.
//
// They reach the model through its process-wide reference, look only at the
// current page's windows (a stream of a window on another page is logged and
// ignored), copy pictures into the window under its try-lock, take pending
// snapshots from the selected window's stream (at least 0.5 s of the process
// clock apart, device and VMS streams timed separately), feed the window's
// recorder, play the selected window's sound and count sound and raw bytes
// as traffic. They never touch the user interface, and apart from a
// snapshot's picture and file name they allocate nothing.
#pragma once

#include <cstdint>

#include "app/live/cell/zt_live_cell_bean.h"
#include "devsdk/include/syrvex_sdk.h"
#include "vmssdk/include/survms_sdk.h"

namespace pelora::app {

int32_t liveDecodeVideoCallBack(int32_t lPlayHandle, XP_PICTURE_DATA_S* pstPicture, uint32_t dwUser,
                                uint32_t dwReserved);
int32_t liveParseVideoCallBack(int32_t lPlayHandle, XP_PARSE_VIDEO_DATA_S* pstData, uint32_t dwUser,
                               uint32_t dwReserved);
int32_t liveDecodeAudioCallBack(int32_t lPlayHandle, XP_WAVE_DATA_S* pstWave, uint32_t dwUser, uint32_t dwReserved);
int32_t liveRealDataCallBack(int32_t lPlayHandle, uint8_t* pucData, uint32_t dwLen, uint32_t dwStreamType,
                             void* pUser, void* pReserved);

void liveVmsDecodeVideoCallBack(SURVMS_PlayHandle play, tagSURVMSPictureData* picture, void* user);
void liveVmsParseVideoCallBack(SURVMS_PlayHandle play, tagSURVMSParseVideoData* frame, void* user);
void liveVmsDecodeAudioCallBack(SURVMS_PlayHandle play, tagSURVMSWaveData* wave, void* user);
void liveVmsRealDataCallBack(SURVMS_PlayHandle play, const uint8_t* data, uint32_t length, uint32_t streamType,
                             void* user);

// The snapshot of the picture `window` holds now (the one it shows): copied
// out under the window's lock and written as a JPEG in the background. False
// when the window holds none. The kinds' next pending snapshots come half a
// second after it.
bool takeLiveSnapshotOfWindow(ZTLiveCellBean& window);

// Hands the eight callbacks to the live model and makes every new window
// record through a `ZTMp4`.
void installLiveMediaCallBacks();

// Forgets both kinds' last snapshot times (tests).
void resetLiveSnapshotTimes();

}  // namespace pelora::app
