// Local recording: the record thread drains the record queue into an MP4
// (through the MP4 writer) or TS file; the stop closes the file, gives it
// its final name and reports it. A write, close or rename failure is
// returned and reported, never passed off as a finished recording.
#include "player/core/player_record.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/clock.h"
#include "common/thread_name.h"
#include "player/base/player_runtime.h"
#include "player/core/com_report.h"
#include "player/core/player_decode.h"

namespace {

// Size of the stdio buffer handed to the TS file, the sleep between retries on a full record
// queue, and the idle wait of the record thread when the queue is empty.
constexpr uint32_t kTsWriteBuf = 65536;
constexpr int64_t kRetryMs = 10;
constexpr int64_t kIdleMs = 5;

// State of one running recording, by port number (ports are serialised by
// their interface lock).
struct RECORD_STATE_S {
  // Assembly states for RTP_SpellFrame. StartRecord points them at `video_buf` and `other_buf`,
  // and a frame is taken from them once its `ulFrameLen` is nonzero.
  RTP_STREAM_INFO_S rtp_video;
  RTP_STREAM_INFO_S rtp_other;
  uint8_t* video_buf = nullptr;
  uint8_t* other_buf = nullptr;
  // The last frame header taken from the queue. `head_pending` marks that the next entry is that
  // header's frame data.
  PLAYER_FRAME_HEAD_S head{};
  bool head_pending = false;
  // MP4 timestamps are counted from the first key frame written, and every frame before that key
  // frame is dropped.
  bool have_first = false;
  uint64_t first_ts = 0;
  int64_t sequence = 0;
  uint32_t frame_rate = 25;
  // Only the first failure is kept; StopRecord returns it ahead of any later close or rename
  // error.
  uint32_t error = 0;  // first write failure of the record thread
  int write_result = 0;
};

// Created by StartRecord, read only by the record thread, and freed by StopRecord after the join
// or on StartRecord's failure paths.
RECORD_STATE_S* g_state[PLAYER_MAX_PORTS];
// Producers (receive, feeding and file threads) add to the record queue
// under this lock and only while recording is on; the stop turns recording
// off under it, so no producer is still inside the queue when it goes.
std::mutex g_producer_mu[PLAYER_MAX_PORTS];

// A header entry is recognised by its exact size and the "RdHd" tag that Player_RecordFrame writes
// into it.
bool is_head(const uint8_t* d, uint32_t len) {
  return len == sizeof(PLAYER_FRAME_HEAD_S) && d[0] == 'R' && d[1] == 'd' && d[2] == 'H' && d[3] == 'd';
}

void write_frame(PLAYER_PORT_S* p, RECORD_STATE_S* s, int32_t type, uint32_t attr, uint64_t ts, const uint8_t* data,
                 uint32_t len) {
  if (type != PLAYER_FRAME_H264 && type != PLAYER_FRAME_H265) return;  // the writer has one video track
  if (!s->have_first) {
    if (attr != 0) return;  // a recording starts at a key frame
    s->have_first = true;
    s->first_ts = ts;
  }
  mp4_enc_frame_info f{};
  f.stream_index = 0;
  f.data = const_cast<uint8_t*>(data);
  f.length = static_cast<int32_t>(len);
  f.key_frame = attr == 0 ? 1 : 0;
  // The difference is cut to 32 bits before dividing, so a 32-bit stream clock that wraps still
  // counts forward. On a 90 kHz clock, dividing by 90 gives milliseconds: first_ts 1000 and ts
  // 91000 give 1000 ms.
  f.timestamp = static_cast<int64_t>(static_cast<uint32_t>(ts - s->first_ts) / 90);
  f.frame_rate = s->frame_rate;
  f.sequence = s->sequence++;
  const int rc = mp4_enc_frame(static_cast<mp4_enc_handle*>(p->mp4_writer), &f);
  // -1 is a frame the writer refuses (before the parameter sets); below
  // that the output failed.
  if (rc < -1 && s->error == 0) {
    s->error = PLAYER_ERR_RECORD_WRITE;
    s->write_result = rc;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] record write failed, error(%d)", static_cast<int>(p->port), rc);
  }
}

