/*
 * Runs one playback stream by pairing a player port with an RTSP session of the RM engine. Open
 * allocates the port, then opens it in one of two ways: for UDP, RTP arrives on a local port taken
 * from a shared counter; for TCP, RMDataCallBack pushes each block into the port. Only after that
 * does Open ask RM to start the session. play_mode_ gates every other call. Seek, pause and speed
 * go to the RM session, while player queries and callback registration run under port_mu_, so they
 * never touch a freed port. Callbacks reach player threads through atomic slots that the wrapper
 * functions read.
 */
#include "vmssdk/sdk/src/net_media.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/port_range.h"
#include "player/core/player_sdk_func.h"
#include "player/rm/wqr_rm_ex.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/src/survms_frame.h"
#include "vmssdk/sdk/src/survms_log.h"

namespace ns_NetSDK {

namespace {

// Passed to QDRP_RM_Init as its session count.
constexpr uint32_t kRtspSessions = 128;
constexpr uint64_t kTenYears = 315360000;       // seconds
constexpr uint32_t kNtpToUnix = 2208988800u;    // 1900-01-01 to 1970-01-01
// The counter below is kept inside whatever range pelora::port_range returns for "vmssdk.media";
// these values are only the ones passed to it.
constexpr pelora::PortRange kLocalPorts{20000, 20000};  // 20000..39999

// Guards the local port counter.
std::mutex g_module_mu;
// Holds the last port handed out, not the next free one.
uint16_t g_local_port = 20000;

// Shifts a raw player error code by SURVMS_ERR_PLAYER_BASE into the SDK's error space.
int32_t PlayerError(uint32_t error) { return SURVMS_ERR_PLAYER_BASE + static_cast<int32_t>(error); }

// Any RM code not named here, including ones the SDK has never seen, collapses to
// SURVMS_ERR_STREAM, so the exact RM code survives only in the log.
int32_t RMErrToSDKErr(uint32_t rm) {
  switch (rm) {
    case WQR_COMMON_STREAMNUM_FULL:
      return SURVMS_ERR_STREAM_FULL;
    case 318:
      return SURVMS_ERR_STREAM_REFUSED;
    default:
      return SURVMS_ERR_STREAM;
  }
}

// RM status reports reach the SDK status callback keyed by the RM session number, the same number
// each stream stores with SetSessionID.
void StateReport(uint64_t session_no, uint32_t code) {
  SURVMS_StreamStatusCB(static_cast<uintptr_t>(session_no), static_cast<int>(code));
}

// Every block of a TCP stream goes to the port of the stream whose RTSP
// session it is; blocks of a stream not (or no longer) in the map are dropped.
void RMDataCallBack(uint64_t session_no, uint8_t* data, uint32_t len) {
  CSDKManager* m = CSDKManager::Instance();
  uint32_t port = 0;
  if (m && m->PortOfSession(static_cast<uintptr_t>(session_no), &port)) SNPlayer_InputMediaData(port, data, len);
}

// Messages longer than 511 characters are truncated, and a null format logs an empty line. The
// result is passed as a "%s" argument, so any '%' left in it is not expanded a second time.
void RMLogCallBack(uint32_t level, const char* file, uint32_t line, const char* fmt, ...) {
  char buf[512] = {};
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  va_end(ap);
  SURVMS_WriteLog(static_cast<int>(level), file, static_cast<int>(line), 0, "%s", buf);
}

// The unnamed third argument is ignored. Text is truncated to 511 characters, and the function
// always returns 0.
int PlayerLogCallBack(uint32_t level, uint32_t module, uint32_t, const char* file, uint32_t line, const char* text) {
  char buf[512] = {};
  if (text) std::snprintf(buf, sizeof buf, "%s", text);
  SURVMS_WriteLog(static_cast<int>(level), file, static_cast<int>(line), static_cast<int>(module), "%s", buf);
  return 0;
}

// The wrappers the player calls with the stream as its user pointer.
template <class Cb>
const CNetMedia::Slot<Cb>* Current(const CNetMedia::AtomicSlot<Cb>& slot) {
  return slot.current.load(std::memory_order_acquire);
}

// The user pointer is the CNetMedia that SetSlot registered as this. The same pointer goes back to
// the client as its play handle.
int PlayDataCallBackWrap(SN_PORT, const uint8_t* data, uint32_t len, uint32_t type, void* user, uint32_t) {
  auto* media = static_cast<CNetMedia*>(user);
  const auto* s = media ? Current(media->data_slot) : nullptr;
  if (s && s->cb) s->cb(reinterpret_cast<SURVMS_PlayHandle>(media), data, len, type, s->user);
  return 0;
}

int PlayParseCallBackWrap(SN_PORT, SN_PARSE_VIDEO_DATA_S* in, void* user, uint32_t) {
  auto* media = static_cast<CNetMedia*>(user);
  const auto* s = media ? Current(media->parse_slot) : nullptr;
  // A slot cleared by a null cb still exists; this check drops the call as well.
  if (!s || !s->cb || !in) return 0;
  tagSURVMSParseVideoData out;
  // Zeroing first means any output field not copied below reaches the client as 0.
  std::memset(&out, 0, sizeof out);
  out.data = in->data;
  out.length = in->length;
  out.frame_type = in->frame_attr;
  out.video_format = ConvertVideoFormat(in->video_format);
  out.reserved1 = in->reserved1;
  out.reserved2 = in->reserved2;
  out.time_stamp = in->timestamp;
  s->cb(reinterpret_cast<SURVMS_PlayHandle>(media), &out, s->user);
  return 0;
}

int PlayDecodeVideoCallBackWrap(SN_PORT, SN_PICTURE_DATA_S* in, void* user, uint32_t) {
  auto* media = static_cast<CNetMedia*>(user);
  const auto* s = media ? Current(media->video_slot) : nullptr;
  if (!s || !s->cb || !in) return 0;
  tagSURVMSPictureData out;
  std::memset(&out, 0, sizeof out);
  // All four plane pointers and line sizes are copied whether or not the format uses them.
  for (int i = 0; i < 4; ++i) {
    out.plane[i] = in->plane[i];
    out.line_size[i] = in->linesize[i];
  }
  out.height = in->height;
  out.width = in->width;
  s->cb(reinterpret_cast<SURVMS_PlayHandle>(media), &out, s->user);
  return 0;
}

int PlayDecodeAudioCallBackWrap(SN_PORT, SN_WAVE_DATA_S* in, void* user, uint32_t) {
  auto* media = static_cast<CNetMedia*>(user);
  const auto* s = media ? Current(media->audio_slot) : nullptr;
  if (!s || !s->cb || !in) return 0;
  tagSURVMSWaveData out;
  std::memset(&out, 0, sizeof out);
  out.data = in->data;
  out.length = in->length;
  out.sample_rate_code = in->sample_rate_code;
  s->cb(reinterpret_cast<SURVMS_PlayHandle>(media), &out, s->user);
  return 0;
}

}  // namespace

uint32_t SpeedCodeToScale(uint32_t code) {
  switch (code) {
    case 0: return 21;
    case 1: return 20;
    case 2: return 19;
    case 3: return 18;
    case 10: return 14;
    case 11: return 15;
    case 12: return 16;
    case 13: return 17;
    default: return code;
  }
}

// The exact inverse of SpeedCodeToScale over 14..21. An index outside that range comes back as
// itself, so a round trip is lossless for every input.
uint32_t ScaleToSpeedCode(uint32_t index) {
  switch (index) {
    case 14: return 10;
    case 15: return 11;
    case 16: return 12;
    case 17: return 13;
    case 18: return 3;
    case 19: return 2;
    case 20: return 1;
    case 21: return 0;
    default: return index;
  }
}

// Player formats 0, 1 and 3 all fold into 0, 2 becomes 1, 4 becomes 2, and anything else passes
// through unchanged.
uint32_t ConvertVideoFormat(uint32_t player_format) {
  switch (player_format) {
    case 2: return 1;
    case 4: return 2;
    case 0:
    case 1:
    case 3: return 0;
    default: return player_format;
  }
}

// A player time more than ten years past begin is taken to be NTP-based and shifted to Unix time.
// With begin 1600000000, the threshold is 1915360000; player time 3800000000 exceeds it and yields
// 1591011200. The sum is done in 64 bits, so begin plus ten years cannot wrap.
uint32_t CorrectPlayTime(uint32_t player_time, uint64_t begin) {
  if (static_cast<uint64_t>(player_time) > begin + kTenYears) return player_time - kNtpToUnix;
  return player_time;
}

int InitMediaModule() {
  // The function-local static runs the lambda once, even with concurrent callers. Every later call
  // returns the stored SNPlayer_Init result without retrying. An RM init failure is only logged
  // and does not change that result.
  static int started = [] {
    const uint32_t rm = QDRP_RM_Init(kRtspSessions, &StateReport, nullptr, nullptr, &RMLogCallBack);
    if (rm != 0 && rm != WQR_COMMON_ALREADY_INIT) VMS_LOG(4, "RM init failed, retcode : %u", rm);
    SNPlayer_SetWriteLogCB(&PlayerLogCallBack);
    return SNPlayer_Init();
  }();
  return started;
}

uint16_t AllocLocalPort() {
  // The range is fetched on every call. A counter left outside it, for example after the range
  // changes, restarts at range.first.
  const pelora::PortRange range = pelora::port_range("vmssdk.media", kLocalPorts);
  std::lock_guard<std::mutex> g(g_module_mu);
  if (!range.contains(g_local_port)) g_local_port = range.first;
  // Each stream takes a pair (RTP, RTCP); a pair that would leave the range
  // starts it again.
  uint32_t next = static_cast<uint32_t>(g_local_port) + 2;
  // If the range ends at 39999, a counter at 39996 gives 39998, since its RTCP port 39999 still
  // fits. A counter at 39998 would give 40000 with RTCP 40001, so the counter wraps to 20000. The
  // first allocation after a restart at first returns first+2.
  if (next + 1 > range.last()) next = range.first;
  g_local_port = static_cast<uint16_t>(next);
  return g_local_port;
}

// Undoes a partial Open in the reverse order of setup and always frees the port. The flags say
// which steps had succeeded.
int32_t CNetMedia::FailOpen(uint32_t player_error, bool net_stream, bool input_stream, bool playing) {
  if (playing) SNPlayer_StopPlay(port_, reinterpret_cast<void*>(play_wnd_));
  if (net_stream) SNPlayer_CloseNetStream(port_);
  if (input_stream) SNPlayer_CloseInputStream(port_);
  SNPlayer_FreePort(port_);
  return PlayerError(player_error);
}

int32_t CNetMedia::Open(const std::string& url, uint32_t transport, uintptr_t play_wnd, uint64_t begin,
                        uint64_t end) {
  // Stored before any failure can occur; GetPlayTime later uses begin_time_ to detect NTP-based
  // times.
  begin_time_ = begin;
  play_wnd_ = play_wnd;
  void* wnd = reinterpret_cast<void*>(play_wnd);
  SN_PORT port = 0;
  if (!SNPlayer_AllocPort(&port)) {
    const uint32_t e = SNPlayer_GetLastError();
    VMS_LOG(4, "Alloc port failed, retcode : %u", e);
    return PlayerError(e);
  }
  port_ = port;
  if (!SNPlayer_SetPacketBuffer(port_, kPacketBuffer, 0)) {
    const uint32_t e = SNPlayer_GetLastError();
    VMS_LOG(4, "Set PacketBuffer failed, retcode : %u", e);
    return FailOpen(e, false, false, false);
  }
  uint64_t session_no = 0;
  char session_id[64] = {};
  if (transport == SURVMS_LINK_UDP) {
    local_port_ = AllocLocalPort();
    VMS_LOG(2, "the net port is %d", local_port_);
    if (!SNPlayer_OpenNetStream(port_, "", local_port_, "0.0.0.0", 0, SN_TRANSPORT_UDP)) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "Open Net Stream failed, retcode : %u", e);
      return FailOpen(e, false, false, false);
    }
    if (wnd && !SNPlayer_StartPlay(port_, wnd)) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "SNPlayer Start play failed, retcode : %u", e);
      return FailOpen(e, true, false, false);
    }
    // RM sends RTP to local_port_ itself, so no data callback is given.
    const uint32_t rm =
        QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_UDP, "", local_port_, 1, static_cast<time_t>(begin),
                              static_cast<time_t>(end), 0, 1.0f, nullptr, 1, &session_no, session_id);
    if (rm != 0) {
      VMS_LOG(4, "RM StartStream failed, retcode : %u", rm);
      // On an RM failure the player error passed in is 0 and the return value of FailOpen is
      // ignored. The caller gets the mapped RM error instead.
      FailOpen(0, true, false, wnd != nullptr);
      return RMErrToSDKErr(rm);
    }
    input_kind_ = 0;
  } else if (transport == SURVMS_LINK_TCP) {
    if (!SNPlayer_OpenInputStream(port_, nullptr, 0)) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "Open Input Stream failed, retcode : %u", e);
      return FailOpen(e, false, false, false);
    }
    if (wnd && !SNPlayer_StartPlay(port_, wnd)) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "Start play failed, retcode : %u", e);
      return FailOpen(e, false, true, false);
    }
    const uint32_t rm =
        QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, static_cast<time_t>(begin),
                              static_cast<time_t>(end), 0, 1.0f, &RMDataCallBack, 1, &session_no, session_id);
    if (rm != 0) {
      VMS_LOG(4, "RM Start Stream failed, retcode : %u", rm);
      FailOpen(0, false, true, wnd != nullptr);
      return RMErrToSDKErr(rm);
    }
    input_kind_ = 1;
  } else {
    VMS_LOG(4, "Pototype not support : %u", transport);
    // No stream was opened yet, so freeing the port is the whole cleanup.
    SNPlayer_FreePort(port_);
    return SURVMS_ERR_STREAM;
  }
  SetSessionID(static_cast<uintptr_t>(session_no));
  std::memcpy(session_id_, session_id, sizeof session_id_ - 1);
  // Set before the fluency step so that, if that step fails, CloseStream sees an open stream and
  // ends the RM session, closes the stream and frees the port.
  play_mode_.store(kModeOpen, std::memory_order_release);
  if (!SNPlayer_SetPictureFluency(port_, 0)) {
    const uint32_t e = SNPlayer_GetLastError();
    VMS_LOG(4, "Set Picture Fluency failed, retcode : %u", e);
    CloseStream();
    return PlayerError(e);
  }
  return 0;
}

