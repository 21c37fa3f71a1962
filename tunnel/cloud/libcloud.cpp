// The STUN state of a tunnel attempt: its two keep-alive sockets and the
// pushes that arrive on the first, the NAT-type thread, the UDP test
// streams, hole punching to the peer and the t2u session on the punched path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/thread_name.h"
#include "tunnel/cloud/libcloud_internal.h"
#include "tunnel/cloud/push_text.h"
#include "tunnel/stun/stun.h"


using namespace pelora::cloud;
namespace stun = pelora::stun;

namespace {

// Upper bound on a UdpForward datagram, also the length of the digit pattern that fills it;
// Libcloud_StartUdpForward clamps larger requests down to it.
constexpr int kMaxPayload = 1400;  // a TryDetect datagram never exceeds this
constexpr int kMaxDetectCount = 1000;
constexpr int kMaxDetectIntervalMs = 1000;
// Accumulated tick time between NAT re-detections in nat_type_thread: 180000 ms is three minutes.
constexpr int64_t kNatRedetectMs = 180000;
// Idle time after which keepalive_loop resends both binding requests to keep the NAT mappings
// open.
constexpr int kRefreshSeconds = 30;
// Probe resends allowed per ConnectToTunnelPeer attempt, shared by every branch of its loop; with
// the first send that makes at most seven probes.
constexpr int kProbeResends = 6;

// A null source becomes an empty string; longer text is cut to size - 1 characters and always ends
// in NUL.
void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src != nullptr ? src : ""); }

std::string dotted(uint32_t a) {
  char t[16];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", (a >> 24) & 0xff, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
  return t;
}

