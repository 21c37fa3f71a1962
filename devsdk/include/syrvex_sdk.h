/* Device SDK public records, error codes and the context calls that every
 * other SYRVEX_ function builds on. Plain C, natural alignment; the sizes
 * below are what the app clears or copies by. */
#ifndef PELORA_DEVSDK_SYRVEX_SDK_H
#define PELORA_DEVSDK_SYRVEX_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Last-error codes the interface sets itself. */
#define SYRVEX_E_FAILED 1
#define SYRVEX_E_NULL_POINTER 4
#define SYRVEX_E_INVALID_PARAM 5
#define SYRVEX_E_NOT_SUPPORTED 8
#define SYRVEX_E_INIT_LOCK_FAILED 10
#define SYRVEX_E_NOT_INITIALIZED 13
#define SYRVEX_E_ALREADY_INITIALIZED 14
#define SYRVEX_E_SET_PLAYER_LOG_CB_FAILED 15
#define SYRVEX_E_CONNECT_FAILED 17
#define SYRVEX_E_SEND_FAILED 18
#define SYRVEX_E_TIMEOUT 19
#define SYRVEX_E_NUM_MAX 22
#define SYRVEX_E_NO_LOCAL_PORT 24
#define SYRVEX_E_CREATE_THREAD_FAILED 25
#define SYRVEX_E_GET_LOCAL_IP_FAILED 27
#define SYRVEX_E_USER_NOT_EXIST 104
#define SYRVEX_E_LIVE_NOT_EXIST 153
#define SYRVEX_E_PLAYBACK_NOT_EXIST 251
#define SYRVEX_E_NO_RECORD_SEARCH 253
#define SYRVEX_E_NO_FREE_PORT 400
#define SYRVEX_E_PLAYER_INIT_FAILED 407

/* Exception type raised when a device stops answering keep-alives. */
#define SYRVEX_EXCEPTION_DEVICE_LOST 0x8000

typedef struct tagSYRVEXTime {
  uint32_t dwYear;
  uint32_t dwMonth; /* 1..12 */
  uint32_t dwDay;
  uint32_t dwHour;
  uint32_t dwMinute;
  uint32_t dwSecond;
} tagSYRVEXTime;

typedef struct tagSYRVEXDeviceInfo {
  uint8_t byDeviceType; /* 1 = recorder */
  uint8_t byRes1[3];
  uint8_t byChanNum;
  uint8_t byIPChanNum;
  uint8_t byRes2[38];
} tagSYRVEXDeviceInfo;

typedef struct tagSYRVEXCloudLoginInfo {
  char szUserName[64];
  char szPassword[64];
  char szDeviceName[64];
  uint32_t dwT2UTimeout; /* seconds; 0 means 20 */
} tagSYRVEXCloudLoginInfo;

typedef struct tagSYRVEXPreviewInfo {
  uint32_t dwChannelID;
  uint32_t dwStreamType; /* 1 clear, 2 balanced, 3 fluent */
  uint32_t dwLinkMode;   /* 0 UDP, 1 TCP */
  uint8_t byRes[4];
  uint64_t qwReserved;
  uint32_t dwStartDelay;
  uint32_t dwPacketBufNum;
} tagSYRVEXPreviewInfo;

typedef struct tagSYRVEXVideoChlDetailInfo {
  uint32_t dwChlIndex;
  uint32_t bIsIPC;
  char szChlName[64];
  uint32_t dwStatus; /* 1 = online */
  uint32_t dwStreamNum;
  uint32_t dwCameraType;
  char szIPAddr[64];
} tagSYRVEXVideoChlDetailInfo;

typedef struct tagSYRVEXVideoChlList {
  uint32_t dwSize;
  tagSYRVEXVideoChlDetailInfo* pstVideoChlList; /* allocated by the SDK, freed by the caller */
} tagSYRVEXVideoChlList;

typedef struct tagSYRVEXFindCond {
  uint32_t dwChannelID;
  uint32_t dwFileType;
  tagSYRVEXTime stBeginTime;
  tagSYRVEXTime stEndTime;
  uint32_t dwStreamType;
  uint8_t byRes1[4];
  /* Seconds since 1970; used in place of the two times when both are set. */
  uint64_t qwBeginSec;
  uint64_t qwEndSec;
  uint8_t byRes2[88];
} tagSYRVEXFindCond;

typedef struct tagSYRVEXFindData {
  char szFileName[64];
  tagSYRVEXTime stBeginTime;
  tagSYRVEXTime stEndTime;
  uint8_t byFileType;
  uint8_t byRes1[7];
  uint64_t qwBegin;
  uint64_t qwEnd;
  uint8_t byRes2[160];
} tagSYRVEXFindData;

