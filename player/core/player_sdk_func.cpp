// The SNPlayer_ interface: port check, the port's interface lock, the engine
// operation, a log line and the per-thread last error.
#include "player/core/player_sdk_func.h"

#include <atomic>
#include <mutex>

#include "common/redact.h"
#include "player/core/player_manager.h"

namespace {

// One interface lock per port number, indexed directly by the port. Every caller must check the
// port against PLAYER_MAX_PORTS before touching this array. Calls on different ports never wait
// for each other.
std::mutex g_port_locks[PLAYER_MAX_PORTS];
// Counts SNPlayer_Init calls. Only the call that takes it from 0 to 1 starts the engine. A failed
// start gives its count back, so a later call tries the start again.
std::atomic<int32_t> g_init_count{0};
// Kept per thread, so one thread's failure never overwrites the code another thread is about to
// read. Only failures write it, so a later success leaves the old code in place.
thread_local uint32_t t_last_error = 0;

// Each macro passes the call site's file and line to the engine's log writer, ahead of the
// printf-style format and its arguments.
#define LOG_INFO(...) QDRP_SDK_WriteLog(PLAYER_LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARN(...) QDRP_SDK_WriteLog(PLAYER_LOG_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) QDRP_SDK_WriteLog(PLAYER_LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)

// Stores the code as this thread's last error and returns 0, the interface's failure value, so a
// wrapper can end with `return fail(code);`.
int fail(uint32_t code) {
  t_last_error = code;
  return 0;
}

// Logs any port outside 0..PLAYER_MAX_PORTS-1 and sets SN_ERR_INVALID_PORT. Every wrapper that
// locks runs this first, because g_port_locks has no entry for such a number.
bool bad_port(SN_PORT port) {
  if (port < PLAYER_MAX_PORTS) return false;
  LOG_ERROR("Get Port[%d] fail", static_cast<int>(port));
  t_last_error = SN_ERR_INVALID_PORT;
  return true;
}

// Used when a required pointer argument is null. It fails with SN_ERR_INVALID_PARAM, and the port
// has already been checked by then.
int invalid_param() {
  LOG_ERROR("invalid param");
  return fail(SN_ERR_INVALID_PARAM);
}

// Turns an engine code into 1/0 with its log line and last error.
int result(SN_PORT port, const char* func, const char* engine, bool quiet, uint32_t rc) {
  // Zero is the engine's success. `quiet` suppresses only the success line, so polled getters such
  // as frame rate stay out of the log while their failures are still logged.
  if (rc == 0) {
    if (!quiet) LOG_INFO("Call Port[%03d] %s Success", static_cast<int>(port), func);
    return 1;
  }
  // With an engine name, the line names both the interface function and the engine step. For
  // example, a code of 259 on port 5 logs "Call Port[005] SNPlayer_OpenNetStream fail,
  // Player_OpenNetStream fail, error(0x103)".
  if (engine)
    LOG_ERROR("Call Port[%03d] %s fail, %s fail, error(0x%x)", static_cast<int>(port), func, engine, rc);
  else
    LOG_ERROR("Call Port[%03d] %s fail, error(0x%x)", static_cast<int>(port), func, rc);
  // The engine's own code becomes the caller's last error unchanged.
  return fail(rc);
}

// Runs `op` under the port's interface lock and turns its code into 1/0.
template <class Op>
int call(SN_PORT port, const char* func, const char* engine, bool quiet, Op op) {
  uint32_t rc;
  {
    // The lock covers only the engine step. Logging and the last-error update in result() run
    // after it is released.
    std::lock_guard<std::mutex> lock(g_port_locks[port]);
    rc = op();
  }
  return result(port, func, engine, quiet, rc);
}

// Feeds an input stream under the port's interface lock; the source-data
// callback the data owes runs after the lock is released, so that it may
// call any function of its port, a close or free included. The result
// stands as the feed left it.
template <class Op>
int feed(SN_PORT port, const uint8_t* data, uint32_t length, const char* func, const char* engine, bool quiet,
         Op op) {
  uint32_t rc;
  // `op` fills this under the lock with the callback, user pointer, port and stream type it read
  // from the port. The callback then runs with those values, not with values set after the lock
  // was released.
  PLAYER_SOURCE_CALL_S source;
  {
    std::lock_guard<std::mutex> lock(g_port_locks[port]);
    rc = op(&source);
  }
  // Runs with no lock held, on the caller's own buffer and length exactly as fed.
  Player_CallSource(source, data, length);
  // The callback cannot change the outcome: rc was fixed under the lock before the callback ran.
  return result(port, func, engine, quiet, rc);
}

// The callback setters log their own failure text.
template <class Op>
int call_setter(SN_PORT port, const char* func, const char* engine, Op op) {
  uint32_t rc;
  {
    std::lock_guard<std::mutex> lock(g_port_locks[port]);
    rc = op();
  }
  // Unlike result(), success is always logged, and the failure line names only the engine step and
  // not the interface function.
  if (rc == 0) {
    LOG_INFO("Call Port[%03d] %s Success", static_cast<int>(port), func);
    return 1;
  }
  LOG_ERROR("Call %s, error(0x%x)", engine, rc);
  return fail(rc);
}

}  // namespace