// Each queue entry is handled in one of four ways. A header is stored. The entry right after a
// header is its frame, which is written only for MP4. In TS mode, packets starting with the sync
// byte 0x47 are written as they are. Any other entry is treated as an RTP packet and assembled
// into frames.
void record_one(PLAYER_PORT_S* p, RECORD_STATE_S* s, const uint8_t* d, uint32_t len) {
  const bool ts_format = p->record_format == PLAYER_RECORD_TS || p->record_format == PLAYER_RECORD_TS_STOP_TIME;
  if (is_head(d, len)) {
    std::memcpy(&s->head, d, sizeof s->head);
    s->head_pending = true;
    return;
  }
  if (s->head_pending) {
    s->head_pending = false;
    if (!ts_format)
      write_frame(p, s, static_cast<int32_t>(s->head.frame_type), s->head.frame_attr, s->head.timestamp, d, len);
    return;
  }
  if (ts_format) {
    if (len == 0 || d[0] != 0x47) return;
    FILE* f = static_cast<FILE*>(p->ts_file);
    if (std::fwrite(d, 1, len, f) != len && s->error == 0) {
      s->error = PLAYER_ERR_RECORD_WRITE;
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] record write failed, errno(%d)", static_cast<int>(p->port), errno);
    }
    return;
  }
  // Bytes 0x80 to 0xBF are the first bytes whose top two bits give RTP version 2; anything else is
  // skipped.
  if (len == 0 || d[0] < 0x80 || d[0] > 0xBF) return;
  if (RTP_SpellFrame(d, len, &s->rtp_video, &s->rtp_other) != 0) return;
  // The video frame is used only when it alone is complete; otherwise the other stream's frame is
  // used. Clearing its length afterwards lets the next packet start a fresh frame.
  RTP_STREAM_INFO_S* f = (s->rtp_video.ulFrameLen != 0 && s->rtp_other.ulFrameLen == 0) ? &s->rtp_video : &s->rtp_other;
  write_frame(p, s, static_cast<int32_t>(f->ulFrameType), f->ulFrameAttr, f->ulTimeStamp, f->pucFrameBuf,
              f->ulFrameLen);
  f->ulFrameLen = 0;
}

void* record_thread(void* arg) {
  PLAYER_PORT_S* p = static_cast<PLAYER_PORT_S*>(arg);
  char name[16];
  std::snprintf(name, sizeof name, "PlayerRec%03u", p->port);
  pelora::set_thread_name(name);
  RECORD_STATE_S* s = g_state[p->port];
  for (;;) {
    uint8_t* d = nullptr;
    uint32_t len = 0;
    // The thread ends only when the queue is empty and recording is off. Entries queued before the
    // stop are therefore still written, and the wait below returns early once recording drops.
    const uint32_t rc = QUEUE_GetPacket(&p->record_queue, &d, &len);
    if (rc == 0) {
      record_one(p, s, d, len);
      continue;
    }
    // Drained: what was queued before the stop is in the file.
    if (!p->recording.load()) break;
    Player_PortWait(p, kIdleMs, p->recording);
  }
  return nullptr;
}

void free_state(uint32_t port) {
  RECORD_STATE_S* s = g_state[port];
  if (!s) return;
  delete[] s->video_buf;
  delete[] s->other_buf;
  delete s;
  g_state[port] = nullptr;
}

// Queues one record-queue entry with the producers' retry rule.
void add_record(PLAYER_PORT_S* p, const uint8_t* d, uint32_t len, const std::atomic<uint32_t>& keep_on) {
  // While the queue is full, this retries every 10 ms as long as input is blocking and `keep_on`
  // is still 1; otherwise the entry is dropped with a warning. The caller holds the producer lock
  // while retrying, so a stop waits until the record thread frees room or the retry gives up.
  uint32_t rc = QUEUE_AddPacket(d, len, &p->record_queue);
  while (rc == QUEUE_ERR_FULL && p->blocking_input.load() && keep_on.load()) {
    pelora::clock().sleep_ms(kRetryMs);
    rc = QUEUE_AddPacket(d, len, &p->record_queue);
  }
  if (rc != 0)
    PLAYER_LOG(PLAYER_LOG_WARN, "Port[%03d] QUEUE_AddPacket record failed, error(0x%x)", static_cast<int>(p->port), rc);
}

}  // namespace

