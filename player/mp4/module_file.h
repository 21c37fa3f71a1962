/* File source of file play ports: opens an MP4 or MPEG-TS file, learns its
 * duration and frame rate, hands out one frame at a time, seeks by whole
 * seconds (MP4 through the sample index, TS by PCR bisection) and reports
 * the play time. Also the player's file open/read/folder helpers. */
#ifndef PELORA_PLAYER_MP4_MODULE_FILE_H
#define PELORA_PLAYER_MP4_MODULE_FILE_H

#include <stdint.h>
#include <stdio.h>

#include "player/mp4/mp4_parse.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (besides 0). */
#define FILE_ERR_GENERIC 1    /* TS packet without sync; file length 0; no sync in a bisection step; no sample at an MP4 seek target */
#define FILE_ERR_PARAM 2      /* bad arguments; missing MP4 parser */
#define FILE_ERR_NOMEM 3
#define FILE_ERR_FORMAT 7     /* neither MP4 nor MPEG-TS */
#define FILE_ERR_NOT_FOUND 13 /* "rb" open found no file */
#define FILE_ERR_OPEN 262
#define FILE_ERR_END 263      /* end of file: not an error for the caller */
#define FILE_ERR_SHORT 265    /* short TS read, or a PCR scan met a packet without sync */

#define FILE_BUFFER_SIZE 0x200000u /* frame buffer and TS packet buffer */

/* Frame control values (the play port's reading mode). */
#define FILE_CTRL_PAUSE 0
#define FILE_CTRL_NORMAL 1
#define FILE_CTRL_FAST 4

struct TS_PARSE_INFO_S;

/* One per file play port; zeroed when closed. */
typedef struct FILE_PARSER_S {
  FILE* file;
  uint64_t pcr_base;     /* first PCR of a TS file (90 kHz); 0 for MP4 */
  uint32_t duration;     /* seconds */
  uint16_t pcr_pid;      /* TS */
  int64_t file_length;   /* TS */
  uint32_t frame_rate;   /* MP4 from the parser; TS from the first PCR interval */
  Mp4info* mp4;          /* MP4 only */
  unsigned char* frame_buf;
  uint32_t gathered;     /* TS: bytes of the run being read */
  unsigned char* packet_buf;
  struct TS_PARSE_INFO_S* ts; /* TS demux state, zeroed at open */
} FILE_PARSER_S;

typedef struct FILE_FRAME_S {
  unsigned char* data;   /* points into the parser's frame buffer */
  uint32_t length;
  uint32_t frame_type;   /* player stream type: 3 H.264, 8 H.265, 4 MJPEG, audio kinds, 6 private */
  uint32_t frame_attr;   /* 0 key frame or audio, 1 other video, 0xFFFFFFFF private (TS) */
  uint64_t timestamp;    /* 90 kHz; the last PCR for TS */
} FILE_FRAME_S;

uint32_t File_CreateFileParser(const char* path, FILE_PARSER_S* parser);
void File_DestroyFileParser(FILE_PARSER_S* parser);
uint32_t File_GetFileProperty(FILE_PARSER_S* parser);
/* 0, 263 at the end of the file (every time until a seek), or an error code.
 * A frame that cannot be read is skipped: the next call reads the one after. */
uint32_t File_ReadOneFrame(FILE_PARSER_S* parser, FILE_FRAME_S* frame, uint32_t frame_ctrl);
uint32_t File_SetPlayTime(FILE_PARSER_S* parser, uint32_t seconds);
uint32_t File_GetPlayTime(FILE_PARSER_S* parser, uint32_t* seconds);
uint32_t File_GetFileTime(FILE_PARSER_S* parser, uint32_t* seconds);
/* Maps a frame control value to an MP4 parser request. */
uint32_t File_MapFrameCtrl(uint32_t frame_ctrl);

/* TS helpers. direction 0 forwards from the current position, 1 backwards
 * from the last whole packet. A PID of 0 on entry takes the first PCR PID. */
uint32_t File_GetPCR(FILE* file, uint32_t direction, uint16_t* pcr_pid, uint64_t* pcr);
uint32_t File_SearchPCROffset(FILE* file, uint32_t depth, int64_t low, int64_t high, unsigned char* buffer,
                              uint64_t target_pcr, int64_t* offset);
uint32_t File_SeekByPCR(FILE_PARSER_S* parser, uint64_t target_pcr);

/* mode "rb" or "wb"; "wb" creates missing folders. NULL with *error set. */
FILE* WQP_FileOpen(const char* path, const char* mode, uint32_t* error);
/* 0 with the count read in *length; 263 at the end of the file; 2 bad arguments. */
uint32_t WQP_FileRead(FILE* file, unsigned char* buffer, uint32_t* length);
/* Creates the missing folders of the path's folder. 0; 1; 2 empty path. */
uint32_t WQP_CreateDir(const char* file_path);

#ifdef __cplusplus
}
#endif

#endif