// Completes a free that was deferred while a port thread was still inside the port. It takes the
// interface lock like any other call, so it waits for a call already in progress.
void Player_FinishDeferredFree(uint32_t port, uint32_t serial) {
  // Out-of-range numbers are ignored silently; no last error is set.
  if (port >= PLAYER_MAX_PORTS) return;
  std::lock_guard<std::mutex> lock(g_port_locks[port]);
  PLAYER_PORT_S* p = Player_GetPort(port);
  // The caller may have freed the port itself meanwhile, and the number may
  // serve another port by now.
  if (p && p->serial == serial && p->free_deferred.load()) Player_FreePort(port);
}

extern "C" {

int SNPlayer_Init(void) {
  // fetch_add returns the old count, so n is this call's 1-based position. Concurrent callers each
  // see a different n, and only n == 1 starts the engine.
  const int32_t n = g_init_count.fetch_add(1) + 1;
  // Later calls succeed at once without waiting, even while the first call is still inside
  // Player_Startup.
  if (n != 1) {
    LOG_WARN("Call SNPlayer_Init warm, Player had been initlized[%d]", static_cast<int>(n));
    return 1;
  }
  // The player's log writer becomes the default sink only when its init returns 0. Otherwise the
  // default sink stays as it was.
  if (PlayerLog_Init() == 0) QDRP_SDK_SetDefaultLogCB(PlayerLog_WriteCB);
  LOG_INFO("Call SNPlayer_Init");
  const uint32_t rc = Player_Startup();
  if (rc != 0) {
    LOG_ERROR("Call SNPlayer_Init failed, Player_Startup failed, error(0x%x)", rc);
    // Takes this call's count back so the next SNPlayer_Init is again the first and retries the
    // start.
    g_init_count.fetch_sub(1);
    return fail(SN_ERR_INIT);
  }
  LOG_INFO("Call SNPlayer_Init Success, Version: %s", SN_PLAYER_VERSION);
  return 1;
}

// No port lock is taken, since no port number exists before allocation. The number is written
// through `port` only by the engine.
int SNPlayer_AllocPort(SN_PORT* port) {
  LOG_INFO("Call SNPlayer_AllocPort");
  if (!port) return invalid_param();
  const uint32_t rc = Player_AllocPort(port);
  if (rc != 0) {
    LOG_ERROR("Call SNPlayer_AllocPort fail, Player_AllocPort fail, error(0x%x)", rc);
    return fail(rc);
  }
  LOG_INFO("Call Port[%03d] SNPlayer_AllocPort Success", static_cast<int>(*port));
  return 1;
}

// Returns nothing, so an out-of-range port is only logged and the last error is left untouched.
// The free runs under the port's lock, so it waits for any call in progress on that port.
void SNPlayer_FreePort(SN_PORT port) {
  LOG_INFO("Call Port[%03d] SNPlayer_FreePort", static_cast<int>(port));
  if (port >= PLAYER_MAX_PORTS) {
    LOG_ERROR("Get Port[%d] fail", static_cast<int>(port));
    return;
  }
  std::lock_guard<std::mutex> lock(g_port_locks[port]);
  Player_FreePort(port);
}

int SNPlayer_SetPacketBuffer(SN_PORT port, uint32_t buffer_packets, uint32_t delay_render_ms) {
  // Each wrapper logs its arguments before the port check, so a rejected call is still logged with
  // them.
  LOG_INFO("Call Port[%03d] SNPlayer_SetPacketBuffer BufferSize[%d] DelayRenderTime[%d]", static_cast<int>(port),
           static_cast<int>(buffer_packets), static_cast<int>(delay_render_ms));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_SetPacketBuffer", "Player_SetPacketBuffer", false,
              [&] { return Player_SetPacketBuffer(port, buffer_packets, delay_render_ms); });
}

