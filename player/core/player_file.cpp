// File ports: the file thread that reads, paces, decodes and queues frames of
// an MP4 or TS file, and pause, speed, seek and the time queries.
#include "player/core/player_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/clock.h"
#include "common/thread_name.h"
#include "player/base/player_runtime.h"
#include "player/core/com_report.h"
#include "player/core/player_decode.h"
#include "player/core/player_record.h"
#include "player/mp4/module_file.h"

namespace {

constexpr uint32_t kDefaultFileRate = 25;
constexpr int64_t kPausePollMs = 50;
constexpr int64_t kSleepSliceMs = 10;  // a Close or stop is seen within one slice

FILE_PARSER_S* source_of(PLAYER_PORT_S* p) { return static_cast<FILE_PARSER_S*>(p->file_source); }

bool file_port(PLAYER_PORT_S* p) { return p->file_flag == 1 && p->file_source != nullptr; }

// Speed factor and frame rate change under the file thread (speed calls,
// the measured rate of TS files).
float speed_of(PLAYER_PORT_S* p) { return p->speed.load(std::memory_order_relaxed); }
int32_t file_rate(PLAYER_PORT_S* p) { return static_cast<int32_t>(p->file_frame_rate.load(std::memory_order_relaxed)); }

// Paces a decoded picture from `start_ms` and queues it for the render
// thread, unless the decoded-video callback keeps the pictures (continue
// flag 0) or the port is not playing.
void pace_and_queue(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c, int64_t start_ms) {
  SN_DECODE_VIDEO_DATA_CB cb;
  uint32_t cont;
  void* user;
  p->cb_decode_video.get(&cb, &cont, &user);
  if ((cb && cont == 0) || p->playing.load() != 1) return;
  Player_RenderSleepProc(&start_ms, file_rate(p), speed_of(p), p);
  if (p->playing.load() == 1) Player_QueuePicture(p, c);
}

// At the end of the file the decoder's frame threads still hold the last
// pictures: hand them out, paced like the others, so that a file plays to
// its last frame.
void drain_pictures(PLAYER_PORT_S* p, PLAYER_DECODE_CTX_S* c) {
  const int64_t t = c->codec[0].lFrameType;
  if (t != PLAYER_FRAME_H264 && t != PLAYER_FRAME_H265) return;
  for (int i = 0; i < 16 && p->running.load(); ++i) {
    const int64_t start = pelora::clock().now_ms();
    CODE_FRAME_S none{nullptr, 0, 0};
    if (CODE_Decoder(&c->codec[0], &none, &c->video_out) != 0) return;
    p->last_decoded_audio = 0;
    Player_DecodeDataCallback(p, c);
    pace_and_queue(p, c, start);
  }
}

}  // namespace

// Returns how many milliseconds are left of one frame period, measured from start_ms. The period
// is 1000 * speed / frame_rate, so a larger speed factor means a slower rate. For example, rate 25
// and speed 1.0 give 40 ms; started at 100 and now 115, 25 ms are left. The result is zero or
// negative once the frame is due. A rate of zero or less falls back to the default rate.
int64_t Player_RenderSleepMs(int64_t start_ms, int64_t now_ms, int32_t frame_rate, float speed) {
  if (frame_rate <= 0) frame_rate = kDefaultFileRate;
  // The float result is truncated toward zero, so a period of 6.25 ms becomes 6 ms.
  const int64_t period = static_cast<int64_t>(1000.0f * speed / static_cast<float>(frame_rate));
  return period - (now_ms - start_ms);
}

// Sleeps in short slices until the frame period from *start_ms has passed. With a null port, it
// waits the whole period. With a port, the wait ends early once the port stops running or leaves
// the playing state. Always returns 0 unless start_ms is null.
uint32_t Player_RenderSleepProc(const int64_t* start_ms, int32_t frame_rate, float speed, PLAYER_PORT_S* p) {
  if (!start_ms) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Player_RenderSleepProc fail, invalid param");
    return SN_ERR_INVALID_PARAM;
  }
  pelora::Clock& clk = pelora::clock();  // one wait, one clock
  // Taking the clock once means the sleep and the time reads come from the same source.
  int64_t left = Player_RenderSleepMs(*start_ms, clk.now_ms(), frame_rate, speed);
  while (left > 0 && (!p || (p->running.load() && p->playing.load() == 1))) {
    clk.sleep_ms(left < kSleepSliceMs ? left : kSleepSliceMs);
    left = Player_RenderSleepMs(*start_ms, clk.now_ms(), frame_rate, speed);
  }
  return 0;
}

