/* RTP frame assembly for the play ports: RTP packets in, whole elementary
 * stream frames out (Annex B H.264/H.265, JFIF for RTP/JPEG, raw audio). */
#ifndef PELORA_PLAYER_CODEC_MODULE_RTP_H
#define PELORA_PLAYER_CODEC_MODULE_RTP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define RTP_ERR_MALFORMED 1u         /* payload malformed, or video frame buffer overflow */
#define RTP_ERR_OTHER_OVERFLOW 2u    /* audio/private frame does not fit */
#define RTP_ERR_UNKNOWN_TYPE 524u    /* unknown payload type or NAL kind */
#define RTP_ERR_LOSS 525u            /* sequence gap or fragment without its start */
#define RTP_ERR_NOT_COMPLETE 526u    /* packet used or skipped, no frame complete */

/* Frame types (shared by the play ports, the codec glue and the TS demux). */
#define PLAYER_FRAME_G711U 0
#define PLAYER_FRAME_AUDIO1 1
#define PLAYER_FRAME_AUDIO2 2
#define PLAYER_FRAME_H264 3
#define PLAYER_FRAME_MJPEG 4
#define PLAYER_FRAME_G711A 5
#define PLAYER_FRAME_PRIVATE 6
#define PLAYER_FRAME_AUDIO7 7
#define PLAYER_FRAME_H265 8

#define RTP_VIDEO_FRAME_BUF_SIZE 0x200000u /* 2 MiB */
#define RTP_OTHER_FRAME_BUF_SIZE 10240u

/* Filled for every packet and discarded afterwards. */
typedef struct RTP_PACKET_INFO_S {
  uint16_t usSeq;
  uint8_t ucMarker;
  uint8_t ucPayloadType;
  uint32_t ulFrameType;
  uint64_t ullTimeStamp;
  uint8_t ucNalKind;     /* H.264: 0 single, 24 STAP-A, 28 FU-A; H.265: 0 single, 48 AP, 49 FU */
  uint8_t ucNalType;
  uint8_t ucStart;
  uint8_t ucEnd;
  uint8_t ucH264Header;  /* rebuilt FU-A NAL header */
  /* Header length and payload offset are wider than a byte: 15 CSRCs and an
   * extension make headers of up to 262200 bytes. */
  uint32_t ulHeaderLen;
  uint32_t ucESOffset;
  uint64_t ullJpegOffset;
  uint16_t usJpegWidth;
  uint16_t usJpegHeight;
  uint32_t ulJpegType;
  uint32_t ulJpegQ;
  uint16_t usH265Header;
  uint32_t ulPayloadEnd; /* packet length less RTP padding */
} RTP_PACKET_INFO_S;

/* One for video and one for the other streams of a port. */
typedef struct RTP_STREAM_INFO_S {
  uint16_t ausLastSeq[10];    /* per frame type 0..9; 0: none seen */
  uint32_t ulTimeStamp;       /* RTP time stamp of the frame being assembled */
  uint32_t ulFrameType;       /* of the last completed frame */
  uint32_t ulFrameAttr;       /* 0 key frame, 1 other */
  unsigned char* pucFrameBuf; /* owned by the port */
  uint32_t ulFrameLen;        /* bytes assembled so far */
  uint32_t ulPlayTime;        /* first extension word of the last packet with one; stored
                               * atomically, other threads read it with __atomic_load_n */
  uint32_t ulLossCount;       /* fragments without their start; paces logging */
  /* Capacity of pucFrameBuf; 0 means RTP_VIDEO_FRAME_BUF_SIZE for the video
   * record and RTP_OTHER_FRAME_BUF_SIZE for the other one. */
  uint32_t ulFrameBufSize;
  uint32_t ulKeyInFrame;      /* an IDR/IRAP unit was appended to this frame */
  uint32_t ulJpegHeaderLen;   /* JFIF header length of the JPEG frame being built */
  /* How RTP/JPEG headers are rebuilt: 0 as RFC 2435 says (the sender's type,
   * tables for Q); 1 as the device SDK's cameras expect (type 1, tables for
   * Q + 1). */
  uint32_t ulJpegRules;
} RTP_STREAM_INFO_S;

/* 0 a frame is complete in one of the records (the video record when its
 * ulFrameLen is non-zero and the other's is zero, else the other record);
 * 526 packet used, no frame yet; otherwise an error above. */
uint32_t RTP_SpellFrame(const unsigned char* packet, uint32_t len, RTP_STREAM_INFO_S* video,
                        RTP_STREAM_INFO_S* other);
/* Payload type (7 bits) to frame type: 0 or 524. */
uint32_t RTP_GetStreamType(uint8_t payload_type, uint32_t* frame_type);
/* Header, sequence check and payload descriptor: 0, 524, 525 or 526. */
uint32_t RTP_ParseHeader(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                         RTP_STREAM_INFO_S* stream);
uint32_t RTP_SpellFrameH264(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                            RTP_STREAM_INFO_S* stream);
uint32_t RTP_SpellFrameH265(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                            RTP_STREAM_INFO_S* stream);
uint32_t RTP_SpellFrameJPEG(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                            RTP_STREAM_INFO_S* stream);
uint32_t RTP_SpellFrameNotH264(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                               RTP_STREAM_INFO_S* stream);
/* Packets that go through the reorder window: 1 or 0. */
int RTP_IsVideoPacket(const unsigned char* packet, uint32_t len);
/* RTP v2 with the marker set and a video payload type: 1 or 0. */
int RTP_IsVideoFrameEnd(const unsigned char* packet, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
