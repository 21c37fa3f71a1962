// Port table, port records, allocation, release and the close operations.
#include "player/core/player_manager.h"

#include <cstdlib>
#include <new>

#include "common/clock.h"
#include "player/base/player_runtime.h"
#include "player/codec/module_code.h"
#include "player/core/com_report.h"
#include "player/core/player_file.h"

namespace {

std::atomic<PLAYER_PORT_S*> g_slots[PLAYER_MAX_PORTS];
uint32_t g_next_start = 0;
std::mutex g_table_mu;
uint32_t g_next_serial = 0;  // under the table lock

// Releases the decoders of the video and audio slots. The codec records
// belong to the decode path; this port engine only marks the slots empty.
void destroy_decoders(PLAYER_PORT_S* p) {
  std::lock_guard<std::mutex> lock(p->picture_mu);
  for (int i = 0; i < 2; ++i) {
    p->decoder[i] = nullptr;
    p->decoder_type[i] = PLAYER_NO_DECODER;
  }
}

// Stops what runs on top of any source: recording, sound and rendering.
// False when a thread of theirs could not be joined.
bool stop_outputs(PLAYER_PORT_S* p) {
  if (p->recording.load()) Player_StopRecord(p->port);
  if (p->sound.load()) p->sound.store(0);
  if (p->playing.load() || p->has_render_thread) Player_StopPlay(p->port, nullptr);
  return !p->has_record_thread && !p->has_render_thread;
}

// Whether the calling thread is one of the port's own threads. A close or
// free joins them, which the calling thread cannot do for itself: it would
// go on running in a port that the close takes apart.
bool on_own_thread(const PLAYER_PORT_S* p) {
  const pthread_t self = pthread_self();
  return (p->has_recv_thread && pthread_equal(p->recv_thread, self)) ||
         (p->has_decode_thread && pthread_equal(p->decode_thread, self)) ||
         (p->has_render_thread && pthread_equal(p->render_thread, self)) ||
         (p->has_record_thread && pthread_equal(p->record_thread, self));
}

bool refused_on_own_thread(const PLAYER_PORT_S* p, const char* what) {
  if (!on_own_thread(p)) return false;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] %s refused on the port's own thread", static_cast<int>(p->port), what);
  return true;
}

// A close of one kind of source leaves a port with another kind open alone:
// its threads run on the buffers that close would free.
bool other_source_open(const PLAYER_PORT_S* p, uint32_t kind) {
  const uint32_t s = p->state.load();
  return s != PLAYER_SOURCE_NONE && s != PLAYER_SOURCE_VOICE && s != kind;
}

// A thread that could not be joined keeps its owner: the close fails
// rather than free what the thread may still use.
bool join_thread(pthread_t& t, bool& has) {
  if (!has) return true;
  if (QDRP_SDK_thr_join(t) != 0) return false;
  has = false;
  return true;
}

// Joins a thread of the port unless it is the calling one.
bool join_other(pthread_t& t, bool& has) {
  if (has && pthread_equal(t, pthread_self())) return true;
  return join_thread(t, has);
}

// The free asked for on one of the port's own threads: no callback runs any
// more once it returns, and every thread of the port but the calling one
// has ended. The report thread, which can join the calling thread, then
// frees the port as any other caller would.
void defer_free(PLAYER_PORT_S* p) {
  if (p->free_deferred.exchange(true)) return;
  p->cb_source.set(nullptr, 1, nullptr);
  p->cb_parse_video.set(nullptr, 1, nullptr);
  p->cb_decode_video.set(nullptr, 1, nullptr);
  p->cb_decode_audio.set(nullptr, 1, nullptr);
  p->cb_display.set(nullptr, 1, nullptr);
  p->running.store(0);
  NET_ShutdownRecvSocket(&p->net);
  Player_WakeThreads(p);
  // The receive and decode (or file) threads are the ones that call back.
  const bool joined = join_other(p->recv_thread, p->has_recv_thread) &&
                      join_other(p->decode_thread, p->has_decode_thread);
  PLAYER_REPORT_MSG_S msg{};
  msg.type = PLAYER_REPORT_PORT_FREE;
  msg.port = p->port;
  msg.code = p->serial;
  if (!joined || Report_SendMsg(p->port, &msg) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] free from the port's own thread not completed", static_cast<int>(p->port));
    return;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] free deferred to the report thread", static_cast<int>(p->port));
}

}  // namespace

bool Player_PortWait(PLAYER_PORT_S* p, int64_t ms, const std::atomic<uint32_t>& flag) {
  std::unique_lock<std::mutex> lock(p->wake_mu);
  pelora::clock().wait_for(lock, p->wake_cv, ms, [&] { return flag.load(std::memory_order_relaxed) == 0; });
  return flag.load(std::memory_order_relaxed) != 0;
}

