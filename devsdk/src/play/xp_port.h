// Play-port internals: the port record and the inner XX operations behind
// the locked XPlayer_ calls. Packet queue, receive sockets, statistics, the
// interleaved-TCP reader and RTP assembly are the player library's; what is
// here is the device SDK's own use of them.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "devsdk/src/play/xplayer.h"
#include "player/codec/module_rtp.h"
#include "player/codec/module_ts.h"
#include "player/core/module_net.h"
#include "player/core/module_queue.h"
#include "player/core/net_interleave.h"

#define XP_FRAME_BUF_SIZE 2097152u
#define XP_PACKET_SLOT_SIZE 10240u
#define XP_PACKET_MAX 10236u  // a slot carries its length and this many bytes
#define XP_SLOTS_MIN 500u
#define XP_SLOTS_MAX 5000u
#define XP_START_DELAY_MAX 10000u
#define XP_UDP_RECV_BUF 10240u
#define XP_TCP_RECV_BUF 20480u
#define XP_INTERLEAVED_MAX 10240u
#define XP_YUV_MAX_PICTURES 24u
#define XP_YUV_SLOT_MAX 12582912u
#define XP_NAT_ID_LEN 16u
#define XP_NAT_PKT_LEN 28u

// ---- packet queue (the player's packet ring with 10240-byte slots)
typedef PACKET_QUEUE_S XP_PACKET_BUFFER_S;
uint32_t XXQUEUE_InitPacketBuffer(XP_PACKET_BUFFER_S* q, uint32_t ulSlots);
void XXQUEUE_FreePacketBuffer(XP_PACKET_BUFFER_S* q);
uint32_t XXQUEUE_AddPacket(const uint8_t* data, uint32_t len, XP_PACKET_BUFFER_S* q);
uint32_t XXQUEUE_GetPacket(XP_PACKET_BUFFER_S* q, uint8_t** data, uint32_t* len);
uint32_t XXQUEUE_GetPacketNum(XP_PACKET_BUFFER_S* q, uint32_t* count);

// ---- picture queue: a FIFO of packed I420 pictures, one producer (decode
// thread) and one consumer (YUV thread).
struct XP_YUV_NODE_S {
  uint8_t* pucY;
  uint8_t* pucU;
  uint8_t* pucV;
  uint32_t ulYLine, ulULine, ulVLine;
  uint32_t ulWidth, ulHeight;
  int64_t llArriveSec;
  int32_t lArriveMs;
};

struct XP_YUV_QUEUE_S {
  XP_YUV_NODE_S* pstNodes = nullptr;
  uint32_t ulSlots = 0;
  uint32_t ulSlotSize = 0;
  std::atomic<uint32_t> ulWrite{0};
  std::atomic<uint32_t> ulRead{0};
};

// The decoder's output record.
struct XP_DECODED_S {
  uint8_t* apucPlane[4];
  uint64_t aullLine[4];
  uint64_t aullUnused[2];
  uint64_t ullWidth;
  uint64_t ullHeight;
  uint64_t ullSampleRate;
  uint64_t ullChannels;
  uint64_t ullBits;
};

uint32_t XXYUV_InitQueue(XP_YUV_QUEUE_S* q, uint32_t ulBufNum, uint32_t ulWidth, uint32_t ulHeight);
void XXYUV_DestroyQueue(XP_YUV_QUEUE_S* q);
uint32_t XXYUV_PutPicture(XP_YUV_QUEUE_S* q, const XP_DECODED_S* pic);
uint32_t XXYUV_PeekPicture(XP_YUV_QUEUE_S* q, XP_YUV_NODE_S** node);
uint32_t XXYUV_PopPicture(XP_YUV_QUEUE_S* q);
uint32_t XXYUV_GetPictureNum(XP_YUV_QUEUE_S* q);

// ---- RTP assembly: the player's assembler with one record for video (in
// the port's frame buffer) and one for audio and private data, so that an
// audio packet never cuts a video frame short.
struct XP_RTP_STREAM_INFO_S {
  RTP_STREAM_INFO_S stVideo;
  RTP_STREAM_INFO_S stOther;
  uint8_t* pucOtherBuf;
  // The finished frame of the last call that returned 0.
  uint8_t* pucFrame;
  uint32_t ulFrameLen;
  uint32_t ulPayload;
  uint32_t ulAttr;
  uint64_t ullTimeStamp;
};
uint32_t XXRTP_Init(XP_RTP_STREAM_INFO_S* s, uint8_t* pucFrameBuf);
void XXRTP_Free(XP_RTP_STREAM_INFO_S* s);
void XXRTP_Discard(XP_RTP_STREAM_INFO_S* s);
uint32_t XXRTP_SpellFrame(const uint8_t* pkt, uint32_t len, XP_RTP_STREAM_INFO_S* s);

// ---- network
typedef NET_SOCKET_S XP_NET_S;
typedef PLAYER_STAT_S XP_STREAM_STAT_S;

