// Stream input: network ports (RTP or TS over UDP or "$"-framed TCP) and
// input-stream ports fed by the caller; the source-data callback; receive
// statistics.
#include <cstdlib>
#include <cstdio>

#include "common/clock.h"
#include "common/thread_name.h"
#include "player/base/player_runtime.h"
#include "player/core/net_interleave.h"
#include "player/core/player_manager.h"
#include "player/core/player_record.h"

namespace {

// Step, in milliseconds, between retries while the packet queue is full and blocking input is on.
constexpr int64_t kRetryMs = 10;

// Tears down the reorder window, the packet queue and the port buffers. The open paths call it on
// failure, after any of these may have been set up.
void free_stream(PLAYER_PORT_S* p) {
  QUEUE_DestroyAdjustPktSeqQueue(&p->reorder);
  QUEUE_DestroyPacketBuffer(&p->packet_queue);
  Player_FreePortBuffers(p);
}

// On failure, logs `text` with the port and then the size as its two integer arguments, and
// returns null for the caller to test.
uint8_t* alloc_buf(PLAYER_PORT_S* p, uint32_t size, const char* text) {
  uint8_t* b = static_cast<uint8_t*>(std::malloc(size));
  if (!b) QDRP_SDK_WriteLog(PLAYER_LOG_ERROR, __FILE__, __LINE__, text, static_cast<int>(p->port), static_cast<int>(size));
  return b;
}

// Prepares the source-data call of a packet (the slot as the caller read
// it, once per packet) with its stream type; an unknown type gets none.
PLAYER_SOURCE_CALL_S source_call(PLAYER_PORT_S* p, SN_SOURCE_MEDIA_DATA_CB cb, void* user, const uint8_t* pkt,
                                 uint32_t len) {
  // Left default-constructed when no callback is set or the type is unknown. Player_CallSource
  // calls only a call that carries a callback.
  PLAYER_SOURCE_CALL_S call;
  if (!cb) return call;
  // First byte 0x47 is the TS sync byte. 0x80..0xBF has version bits 10, as RTP version 2 does.
  // For example, 0x80 gives RTP, 0x47 gives TS, and 0x00 is logged as unknown.
  if (len > 0 && pkt[0] == 0x47) {
    call.type = SN_STREAM_TS;
  } else if (len > 0 && pkt[0] >= 0x80 && pkt[0] <= 0xBF) {
    call.type = SN_STREAM_RTP;
  } else {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] unknown stream type", static_cast<int>(p->port));
    return call;
  }
  call.cb = cb;
  call.user = user;
  call.port = p->port;
  return call;
}

// One received packet: recording, source-data callback, packet buffer.
void hand_on(PLAYER_PORT_S* p, const uint8_t* pkt, uint32_t len) {
  // Recording takes every packet before the callback and the queue, whatever the continue flag
  // says.
  if (p->recording.load()) Player_RecordPacket(p, pkt, len);
  SN_SOURCE_MEDIA_DATA_CB cb;
  uint32_t cont;
  void* user;
  // Callback, continue flag and user pointer are read in one get, so they belong to the same
  // registration.
  p->cb_source.get(&cb, &cont, &user);
  Player_CallSource(source_call(p, cb, user, pkt, len), pkt, len);
  // A continue flag of 0 means callback only: the packet is not queued for decoding.
  if (cont == 0) return;
  uint32_t rc = QUEUE_AddPacket(pkt, len, &p->packet_queue);
  while (rc == QUEUE_ERR_FULL && p->blocking_input.load() && p->running.load()) {
    // The wait is tied to `running`, so a stop ends it and the loop condition then lets the packet
    // go.
    Player_PortWait(p, kRetryMs, p->running);
    rc = QUEUE_AddPacket(pkt, len, &p->packet_queue);
  }
  if (rc != 0) {
    const uint32_t drops = p->packet_queue.drop_count.load();
    // Full-queue drops are logged only when the drop count is 1, 21, 41 and so on. Any other error
    // is always logged.
    if (rc != QUEUE_ERR_FULL || drops % 20 == 1)
      PLAYER_LOG(PLAYER_LOG_WARN, "Port[%03d] QUEUE_AddPacket failed, error(0x%x), count(%d)",
                 static_cast<int>(p->port), rc, static_cast<int>(drops));
  }
}