int32_t CNetMedia::Close() {
  // Unlike CloseStream, this refuses any state other than open rather than treating it as done.
  if (GetPlayMode() != kModeOpen) return kMediaNotOpen;
  return CloseStream();
}

int32_t CNetMedia::CloseStream() {
  // port_mu_ is held for the whole teardown, so a WithOpenPort call either finishes before the
  // port is freed or then finds the stream closed.
  std::lock_guard<std::mutex> g(port_mu_);
  if (GetPlayMode() == kModeClosed) return 0;
  // The RTSP session ends first, so no block is fed into a closed port. A
  // stop during a request in progress waits for its answer and the
  // TEARDOWN; one that still failed leaves a session the engine ends later:
  // the port is freed all the same, but the caller hears of the failure.
  const uint32_t rm = QDRP_RM_StopStream(GetSessionID());
  if (rm != 0) VMS_LOG(4, "RM StopStream failed, retcode : %u", rm);
  SNPlayer_StopRecord(port_);
  if (play_wnd_) SNPlayer_StopPlay(port_, reinterpret_cast<void*>(play_wnd_));
  // input_kind_ records which of the two open calls Open made, so the matching close runs.
  if (input_kind_ == 1)
    SNPlayer_CloseInputStream(port_);
  else
    SNPlayer_CloseNetStream(port_);
  SNPlayer_FreePort(port_);
  play_mode_.store(kModeClosed, std::memory_order_release);
  return rm == 0 ? 0 : RMErrToSDKErr(rm);
}