typedef struct tagSYRVEXPlayBackCond {
  tagSYRVEXTime stBeginTime;
  tagSYRVEXTime stEndTime;
  uint32_t dwChannelID;
  uint32_t dwStreamType;
  uint8_t byRes[80];
  uint32_t dwStartDelay;
  uint32_t dwPacketBufNum;
} tagSYRVEXPlayBackCond;

typedef struct tagSYRVEXStreamDiag {
  uint32_t dwBitRate;
  uint32_t dwLost1;
  uint32_t dwLost2;
} tagSYRVEXStreamDiag;

typedef struct tagSYRVEXNetworkDiag {
  uint32_t dwPacketSize;
  uint32_t dwPacketNum;
  uint32_t dwDuration;
  char szURL[256];
} tagSYRVEXNetworkDiag;

typedef struct tagSYRVEXAlarmLogCond {
  uint32_t dwMainType;
  uint32_t dwSubType;
  tagSYRVEXTime stBeginTime;
  tagSYRVEXTime stEndTime;
  uint8_t byRes[16];
} tagSYRVEXAlarmLogCond;

typedef struct tagSYRVEXAlarmLogInfo {
  tagSYRVEXTime stTime;
  uint8_t byRes[8];
  uint32_t dwMainType;
  uint32_t dwSubType;
  uint32_t dwChannelID;
  char szUserName[20];
  char szUserAddr[64];
} tagSYRVEXAlarmLogInfo;

typedef struct tagSYRVEXResCode {
  uint8_t deviceType;
  uint8_t deviceIndex;
  uint8_t chlIndex;
  uint8_t reserved;
  uint8_t resType;
  uint8_t slotID;
  uint8_t portID;
  uint8_t chlID;
} tagSYRVEXResCode;

typedef struct tagSYRVEXAlarmOutInfo {
  uint8_t byRes1[24];
  tagSYRVEXResCode stResCode;
  uint8_t byRes2[4];
  uint32_t bIsActive;
} tagSYRVEXAlarmOutInfo;

typedef struct tagSYRVEXAlarmOutList {
  uint32_t dwSize;
  tagSYRVEXAlarmOutInfo astAlarmOut[256];
} tagSYRVEXAlarmOutList;

typedef struct tagSYRVEXStreamCfg {
  uint8_t byIndex;
  uint8_t byEnable;
  uint8_t byCodeType;
  uint8_t byCodeMode;
  int32_t iImageQuality;
  int32_t iSmoothLevel;
  int32_t iFrameRate;
  int32_t iBitRate;
  int32_t iGopSize;
  int32_t iWidth;
  int32_t iHeight;
  int32_t iVinWidth;
  int32_t iVinHeight;
  int32_t iVinFrameRate;
} tagSYRVEXStreamCfg;

typedef struct tagSYRVEXVideoCfg {
  int32_t iVinWidth;
  int32_t iVinHeight;
  int32_t iVinFrameRate;
  int32_t iStreamCnt; /* 0..5 */
  tagSYRVEXStreamCfg astStreamInfo[5];
} tagSYRVEXVideoCfg;

typedef struct tagSYRVEXDevHttpAddr {
  char szIPAddr[64];
  uint32_t dwPort;
  uint32_t dwLoginHandle;
} tagSYRVEXDevHttpAddr;

typedef struct tagSYRVEXAlarmInfo {
  uint64_t qwAlarmTime;
  uint32_t dwAlarmType;
  uint8_t byRes[4];
} tagSYRVEXAlarmInfo;

/* One reassembled video frame (Annex B with 4-byte start codes, or JPEG). */
typedef struct XP_PARSE_VIDEO_DATA_S {
  uint8_t* pucData;
  uint32_t ulDataLen;
  uint32_t ulFrameAttr;    /* 0 key frame, 1 other */
  uint32_t ulVideoFormat;  /* 2 H.264, 3 JPEG, 4 H.265 */
  uint32_t aulReserved[2];
  uint64_t ullTimeStamp;   /* RTP (90 kHz) or TS time stamp */
  uint32_t ulFrameRate;    /* 0 while unknown */
} XP_PARSE_VIDEO_DATA_S;

/* One decoded I420 picture. */
typedef struct XP_PICTURE_DATA_S {
  uint8_t* apucData[4];
  uint32_t aulLineSize[4];
  uint32_t ulHeight;
  uint32_t ulWidth;
  uint64_t aullReserved[2];
} XP_PICTURE_DATA_S;

/* One decoded audio frame: 16-bit mono PCM. */
typedef struct XP_WAVE_DATA_S {
  uint8_t* pucData;
  uint32_t ulDataLen;
  uint32_t ulSampleRate;  /* 0 G.711 (8000 Hz), 3 pass-through PCM */
} XP_WAVE_DATA_S;