int SNPlayer_OpenNetStream(SN_PORT port, const char* local_ip, uint16_t local_port, const char* remote_ip,
                           uint16_t remote_port, uint32_t transport) {
  // Null addresses are logged as empty strings, so the format never receives a null %s.
  LOG_INFO("Call Port[%03d] SNPlayer_OpenNetStream LocalIP[%s] usLocalPort[%d] RemoteIP[%s] RemotePort[%d] TransProtl[%d]",
           static_cast<int>(port), local_ip ? local_ip : "", static_cast<int>(local_port), remote_ip ? remote_ip : "",
           static_cast<int>(remote_port), static_cast<int>(transport));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_OpenNetStream", "Player_OpenNetStream", false, [&] {
    return Player_OpenNetStream(port, local_ip, local_port, remote_ip, remote_port, transport);
  });
}

int SNPlayer_CloseNetStream(SN_PORT port) {
  LOG_INFO("Call Port[%03d] SNPlayer_CloseNetStream", static_cast<int>(port));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_CloseNetStream", "Player_CloseNetStream", false,
              [&] { return Player_CloseNetStream(port); });
}

int SNPlayer_OpenInputStream(SN_PORT port, const uint8_t* data, uint32_t length) {
  LOG_INFO("Call Port[%03d] SNPlayer_OpenInputStream Len[%u]", static_cast<int>(port), length);
  if (bad_port(port)) return 0;
  // Opening an input stream also feeds its first data. It therefore goes through feed(), and the
  // source-data callback can fire for that data.
  return feed(port, data, length, "SNPlayer_OpenInputStream", "Player_OpenInputStream", false,
              [&](PLAYER_SOURCE_CALL_S* source) { return Player_OpenInputStream(port, data, length, source); });
}

// Fed packet by packet, so there is no entry line and a successful call is not logged.
int SNPlayer_InputMediaData(SN_PORT port, const uint8_t* data, uint32_t length) {
  if (bad_port(port)) return 0;
  return feed(port, data, length, "SNPlayer_InputMediaData", "Player_InputMediaData", true,
              [&](PLAYER_SOURCE_CALL_S* source) { return Player_InputMediaData(port, data, length, source); });
}

int SNPlayer_CloseInputStream(SN_PORT port) {
  LOG_INFO("Call Port[%03d] SNPlayer_CloseInputStream", static_cast<int>(port));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_CloseInputStream", "Player_CloseInputStream", false,
              [&] { return Player_CloseInputStream(port); });
}

