// The client handle: the device lookup and TryStun/TryTurn requests to the
// rendezvous service, the start of a tunnel attempt, the handlers of the
// state's reports and the tunnel keep-alive.
#include <curl/curl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/thread_name.h"
#include "tunnel/cloud/libcloud_internal.h"
#include "tunnel/cloud/rendezvous.h"
#include "tunnel/stun/stun.h"


using namespace pelora::cloud;

// Drives a client's tunnel attempts to one device. A lookup first fills the handle's device entry,
// and TryStun and its posts need that serial. A new attempt creates a cloud state whose reports
// come back through ClientStunInfoChanged, which wakes the attempt waiting for both probed ports,
// and ClientStunOpened. On a first failure ClientStunOpened falls back to TryTurn; on success it
// adds a local keep-alive rule, runs the user's connected callback and starts a keep-alive thread.
// ClientSync holds the locks, callbacks and flags these threads share, and the keep-alive thread
// must be stopped before the state it uses is cleaned up.
struct ClientSync {
  // portsMu guards the probed NAT type, addresses and ports; portsCv wakes BeginNewT2UPair once
  // both ports are set.
  std::mutex portsMu;
  std::condition_variable portsCv;
  std::mutex setupMu;    // held while the keep-alive rule is added
  std::mutex requestMu;  // serialises posts and the tunnel-connected callback
  // cbMu guards the four callback fields; readers copy them out and call them after releasing it.
  std::mutex cbMu;
  TunnelConnectedCallBack connected = nullptr;
  void* connectedUser = nullptr;
  TunnelClosedCallBack closed = nullptr;
  void* closedUser = nullptr;
  // Set only by Libcloud_DeleteClient; keepalive_thread polls it together with keepAliveStop.
  std::atomic<bool> quit{false};
  // The tunnel keep-alive; stopped by its own flag so that a new tunnel
  // attempt can end it before its state goes.
  std::mutex keepAliveMu;
  std::thread keepAlive;
  std::atomic<bool> keepAliveStop{false};
  // Set by stop_keepalive when closing is requested and cleared by BeginNewT2UPair once the new
  // state is in place; ClientStunOpened checks it under keepAliveMu just before starting a thread.
  bool closing = false;  // the state is going: no keep-alive may start
};