struct XP_NAT_PARAM_S {
  char acId[XP_NAT_ID_LEN];
  std::atomic<uint32_t> ulSend{0};
};

uint32_t XXNET_CreateRecvSocket(const char* local_ip, uint16_t local_port, const char* remote_ip, uint16_t remote_port,
                                uint32_t transport, XP_NET_S* net);
void XXNET_CloseRecvSocket(XP_NET_S* net);
// The 28-byte identification packet.
void XXNET_BuildNatPkt(const XP_NAT_PARAM_S* nat, uint8_t out[XP_NAT_PKT_LEN]);
uint32_t XXNET_TcpSendMsg(int sock, const uint8_t* data, uint32_t len);
uint32_t XXNET_SendNatPkt(int sock, const XP_NAT_PARAM_S* nat);
uint32_t XXNET_SetNatParam(uint32_t flag, const char* id, XP_NAT_PARAM_S* nat);

// ---- decoding glue
struct XP_CODEC_S {
  int64_t llDirection;
  int64_t llPayload;  // -1 empty
  void* pvHandle;
  void* pvWork;
  uint64_t ullWorkSize;  // G.711: buffer size, then the last output length
  uint64_t aullReserved[2];
  uint64_t ullWidthHint;
  uint64_t ullHeightHint;
  uint32_t ulSizeClass;
};
void XXCODE_Init(void);
void XXCODE_Exit(void);
uint32_t XXCODE_CreateCode(uint32_t ulDirection, int32_t lPayload, XP_CODEC_S* codec);
void XXCODE_DestroyCode(XP_CODEC_S* codec);
uint32_t XXCODE_Decoder(XP_CODEC_S* codec, const uint8_t* data, uint64_t len, XP_DECODED_S* out);
// H.265 decoder bounds by size class.
void XXCODE_H265MaxSize(uint32_t ulClass, int32_t* plWidth, int32_t* plHeight);

// ---- smooth play
struct XP_SMOOTH_S {
  int32_t lPaced = 0;
  int32_t lState = 0;  // 0 not started, 1 steady, 2 adjusting
  int32_t lSlowed = 0;
  std::atomic<int32_t> lResync{0};
  int32_t lResyncCount = 0;
  std::atomic<int32_t> lInterval{0};
  int32_t lStep = 0;
  int32_t lRemain = 0;
  int32_t lThreshold = 5, lBaseThreshold = 5, lLower = -1;
  int64_t llPrevArrive = 0, llPrevWake = 0, llPrevDue = 0;  // wall ms
  int32_t lLastMin = 0, lLastMax = 0;
  int32_t lRunMin = 1000, lRunMax = 0;
  int32_t lWindow = 500, lWindowCount = 0;
};
// One picture's schedule: how long to sleep before showing it (0: at once).
// `now` and `arrive` are wall-clock ms; `frame_rate` the port's estimate.
int32_t XXPlayer_SmoothPlan(XP_SMOOTH_S* s, int64_t arrive, int64_t now, uint32_t frame_rate);
void XXPlayer_SmoothWoke(XP_SMOOTH_S* s, int64_t now);

// ---- callback slot: user value published before the function
template <class F>
struct XP_CB_SLOT {
  std::atomic<int32_t> lUser{0};
  std::atomic<uint32_t> ulFlag{1};
  std::atomic<F> pfn{nullptr};
  void set(F f, uint32_t flag, int32_t user) {
    pfn.store(nullptr, std::memory_order_release);
    lUser.store(user, std::memory_order_release);
    ulFlag.store(flag, std::memory_order_release);
    pfn.store(f, std::memory_order_release);
  }
};

