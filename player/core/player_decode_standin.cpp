// Stand-in for the decode thread of stream ports until frame assembly and
// decoding join the port engine: it drains the packet buffer at the pace the
// real thread keeps, counts packets in the receive statistics and counts an
// RTP sequence break as a lost packet, as a failed assembly would.
#include <chrono>
#include <thread>

#include "common/clock.h"
#include "common/thread_name.h"
#include "player/base/player_runtime.h"
#include "player/core/player_manager.h"

namespace {

struct SeqTrack {
  bool have = false;
  uint16_t last = 0;
};

void count_rtp(PLAYER_PORT_S* p, const uint8_t* pkt, uint32_t len, SeqTrack* video, SeqTrack* other) {
  if (len < 12 || (pkt[0] & 0xC0) != 0x80) return;
  const int type = player_rtp::frame_type_of_payload(pkt[1] & 0x7F);
  SeqTrack& t = (type == 3 || type == 4 || type == 8) ? *video : *other;
  const uint16_t seq = static_cast<uint16_t>((pkt[2] << 8) | pkt[3]);
  if (t.have && seq != static_cast<uint16_t>(t.last + 1)) NET_StatLoss(&p->stat);
  t.have = true;
  t.last = seq;
}

}  // namespace

int32_t Player_GetSleepAdjust(uint32_t n) {
  if (n == 0) return 3;
  if (n <= 2) return 1;
  if (n == 3) return 0;
  if (n <= 8) return -3;
  if (n <= 10) return -6;
  if (n <= 12) return -10;
  return -16;
}

void Player_DecodeSleepProc(PLAYER_PORT_S* p) {
  if (p->fluency.load() != 1) return;
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  const int64_t elapsed = (static_cast<int64_t>(now.tv_sec) - p->pace_sec) * 1000 + (now.tv_usec - p->pace_ms);
  const int64_t sleep = p->stat.frame_interval.load() - elapsed +
                        Player_GetSleepAdjust(p->packet_queue.frame_count.load(std::memory_order_relaxed));
  if (sleep > 0) Player_PortWait(p, sleep, p->running);
  WQP_GetTimeOfDay(&now, nullptr);
  p->pace_sec = now.tv_sec;
  p->pace_ms = static_cast<int32_t>(now.tv_usec);
}

void* __DecodeThreadEntry(void* arg) {
  PLAYER_PORT_S* p = static_cast<PLAYER_PORT_S*>(arg);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port not exist");
    return reinterpret_cast<void*>(static_cast<uintptr_t>(SN_ERR_INVALID_PORT));
  }
  char name[16];
  std::snprintf(name, sizeof name, "PlayerDec%03u", p->port);
  pelora::set_thread_name(name);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Start __DecodeThreadEntry thread succeed", static_cast<int>(p->port));
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  p->pace_sec = now.tv_sec;
  p->pace_ms = static_cast<int32_t>(now.tv_usec);
  NET_StartPacketWindow(&p->stat);
  SeqTrack video, other;
  bool paced_video = false;
  while (p->running.load()) {
    if (paced_video) {
      Player_DecodeSleepProc(p);
      paced_video = false;
    }
    uint8_t* pkt = nullptr;
    uint32_t len = 0;
    const uint32_t rc = QUEUE_GetPacket(&p->packet_queue, &pkt, &len);
    if (rc == QUEUE_ERR_EMPTY) {
      // Polling an empty buffer, not pacing: real time.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (rc != 0) continue;
    NET_StatFrame(&p->stat);
    count_rtp(p, pkt, len, &video, &other);
    if (player_rtp::is_video_frame_end(pkt, len)) paced_video = true;
  }
  return nullptr;
}