namespace {

// Longest wait in BeginNewT2UPair for both probed ports; a timeout is not reported to the caller.
constexpr int64_t kPortsWaitMs = 10000;
// Pause between keep-alive checks, polled in short sleeps so that a stop request is seen within a
// few milliseconds.
constexpr int64_t kKeepAliveEveryMs = 25000;
// How long keepalive_check waits for the device's reply before counting a failure.
constexpr int64_t kKeepAliveReplyMs = 10000;

// Copies what fits, always terminated (a longer text is cut on purpose).
void copy_text(char* dst, size_t size, const char* src) {
  // Example: size 4 and src "abcdef" give n = 3 and dst "abc"; a null src yields an empty text.
  if (size == 0) return;
  const size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n != 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The seven service URL slots: the base and its six derivations.
std::mutex g_urlMu;
// False until the first url_slot or Libcloud_SetDDNSURL call; after that the environment is no
// longer read.
bool g_urlLoaded = false;
char g_urls[7][100];
const char* const kUrlFormats[6] = {"%s/m", "%s/n", "%s/s", "%s/r", "%s/p", "%s/rs"};
enum { kSlotN = 2, kSlotRs = 6 };
constexpr const char* kDefaultBaseUrl = "https://cloud.pelora.invalid";

// Caller holds g_urlMu. The derivations are built from the base after it has been cut to 99
// characters.
void set_urls_locked(const char* base) {
  std::memset(g_urls, 0, sizeof g_urls);
  copy_text(g_urls[0], sizeof g_urls[0], base);
  for (int i = 0; i < 6; ++i) {
    std::string u(g_urls[0]);
    char t[256];
    std::snprintf(t, sizeof t, kUrlFormats[i], u.c_str());
    copy_text(g_urls[i + 1], sizeof g_urls[i + 1], t);
  }
  g_urlLoaded = true;
}

// Fills the slots on first use from PELORA_CLOUD_URL, or from the default when that is unset or
// empty, and returns a copy so the caller needs no lock.
std::string url_slot(int slot) {
  std::lock_guard<std::mutex> lk(g_urlMu);
  if (!g_urlLoaded) {
    const char* env = std::getenv("PELORA_CLOUD_URL");
    set_urls_locked(env != nullptr && *env != '\0' ? env : kDefaultBaseUrl);
  }
  return g_urls[slot];
}

// Backs the two URL getters; each thread has its own copy, valid until that thread's next call.
thread_local char t_urlCopy[100];

// Every reserved character is percent-encoded, '/' included, so the text cannot add a path
// segment; an encoding failure yields an empty segment.
std::string escape_path(const std::string& text) {
  char* e = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  if (e == nullptr) return {};
  std::string out(e);
  curl_free(e);
  return out;
}

// Shared buffer returned by Libcloud_NewSessionId; every call overwrites it.
std::mutex g_sessionMu;
char g_sessionId[64];

// Compares at most 20 characters against the looked-up device's serial; a null serial never
// matches.
bool serial_matches(const ClientHandle* h, const char* serial) {
  return serial != nullptr && std::strncmp(serial, h->device.serial, 20) == 0;
}

// Stops and joins the keep-alive thread; with `closing` none may start
// until the flag is cleared again.
void stop_keepalive(ClientSync* c, bool closing) {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(c->keepAliveMu);
    if (closing) c->closing = true;
    // keepAliveStop stays set until ClientStunOpened clears it for a new thread; the join below
    // happens only after the lock is released.
    c->keepAliveStop = true;
    t = std::move(c->keepAlive);
  }
  if (t.joinable()) {
    CLOUD_LOG(7, "pthread_join (hKeepAliveClientThread) %d ...", 0);
    t.join();
    CLOUD_LOG(7, "pthread_join (hKeepAliveClientThread) %d OK", 0);
  }
}

void call_closed(TunnelClosedCallBack cb, void* user, const char* session) {
  if (cb != nullptr)
    cb(user, session);
  else
    CLOUD_LOG(7, "No user code to handle T2U close event");
}

// Everything the keep-alive thread needs, fixed when the tunnel opened; the closed callback is the
// one set at that moment, not one set later.
struct KeepAliveArg {
  ClientHandle* h;
  CloudState* state;
  std::string session;
  int port;
  TunnelClosedCallBack closed;
  void* closedUser;
};

// One check: a local connection through the "MyCloudKeepAlive" rule must
// bring the device's keep-alive text within 10 s.
bool keepalive_check(const KeepAliveArg& a) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(a.port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    CLOUD_LOG(3, "Connect to T2U tennel failed (%s),which should not happened", a.session.c_str());
  } else {
    pollfd p{fd, POLLIN, 0};
    const int r = pelora::stun::wait_readable(&p, 1, kKeepAliveReplyMs);
    if (r == 0) {
      CLOUD_LOG(4, "Receive T2U Keepalive ERROR 2(%s)", a.session.c_str());
    } else {
      char buf[257];
      // A negative wait result and a closed connection (recv returning 0) both lead to the error
      // branch; only received bytes count as success.
      const ssize_t n = r > 0 ? ::recv(fd, buf, 256, 0) : -1;
      if (n > 0) {
        // recv reads at most 256 bytes, so buf[n] stays inside the 257-byte buffer.
        buf[n] = '\0';
        CLOUD_LOG(7, "Receive T2U Keepalive Message OK (%s) - %s", a.session.c_str(), buf);
        ok = true;
      } else {
        CLOUD_LOG(4, "Receive T2U Keepalive ERROR(%s)", a.session.c_str());
      }
    }
  }
  ::close(fd);
  return ok;
}

