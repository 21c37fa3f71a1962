/* H.265 decoder kit stand-in: create, decode frame, delete and version, with
 * the return codes the codec glue relies on. FFmpeg's HEVC decoder does the
 * work. Pictures come out as 8-bit 4:2:0 planes. */
#ifndef PELORA_PLATFORM_H265_IHW265D_H
#define PELORA_PLATFORM_H265_IHW265D_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t IHW265D_RET;

#define IHW265D_OK 0u
#define IHW265D_NEED_MORE_BITS 1u          /* no picture came out of this input */
#define IHW265D_ERR_MAX_WIDTH 0xF0402001u  /* max width out of 8..8192, or a wider picture */
#define IHW265D_ERR_MAX_HEIGHT 0xF0402002u /* max height out of 8..8192, or a higher picture */
#define IHW265D_ERR_PARAM 0xF0401000u      /* NULL or out-of-range argument */
#define IHW265D_ERR_MEMORY 0xF0401001u     /* allocation failed */
#define IHW265D_ERR_DECODE 0xF0403000u     /* bit stream error */

#define IHW265D_MIN_SIZE 8
#define IHW265D_MAX_SIZE 8192

typedef void* (*IHW265D_MALLOC_FXN)(uint32_t channel_id, uint32_t size);
typedef void (*IHW265D_FREE_FXN)(uint32_t channel_id, void* ptr);
typedef void (*IHW265D_LOG_FXN)(uint32_t channel_id, uint32_t level, const char* text);

typedef struct IHW265D_INIT_PARAM {
  uint32_t uiChannelID;
  int32_t iMaxWidth;        /* 8..8192 */
  int32_t iMaxHeight;       /* 8..8192 */
  int32_t iMaxRefNum;       /* 0..15 */
  int32_t eThreadType;      /* 0 one thread, 1 several */
  int32_t eOutputOrder;     /* 0 display order */
  uint64_t ulReserved;
  IHW265D_MALLOC_FXN MallocFxn;
  IHW265D_FREE_FXN FreeFxn;
  IHW265D_LOG_FXN LogFxn;   /* may be NULL */
} IHW265D_INIT_PARAM;

typedef struct IHW265D_INARGS {
  const unsigned char* pStream; /* one access unit, Annex B; length 0 drains delayed pictures */
  uint32_t uiStreamLen;
  uint64_t uiTimeStamp;
  uint64_t ulReserved;
} IHW265D_INARGS;

/* Planes belong to the decoder until the next call on the same handle. */
typedef struct IHW265D_OUTARGS {
  uint32_t uiDecWidth;
  uint32_t uiDecHeight;
  uint32_t uiYStride;
  uint32_t uiUVStride;
  unsigned char* pucOutY;
  unsigned char* pucOutU;
  unsigned char* pucOutV;
  uint64_t uiTimeStamp;
} IHW265D_OUTARGS;

typedef struct IHW265D_VERSION {
  uint32_t uiVersion;
  char cReleaseTime[64];
} IHW265D_VERSION;

typedef struct IHW265D_DECODER IHW265D_DECODER;
typedef IHW265D_DECODER* IHW265D_HANDLE;

IHW265D_RET IHW265D_GetVersion(IHW265D_VERSION* version);
IHW265D_RET IHW265D_Create(IHW265D_HANDLE* handle, const IHW265D_INIT_PARAM* param);
IHW265D_RET IHW265D_DecodeFrame(IHW265D_HANDLE handle, const IHW265D_INARGS* in, IHW265D_OUTARGS* out);
IHW265D_RET IHW265D_Delete(IHW265D_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