// Returns the address in host order, or 0 for a null or unparsable text; callers treat 0 as "no
// address".
uint32_t parse_ip(const char* text) {
  in_addr a{};
  if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

sockaddr_in address(const char* ip, int32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(parse_ip(ip));
  return a;
}

// Binding requests sent on one socket, so that a reply counts only when it
// carries one of their ids in full.
struct SentIds {
  // Keeps the ids of the last 16 requests: the seventeenth add drops the oldest, so a reply to a
  // request that old no longer counts.
  std::deque<std::array<uint8_t, 16>> ids;
  void add(const uint8_t* id) {
    std::array<uint8_t, 16> a;
    std::memcpy(a.data(), id, 16);
    ids.push_back(a);
    if (ids.size() > 16) ids.pop_front();
  }
  bool has(const uint8_t* id) const {
    for (const auto& a : ids)
      if (std::memcmp(a.data(), id, 16) == 0) return true;
    return false;
  }
};

// Returns false without sending when the socket is not open or the STUN server address was never
// resolved (stunIp 0); otherwise the id the send writes is remembered in `sent`.
bool send_binding(CloudState* s, int fd, SentIds* sent) {
  if (fd < 0 || s->stunIp == 0) return false;
  stun::StunAddress4 dest{s->stunPort, s->stunIp};
  stun::StunAtrString empty;
  uint8_t id[16];
  stun::stunSendTest(fd, dest, empty, empty, 1, false, id);
  sent->add(id);
  return true;
}

// A reply of the STUN server to one of our requests: its mapped address.
bool stun_reply(CloudState* s, const char* buf, int len, uint32_t from_ip, uint16_t from_port, const SentIds& sent,
                std::string* ip, int32_t* port) {
  // Only datagrams from the configured STUN server's exact address and port can be replies;
  // anything else goes on to the push checks of the caller.
  if (from_ip != s->stunIp || from_port != s->stunPort) return false;
  stun::StunMessage m;
  // A decodable message whose id was not sent on this socket is rejected too, so a stale or
  // foreign reply cannot change the probed address.
  if (stun::stunDecodeMessage(buf, static_cast<unsigned>(len), &m) != 1 || !sent.has(m.id)) return false;
  // A reply without a mapped address still counts, with an empty ip and port 0, so the caller can
  // report the failure.
  const uint32_t a = m.has_mapped_address ? m.mapped_address.ipv4.addr : 0;
  *ip = a != 0 ? dotted(a) : "";
  *port = m.has_mapped_address ? m.mapped_address.ipv4.port : 0;
  return true;
}

// The callback and its user pointer are copied under cbMu and called outside it; a callback that
// calls a setter taking cbMu would otherwise deadlock on the non-recursive mutex.
void call_info_changed(CloudState* s) {
  StunInfoChangedCallBack cb;
  void* user;
  {
    std::lock_guard<std::mutex> lk(s->cbMu);
    cb = s->infoChanged;
    user = s->infoChangedUser;
  }
  if (cb != nullptr) cb(user, s);
}

// Lets callers skip logging when no one listens; the callback may still be cleared before
// call_info_changed reads it.
bool has_info_changed(CloudState* s) {
  std::lock_guard<std::mutex> lk(s->cbMu);
  return s->infoChanged != nullptr;
}

// Arguments are owned copies, so the thread does not depend on the push text it was started from.
void peer_thread_body(CloudState* s, std::string session, std::string peerIp, int32_t peerPort, int32_t localPort,
                      std::string operation) {
  pelora::set_thread_name("ConnectToTunnelPeerThread");
  CLOUD_LOG(7, "ConnectToTunnelPeerThread started");
  if (ConnectToTunnelPeer(s, session.c_str(), "0.0.0.0", localPort, peerIp.c_str(), peerPort, operation.c_str()) ==
      -1) {
    CLOUD_LOG(3, "ConnectToTunnelPeer Return Fail");
  }
  {
    // Ending by itself: give up the registration so the next push may start
    // a new attempt; the thread object is joined by the next start or the clean-up.
    std::lock_guard<std::mutex> lk(s->peerMu);
    // Cleared only if the registration is still this thread's: Libcloud_CleanUpCloud clears it
    // before joining, and a later session must not be erased.
    if (session == s->peerSession) {
      s->peerSession[0] = '\0';
      CLOUD_LOG(7, "ConnectTunnelCB Clean OK");
    }
  }
  CLOUD_LOG(7, "ConnectToTunnelPeerThread ended");
}

// Socket 2 is closed even when an attempt already runs; keepalive_loop then opens a new one two
// ports further on, while the running attempt keeps the port it was given.
void try_stun_push(CloudState* s, const std::string& msg, int* fd2, int fd2Port) {
  CLOUD_LOG(7, "Get TryStun UDP msg from server");
  TryStunPush push;
  if (!parse_try_stun_push(msg, &push)) return;
  // Socket 2's public mapping is the one the peer was given; hole punching
  // reuses its local port.
  if (*fd2 >= 0) ::close(*fd2);
  *fd2 = -1;
  // peerMu guards both peerSession and the peer thread object, so checking, joining and starting
  // happen as one step.
  std::lock_guard<std::mutex> lk(s->peerMu);
  if (s->peerSession[0] != '\0') return;  // an attempt runs already
  // A joinable thread here has already cleared its session, so this join returns once its last log
  // line is written.
  if (s->peer.joinable()) s->peer.join();  // the previous one has ended
  // The session is registered before the thread starts, so a second push arriving meanwhile is
  // turned away at the check above.
  copy_text(s->peerSession, sizeof s->peerSession, push.session.c_str());
  try {
    s->peer = std::thread(peer_thread_body, s, push.session, push.peer_ip, push.peer_port, fd2Port, push.operation);
    CLOUD_LOG(7, "ConnectToTunnelPeerThread created (pthread_create rt:%d;id:%d)", 0, 0);
  } catch (const std::system_error&) {
    // With no thread started the registration is undone, otherwise no later push could start an
    // attempt.
    s->peerSession[0] = '\0';
    CLOUD_LOG(3, "Start ConnectToTunnelPeerThread Failed");
  }
}

void try_detect_push(CloudState* s, const std::string& msg) {
  // The parsed fields are kept in the state; the stream itself is started with limits applied by
  // Libcloud_StartUdpForward.
  TryDetectPush& d = s->detect;
  parse_try_detect_push(msg, &d);
  Libcloud_StartUdpForward(d.src_ip.c_str(), d.src_port, d.dst_ip.c_str(), d.dst_port, d.len, d.count, d.interval);
}

// Tries *pos, *pos + step, ... up to last; on success *pos is left at the opened port, on failure
// it is past last.
int open_port_from(uint32_t* pos, uint32_t last, uint32_t step) {
  for (; *pos <= last; *pos += step) {
    const int fd = Libcloud_StunOpenPort(static_cast<int>(*pos));
    if (fd >= 0) return fd;
  }
  return -1;
}

void keepalive_loop(CloudState* s) {
  // The port range comes from configuration under "tunnel.stun", with the given pair as default.
  const pelora::PortRange range = pelora::port_range("tunnel.stun", {30002, 1999});
  const uint32_t last = range.last();
  uint32_t pos = range.first;
  // The first socket is tried on every second port from the start of the range.
  int fd1 = open_port_from(&pos, last, 2);
  if (fd1 < 0) {
    CLOUD_LOG(3, "no free port for the first STUN socket in %u..%u", range.first, last);
    return;
  }
  // The second socket starts two ports after the first and steps by one, so its port (kept in
  // fd2Port for hole punching) is always above the first's.
  pos += 2;
  int fd2 = open_port_from(&pos, last, 1);
  if (fd2 < 0) {
    CLOUD_LOG(3, "no free port for the second STUN socket up to %u", last);
    ::close(fd1);
    return;
  }
  int fd2Port = static_cast<int>(pos);
  SentIds sent1, sent2;
  const char* server = s->stunServer.c_str();
  if (!send_binding(s, fd1, &sent1)) CLOUD_LOG(3, "First Fd Send Stun Package Failed, StunServerIP is %s", server);
  if (!send_binding(s, fd2, &sent2)) CLOUD_LOG(3, "Sencond Fd Send Stun Package Failed, StunServerIP is %s", server);

  // idle counts quiet waits since the last refresh; it is reset only by a refresh, not by traffic.
  int idle = 0;
  int rounds = 0;  // rounds with traffic since the last report
  while (!s->quit) {
    if (fd2 < 0) {
      // After a TryStun push closed socket 2, a new one is sought two ports further each time,
      // never reusing the port just handed to hole punching; once past the end of the range it
      // stays closed.
      while (fd2 < 0 && pos <= last) {
        pos += 2;
        if (pos > last) break;
        fd2 = Libcloud_StunOpenPort(static_cast<int>(pos));
      }
      if (fd2 >= 0) {
        fd2Port = static_cast<int>(pos);
        // The old socket's ids are dropped so its late replies cannot be taken for the new
        // socket's mapping.
        sent2 = SentIds{};
        if (!send_binding(s, fd2, &sent2))
          CLOUD_LOG(3, "Sencond Fd Send Stun Package Failed,, StunServerIP is %s", server);
      }
    }
    // The wake eventfd comes first so wake() ends the wait; when socket 2 is closed only the first
    // two entries are polled.
    pollfd fds[3] = {{s->wakeFd, POLLIN, 0}, {fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
    const int r = stun::wait_readable(fds, fd2 >= 0 ? 3 : 2, tick_ms());
    if (s->quit) break;
    if (r < 0) {
      CLOUD_LOG(3, "Connect Stun Sockets Error Code is %d", errno);
      continue;
    }
    if (r == 0) {
      ++idle;
      // Example: if tick_ms() returned 5000, six quiet waits in a row reach the 30 seconds.
      if (idle * (tick_ms() / 1000) >= kRefreshSeconds) {
        if (!send_binding(s, fd1, &sent1))
          CLOUD_LOG(3, "First Fd Send Stun Package Failed, StunServerIP is %s", server);
        if (fd2 >= 0 && !send_binding(s, fd2, &sent2))
          CLOUD_LOG(3, "Sencond Fd Send Stun Package Failed, StunServerIP is %s", server);
        idle = 0;
      }
      continue;
    }
    char buf[stun::kMaxMessage];
    // POLLERR also leads to a receive, so a pending socket error is consumed instead of waking
    // every poll again.
    if (fds[1].revents & (POLLIN | POLLERR)) {
      char from[16];
      int fromPort = 0;
      const int len = Libcloud_StunRecv(fd1, buf, from, &fromPort);
      const uint32_t fromIp = parse_ip(from);
      std::string ip;
      int32_t port = 0;
      if (len <= 0) {
        // The short sleep keeps a socket that keeps failing from spinning the loop.
        pelora::clock().sleep_ms(1);
        CLOUD_LOG(3, "Get Stun Response Message Failed");
      } else if (stun_reply(s, buf, len, fromIp, static_cast<uint16_t>(fromPort), sent1, &ip, &port)) {
        bool changed;
        {
          std::lock_guard<std::mutex> lk(s->probedMu);
          // An empty address or zero port counts as changed every time, so each failed probe is
          // reported; a real address only when it differs from the stored one.
          changed = ip.empty() || port == 0 || ip != s->probedIp1 || port != s->probedPort1;
          if (changed) {
            copy_text(s->probedIp1, sizeof s->probedIp1, ip.c_str());
            s->probedPort1 = port;
          }
        }
        if (changed) {
          if (has_info_changed(s)) {
            if (ip.empty() || port == 0)
              CLOUD_LOG(8, "Get My Stun Info failed:ProbedIP is %s,ProbedPort is %d.", ip.c_str(), port);
            else
              CLOUD_LOG(8, "My Stun Info:ProbedIP is %s,ProbedPort is %d.", ip.c_str(), port);
            call_info_changed(s);
          }
          // A change of the first mapping restarts the count that decides when the second mapping
          // is reported again.
          rounds = 0;
        }
      } else if (fromIp == 0 || (fromIp != s->rendezvousIp && fromIp != s->stunIp)) {
        // Pushes start hole punching or a UDP stream: only the service may ask.
        CLOUD_LOG(4, "datagram from %s:%d refused: not the rendezvous or STUN server", from, fromPort);
      } else {
        const std::string msg(buf, static_cast<size_t>(len));
        // Pushes are told apart by a plain substring match on their tag text.
        if (msg.find("<t>TryStun</t>") != std::string::npos) {
          try_stun_push(s, msg, &fd2, fd2Port);
        } else if (msg.find("<t>TryDetect</t>") != std::string::npos) {
          try_detect_push(s, msg);
        } else {
          CLOUD_LOG(3, "No Try Stun Info");
        }
      }
    }
    if (fd2 >= 0 && (fds[2].revents & (POLLIN | POLLERR))) {
      char from[16];
      int fromPort = 0;
      const int len = Libcloud_StunRecv(fd2, buf, from, &fromPort);
      std::string ip;
      int32_t port = 0;
      if (len <= 0) {
        pelora::clock().sleep_ms(1);
        CLOUD_LOG(3, "Get Stun2nd Response Message Failed");
      } else if (stun_reply(s, buf, len, parse_ip(from), static_cast<uint16_t>(fromPort), sent2, &ip, &port)) {
        // A reply without a mapped address is ignored for socket 2; its stored mapping stays.
        if (!ip.empty() && port != 0) {
          bool report;
          {
            std::lock_guard<std::mutex> lk(s->probedMu);
            // The second mapping is reported when it changed or when more than five rounds with
            // traffic passed since the last report, e.g. on the seventh such round.
            report = ip != s->probedIp2 || port != s->probedPort2 || rounds > 5;
            if (report) {
              copy_text(s->probedIp2, sizeof s->probedIp2, ip.c_str());
              s->probedPort2 = port;
            }
          }
          if (report) {
            call_info_changed(s);
            rounds = 0;
          }
        }
      } else {
        CLOUD_LOG(6, "Sencond Stun GetOtherPackage");
      }
    }
    // Reached only after a wait that returned data, since errors and time-outs continue earlier.
    ++rounds;
  }
  ::close(fd1);
  if (fd2 >= 0) ::close(fd2);
}

// start is the clock reading when the thread was created; ticks are scheduled from it.
void nat_type_thread(CloudState* s, int64_t start) {
  pelora::set_thread_name("StunNATTypeThread");
  int64_t next = start;
  int64_t elapsed = 0;
  for (;;) {
    if (s->quit) break;
    // Ticks are counted on a schedule, so a clock that jumps is caught up
    // tick by tick rather than losing the ticks in between.
    const int64_t tick = tick_ms();
    next += tick;
    {
      std::unique_lock<std::mutex> lk(s->quitMu);
      const int64_t left = next - pelora::clock().now_ms();
      // quit is read under quitMu with a predicate, and wake() sets it under the same mutex, so a
      // wake between the check and the wait cannot be lost.
      if (left > 0) pelora::clock().wait_for(lk, s->quitCv, left, [s] { return s->quit.load(); });
    }
    if (s->quit) break;
    int64_t count = 0;
    {
      std::lock_guard<std::mutex> lk(s->t2uMu);
      // The received-bytes count is read under t2uMu, the lock Libcloud_CloseT2USession frees the
      // context under, and only while a session is open; otherwise it reads 0.
      if (s->t2uSession[0] != '\0' && s->t2u != nullptr) count = get_context_stat(s->t2u, T2U_STAT_RECEIVED_BYTES);
    }
    // After a session closes, count drops to 0 and growth is negative, so nothing is reported and
    // the baseline restarts at 0 for the next session.
    const int64_t growth = count - s->lastTraffic;
    s->lastTraffic = count;
    if (growth > 0) {
      LibcloudTrafficCallBack cb;
      void* user;
      {
        std::lock_guard<std::mutex> lk(s->cbMu);
        cb = s->traffic;
        user = s->trafficUser;
      }
      if (cb != nullptr) cb(user, 2, growth, "");
    }
    elapsed += tick;
    // Example: with a 1000 ms tick, re-detection runs on every 180th tick.
    if (elapsed % kNatRedetectMs == 0) {
      const int type = s->detectNat(s->stunServer.c_str());
      // A failed detection (-1) keeps the previous type; only a real change is reported.
      if (type != -1 && type != s->natType) {
        s->natType = type;
        if (has_info_changed(s)) {
          CLOUD_LOG(8, "My Stun Nat Info:NATType is %d.", type);
          call_info_changed(s);
        }
      }
    }
  }
  CLOUD_LOG(6, "StunNATTypeThread Quit");
}

// quit is set under quitMu so nat_type_thread's predicate wait sees it; the eventfd wakes the poll
// of keepalive_loop and ConnectToTunnelPeer.
void wake(CloudState* s) {
  {
    std::lock_guard<std::mutex> lk(s->quitMu);
    s->quit = true;
  }
  s->quitCv.notify_all();
  if (s->wakeFd >= 0) {
    const uint64_t one = 1;
    // No code here reads the eventfd, so after this one write it stays readable for every later
    // poll; a failed write is ignored.
    [[maybe_unused]] const ssize_t n = ::write(s->wakeFd, &one, sizeof one);
  }
}

// One set for the whole process, built on first use and shared by every state.
pelora::cloud::ThreadSet& process_forwards() {
  static pelora::cloud::ThreadSet set;
  return set;
}

// `stop` is checked before each datagram and during the pause between them, so stopping takes
// effect within one interval.
void udp_forward(const std::atomic<bool>& stop, std::string srcIp, int32_t srcPort, std::string dstIp,
                 int32_t dstPort, int32_t len, int32_t count, int32_t intervalMs) {
  pelora::set_thread_name("UdpForwardThread");
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    CLOUD_LOG(3, "Creat sock_s failed,Error Code is %d", errno);
    return;
  }
  sockaddr_in src = address(srcIp.c_str(), srcPort);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    ::close(fd);
    CLOUD_LOG(3, "bind sock_s addr_s failed,This IP:%s,ThisPort:%d", srcIp.c_str(), srcPort);
    return;
  }
  sockaddr_in dst = address(dstIp.c_str(), dstPort);
  char pattern[kMaxPayload + 1];
  for (int i = 0; i < kMaxPayload; ++i) pattern[i] = static_cast<char>('0' + i % 10);
  pattern[kMaxPayload] = '\0';
  char buf[2048];
  for (int32_t i = 0; i < count && !stop; ++i) {
    // Each datagram is its number, the length and the digit pattern, cut to len bytes: datagram 0
    // of length 10 sends "0,10,01234".
    std::snprintf(buf, sizeof buf, "%d,%d,%s", i, len, pattern);
    const ssize_t n = ::sendto(fd, buf, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    if (n != len) CLOUD_LOG(3, "sendto datasize is not right");
    // No pause after the last datagram.
    if (i + 1 < count) sleep_unless(stop, intervalMs);
  }
  ::close(fd);
}

}  // namespace

void CloudState::report_info() { call_info_changed(this); }

extern "C" {

// Returns null when allocation fails; a failed eventfd leaves wakeFd negative, and wake() then
// relies on quit and the condition variable alone.
CloudState* Libcloud_NewCloud(void) {
  auto* s = new (std::nothrow) CloudState;
  if (s == nullptr) {
    CLOUD_LOG(3, "Fatal Error, alloc mem %d failed", static_cast<int>(sizeof(CloudState)));
    return nullptr;
  }
  s->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // NAT detection goes through this member, so both the start-up and nat_type_thread call whatever
  // it holds.
  s->detectNat = [](const char* server) { return Libcloud_StunGetNatType(server); };
  CLOUD_LOG(6, "lib Ver 1.2.201512261526");
  return s;
}

// Each setter replaces the callback under cbMu, the lock every caller copies it under, so a
// callback is never seen half set.
int32_t Libcloud_SetStunInfoChangedCallBack(CloudState* s, void* user, StunInfoChangedCallBack cb) {
  std::lock_guard<std::mutex> lk(s->cbMu);
  s->infoChanged = cb;
  s->infoChangedUser = user;
  return 0;
}

int32_t Libcloud_SetStunTunnelOpenedCallBack(CloudState* s, void* user, StunTunnelOpenedCallBack cb) {
  std::lock_guard<std::mutex> lk(s->cbMu);
  s->opened = cb;
  s->openedUser = user;
  return 0;
}

int32_t Libcloud_SetTrafficCallBack(CloudState* s, void* user, LibcloudTrafficCallBack cb) {
  std::lock_guard<std::mutex> lk(s->cbMu);
  s->traffic = cb;
  s->trafficUser = user;
  return 0;
}

// A null state reads as type 0.
int32_t Libcloud_GetStateNatType(CloudState* s) { return s != nullptr ? s->natType.load() : 0; }

// Copies at most 15 characters of each address plus NUL; null output pointers are skipped.
void Libcloud_GetStateProbed(CloudState* s, char ip1[16], int32_t* port1, char ip2[16], int32_t* port2) {
  std::lock_guard<std::mutex> lk(s->probedMu);
  if (ip1 != nullptr) copy_text(ip1, 16, s->probedIp1);
  if (ip2 != nullptr) copy_text(ip2, 16, s->probedIp2);
  if (port1 != nullptr) *port1 = s->probedPort1;
  if (port2 != nullptr) *port2 = s->probedPort2;
}

int32_t Libcloud_StartStunThreads(CloudState* s, const char* stunServer) {
  // The server text is cut to 19 characters before parsing; if it does not parse, stunIp and
  // stunPort are left as they were.
  s->stunServer = std::string(stunServer != nullptr ? stunServer : "").substr(0, 19);
  stun::StunAddress4 a;
  if (stun::stunParseServerName(s->stunServer.c_str(), &a) == 1) {
    s->stunIp = a.addr;
    s->stunPort = a.port;
  }
  s->rendezvousIp = resolve_url_host(Libcloud_GetStunReqURL());

  // The first detection runs in the caller's thread before either thread starts, so its result is
  // reported first.
  s->natType = s->detectNat(s->stunServer.c_str());
  if (has_info_changed(s)) {
    CLOUD_LOG(8, "My Stun Info:NATType is %d.", s->natType.load());
    call_info_changed(s);
  }
  // A keep-alive thread that fails to start is only logged: the call still succeeds and the NAT
  // thread still starts.
  try {
    s->keepAlive = std::thread([s] {
      pelora::set_thread_name("StunKeepAliveThread");
      keepalive_loop(s);
      CLOUD_LOG(6, "StunKeepalive Quit");
    });
    CLOUD_LOG(7, "StunKeepAliveThread created (pthread_create %d)", 0);
  } catch (const std::system_error&) {
    CLOUD_LOG(3, "Start StunKeepAliveThread Failed");
  }
  try {
    s->natThread = std::thread(nat_type_thread, s, pelora::clock().now_ms());
    CLOUD_LOG(7, "StunNATTypeThread created (pthread_create %d)", 0);
  } catch (const std::system_error&) {
    CLOUD_LOG(3, "Start StunNATTypeThread Failed");
    // Only a failed NAT thread is reported to the caller, as -2.
    return -2;
  }
  return 0;
}

// Frees the state: it must not be used after this returns.
int32_t Libcloud_CleanUpCloud(CloudState* s) {
  if (s == nullptr) return 0;
  CLOUD_LOG(7, "CleanUpCloud");
  {
    // Callbacks are cleared first so none fires during the tear-down that follows.
    std::lock_guard<std::mutex> lk(s->cbMu);
    s->opened = nullptr;
    s->openedUser = nullptr;
    s->infoChanged = nullptr;
    s->infoChangedUser = nullptr;
  }
  wake(s);
  // After this join no TryStun push can start another peer thread, since only the keep-alive
  // thread starts them.
  if (s->keepAlive.joinable()) {
    CLOUD_LOG(7, "Waiting for StunKeepAliveThread to Quit(pthread_join) %d ...", 0);
    s->keepAlive.join();
  }
  // The peer thread may still be making the t2u session: it ends first.
  std::thread peer;
  {
    std::lock_guard<std::mutex> lk(s->peerMu);
    s->peerSession[0] = '\0';
    // The thread is moved out and joined outside peerMu, because peer_thread_body takes peerMu
    // before it ends and a join under the lock would deadlock.
    peer = std::move(s->peer);
  }
  if (peer.joinable()) {
    CLOUD_LOG(7, "Waiting for ConnectToTunnelPeerThread to Quit(pthread_join) %d ...", 0);
    peer.join();
    CLOUD_LOG(7, "Waiting for ConnectToTunnelPeerThread to Quit(pthread_join) %d ... OK", 0);
  }
  {
    std::lock_guard<std::mutex> lk(s->t2uMu);
    // Same release as Libcloud_CloseT2USession, done here for a session the application left open.
    if (s->t2uSession[0] != '\0') {
      CLOUD_LOG(7, "Close T2U Session %s(%d)", s->t2uSession, s->sessionSocket);
      s->t2uSession[0] = '\0';
      if (s->t2u != nullptr) free_forward(s->t2u);
      CLOUD_LOG(7, "Close socket (%d)", s->sessionSocket);
      if (s->sessionSocket >= 0) ::close(s->sessionSocket);
      s->t2u = nullptr;
      s->sessionSocket = -1;
    }
  }
  // The NAT thread is joined after the session is closed; it then reads no counter, and quit is
  // already set.
  if (s->natThread.joinable()) {
    CLOUD_LOG(7, "Waiting for StunNATTypeThread to Quit(pthread_join) %d ...", 0);
    s->natThread.join();
  }
  // Stops the state's own forward threads; streams started through Libcloud_StartUdpForward run in
  // the process-wide set.
  s->forwards.stop_and_join();
  if (s->wakeFd >= 0) ::close(s->wakeFd);
  delete s;
  return 0;
}

int32_t Libcloud_StartUdpForward(const char* srcIp, int32_t srcPort, const char* dstIp, int32_t dstPort,
                                 int32_t payloadLen, int32_t count, int32_t intervalMs) {
  // The stream is the service's reachability test, not a way to make the
  // phone send arbitrary amounts: bounded size, count and pace.
  if (payloadLen <= 0 || count <= 0 || dstPort <= 0 || dstPort > 65535 || srcPort < 0 || srcPort > 65535)
    return -1;
  // Out-of-range values are clamped rather than refused: a length of 5000 sends 1400 bytes, a
  // count of 5000 sends 1000 datagrams, an interval of -5 becomes 0 and 3000 becomes 1000.
  if (payloadLen > kMaxPayload) payloadLen = kMaxPayload;
  if (count > kMaxDetectCount) count = kMaxDetectCount;
  if (intervalMs < 0) intervalMs = 0;
  if (intervalMs > kMaxDetectIntervalMs) intervalMs = kMaxDetectIntervalMs;
  const std::string src = srcIp != nullptr ? srcIp : "";
  const std::string dst = dstIp != nullptr ? dstIp : "";
  // The lambda captures by value, so the thread keeps its own copies of the addresses after this
  // call returns.
  const bool ok = process_forwards().start([=](const std::atomic<bool>& stop) {
    udp_forward(stop, src, srcPort, dst, dstPort, payloadLen, count, intervalMs);
  });
  if (!ok) {
    CLOUD_LOG(3, "Start UdpForwardThread Failed");
    return -1;
  }
  return 0;
}

// Reports a failed attempt through the tunnel-opened callback with null addresses and zero ports;
// nothing is sent when no callback or no user pointer is set.
int32_t InfoTryStunFailed(CloudState* s, const char* sessionClsid, const char* operation) {
  CLOUD_LOG(7, "InfoTryStunFailed");
  StunTunnelOpenedCallBack cb;
  void* user;
  {
    std::lock_guard<std::mutex> lk(s->cbMu);
    cb = s->opened;
    user = s->openedUser;
  }
  if (cb == nullptr) return 0;
  if (user == nullptr) {
    CLOUD_LOG(7, "InfoTryStun h->pStunTunnelOpenedCallInfo is null");
    return 0;
  }
  cb(user, sessionClsid, nullptr, 0, nullptr, 0, operation);
  return 0;
}

// Returns 0 on success or when quit ends the attempt, and -1 after any failure, each failure also
// reported with InfoTryStunFailed.
int32_t ConnectToTunnelPeer(CloudState* s, const char* sessionClsid, const char* localIp, int32_t localPort,
                            const char* peerIp, int32_t peerPort, const char* operation) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    CLOUD_LOG(3, "Creat sock_s failed,Error Code is %d", errno);
    InfoTryStunFailed(s, sessionClsid, operation);  // the client hears of it at once
    return -1;
  }
  sockaddr_in local = address(localIp, localPort);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    CLOUD_LOG(3, "bind sock_s addr_s failed,This IP:%s,ThisPort:%d", localIp, localPort);
    InfoTryStunFailed(s, sessionClsid, operation);
    return -1;
  }
  sockaddr_in dest = address(peerIp, peerPort);
  // The first probe carries no seen address; once a probe of the peer arrives, later ones carry
  // the address it came from.
  std::string probe = peer_probe_text(sessionClsid, "", 0);
  auto send_probe = [&] {
    return ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  };
  const ssize_t sent = send_probe();
  CLOUD_LOG(7, "NAT PROBE %s:%d -> %s:%d (ret=%d)", localIp, localPort, peerIp, peerPort, static_cast<int>(sent));
  // A quit during the attempt returns 0 without reporting a failure.
  if (s->quit) {
    ::close(fd);
    return 0;
  }
  int resends = 0;
  const char* why = nullptr;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {s->wakeFd, POLLIN, 0}};
    // Waits up to one second for the peer or for wake(); each silent second costs one resend.
    const int r = stun::wait_readable(fds, 2, 1000);
    if (s->quit) {
      ::close(fd);
      return 0;
    }
    if (r < 0) {
      CLOUD_LOG(3, "Connect Nat Tunnel Sockets Error Code is %d", errno);
      continue;
    }
    char peerText[16];
    std::snprintf(peerText, sizeof peerText, "%s", dotted(ntohl(dest.sin_addr.s_addr)).c_str());
    const int destPort = ntohs(dest.sin_port);
    if (r == 0) {
      // With six resends used, a seventh silent second ends the attempt as a time-out.
      if (resends >= kProbeResends) {
        CLOUD_LOG(3, "Nat Tunnel Connected Require Time Out,PeerIP is %s,PeerPort is %d", peerText, destPort);
        why = "time-out";
        break;
      }
      send_probe();
      ++resends;
      CLOUD_LOG(7, "A NAT PROBE resend %d times", resends);
      continue;
    }
    char buf[257];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    // One byte is left free in buf; longer datagrams are cut to 256 bytes.
    const ssize_t n = ::recvfrom(fd, buf, 256, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) {
      if (resends >= kProbeResends) {
        CLOUD_LOG(3, "Nat Tunnel Recv Peer Message Failed ");
        why = "receive";
        break;
      }
      CLOUD_LOG(7, "Rec Probe rec error %d", errno);
      continue;
    }
    const PeerProbe p = parse_peer_probe(std::string(buf, static_cast<size_t>(n)));
    if (!p.id.empty() && p.id == sessionClsid) {
      // The peer's address is where its probes come from.
      if (from.sin_addr.s_addr != dest.sin_addr.s_addr || from.sin_port != dest.sin_port) {
        dest = from;
        CLOUD_LOG(6, "Peer IP or Port Changed,PeerIP is %s,PeerPort is %d",
                  dotted(ntohl(dest.sin_addr.s_addr)).c_str(), ntohs(dest.sin_port));
      }
      const std::string seenIp = dotted(ntohl(dest.sin_addr.s_addr));
      const int seenPort = ntohs(dest.sin_port);
      probe = peer_probe_text(sessionClsid, seenIp.c_str(), seenPort);
      // A peer probe that already carries an address shows that our probes reach it, so both
      // directions work: one last probe tells the peer what we see, then the tunnel is declared
      // open.
      if (!p.ip.empty() && p.port != 0) {
        send_probe();
        // A last probe of the peer may still be on its way; it must not reach t2u.
        pollfd d{fd, POLLIN, 0};
        // Waits only 3 ms for a late peer probe so it is dropped here and not seen by the next
        // socket on this port.
        if (::poll(&d, 1, 3) > 0) {
          char drain[3000];
          if (::recv(fd, drain, sizeof drain, 0) > 0) CLOUD_LOG(3, "Drop data");
        }
        ::close(fd);
        StunTunnelOpenedCallBack cb;
        void* user;
        {
          std::lock_guard<std::mutex> lk(s->cbMu);
          cb = s->opened;
          user = s->openedUser;
        }
        if (cb != nullptr) {
          CLOUD_LOG(6, "Nat Tunnel Connected OK,PeerID is %s,PeerIP is %s,PeerPort is %d", sessionClsid,
                    seenIp.c_str(), seenPort);
          cb(user, sessionClsid, localIp, localPort, seenIp.c_str(), seenPort, operation);
        }
        return 0;
      }
      // The peer's probes arrive but carry no address, so ours are not reaching it; resending
      // stops after six tries.
      if (resends >= kProbeResends) {
        CLOUD_LOG(6, "Nat Tunnel Connected Fail,Peer can't recv my msg,PeerID is %s,PeerIP is %s,PeerPort is %d",
                  sessionClsid, seenIp.c_str(), seenPort);
        why = "unanswered";
        break;
      }
      send_probe();
      ++resends;
      CLOUD_LOG(7, "B NAT PROBE resend %d times", resends);
    } else {
      // Probes of another session also use up the resend budget.
      if (resends >= kProbeResends) {
        CLOUD_LOG(3, "Nat Tunnel Connected Fail,Session ID:%s is Unexpected", p.id.c_str());
        why = "session";
        break;
      }
      send_probe();
      ++resends;
      CLOUD_LOG(7, "B NAT PROBE resend %d times", resends);
    }
  }
  (void)why;
  ::close(fd);
  InfoTryStunFailed(s, sessionClsid, operation);
  return -1;
}