void keepalive_thread(KeepAliveArg a) {
  pelora::set_thread_name("KeepAliveClientThread");
  ClientSync* c = a.h->sync;
  std::atomic<bool> stop{false};
  // A success resets the budget to 25 and a failure takes 25 off: one failure leaves 0 and the
  // loop goes on, a second leaves -25 and ends it.
  int budget = 25;
  for (;;) {
    // 25 s, looking at the quit flags every second.
    bool quit = false;
    for (int i = 0; i < 25 && !quit; ++i) {
      // Each slice lasts 25000 / 25 = 1000 ms; the inner loop sleeps at most 5 ms between flag
      // checks.
      const int64_t until = pelora::clock().now_ms() + kKeepAliveEveryMs / 25;
      while (pelora::clock().now_ms() < until) {
        if (c->quit || c->keepAliveStop) {
          quit = true;
          break;
        }
        sleep_unless(stop, until - pelora::clock().now_ms() > 5 ? 5 : until - pelora::clock().now_ms());
      }
      if (c->quit || c->keepAliveStop) quit = true;
    }
    if (quit) break;
    if (keepalive_check(a))
      budget = 25;
    else
      budget -= 25;
    if (budget < 0) break;  // the second failure in a row
  }
  // Every exit, including a stop request, closes the session on the state given at start and
  // reports it closed, so that state must outlive the thread.
  CLOUD_LOG(7, "T2U Keepalive failed, quiting thread and close session (%s)", a.session.c_str());
  Libcloud_CloseT2USession(a.state, a.session.c_str());
  call_closed(a.closed, a.closedUser, a.session.c_str());
}

}  // namespace

extern "C" {

// Returns null when either allocation fails; user and password are cut to their fields, and a null
// text is stored empty.
ClientHandle* LibZenMycloud_CreateClient(const char* user, const char* password) {
  auto* h = new (std::nothrow) ClientHandle{};
  if (h == nullptr) return nullptr;
  h->sync = new (std::nothrow) ClientSync;
  if (h->sync == nullptr) {
    delete h;
    return nullptr;
  }
  copy_text(h->user, sizeof h->user, user);
  copy_text(h->password, sizeof h->password, password);
  return h;
}

// Callbacks are cleared and quit is set before the join, so a ClientStunOpened that runs
// afterwards finds no callbacks. Joining with closing set keeps a new keep-alive from starting;
// only then is the state cleaned up.
int32_t Libcloud_DeleteClient(ClientHandle* h) {
  if (h == nullptr) {
    CLOUD_LOG(7, "ClientHandle is NULL");
    return -1;
  }
  CLOUD_LOG(7, "Libcloud_DeleteClient");
  ClientSync* c = h->sync;
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    c->closed = nullptr;
    c->closedUser = nullptr;
  }
  c->quit = true;
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    c->connected = nullptr;
    c->connectedUser = nullptr;
  }
  stop_keepalive(c, true);
  if (h->state != nullptr) Libcloud_CleanUpCloud(h->state);
  h->state = nullptr;
  delete c;
  // explicit_bzero wipes the secrets in a way the compiler may not drop as a dead store.
  explicit_bzero(h->password, sizeof h->password);
  explicit_bzero(h->device.password, sizeof h->device.password);
  delete h;
  return 0;
}

int32_t Libcloud_SetClientTunnelConnectedCallBack(ClientHandle* h, void* user, TunnelConnectedCallBack cb) {
  std::lock_guard<std::mutex> lk(h->sync->cbMu);
  h->sync->connected = cb;
  h->sync->connectedUser = user;
  return 0;
}

// A keep-alive thread that is already running keeps the closed callback it was started with.
int32_t Libcloud_SetClientTunnelClosedCallBack(ClientHandle* h, void* user, TunnelClosedCallBack cb) {
  std::lock_guard<std::mutex> lk(h->sync->cbMu);
  h->sync->closed = cb;
  h->sync->closedUser = user;
  return 0;
}

// Rebuilds all seven slots from the new base; the environment variable is not consulted
// afterwards.
int32_t Libcloud_SetDDNSURL(const char* baseUrl) {
  if (baseUrl == nullptr) {
    CLOUD_LOG(3, "DDNS_URL is NULL");
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_urlMu);
  set_urls_locked(baseUrl);
  return 0;
}

// The "/n" slot, returned through the thread-local copy.
const char* Libcloud_GetDeviceListURL(void) {
  copy_text(t_urlCopy, sizeof t_urlCopy, url_slot(kSlotN).c_str());
  return t_urlCopy;
}

