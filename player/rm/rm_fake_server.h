// A scripted RTSP server for the client tests: it parses requests from the
// wire format and answers through a handler the test gives, so the tests can
// cover what no real server does (private transports, 503, silence, split
// replies, notifications, interleaved garbage).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace rmtest {

struct Req {
  std::string method, uri, raw, body;
  std::map<std::string, std::string> h;  // header name -> value
  int64_t at_ms = 0;                     // client clock when it arrived
  std::string header(const std::string& k) const {
    auto it = h.find(k);
    return it == h.end() ? "" : it->second;
  }
};

// "RTSP/1.0 <status>\r\nCSeq: <n>\r\n<extra><Content-Length>\r\n<body>"
inline std::string reply(const Req& r, const std::string& status, const std::string& extra = "",
                         const std::string& body = "") {
  std::string out = "RTSP/1.0 " + status + "\r\nCSeq: " + r.header("CSeq") + "\r\n" + extra;
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

inline const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session streamed by a fake\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n";

// A well-behaved server: every request answered 200.
inline std::vector<std::string> standard(const Req& r) {
  if (r.method == "DESCRIBE")
    return {reply(r, "200 OK", "Content-Type: application/sdp\r\n", kSdp)};
  if (r.method == "SETUP") return {reply(r, "200 OK", "Transport: " + r.header("Transport") + "\r\nSession: FAKE1;timeout=60\r\n")};
  return {reply(r, "200 OK", r.header("Session").empty() ? "" : "Session: FAKE1\r\n")};
}

class FakeRtsp {
 public:
  using Handler = std::function<std::vector<std::string>(const Req&)>;

  explicit FakeRtsp(Handler h = standard) : handler_(std::move(h)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 8);
    socklen_t al = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &al);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeRtsp() {
    stop_ = true;
    thread_.join();
    ::close(lfd_);
    for (auto& c : conns_) ::close(c.fd);
  }

  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/live", const std::string& userinfo = "") const {
    return "rtsp://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_) + path;
  }
  void set_handler(Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    handler_ = std::move(h);
  }
  // Gap between the chunks of one answer.
  void set_chunk_gap(std::chrono::milliseconds g) { gap_ = g; }
  // Writes the header names of every reply in other cases ("cseq", "CSEQ",
  // "CSeq" -> "Cseq" ...) with blanks around the colon, as a server may.
  void set_odd_header_case(bool on) { odd_case_ = on; }

  std::vector<Req> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return reqs_;
  }
  int count(const std::string& method) {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (auto& r : reqs_) n += r.method == method;
    return n;
  }
  Req last(const std::string& method) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = reqs_.rbegin(); it != reqs_.rend(); ++it)
      if (it->method == method) return *it;
    return Req{};
  }
  Req first(const std::string& method) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& r : reqs_)
      if (r.method == method) return r;
    return Req{};
  }
  // Sends raw bytes on the newest connection.
  void send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> g(mu_);
    if (!conns_.empty()) ::send(conns_.back().fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Ends every connection: shut down here, closed by the serving thread when
  // it reads the end, so it never reads a descriptor closed under it (or
  // already reused for another file).
  void close_connections() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& c : conns_) ::shutdown(c.fd, SHUT_RDWR);
  }
  int connections() {
    std::lock_guard<std::mutex> g(mu_);
    return accepted_;
  }

 private:
  struct Conn {
    int fd;
    std::string buf;
  };

  void loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{lfd_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> g(mu_);
        for (auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents) {
        const int c = ::accept(lfd_, nullptr, nullptr);
        std::lock_guard<std::mutex> g(mu_);
        if (c >= 0) conns_.push_back({c, ""}), ++accepted_;
      }
      for (size_t k = 1; k < fds.size(); ++k) {
        if (!fds[k].revents) continue;
        char b[8192];
        const ssize_t n = ::recv(fds[k].fd, b, sizeof b, 0);
        std::vector<std::pair<int, std::vector<std::string>>> answers;
        {
          std::lock_guard<std::mutex> g(mu_);
          auto it = std::find_if(conns_.begin(), conns_.end(), [&](const Conn& c) { return c.fd == fds[k].fd; });
          if (it == conns_.end()) continue;
          if (n <= 0) {
            ::close(it->fd);
            conns_.erase(it);
            continue;
          }
          it->buf.append(b, static_cast<size_t>(n));
          Req r;
          while (take(it->buf, r)) {
            reqs_.push_back(r);
            answers.emplace_back(it->fd, handler_(r));
          }
        }
        for (auto& [fd, chunks] : answers)
          for (size_t i = 0; i < chunks.size(); ++i) {
            if (i) std::this_thread::sleep_for(gap_);
            const std::string out = odd_case_ ? odd_case(chunks[i]) : chunks[i];
            ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
          }
      }
    }
  }

  // Rewrites the header names of a reply chunk: each header in turn lower
  // case, upper case, or its first letter up and the rest down, with a blank
  // before the colon on every other one. Bodies are left alone.
  std::string odd_case(const std::string& chunk) {
    if (chunk.compare(0, 9, "RTSP/1.0 ") != 0) return chunk;
    const size_t he = chunk.find("\r\n\r\n");
    const size_t end = he == std::string::npos ? chunk.size() : he;
    std::string out;
    size_t p = 0;
    while (p < end) {
      size_t e = chunk.find("\r\n", p);
      if (e == std::string::npos || e > end) e = end;
      std::string line = chunk.substr(p, e - p);
      const size_t c = line.find(':');
      if (p != 0 && c != std::string::npos) {
        std::string name = line.substr(0, c);
        const int k = odd_turn_++;
        for (size_t i = 0; i < name.size(); ++i) {
          const unsigned char ch = static_cast<unsigned char>(name[i]);
          name[i] = static_cast<char>(k % 3 == 0 ? std::tolower(ch)
                                      : k % 3 == 1 ? std::toupper(ch)
                                                   : (i == 0 ? std::toupper(ch) : std::tolower(ch)));
        }
        std::string value = line.substr(c + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        line = name + (k % 2 ? " :  " : ":") + value;
      }
      out += line;
      if (e < end) out += "\r\n";
      p = e + 2;
    }
    return out + chunk.substr(end);
  }

  static bool take(std::string& buf, Req& r) {
    const size_t he = buf.find("\r\n\r\n");
    if (he == std::string::npos) return false;
    r = Req{};
    size_t body = 0;
    size_t ls = buf.find("\r\n");
    const std::string first = buf.substr(0, ls);
    r.method = first.substr(0, first.find(' '));
    r.uri = first.substr(r.method.size() + 1, first.rfind(' ') - r.method.size() - 1);
    for (size_t p = ls + 2; p < he;) {
      const size_t e = buf.find("\r\n", p);
      const std::string line = buf.substr(p, e - p);
      const size_t c = line.find(':');
      if (c != std::string::npos) {
        std::string v = line.substr(c + 1);
        while (!v.empty() && v[0] == ' ') v.erase(0, 1);
        r.h[line.substr(0, c)] = v;
      }
      p = e + 2;
    }
    if (r.h.count("Content-Length")) body = std::stoul(r.h["Content-Length"]);
    if (buf.size() < he + 4 + body) return false;
    r.raw = buf.substr(0, he + 4 + body);
    r.body = buf.substr(he + 4, body);
    r.at_ms = pelora::clock().now_ms();
    buf.erase(0, he + 4 + body);
    return true;
  }

  std::mutex mu_;
  Handler handler_;
  std::vector<Req> reqs_;
  std::vector<Conn> conns_;
  int accepted_ = 0;
  int lfd_ = -1;
  uint16_t port_ = 0;
  std::chrono::milliseconds gap_{5};
  std::atomic<bool> odd_case_{false};
  int odd_turn_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One interleaved frame: '$', channel, 16-bit big-endian length, payload.
inline std::string interleaved(uint8_t ch, const std::string& payload) {
  std::string f = "$";
  f.push_back(static_cast<char>(ch));
  f.push_back(static_cast<char>((payload.size() >> 8) & 0xff));
  f.push_back(static_cast<char>(payload.size() & 0xff));
  return f + payload;
}

// Scripts both RTSP clients' tests run the server with.
// The TEARDOWN answer with `frames` interleaved media frames behind it, in
// one write: the client reads them together with the answer.
inline FakeRtsp::Handler media_behind_teardown(const std::string& frame, int frames = 3) {
  return [frame, frames](const Req& r) {
    auto out = standard(r);
    if (r.method == "TEARDOWN")
      for (int i = 0; i < frames; ++i) out[0] += interleaved(0, frame);
    return out;
  };
}
// A Digest challenge in odd case, blanks around its '=' and its parameters
// reordered, for every request without credentials.
inline FakeRtsp::Handler odd_case_challenge() {
  return [](const Req& r) -> std::vector<std::string> {
    if (r.header("Authorization").empty())
      return {reply(r, "401 Unauthorized", "WWW-Authenticate: dIGEST NONCE=\"n7\" , Realm = \"Cam realm\"\r\n")};
    return standard(r);
  };
}

}  // namespace rmtest