// Every packet of the video stream goes through the reorder window, whatever
// NAL unit it carries: a packet kept out (an aggregation packet, say) leaves
// a hole in the window's sequence, which then holds back and reorders the
// packets after it. The stream is the payload type of the first packet that
// the RTP assembly takes for video.
bool goes_through_window(PLAYER_PORT_S* p, const uint8_t* pkt, uint32_t len) {
  // Needs the whole 12-byte fixed RTP header with version 2. TS and anything shorter bypass the
  // window.
  if (len < 12 || (pkt[0] & 0xC0) != 0x80) return false;
  const int32_t pt = pkt[1] & 0x7F;
  // reorder_pt is -1 until the first video packet. Before that, non-video packets bypass the
  // window; afterwards only packets of that payload type go through it.
  if (p->reorder_pt < 0) {
    if (!player_rtp::is_video_packet(pkt, len)) return false;
    p->reorder_pt = pt;
  }
  return pt == p->reorder_pt;
}

}  // namespace

// The interleaved reader shared with the device SDK's play ports.
uint32_t Player_TcpRecvPacket(NET_SOCKET_S* ctx, PLAYER_PORT_S* p) {
  // The reader works on a copy of the port's buffer state. Writing it back keeps any buffer it
  // swapped or grew, and any carried-over bytes, for the next call.
  NET_INTERLEAVE_S io{p->recv_buf, p->recv_len, p->recv_cap, p->carry_buf, p->carry_len};
  const uint32_t rc = NET_TcpRecvFrame(ctx->sock, &io, PLAYER_INTERLEAVED_MAX);
  p->recv_buf = io.buf;
  p->recv_len = io.len;
  p->carry_buf = io.carry;
  p->carry_len = io.carry_len;
  // Only receive errors and a closed peer are logged here; other codes are left to the thread's
  // own log line.
  if (rc == NET_ERR_RECV || rc == NET_ERR_CLOSED) PLAYER_LOG(PLAYER_LOG_ERROR, "NET_TcpRecvMsg failed");
  // The reader's code 2 becomes SN_ERR_INVALID_PARAM; every other code passes through.
  return rc == 2 ? SN_ERR_INVALID_PARAM : rc;
}

