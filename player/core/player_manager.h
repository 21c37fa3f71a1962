// Play-port engine: the 256-slot port table, the port record and the
// operations behind the SNPlayer_ interface. Every operation is called with
// the port's interface mutex held (player_sdk_func.cpp).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "player/core/module_net.h"
#include "player/core/module_queue.h"
#include "player/core/player_sdk_func.h"

constexpr uint32_t PLAYER_MAX_PORTS = 256;
constexpr uint32_t PLAYER_DEPTH_MIN = 1000;
constexpr uint32_t PLAYER_DEPTH_MAX = 5000;
constexpr uint32_t PLAYER_DELAY_RENDER_MAX = 10000;
constexpr uint32_t PLAYER_PACKET_DATA_SIZE = 2048;
constexpr uint32_t PLAYER_UDP_RECV_BUF = 10240;
constexpr uint32_t PLAYER_TCP_RECV_BUF = 20480;
constexpr uint32_t PLAYER_FRAME_BUF = 2097152;
constexpr uint32_t PLAYER_AUDIO_FRAME_BUF = 10240;
constexpr uint32_t PLAYER_REORDER_DATA_SIZE = 10240;
constexpr uint32_t PLAYER_REORDER_SLOTS = 10;
constexpr uint32_t PLAYER_INTERLEAVED_MAX = 10240;  // largest "$" frame accepted
constexpr int32_t PLAYER_NO_DECODER = 9;

enum PLAYER_SOURCE_E : uint32_t {
  PLAYER_SOURCE_NONE = 0,
  PLAYER_SOURCE_INPUT = 1,
  PLAYER_SOURCE_NET = 2,
  PLAYER_SOURCE_FILE = 3,
  PLAYER_SOURCE_VOICE = 4,
};

// One callback slot. The setter runs on the interface thread while the
// port's threads call; `mu` keeps function and user pointer a pair.
template <class F>
struct PLAYER_CB_SLOT {
  std::mutex mu;
  F fn = nullptr;
  void* user = nullptr;
  uint32_t cont = 1;

  void set(F f, uint32_t c, void* u) {
    std::lock_guard<std::mutex> lock(mu);
    fn = f;
    cont = c;
    user = u;
  }
  // Copies the slot (callbacks are called without the lock).
  void get(F* f, uint32_t* c, void** u) {
    std::lock_guard<std::mutex> lock(mu);
    *f = fn;
    *c = cont;
    *u = user;
  }
};

typedef int (*PLAYER_DISPLAY_CB)(SN_PORT port, void* picture, void* user, uint32_t reserved);

// The frame the decode path is working on.
struct PLAYER_FRAME_S {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  int32_t type = 0;  // 3 H.264, 4 MJPEG, 8 H.265, 0/5 G.711, 1/2/7 audio, 6 private
  uint32_t attr = 0;
  uint64_t timestamp = 0;
};

struct PLAYER_PORT_S {
  uint32_t port = 0;
  uint32_t serial = 0;  // tells this record from a later one of the same number
  // Freed from one of its own threads: out of service, and the report
  // thread completes the free.
  std::atomic<bool> free_deferred{false};
  std::atomic<uint32_t> state{PLAYER_SOURCE_NONE};

  // Network source (receive thread only, and Close after the join).
  NET_SOCKET_S net{};
  uint8_t* recv_buf = nullptr;
  uint32_t recv_len = 0;
  uint32_t recv_cap = 0;
  uint8_t* carry_buf = nullptr;  // TCP: bytes after a packet boundary
  uint32_t carry_len = 0;

  // Assembly buffers of the decode path.
  uint8_t* frame_buf = nullptr;
  uint32_t frame_cap = 0;
  uint8_t* audio_buf = nullptr;
  uint32_t audio_cap = 0;
  uint32_t packet_kind = 0;        // 1 TS, 2 RTP
  void* ts_ctx = nullptr;          // TS demultiplexer context (decode path)
  void* rtp_video_ctx = nullptr;   // RTP video assembly; carries the stream time
  void* rtp_audio_ctx = nullptr;   // RTP audio/private assembly
  PLAYER_FRAME_S cur_frame;

