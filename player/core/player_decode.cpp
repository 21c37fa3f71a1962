// Frame parsing, the decode thread of stream ports, the render thread, and
// the start and stop of play.
#include "player/core/player_decode.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "common/clock.h"
#include "common/thread_name.h"
#include "player/base/player_runtime.h"

namespace {

// Four bytes that open a header packet; its payload arrives in the next packet (see
// Player_ParsePacket).
constexpr uint8_t kHeadMagic[4] = {'R', 'd', 'H', 'd'};
// packet_kind values; 0, set at context creation, means no stream kind seen yet, so the first RTP
// or TS packet always sets up its parser.
constexpr uint32_t kPacketKindTs = 1;
constexpr uint32_t kPacketKindRtp = 2;

bool is_video_type(int32_t t) { return t == PLAYER_FRAME_H264 || t == PLAYER_FRAME_MJPEG || t == PLAYER_FRAME_H265; }
bool is_audio_type(int32_t t) {
  return t == PLAYER_FRAME_G711U || t == PLAYER_FRAME_G711A || t == PLAYER_FRAME_AUDIO1 ||
         t == PLAYER_FRAME_AUDIO2 || t == PLAYER_FRAME_AUDIO7;
}

// Zeroes the codec and marks the slot as holding no decoder, so Player_FindDecode creates one on
// the first frame of a type.
void init_codec(CODEC_S* c) {
  std::memset(c, 0, sizeof *c);
  c->lFrameType = CODE_FRAME_TYPE_EMPTY;
}

// Media-path failures repeat for every frame: one line in twenty.
bool log_now(uint32_t* counter) { return (*counter)++ % 20 == 0; }

// Adds the seconds as milliseconds to the millisecond field, giving one millisecond count that
// Player_DecodeSleepProc subtracts from.
int64_t now_ms_of_day() {
  timeval tv;
  WQP_GetTimeOfDay(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec;  // tv_usec holds ms
}

// cur_frame points into the assembler's buffer (the port's frame or audio buffer) rather than a
// copy; a zero length marks the assembled frame as consumed.
void take_rtp_frame(PLAYER_PORT_S* p, RTP_STREAM_INFO_S* s) {
  p->cur_frame.data = s->pucFrameBuf;
  p->cur_frame.length = s->ulFrameLen;
  p->cur_frame.type = static_cast<int32_t>(s->ulFrameType);
  p->cur_frame.attr = s->ulFrameAttr;
  p->cur_frame.timestamp = s->ulTimeStamp;
  s->ulFrameLen = 0;
}

}  // namespace

// The context owns the RTP and TS parser states, three codec slots and the two decode outputs; the
// port receives pointers to them under picture_mu, so a reader holding that lock never sees a
// half-set port.
PLAYER_DECODE_CTX_S* Player_CreateDecodeCtx(PLAYER_PORT_S* p) {
  auto* c = new (std::nothrow) PLAYER_DECODE_CTX_S;
  if (!c) return nullptr;
  std::memset(&c->rtp_video, 0, sizeof c->rtp_video);
  std::memset(&c->rtp_audio, 0, sizeof c->rtp_audio);
  std::memset(&c->ts, 0, sizeof c->ts);
  for (auto& codec : c->codec) init_codec(&codec);
  std::memset(&c->video_out, 0, sizeof c->video_out);
  std::memset(&c->audio_out, 0, sizeof c->audio_out);
  pthread_mutex_init(&c->video_out.stMutex, nullptr);
  pthread_mutex_init(&c->audio_out.stMutex, nullptr);
  c->pictures_queued = 0;
  std::lock_guard<std::mutex> lock(p->picture_mu);
  p->packet_kind = 0;
  p->rtp_video_ctx = &c->rtp_video;
  p->rtp_audio_ctx = &c->rtp_audio;
  p->ts_ctx = &c->ts;
  for (int i = 0; i < 3; ++i) {
    p->decoder[i] = &c->codec[i];
    p->decoder_type[i] = PLAYER_NO_DECODER;
  }
  p->video_out = &c->video_out;
  p->audio_out = &c->audio_out;
  // Decoding starts only at an H264/H265 frame whose attr is 0, see Player_FrameStage.
  p->key_frame_wait = 1;
  p->frame_header_pending = 0;
  return c;
}

// Codecs are destroyed and the port's pointers cleared under picture_mu, so Player_QueuePicture
// and Player_FindDecode never meet a freed decoder; the output mutexes go only after that.
void Player_DestroyDecodeCtx(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c) {
  if (!c) return;
  {
    std::lock_guard<std::mutex> lock(p->picture_mu);
    for (auto& codec : c->codec) CODE_DestroyCode(&codec);
    p->rtp_video_ctx = p->rtp_audio_ctx = p->ts_ctx = nullptr;
    for (int i = 0; i < 3; ++i) {
      p->decoder[i] = nullptr;
      p->decoder_type[i] = PLAYER_NO_DECODER;
    }
    p->video_out = p->audio_out = nullptr;
  }
  pthread_mutex_destroy(&c->video_out.stMutex);
  pthread_mutex_destroy(&c->audio_out.stMutex);
  delete c;
}

// Returns 0 when cur_frame holds a complete frame, RTP_ERR_NOT_COMPLETE when more packets are
// needed, other codes on errors.
uint32_t Player_ParsePacket(const uint8_t* pkt, uint32_t len, PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c) {
  // Second half of a header-framed frame: the header packet already set type, attr and timestamp,
  // and this packet is the whole payload.
  if (p->frame_header_pending) {
    p->cur_frame.data = pkt;
    p->cur_frame.length = len;
    p->frame_header_pending = 0;
    return 0;
  }
  if (!pkt || len == 0) return SN_ERR_UNKNOWN_STREAM;
  const uint8_t b0 = pkt[0];
  // First byte 0x80..0xBF means the top two bits are 10, the RTP version 2 header.
  if (b0 >= 0x80 && b0 <= 0xBF) {
    // Switching to RTP resets both assemblers onto the port's buffers and detaches the TS parser
    // from the shared frame buffer.
    if (p->packet_kind != kPacketKindRtp) {
      std::memset(&c->rtp_video, 0, sizeof c->rtp_video);
      std::memset(&c->rtp_audio, 0, sizeof c->rtp_audio);
      c->rtp_video.pucFrameBuf = p->frame_buf;
      c->rtp_video.ulFrameBufSize = p->frame_cap;
      c->rtp_audio.pucFrameBuf = p->audio_buf;
      c->rtp_audio.ulFrameBufSize = p->audio_cap;
      c->ts.pucFrameBuf = nullptr;
      p->packet_kind = kPacketKindRtp;
    }
    const uint32_t rc = RTP_SpellFrame(pkt, len, &c->rtp_video, &c->rtp_audio);
    if (rc != 0) return rc;
    // Audio is taken first when both assemblers hold a frame; with neither complete the packet
    // only adds to the assembly.
    if (c->rtp_audio.ulFrameLen != 0 || c->rtp_video.ulFrameLen == 0) {
      if (c->rtp_audio.ulFrameLen == 0) return RTP_ERR_NOT_COMPLETE;
      take_rtp_frame(p, &c->rtp_audio);
    } else {
      take_rtp_frame(p, &c->rtp_video);
    }
    return 0;
  }
  // 0x47 is the MPEG-TS sync byte; the run may hold several 188-byte packets.
  if (b0 == 0x47) {
    if (p->packet_kind != kPacketKindTs) {
      std::memset(&c->ts, 0, sizeof c->ts);
      c->ts.pucFrameBuf = p->frame_buf;
      c->ts.ulFrameBufSize = p->frame_cap;
      c->rtp_video.pucFrameBuf = nullptr;
      c->rtp_audio.pucFrameBuf = nullptr;
      p->packet_kind = kPacketKindTs;
    }
    const uint32_t rc = TS_ParsePackets(pkt, len, &c->ts);
    if (rc != 0) return rc;
    p->cur_frame.data = c->ts.pucFrameBuf;
    p->cur_frame.length = c->ts.ulFrameLen;
    p->cur_frame.type = static_cast<int32_t>(c->ts.ulFrameType);
    p->cur_frame.attr = static_cast<uint32_t>(c->ts.iFrameAttr);
    p->cur_frame.timestamp = c->ts.ullPts;
    c->ts.ulFrameLen = 0;
    return 0;
  }
  // 0xFF 0xD8 is the JPEG start-of-image marker: the packet is one whole MJPEG frame with no
  // timestamp.
  if (len >= 2 && b0 == 0xFF && pkt[1] == 0xD8) {
    p->cur_frame.data = pkt;
    p->cur_frame.length = len;
    p->cur_frame.type = PLAYER_FRAME_MJPEG;
    p->cur_frame.attr = 0xFFFFFFFFu;
    p->cur_frame.timestamp = 0;
    return 0;
  }
  // A header packet carries only the frame's type, attr and timestamp; setting
  // frame_header_pending makes the next packet the payload.
  if (len >= sizeof(PLAYER_FRAME_HEAD_S) && std::memcmp(pkt, kHeadMagic, 4) == 0) {
    PLAYER_FRAME_HEAD_S h;
    std::memcpy(&h, pkt, sizeof h);
    p->cur_frame.type = static_cast<int32_t>(h.frame_type);
    p->cur_frame.attr = h.frame_attr;
    p->cur_frame.timestamp = h.timestamp;
    p->frame_header_pending = 1;
    return RTP_ERR_NOT_COMPLETE;
  }
  return SN_ERR_UNKNOWN_STREAM;
}

// Stamps are read as 90 kHz ticks. Wrap-around works through uint32 arithmetic: prev 0xFFFFFF00,
// ts 0x00000E00 gives d 3840, 42 ms.
int32_t Player_FrameIntervalOf(uint64_t prev_ts, uint64_t ts, int32_t frame_rate) {
  if (prev_ts == 0) return 0;
  const uint32_t d = static_cast<uint32_t>(ts) - static_cast<uint32_t>(prev_ts);
  if (d == 0) return 0;
  int32_t interval = static_cast<int32_t>(d / 90);
  // A gap under 90 ticks would round to 0 ms; 40 ms is used instead.
  if (interval == 0) interval = 40;
  // A gap over two seconds, or a stamp that went backwards (huge unsigned d), is not trusted: the
  // interval comes from the known frame rate, e.g. 25 fps gives 40 ms, or 40 ms if none.
  if (d / 90 > 2000) {
    interval = frame_rate > 0 ? 1000 / frame_rate : 40;
    if (interval == 0) interval = 40;
  }
  return interval;
}

void Player_UpdateFrameRate(PLAYER_PORT_S* p) {
  PLAYER_STAT_S& st = p->stat;
  const uint64_t ts = p->cur_frame.timestamp;
  if (st.last_video_ts == 0) {
    st.last_video_ts = ts;
    return;
  }
  const int32_t interval = Player_FrameIntervalOf(st.last_video_ts, ts, st.frame_rate.load(std::memory_order_relaxed));
  if (interval == 0) return;  // a repeated stamp keeps the previous one
  st.frame_interval.store(interval, std::memory_order_relaxed);
  // Interval 40 ms gives 25 fps; the rate feeds the fallback in Player_FrameIntervalOf next time.
  st.frame_rate.store(1000 / interval, std::memory_order_relaxed);
  st.last_video_ts = ts;
}

// Slot 0 holds the video decoder and slot 1 the audio one; a decoder is replaced only when the
// frame type changes, and private frames need none.
uint32_t Player_FindDecode(int32_t frame_type, PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c) {
  int slot;
  if (is_video_type(frame_type)) {
    Player_UpdateFrameRate(p);
    slot = 0;
  } else if (is_audio_type(frame_type)) {
    slot = 1;
  } else if (frame_type == PLAYER_FRAME_PRIVATE) {
    return 0;
  } else {
    return SN_ERR_NOT_SUPPORTED;
  }
  CODEC_S* codec = &c->codec[slot];
  // Same type as the open decoder: reuse it.
  if (codec->lFrameType == frame_type) return 0;
  CODE_FRAME_S extra{const_cast<uint8_t*>(p->cur_frame.data), p->cur_frame.length, p->cur_frame.attr};
  uint32_t rc;
  {
    // The picture of the old decoder goes with it.
    std::lock_guard<std::mutex> lock(p->picture_mu);
    CODE_DestroyCode(codec);
    if (slot == 0) {
      // Clearing the plane pointers under the lock makes Player_QueuePicture read null planes
      // instead of memory of the destroyed decoder.
      for (auto& d : c->video_out.apucData) d = nullptr;
    }
    // Only H265 gets the current frame passed as creation data.
    rc = CODE_CreateCode(CODE_MODE_DECODE, frame_type, frame_type == PLAYER_FRAME_H265 ? &extra : nullptr, codec);
    // A failed create leaves PLAYER_NO_DECODER, so the next frame of this type tries again.
    p->decoder_type[slot] = rc == 0 ? frame_type : PLAYER_NO_DECODER;
  }
  if (rc != 0) {
    static thread_local uint32_t fails = 0;
    if (log_now(&fails)) PLAYER_LOG(PLAYER_LOG_ERROR, "CODE_CreateCode Payload[%d] failed, error(0x%x)", frame_type, rc);
  }
  return rc;
}

uint32_t Player_Decoder(const PLAYER_FRAME_S* frame, PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c) {
  CODE_FRAME_S f{const_cast<uint8_t*>(frame->data), frame->length, frame->attr};
  uint32_t rc;
  if (is_video_type(frame->type)) {
    rc = CODE_Decoder(&c->codec[0], &f, &c->video_out);
    // last_decoded_audio tells Player_DecodeDataCallback and Player_FrameStage which output was
    // just filled.
    p->last_decoded_audio = 0;
  } else {
    rc = CODE_Decoder(&c->codec[1], &f, &c->audio_out);
    p->last_decoded_audio = 1;
  }
  // The no-picture codes mean the decoder took the frame without giving a picture yet, so they are
  // not logged.
  if (rc != 0 && rc != CODE_ERR_H264_NO_PICTURE && rc != CODE_ERR_H265_NO_PICTURE) {
    static thread_local uint32_t fails = 0;
    if (log_now(&fails)) PLAYER_LOG(PLAYER_LOG_ERROR, "CODE_Decoder failed, error(0x%x)", rc);
  }
  return rc;
}

namespace {

// Hands the port's current video frame to the parsed-video callback (the
// slot as the caller read it, once per frame).
void parse_callback(PLAYER_PORT_S* p, SN_PARSE_VIDEO_DATA_CB cb, void* user) {
  uint32_t format;
  switch (p->cur_frame.type) {
    case PLAYER_FRAME_H264: format = 2; break;
    case PLAYER_FRAME_MJPEG: format = 3; break;
    case PLAYER_FRAME_H265: format = 4; break;
    default: return;
  }
  SN_PARSE_VIDEO_DATA_S rec{};
  rec.data = p->cur_frame.data;
  rec.length = p->cur_frame.length;
  rec.frame_attr = p->cur_frame.attr;
  rec.video_format = format;
  rec.timestamp = p->cur_frame.timestamp;
  cb(p->port, &rec, user, 0);
}

}  // namespace

// Reports whichever output Player_Decoder last filled; a missing callback is not an error.
uint32_t Player_DecodeDataCallback(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c) {
  if (p->last_decoded_audio) {
    SN_DECODE_AUDIO_DATA_CB cb;
    uint32_t cont;
    void* user;
    p->cb_decode_audio.get(&cb, &cont, &user);
    if (!cb) return 0;
    SN_WAVE_DATA_S w{};
    w.data = c->audio_out.apucData[0];
    w.length = static_cast<uint32_t>(c->audio_out.aiStride[0]);
    // Rates other than these four, e.g. 22050, all report code 4.
    switch (c->audio_out.ulSampleRate) {
      case 8000: w.sample_rate_code = 0; break;
      case 16000: w.sample_rate_code = 1; break;
      case 44100: w.sample_rate_code = 2; break;
      case 11025: w.sample_rate_code = 3; break;
      default: w.sample_rate_code = 4; break;
    }
    cb(p->port, &w, user, 0);
    return 0;
  }
  SN_DECODE_VIDEO_DATA_CB cb;
  uint32_t cont;
  void* user;
  p->cb_decode_video.get(&cb, &cont, &user);
  if (!cb) return 0;
  SN_PICTURE_DATA_S pic{};
  for (int i = 0; i < 3; ++i) {
    pic.plane[i] = c->video_out.apucData[i];
    pic.linesize[i] = static_cast<uint32_t>(c->video_out.aiStride[i]);
  }
  pic.height = static_cast<uint32_t>(c->video_out.iHeight);
  pic.width = static_cast<uint32_t>(c->video_out.iWidth);
  cb(p->port, &pic, user, 0);
  return 0;
}

// Order matters: the parse callback sees every video frame, even those dropped while waiting for a
// key frame; cont 0 stops before decoding.
PLAYER_STAGE_E Player_FrameStage(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c, bool* video) {
  const int32_t type = p->cur_frame.type;
  *video = is_video_type(type);
  if (*video) {
    SN_PARSE_VIDEO_DATA_CB cb;
    uint32_t cont;
    void* user;
    p->cb_parse_video.get(&cb, &cont, &user);
    if (cb) parse_callback(p, cb, user);
    if (cont == 0) return PLAYER_STAGE_DONE;
  }
  // While waiting, H264/H265 frames with nonzero attr are dropped; the first with attr 0 ends the
  // wait.
  if (p->key_frame_wait && (type == PLAYER_FRAME_H264 || type == PLAYER_FRAME_H265)) {
    if (p->cur_frame.attr != 0) return PLAYER_STAGE_DONE;
    p->key_frame_wait = 0;
  }
  if (type == PLAYER_FRAME_PRIVATE) return PLAYER_STAGE_DONE;
  uint32_t rc = Player_FindDecode(type, p, c);
  if (rc != 0) {
    static thread_local uint32_t fails = 0;
    if (log_now(&fails))
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Player_FindDecode failed, error(0x%x)", static_cast<int>(p->port), rc);
    return PLAYER_STAGE_DONE;
  }
  rc = Player_Decoder(&p->cur_frame, p, c);
  if (rc == CODE_ERR_H264_NO_PICTURE || rc == CODE_ERR_H265_NO_PICTURE) return PLAYER_STAGE_DONE;
  if (rc != 0) {
    static thread_local uint32_t fails = 0;
    if (log_now(&fails))
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Player_Decoder failed, error(0x%x)", static_cast<int>(p->port), rc);
    return PLAYER_STAGE_DONE;
  }
  Player_DecodeDataCallback(p, c);
  // Only a decoded video frame leads to PLAYER_STAGE_PICTURE, which decode_one queues for
  // rendering.
  return p->last_decoded_audio ? PLAYER_STAGE_AUDIO : PLAYER_STAGE_PICTURE;
}

// Plane pointers are copied under picture_mu so a decoder swap in Player_FindDecode cannot change
// them halfway through the copy.
uint32_t Player_QueuePicture(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c) {
  QUEUE_PICTURE_S pic;
  {
    std::lock_guard<std::mutex> lock(p->picture_mu);
    for (int i = 0; i < 3; ++i) {
      pic.plane[i] = c->video_out.apucData[i];
      pic.stride[i] = c->video_out.aiStride[i];
    }
    pic.width = c->video_out.iWidth;
    pic.height = c->video_out.iHeight;
  }
  const uint32_t rc = QUEUE_AddDecodeData(&pic, 0, &p->decoded_queue);
  // A failure before any picture was queued is not logged; the count grows whether or not the add
  // succeeded.
  if (rc != 0 && c->pictures_queued > 0) {
    static thread_local uint32_t fails = 0;
    if (log_now(&fails))
      PLAYER_LOG(PLAYER_LOG_WARN, "Port [%03d] __RenderThreadEntry Warm, QUEUE_AddDecodeData fail, error(%d)",
                 static_cast<int>(p->port), static_cast<int>(rc));
  }
  ++c->pictures_queued;
  return rc;
}

// Few buffered frames lengthen the wait and many shorten it: 0 gives +3 ms, 3 gives 0, 9 gives -6,
// 13 or more -16.
int32_t Player_GetSleepAdjust(uint32_t n) {
  if (n == 0) return 3;
  if (n <= 2) return 1;
  if (n == 3) return 0;
  if (n <= 8) return -3;
  if (n <= 10) return -6;
  if (n <= 12) return -10;
  return -16;
}

// Example: interval 40, 10 ms already spent, 5 frames buffered gives 40 - 10 - 3 = 27 ms.
int64_t Player_DecodeSleepMs(int32_t frame_interval, int64_t elapsed_ms, uint32_t frames_buffered) {
  return frame_interval - elapsed_ms + Player_GetSleepAdjust(frames_buffered);
}

void Player_DecodeSleepProc(PLAYER_PORT_S* p) {
  // Pacing applies only with fluency set to 1.
  if (p->fluency.load() != 1) return;
  const int64_t last = p->pace_sec * 1000 + p->pace_ms;
  const int64_t sleep = Player_DecodeSleepMs(p->stat.frame_interval.load(), now_ms_of_day() - last,
                                             p->packet_queue.frame_count.load(std::memory_order_relaxed));
  // Time already spent past the interval gives no sleep; the pace mark is reset to now either way.
  if (sleep > 0) Player_PortWait(p, sleep, p->running);
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  p->pace_sec = now.tv_sec;
  p->pace_ms = static_cast<int32_t>(now.tv_usec);
}

// Milliseconds between displayed pictures, read by the render thread each poll.
int32_t Player_RenderTarget(PLAYER_PORT_S* p) {
  if (p->file_flag) {
    // A file port has no packet buffer to steer: its file thread already
    // paces by the speed code, and a correction here would only slow the
    // file down (three ms a frame with nothing ever buffered).
    const uint32_t r = p->file_frame_rate.load(std::memory_order_relaxed);
    const float speed = p->speed.load(std::memory_order_relaxed);
    // Example: speed 1.0 at 25 fps gives 40 ms, speed 0.5 gives 20 ms; a zero file rate counts as
    // 25.
    return static_cast<int32_t>(1000.0f * speed / static_cast<float>(r ? r : 25));
  }
  int32_t target = p->stat.frame_interval.load(std::memory_order_relaxed);
  // Capped at 60 ms, so a long stream interval, e.g. 100 ms, still shows at least about 16
  // pictures a second before the buffer adjust.
  if (target > 60) target = 60;
  return target + Player_GetSleepAdjust(p->packet_queue.frame_count.load(std::memory_order_relaxed));
}

namespace {

// Parses one packet (or TS run) and takes a completed frame through the
// frame stage and on to the render thread. True when the frame was video.
bool decode_one(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c, const uint8_t* pkt, uint32_t len) {
  const uint32_t prc = Player_ParsePacket(pkt, len, p, c);
  // An incomplete frame is neither an error nor a paced frame.
  if (prc == RTP_ERR_NOT_COMPLETE) return false;
  if (prc != 0) {
    // A parse error counts as loss and restarts the wait for a key frame, since later frames may
    // depend on what was lost.
    NET_StatLoss(&p->stat);
    p->key_frame_wait = 1;
    return false;
  }
  bool video = false;
  // The video flag is returned even for dropped frames, so pacing still follows the stream's frame
  // rate.
  if (Player_FrameStage(p, c, &video) != PLAYER_STAGE_PICTURE) return video;
  SN_DECODE_VIDEO_DATA_CB cb;
  uint32_t cont;
  void* user;
  p->cb_decode_video.get(&cb, &cont, &user);
  // Pictures are queued only when the decode callback's cont is 1 and play has started.
  if (cont == 1 && p->playing.load() == 1) Player_QueuePicture(p, c);
  return video;
}

}  // namespace

// One per port: takes packets from packet_queue, parses and decodes them, and paces itself after
// each video frame until running clears.
void* __DecodeThreadEntry(void* arg) {
  PLAYER_PORT_S* p = static_cast<PLAYER_PORT_S*>(arg);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port not exist");
    return reinterpret_cast<void*>(static_cast<uintptr_t>(SN_ERR_INVALID_PORT));
  }
  char name[16];
  std::snprintf(name, sizeof name, "PlayerDec%03u", p->port);
  pelora::set_thread_name(name);
  PLAYER_DECODE_CTX_S* c = Player_CreateDecodeCtx(p);
  if (!c) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] malloc (size:%d) failed", static_cast<int>(p->port),
               static_cast<int>(sizeof(PLAYER_DECODE_CTX_S)));
    // Nothing drains the packet buffer from now on: the port stops running,
    // so that a producer waiting for room gives up instead of holding its
    // caller (and the port's lock) for ever.
    p->running.store(0);
    Player_WakeThreads(p);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(SN_ERR_NO_MEMORY));
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Start __DecodeThreadEntry thread succeed", static_cast<int>(p->port));
  PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Start decode...", static_cast<int>(p->port));
  timeval now;
  WQP_GetTimeOfDay(&now, nullptr);
  p->pace_sec = now.tv_sec;
  p->pace_ms = static_cast<int32_t>(now.tv_usec);
  // Starts the loss/frame statistics window before the first packet is counted.
  NET_StartPacketWindow(&p->stat);
  bool paced_video = false;
  while (p->running.load()) {
    // The pace sleep comes after the video frame was handed on, before the next packet is fetched.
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
    // Other queue errors skip the packet and try again at once.
    if (rc != 0) continue;
    NET_StatFrame(&p->stat);
    // Whole-packet path: a header payload, any non-TS packet, or a TS run of at most one packet.
    if (p->frame_header_pending || pkt[0] != 0x47 || len <= TS_PACKET_SIZE) {
      paced_video = decode_one(p, c, pkt, len);
      continue;
    }
    // TS data in runs that need not end where frames end (seven packets a
    // datagram, say): each frame's last packet closes a run of its own.
    const uint32_t whole = len - len % TS_PACKET_SIZE;
    uint32_t start = 0;
    for (uint32_t off = 0; off < whole && p->running.load(); off += TS_PACKET_SIZE) {
      // A run closes at a frame's last packet or at the last whole packet, so one call never spans
      // two frames.
      if (!TS_IsFrameEnd(pkt + off) && off + TS_PACKET_SIZE < whole) continue;
      if (paced_video) Player_DecodeSleepProc(p);
      paced_video = decode_one(p, c, pkt + start, off + TS_PACKET_SIZE - start);
      start = off + TS_PACKET_SIZE;
    }
  }
  Player_DestroyDecodeCtx(p, c);
  return nullptr;
}

