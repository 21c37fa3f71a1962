/* TS demux: MPEG-TS packets of one program into whole frames, relying on this
 * system's stream conventions (the last packet of a frame has the transport
 * priority bit; a key frame's packets begin with a PAT). */
#ifndef PELORA_PLAYER_CODEC_MODULE_TS_H
#define PELORA_PLAYER_CODEC_MODULE_TS_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TS_PACKET_SIZE 188u
#define TS_DEFAULT_FRAME_BUF_SIZE 0x200000u

#define TS_ERR_UNKNOWN_PID 524u
#define TS_ERR_NO_FRAME 525u   /* no frame begun, continuity break, bad PES start, frame too big */
#define TS_ERR_CONTINUE 526u

/* Continuity record classes. */
#define TS_CLASS_PAT 0
#define TS_CLASS_PMT 1
#define TS_CLASS_VIDEO 2
#define TS_CLASS_AUDIO 3
#define TS_CLASS_PRIVATE 4

typedef struct TS_CONTINUITY_S {
  uint16_t usLost;
  uint8_t ucValid;
  uint8_t ucLastCounter;
} TS_CONTINUITY_S;

/* One per stream; the owner zeroes it and sets the output buffer. */
typedef struct TS_PARSE_INFO_S {
  uint16_t usPmtPid;
  uint16_t usVideoPid;
  uint16_t usAudioPid;
  uint16_t usPrivatePid;
  int32_t iFrameStarted;
  TS_CONTINUITY_S astContinuity[5];
  uint32_t ulVideoKind;
  uint32_t ulAudioKind;
  uint32_t ulPrivateKind;
  unsigned char* pucFrameBuf;
  uint32_t ulFrameLen;
  uint32_t ulFrameType;
  int32_t iFrameAttr;       /* 0 key, 1 other, -1 private */
  uint64_t ullLastPcr;      /* 33-bit PCR base, 90 kHz; stored atomically, other
                             * threads read it with __atomic_load_n */
  /* Capacity of pucFrameBuf; 0 means TS_DEFAULT_FRAME_BUF_SIZE. */
  uint32_t ulFrameBufSize;
  uint64_t ullPts;          /* PES PTS of the frame (90 kHz), 0 when none */
  int32_t iPatPending;      /* a PAT came since the last frame: the next frame is key */
} TS_PARSE_INFO_S;

/* Whole packets only (len / 188). 0 frame complete; 526 frame continues;
 * 525 no frame begun, continuity break, bad PES start or frame too big for
 * the buffer; 524 PID the PMT did not name, or the frame-end packet is PAT/PMT. */
uint32_t TS_ParsePackets(const unsigned char* data, uint32_t len, TS_PARSE_INFO_S* info);

int TS_IsSyncByte(const unsigned char* packet);
int TS_IsFrameEnd(const unsigned char* packet);
int TS_IsPATPacket(const unsigned char* packet);
/* 0 with the PCR base, or 1. With a PID pointer: 0 on entry takes the
 * packet's PID; a different PID gives 1. */
uint32_t TS_GetPacketPCR(const unsigned char* packet, uint16_t* pid, uint64_t* pcr);
/* 0 with the first offset below 188 where offset and offset + 188 are both
 * 0x47 (`data` holds at least 376 bytes); 1 with offset 65535. */
uint32_t TS_FindSync(const unsigned char* data, uint32_t len, uint32_t* offset);
/* 1 when the first byte and byte 188 of the file are 0x47; rewinds. */
int TS_IsTsFile(FILE* file);

#ifdef __cplusplus
}
#endif

#endif
