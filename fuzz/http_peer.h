// A loopback HTTP server for targets whose parser sits behind an HTTP
// client (libcurl, gSOAP): every request is answered with the next body the
// input gave, as a 200 reply, so the client's whole path from socket to
// record runs on fuzzed replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::fuzz {

class HttpPeer {
 public:
  HttpPeer();
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  uint16_t port() const { return port_; }
  // The bodies of the next requests' replies, in order; the last one
  // answers every request after it. Resets the request count.
  void serve(std::vector<std::string> bodies, std::string content_type = "application/json");

 private:
  void run();
  void answer(int fd);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  struct State;
  State* state_;
};

}  // namespace pelora::fuzz