// Returns 0 when the session exists or was made, -1 when another session is open, and -2 to -5 for
// socket, bind, connect and forward-context failures.
int32_t Libcloud_CreateT2USession(CloudState* s, const char* sessionClsid, const char* localIp, int32_t localPort,
                                  const char* peerIp, int32_t peerPort) {
  std::lock_guard<std::mutex> lk(s->t2uMu);
  // Only one session at a time: a repeat of the open session's id succeeds without change, any
  // other id is refused.
  if (s->t2uSession[0] != '\0') {
    if (std::strcmp(s->t2uSession, sessionClsid) == 0) {
      CLOUD_LOG(6, "t2u session existed.sessionClsid is %s.", sessionClsid);
      return 0;
    }
    CLOUD_LOG(3, "t2u session creat fail,T2UInfoCB is full.sessionClsid is %s.", sessionClsid);
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    CLOUD_LOG(3, "t2u session socket fail.sessionClsid is %s.", sessionClsid);
    return -2;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local = address(localIp, localPort);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    CLOUD_LOG(3, "t2u session socket bind fail.sessionClsid is %s.", sessionClsid);
    return -3;
  }
  CLOUD_LOG(6, "connect will");
  sockaddr_in peer = address(peerIp, peerPort);
  // Connecting fixes the peer, so the socket sends only to it and receives only from it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    CLOUD_LOG(3, "t2u session socket connected fail.sessionClsid is %s.", sessionClsid);
    return -4;
  }
  CLOUD_LOG(6, "create_forward will");
  CLOUD_LOG(6, "ThisIP:%s,ThisPort:%d,PeerIP:%s,PeerPort:%d", localIp, localPort, peerIp, peerPort);
  T2uContext* ctx = create_forward(fd);
  // 0x80000 is 524288 bytes for each of the receive and send buffers.
  const int buffer = 0x80000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (ctx == nullptr) {
    ::close(fd);
    CLOUD_LOG(3, "create_forward fail");
    return -5;
  }
  CLOUD_LOG(6, "create_forward OK");
  CLOUD_LOG(6, "set_context_option will");
  set_context_option(ctx, T2U_OPT_TIMEOUT_MS, 2500);
  set_context_option(ctx, T2U_OPT_CONNECT_ATTEMPTS, 16);
  set_context_option(ctx, T2U_OPT_WINDOW, 64);
  CLOUD_LOG(6, "set_context_option OK");
  // The state now owns both the context and the socket; Libcloud_CloseT2USession or
  // Libcloud_CleanUpCloud releases them.
  s->t2u = ctx;
  s->sessionSocket = fd;
  copy_text(s->t2uSession, sizeof s->t2uSession, sessionClsid);
  CLOUD_LOG(6, "t2u session creat successfully.sessionClsid is %s.", sessionClsid);
  return 0;
}

