/* MP4 writer for local recordings: one H.264 or H.265 video track (and, by
 * default, an MP2 audio track) muxed by FFmpeg's MP4 muxer onto a file
 * descriptor the caller opened.
 *
 * The SPS/PPS (H.265: VPS/SPS/PPS) of the first key frame become the video
 * track's decoder configuration; later key frames whose parameter sets are
 * the same lose them, others are written whole. Time stamps are milliseconds
 * from the start of the recording: a stream's first frame keeps its time (0
 * ms starts the file with it), a later one is pushed above the one before. The index (moov) is written by
 * mp4_enc_close: a recording that is never closed cannot be played. */
#ifndef PELORA_PLAYER_MP4_MP4_ENC_SDK_H
#define PELORA_PLAYER_MP4_MP4_ENC_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MP4_ENC_VIDEO_H264 2
#define MP4_ENC_VIDEO_H265 3
#define MP4_ENC_AUDIO_MP2 0

/* Creation parameters. */
typedef struct tagFormatStreamInfo {
  int32_t enVideoId;        /* 2 H.264, 3 H.265; anything else is refused */
  int32_t enAudioId;        /* 0 adds an MP2 audio track; other values: none */
  uint32_t ulPicWidth;      /* picture size */
  uint32_t ulPicHeight;
  uint32_t ulVideoFameRate; /* frames per second; 0 = unset (25 is used) */
  uint32_t ulSamplesPerSec; /* audio sample rate */
  uint32_t ulBitsPerSample; /* not read */
  uint32_t ulChannels;      /* not read: the audio track is mono */
} tagFormatStreamInfo;

/* One frame. `data` is read only; the writer never changes the caller's bytes. */
typedef struct mp4_enc_frame_info {
  uint32_t stream_index; /* 0 video, 1 audio */
  unsigned char* data;
  int32_t length;
  int32_t key_frame;     /* 1 = key frame */
  int64_t timestamp;     /* ms from the start of the recording */
  uint32_t frame_rate;
  int64_t sequence;      /* running count of frames written */
} mp4_enc_frame_info;

typedef struct mp4_enc_handle mp4_enc_handle;

/* open(2) with the given flags and mode; the descriptor or -1. */
int mp4_file_open(const char* path, int flags, int mode);
/* 0, or -1 when close fails. */
int mp4_file_close(int fd);
/* Writes all `length` bytes (short writes and EINTR are retried).
 * 0, or -1 with errno set when the write fails (ENOSPC for a full disk). */
int mp4_file_write(int fd, const unsigned char* bytes, int length);
/* lseek; 0, or -1 when the seek fails. */
int mp4_file_seek(int fd, int64_t offset, int whence);

/* Sets up the muxer and writes the file header into its buffer. NULL when
 * the parameters are missing or invalid or the muxer refuses the header. */
mp4_enc_handle* mp4_enc_init(const tagFormatStreamInfo* info, int fd);
/* 0 when written; -1 for a missing handle/frame, a stream index that does
 * not exist, an empty frame, or a video frame before the first key frame
 * that carries parameter sets; AVERROR_INVALIDDATA for an H.265 key frame
 * whose VPS/SPS/PPS are malformed (the recording waits for a sound one);
 * otherwise the muxer's negative result
 * (AVERROR(ENOSPC) when the disk is full). Once an output error happened
 * every later frame fails with it. */
int mp4_enc_frame(mp4_enc_handle* handle, mp4_enc_frame_info* frame);
/* Writes the index and the rest of the file, then releases the handle
 * (always). 0; a negative code when any write of the recording failed or
 * the trailer could not be written (the file is then not playable). A NULL
 * handle returns 0. The descriptor stays open. */
int mp4_enc_close(mp4_enc_handle* handle);

/* Offset of the first 00 00 00 01 that lies wholly inside the region, or
 * `length` when none (also for regions shorter than 4 bytes). */
int avcFindStartCodePos(const unsigned char* bytes, int length, int* offset);
/* H.264 only. mode 0: end of the first PPS; mode 1: end of the first SEI
 * run. 0 when not found. */
int avcFindPpsEndPos(const unsigned char* bytes, int length, int mode, int* offset);

#ifdef __cplusplus
}
#endif

#endif