  PACKET_QUEUE_S packet_queue;
  uint32_t depth = PLAYER_DEPTH_MIN;
  std::atomic<uint32_t> running{0};  // source threads keep going while 1
  PLAYER_STAT_S stat;

  PLAYER_CB_SLOT<SN_SOURCE_MEDIA_DATA_CB> cb_source;
  PLAYER_CB_SLOT<SN_PARSE_VIDEO_DATA_CB> cb_parse_video;
  PLAYER_CB_SLOT<SN_DECODE_VIDEO_DATA_CB> cb_decode_video;
  PLAYER_CB_SLOT<SN_DECODE_AUDIO_DATA_CB> cb_decode_audio;
  PLAYER_CB_SLOT<PLAYER_DISPLAY_CB> cb_display;  // never set in this system

  uint32_t key_frame_wait = 1;
  void* decoder[3] = {nullptr, nullptr, nullptr};  // video, audio, voice codec records
  int32_t decoder_type[3] = {PLAYER_NO_DECODER, PLAYER_NO_DECODER, PLAYER_NO_DECODER};
  void* video_out = nullptr;  // decoder output records (decode path)
  void* audio_out = nullptr;
  std::mutex picture_mu;      // guards the picture while the video decoder is replaced
  uint64_t last_decoded_audio = 0;

  std::atomic<uint32_t> input_stream{0};
  int64_t pace_sec = 0;  // decode pacing time
  int32_t pace_ms = 0;
  int32_t delay_render_ms = 0;
  std::atomic<int32_t> playing{0};
  std::atomic<int32_t> sound{0};

  pthread_t recv_thread{};
  pthread_t decode_thread{};
  pthread_t record_thread{};
  pthread_t render_thread{};
  bool has_recv_thread = false;
  bool has_decode_thread = false;
  bool has_record_thread = false;
  bool has_render_thread = false;

  DECODED_QUEUE_S decoded_queue;  // 3 pictures, from the first start of play until the source closes

  void* file_source = nullptr;
  // Read by the file and render threads while speed calls and the file
  // thread change them.
  std::atomic<uint32_t> file_frame_rate{0};
  std::atomic<int32_t> file_flag{0};  // the render thread reads it while a file opens
  std::atomic<int32_t> seek_target{-1};  // -1: no seek pending
  std::atomic<uint32_t> frame_control{0};

  // Local recording.
  uint32_t record_format = 0;
  PACKET_QUEUE_S record_queue;
  std::atomic<uint32_t> recording{0};
  char record_path[256] = {};
  std::atomic<float> speed{1.0f};
  void* ts_file = nullptr;
  uint8_t* ts_file_buf = nullptr;
  int mp4_fd = -1;
  void* mp4_writer = nullptr;

  // Voice service (teardown only in this system).
  uint8_t* voice_buf = nullptr;
  uint32_t voice_net = 0;

  std::atomic<uint32_t> fluency{1};
  ADJUST_SEQ_QUEUE_S reorder;
  int32_t reorder_pt = -1;  // payload type of the video stream the window orders
  uint32_t mic_quiet = 0;
  uint32_t mic_volume = 0;
  std::atomic<uint32_t> blocking_input{1};
  int32_t frame_header_pending = 0;

  // Wakes paced waits of the port's threads when running or playing drops,
  // so that a Close never waits for the clock.
  std::mutex wake_mu;
  std::condition_variable wake_cv;
};

// Waits `ms` of the clock, returning early (false) once `flag` is 0.
bool Player_PortWait(PLAYER_PORT_S* p, int64_t ms, const std::atomic<uint32_t>& flag);
void Player_WakeThreads(PLAYER_PORT_S* p);
// Frees the receive, carry, frame and audio buffers and zeroes their sizes.
void Player_FreePortBuffers(PLAYER_PORT_S* p);
// True (and logged) when the port has a source open: the opens refuse a
// second one, which would orphan the threads and buffers of the first.
bool Player_SourceOpen(const PLAYER_PORT_S* p);

// Declares `p` as the record of `port`, or logs and returns 259 from the
// calling operation when the port is not allocated.
#define GET_PORT_OR_FAIL(p, port)                                              \
  PLAYER_PORT_S* p = Player_GetPort(port);                                     \
  if (!p) {                                                                    \
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%d] fail", static_cast<int>(port)); \
    return SN_ERR_INVALID_PORT;                                                \
  }