// Reads the next frame in mode frame_control into p->cur_frame. Any reader error is returned
// unchanged, and end of file is returned without being logged.
uint32_t Player_ParserFile(PLAYER_PORT_S* p, uint32_t frame_control) {
  FILE_FRAME_S f{};
  const uint32_t rc = File_ReadOneFrame(source_of(p), &f, frame_control);
  if (rc != 0) {
    if (rc != SN_ERR_END_OF_FILE)
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_ParserFile fail, File_ReadOneFrame fail, error(%d)",
                 static_cast<int>(p->port), static_cast<int>(rc));
    return rc;
  }
  p->cur_frame.timestamp = f.timestamp;
  p->cur_frame.type = static_cast<int32_t>(f.frame_type);
  p->cur_frame.attr = f.frame_attr;
  p->cur_frame.data = f.data;
  p->cur_frame.length = f.length;
  const int32_t t = p->cur_frame.type;
  // Only non-MP4 video adopts the measured rate, and only within 10..60. A measured 30 replaces
  // the file rate, while a measured 5 or 90 is ignored.
  if (!source_of(p)->mp4 && (t == PLAYER_FRAME_H264 || t == PLAYER_FRAME_H265 || t == PLAYER_FRAME_MJPEG)) {
    const int32_t measured = p->stat.frame_rate.load(std::memory_order_relaxed);
    if (measured >= 10 && measured <= 60)
      p->file_frame_rate.store(static_cast<uint32_t>(measured), std::memory_order_relaxed);
  }
  return 0;
}

// Runs the file thread. Each pass either claims a pending seek, or waits while paused, or reads
// one frame. It then records the frame if recording is on, decodes it, and paces and queues any
// picture.
void* __FilePayThreadEntry(void* arg) {
  PLAYER_PORT_S* p = static_cast<PLAYER_PORT_S*>(arg);
  if (!p) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port not exist");
    return reinterpret_cast<void*>(static_cast<uintptr_t>(SN_ERR_INVALID_PORT));
  }
  char name[16];
  // The 16-byte buffer fits the common 15-character thread name limit, and snprintf truncates
  // longer port numbers.
  std::snprintf(name, sizeof name, "PlayerFile%03u", p->port);
  pelora::set_thread_name(name);
  // Without a decode context the loop never runs, and the thread returns at once.
  PLAYER_DECODE_CTX_S* c = Player_CreateDecodeCtx(p);
  if (!c) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] malloc (size:%d) failed", static_cast<int>(p->port),
               static_cast<int>(sizeof(PLAYER_DECODE_CTX_S)));
  } else {
    PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Start __FilePayThreadEntry thread succeed", static_cast<int>(p->port));
  }
  uint32_t read_fails = 0;
  uint32_t last_fc = 0;
  while (c && p->running.load()) {
    // Pacing counts from before the read, so the time spent reading and decoding comes out of the
    // frame period.
    const int64_t pass_start = pelora::clock().now_ms();
    // exchange claims the pending seek, so each request is carried out once, even if several calls
    // came before this pass.
    const int32_t seek = p->seek_target.exchange(-1, std::memory_order_acq_rel);
    const uint32_t fc = p->frame_control.load();
    // A seek is handled even while paused. The pause branch is skipped on that pass, so one frame
    // is read at the new place.
    if (seek != -1) {
      const uint32_t rc = File_SetPlayTime(source_of(p), static_cast<uint32_t>(seek));
      if (rc != 0) {
        // A refused seek (past the end) leaves the reader where it was, so
        // the pictures go on from there without waiting for a key frame.
        PLAYER_LOG(PLAYER_LOG_WARN, "Port [%03d] Start __FilePayThreadEntry warm, File_SetPlayTime fail, error(%d)",
                   static_cast<int>(p->port), static_cast<int>(rc));
      } else {
        // Pictures the decoder still holds belong to the old place.
        {
          // The codec is torn down under picture_mu, the same lock Player_CurPlayTime takes for
          // its picture state.
          std::lock_guard<std::mutex> lock(p->picture_mu);
          CODE_DestroyCode(&c->codec[0]);
          p->decoder_type[0] = PLAYER_NO_DECODER;
        }
        p->key_frame_wait = 1;
      }
    } else if (fc == 0) {
      // Paused: a resume, a seek or a Close ends the wait at once.
      std::unique_lock<std::mutex> lock(p->wake_mu);
      // The wait ends after at most kPausePollMs even without a wake.
      pelora::clock().wait_for(lock, p->wake_cv, kPausePollMs, [p] {
        return p->running.load() == 0 || p->frame_control.load() != 0 ||
               p->seek_target.load(std::memory_order_acquire) != -1;
      });
      continue;
    } else if (fc > 4) {
      // An unknown mode is only logged; it is still passed to the reader below.
      PLAYER_LOG(PLAYER_LOG_WARN, "Port [%03d] Start __FilePayThreadEntry warm, FrameCtrl unknow(%d)",
                 static_cast<int>(p->port), static_cast<int>(fc));
    }
    // Back from key frames only: the frames between were never decoded, so
    // decoding waits for the next key frame rather than show broken pictures.
    if (last_fc == FILE_CTRL_FAST && fc != FILE_CTRL_FAST) p->key_frame_wait = 1;
    // Only nonzero modes are remembered. A pause between fast and normal play therefore still
    // triggers the key-frame wait on resume.
    if (fc != 0) last_fc = fc;
    const uint32_t rc = Player_ParserFile(p, fc);
    if (rc != 0) {
      // After any failed read, decoding restarts at a key frame.
      p->key_frame_wait = 1;
      if (rc == SN_ERR_END_OF_FILE) {
        PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Start __FilePayThreadEntry thread info, file read end",
                   static_cast<int>(p->port));
        // The held pictures are drained first. The port is then paused, so the next passes sit in
        // the pause wait instead of rereading the end, and the end of file is reported once.
        drain_pictures(p, c);
        p->frame_control.store(0);
        PLAYER_REPORT_MSG_S msg{};
        msg.type = PLAYER_REPORT_FILE_END;
        msg.port = p->port;
        msg.code = SN_ERR_END_OF_FILE;
        Report_SendMsg(p->port, &msg);
      } else if (read_fails++ % 20 == 0) {
        PLAYER_LOG(PLAYER_LOG_INFO, "Port [%03d] Start __FilePayThreadEntry thread warm, Player_ParserFile fail, error(%d)",
                   static_cast<int>(p->port), static_cast<int>(rc));
      }
      continue;
    }
    NET_StatByteRate(p->cur_frame.length, &p->stat);
    // The raw frame is recorded before decoding, so recording does not depend on the decoder.
    if (p->recording.load()) Player_RecordFrame(p, &p->cur_frame);
    bool video = false;
    // Audio is neither paced nor rendered.
    if (Player_FrameStage(p, c, &video) == PLAYER_STAGE_PICTURE) pace_and_queue(p, c, pass_start);
  }
  // The file source stays: interface calls read it under the port's lock
  // until the close, which destroys it once this thread is joined.
  if (c) Player_DestroyDecodeCtx(p, c);
  return nullptr;
}