// The "/rs" slot, returned through the same thread-local copy, so it replaces any earlier result
// on this thread.
const char* Libcloud_GetStunReqURL(void) {
  copy_text(t_urlCopy, sizeof t_urlCopy, url_slot(kSlotRs).c_str());
  return t_urlCopy;
}

// Returns 200 (not 0) on success and -1 otherwise.
int32_t Libcloud_ClientGetDevice(ClientHandle* h, const char* deviceName) {
  if (h == nullptr || deviceName == nullptr) return -1;
  // The name is the user's text: it stays one path segment.
  const std::string url = url_slot(kSlotN) + "/" + escape_path(std::string(deviceName).substr(0, 255));
  const std::string cred = std::string(h->user).substr(0, 255) + ":" + std::string(h->password).substr(0, 255);
  std::string reply;
  const int32_t status = http_get(url, cred, &reply);
  CLOUD_LOG(6, "HTTP return %d", status);
  // A non-200 status leaves the device entry untouched. Past this point the entry is reset and
  // refilled even if parsing fails, so a failed parse keeps the fields read so far and returns -1
  // without setting deviceCount.
  if (status != 200) return -1;
  h->device = ClientDeviceEntry{};
  DeviceLookup d;
  const bool ok = parse_device_lookup(reply, &d);
  copy_text(h->device.publicIp, sizeof h->device.publicIp, d.ip.c_str());
  h->device.natPorts[0] = d.nat_port1;
  h->device.natPorts[1] = d.nat_port2;
  copy_text(h->device.password, sizeof h->device.password, d.password.c_str());
  copy_text(h->device.user, sizeof h->device.user, d.user.c_str());
  copy_text(h->device.name, sizeof h->device.name, d.name.c_str());
  // An empty stun server keeps the one from an earlier lookup.
  if (!d.stun_server.empty()) copy_text(h->stunServer, sizeof h->stunServer, d.stun_server.c_str());
  copy_text(h->device.serial, sizeof h->device.serial, d.serial.c_str());
  if (!ok) return -1;
  h->deviceCount = 1;
  CLOUD_LOG(6, " Name=%s,SN=%s", h->device.name, h->device.serial);
  CLOUD_LOG(6, "STUN ip is %s", h->stunServer);
  return 200;
}

// Three attempts 10 ms apart; returns the last result, 200 or -1.
int32_t Libcloud_ClientListAllDevice(ClientHandle* h, const char* deviceName) {
  int32_t rc = -1;
  for (int i = 0; i < 3; ++i) {
    rc = Libcloud_ClientGetDevice(h, deviceName);
    if (rc == 200) return rc;
    pelora::clock().sleep_ms(10);
  }
  return rc;
}

// An empty id leaves the buffer empty; the result points into storage that the next call on any
// thread overwrites.
const char* Libcloud_NewSessionId(void) {
  const std::string id = new_session_id();
  std::lock_guard<std::mutex> lk(g_sessionMu);
  copy_text(g_sessionId, sizeof g_sessionId, id.c_str());
  if (!id.empty()) CLOUD_LOG(8, "Random is %s", g_sessionId);
  return g_sessionId;
}

