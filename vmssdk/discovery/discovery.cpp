#include "vmssdk/discovery/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/clock.h"
#include "common/thread_name.h"
#include "pelora_vms_discoveryH.h"
#include "vmssdk/sdk/src/survms_log.h"

namespace pelora_vms_discovery {
void link_soap_globals();
}  // namespace pelora_vms_discovery

namespace ns_NetSDK {

namespace gs = pelora_vms_discovery;

namespace {

// The prefixes every message declares, in this order.
const Namespace kNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"xop", "http://www.w3.org/2004/08/xop/include", nullptr, nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"tns", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"dn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

constexpr const char* kTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
constexpr const char* kTypes = "dn:NetworkVideoTransmitter";
constexpr const char* kOnvif = "onvif://www.onvif.org";
constexpr const char* kBroadcast = "255.255.255.255";

const char* const kScopePrefixes[] = {
    // Tested in this order; a piece goes under the first prefix it contains.
    "onvif://www.onvif.org/hardware/", "onvif://www.onvif.org/name/", "onvif://www.onvif.org/macaddr/",
    "onvif://www.onvif.org/version/", "onvif://www.onvif.org/serial/",
};

std::mutex g_iface_mu;
std::string g_iface_override;

// A UDP SOAP context as every socket of a search is prepared.
struct soap* new_context() {
  struct soap* ctx = soap_new1(SOAP_IO_UDP | SOAP_C_UTFSTRING);
  soap_set_namespaces(ctx, kNamespaces);
  ctx->recv_timeout = static_cast<int>(CDiscovery::kWaitMs / 1000);
  ctx->send_timeout = static_cast<int>(CDiscovery::kWaitMs / 1000);
  ctx->bind_flags = SO_REUSEADDR;
  return ctx;
}

void free_context(struct soap* ctx) {
  soap_destroy(ctx);
  soap_end(ctx);
  soap_free(ctx);  // closes its socket
}

void set_buffers(int fd, bool send_too) {
  const int size = CDiscovery::kSocketBuffer;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (send_too) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// The listening socket is shared by every context of a search (each holds a
// duplicate): a shutdown through one of them would shut the socket for all.
int keep_socket_open(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }

// Hands a duplicate of the listening socket to the context: its messages go
// out from the search's port, and answers always reach the listener.
void adopt_socket(struct soap* ctx, int listen_fd) {
  const int fd = ::dup(listen_fd);
  ctx->master = fd;
  ctx->socket = fd;
  ctx->fshutdownsocket = keep_socket_open;
}

// One message is one datagram: the receive reads a single datagram and then
// reports the end of input, so a datagram that is not a whole message cannot
// make the parser read on into (and swallow) the next answer.
struct DatagramState {
  bool taken = false;
};

size_t recv_one_datagram(struct soap* ctx, char* buf, size_t len) {
  auto* state = static_cast<DatagramState*>(ctx->user);
  if (state->taken) return 0;
  state->taken = true;
  socklen_t peer_len = sizeof ctx->peer;
  const ssize_t n = ::recvfrom(ctx->socket, buf, len, MSG_DONTWAIT, &ctx->peer.addr, &peer_len);
  ctx->peerlen = peer_len;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Source of a broadcast: the interface address the datagram leaves from.
struct BroadcastSource {
  unsigned ifindex;
  in_addr address;
};

// gSOAP's datagram send, with the source address and interface given per
// datagram (IP_PKTINFO) instead of by a socket bound to that address.
int send_from_source(struct soap* ctx, const char* data, size_t n) {
  const auto* src = static_cast<const BroadcastSource*>(ctx->user);
  iovec iov{const_cast<char*>(data), n};
  char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &ctx->peer.addr;
  msg.msg_namelen = static_cast<socklen_t>(ctx->peerlen);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(src->ifindex);
  info.ipi_spec_dst = src->address;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  if (::sendmsg(ctx->socket, &msg, MSG_NOSIGNAL) < 0) return ctx->errnum = errno, SOAP_EOF;
  return SOAP_OK;
}

void copy_field(char (&dst)[DISCOVERY_FIELD_LEN], const std::string& value) {
  std::snprintf(dst, sizeof dst, "%s", value.c_str());
}

// The generated serializers of one body type.
template <class Body>
struct BodyCodec {
  void (*serialize)(struct soap*, const Body*);
  int (*out)(struct soap*, const char*, int, const Body*, const char*);
};

// Writes one message: header (MessageID, To) and the body element `tag`.
template <class Body>
int send_message(struct soap* ctx, const char* endpoint, const std::string& message_id, const char* tag,
                 const Body* body, BodyCodec<Body> codec) {
  gs::tns__ProbeHeader header;
  gs::soap_default_tns__ProbeHeader(ctx, &header);
  header.wsa__MessageID = soap_strdup(ctx, message_id.c_str());
  header.wsa__To = soap_strdup(ctx, kTo);
  soap_set_version(ctx, 2);
  ctx->encodingStyle = nullptr;
  gs::soap_serialize_tns__ProbeHeader(ctx, &header);
  codec.serialize(ctx, body);
  auto write = [&] {
    if (soap_envelope_begin_out(ctx)) return ctx->error;
    ctx->part = SOAP_IN_HEADER;
    if (gs::soap_out_tns__ProbeHeader(ctx, "SOAP-ENV:Header", 0, &header, "")) return ctx->error;
    ctx->part = SOAP_END_HEADER;
    if (soap_body_begin_out(ctx) || codec.out(ctx, tag, -1, body, "") || soap_body_end_out(ctx) ||
        soap_envelope_end_out(ctx))
      return ctx->error;
    return SOAP_OK;
  };
  if (soap_begin_count(ctx)) return ctx->error;
  if ((ctx->mode & SOAP_IO_LENGTH) && write()) return ctx->error;
  if (soap_end_count(ctx)) return ctx->error;
  if (soap_connect(ctx, endpoint, nullptr) || write() || soap_end_send(ctx)) return ctx->error;
  return SOAP_OK;
}

}  // namespace

pelora::PortRange DiscoveryPortRange() { return pelora::port_range("vmssdk.discovery", {3702, 100}); }

std::string DiscoveryInterface() {
  {
    std::lock_guard<std::mutex> lk(g_iface_mu);
    if (!g_iface_override.empty()) return g_iface_override;
  }
  const char* env = std::getenv("PELORA_DISCOVERY_INTERFACE");
  return env ? env : "";
}

bool ProbesFrom(const std::string& chosen, const char* name, unsigned flags) {
  if (!name) return false;
  if (!chosen.empty()) return chosen == name;
  return (flags & IFF_UP) && (flags & IFF_MULTICAST) && !(flags & IFF_LOOPBACK);
}

void SetDiscoveryInterface(const std::string& name) {
  std::lock_guard<std::mutex> lk(g_iface_mu);
  g_iface_override = name;
}

void ParseScopes(const char* scopes, ScopeMap& out) {
  if (!scopes) return;
  const std::string text = scopes;
  const size_t onvif_len = std::strlen(kOnvif);
  size_t at = text.find(kOnvif);
  while (at != std::string::npos) {
    const size_t next = at + onvif_len + 1 <= text.size() ? text.find(kOnvif, at + onvif_len + 1) : std::string::npos;
    std::string piece = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    // A scope ends at white space: what follows is another scope, not part
    // of this value.
    const size_t space = piece.find_first_of(" \t\r\n");
    if (space != std::string::npos) piece.resize(space);
    for (const char* prefix : kScopePrefixes) {
      if (piece.find(prefix) != std::string::npos) {
        if (!out.count(prefix)) out[prefix] = piece.substr(std::strlen(prefix));
        break;
      }
    }
    at = next;
  }
}

std::string XAddrsHost(const char* xaddrs) {
  if (!xaddrs) return {};
  std::string text = xaddrs;
  // The first of a space-separated list of URLs.
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  text = text.substr(begin, text.find_first_of(" \t\r\n", begin) - begin);
  const size_t scheme = text.find("://");
  std::string authority = scheme == std::string::npos ? text : text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool CheckSoapSrc(const gs::tns__DiscoveryHeader* header, const std::string& expected) {
  if (!header) {
    VMS_LOG(4, "CheckSoapSrc failed, header is null");
    return false;
  }
  if (header->wsa__RelatesTo)
    return header->wsa__RelatesTo->__item && expected == header->wsa__RelatesTo->__item;
  if (header->wsa5__RelatesTo)
    return header->wsa5__RelatesTo->__item && expected == header->wsa5__RelatesTo->__item;
  return false;
}

CDiscovery::CDiscovery() {
  gs::link_soap_globals();
  MakeSearchId();
  FindFreePort();
}

CDiscovery::~CDiscovery() {
  Kill();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void CDiscovery::MakeSearchId() {
  std::minstd_rand gen(static_cast<uint32_t>(pelora::clock().wall_ms() / 1000));
  const unsigned n = static_cast<unsigned>(gen() % 9000 + 8888);
  char id[64];
  std::snprintf(id, sizeof id, "urn:uuid:%ud68a-1dd2-11b2-a105-%02X%02X%02X%02X%02X%02X", n, 1, 2, 3, 4, 5, 6);
  search_id_ = id;
}

bool CDiscovery::FindFreePort() {
  // The listening socket is bound here, before any probe can go out, so no
  // answer arrives before somebody listens; every probe is sent from it. An
  // in-use port is skipped (no address reuse at this bind).
  const pelora::PortRange range = DiscoveryPortRange();
  for (uint32_t i = 0; i < range.count; ++i) {
    const uint16_t port = static_cast<uint16_t>(range.first + i);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      set_buffers(fd, true);
      listen_fd_ = fd;
      port_ = port;
      VMS_LOG(2, "soap bind ip:port(0:%d) succeed", port);
      return true;
    }
    ::close(fd);
  }
  VMS_LOG(4, "no port of %u..%u could be bound: the search sends nothing", range.first, range.last());
  return false;
}

void CDiscovery::SetCallBack(Discovery_CallBack cb, uintptr_t user_data) {
  std::lock_guard<std::mutex> lk(cb_mu_);
  cb_ = cb;
  user_data_ = user_data;
}

int CDiscovery::SendPacket(struct soap* ctx, const char* endpoint, int kind, gs::tns__ProbeType* body) {
  const std::string id = MessageId();
  // The device requests are only laid out: sent empty.
  gs::tns__SetDeviceAddrReqType addr_req{};
  gs::tns__SetDefaultPasswdReqType passwd_req{};
  gs::tns__SetDefaultCfgReqType cfg_req{};
  switch (kind) {
    case kPacketProbe:
    case kPacketZentrovProbe:
      send_message(ctx, endpoint, id, kind == kPacketProbe ? "tns:Probe" : "tns:ZentrovProbe", body,
                   BodyCodec<gs::tns__ProbeType>{gs::soap_serialize_tns__ProbeType, gs::soap_out_tns__ProbeType});
      break;
    case kPacketSetDeviceAddr:
      send_message(ctx, endpoint, id, "tns:SetDeviceAddrReq", &addr_req,
                   BodyCodec<gs::tns__SetDeviceAddrReqType>{gs::soap_serialize_tns__SetDeviceAddrReqType,
                                                            gs::soap_out_tns__SetDeviceAddrReqType});
      break;
    case kPacketSetDefaultPasswd:
      send_message(ctx, endpoint, id, "tns:SetDefaultPasswdReq", &passwd_req,
                   BodyCodec<gs::tns__SetDefaultPasswdReqType>{gs::soap_serialize_tns__SetDefaultPasswdReqType,
                                                               gs::soap_out_tns__SetDefaultPasswdReqType});
      break;
    case kPacketSetDefaultCfg:
      send_message(ctx, endpoint, id, "tns:SetDefaultCfgReq", &cfg_req,
                   BodyCodec<gs::tns__SetDefaultCfgReqType>{gs::soap_serialize_tns__SetDefaultCfgReqType,
                                                            gs::soap_out_tns__SetDefaultCfgReqType});
      break;
    default:
      VMS_LOG(4, "unknown packet type(%d)", kind);
      return -1;
  }
  sent_.fetch_add(1);
  VMS_LOG(1, "send packet(pkt_type:%d), soap endpoint:%s", kind, endpoint);
  return 0;
}

namespace {

// What the search probes for: network video transmitters, no scopes.
gs::tns__ProbeType probe_body() {
  gs::tns__ProbeType body{};
  body.Types = const_cast<char*>(kTypes);
  return body;
}

}  // namespace

int CDiscovery::Probe(uint32_t address) {
  gs::tns__ProbeType body = probe_body();
  if (address != 0) return ProbeRange(kPacketProbe, &body, address, address) < 0 ? -1 : 0;
  BroadcastProbe(kPacketProbe, &body);
  return BroadcastProbe(kPacketZentrovProbe, &body) < 0 ? -1 : 0;
}

int CDiscovery::ProbeAddressRange(uint32_t start, uint32_t end) {
  gs::tns__ProbeType body = probe_body();
  ProbeRange(kPacketProbe, &body, start, end);
  return 0;
}

int CDiscovery::BroadcastProbe(int kind, gs::tns__ProbeType* body) {
  if (port_ == 0) return -1;  // nothing bound: nothing is sent
  char endpoint[64];
  std::snprintf(endpoint, sizeof endpoint, "soap.udp://%s:%d", kBroadcast, kDiscoveryPort);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  const std::string iface = DiscoveryInterface();
  for (ifaddrs* e = list; e; e = e->ifa_next) {
    if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET || !ProbesFrom(iface, e->ifa_name, e->ifa_flags)) continue;
    // Sent from the listening socket with this address as source: a socket
    // bound to the address itself would, while open, take the answers that
    // come back to it, and drop them when it closes right after the send.
    BroadcastSource src{if_nametoindex(e->ifa_name), reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr};
    struct soap* ctx = new_context();
    adopt_socket(ctx, listen_fd_);
    ctx->user = &src;
    ctx->fsend = send_from_source;
    SendPacket(ctx, endpoint, kind, body);
    free_context(ctx);
  }
  freeifaddrs(list);
  return 0;
}

int CDiscovery::ProbeRange(int kind, gs::tns__ProbeType* body, uint32_t start, uint32_t end) {
  if (port_ == 0) return -1;
  // Sent from the listening socket: a second socket bound to the same
  // wildcard address and port could take the answers that arrive while the
  // range is walked, and drop them when it closes.
  struct soap* ctx = new_context();
  adopt_socket(ctx, listen_fd_);
  const int32_t last = static_cast<int32_t>(end);
  for (int64_t a = static_cast<int32_t>(start); a <= last; ++a) {
    in_addr in{};
    in.s_addr = htonl(static_cast<uint32_t>(a));
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, addr, sizeof addr);
    char endpoint[64];
    std::snprintf(endpoint, sizeof endpoint, "soap.udp://%s:%d", addr, kDiscoveryPort);
    SendPacket(ctx, endpoint, kind, body);
  }
  free_context(ctx);
  return 0;
}

void CDiscovery::ParseProbeMatches(const gs::tns__ProbeMatchesType* matches) {
  if (!matches) {
    VMS_LOG(4, "pstProbeMatches is null");
    return;
  }
  for (int i = 0; i < matches->__sizeProbeMatch; ++i) {
    const gs::tns__ProbeMatchType& m = matches->ProbeMatch[i];
    if (!m.XAddrs) {
      VMS_LOG(4, "tns__XAddrs is null");
      continue;
    }
    if (!m.Scopes) {
      VMS_LOG(4, "tns_Scopes is null");
      continue;
    }
    if (!m.Scopes->__item) {
      VMS_LOG(4, "tns_Scopes->__item is null");
      continue;
    }
    ScopeMap scopes;
    ParseScopes(m.Scopes->__item, scopes);
    std::lock_guard<std::mutex> lk(cb_mu_);
    if (!cb_) continue;
    DISCOVERY_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    copy_field(info.szIP, XAddrsHost(m.XAddrs));
    copy_field(info.szHardware, scopes["onvif://www.onvif.org/hardware/"]);
    copy_field(info.szSerial, scopes["onvif://www.onvif.org/serial/"]);
    copy_field(info.szMAC, scopes["onvif://www.onvif.org/macaddr/"]);
    copy_field(info.szName, scopes["onvif://www.onvif.org/name/"]);
    copy_field(info.szVersion, scopes["onvif://www.onvif.org/version/"]);
    reported_.fetch_add(1);
    cb_(&info, user_data_);
  }
}

void CDiscovery::ServeOne(struct soap* ctx) {
  DatagramState state;
  ctx->user = &state;
  ctx->frecv = recv_one_datagram;
  if (soap_begin_recv(ctx) || soap_envelope_begin_in(ctx)) return;
  gs::tns__DiscoveryHeader header;
  gs::soap_default_tns__DiscoveryHeader(ctx, &header);
  ctx->part = SOAP_IN_HEADER;
  const bool have_header = gs::soap_in_tns__DiscoveryHeader(ctx, "SOAP-ENV:Header", &header, nullptr) != nullptr;
  ctx->part = SOAP_END_HEADER;
  if (!have_header) {
    if (ctx->error != SOAP_TAG_MISMATCH && ctx->error != SOAP_NO_TAG) return;
    ctx->error = SOAP_OK;
  }
  if (soap_body_begin_in(ctx) || soap_peek_element(ctx)) return;
  const char* tag = nullptr;
  if (!soap_match_tag(ctx, ctx->tag, "tns:ProbeMatches"))
    tag = "tns:ProbeMatches";
  else if (!soap_match_tag(ctx, ctx->tag, "tns:ZentrovProbeMatches"))
    tag = "tns:ZentrovProbeMatches";
  if (!tag) return;  // Hello, Bye, probes, requests, anything else: ignored
  gs::tns__ProbeMatchesType matches;
  gs::soap_default_tns__ProbeMatchesType(ctx, &matches);
  if (!gs::soap_in_tns__ProbeMatchesType(ctx, tag, &matches, nullptr)) return;
  if (!CheckSoapSrc(have_header ? &header : nullptr, MessageId())) return;
  ParseProbeMatches(&matches);
}

void* CDiscovery::Thread() {
  pelora::set_thread_name("vms_discovery");
  if (listen_fd_ < 0) {
    // Nothing bound: no answer can come; wait to be stopped.
    while (WaitStop(kWaitMs)) idle_waits_.fetch_add(1);
    return nullptr;
  }
  struct soap* ctx = new_context();
  adopt_socket(ctx, listen_fd_);
  while (ShouldRun()) {
    // One receive wait of 3 s of the process clock, looking at the stop
    // flag between real-time slices.
    const int64_t start = pelora::clock().now_ms();
    waits_begun_.fetch_add(1);
    bool readable = false;
    while (ShouldRun()) {
      const int64_t left = start + kWaitMs - pelora::clock().now_ms();
      if (left <= 0) break;
      const auto slice = std::min<std::chrono::microseconds>(pelora::clock().real_slice(left), std::chrono::milliseconds(100));
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, std::max<int>(1, static_cast<int>((slice.count() + 999) / 1000))) > 0) {
        readable = true;
        break;
      }
    }
    if (!ShouldRun()) break;
    if (!readable) {
      idle_waits_.fetch_add(1);
      continue;
    }
    ServeOne(ctx);
    soap_destroy(ctx);
    soap_end(ctx);
  }
  free_context(ctx);
  VMS_LOG(1, "discovery thread quit normally");
  return nullptr;
}

}  // namespace ns_NetSDK
