/* MJPEG decoder wrapper over libavcodec: any baseline JPEG into a 4:2:0
 * picture (video-range luma) in a caller-provided buffer. */
#ifndef PELORA_PLAYER_CODEC_JPEG_DEC_H
#define PELORA_PLAYER_CODEC_JPEG_DEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_JPEG_OK 0
#define DSP_JPEG_ERR_DECODE 2001
#define DSP_JPEG_ERR_PARAM 2002
#define DSP_JPEG_ERR_FORMAT 2006
#define DSP_JPEG_ERR_NULL 3002

typedef struct DSP_JPEG_PICTURE_S {
  unsigned char* apucPlane[4]; /* Y, U, V from the caller; the fourth stays empty */
  uint64_t aulStride[4];       /* Y stride from the caller; all filled on return */
  uint64_t ulWidth;
  uint64_t ulHeight;
} DSP_JPEG_PICTURE_S;

typedef struct DSP_JPEG_HANDLE_S DSP_JPEG_HANDLE_S;

DSP_JPEG_HANDLE_S* DSP_JpegDecInit(void);
/* Header-only: width and height from the frame header, no picture.
 * Otherwise the caller's Y buffer holds Y stride x height bytes (stride >=
 * width) and U, V at least (width/2) x (height/2) each. 0, 2001, 2002, 2006. */
int DSP_JpegDecode(DSP_JPEG_HANDLE_S* h, const unsigned char* data, uint32_t len, DSP_JPEG_PICTURE_S* pic,
                   int header_only);
/* 0, or 2002 for a missing handle. */
int DSP_JpegDecDestroy(DSP_JPEG_HANDLE_S* h);
/* Full-range luma (0..255) to video range (16..235); in place allowed. 0 or 3002. */
int DSP_JpegLumaToVideoRange(const unsigned char* src, uint32_t width, uint32_t height, uint32_t src_stride,
                             unsigned char* dst, uint32_t dst_stride);

#ifdef __cplusplus
}
#endif

#endif