// Posts a TryStun (type 1) or TryTurn (type 2) request built from the probed values and the
// looked-up device; the third argument is not read.
int32_t Libcloud_ClientPostStunReq2(ClientHandle* h, const char* serial, int32_t /*unused*/, int32_t type,
                                    const char* operation) {
  if (h == nullptr) return -1;
  StunRequest r;
  {
    // The probed values are copied under portsMu, so a concurrent ClientStunInfoChanged cannot mix
    // two reports.
    std::lock_guard<std::mutex> lk(h->sync->portsMu);
    r.nat_type = h->natType;
    r.port1 = h->probedPort1;
    r.port2 = h->probedPort2;
    r.ip1 = h->probedIp1;
    r.ip2 = h->probedIp2;
  }
  CLOUD_LOG(8, "NatType is %d", r.nat_type);
  if (!serial_matches(h, serial)) {
    CLOUD_LOG(4, "Device SN = %s is not find, try ListAllDevice First", serial != nullptr ? serial : "");
    return -1;
  }
  const std::string op = operation != nullptr ? operation : "";
  r.type = type;
  r.device_name = h->device.name;
  r.user = h->user;
  r.password = h->password;
  r.operation = op;
  // requestMu is held through the post: the session id read below cannot change, and posts go out
  // one at a time.
  std::lock_guard<std::mutex> lk(h->sync->requestMu);
  // An empty operation selects the first session id and any other the second, matching the slot
  // that TryStun filled.
  r.session_id = op.empty() ? h->device.sessionClsid : h->device.sessionClsid2;
  const std::string body = stun_request_body(r);
  if (body.empty()) return -1;
  std::string reply;
  const int32_t status = http_post(url_slot(kSlotRs), body, &reply);
  if (status != 200) {
    CLOUD_LOG(7, "Post TryStun/TURN Failed");
    return -1;
  }
  std::string mode;
  if (!parse_stun_reply(reply, &mode)) return -1;
  CLOUD_LOG(7, "Post TryStun/TURN OK");
  copy_text(h->device.tunnelMode, sizeof h->device.tunnelMode, mode.c_str());
  // These flags steer the TURN fallback in ClientStunOpened and are set only after an accepted
  // reply.
  if (type == 1) h->tryStunPosted = 1;
  if (type == 2) h->tryTurnPosted = 1;
  return 0;
}

// Returns 0 whenever the serial matches, whatever the outcome of the post.
int32_t Libcloud_ClientTryStun(ClientHandle* h, const char* serial, const char* operation) {
  if (h == nullptr || !serial_matches(h, serial)) {
    CLOUD_LOG(3, "Not find Device SN = %s ", serial != nullptr ? serial : "");
    return -1;
  }
  // A non-empty operation puts the fresh id in the second slot, so the first slot, the only one
  // ClientStunOpened accepts for an opened tunnel, is left as it was.
  const bool second = operation != nullptr && operation[0] != '\0';
  const std::string id = Libcloud_NewSessionId();
  {
    std::lock_guard<std::mutex> lk(h->sync->requestMu);
    if (second) {
      copy_text(h->device.sessionClsid2, sizeof h->device.sessionClsid2, id.c_str());
      CLOUD_LOG(6, "Find Device name = %s,SN=%s,udpCLSID(new)=%s", h->device.name, h->device.serial,
                h->device.sessionClsid2);
    } else {
      copy_text(h->device.sessionClsid, sizeof h->device.sessionClsid, id.c_str());
      CLOUD_LOG(6, "Find Device name = %s,SN=%s,SID(new)=%s", h->device.name, h->device.serial,
                h->device.sessionClsid);
    }
  }
  Libcloud_ClientPostStunReq2(h, serial, 0, 1, operation);
  CLOUD_LOG(7, "Post HTTP TryStun %s - %s (200140616a)", serial, id.c_str());
  return 0;
}

// The old keep-alive is stopped with closing set before the state is cleaned up. The probed ports
// and posted flags are then zeroed, portsMu taken before requestMu, so the wait below sees only
// the new state's ports.
int32_t Libcloud_ClientTryConnectDeviceViaTennel2_BeginNewT2UPair(ClientHandle* h) {
  ClientSync* c = h->sync;
  if (h->state != nullptr) {
    // The old tunnel's keep-alive reads the state it is about to lose.
    stop_keepalive(c, true);
    Libcloud_CleanUpCloud(h->state);
    h->state = nullptr;
    std::lock_guard<std::mutex> lk(c->portsMu);
    h->probedPort1 = h->probedPort2 = 0;
    std::lock_guard<std::mutex> lk2(c->requestMu);
    h->tryStunPosted = h->tryTurnPosted = 0;
  }
  CloudState* s = Libcloud_NewCloud();
  // A failed NewCloud returns 0 with h->state null; the caller retries once.
  if (s == nullptr) return 0;
  Libcloud_SetSleepTime(1);
  // The callbacks receive h as their handle and are set before the state is stored and its threads
  // start.
  Libcloud_SetStunInfoChangedCallBack(s, h, ClientStunInfoChanged);
  Libcloud_SetStunTunnelOpenedCallBack(s, h, ClientStunOpened);
  h->state = s;
  {
    std::lock_guard<std::mutex> lk(c->keepAliveMu);
    // Cleared only now, so the new state's ClientStunOpened may start a keep-alive.
    c->closing = false;
  }
  Libcloud_StartStunThreads(s, h->stunServer);
  CLOUD_LOG(6, "StartCloud");
  std::unique_lock<std::mutex> lk(c->portsMu);
  if (h->probedPort1 != 0 && h->probedPort2 != 0) {
    CLOUD_LOG(6, "Port is ready");
  } else {
    CLOUD_LOG(6, "pthread_cond_timedwait begin");
    // The predicate is checked under portsMu, so a report that arrived before the wait still
    // counts; after 10 s the function returns 0 either way.
    pelora::clock().wait_for(lk, c->portsCv, kPortsWaitMs, [h] { return h->probedPort1 != 0 && h->probedPort2 != 0; });
    CLOUD_LOG(6, "pthread_cond_timedwait end");
  }
  return 0;
}