// Runs while playing is 1: takes decoded pictures from decoded_queue at the pace of
// Player_RenderTarget and hands each to the display callback.
void* __RenderThreadEntry(void* arg) {
  PLAYER_PORT_S* p = static_cast<PLAYER_PORT_S*>(arg);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port not exist");
    return reinterpret_cast<void*>(static_cast<uintptr_t>(SN_ERR_INVALID_PORT));
  }
  char name[16];
  std::snprintf(name, sizeof name, "PlayerRnd%03u", p->port);
  pelora::set_thread_name(name);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Start __RenderThreadEntry thread succeed", static_cast<int>(p->port));
  int64_t last_display = pelora::clock().now_ms();
  DECODED_ENTRY_S* entry = nullptr;
  uint32_t empty_count = 0;
  while (p->playing.load() == 1) {
    if (p->fluency.load() == 1) {
      const int64_t now = pelora::clock().now_ms();
      const int32_t target = Player_RenderTarget(p);
      if (now - last_display < target) {
        pelora::clock().sleep_ms(2);
        continue;
      }
      // Late by no more than one poll: keep the cadence, so the 2 ms polls
      // do not add up to a slower picture rate than the target.
      last_display = now - last_display < target + 2 ? last_display + target : now;
    } else {
      // Without fluency, pictures are polled every 10 ms.
      pelora::clock().sleep_ms(10);
    }
    if (QUEUE_GetDecodeData(&p->decoded_queue, &entry) != 0) {
      // Nothing was ever taken, so there is nothing to show again.
      if (!entry) {
        if (log_now(&empty_count))
          PLAYER_LOG(PLAYER_LOG_WARN, "Port[%03d] __RenderThreadEntry Warm, DecodeVideoData is null",
                     static_cast<int>(p->port));
        pelora::clock().sleep_ms(2);
        continue;
      }
      // The previous picture is shown again.
    }
    PLAYER_DISPLAY_CB cb;
    uint32_t cont;
    void* user;
    p->cb_display.get(&cb, &cont, &user);
    if (cb) cb(p->port, entry, user, 0);
  }
  // Marks the last held picture as free so the ring can reuse it.
  if (entry) entry->in_use.store(0, std::memory_order_release);
  return nullptr;
}

