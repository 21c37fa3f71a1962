/*
 * Serves each loopback connection on one background thread. run polls the listening socket and an
 * eventfd, accepts a connection, and hands it to answer. answer reads the whole request, replies
 * with the next queued body taken under the mutex, then drains the client before closing. serve
 * replaces the body list from the fuzzing thread. The destructor signals the eventfd and joins the
 * thread.
 */
#include "fuzz/http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace pelora::fuzz {

// Shared between serve on the caller's thread and answer on the server thread; mu guards bodies,
// content_type and next.
struct HttpPeer::State {
  std::mutex mu;
  std::vector<std::string> bodies;
  std::string content_type;
  size_t next = 0;
  std::thread thread;
};

namespace {

// Waits up to 2 s for `fd`; false on time-out or error.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 2000) > 0;
}

// Reads one request: the header block, then a body by Content-Length or
// up to the last chunk, so that the client never sees its request cut.
void read_request(int fd) {
  std::string in;
  char buf[4096];
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    if (!readable(fd)) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
    head_end = in.find("\r\n\r\n");
  }
  const std::string head = in.substr(0, head_end);
  size_t want = 0;
  bool chunked = false;
  for (size_t at = 0; at < head.size();) {
    size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(at, eol - at);
    // The value is parsed after the 15-character prefix; with no such header want stays 0, so a
    // plain body needs no more reads.
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) want = std::strtoul(line.c_str() + 15, nullptr, 10);
    if (strncasecmp(line.c_str(), "Transfer-Encoding:", 18) == 0 && line.find("chunked") != std::string::npos)
      chunked = true;
    at = eol + 2;
  }
  std::string body = in.substr(head_end + 4);
  // A chunked body ends at the zero-length last chunk, any other once want bytes are in; a
  // time-out or closed client ends the read early.
  while (chunked ? body.find("0\r\n\r\n") == std::string::npos : body.size() < want) {
    if (!readable(fd)) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    body.append(buf, static_cast<size_t>(n));
  }
}

void send_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    // MSG_NOSIGNAL keeps a client that closed early from raising SIGPIPE in the fuzzer.
    const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

HttpPeer::HttpPeer() : state_(new State) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port is still 0 here, so the kernel picks a free port, which getsockname reads back into
  // a.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  port_ = ntohs(a.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // The thread starts last, once every descriptor it polls exists.
  state_->thread = std::thread([this] { run(); });
}

HttpPeer::~HttpPeer() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  state_->thread.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
  delete state_;
}

void HttpPeer::serve(std::vector<std::string> bodies, std::string content_type) {
  std::lock_guard<std::mutex> lk(state_->mu);
  state_->bodies = std::move(bodies);
  state_->content_type = std::move(content_type);
  state_->next = 0;
}

void HttpPeer::run() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // Any event on the wake eventfd ends the thread, even with a connection waiting.
    if (p[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void HttpPeer::answer(int fd) {
  read_request(fd);
  std::string body, type;
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    if (!state_->bodies.empty()) {
      // With two bodies, requests 1 and 2 get them in order and every later request gets the
      // second, since the index is capped at size minus one; no bodies gives an empty reply.
      body = state_->bodies[std::min(state_->next, state_->bodies.size() - 1)];
      ++state_->next;
    }
    type = state_->content_type;
  }
  send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
  ::shutdown(fd, SHUT_WR);
  // Lets the client read the whole reply before the socket goes.
  char sink[1024];
  while (readable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace pelora::fuzz