int32_t Libcloud_AddT2URule(CloudState* s, const char* sessionClsid, int32_t mode, const char* service,
                            const char* addr, int32_t port) {
  if (s == nullptr || sessionClsid == nullptr) return -2;
  std::lock_guard<std::mutex> lk(s->t2uMu);
  // The id must match the open session; when none is open and an empty id is passed, the ids match
  // and the empty check below refuses it.
  if (std::strcmp(sessionClsid, s->t2uSession) != 0) {
    CLOUD_LOG(3, "t2u session id not exited.expect sessionClsid is %s.", s->t2uSession);
    return -2;
  }
  if (sessionClsid[0] == '\0') {
    CLOUD_LOG(3, "t2u session add rule failed.sessionClsid is empty");
    return -3;
  }
  // A listening rule serves this phone only: no other host may reach the
  // device through it.
  const char* where = mode == 0 ? "127.0.0.1" : addr;
  // The port is checked before the cast, so a value like 70000 fails instead of being cut to 16
  // bits.
  if (port < 0 || port > 65535 ||
      add_forward_rule(s->t2u, static_cast<uint32_t>(mode), service, where, static_cast<uint16_t>(port)) == nullptr) {
    CLOUD_LOG(3, "t2u session add rule  failed.mode:%d,service:%s,addr:%s,port:%d", mode, service,
              where != nullptr ? where : "", port);
    return -1;
  }
  CLOUD_LOG(6, "t2u session add rule successfully.sessionClsid is %s.", sessionClsid);
  return 0;
}