struct XP_PORT_S {
  uint32_t ulPort = 0;
  XP_NET_S stNet{};
  NET_INTERLEAVE_S stTcp{};  // receive buffer and spare buffer (TCP) with their fills
  uint8_t* pucRecvBlock = nullptr;  // one allocation holding both (they swap roles)
  uint8_t* pucFrameBuf = nullptr;
  uint32_t ulContainer = 0;  // 0 none, 1 TS, 2 RTP
  TS_PARSE_INFO_S stTs{};
  XP_RTP_STREAM_INFO_S stRtp{};
  uint8_t* pucFrame = nullptr;
  uint32_t ulFrameLen = 0;
  uint32_t ulPayload = 0;
  uint32_t ulAttr = 0;
  uint64_t ullTimeStamp = 0;
  XP_PACKET_BUFFER_S stPackets;
  // Set through the public buffer call while the port's threads run.
  std::atomic<uint32_t> ulSlots{XP_SLOTS_MIN};
  XP_YUV_QUEUE_S stYuv;
  pthread_t recvThread{}, decodeThread{}, yuvThread{};
  bool bRecv = false, bDecode = false, bYuv = false;
  std::atomic<uint32_t> ulRun{0};
  XP_STREAM_STAT_S stStat;
  std::atomic<uint32_t> ulFrameRate{0};
  std::atomic<uint32_t> ulFrameInterval{0};
  uint64_t ullPrevVideoTs = 0;
  XP_CB_SLOT<XP_SOURCE_MEDIA_DATA_CB> cbSource;
  XP_CB_SLOT<XP_PARSE_VIDEO_DATA_CB> cbParse;
  XP_CB_SLOT<XP_DECODE_VIDEO_DATA_CB> cbVideo;
  XP_CB_SLOT<XP_DECODE_AUDIO_DATA_CB> cbAudio;
  uint32_t ulNeedKey = 1;
  XP_CODEC_S stVideoCodec{};
  XP_CODEC_S stAudioCodec{};
  XP_DECODED_S stOut{};
  uint64_t ullLastIsAudio = 0;
  XP_NAT_PARAM_S stNat;
  std::atomic<uint32_t> ulInputOpen{0};
  std::atomic<uint32_t> ulStartDelay{0};
  std::atomic<uint32_t> ulYuvDepth{0};
  XP_SMOOTH_S stSmooth;
  uint32_t ulUsage = 0;  // 0 none, 1 input stream, 2 network stream
  uint32_t ulSizeClass = 0;
  uint32_t ulWidthHint = 0, ulHeightHint = 0;
  uint32_t ulDropLog = 0;
  std::atomic<uint64_t> ullDecoded{0};        // video pictures out of the decoder
  std::atomic<uint64_t> ullPictureCopies{0};  // pictures copied into the picture queue
};

uint32_t XXPlayer_Startup(void);
void XXPlayer_Cleanup(void);
uint32_t XXPlayer_AllocPort(uint32_t* pulPort);
XP_PORT_S* XXPlayer_GetPortInfo(uint32_t ulPort);
void XXPlayer_FreePort(uint32_t ulPort);
uint32_t XXPlayer_SetPacketBuffer(uint32_t ulPort, uint32_t ulSlots, uint32_t ulDelay);
uint32_t XXPlayer_OpenNetStream(uint32_t ulPort, const char* local_ip, uint16_t local_port, const char* remote_ip,
                                uint16_t remote_port, uint32_t transport);
uint32_t XXPlayer_CloseNetStream(uint32_t ulPort);
// A raw-data callback that a fed packet still owes. The feeder (the RTSP
// client's receive thread) makes it once the port's lock is released, so the
// callback may call any port function, a close of its own port included.
struct XP_SOURCE_CALL_S {
  XP_SOURCE_MEDIA_DATA_CB pfn = nullptr;
  int32_t lUser = 0;
  uint32_t ulPort = 0;
  uint32_t ulType = 0;
};
void XXPlayer_CallSource(const XP_SOURCE_CALL_S& call, const uint8_t* data, uint32_t len);
uint32_t XXPlayer_OpenInputStream(uint32_t ulPort, const uint8_t* data, uint32_t len, XP_SOURCE_CALL_S* source);
uint32_t XXPlayer_InputMediaData(uint32_t ulPort, const uint8_t* data, uint32_t len, XP_SOURCE_CALL_S* source);
uint32_t XXPlayer_CloseInputStream(uint32_t ulPort);
uint32_t XXPlayer_SetSourceMediaDataCB(uint32_t ulPort, XP_SOURCE_MEDIA_DATA_CB cb, uint32_t flag, int32_t user);
uint32_t XXPlayer_SetParseVideoDataCB(uint32_t ulPort, XP_PARSE_VIDEO_DATA_CB cb, uint32_t flag, int32_t user);
uint32_t XXPlayer_SetDecodeVideoMediaDataCB(uint32_t ulPort, XP_DECODE_VIDEO_DATA_CB cb, uint32_t flag, int32_t user);
uint32_t XXPlayer_SetDecodeAudioMediaDataCB(uint32_t ulPort, XP_DECODE_AUDIO_DATA_CB cb, uint32_t flag, int32_t user);
uint32_t XXPlayer_SetExceptionCB(XP_EXCEPTION_CB cb);
uint32_t XXPlayer_SetNatParam(uint32_t ulPort, uint32_t flag, const char* id);
uint32_t XXPlayer_GetBitRate(uint32_t ulPort, uint32_t* bps);
uint32_t XXPlayer_GetLostPacketRate(uint32_t ulPort, uint32_t* packets, uint32_t* lost);
// Frame-rate estimate from successive video time stamps (90 kHz).
void XXPlayer_UpdateFrameRate(XP_PORT_S* p, uint64_t ts);
// Picture-queue depth for a frame interval: about 400 ms of pictures.
uint32_t XXPlayer_YuvDepth(uint32_t interval_ms);
// Frame assembly of one packet into the port's finished-frame fields.
uint32_t XXPlayer_SpellFrame(XP_PORT_S* p, const uint8_t* pkt, uint32_t len);