void* __NetRecvThreadEntry(void* arg) {
  PLAYER_PORT_S* p = static_cast<PLAYER_PORT_S*>(arg);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port not exist");
    // The thread's exit code travels back as the returned pointer value.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(SN_ERR_INVALID_PORT));
  }
  char name[16];
  // Thread names are limited to 16 bytes with the terminator. "PlayerRecv" plus three digits is 13
  // characters.
  std::snprintf(name, sizeof name, "PlayerRecv%03u", p->port);
  pelora::set_thread_name(name);
  uint32_t result = 0;
  // Any transport other than 0 takes the interleaved TCP path.
  const bool tcp = p->net.transport != 0;
  while (p->running.load()) {
    const uint8_t* pkt;
    uint32_t len;
    if (!tcp) {
      const uint32_t rc = NET_RecvPacket(&p->net, p->recv_buf, &p->recv_len);
      if (rc != 0) {
        // A failure after `running` was cleared comes from the shutdown itself, so it is neither
        // logged nor returned.
        if (p->running.load()) {
          PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] NET_RecvPacket failed", static_cast<int>(p->port));
          result = rc;
        }
        break;
      }
      // An empty datagram carries nothing and is skipped.
      if (p->recv_len == 0) continue;
      pkt = p->recv_buf;
      len = p->recv_len;
    } else {
      const uint32_t rc = Player_TcpRecvPacket(&p->net, p);
      // The frame is not complete yet; read again.
      if (rc == NET_INTERLEAVE_MORE) continue;
      if (rc != 0) {
        if (p->running.load()) {
          PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] NET_RecvPacket failed, error(0x%x)", static_cast<int>(p->port), rc);
          result = rc;
        }
        break;
      }
      // The reader hands out one whole frame: its payload follows the
      // four-byte header in place.
      pkt = p->recv_buf + 4;
      // For example, recv_len 1004 leaves a 1000-byte payload starting at recv_buf + 4.
      len = p->recv_len - 4;
      if (len == 0) {
        p->recv_len = 0;
        continue;  // an empty frame carries nothing
      }
    }
    // Counts payload bytes before any reordering or filtering.
    NET_StatByteRate(len, &p->stat);
    if (goes_through_window(p, pkt, len)) {
      // If the window refuses the packet, it is dropped after a warning and never handed on.
      const uint32_t rc = QUEUE_AddAdjustPktSeqData(pkt, len, &p->reorder);
      if (rc != 0) {
        PLAYER_LOG(PLAYER_LOG_WARN, "Port[%03d] QUEUE_AddAdjustPktSeqData failed, error(0x%x)",
                   static_cast<int>(p->port), rc);
      } else {
        // Drains every packet the window now releases, in sequence order. A single arrival that
        // fills a hole can release several packets.
        uint8_t* ordered;
        uint32_t ordered_len;
        while (QUEUE_GetAdjustPktSeqData(&p->reorder, &ordered, &ordered_len) == 0) hand_on(p, ordered, ordered_len);
      }
    } else {
      hand_on(p, pkt, len);
    }
    // Cleared so the next UDP receive or TCP read starts from an empty buffer.
    p->recv_len = 0;
  }
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

uint32_t Player_OpenNetStream(uint32_t port, const char* local_ip, uint16_t local_port, const char* remote_ip,
                              uint16_t remote_port, uint32_t transport) {
  GET_PORT_OR_FAIL(p, port);
  // Only UDP and TCP have a receive path; any other transport would leave a
  // receive thread spinning on nothing.
  if (transport != 0 && transport != 1 && transport != 4) return SN_ERR_INVALID_PARAM;
  // A port that already has a source open is refused.
  if (Player_SourceOpen(p)) return SN_ERR_INVALID_PARAM;
  uint32_t rc = NET_CreateRecvSocket(local_ip, local_port, remote_ip, remote_port, transport, &p->net);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] NET_CreateRecvSocket failed", static_cast<int>(port));
    return rc;
  }
  const bool tcp = transport != 0;
  // Clears `running` and shuts the socket down before joining, so a thread blocked in a receive or
  // a queue wait returns. Only then are the socket closed and the buffers freed.
  auto fail = [&](uint32_t code) {
    p->running.store(0);
    NET_ShutdownRecvSocket(&p->net);
    Player_WakeThreads(p);
    if (p->has_recv_thread) {
      QDRP_SDK_thr_join(p->recv_thread);
      p->has_recv_thread = false;
    }
    if (p->has_decode_thread) {
      QDRP_SDK_thr_join(p->decode_thread);
      p->has_decode_thread = false;
    }
    NET_CloseRecvSocket(&p->net);
    free_stream(p);
    return code;
  };
  // The TCP and UDP paths use different receive buffer sizes.
  const uint32_t recv_size = tcp ? PLAYER_TCP_RECV_BUF : PLAYER_UDP_RECV_BUF;
  p->recv_buf = alloc_buf(p, recv_size, "Port[%03d] WQP_MALLOC[%d] failed");
  if (!p->recv_buf) return fail(SN_ERR_NO_MEMORY);
  p->recv_cap = recv_size;
  p->recv_len = 0;
  if (tcp) {
    // Only TCP needs the carry buffer, which holds bytes read past the end of one frame.
    p->carry_buf = alloc_buf(p, PLAYER_TCP_RECV_BUF, "Port[%03d] WQP_MALLOC[%d] failed");
    if (!p->carry_buf) return fail(SN_ERR_NO_MEMORY);
    p->carry_len = 0;
  }
  p->frame_buf = alloc_buf(p, PLAYER_FRAME_BUF, "Port[%03d] WQP_MALLOC[%d] failed");
  if (!p->frame_buf) return fail(SN_ERR_NO_MEMORY);
  p->frame_cap = PLAYER_FRAME_BUF;
  p->audio_buf = alloc_buf(p, PLAYER_AUDIO_FRAME_BUF, "Port[%03d] WQP_MALLOC[%d] fail");
  if (!p->audio_buf) return fail(SN_ERR_NO_MEMORY);
  p->audio_cap = PLAYER_AUDIO_FRAME_BUF;
  rc = QUEUE_InitPacketBuffer(&p->packet_queue, PLAYER_PACKET_DATA_SIZE, p->depth);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QUEUE_InitPacketBuffer(%d) failed", static_cast<int>(port),
               static_cast<int>(p->depth));
    return fail(rc);
  }
  rc = QUEUE_InitAdjustPktSeqQueue(&p->reorder, PLAYER_REORDER_DATA_SIZE, PLAYER_REORDER_SLOTS);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QUEUE_InitAdjustPktSeqQueue failed", static_cast<int>(port));
    return fail(rc);
  }
  // Reset so the video payload type is learnt anew for this stream.
  p->reorder_pt = -1;
  NET_StartByteWindow(&p->stat);
  // Set before the threads start, so their loops do not exit at once.
  p->running.store(1);
  if (QDRP_SDK_thr_create(__NetRecvThreadEntry, p, 0, 0, 0, &p->recv_thread) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QDRP_SDK_thr_create NetRecv failed", static_cast<int>(port));
    return fail(SN_ERR_THREAD);
  }
  p->has_recv_thread = true;
  if (QDRP_SDK_thr_create(__DecodeThreadEntry, p, 0, 0, 0, &p->decode_thread) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QDRP_SDK_thr_create Decode failed", static_cast<int>(port));
    return fail(SN_ERR_THREAD);
  }
  p->has_decode_thread = true;
  // The state is set last, so the port counts as a network source only once both threads exist.
  p->state.store(PLAYER_SOURCE_NET);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] Player_OpenNetStream success", static_cast<int>(port));
  return 0;
}

