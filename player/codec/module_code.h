/* Codec glue: one way for the play ports to create, run and release a
 * decoder per frame type (H.264, MJPEG, H.265, G.711). */
#ifndef PELORA_PLAYER_CODEC_MODULE_CODE_H
#define PELORA_PLAYER_CODEC_MODULE_CODE_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define CODE_OK 0u
#define CODE_ERR_H265 1u
#define CODE_ERR_PARAM 2u
#define CODE_ERR_MEMORY 3u
#define CODE_ERR_NO_DECODER 7u   /* audio types 1, 2, 7 */
#define CODE_ERR_OPEN 527u
#define CODE_ERR_DECODE 528u
#define CODE_ERR_H265_NO_PICTURE 534u
#define CODE_ERR_H264_NO_PICTURE 538u

#define CODE_MODE_DECODE 1u
#define CODE_FRAME_TYPE_EMPTY 9
#define CODE_G711_PCM_BUF_SIZE 6000u
#define CODE_G711_MAX_FRAME 1500u
#define CODE_H265_DEFAULT_MAX 3840

/* One decoder slot of a port. */
typedef struct CODEC_S {
  uint64_t ulMode;        /* 1 decoder */
  int64_t lFrameType;     /* type the decoder was made for; -1 failed; 9 empty */
  void* pDecoder;         /* H.264 wrapper, MJPEG wrapper or H.265 kit handle */
  void* pWork;            /* H264_DEC_IO_S, DSP_JPEG_PICTURE_S with its buffer, or the PCM buffer */
  uint32_t ulWorkSize;    /* G.711: buffer size at creation, then the last PCM length */
  uint32_t ulJpegWidth;   /* size the MJPEG picture buffer was made for */
  uint32_t ulJpegHeight;
  uint32_t ulH265Channel; /* channel id of the H.265 decoder */
} CODEC_S;

/* Decoder output of a port (one for video, one for audio). The port
 * initialises the mutex; decoders hold it while they fill the record. */
typedef struct DECODED_FRAME_S {
  unsigned char* apucData[3]; /* Y, U, V; audio: PCM in [0] */
  int32_t aiStride[3];        /* audio: PCM length in bytes in [0] */
  int32_t iWidth;
  int32_t iHeight;
  pthread_mutex_t stMutex;
  uint32_t ulSampleRate;
  uint32_t ulChannels;
  uint32_t ulBitsPerSample;
} DECODED_FRAME_S;

/* A frame to decode. */
typedef struct CODE_FRAME_S {
  unsigned char* pucData;
  uint32_t ulLen;
  uint32_t ulAttr;
} CODE_FRAME_S;

/* Once at player start-up. */
void CODE_Init(int flag);
/* mode 1; frame is read for H.265 only (may be NULL otherwise).
 * 0, 1, 2, 3, 7 or 527; the record's frame type is -1 on failure. */
uint32_t CODE_CreateCode(uint32_t mode, int32_t frame_type, const CODE_FRAME_S* frame, CODEC_S* codec);
/* 0, 1, 2, 3, 7, 528, 534 or 538. */
uint32_t CODE_Decoder(CODEC_S* codec, const CODE_FRAME_S* frame, DECODED_FRAME_S* out);
/* Releases the decoder; the record is cleared with frame type 9. */
void CODE_DestroyCode(CODEC_S* codec);
/* Allocation functions handed to the H.265 kit. */
void* CODE_H265Malloc(uint32_t channel_id, uint32_t size);
void CODE_H265Free(uint32_t channel_id, void* ptr);

#ifdef __cplusplus
}
#endif

#endif