template <class Use>
int32_t CNetMedia::WithOpenPort(const char* what, Use use) {
  std::lock_guard<std::mutex> g(port_mu_);
  if (GetPlayMode() != kModeOpen) {
    VMS_LOG(4, "%s: wrong play mode : %u", what, GetPlayMode());
    return kMediaNotOpen;
  }
  return use(port_);
}

// Checks the mode without port_mu_. The calls that use it touch only the RM session, never the
// port.
#define REQUIRE_OPEN()                                     \
  do {                                                     \
    if (GetPlayMode() != kModeOpen) {                      \
      VMS_LOG(4, "Wrong play mode : %u", GetPlayMode());   \
      return kMediaNotOpen;                                \
    }                                                      \
  } while (0)

int32_t CNetMedia::Pause() {
  REQUIRE_OPEN();
  const uint32_t rm = QDRP_RM_PauseStream(GetSessionID());
  if (rm != 0) {
    VMS_LOG(4, "Pause failed, retcode : %u", rm);
    return RMErrToSDKErr(rm);
  }
  return 0;
}

int32_t CNetMedia::Resume() {
  REQUIRE_OPEN();
  // Resuming sets the scale back to speed_, the last scale RM accepted, which also ends the pause.
  const uint32_t rm = QDRP_RM_SetScale(GetSessionID(), speed_);
  if (rm != 0) {
    VMS_LOG(4, "Resume failed, retcode : %u", rm);
    return RMErrToSDKErr(rm);
  }
  return 0;
}

