// The recorder's own live sender: a moving test picture encoded with x264
// inside the simulator and sent as RTP H.264 (payload type 96, 90 kHz),
// a playback's position drawn on it, optionally with a 440 Hz tone as G.711 u-law (payload type 0, 8 kHz) to the
// same address. A live stream costs a thread, not a program start: an ffmpeg
// start costs a third of a processor-second, and a page that switches its
// windows starts hundreds of streams.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pelora::vmpsim {

struct PatternSettings {
  int width = 640;
  int height = 360;
  int fps = 25;
  bool sound = false;
  // Each picture encoded as it is made with x264's fastest settings on one
  // thread (a device's hardware encoder), else x264's default settings.
  bool low_latency = true;
  // A playback's position (seconds since 1970) drawn in the top left
  // corner, running at `speed_quarters`/4 seconds a second from `position`.
  bool show_position = false;
  uint32_t position = 0;
  uint32_t speed_quarters = 4;
};

class PatternSender {
 public:
  // Opens the encoder and a UDP socket towards address:port and starts
  // sending; nullptr with `error` when either cannot be opened.
  static std::unique_ptr<PatternSender> start(const PatternSettings& settings, const std::string& address,
                                              uint16_t port, std::string& error);
  // Stops sending and joins the sending thread.
  ~PatternSender();
  PatternSender(const PatternSender&) = delete;
  PatternSender& operator=(const PatternSender&) = delete;

 private:
  struct Encoder;
  PatternSender(PatternSettings settings, int fd, std::unique_ptr<Encoder> encoder);
  void run();

  const PatternSettings settings_;
  const int fd_;
  std::unique_ptr<Encoder> encoder_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pelora::vmpsim
