/* H.264 decoder wrapper over libavcodec with frame threads. Shared with the
 * device SDK's decoding glue. */
#ifndef PELORA_PLAYER_CODEC_H264_DEC_H
#define PELORA_PLAYER_CODEC_H264_DEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define H264_DEC_ERR_PARAM (-2)
#define H264_DEC_ERR_DECODE (-3)

/* The caller's decode record. */
typedef struct H264_DEC_IO_S {
  unsigned char* pucData; /* one access unit, Annex B; length 0 asks for a delayed picture */
  uint32_t uiLen;
  int32_t iWidth;
  int32_t iHeight;
  int32_t iPicState;      /* 1 a picture was produced, -1 none */
  int32_t iNewPic;        /* 1 when the picture came from this call */
} H264_DEC_IO_S;

/* Y, U, V planes (4:2:0, 8 bit) owned by the decoder, valid until the next
 * dec_h264_main on the same handle. */
typedef struct H264_PICTURE_S {
  unsigned char* apucPlane[4];
  int32_t aiStride[4];
} H264_PICTURE_S;

typedef struct H264_DEC_HANDLE_S H264_DEC_HANDLE_S;

/* Process-wide in-use flag: set to 1 when 0; returns the flag given. */
int dec_h264_global_init(int flag);
/* Decrements the flag when above 0; returns the value given. */
int dec_h264_global_exit(int value);
/* Current value of the in-use flag. */
int dec_h264_global_flag(void);

/* n frame threads (2 when n is 0). NULL on failure. */
H264_DEC_HANDLE_S* dec_h264_init(uint32_t n);
/* Bytes consumed (>= 0), -2 invalid argument, -3 decoding error. */
int dec_h264_main(H264_DEC_HANDLE_S* h, H264_DEC_IO_S* io, H264_PICTURE_S* pic);
/* 0, or -2 for NULL. */
int dec_h264_destroy(H264_DEC_HANDLE_S* h);

#ifdef __cplusplus
}
#endif

#endif