uint32_t Player_OpenInputStream(uint32_t port, const uint8_t* data, uint32_t len, PLAYER_SOURCE_CALL_S* source) {
  GET_PORT_OR_FAIL(p, port);
  if (Player_SourceOpen(p)) return SN_ERR_INVALID_PARAM;
  p->frame_buf = alloc_buf(p, PLAYER_FRAME_BUF, "Port[%03d] WQP_MALLOC[%d] failed");
  // Audio is allocated only if the frame buffer was, so the failure branch below covers both
  // cases.
  p->audio_buf = p->frame_buf ? alloc_buf(p, PLAYER_AUDIO_FRAME_BUF, "Port[%03d] WQP_MALLOC[%d] fail") : nullptr;
  if (!p->frame_buf || !p->audio_buf) {
    free_stream(p);
    return SN_ERR_NO_MEMORY;
  }
  p->frame_cap = PLAYER_FRAME_BUF;
  p->audio_cap = PLAYER_AUDIO_FRAME_BUF;
  uint32_t rc = QUEUE_InitPacketBuffer(&p->packet_queue, PLAYER_PACKET_DATA_SIZE, p->depth);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QUEUE_InitPacketBuffer(0x%x) failed", static_cast<int>(port), rc);
    free_stream(p);
    // A queue init failure is reported here as SN_ERR_THREAD rather than as the queue's own code.
    return SN_ERR_THREAD;
  }
  NET_StartByteWindow(&p->stat);
  p->running.store(1);
  if (QDRP_SDK_thr_create(__DecodeThreadEntry, p, 0, 0, 0, &p->decode_thread) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QDRP_SDK_thr_create Decode failed", static_cast<int>(port));
    p->running.store(0);
    free_stream(p);
    return SN_ERR_THREAD;
  }
  p->has_decode_thread = true;
  // Player_InputMediaData needs both this flag and the state before it accepts data.
  p->input_stream.store(1);
  p->state.store(PLAYER_SOURCE_INPUT);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] Player_OpenInputStream success", static_cast<int>(port));
  // The opening data becomes the first packet, and the open returns that feed's result.
  return Player_InputMediaData(port, data, len, source);
}