void Player_WakeThreads(PLAYER_PORT_S* p) {
  { std::lock_guard<std::mutex> lock(p->wake_mu); }
  p->wake_cv.notify_all();
}

uint32_t Player_Startup() {
  PLAYER_LOG(PLAYER_LOG_INFO, "Player_Startup");
  const uint32_t rc = Report_Init();
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Player_Startup fail, Report_Init");
    return rc;
  }
  std::lock_guard<std::mutex> lock(g_table_mu);
  for (auto& s : g_slots) s.store(nullptr);
  g_next_start = 0;
  CODE_Init(0);
  return 0;
}

uint32_t Player_AllocPort(uint32_t* port) {
  if (!port) return SN_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lock(g_table_mu);
  for (uint32_t i = 0; i < PLAYER_MAX_PORTS; ++i) {
    const uint32_t slot = (g_next_start + i) % PLAYER_MAX_PORTS;
    if (g_slots[slot].load()) continue;
    PLAYER_PORT_S* p = new (std::nothrow) PLAYER_PORT_S;
    if (!p) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "malloc (size:%d) failed", static_cast<int>(sizeof(PLAYER_PORT_S)));
      return SN_ERR_NO_MEMORY;
    }
    p->port = slot;
    p->serial = ++g_next_serial;
    NET_ClearSocket(&p->net);
    g_slots[slot].store(p, std::memory_order_release);
    g_next_start = (slot + 1) % PLAYER_MAX_PORTS;
    *port = slot;
    PLAYER_LOG(PLAYER_LOG_INFO, "Port %03d Player_AllocPort succes", static_cast<int>(slot));
    return 0;
  }
  return SN_ERR_INVALID_PORT;
}

PLAYER_PORT_S* Player_GetPort(uint32_t port) {
  if (port >= PLAYER_MAX_PORTS) return nullptr;
  return g_slots[port].load(std::memory_order_acquire);
}

void Player_FreePortBuffers(PLAYER_PORT_S* p) {
  std::free(p->recv_buf);
  std::free(p->carry_buf);
  std::free(p->frame_buf);
  std::free(p->audio_buf);
  p->recv_buf = p->carry_buf = p->frame_buf = p->audio_buf = nullptr;
  p->recv_len = p->carry_len = p->recv_cap = p->frame_cap = p->audio_cap = 0;
}

bool Player_SourceOpen(const PLAYER_PORT_S* p) {
  if (p->state.load() == PLAYER_SOURCE_NONE) return false;
  PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] has a source open, close it first", static_cast<int>(p->port));
  return true;
}

void Player_FreePort(uint32_t port) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) return;
  if (on_own_thread(p)) {
    defer_free(p);
    return;
  }
  switch (p->state.load()) {
    case PLAYER_SOURCE_INPUT: Player_CloseInputStream(port); break;
    case PLAYER_SOURCE_NET: Player_CloseNetStream(port); break;
    case PLAYER_SOURCE_FILE: Player_CloseMediaFile(port); break;
    case PLAYER_SOURCE_VOICE: Player_CloseVoiceSvc(port); break;
    default: break;
  }
  // Play and recording may run on a port with no source open: their threads
  // end before the record goes. A thread that did not end keeps the record.
  if (p->state.load() != PLAYER_SOURCE_NONE || !stop_outputs(p)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port %03d Player_FreePort fail, a thread of the port did not end",
               static_cast<int>(port));
    return;
  }
  QUEUE_DestroyDecodedBufferQueue(&p->decoded_queue);
  destroy_decoders(p);
  Player_FreePortBuffers(p);
  g_slots[port].store(nullptr, std::memory_order_release);
  delete p;
  PLAYER_LOG(PLAYER_LOG_INFO, "Port %03d Player_FreePort succes", static_cast<int>(port));
}

uint32_t Player_SetPacketBuffer(uint32_t port, uint32_t depth, uint32_t delay_render_ms) {
  GET_PORT_OR_FAIL(p, port);
  p->depth = depth < PLAYER_DEPTH_MIN ? PLAYER_DEPTH_MIN : (depth > PLAYER_DEPTH_MAX ? PLAYER_DEPTH_MAX : depth);
  p->delay_render_ms =
      static_cast<int32_t>(delay_render_ms > PLAYER_DELAY_RENDER_MAX ? PLAYER_DELAY_RENDER_MAX : delay_render_ms);
  return 0;
}