int32_t CNetMedia::GetPlayTime(uint32_t* seconds) {
  return WithOpenPort("get play time", [&](uint32_t port) {
    uint32_t t = 0;
    if (!SNPlayer_GetPlayTime(port, &t)) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "get play time failed, retcode : %u", e);
      return PlayerError(e);
    }
    // A null seconds pointer still queries the player but discards the time.
    if (seconds) *seconds = CorrectPlayTime(t, begin_time_);
    return 0;
  });
}

int32_t CNetMedia::SetPlayTime(uint32_t seconds) {
  REQUIRE_OPEN();
  const uint32_t rm = QDRP_RM_SetPlayTime(GetSessionID(), static_cast<time_t>(seconds));
  if (rm != 0) {
    VMS_LOG(4, "set play time failed, retcode : %u", rm);
    return RMErrToSDKErr(rm);
  }
  return 0;
}

int32_t CNetMedia::SetSpeed(uint32_t code) {
  REQUIRE_OPEN();
  const uint32_t index = SpeedCodeToScale(code);
  const uint32_t rm = QDRP_RM_SetScale(GetSessionID(), index);
  if (rm != 0) {
    VMS_LOG(4, "Set speed failed, retcode : %u", rm);
    return static_cast<int32_t>(rm);
  }
  // speed_ changes only after RM accepts the scale, so Resume and GetSpeed reflect the last
  // accepted speed. For example, code 1 sends 20, and GetSpeed reports 1 again.
  speed_ = index;
  return 0;
}