/* Live callbacks: every call comes with the stream handle that
 * SYRVEX_RealPlay returned, on a play-port thread; only the raw data of an
 * RTSP stream over TCP comes on the RTSP client's receive thread, outside
 * any lock of the SDK. Raw data: stream type 0 MPEG-TS, 3 RTP; the user
 * word given at registration. */
typedef int32_t (*SYRVEX_SourceMediaDataCB)(int32_t lPlayHandle, uint8_t* pucData, uint32_t dwLen,
                                            uint32_t dwStreamType, void* pUser, void* pReserved);
typedef int32_t (*SYRVEX_ParseVideoDataCB)(int32_t lPlayHandle, XP_PARSE_VIDEO_DATA_S* pstData, uint32_t dwUser,
                                           uint32_t dwReserved);
typedef int32_t (*SYRVEX_DecodeVideoMediaDataCB)(int32_t lPlayHandle, XP_PICTURE_DATA_S* pstPicture,
                                                 uint32_t dwUser, uint32_t dwReserved);
typedef int32_t (*SYRVEX_DecodeAudioMediaDataCB)(int32_t lPlayHandle, XP_WAVE_DATA_S* pstWave, uint32_t dwUser,
                                                 uint32_t dwReserved);

/* (exception type, lUserID, handle, user word). */
typedef void (*SYRVEX_ExceptionCB)(int32_t lType, int32_t lUserID, int32_t lHandle, void* pUser);
/* (lUserID, channel, alarm information, length 16). */
typedef void (*SYRVEX_AlarmMessCB)(int32_t lUserID, int32_t lChannel, tagSYRVEXAlarmInfo* pstAlarm,
                                   uint32_t dwBufLen);

/* The last failure code; 13 before initialisation. */
uint32_t SYRVEX_GetLastError(void);
/* 1 stored; 0 null callback (last error 5) or no context. */
int32_t SYRVEX_SetExceptionCallBack(int32_t lReserved, void* pReserved, SYRVEX_ExceptionCB pfnCallBack,
                                    void* pUser);
int32_t SYRVEX_SetAlarmCallBack(SYRVEX_AlarmMessCB pfnCallBack);

/* Brings the SDK up once per process: play ports, worker pool, receive
 * thread, SOAP side, keep-alive thread. 1; 0 with the reason in the last
 * error (14 when it runs already). A failed call undoes what it started. */
int32_t SYRVEX_Init(void);

/* Login by address and the device's HTTP port, or by "name/server" with port
 * 0 through a DDNS server. lUserID, or -1 with the last error. */
int32_t SYRVEX_Login(const char* pcAddr, uint16_t wPort, const char* pcUserName, const char* pcPassword,
                     tagSYRVEXDeviceInfo* pstDevInfo);
/* Login to a device of a cloud account (LAN, forwarded ports, tunnel). The
 * password field is lower-cased in place. lUserID or -1. */
int32_t SYRVEX_LoginCloud(tagSYRVEXCloudLoginInfo* pstCloudInfo, tagSYRVEXDeviceInfo* pstDevInfo);
/* Stops the user's live views, talks, playbacks and searches, then ends the
 * session. 1 or 0. */
int32_t SYRVEX_Logout(int32_t lUserID);

/* Live view: the stream handle, or -1 with the last error. */
int32_t SYRVEX_RealPlay(int32_t lUserID, tagSYRVEXPreviewInfo* pstPreviewInfo,
                        SYRVEX_SourceMediaDataCB pfnSourceMediaDataCB, void* pUser);
int32_t SYRVEX_StopRealPlay(int32_t lPlayHandle);
/* A null callback stops that delivery. 1 or 0. */
int32_t SYRVEX_SetSourceMediaDataCB(int32_t lPlayHandle, SYRVEX_SourceMediaDataCB pfnCallBack, int32_t lUser);
int32_t SYRVEX_SetParseVideoDataCB(int32_t lPlayHandle, SYRVEX_ParseVideoDataCB pfnCallBack, int32_t lUser);
int32_t SYRVEX_SetDecodeVideoMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeVideoMediaDataCB pfnCallBack,
                                         int32_t lUser);
int32_t SYRVEX_SetDecodeAudioMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeAudioMediaDataCB pfnCallBack,
                                         int32_t lUser);
/* Bit rate and packet-loss figures of a live view's play port. 1 or 0. */
int32_t SYRVEX_GetStreamDiagnosis(int32_t lPlayHandle, tagSYRVEXStreamDiag* pstDiag);

/* Control and configuration of a logged-in device: 1, or 0 with the last
 * error (8: the operation exists for recorders only). */
int32_t SYRVEX_PTZControl(int32_t lUserID, int32_t lChannel, int32_t lCommand, int32_t lStop, int32_t lSpeed);
int32_t SYRVEX_PTZPreset(int32_t lUserID, int32_t lChannel, int32_t lPresetCmd, int32_t lPresetIndex);
int32_t SYRVEX_BindAlarmNotify(int32_t lUserID);
int32_t SYRVEX_UnbindAlarmNotify(int32_t lUserID);
/* The channel array is the SDK's allocation; the caller frees it (free())
 * when dwSize is above 0. */