uint32_t Player_CloseNetStream(uint32_t port) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) return 0;
  if (other_source_open(p, PLAYER_SOURCE_NET)) return 0;
  if (refused_on_own_thread(p, "close") || !stop_outputs(p)) return SN_ERR_THREAD;
  // The receive thread is stopped and joined before its socket is closed, so
  // the descriptor number can never be reused under a running receive.
  p->running.store(0);
  NET_ShutdownRecvSocket(&p->net);
  Player_WakeThreads(p);
  if (!join_thread(p->recv_thread, p->has_recv_thread)) return SN_ERR_THREAD;
  NET_CloseRecvSocket(&p->net);
  if (!join_thread(p->decode_thread, p->has_decode_thread)) return SN_ERR_THREAD;
  QUEUE_DestroyDecodedBufferQueue(&p->decoded_queue);
  QUEUE_DestroyAdjustPktSeqQueue(&p->reorder);
  QUEUE_DestroyPacketBuffer(&p->packet_queue);
  destroy_decoders(p);
  Player_FreePortBuffers(p);
  if (p->state.load() == PLAYER_SOURCE_NET) {
    p->state.store(PLAYER_SOURCE_NONE);
    PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Player_CloseNetStream success", static_cast<int>(port));
  }
  return 0;
}

uint32_t Player_CloseInputStream(uint32_t port) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) return 0;
  if (other_source_open(p, PLAYER_SOURCE_INPUT)) return 0;
  if (refused_on_own_thread(p, "close") || !stop_outputs(p)) return SN_ERR_THREAD;
  p->running.store(0);
  Player_WakeThreads(p);
  if (!join_thread(p->decode_thread, p->has_decode_thread)) return SN_ERR_THREAD;
  QUEUE_DestroyDecodedBufferQueue(&p->decoded_queue);
  QUEUE_DestroyPacketBuffer(&p->packet_queue);
  destroy_decoders(p);
  Player_FreePortBuffers(p);
  p->input_stream.store(0);
  if (p->state.load() == PLAYER_SOURCE_INPUT) {
    p->state.store(PLAYER_SOURCE_NONE);
    PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] Player_CloseInputStream success", static_cast<int>(port));
  }
  return 0;
}

uint32_t Player_CloseMediaFile(uint32_t port) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) return 0;
  if (other_source_open(p, PLAYER_SOURCE_FILE)) return 0;
  if (refused_on_own_thread(p, "close") || !stop_outputs(p)) return SN_ERR_THREAD;
  p->running.store(0);
  p->frame_control.store(0);
  Player_WakeThreads(p);
  if (!join_thread(p->decode_thread, p->has_decode_thread)) return SN_ERR_THREAD;  // the file thread
  QUEUE_DestroyDecodedBufferQueue(&p->decoded_queue);
  Player_DestroyFileSource(p);
  destroy_decoders(p);
  p->file_flag = 0;
  if (p->state.load() == PLAYER_SOURCE_FILE) {
    p->state.store(PLAYER_SOURCE_NONE);
    PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Player_CloseMediaFile succes", static_cast<int>(port));
  }
  return 0;
}

void Player_CloseVoiceSvc(uint32_t port) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%d] fail", static_cast<int>(port));
    return;
  }
  if (p->voice_net)
    Player_CloseNetStream(port);
  else
    Player_CloseInputStream(port);
  // A network stream or file that the close above left running keeps it
  // all: its state, so that a later FreePort still closes it before the
  // record goes, and the decoder slots, which its decode thread fills.
  const uint32_t s = p->state.load();
  if (s != PLAYER_SOURCE_NONE && s != PLAYER_SOURCE_VOICE) return;
  std::free(p->voice_buf);
  p->voice_buf = nullptr;
  p->decoder[2] = nullptr;
  p->decoder_type[2] = PLAYER_NO_DECODER;
  p->voice_net = 0;
  p->state.store(PLAYER_SOURCE_NONE);
}

uint32_t Player_CloseSound(uint32_t port) {
  GET_PORT_OR_FAIL(p, port);
  p->sound.store(0);
  return 0;
}

uint32_t Player_SetSourceMediaDataCB(uint32_t port, SN_SOURCE_MEDIA_DATA_CB cb, uint32_t cont, void* user) {
  GET_PORT_OR_FAIL(p, port);
  p->cb_source.set(cb, cont, user);
  return 0;
}

uint32_t Player_SetParseVideoDataCB(uint32_t port, SN_PARSE_VIDEO_DATA_CB cb, uint32_t cont, void* user) {
  GET_PORT_OR_FAIL(p, port);
  p->cb_parse_video.set(cb, cont, user);
  return 0;
}

uint32_t Player_SetDecodeVideoMediaDataCB(uint32_t port, SN_DECODE_VIDEO_DATA_CB cb, uint32_t cont, void* user) {
  GET_PORT_OR_FAIL(p, port);
  p->cb_decode_video.set(cb, cont, user);
  return 0;
}

uint32_t Player_SetDecodeAudioMediaDataCB(uint32_t port, SN_DECODE_AUDIO_DATA_CB cb, uint32_t cont, void* user) {
  GET_PORT_OR_FAIL(p, port);
  p->cb_decode_audio.set(cb, cont, user);
  return 0;
}