uint32_t Player_StartPlay(uint32_t port, void* /*window*/) {
  GET_PORT_OR_FAIL(p, port);
  // Only file ports use frame_control, set while playing and cleared in Player_StopPlay.
  if (p->file_flag) p->frame_control.store(1);
  // A second start is reported as success.
  if (p->playing.load() == 1) {
    PLAYER_LOG(PLAYER_LOG_WARN, "Player_StartPlay fail, Playing now");
    return 0;
  }
  // The ring lives until the source closes: the decode thread may still be
  // in the middle of adding to it after a stop.
  if (!p->decoded_queue.entries) {
    // Three decoded-picture entries.
    const uint32_t rc = QUEUE_InitDecodedBufferQueue(&p->decoded_queue, 3);
    if (rc != 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_StartPlay fail, QUEUE_InitDecodedBufferQueue fail, error",
                 static_cast<int>(port));
      QUEUE_DestroyDecodedBufferQueue(&p->decoded_queue);
      return rc;
    }
  }
  // playing must be 1 before the thread starts, or its loop would exit at once.
  p->playing.store(1);
  if (QDRP_SDK_thr_create(__RenderThreadEntry, p, 0, 0, 0, &p->render_thread) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QDRP_SDK_thr_create Render failed", static_cast<int>(port));
    p->playing.store(0);
    return SN_ERR_THREAD;
  }
  p->has_render_thread = true;
  return 0;
}

uint32_t Player_StopPlay(uint32_t port, void* /*window*/) {
  GET_PORT_OR_FAIL(p, port);
  if (p->file_flag) p->frame_control.store(0);
  // Clearing playing ends the render loop; waking the port's threads cuts short any wait in
  // progress.
  p->playing.store(0);
  Player_WakeThreads(p);
  if (p->has_render_thread) {
    // Not joined (called on the render thread itself): the thread keeps its
    // owner for a later stop or close.
    if (QDRP_SDK_thr_join(p->render_thread) != 0) return SN_ERR_THREAD;
    // Only a joined thread is forgotten, so a later start creates a new one.
    p->has_render_thread = false;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Player_StopPlay succes", static_cast<int>(port));
  return 0;
}

// 1 turns on pacing in both the decode sleep and the render target; any other value turns it off.
uint32_t Player_SetPictureFluency(uint32_t port, uint32_t on) {
  GET_PORT_OR_FAIL(p, port);
  p->fluency.store(on);
  return 0;
}