int32_t CNetMedia::GetSpeed(uint32_t* code) {
  // Needs no open stream; it reports speed_ as it stands.
  if (code) *code = ScaleToSpeedCode(speed_);
  return 0;
}

int32_t CNetMedia::GetBitRate(uint32_t* bps) {
  return WithOpenPort("getBitRate", [&](uint32_t port) {
    // Success is a return of exactly 1; any other value reads the player's last error.
    if (SNPlayer_GetBitRate(port, bps) != 1) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "getBitRate failed (retcode:%u)", e);
      return PlayerError(e);
    }
    return 0;
  });
}

int32_t CNetMedia::GetFrameRate(uint32_t* fps) {
  return WithOpenPort("getFrameRate", [&](uint32_t port) {
    if (SNPlayer_GetFrameRate(port, fps) != 1) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "getFrameRate failed, retcode : %u", e);
      return PlayerError(e);
    }
    return 0;
  });
}

int32_t CNetMedia::GetLostPacketRate(uint32_t* received, uint32_t* lost) {
  return WithOpenPort("get Lost PacketRate", [&](uint32_t port) {
    if (SNPlayer_GetLostPacketRate(port, received, lost) != 1) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "get Lost PacketRate failed, retcode : %u", e);
      return PlayerError(e);
    }
    return 0;
  });
}