int32_t Libcloud_ClientTryConnectDeviceViaTennel2(ClientHandle* h, const char* serial) {
  if (h == nullptr) return -1;
  Libcloud_ClientTryConnectDeviceViaTennel2_BeginNewT2UPair(h);
  // A second try only when the first could not create a state.
  if (h->state == nullptr) Libcloud_ClientTryConnectDeviceViaTennel2_BeginNewT2UPair(h);
  // The empty operation makes this a first-slot TryStun.
  Libcloud_ClientTryStun(h, serial, "");
  return 0;
}

// Called by the state with the handle given at registration; only a report with both ports nonzero
// wakes the waiter.
int32_t ClientStunInfoChanged(void* handle, CloudState* s) {
  auto* h = static_cast<ClientHandle*>(handle);
  char ip1[16], ip2[16];
  int32_t p1 = 0, p2 = 0;
  Libcloud_GetStateProbed(s, ip1, &p1, ip2, &p2);
  std::lock_guard<std::mutex> lk(h->sync->portsMu);
  h->natType = Libcloud_GetStateNatType(s);
  copy_text(h->probedIp1, sizeof h->probedIp1, ip1);
  copy_text(h->probedIp2, sizeof h->probedIp2, ip2);
  h->probedPort1 = p1;
  h->probedPort2 = p2;
  if (p1 != 0 && p2 != 0) {
    h->sync->portsCv.notify_all();
    CLOUD_LOG(6, "pthread_cond_signal");
    CLOUD_LOG(6, "Two clinet stun port ready (%d,%d)", p1, p2);
  }
  return 0;
}