// Clears the port's pointer before destroying the parser. A port with no source only gets its
// pointer cleared.
void Player_DestroyFileSource(PLAYER_PORT_S* p) {
  FILE_PARSER_S* fs = source_of(p);
  p->file_source = nullptr;
  if (!fs) return;
  File_DestroyFileParser(fs);
  delete fs;
}

// Opens the file, fills in the port's playback state, and starts the file thread. The port starts
// paused, with frame control 0, until a pause or speed call sets a playing mode.
uint32_t Player_OpenMediaFile(uint32_t port, const char* file_name) {
  GET_PORT_OR_FAIL(p, port);
  if (!file_name) return SN_ERR_INVALID_PARAM;
  // A port that already has a source is refused.
  if (Player_SourceOpen(p)) return SN_ERR_INVALID_PARAM;
  auto* fs = new (std::nothrow) FILE_PARSER_S;
  if (!fs) return SN_ERR_NO_MEMORY;
  std::memset(fs, 0, sizeof *fs);
  const uint32_t rc = File_CreateFileParser(file_name, fs);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Player_OpenMediaFile fail, File_CreateFileParser fail, error(%d)",
               static_cast<int>(port), static_cast<int>(rc));
    delete fs;
    return rc;
  }
  p->file_source = fs;
  // A file that reports no frame rate plays at the default 25.
  p->file_frame_rate.store(fs->frame_rate ? fs->frame_rate : kDefaultFileRate);
  p->stat.last_video_ts = 0;
  p->seek_target.store(-1);
  p->frame_control.store(0);
  p->file_flag = 1;
  // running must be set before the thread starts, or its loop would exit on the first check.
  p->running.store(1);
  // If the thread cannot be created, the port's file fields are reset and the parser is freed
  // here, since no thread will own it.
  if (QDRP_SDK_thr_create(__FilePayThreadEntry, p, 0, 0, 0, &p->decode_thread) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] QDRP_SDK_thr_create FileRecv failed", static_cast<int>(port));
    p->running.store(0);
    p->file_flag = 0;
    p->file_source = nullptr;
    File_DestroyFileParser(fs);
    delete fs;
    return SN_ERR_THREAD;
  }
  p->has_decode_thread = true;
  p->state.store(PLAYER_SOURCE_FILE);
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03d] Player_OpenMediaFile success", static_cast<int>(port));
  return 0;
}

uint32_t Player_PausePlay(uint32_t port, uint32_t pause) {
  GET_PORT_OR_FAIL(p, port);
  if (!file_port(p)) return SN_ERR_NOT_SUPPORTED;
  // Pause 1 stops reading. Any other value resumes in mode 1 but keeps the current speed factor.
  p->frame_control.store(pause == 1 ? 0 : 1);
  Player_WakeThreads(p);
  return 0;
}