template <class Cb, class PlayerSetter, class Wrapper>
int32_t CNetMedia::SetSlot(AtomicSlot<Cb>& slot, Cb cb, int32_t flag, void* user, PlayerSetter setter,
                           Wrapper wrapper, const char* inner, const char* outer) {
  // slot_mu_ serializes setters on this object, so two registrations cannot interleave their
  // player call with their slot update.
  std::lock_guard<std::mutex> g(slot_mu_);
  // A closed stream's port may be another stream's by now: registering there
  // would hand that stream's data to this object.
  const int32_t set = WithOpenPort(outer, [&](uint32_t port) {
    // A null cb unregisters the wrapper from the player. this is the user pointer the wrappers
    // cast back.
    if (setter(port, cb ? wrapper : nullptr, static_cast<uint32_t>(flag), this) != 1) {
      const uint32_t e = SNPlayer_GetLastError();
      VMS_LOG(4, "%s %s failed, retcode : %u", inner, cb ? "open" : "close", e);
      VMS_LOG(4, "%s failed, retcode : %d", outer, PlayerError(e));
      return PlayerError(e);
    }
    return 0;
  });
  // On failure the previous slot stays published, so the client's old callback keeps receiving
  // data.
  if (set != 0) return set;
  // Each successful call publishes a fresh pair instead of editing the current one, so a reader
  // never sees a cb paired with another call's user.
  auto pair = std::make_unique<Slot<Cb>>();
  pair->cb = cb;
  pair->user = user;
  slot.current.store(pair.get(), std::memory_order_release);
  // The pair a player thread may still be reading stays alive.
  slot.kept.push_back(std::move(pair));
  return 0;
}

// These four setters differ only in slot, player setter, wrapper and log names; all of them go
// through SetSlot.
int32_t CNetMedia::SetPlayDataCallBack(SURVMS_PlayDataCallBack cb, int32_t flag, void* user) {
  return SetSlot(data_slot, cb, flag, user, &SNPlayer_SetSourceMediaDataCB, &PlayDataCallBackWrap,
                 "setPlayDataCallBack", "Set play data call back");
}

int32_t CNetMedia::SetPlayParseCB(SURVMS_PlayParseCallBack cb, int32_t flag, void* user) {
  return SetSlot(parse_slot, cb, flag, user, &SNPlayer_SetParseVideoDataCB, &PlayParseCallBackWrap,
                 "setPlayParseCB", "Set play parse call back");
}

int32_t CNetMedia::SetPlayDecodeVideoCB(SURVMS_PlayDecodeVideoCallBack cb, int32_t flag, void* user) {
  return SetSlot(video_slot, cb, flag, user, &SNPlayer_SetDecodeVideoMediaDataCB, &PlayDecodeVideoCallBackWrap,
                 "setPlayDecodeVideoCB", "Set play decode video call back");
}

int32_t CNetMedia::SetPlayDecodeAudioCB(SURVMS_PlayDecodeAudioCallBack cb, int32_t flag, void* user) {
  return SetSlot(audio_slot, cb, flag, user, &SNPlayer_SetDecodeAudioMediaDataCB, &PlayDecodeAudioCallBackWrap,
                 "setPlayDecodeAudioCB", "Set play decode audio call back");
}

}  // namespace ns_NetSDK