void Player_CallSource(const PLAYER_SOURCE_CALL_S& call, const uint8_t* data, uint32_t len) {
  // The last argument is always 0, as the callback contract states.
  if (call.cb) call.cb(call.port, data, len, call.type, call.user, 0);
}

uint32_t Player_InputMediaData(uint32_t port, const uint8_t* data, uint32_t len, PLAYER_SOURCE_CALL_S* source) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port not exist");
    return SN_ERR_INVALID_PORT;
  }
  const uint32_t state = p->state.load();
  if (!p->input_stream.load() || (state != PLAYER_SOURCE_INPUT && state != PLAYER_SOURCE_VOICE))
    return SN_ERR_INVALID_PARAM;
  // A zero length succeeds with a warning before `data` is checked, so a null pointer with length
  // 0 also succeeds.
  if (len == 0) {
    PLAYER_LOG(PLAYER_LOG_WARN, "Player_InputMediaData warm, data len is zero");
    return 0;
  }
  if (!data) return SN_ERR_INVALID_PARAM;
  NET_StatByteRate(len, &p->stat);
  if (p->recording.load()) Player_RecordPacket(p, data, len);
  SN_SOURCE_MEDIA_DATA_CB cb;
  uint32_t cont;
  void* user;
  p->cb_source.get(&cb, &cont, &user);
  *source = source_call(p, cb, user, data, len);
  if (cont == 0) return 0;
  uint32_t rc = QUEUE_AddPacket(data, len, &p->packet_queue);
  // Blocking input: the caller is held back until the decode thread has
  // made room, and only while the port runs: a decode thread that ended
  // makes no room, and the caller holds the port's lock while it waits.
  while (rc == QUEUE_ERR_FULL && p->blocking_input.load() && p->running.load()) {
    // A plain sleep, unlike hand_on's port wait: a stop is noticed only at the next check of
    // `running`.
    pelora::clock().sleep_ms(kRetryMs);
    rc = QUEUE_AddPacket(data, len, &p->packet_queue);
  }
  // Full-queue drops are logged on counts 1, 1001, 2001 and so on. Other errors are returned
  // without a log line.
  if (rc == QUEUE_ERR_FULL && p->packet_queue.drop_count.load() % 1000 == 1)
    PLAYER_LOG(PLAYER_LOG_WARN, "Port[%03d] QUEUE_AddPacket failed, error(0x%x), count(%d)", static_cast<int>(port), rc,
               static_cast<int>(p->packet_queue.drop_count.load()));
  return rc;
}

uint32_t Player_GetFrameRate(uint32_t port, uint32_t* fps) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%03d] fail", static_cast<int>(port));
    return SN_ERR_INVALID_PORT;
  }
  const int32_t r = p->stat.frame_rate.load(std::memory_order_relaxed);
  *fps = r == 62 ? 60u : static_cast<uint32_t>(r);
  return 0;
}

uint32_t Player_GetBitRate(uint32_t port, uint32_t* bps) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%03d] fail", static_cast<int>(port));
    return SN_ERR_INVALID_PORT;
  }
  *bps = NET_ByteRate(&p->stat) * 8u;
  return 0;
}

uint32_t Player_GetLostPacketRate(uint32_t port, uint32_t* total, uint32_t* lost) {
  PLAYER_PORT_S* p = Player_GetPort(port);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%03d] fail", static_cast<int>(port));
    return SN_ERR_INVALID_PORT;
  }
  *total = p->stat.frames_5s.load(std::memory_order_relaxed);
  *lost = p->stat.lost_5s.load(std::memory_order_relaxed);
  return 0;
}