int32_t SYRVEX_QueryVideoChlDetailList(int32_t lUserID, tagSYRVEXVideoChlList* pstList);
/* Paging {count wanted, start position}; out {records written, the device's
 * total}; pstLogs has room for the count wanted. */
int32_t SYRVEX_FindLog(int32_t lUserID, tagSYRVEXAlarmLogCond* pstCond, uint32_t* pu32Paging, uint32_t* pu32Out,
                       tagSYRVEXAlarmLogInfo* pstLogs);
int32_t SYRVEX_GetStreamCap(int32_t lUserID, int32_t lChannel, int32_t* plCap);
int32_t SYRVEX_GetStreamCfg(int32_t lUserID, int32_t lChannel, tagSYRVEXVideoCfg* pstCfg);
int32_t SYRVEX_SetStreamCfg(int32_t lUserID, int32_t lChannel, tagSYRVEXVideoCfg* pstCfg);
int32_t SYRVEX_GetAlarmOutTrigger(int32_t lUserID, tagSYRVEXAlarmOutList* pstList);
/* lState 1 switches the output on. */
int32_t SYRVEX_SetAlarmOutTrigger(int32_t lUserID, tagSYRVEXResCode* pstResCode, int32_t lState);
int32_t SYRVEX_GetDeviceHttpAddr(int32_t lUserID, tagSYRVEXDevHttpAddr* pstAddr);
/* Asks a recorder to check for new firmware and, when there is some, to
 * download and install it in the background: 1 when the upgrade started
 * (or one runs already); 0 with 701 (newest already), 702 (the check
 * failed) or 8 (cameras). */
int32_t SYRVEX_UpgradeDevice(int32_t lUserID);
/* Orders the device to test its network path (packets of a size, a count,
 * a duration, towards the URL). 1; 0 with 8 when the device does not
 * support it, 18 for other failures. */
int32_t SYRVEX_SetNetworkDiag(int32_t lUserID, tagSYRVEXNetworkDiag* pstDiag);
/* Recording search of a recorder's channel between two times: the find
 * handle (500000001..600000000), or -1 with the last error. The search keeps
 * every recording found (at most 2000) until its user logs out. */
int32_t SYRVEX_FindFile(int32_t lUserID, tagSYRVEXFindCond* pstFindCond);
/* 1 and the next recording in the device's order; 0 when none is left (last
 * error 4) or on error. */
int32_t SYRVEX_FindNextFile(int32_t lFindHandle, tagSYRVEXFindData* pstFindData);

/* Playback of a time range of a channel searched before (253 without a
 * search): the playback handle (300000001..400000000), or -1. */
int32_t SYRVEX_PlayBackByTime(int32_t lUserID, tagSYRVEXPlayBackCond* pstPlayBackCond);
/* Ends the playback and frees its play port whatever the device answers:
 * 1; 0 when the device refused the stop (the reason in the last error) or
 * the handle is unknown (251). */
int32_t SYRVEX_StopPlayBack(int32_t lPlayHandle);
/* Playback control, by command:
 *   0 play from the playback's begin plus a u32 offset in seconds (input)
 *   1 pause, 2 resume
 *   3 current play time: tagSYRVEXTime in the output, output length 24
 *   4 seek to the tagSYRVEXTime of the input
 *   5 speed code: u32 in the output, output length 4
 *   6 set the speed code given as the input's first u32
 * (speed codes 7 1/4X, 8 1/2X, 9 1X, 10 2X, 11 4X, 12 8X, 13 16X). The input
 * length is not read; a missing input gives 4. 1 or 0. */
int32_t SYRVEX_PlayBackControl(int32_t lPlayHandle, int32_t lCommand, void* pInBuf, int32_t lInLen, void* pOutBuf,
                               uint32_t* pdwOutLen);
/* The live callback types, called with the playback handle. 1 or 0. */
int32_t SYRVEX_SetPlayBackParseVideoDataCB(int32_t lPlayHandle, SYRVEX_ParseVideoDataCB pfnCallBack, int32_t lUser);
int32_t SYRVEX_SetPlayBackDecodeVideoMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeVideoMediaDataCB pfnCallBack,
                                                 int32_t lUser);
int32_t SYRVEX_SetPlayBackDecodeAudioMediaDataCB(int32_t lPlayHandle, SYRVEX_DecodeAudioMediaDataCB pfnCallBack,
                                                 int32_t lUser);

/* The cloud service's base URL (63 characters kept): 0, or -1. Works before
 * SYRVEX_Init. */
int32_t SYRVEX_SetCloudServer(const char* pcUrl);

#ifdef __cplusplus
}
#endif

#endif