// Maps a speed code to a read mode and a pacing factor. Codes 0 to 3 read all frames at factors 4,
// 2, 1 and 0.5. At 25 fps these give 160, 80, 40 and 20 ms per frame. Codes 4 to 6 read mode 4
// with a factor of rate/4, rate/8 or rate/16. At 25 fps, code 4 gives 6.25, which is 250 ms
// between the frames read.
uint32_t Player_SpeedFactor(uint32_t speed, uint32_t file_frame_rate, uint32_t* frame_control, float* factor) {
  const float rate = static_cast<float>(file_frame_rate ? file_frame_rate : kDefaultFileRate);
  switch (speed) {
    case 0: *frame_control = 1; *factor = 4.0f; return 0;
    case 1: *frame_control = 1; *factor = 2.0f; return 0;
    case 2: *frame_control = 1; *factor = 1.0f; return 0;
    case 3: *frame_control = 1; *factor = 0.5f; return 0;
    case 4: *frame_control = 4; *factor = rate / 4.0f; return 0;
    case 5: *frame_control = 4; *factor = rate / 8.0f; return 0;
    case 6: *frame_control = 4; *factor = rate / 16.0f; return 0;
    default: return SN_ERR_INVALID_PARAM;
  }
}

uint32_t Player_SpeedPlay(uint32_t port, uint32_t speed) {
  GET_PORT_OR_FAIL(p, port);
  if (!file_port(p)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_SpeedPlay fail, is not file port fail, error(0x%x)",
               static_cast<int>(port), SN_ERR_NOT_SUPPORTED);
    return SN_ERR_NOT_SUPPORTED;
  }
  uint32_t fc = 0;
  float factor = 1.0f;
  if (Player_SpeedFactor(speed, p->file_frame_rate.load(std::memory_order_relaxed), &fc, &factor) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_SpeedPlay fail, PlaySpeed(%d) not support",
               static_cast<int>(port), static_cast<int>(speed));
    return SN_ERR_INVALID_PARAM;
  }
  // The factor is stored before the mode, so a thread woken by the new mode already paces with the
  // new factor.
  p->speed.store(factor, std::memory_order_relaxed);
  p->frame_control.store(fc);
  // Sound is switched off at every speed except code 2, the factor-1 all-frames speed. It is not
  // switched back on here.
  if (speed != 2) p->sound.store(0);
  Player_WakeThreads(p);
  return 0;
}

uint32_t Player_SetPlayedTime(uint32_t port, int32_t seconds) {
  GET_PORT_OR_FAIL(p, port);
  if (!file_port(p)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_SetPlayedTime fail, is not file port fail, error(0x%x)",
               static_cast<int>(port), SN_ERR_NOT_SUPPORTED);
    return SN_ERR_NOT_SUPPORTED;
  }
  // -1 means "no seek pending": a negative time seeks to the start.
  p->seek_target.store(seconds < 0 ? 0 : seconds, std::memory_order_release);
  Player_WakeThreads(p);
  return 0;
}

// Asks the file reader for the file's total length in seconds.
uint32_t Player_GetFileTime(uint32_t port, uint32_t* seconds) {
  GET_PORT_OR_FAIL(p, port);
  if (!file_port(p)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_GetFileTime fail, is not file port fail, error(0x%x)",
               static_cast<int>(port), SN_ERR_NOT_SUPPORTED);
    return SN_ERR_NOT_SUPPORTED;
  }
  const uint32_t rc = File_GetFileTime(source_of(p), seconds);
  if (rc != 0)
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_GetFileTime fail, File_GetFileTime fail, error(0x%x)",
               static_cast<int>(port), rc);
  return rc;
}

// For file ports, the time comes from the reader. For other ports, it is the video stream's play
// time, and 0 is reported as no stream time.
uint32_t Player_CurPlayTime(uint32_t port, uint32_t* seconds) {
  GET_PORT_OR_FAIL(p, port);
  if (file_port(p)) {
    const uint32_t rc = File_GetPlayTime(source_of(p), seconds);
    if (rc != 0)
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port [%03d] Player_CurPlayTime fail, File_GetPlayTime fail, error(0x%x)",
                 static_cast<int>(port), rc);
    return rc;
  }
  std::lock_guard<std::mutex> lock(p->picture_mu);
  const auto* v = static_cast<const RTP_STREAM_INFO_S*>(p->rtp_video_ctx);
  // The play time is read atomically, because another thread writes this field.
  const uint32_t t = v ? __atomic_load_n(&v->ulPlayTime, __ATOMIC_RELAXED) : 0;
  if (t == 0) return SN_ERR_NO_STREAM_TIME;
  *seconds = t;
  return 0;
}