int SNPlayer_StartPlay(SN_PORT port, void* window) {
  // The log shows only the low 32 bits of the window pointer.
  LOG_INFO("Call Port[%03d] SNPlayer_StartPlay Wnd[0x%x]", static_cast<int>(port),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_StartPlay", "Player_StartPlay", false, [&] { return Player_StartPlay(port, window); });
}

int SNPlayer_StopPlay(SN_PORT port, void* window) {
  LOG_INFO("Call Port[%03d] SNPlayer_StopPlay", static_cast<int>(port));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_StopPlay", "Player_StopPlay", false, [&] { return Player_StopPlay(port, window); });
}

int SNPlayer_SetSourceMediaDataCB(SN_PORT port, SN_SOURCE_MEDIA_DATA_CB cb, uint32_t continue_flag, void* user) {
  LOG_INFO("Call Port[%03d] SNPlayer_SetSourceMediaDataCB Continue[%u]", static_cast<int>(port), continue_flag);
  if (bad_port(port)) return 0;
  return call_setter(port, "SNPlayer_SetSourceMediaDataCB", "Player_SetSourceMediaDataCB",
                     [&] { return Player_SetSourceMediaDataCB(port, cb, continue_flag, user); });
}

int SNPlayer_SetParseVideoDataCB(SN_PORT port, SN_PARSE_VIDEO_DATA_CB cb, uint32_t continue_flag, void* user) {
  LOG_INFO("Call Port[%03d] SNPlayer_SetParseVideoDataCB Continue[%u]", static_cast<int>(port), continue_flag);
  if (bad_port(port)) return 0;
  return call_setter(port, "SNPlayer_SetParseVideoDataCB", "Player_SetParseVideoDataCB",
                     [&] { return Player_SetParseVideoDataCB(port, cb, continue_flag, user); });
}

int SNPlayer_SetDecodeVideoMediaDataCB(SN_PORT port, SN_DECODE_VIDEO_DATA_CB cb, uint32_t continue_flag, void* user) {
  LOG_INFO("Call Port[%03d] SNPlayer_SetDecodeVideoMediaDataCB Continue[%u]", static_cast<int>(port), continue_flag);
  if (bad_port(port)) return 0;
  return call_setter(port, "SNPlayer_SetDecodeVideoMediaDataCB", "Player_SetDecodeVideoMediaDataCB",
                     [&] { return Player_SetDecodeVideoMediaDataCB(port, cb, continue_flag, user); });
}

int SNPlayer_SetDecodeAudioMediaDataCB(SN_PORT port, SN_DECODE_AUDIO_DATA_CB cb, uint32_t continue_flag, void* user) {
  LOG_INFO("Call Port[%03d] SNPlayer_SetDecodeAudioMediaDataCB Continue[%u]", static_cast<int>(port), continue_flag);
  if (bad_port(port)) return 0;
  return call_setter(port, "SNPlayer_SetDecodeAudioMediaDataCB", "Player_SetDecodeAudioMediaDataCB",
                     [&] { return Player_SetDecodeAudioMediaDataCB(port, cb, continue_flag, user); });
}

int SNPlayer_CloseSound(SN_PORT port) {
  LOG_INFO("Call Port[%03d] SNPlayer_CloseSound", static_cast<int>(port));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_CloseSound", "Player_CloseSound", false, [&] { return Player_CloseSound(port); });
}

int SNPlayer_GetFrameRate(SN_PORT port, uint32_t* fps) {
  if (bad_port(port)) return 0;
  if (!fps) return invalid_param();
  return call(port, "SNPlayer_GetFrameRate", "Player_GetFrameRate", true, [&] { return Player_GetFrameRate(port, fps); });
}

int SNPlayer_GetBitRate(SN_PORT port, uint32_t* bps) {
  if (bad_port(port)) return 0;
  if (!bps) return invalid_param();
  return call(port, "SNPlayer_GetBitRate", "Player_GetBitRate", true, [&] { return Player_GetBitRate(port, bps); });
}

int SNPlayer_GetLostPacketRate(SN_PORT port, uint32_t* total, uint32_t* lost) {
  if (bad_port(port)) return 0;
  if (!total || !lost) return invalid_param();
  return call(port, "SNPlayer_GetLostPacketRate", "Player_GetLostPacketRate", true,
              [&] { return Player_GetLostPacketRate(port, total, lost); });
}

int SNPlayer_OpenMediaFile(SN_PORT port, const char* file_name) {
  // The name is redacted before it is logged. A null name is logged as "(null)" and then rejected,
  // but only after the port check.
  LOG_INFO("Call Port[%03d] SNPlayer_OpenMediaFile, filename:%s", static_cast<int>(port),
           file_name ? pelora::redact_url(file_name).c_str() : "(null)");
  if (bad_port(port)) return 0;
  if (!file_name) return invalid_param();
  return call(port, "SNPlayer_OpenMediaFile", "Player_OpenMediaFile", false,
              [&] { return Player_OpenMediaFile(port, file_name); });
}

int SNPlayer_CloseMediaFile(SN_PORT port) {
  LOG_INFO("Call Port[%03d] SNPlayer_CloseMediaFile", static_cast<int>(port));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_CloseMediaFile", "Player_CloseMediaFile", false,
              [&] { return Player_CloseMediaFile(port); });
}

int SNPlayer_StopRecord(SN_PORT port) {
  LOG_INFO("Call Port[%03d] SNPlayer_StopRecord", static_cast<int>(port));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_StopRecord", "Player_StopRecord", false, [&] { return Player_StopRecord(port); });
}

int SNPlayer_CloseVoiceSvc(SN_PORT port) {
  LOG_INFO("Call Port[%03d] SNPlayer_CloseVoiceSvc", static_cast<int>(port));
  if (bad_port(port)) return 0;
  // The engine's close reports no code, so for a valid port this wrapper always returns 1.
  return call(port, "SNPlayer_CloseVoiceSvc", "Player_CloseVoiceSvc", false, [&] {
    Player_CloseVoiceSvc(port);
    return 0u;
  });
}