int32_t Libcloud_CloseT2USession(CloudState* s, const char* sessionClsid) {
  if (s == nullptr || sessionClsid == nullptr) return -1;
  std::lock_guard<std::mutex> lk(s->t2uMu);
  // An empty session slot or another id returns -1 without closing anything.
  if (s->t2uSession[0] == '\0' || std::strcmp(sessionClsid, s->t2uSession) != 0) {
    CLOUD_LOG(7, "Close T2U Session %s is not exited", sessionClsid);
    return -1;
  }
  CLOUD_LOG(7, "Close T2U Session %s", sessionClsid);
  // The session is cleared before closing, so even a failed close leaves the slot free; only the
  // return value reports the failure.
  s->t2uSession[0] = '\0';
  if (s->t2u != nullptr) free_forward(s->t2u);
  CLOUD_LOG(7, "Try close socket %d", s->sessionSocket);
  const int rc = ::close(s->sessionSocket);
  CLOUD_LOG(7, "CloseT2USession Close socket %d,ret %d", s->sessionSocket, rc);
  s->sessionSocket = -1;
  s->t2u = nullptr;
  if (rc != 0) {
    CLOUD_LOG(3, "CloseT2USession Close socket errno:%d", errno);
    return -1;
  }
  return 0;
}

// Returns a TCP socket bound to the port on the loopback address, not yet listening, which the
// caller owns; -1 when the port is taken or a socket cannot be made.
int32_t Libcloud_BindLocalTcpPort(int32_t port) {
  // A test bind on any address first: a port another program holds there
  // would make the loopback listener ambiguous.
  const int test = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (test < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The test socket is closed right away; it only shows whether the port is free on every address.
  const bool free = ::bind(test, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(test);
  if (!free) {
    CLOUD_LOG(7, "Bind failed");
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    CLOUD_LOG(7, "Bind failed");
    return -1;
  }
  return fd;
}

}  // extern "C"