int32_t ClientStunOpened(void* handle, const char* sessionClsid, const char* localIp, int32_t localPort,
                         const char* peerIp, int32_t peerPort, const char* operation) {
  auto* h = static_cast<ClientHandle*>(handle);
  ClientSync* c = h->sync;
  // Copied once under cbMu; every report below uses this copy.
  TunnelClosedCallBack closed;
  void* closedUser;
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    closed = c->closed;
    closedUser = c->closedUser;
  }
  const std::string session = sessionClsid != nullptr ? sessionClsid : "";
  if (localIp == nullptr && peerIp == nullptr) {
    CLOUD_LOG(4, "Stun Open failed");
    bool turn;
    {
      std::lock_guard<std::mutex> lk(c->requestMu);
      // A session that matches neither current id belongs to an older attempt and is dropped
      // without a callback.
      if (session != h->device.sessionClsid && session != h->device.sessionClsid2) return -1;
      // Example: after an accepted TryStun the flags are (1, 0), so the first failure posts
      // TryTurn and returns -2. Once TryTurn is accepted they are (1, 1), and the next failure
      // clears them and reports closed. A rejected TryTurn leaves (1, 0), so the next failure
      // tries TURN again.
      turn = h->tryStunPosted && !h->tryTurnPosted;
      if (!turn) h->tryStunPosted = h->tryTurnPosted = 0;
    }
    if (turn) {
      CLOUD_LOG(4, "Now we TryTURN DeviceSN:%s;PeerID:%s", h->device.serial, session.c_str());
      Libcloud_ClientPostStunReq2(h, h->device.serial, 0, 2, operation);
      return -2;
    }
    call_closed(closed, closedUser, session.c_str());
    return -1;
  }
  // The session id is rewritten under the request lock by a new TryStun.
  bool current;
  {
    std::lock_guard<std::mutex> lk(c->requestMu);
    // Only the first slot's id counts here; an open for the second slot's id returns -1.
    current = session == h->device.sessionClsid;
  }
  if (!current) return -1;
  // A null local address with a peer address is a timeout, and the closed callback is called
  // directly.
  if (localIp == nullptr) {
    CLOUD_LOG(4, "Open T2U tunnel timeout");
    if (closed != nullptr) closed(closedUser, session.c_str());
    return -1;
  }
  CloudState* s = h->state;
  Libcloud_CreateT2USession(s, session.c_str(), localIp, localPort, peerIp, peerPort);

  const pelora::PortRange range = pelora::port_range("tunnel.keepalive", {10000, 1000});
  int port = -1;
  {
    // setupMu spans the whole search, so two opens cannot pick the same port between the bind test
    // and the rule.
    std::lock_guard<std::mutex> setup(c->setupMu);
    for (uint32_t p = range.first; p <= range.last(); ++p) {
      // The bind only tests that the port is free; the socket is closed before the rule is added.
      const int fd = Libcloud_BindLocalTcpPort(static_cast<int32_t>(p));
      if (fd < 0) continue;
      ::close(fd);
      const int32_t rc = Libcloud_AddT2URule(s, session.c_str(), 0, "MyCloudKeepAlive", "127.0.0.1",
                                             static_cast<int32_t>(p));
      if (rc == 0) {
        port = static_cast<int>(p);
        // The connected callback runs under requestMu, so no TryStun can replace the session ids
        // and no request is posted while the user applies rules.
        std::lock_guard<std::mutex> req(c->requestMu);
        TunnelConnectedCallBack cb;
        void* user;
        {
          std::lock_guard<std::mutex> lk(c->cbMu);
          cb = c->connected;
          user = c->connectedUser;
        }
        if (cb != nullptr) {
          CLOUD_LOG(8, "Call user code to apply T2U rules");
          // tunnelMode holds the JSON member stored by the last accepted post.
          cb(user, session.c_str(), h->device.tunnelMode);
        } else {
          CLOUD_LOG(4, "No T2U RULE");
        }
        break;
      }
      CLOUD_LOG(3, "call AddT2URule error,port %d:ret %d", static_cast<int>(p), rc);
      // -2 ends the search at once; any other failure moves on to the next port.
      if (rc == -2) break;
    }
  }
  if (port < 0) {
    // No rule could be made in the whole range: the tunnel is unusable.
    CLOUD_LOG(3, "no port for the keep-alive rule in %u..%u", range.first, range.last());
    Libcloud_CloseT2USession(s, session.c_str());
    call_closed(closed, closedUser, session.c_str());
    return -1;
  }
  // The previous keep-alive is stopped and joined outside keepAliveMu; the lock is then taken
  // again for the check and the start.
  std::thread old;
  {
    std::lock_guard<std::mutex> lk(c->keepAliveMu);
    c->keepAliveStop = true;
    old = std::move(c->keepAlive);
  }
  if (old.joinable()) old.join();
  std::lock_guard<std::mutex> lk(c->keepAliveMu);
  // Checked under the same lock stop_keepalive uses to set closing, so either this sees closing or
  // stop_keepalive finds the new thread and joins it.
  if (c->closing) return 0;  // the client or the state is going away
  c->keepAliveStop = false;
  try {
    c->keepAlive = std::thread(keepalive_thread, KeepAliveArg{h, s, session, port, closed, closedUser});
    CLOUD_LOG(7, "KeepAliveClientThread pthread_create %d", 0);
  } catch (const std::system_error&) {
    CLOUD_LOG(3, "Start hKeepAliveClientThread Failed, return %d", -1);
  }
  return 0;
}

}  // extern "C"