int SNPlayer_GetPlayTime(SN_PORT port, uint32_t* seconds) {
  if (bad_port(port)) return 0;
  if (!seconds) return invalid_param();
  // Failure logs name the engine step Player_CurPlayTime, not the interface name.
  return call(port, "SNPlayer_GetPlayTime", "Player_CurPlayTime", true, [&] { return Player_CurPlayTime(port, seconds); });
}

int SNPlayer_SetPictureFluency(SN_PORT port, uint32_t on) {
  LOG_INFO("Call Port[%03d] SNPlayer_SetPictureFluency Fluency[%u]", static_cast<int>(port), on);
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_SetPictureFluency", "Player_SetPictureFluency", false,
              [&] { return Player_SetPictureFluency(port, on); });
}

int SNPlayer_PausePlay(SN_PORT port, uint32_t pause) {
  LOG_INFO("Call Port[%03d] SNPlayer_PausePlay Pause[%u]", static_cast<int>(port), pause);
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_PausePlay", "Player_PausePlay", false, [&] { return Player_PausePlay(port, pause); });
}

int SNPlayer_SpeedPlay(SN_PORT port, uint32_t speed) {
  LOG_INFO("Call Port[%03d] SNPlayer_SpeedPlay Speed[%u]", static_cast<int>(port), speed);
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_SpeedPlay", "Player_SpeedPlay", false, [&] { return Player_SpeedPlay(port, speed); });
}

int SNPlayer_GetFileTime(SN_PORT port, uint32_t* seconds) {
  LOG_INFO("Call Port[%03d] SNPlayer_GetFileTime", static_cast<int>(port));
  if (bad_port(port)) return 0;
  if (!seconds) return invalid_param();
  return call(port, "SNPlayer_GetFileTime", "Player_GetFileTime", false,
              [&] { return Player_GetFileTime(port, seconds); });
}

int SNPlayer_SetPlayedTime(SN_PORT port, int32_t seconds) {
  LOG_INFO("Call Port[%03d] SNPlayer_SetPlayedTime Time[%d]", static_cast<int>(port), static_cast<int>(seconds));
  if (bad_port(port)) return 0;
  return call(port, "SNPlayer_SetPlayedTime", "Player_SetPlayedTime", false,
              [&] { return Player_SetPlayedTime(port, seconds); });
}

int SNPlayer_SetMicQuietStatus(SN_PORT port, uint32_t quiet) {
  LOG_INFO("Call Port[%03d] SNPlayer_SetMicQuietStatus Quiet[%u]", static_cast<int>(port), quiet);
  if (bad_port(port)) return 0;
  // A failure from any step in this lambda is logged under "Audio_GetMicVolume", including a
  // failed set and a missing port.
  return call(port, "SNPlayer_SetMicQuietStatus", "Audio_GetMicVolume", false, [&]() -> uint32_t {
    PLAYER_PORT_S* p = Player_GetPort(port);
    // A port number inside the range may still have no allocated port.
    if (!p) {
      LOG_ERROR("Get port[%d] fail", static_cast<int>(port));
      return SN_ERR_INVALID_PORT;
    }
    // The current volume is always read first and kept in mic_volume, even when muting. quiet == 1
    // writes volume 0; any other value writes back the volume just read.
    uint32_t volume = 0;
    const uint32_t rc = Audio_GetMicVolume(&volume);
    if (rc != 0) return rc;
    const uint32_t rc2 = Audio_SetMicVolume(quiet == 1 ? 0 : volume);
    if (rc2 != 0) return rc2;
    // The port's fields change only after both audio calls succeed, so a failure leaves mic_quiet
    // and mic_volume as they were.
    p->mic_quiet = quiet;
    p->mic_volume = volume;
    return 0u;
  });
}

// Returns the calling thread's latest failure code, or 0 if that thread has not failed yet. A
// success does not reset it.
uint32_t SNPlayer_GetLastError(void) { return t_last_error; }

// Works before SNPlayer_Init. It always returns 1 and leaves the last error alone.
int SNPlayer_SetWriteLogCB(SN_WRITE_LOG_CB cb) {
  QDRP_SDK_SetLogCB(cb);
  return 1;
}

}  // extern "C"