// Builds the final name from the base path: for example "/rec/a" becomes "/rec/a.mp4". The
// stop-time formats append "_E" and the fields of `t`, with the month shifted to 1–12, and need a
// non-null `t`. Output longer than `out_size` is cut by snprintf.
uint32_t Player_RecordFileName(const char* base, int32_t format, const struct tm* t, char* out, uint32_t out_size) {
  if (!base || !out || out_size == 0) return SN_ERR_INVALID_PARAM;
  switch (format) {
    case PLAYER_RECORD_MP4: std::snprintf(out, out_size, "%s.mp4", base); return 0;
    case PLAYER_RECORD_TS: std::snprintf(out, out_size, "%s.ts", base); return 0;
    case PLAYER_RECORD_MP4_STOP_TIME:
    case PLAYER_RECORD_TS_STOP_TIME:
      if (!t) return SN_ERR_INVALID_PARAM;
      std::snprintf(out, out_size, format == PLAYER_RECORD_MP4_STOP_TIME ? "%s_E%04d%02d%02d%02d%02d%02d.mp4"
                                                                         : "%s_E%04d%02d%02d%02d%02d%02d.ts",
                    base, t->tm_year, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
      return 0;
    default: return SN_ERR_INVALID_PARAM;
  }
}

void Player_RecordFrame(PLAYER_PORT_S* p, const PLAYER_FRAME_S* frame) {
  std::lock_guard<std::mutex> lock(g_producer_mu[p->port]);
  if (!p->recording.load()) return;
  PLAYER_FRAME_HEAD_S h{};
  std::memcpy(h.magic, "RdHd", 4);
  h.frame_type = static_cast<uint32_t>(frame->type);
  h.frame_attr = frame->attr;
  h.timestamp = frame->timestamp;
  // Header and data go in as two entries under the producer lock, so no other producer's entry can
  // land between them. The header's retry follows `recording` and the data's follows `running`.
  add_record(p, reinterpret_cast<const uint8_t*>(&h), sizeof h, p->recording);
  add_record(p, frame->data, frame->length, p->running);
}

void Player_RecordPacket(PLAYER_PORT_S* p, const uint8_t* pkt, uint32_t len) {
  std::lock_guard<std::mutex> lock(g_producer_mu[p->port]);
  if (!p->recording.load()) return;
  add_record(p, pkt, len, p->recording);
}

uint32_t Player_StartRecord(uint32_t port, int32_t format, const char* base_path, const tagFormatStreamInfo* info) {
  GET_PORT_OR_FAIL(p, port);
  const bool mp4 = format == PLAYER_RECORD_MP4 || format == PLAYER_RECORD_MP4_STOP_TIME;
  const bool ts = format == PLAYER_RECORD_TS || format == PLAYER_RECORD_TS_STOP_TIME;
  // The base path must fit in `record_path`, a second recording is refused, and MP4 needs the
  // stream info for its writer.
  if ((!mp4 && !ts) || !base_path || std::strlen(base_path) >= sizeof p->record_path || p->recording.load() ||
      (mp4 && !info))
    return SN_ERR_INVALID_PARAM;
  auto* s = new (std::nothrow) RECORD_STATE_S;
  if (!s) return SN_ERR_NO_MEMORY;
  std::memset(&s->rtp_video, 0, sizeof s->rtp_video);
  std::memset(&s->rtp_other, 0, sizeof s->rtp_other);
  s->video_buf = new (std::nothrow) uint8_t[RTP_VIDEO_FRAME_BUF_SIZE];
  s->other_buf = new (std::nothrow) uint8_t[RTP_OTHER_FRAME_BUF_SIZE];
  // Stored before the buffer check so that free_state releases whichever of the two allocations
  // succeeded.
  g_state[port] = s;
  if (!s->video_buf || !s->other_buf) {
    free_state(port);
    return SN_ERR_NO_MEMORY;
  }
  s->rtp_video.pucFrameBuf = s->video_buf;
  s->rtp_other.pucFrameBuf = s->other_buf;
  if (mp4 && info->ulVideoFameRate) s->frame_rate = info->ulVideoFameRate;
  std::snprintf(p->record_path, sizeof p->record_path, "%s", base_path);
  p->record_format = static_cast<uint32_t>(format);
  if (mp4) {
    // Data is written under the base path itself; StopRecord renames it to the final name.
    p->mp4_fd = mp4_file_open(base_path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (p->mp4_fd < 0) {
      free_state(port);
      return 262;
    }
    p->mp4_writer = mp4_enc_init(info, p->mp4_fd);
    if (!p->mp4_writer) {
      mp4_file_close(p->mp4_fd);
      p->mp4_fd = -1;
      std::remove(base_path);
      free_state(port);
      return SN_ERR_INVALID_PARAM;
    }
  } else {
    FILE* f = std::fopen(base_path, "wb");
    if (!f) {
      free_state(port);
      return 262;
    }
    p->ts_file_buf = new (std::nothrow) uint8_t[kTsWriteBuf];
    if (p->ts_file_buf) std::setvbuf(f, reinterpret_cast<char*>(p->ts_file_buf), _IOFBF, kTsWriteBuf);
    p->ts_file = f;
  }
  uint32_t rc = QUEUE_InitPacketBuffer(&p->record_queue, PLAYER_PACKET_DATA_SIZE, p->depth);
  if (rc == 0) {
    // Set before the thread starts: a thread that saw an empty queue with recording still 0 would
    // end at once.
    p->recording.store(1);
    if (QDRP_SDK_thr_create(record_thread, p, 0, 0, 0, &p->record_thread) == 0) {
      p->has_record_thread = true;
      return 0;
    }
    rc = SN_ERR_THREAD;
  }
  // Undo: nothing was recorded, so no file is left behind.
  p->recording.store(0);
  QUEUE_DestroyPacketBuffer(&p->record_queue);
  if (p->ts_file) {
    std::fclose(static_cast<FILE*>(p->ts_file));
    p->ts_file = nullptr;
    delete[] p->ts_file_buf;
    p->ts_file_buf = nullptr;
  } else {
    mp4_enc_close(static_cast<mp4_enc_handle*>(p->mp4_writer));
    p->mp4_writer = nullptr;
    mp4_file_close(p->mp4_fd);
    p->mp4_fd = -1;
  }
  std::remove(base_path);
  free_state(port);
  return rc;
}

uint32_t Player_StopRecord(uint32_t port) {
  GET_PORT_OR_FAIL(p, port);
  uint32_t result = 0;
  // Recording is turned off under the producer lock so no producer is still adding when the queue
  // goes. The join lets the thread drain what is left; only then are the queue, state and file
  // released, and finally the file is renamed and reported.
  if (p->recording.load()) {
    {
      std::lock_guard<std::mutex> lock(g_producer_mu[port]);
      p->recording.store(0);
    }
    Player_WakeThreads(p);
    if (p->has_record_thread) {
      QDRP_SDK_thr_join(p->record_thread);
      p->has_record_thread = false;
    }
    QUEUE_DestroyPacketBuffer(&p->record_queue);
    RECORD_STATE_S* s = g_state[port];
    if (s && s->error) result = s->error;
    free_state(port);
    if (p->ts_file) {
      FILE* f = static_cast<FILE*>(p->ts_file);
      if (std::fclose(f) != 0 && result == 0) result = PLAYER_ERR_RECORD_WRITE;
      p->ts_file = nullptr;
      delete[] p->ts_file_buf;
      p->ts_file_buf = nullptr;
    } else if (p->mp4_writer || p->mp4_fd >= 0) {
      const int crc = mp4_enc_close(static_cast<mp4_enc_handle*>(p->mp4_writer));
      p->mp4_writer = nullptr;
      const int frc = p->mp4_fd >= 0 ? mp4_file_close(p->mp4_fd) : 0;
      p->mp4_fd = -1;
      if ((crc != 0 || frc != 0) && result == 0) result = PLAYER_ERR_RECORD_WRITE;
      if (crc != 0)
        PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_StopRecord fail, mp4_enc_close fail, error(%d)",
                   static_cast<int>(port), crc);
    }
    char final_name[256];
    struct tm lt{};
    WQP_GetLocalTime(&lt);
    // For the stop-time formats, the final name carries the local time at the stop.
    Player_RecordFileName(p->record_path, static_cast<int32_t>(p->record_format), &lt, final_name, sizeof final_name);
    PLAYER_REPORT_MSG_S msg{};
    msg.type = PLAYER_REPORT_RECORD_CLOSED;
    msg.port = port;
    msg.code = PLAYER_REPORT_RECORD_CODE;
    if (std::rename(p->record_path, final_name) != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_StopRecord fail, rename fail, errno(%d)", static_cast<int>(port),
                 errno);
      if (result == 0) result = PLAYER_ERR_RECORD_RENAME;
      // The report names the file where it really is.
      std::snprintf(msg.text, sizeof msg.text, "%s", p->record_path);
    } else {
      std::snprintf(msg.text, sizeof msg.text, "%s", final_name);
    }
    // The report carries the record code on success and the first error otherwise.
    if (result != 0) msg.code = result;
    const uint32_t rrc = Report_SendMsg(port, &msg);
    if (rrc != 0)
      PLAYER_LOG(PLAYER_LOG_WARN, "Port [%03d] Player_StopRecord warm, send report fail, error(%d)",
                 static_cast<int>(port), static_cast<int>(rrc));
  }
  if (result == 0) PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Player_StopRecord succes", static_cast<int>(port));
  return result;
}