// Table and lifecycle.
uint32_t Player_Startup();
uint32_t Player_AllocPort(uint32_t* port);
PLAYER_PORT_S* Player_GetPort(uint32_t port);
// Frees the port. Called on one of the port's own threads (from inside a
// callback) it takes the port out of service at once (no callback runs any
// more, every other thread of the port has ended) and leaves the join of the
// calling thread and the record's end to the report thread.
void Player_FreePort(uint32_t port);
// The report thread's part of such a free: under the port's interface lock,
// the record `serial` of `port` goes if it still waits for that.
void Player_FinishDeferredFree(uint32_t port, uint32_t serial);
uint32_t Player_SetPacketBuffer(uint32_t port, uint32_t depth, uint32_t delay_render_ms);
uint32_t Player_CloseInputStream(uint32_t port);
uint32_t Player_CloseNetStream(uint32_t port);
uint32_t Player_CloseMediaFile(uint32_t port);
void Player_CloseVoiceSvc(uint32_t port);
uint32_t Player_CloseSound(uint32_t port);
uint32_t Player_SetSourceMediaDataCB(uint32_t port, SN_SOURCE_MEDIA_DATA_CB cb, uint32_t cont, void* user);
uint32_t Player_SetParseVideoDataCB(uint32_t port, SN_PARSE_VIDEO_DATA_CB cb, uint32_t cont, void* user);
uint32_t Player_SetDecodeVideoMediaDataCB(uint32_t port, SN_DECODE_VIDEO_DATA_CB cb, uint32_t cont, void* user);
uint32_t Player_SetDecodeAudioMediaDataCB(uint32_t port, SN_DECODE_AUDIO_DATA_CB cb, uint32_t cont, void* user);

// Stream input.
uint32_t Player_OpenNetStream(uint32_t port, const char* local_ip, uint16_t local_port, const char* remote_ip,
                              uint16_t remote_port, uint32_t transport);
// A source-data callback that a fed packet still owes. The interface makes
// it once the port's lock is released, so the callback may call any function
// of its port, a close or free included.
struct PLAYER_SOURCE_CALL_S {
  SN_SOURCE_MEDIA_DATA_CB cb = nullptr;
  void* user = nullptr;
  uint32_t port = 0;
  uint32_t type = 0;
};
void Player_CallSource(const PLAYER_SOURCE_CALL_S& call, const uint8_t* data, uint32_t len);
uint32_t Player_OpenInputStream(uint32_t port, const uint8_t* data, uint32_t len, PLAYER_SOURCE_CALL_S* source);
uint32_t Player_InputMediaData(uint32_t port, const uint8_t* data, uint32_t len, PLAYER_SOURCE_CALL_S* source);
uint32_t Player_TcpRecvPacket(NET_SOCKET_S* ctx, PLAYER_PORT_S* p);
void* __NetRecvThreadEntry(void* arg);
uint32_t Player_GetFrameRate(uint32_t port, uint32_t* fps);
uint32_t Player_GetBitRate(uint32_t port, uint32_t* bps);
uint32_t Player_GetLostPacketRate(uint32_t port, uint32_t* total, uint32_t* lost);

// Decode and render side.
void* __DecodeThreadEntry(void* arg);
int32_t Player_GetSleepAdjust(uint32_t frames_buffered);
void Player_DecodeSleepProc(PLAYER_PORT_S* p);
uint32_t Player_StartPlay(uint32_t port, void* window);
uint32_t Player_StopPlay(uint32_t port, void* window);
uint32_t Player_SetPictureFluency(uint32_t port, uint32_t on);

// File ports and recording.
uint32_t Player_OpenMediaFile(uint32_t port, const char* file_name);
uint32_t Player_CurPlayTime(uint32_t port, uint32_t* seconds);
uint32_t Player_PausePlay(uint32_t port, uint32_t pause);
uint32_t Player_SpeedPlay(uint32_t port, uint32_t speed);
uint32_t Player_GetFileTime(uint32_t port, uint32_t* seconds);
uint32_t Player_SetPlayedTime(uint32_t port, int32_t seconds);
uint32_t Player_StopRecord(uint32_t port);
