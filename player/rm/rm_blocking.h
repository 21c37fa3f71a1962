// The blocking layer over an RTSP engine, shared by the player's client and
// the device SDK's RTSP extension: a start or stop waits (10 s) for the
// engine's report on the session's channel, reports nobody waits for go to
// the client's state callback, and the pushed-picture receiver follows the
// session. The two clients differ in their entry points, texts and numbers
// of the session out-parameter; the result codes are the same.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "player/rm/rm_engine.h"
#include "player/rm/rm_picture.h"
#include "player/rm/rm_shared.h"

namespace pelora::rm {

class BlockingLayer {
 public:
  // The client's engine entry points and texts.
  struct Hooks {
    uint32_t (*select)(uint64_t* n) = nullptr;
    // Gives back a selected session whose start did not go ahead.
    void (*release)(uint64_t n) = nullptr;
    // A start nobody waits for any more.
    void (*abandon)(uint64_t n) = nullptr;
    uint32_t (*stop)(uint64_t n) = nullptr;
    uint32_t (*session_id)(uint64_t n, char* out64) = nullptr;
    void (*wait_for_callbacks)(uint64_t n) = nullptr;
    LogFn log = nullptr;
    uint32_t state_text_level = 1;  // level of the state callback's log line
    // Start failures, each with the session number (%ld); the last also
    // with the report (%d, -1 for none).
    const char* full_text = "Start Stream Error [chl=%ld StreamNumFull]";
    const char* net_failed_text = "Start Stream Error [chl=%ld SndMsgFail]";
    const char* timeout_text = "Start Stream Error [chl=%ld Net Timeout]";
    const char* shake_text = "Start Stream Error [chl=%ld ShakeError]";
    const char* other_text = "Start Stream Error [chl=%ld state=%d]";
    const char* no_session_text = "RTSP Session Full!!! Close some for new session";
    const char* picture_text = "Init Tcp Recv Error[Chl:%ld]";
    const char* create_text = "Create Stream Task[chl=%ld] Error";
    const char* report_text = "RM_StateReport";  // leads the report log lines
  };

  BlockingLayer(uint64_t count, const Hooks& hooks, const PictureReceiver::Hooks& pictures);
  ~BlockingLayer();

  bool start_pictures() { return pictures_.start(); }
  void stop_pictures() { pictures_.stop(); }
  uint64_t count() const { return channels_.size(); }
  // The channel of session number n's slot (n in range).
  ReportChannel& channel(uint64_t n) { return channels_[slot_of(n, count())]; }
  uint32_t init_pictures(uint16_t port, uint64_t n, const char* server) { return pictures_.init(port, n, server); }
  void uninit_pictures(uint64_t n) { pictures_.uninit(n); }

  // Selects a session, listens for pushed pictures when the transport
  // (4 or 5) asks for them with no destination, calls `selected` and then
  // `create` with the session number, and waits for the session to play. 0
  // with *n set (and the session ID copied, 64 bytes) once it plays; 100,
  // 310, 311, 312, 313, or what `create` answered.
  uint32_t start(const char* url, uint32_t type, const char* local_ip, uint16_t port,
                 const std::function<void(uint64_t)>& selected, const std::function<uint32_t(uint64_t)>& create,
                 uint64_t* n, char* session_id);
  // Tears session n down and waits for its end: 0, 310, 311, 312, 100, or
  // what the engine's stop answered; 0 at once for a session whose end was
  // reported already. Once it returns no data callback of the session runs.
  uint32_t stop(uint64_t n);
  // An engine report: to the caller waiting on the session, or else (for a
  // session ending on its own) to `state_cb` as a state code.
  void report(uint64_t n, uint32_t report, void (*state_cb)(uint64_t, uint32_t));

 private:
  const Hooks hooks_;
  std::vector<ReportChannel> channels_;
  PictureReceiver pictures_;
};

}  // namespace pelora::rm
