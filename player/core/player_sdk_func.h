/* Stream player: the public interface. A caller allocates a play port
 * (0..255), attaches one source (a network stream received by the library,
 * an input stream fed packet by packet, or a media file), registers the
 * callbacks it wants and later closes and frees the port.
 *
 * Functions return 1 on success and 0 on failure; the failure code is kept as
 * the calling thread's last error (SNPlayer_GetLastError). */
#ifndef PELORA_PLAYER_CORE_PLAYER_SDK_FUNC_H
#define PELORA_PLAYER_CORE_PLAYER_SDK_FUNC_H

#include <stdint.h>

#include "player/base/player_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t SN_PORT;

#define SN_PLAYER_MAX_PORTS 256
#define SN_PLAYER_VERSION "2.1.0001"

/* Last-error codes. */
#define SN_ERR_NO_STREAM_TIME 1
#define SN_ERR_INVALID_PARAM 2
#define SN_ERR_NO_MEMORY 3
#define SN_ERR_SOCKET 4
#define SN_ERR_RECV 5
#define SN_ERR_PEER_CLOSED 6
#define SN_ERR_NOT_SUPPORTED 7 /* needs a file port / no microphone control / not available */
#define SN_ERR_THREAD 8
#define SN_ERR_INIT 257
#define SN_ERR_INVALID_PORT 259
#define SN_ERR_QUEUE_FULL 260
#define SN_ERR_QUEUE_EMPTY 261
#define SN_ERR_END_OF_FILE 263
#define SN_ERR_UNKNOWN_STREAM 524

/* Stream types of the source-data callback. */
#define SN_STREAM_TS 0
#define SN_STREAM_RTP 3

/* Transports of SNPlayer_OpenNetStream. */
#define SN_TRANSPORT_UDP 0
#define SN_TRANSPORT_TCP 1

/* One reassembled video frame, before decoding. */
typedef struct {
  const uint8_t* data; /* Annex-B for H.264/H.265, a whole JPEG for MJPEG */
  uint32_t length;
  uint32_t frame_attr; /* 0 key frame (H.264/H.265); 0xFFFFFFFF a JPEG that came in one packet */
  uint32_t video_format; /* 2 H.264, 3 MJPEG, 4 H.265 */
  uint32_t reserved1;
  uint32_t reserved2;
  uint64_t timestamp; /* 90 kHz, as the source delivered it */
} SN_PARSE_VIDEO_DATA_S;

/* One decoded picture, planar YUV 4:2:0. */
typedef struct {
  const uint8_t* plane[4]; /* Y, U, V; the fourth unused */
  uint32_t linesize[4];
  uint32_t height;
  uint32_t width;
  uint64_t reserved1;
  uint64_t reserved2;
} SN_PICTURE_DATA_S;

/* One block of decoded audio: 16-bit PCM. */
typedef struct {
  const uint8_t* data;
  uint32_t length;
  uint32_t sample_rate_code; /* 8000 Hz 0, 16000 1, 44100 2, 11025 3, other 4 */
} SN_WAVE_DATA_S;

/* Callbacks run on library threads; their return values are ignored and the
 * last argument is always 0. Records and the data they point to are valid
 * during the call only. The source-data callback of an input stream runs on
 * the feeding thread, outside the port's lock: it may call any function of
 * its port. On the port's own threads a close of the port fails (error 8);
 * a free there stops every callback of the port at once and the library
 * completes it once the calling thread has left the port. */
typedef int (*SN_SOURCE_MEDIA_DATA_CB)(SN_PORT port, const uint8_t* packet, uint32_t length, uint32_t stream_type,
                                       void* user, uint32_t reserved);
typedef int (*SN_PARSE_VIDEO_DATA_CB)(SN_PORT port, SN_PARSE_VIDEO_DATA_S* frame, void* user, uint32_t reserved);
typedef int (*SN_DECODE_VIDEO_DATA_CB)(SN_PORT port, SN_PICTURE_DATA_S* picture, void* user, uint32_t reserved);
typedef int (*SN_DECODE_AUDIO_DATA_CB)(SN_PORT port, SN_WAVE_DATA_S* wave, void* user, uint32_t reserved);

int SNPlayer_Init(void);
int SNPlayer_AllocPort(SN_PORT* port);
void SNPlayer_FreePort(SN_PORT port);
int SNPlayer_SetPacketBuffer(SN_PORT port, uint32_t buffer_packets, uint32_t delay_render_ms);
int SNPlayer_OpenNetStream(SN_PORT port, const char* local_ip, uint16_t local_port, const char* remote_ip,
                           uint16_t remote_port, uint32_t transport);
int SNPlayer_CloseNetStream(SN_PORT port);
int SNPlayer_OpenInputStream(SN_PORT port, const uint8_t* data, uint32_t length);
int SNPlayer_InputMediaData(SN_PORT port, const uint8_t* data, uint32_t length);
int SNPlayer_CloseInputStream(SN_PORT port);
int SNPlayer_StartPlay(SN_PORT port, void* window);
int SNPlayer_StopPlay(SN_PORT port, void* window);
int SNPlayer_SetSourceMediaDataCB(SN_PORT port, SN_SOURCE_MEDIA_DATA_CB cb, uint32_t continue_flag, void* user);
int SNPlayer_SetParseVideoDataCB(SN_PORT port, SN_PARSE_VIDEO_DATA_CB cb, uint32_t continue_flag, void* user);
int SNPlayer_SetDecodeVideoMediaDataCB(SN_PORT port, SN_DECODE_VIDEO_DATA_CB cb, uint32_t continue_flag, void* user);
int SNPlayer_SetDecodeAudioMediaDataCB(SN_PORT port, SN_DECODE_AUDIO_DATA_CB cb, uint32_t continue_flag, void* user);
int SNPlayer_CloseSound(SN_PORT port);
int SNPlayer_GetFrameRate(SN_PORT port, uint32_t* fps);
int SNPlayer_GetBitRate(SN_PORT port, uint32_t* bps);
int SNPlayer_GetLostPacketRate(SN_PORT port, uint32_t* total, uint32_t* lost);
int SNPlayer_OpenMediaFile(SN_PORT port, const char* file_name);
int SNPlayer_CloseMediaFile(SN_PORT port);
int SNPlayer_StopRecord(SN_PORT port);
int SNPlayer_CloseVoiceSvc(SN_PORT port);
int SNPlayer_GetPlayTime(SN_PORT port, uint32_t* seconds);
int SNPlayer_SetPictureFluency(SN_PORT port, uint32_t on);
int SNPlayer_PausePlay(SN_PORT port, uint32_t pause);
int SNPlayer_SpeedPlay(SN_PORT port, uint32_t speed);
int SNPlayer_GetFileTime(SN_PORT port, uint32_t* seconds);
int SNPlayer_SetPlayedTime(SN_PORT port, int32_t seconds);
int SNPlayer_SetMicQuietStatus(SN_PORT port, uint32_t quiet);
uint32_t SNPlayer_GetLastError(void);
int SNPlayer_SetWriteLogCB(SN_WRITE_LOG_CB cb);

#ifdef __cplusplus
}
#endif

#endif
