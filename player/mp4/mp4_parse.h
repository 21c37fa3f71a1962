/* MP4 reader for file play ports: reads the boxes of an MP4 file, builds one
 * sample index over all tracks, hands out samples one at a time (video as
 * Annex-B with the parameter sets in front of key frames), seeks by whole
 * seconds to the next key frame and reports duration, frame rate and play
 * time. Everything read from the file is checked against the box it lies in,
 * the file and the caller's buffer. */
#ifndef PELORA_PLAYER_MP4_MP4_PARSE_H
#define PELORA_PLAYER_MP4_MP4_PARSE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define MP4_OK 0
#define MP4_ERR_CORRUPT 1       /* no sample at a seek target; sample too big or malformed */
#define MP4_ERR_PARAM 2         /* missing context or argument */
#define MP4_ERR_FILE_END 263    /* sample index exhausted */
#define MP4_ERR_SHORT_READ 265  /* the file ended inside a sample */

/* Frame buffer size the file source hands in. */
#define MP4_FRAME_BUFFER_SIZE (2u * 1024u * 1024u)

/* Requests of MP4_GetOneFrameData. */
#define MP4_REQ_ANY 0
#define MP4_REQ_KEY 1
#define MP4_REQ_VIDEO 2

typedef struct Mp4info Mp4info;

/* One sample of any track, in file order. */
typedef struct {
  uint64_t offset;
  uint32_t size;
  int32_t track;          /* index into the track list */
  int32_t key;            /* 1: video sample listed as sync sample */
  uint32_t sample_number; /* 0-based within its track */
  int32_t chunk_index;    /* chunk this sample begins, or -1 */
  uint64_t timestamp;     /* 90 kHz */
} MP4_SAMPLE_S;

typedef struct {
  uint32_t reserved[2];
  uint32_t frame_rate;
  uint32_t duration; /* seconds */
} MP4_FILE_INFO_S;

typedef struct {
  unsigned char* data;  /* caller's buffer */
  uint32_t length;
  uint32_t frame_type;  /* 3 H.264, 8 H.265, 1 any other track */
  uint32_t frame_attr;  /* 0 key frame or non-video, 1 other video */
  uint64_t timestamp;   /* 90 kHz */
  uint32_t capacity;    /* bytes at data; 0 means MP4_FRAME_BUFFER_SIZE */
} MP4_FRAME_DATA_S;

/* 1 when bytes 4..7 are "ftyp"; the position is left at 0. */
int MP4_IsMp4File(FILE* file);
/* Reads the boxes and builds the sample index. NULL only without memory or
 * file; an unusable file gives a context without video track or samples. */
Mp4info* MP4_CreateMp4Parser(FILE* file);
void MP4_DestroyMp4Parser(Mp4info* info);
uint32_t MP4_GetMp4Info(Mp4info* info, MP4_FILE_INFO_S* out);
/* The video track's display matrix (tkhd: a, b, u, c, d, v, x, y, w; a..d,
 * x and y in 16.16, u, v and w in 2.30), which turns a recording made on a
 * turned camera upright. MP4_ERR_PARAM without a video track. */
uint32_t MP4_GetVideoMatrix(const Mp4info* info, int32_t matrix[9]);
uint32_t MP4_GetOneFrameData(FILE* file, Mp4info* info, uint32_t request, MP4_FRAME_DATA_S* frame);
uint32_t MP4_SetPlayTime(FILE* file, Mp4info* info, uint32_t seconds);
uint32_t MP4_GetCurSampleIndex(Mp4info* info, uint32_t* seconds);

#ifdef __cplusplus
}
#endif

#endif
