// Receiver of the pictures a device pushes to a local listening TCP port
// (the private transports): one listening socket per session, accepted only
// from the session's server, packets cut by their head and tail marks and
// handed whole to the client's relay. Shared by the player's client and the
// device SDK's RTSP extension; each owns one with its own thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "player/rm/rm_poll_wake.h"
#include "player/rm/rm_shared.h"

namespace pelora::rm {

class PictureReceiver {
 public:
  struct Hooks {
    void (*relay)(uint64_t session_no, uint8_t* packet, uint32_t len) = nullptr;
    // Stops the session whose picture connection closed or failed.
    uint32_t (*stop)(uint64_t session_no) = nullptr;
    LogFn log = nullptr;
    const char* thread_name = "RM_TcpDataRcvProc";
    const char* init_text = "RM_InitTcpRecv";
  };

  PictureReceiver(uint32_t count, const Hooks& hooks);
  ~PictureReceiver();
  PictureReceiver(const PictureReceiver&) = delete;
  PictureReceiver& operator=(const PictureReceiver&) = delete;

  bool start();
  void stop();

  // Cuts whole pictures out of the `fill` bytes at `b`, hands each to the
  // relay hook and returns how many bytes stay at the start (a partial
  // picture). `b` holds the receive buffer's capacity (5 MiB).
  static size_t cut_pictures(uint8_t* b, size_t fill, uint64_t n, const Hooks& hooks);
  static constexpr size_t kBufferBytes = 5u * 1024u * 1024u;

  // Listens on `port` for session number `n` (its slot's receiver),
  // accepting only `server` (dotted IPv4). Binding is tried three times, 10 s
  // apart. 0, 100 or 102.
  uint32_t init(uint16_t port, uint64_t n, const char* server);
  // Ends session number n's receiver; one of a later session of the slot stays.
  void uninit(uint64_t n);

 private:
  struct Channel {
    std::mutex mu;
    bool listening = false;
    int sock = -1;
    std::vector<uint8_t> buf;
    size_t fill = 0;
    in_addr peer{};
    uint64_t number = 0;  // the session's, for the relay and the stop
  };

  void loop();
  uint32_t parse(uint64_t n, Channel& c);

  const uint32_t count_;
  const Hooks hooks_;
  std::vector<Channel> channels_;
  PollWake wake_;
  std::atomic<bool> run_{true};
  std::thread thread_;
};

}  // namespace pelora::rm
