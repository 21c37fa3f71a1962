/*
 * Implements a classic STUN client over IPv4 UDP: binding message encoding and decoding, a
 * single-request mapped-address query (stunTest), and a multi-test NAT classification
 * (stunNatType), exposed through C entry points. Requests are built by stunBuildReqSimple,
 * serialized by stunEncodeMessage through the bounds-checked Writer and sent by stunSendTest.
 * Replies are read by getMessage and parsed by stunDecodeMessage, and they count only when their
 * 16-byte transaction id matches one that was sent. Waits go through wait_readable, which measures
 * deadlines on the shared clock() and polls in real-time slices. The first id byte carries the
 * test number so stunNatType can route replies.
 */
#include "tunnel/stun/stun.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"

namespace pelora::stun {
namespace {

// Attribute types of the classic STUN message; decoding switches on them, and encoding writes them
// in the fixed order of stunEncodeMessage.
enum : uint16_t {
  kMappedAddress = 0x0001,
  kResponseAddress = 0x0002,
  kChangeRequest = 0x0003,
  kSourceAddress = 0x0004,
  kChangedAddress = 0x0005,
  kUsername = 0x0006,
  kPassword = 0x0007,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kUnknownAttribute = 0x000A,
  kReflectedFrom = 0x000B,
  kXorMappedAddress = 0x8020,
  kXorOnly = 0x0021,
  kServerName = 0x8022,
  kSecondaryAddress = 0x8050,
};

constexpr uint16_t kBindRequest = 0x0001;

// Transaction ids and random ports come from the kernel's generator: a
// guessable id would let an off-path sender forge replies.
void random_bytes(void* out, size_t n) {
  // getrandom may return fewer bytes than requested, so the pointer and remaining count advance by
  // each result until n reaches 0; EINTR retries the same request.
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    const ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no safe fallback exists; never derive ids from the clock
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
}

uint16_t rd16(const char* p) {
  // Big-endian read: bytes 0x12 0x34 give 0x1234; casting each char to uint8_t first keeps a byte
  // such as 0xff from sign-extending.
  return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}
uint32_t rd32(const char* p) { return (static_cast<uint32_t>(rd16(p)) << 16) | rd16(p + 2); }

// The value is 8 bytes: pad, family, port, IPv4 address. Any other length or a family other than 1
// returns false, which makes stunDecodeMessage reject the whole message.
bool decode_address(const char* p, unsigned len, StunAtrAddress4* out) {
  if (len != 8) return false;
  out->pad = static_cast<uint8_t>(p[0]);
  out->family = static_cast<uint8_t>(p[1]);
  if (out->family != 1) return false;
  out->ipv4.port = rd16(p + 2);
  out->ipv4.addr = rd32(p + 4);
  return true;
}

bool decode_string(const char* p, unsigned len, StunAtrString* out) {
  // The length must be a multiple of 4 and leave one byte for the NUL, so a length equal to
  // sizeof(value) is rejected.
  if (len % 4 != 0 || len >= sizeof(out->value)) return false;
  std::memcpy(out->value, p, len);
  out->value[len] = '\0';
  out->size_value = static_cast<uint16_t>(len);
  return true;
}

// Appends big-endian values into a fixed buffer. A byte that would pass cap_ is dropped and ok_
// turns false; pos_ then stays at cap_, so every later write fails too. Callers therefore check
// ok() once, at the end.
class Writer {
 public:
  Writer(char* buf, unsigned cap) : buf_(buf), cap_(cap) {}
  bool ok() const { return ok_; }
  unsigned size() const { return pos_; }
  void u8(uint8_t v) {
    if (pos_ + 1 > cap_) {
      ok_ = false;
      return;
    }
    buf_[pos_++] = static_cast<char>(v);
  }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void bytes(const void* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) u8(static_cast<const uint8_t*>(p)[i]);
  }
  // Overwrites two bytes already written without moving pos_, which lets the header length be
  // filled in after the body; an out-of-range position is silently ignored.
  void put16_at(unsigned at, uint16_t v) {
    if (at + 2 <= cap_) {
      buf_[at] = static_cast<char>(v >> 8);
      buf_[at + 1] = static_cast<char>(v);
    }
  }

 private:
  char* buf_;
  unsigned cap_;
  unsigned pos_ = 0;
  bool ok_ = true;
};

// Always writes length 8 and family 1, whatever family the record holds.
void encode_address(Writer& w, uint16_t type, const StunAtrAddress4& a) {
  w.u16(type);
  w.u16(8);
  w.u8(a.pad);
  w.u8(1);
  w.u16(a.ipv4.port);
  w.u32(a.ipv4.addr);
}

void encode_string(Writer& w, uint16_t type, const StunAtrString& s) {
  // A size_value that does not fit in value is encoded as an empty string rather than read past
  // the array.
  const unsigned n = s.size_value < sizeof(s.value) ? s.size_value : 0;
  w.u16(type);
  w.u16(static_cast<uint16_t>(n));
  w.bytes(s.value, n);
}

std::string dotted(uint32_t a) {
  char t[16];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", (a >> 24) & 0xff, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
  return t;
}

}  // namespace

int wait_readable(pollfd* fds, nfds_t n, int64_t ms) {
  Clock& c = clock();
  // The deadline is kept in clock() milliseconds. Each round polls for the real-time slice that
  // clock reports for the remaining time, rounded up by (count + 999) / 1000, so 1500 becomes 2,
  // and at least 1.
  const int64_t deadline = c.now_ms() + ms;
  for (;;) {
    const int64_t left = deadline - c.now_ms();
    // Once no time is left the slice is 0, giving one non-blocking poll whose result is returned;
    // a call with ms 0 is a single immediate check.
    int slice = 0;
    if (left > 0) {
      const auto real = c.real_slice(left);
      slice = static_cast<int>((real.count() + 999) / 1000);
      if (slice < 1) slice = 1;
    }
    const int r = ::poll(fds, n, slice);
    // EINTR restarts with the remaining time recomputed.
    if (r < 0 && errno == EINTR) continue;
    // A slice that times out returns 0 only once the clock deadline has passed; otherwise the next
    // slice is computed.
    if (r != 0 || left <= 0) return r;
  }
}

namespace {

bool same(const StunAddress4& a, const StunAddress4& b) { return a.addr == b.addr && a.port == b.port; }

}  // namespace

uint16_t stunRandomPort() {
  uint16_t r = 0;
  random_bytes(&r, sizeof r);
  // Keeps the low 14 bits and sets 0x4000, so the port lies in 16384..32767.
  return static_cast<uint16_t>(0x4000 | (r & 0x3fff));
}

int udpOpenPort(uint16_t port, uint32_t interface_ip, bool verbose) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = (interface_ip != 0 && interface_ip != 0x7f000001) ? htonl(interface_ip) : htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int e = errno;
    if (e == EADDRNOTAVAIL) {
      std::printf("Cannot assign requested address");
    } else if (e == EADDRINUSE) {
      std::printf("Port %d for receiving UDP is in use\n", port);
    } else if (e == 0) {
      std::printf("Could not bind socket");
    } else if (verbose) {
      std::printf("Could not bind port - error %d\n", e);
    }
    ::close(fd);
    return -1;
  }
  return fd;
}

bool getMessage(int fd, char* buf, int* len, uint32_t* src_ip, uint16_t* src_port, bool /*verbose*/) {
  // *len is the buffer capacity on entry and the byte count on success, or 0 on failure.
  if (fd < 0 || *len <= 0) return false;
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  const ssize_t r = ::recvfrom(fd, buf, static_cast<size_t>(*len), 0, reinterpret_cast<sockaddr*>(&from), &fl);
  if (r <= 0) {
    *len = 0;
    return false;
  }
  *src_ip = ntohl(from.sin_addr.s_addr);
  *src_port = ntohs(from.sin_port);
  // One byte must stay free for the NUL. With a 100-byte buffer, a 99-byte datagram is rejected
  // and a 98-byte one gives buf[98] = 0. An oversized datagram that recvfrom cut to 100 is
  // rejected too.
  if (r + 1 >= *len) {  // no room for the terminating NUL: treat as truncated
    *len = 0;
    return false;
  }
  *len = static_cast<int>(r);
  buf[r] = '\0';
  return true;
}

bool udpSendMessage(int fd, const char* buf, int len, uint32_t dst_ip, uint16_t dst_port, bool /*verbose*/) {
  if (fd < 0 || len < 0) return false;
  ssize_t s;
  // With a port, ip must be nonzero and the datagram goes to ip:port; with port 0, ip must also be
  // 0 and send uses the socket's connected peer. True only when every byte was sent.
  if (dst_port != 0) {
    if (dst_ip == 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(dst_port);
    to.sin_addr.s_addr = htonl(dst_ip);
    s = ::sendto(fd, buf, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } else {
    if (dst_ip != 0) return false;
    s = ::send(fd, buf, static_cast<size_t>(len), 0);
  }
  return s == len;
}

namespace {
bool parse_host_port(const char* text, uint32_t* ip, uint16_t* port, uint16_t default_port) {
  // Reads at most 512 characters as "host" or "host:port". A port that is not fully numeric, or
  // that is out of long's range, leaves default_port in place, so "h:abc" uses the default.
  std::string host(text, strnlen(text, 512));
  long p = default_port;
  const auto colon = host.find(':');
  if (colon != std::string::npos) {
    const std::string tail = host.substr(colon + 1);
    host.resize(colon);
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(tail.c_str(), &end, 10);
    if (end != tail.c_str() && *end == '\0' && errno == 0) p = v;
  }
  // Ports outside 1024..65534 fail before any name resolution.
  if (p < 1024 || p > 65534) return false;
  *port = static_cast<uint16_t>(p);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    std::printf("error was :%d\n", rc == EAI_SYSTEM ? errno : rc);
    *ip = 0x7f000001;
    return false;
  }
  *ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return true;
}
}  // namespace

int stunParseServerName(const char* text, StunAddress4* out) {
  if (text == nullptr || out == nullptr) return 0;
  if (!parse_host_port(text, &out->addr, &out->port, kDefaultPort)) {
    // 65535 is a port parse_host_port never accepts, so it marks the failed parse; the function
    // returns 1 on success and 0 otherwise.
    out->port = 65535;
    return 0;
  }
  return 1;
}

void stunBuildReqSimple(StunMessage* msg, const StunAtrString& username, bool change_port, bool change_ip,
                        unsigned test_num) {
  *msg = StunMessage{};
  msg->msg_type = kBindRequest;
  random_bytes(msg->id, sizeof msg->id);
  if (test_num != 0) msg->id[0] = static_cast<uint8_t>(test_num);
  msg->has_change_request = true;
  // Flag 4 asks for a change of IP and 2 for a change of port: test 2 gives 4, test 3 gives 2,
  // test 1 gives 0. The attribute is present even when the flags are 0.
  msg->change_request = (change_ip ? 4u : 0u) | (change_port ? 2u : 0u);
  if (username.size_value > 0) {
    msg->has_username = true;
    msg->username = username;
  }
}

unsigned stunEncodeMessage(const StunMessage& m, char* buf, unsigned buf_len, const StunAtrString& password) {
  // The 20-byte header is type, a placeholder length and the 16-byte id. 0 is returned for a null
  // or too-small buffer, or when any write overflowed.
  if (buf == nullptr || buf_len < 20) return 0;
  Writer w(buf, buf_len);
  w.u16(m.msg_type);
  w.u16(0);
  w.bytes(m.id, 16);
  if (m.has_mapped_address) encode_address(w, kMappedAddress, m.mapped_address);
  if (m.has_response_address) encode_address(w, kResponseAddress, m.response_address);
  if (m.has_change_request) {
    w.u16(kChangeRequest);
    w.u16(4);
    w.u32(m.change_request);
  }
  if (m.has_source_address) encode_address(w, kSourceAddress, m.source_address);
  if (m.has_changed_address) encode_address(w, kChangedAddress, m.changed_address);
  if (m.has_username) encode_string(w, kUsername, m.username);
  if (m.has_password) encode_string(w, kPassword, m.password);
  if (m.has_error_code) {
    // A reason longer than its array is encoded as empty, as in encode_string.
    const unsigned n = m.error_code.size_reason < sizeof(m.error_code.reason) ? m.error_code.size_reason : 0;
    w.u16(kErrorCode);
    w.u16(static_cast<uint16_t>(4 + n));
    w.u16(m.error_code.pad);
    w.u8(m.error_code.error_class);
    w.u8(m.error_code.number);
    w.bytes(m.error_code.reason, n);
  }
  if (m.has_unknown_attributes) {
    // Exactly two types are always written. With one attribute, the first is repeated; with none,
    // attr_type[0] is written twice.
    const unsigned n = m.unknown_attributes.num_attributes > 2 ? 2 : m.unknown_attributes.num_attributes;
    w.u16(kUnknownAttribute);
    w.u16(4);
    for (unsigned i = 0; i < 2; ++i) w.u16(m.unknown_attributes.attr_type[i < n ? i : 0]);
  }
  if (m.has_reflected_from) encode_address(w, kReflectedFrom, m.reflected_from);
  if (m.has_xor_mapped_address) encode_address(w, kXorMappedAddress, m.xor_mapped_address);
  if (m.xor_only) {
    w.u16(kXorOnly);
    w.u16(0);
  }
  if (m.has_server_name) encode_string(w, kServerName, m.server_name);
  if (m.has_secondary_address) encode_address(w, kSecondaryAddress, m.secondary_address);
  // Integrity goes last, after every other attribute.
  if (password.size_value > 0) {
    // Integrity is not computed by either side of this protocol; the field
    // only has to be present and 20 bytes long.
    static const char kNoHmac[20] = {'h', 'm', 'a', 'c', '-', 'n', 'o', 't', '-', 'i',
                                     'm', 'p', 'l', 'e', 'm', 'e', 'n', 't', 'e', 'd'};
    w.u16(kMessageIntegrity);
    w.u16(20);
    w.bytes(kNoHmac, 20);
  }
  if (!w.ok()) return 0;
  // The length excludes the header: a request carrying only CHANGE-REQUEST is 20 + 8 = 28 bytes
  // with length 8.
  w.put16_at(2, static_cast<uint16_t>(w.size() - 20));
  return w.size();
}

int stunDecodeMessage(const char* buf, unsigned len, StunMessage* msg) {
  *msg = StunMessage{};
  if (buf == nullptr || len < 20 || len > 20 + 0xffffu) return 0;
  msg->msg_type = rd16(buf);
  msg->msg_length = rd16(buf + 2);
  std::memcpy(msg->id, buf + 4, 16);
  // The header length must match the datagram exactly: a 28-byte datagram needs length 8.
  if (msg->msg_length + 20u != len) return 0;
  unsigned pos = 20;
  while (pos < len) {
    // Each attribute needs a full 4-byte header, and its value must fit in what remains; pos then
    // advances by exactly alen, with no padding.
    if (len - pos < 4) return 0;
    const uint16_t type = rd16(buf + pos);
    const unsigned alen = rd16(buf + pos + 2);
    pos += 4;
    if (alen > len - pos) return 0;
    const char* v = buf + pos;
    bool ok = true;
    switch (type) {
      // Each has_ flag takes the decode result, and a false result aborts the whole message. A
      // repeated attribute overwrites the earlier value.
      case kMappedAddress: ok = msg->has_mapped_address = decode_address(v, alen, &msg->mapped_address); break;
      case kResponseAddress: ok = msg->has_response_address = decode_address(v, alen, &msg->response_address); break;
      case kSourceAddress: ok = msg->has_source_address = decode_address(v, alen, &msg->source_address); break;
      case kChangedAddress: ok = msg->has_changed_address = decode_address(v, alen, &msg->changed_address); break;
      case kReflectedFrom: ok = msg->has_reflected_from = decode_address(v, alen, &msg->reflected_from); break;
      case kXorMappedAddress:
        ok = msg->has_xor_mapped_address = decode_address(v, alen, &msg->xor_mapped_address);
        break;
      case kSecondaryAddress:
        ok = msg->has_secondary_address = decode_address(v, alen, &msg->secondary_address);
        break;
      case kChangeRequest:
        ok = msg->has_change_request = (alen == 4);
        if (ok) msg->change_request = rd32(v);
        break;
      case kUsername: ok = msg->has_username = decode_string(v, alen, &msg->username); break;
      case kPassword: ok = msg->has_password = decode_string(v, alen, &msg->password); break;
      case kServerName: ok = msg->has_server_name = decode_string(v, alen, &msg->server_name); break;
      case kMessageIntegrity:
        ok = msg->has_message_integrity = (alen == 20);
        if (ok) std::memcpy(msg->message_integrity, v, 20);
        break;
      case kErrorCode: {
        // Class 1..6, number 0..99, a reason that fits the record.
        ok = alen >= 4 && alen - 4 < sizeof(msg->error_code.reason);
        if (ok) {
          auto& e = msg->error_code;
          e.pad = rd16(v);
          // Only the low three bits hold the class; a class outside 1..6 or a number of 100 or
          // more rejects the message.
          e.error_class = static_cast<uint8_t>(v[2]) & 0x07;
          e.number = static_cast<uint8_t>(v[3]);
          ok = e.error_class >= 1 && e.error_class <= 6 && e.number < 100;
          e.size_reason = static_cast<uint16_t>(alen - 4);
          std::memcpy(e.reason, v + 4, alen - 4);
          e.reason[alen - 4] = '\0';
          msg->has_error_code = ok;
        }
        break;
      }
      case kUnknownAttribute:
        // Only lengths 0 and 4 are accepted, giving 0 or 2 attribute types.
        ok = alen == 0 || alen == 4;
        if (ok) {
          msg->has_unknown_attributes = true;
          msg->unknown_attributes.num_attributes = static_cast<uint16_t>(alen / 2);
          if (alen == 4) {
            msg->unknown_attributes.attr_type[0] = rd16(v);
            msg->unknown_attributes.attr_type[1] = rd16(v + 2);
          }
        }
        break;
      // The value length is not inspected; pos still skips alen bytes.
      case kXorOnly: msg->xor_only = true; break;
      default:
        // Comprehension-required types we do not know make the message
        // unusable; optional ones (0x8000 and up) are skipped.
        ok = type >= 0x8000;
        break;
    }
    if (!ok) return 0;
    pos += alen;
  }
  return 1;
}

void stunSendTest(int fd, const StunAddress4& dest, const StunAtrString& username, const StunAtrString& password,
                  int test_num, bool verbose, uint8_t* sent_id) {
  // Only tests 1 to 5, 10 and 11 are sent. Tests 2 and 4 ask for a change of IP, test 3 for a
  // change of port, and the others for neither.
  const bool valid = (test_num >= 1 && test_num <= 5) || test_num == 10 || test_num == 11;
  if (!valid || dest.addr == 0 || dest.port == 0) return;
  const bool change_ip = test_num == 2 || test_num == 4;
  const bool change_port = test_num == 3;
  StunMessage req;
  stunBuildReqSimple(&req, username, change_port, change_ip, static_cast<unsigned>(test_num));
  char buf[kMaxMessage];
  const unsigned len = stunEncodeMessage(req, buf, sizeof buf, password);
  udpSendMessage(fd, buf, static_cast<int>(len), dest.addr, dest.port, verbose);
  // The id is copied out whether or not the send succeeded, so the caller can still match a reply.
  if (sent_id != nullptr) std::memcpy(sent_id, req.id, 16);
  // Each send is followed by a 10 ms sleep on the clock.
  clock().sleep_ms(10);
}

bool stunTest(const StunAddress4& dest, int test_num, bool verbose, StunAddress4* src) {
  if (dest.addr == 0 || dest.port == 0) return false;
  // A src port of 0, or no src, means a random port in 16384..32767; the interface is src->addr or
  // any.
  const uint16_t port = (src != nullptr && src->port != 0) ? src->port : stunRandomPort();
  const uint32_t iface = src != nullptr ? src->addr : 0;
  const int fd = udpOpenPort(port, iface, verbose);
  if (fd < 0) return false;
  StunAtrString empty;
  uint8_t id[16];
  stunSendTest(fd, dest, empty, empty, test_num, verbose, id);

  bool answered = false;
  StunMessage resp;
  Clock& c = clock();
  // Replies are awaited for up to 3001 ms on the clock; each wait_readable call gets only the time
  // still left.
  const int64_t deadline = c.now_ms() + 3001;
  while (!answered) {
    const int64_t left = deadline - c.now_ms();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (wait_readable(&p, 1, left) <= 0) break;
    char buf[kMaxMessage];
    int len = sizeof buf;
    uint32_t from_ip = 0;
    uint16_t from_port = 0;
    // Unreadable or truncated datagrams are skipped without ending the wait.
    if (!getMessage(fd, buf, &len, &from_ip, &from_port, verbose)) continue;
    // Anything not from the server, or not carrying our id, is somebody else's.
    if (from_ip != dest.addr || from_port != dest.port) continue;
    if (stunDecodeMessage(buf, static_cast<unsigned>(len), &resp) != 1) continue;
    if (std::memcmp(resp.id, id, 16) != 0) continue;
    answered = true;
  }
  if (answered && src != nullptr) {
    // On an answer, src is overwritten with the mapped address, or with 0:0 when the reply carried
    // none.
    src->port = resp.has_mapped_address ? resp.mapped_address.ipv4.port : 0;
    src->addr = resp.has_mapped_address ? resp.mapped_address.ipv4.addr : 0;
  }
  ::close(fd);
  return answered;
}

NatType stunClassify(const NatObservation& o) {
  // No reply to test 1 means Blocked. Without a NAT, a test 2 reply means Open, else SymFirewall.
  // Behind a NAT, test 2 means Cone; a different mapping seen through the changed address means
  // Symmetric; otherwise test 3 picks Restricted over PortRestricted.
  if (!o.test1) return StunTypeBlocked;
  if (!o.behind_nat) return o.test2 ? StunTypeOpen : StunTypeSymFirewall;
  if (o.test2) return StunTypeConeNat;
  if (!o.mapped_ip_same) return StunTypeSymNat;
  return o.test3 ? StunTypeRestrictedNat : StunTypePortRestrictedNat;
}

namespace {
// Transaction ids sent for each test, so a reply counts only when it carries
// one of them in full.
struct SentIds {
  // Indexed by test number 0..11; the senders here add only tests 1, 2, 3, 10 and 11. has checks
  // the range because its test number comes from a received id byte.
  std::vector<std::array<uint8_t, 16>> ids[12];
  void add(int test, const uint8_t* id) {
    std::array<uint8_t, 16> a;
    std::memcpy(a.data(), id, 16);
    ids[test].push_back(a);
  }
  bool has(int test, const uint8_t* id) const {
    if (test < 0 || test > 11) return false;
    for (const auto& a : ids[test])
      if (std::memcmp(a.data(), id, 16) == 0) return true;
    return false;
  }
};
}  // namespace

NatType stunNatType(const StunAddress4& dest, bool verbose, bool* preserve_port, bool* hairpin, int port,
                    StunAddress4* src) {
  // Tests 1, 10 and 11 go out from fd1 and tests 2 and 3 from fd2. Outstanding tests are re-sent
  // in every round that sees no traffic.
  if (dest.addr == 0 || dest.port == 0) return StunTypeFailure;
  if (hairpin != nullptr) *hairpin = false;
  // The search works in 32-bit arithmetic and the ports are truncated to 16 bits when opened.
  uint32_t p = port != 0 ? static_cast<uint32_t>(port) : stunRandomPort();
  const uint32_t iface = src != nullptr ? src->addr : 0;

  int fd1 = -1, fd2 = -1;
  // Search a free pair (b+2, b+4), moving up by 2; give up after a full sweep.
  for (int attempts = 0; attempts < 32768; ++attempts) {
    fd1 = udpOpenPort(static_cast<uint16_t>(p + 2), iface, verbose);
    fd2 = udpOpenPort(static_cast<uint16_t>(p + 4), iface, verbose);
    if (fd1 >= 0 && fd2 >= 0) break;
    if (fd1 >= 0) ::close(fd1);
    if (fd2 >= 0) ::close(fd2);
    fd1 = fd2 = -1;
    // Moves up by 2 with 16-bit wrap: base 20000 tries 20002 and 20004, then 20004 and 20006.
    p = (p + 2) & 0xffff;
  }
  if (fd1 < 0 || fd2 < 0) return StunTypeFailure;
  // fd1's local port, compared with the mapped port to tell whether the NAT kept it.
  const uint16_t test_port = static_cast<uint16_t>(p + 2);

  NatObservation obs;
  bool t10 = false, t11 = false;
  StunAddress4 mapped, changed;
  SentIds sent;
  StunAtrString empty;
  uint8_t id[16];

  // count counts quiet rounds and is reset to 0 by the first test 1 reply, so the loop ends after
  // 7 quiet rounds following that reply, or after 7 in all if none came.
  for (int count = 0; count < 7;) {
    pollfd fds[2] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
    // A count of 0 makes the wait non-blocking, so the first round, and the round right after test
    // 1 is answered, send at once; later rounds wait 150 ms.
    const int r = wait_readable(fds, 2, count == 0 ? 0 : 150);
    if (r < 0) {
      ::close(fd1);
      ::close(fd2);
      return StunTypeFailure;
    }
    if (r == 0) {
      if (!obs.test1) {
        stunSendTest(fd1, dest, empty, empty, 1, verbose, id);
        sent.add(1, id);
      } else if (!t10 && changed.addr != 0) {
        stunSendTest(fd1, changed, empty, empty, 10, verbose, id);
        sent.add(10, id);
      }
      if (!obs.test2) {
        stunSendTest(fd2, dest, empty, empty, 2, verbose, id);
        sent.add(2, id);
      }
      if (!obs.test3) {
        stunSendTest(fd2, dest, empty, empty, 3, verbose, id);
        sent.add(3, id);
      }
      ++count;
      // Test 11 is sent to our own mapped address to see whether the NAT hairpins; it is repeated
      // each quiet round until answered.
      if (obs.test1 && !t11 && mapped.addr != 0) {
        stunSendTest(fd1, mapped, empty, empty, 11, verbose, id);
        sent.add(11, id);
      }
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLERR)) == 0) continue;
      char buf[kMaxMessage];
      int len = sizeof buf;
      StunAddress4 from;
      if (!getMessage(fds[i].fd, buf, &len, &from.addr, &from.port, verbose)) continue;
      StunMessage resp;
      if (stunDecodeMessage(buf, static_cast<unsigned>(len), &resp) != 1) continue;
      // The test number is read from id byte 0, but the reply counts only when the whole 16-byte
      // id was sent for that test.
      const int test = resp.id[0];
      if (!sent.has(test, resp.id)) continue;
      switch (test) {
        case 1:
          // Only the first test 1 reply from the server counts; it sets mapped, changed and, when
          // asked for, src and preserve_port.
          if (obs.test1 || !same(from, dest)) break;
          mapped = resp.has_mapped_address ? resp.mapped_address.ipv4 : StunAddress4{};
          if (preserve_port != nullptr) *preserve_port = mapped.port == test_port;
          changed = resp.has_changed_address ? resp.changed_address.ipv4 : StunAddress4{};
          if (src != nullptr) *src = mapped;
          count = 0;
          obs.test1 = true;
          break;
        case 2:
        case 3: {
          // The answer must come from the server's other address (test 2) or
          // its other port (test 3) once we know them, else from the server.
          bool ok;
          if (changed.addr == 0) {
            ok = false;  // cannot tell yet; the test is sent again next round
          } else if (test == 2) {
            // A test 2 reply must come from the changed IP, on either the primary or the changed
            // port.
            ok = from.addr == changed.addr && (from.port == dest.port || from.port == changed.port);
          } else {
            // A test 3 reply must come from the primary IP on the changed port.
            ok = from.addr == dest.addr && from.port == changed.port;
          }
          if (!ok) break;
          (test == 2 ? obs.test2 : obs.test3) = true;
          break;
        }
        case 10:
          if (t10 || !same(from, changed)) break;
          // same compares both address and port, so the flag holds only when the full mapping
          // matches the one from test 1.
          obs.mapped_ip_same = resp.has_mapped_address && same(resp.mapped_address.ipv4, mapped);
          t10 = true;
          break;
        case 11:
          // A reply from our own mapped address means the NAT looped the packet back.
          if (!same(from, mapped)) break;
          if (hairpin != nullptr) *hairpin = true;
          t11 = true;
          break;
        default: break;
      }
    }
  }

  // Owning the mapped address means no NAT is in between.
  if (obs.test1 && mapped.addr != 0) {
    const int probe = udpOpenPort(0, mapped.addr, false);
    obs.behind_nat = probe < 0;
    if (probe >= 0) ::close(probe);
  }
  ::close(fd1);
  ::close(fd2);
  return stunClassify(obs);
}

}  // namespace pelora::stun

using namespace pelora::stun;

extern "C" {

int Libcloud_StunGetMappedAddr(const char* local_ip, int local_port, const char* server, int server_port,
                               char* out_ip, int* out_port) {
  StunAddress4 dest;
  // A nonzero server_port overrides the port parsed from server.
  if (server == nullptr || stunParseServerName(server, &dest) != 1) return -1;
  if (server_port != 0) dest.port = static_cast<uint16_t>(server_port);
  StunAddress4 local;
  const char* li = (local_ip == nullptr || *local_ip == '\0') ? "0.0.0.0" : local_ip;
  if (stunParseServerName(li, &local) != 1) return -1;
  local.port = static_cast<uint16_t>(local_port);
  // Without a reply there is no public address: say so instead of handing
  // back the local address as if it were the public one.
  if (!stunTest(dest, 1, false, &local)) return -1;
  if (out_ip != nullptr) std::snprintf(out_ip, 16, "%s", dotted(local.addr).c_str());
  if (out_port != nullptr) *out_port = local.port;
  return 0;
}

int Libcloud_StunGetNatType(const char* server) {
  StunAddress4 dest;
  if (server == nullptr || stunParseServerName(server, &dest) != 1) return -1;
  bool preserve = false, hairpin = false;
  // Returns the NatType as an int, or -1 when server does not parse; the preserve and hairpin
  // results are dropped, and a random base port is used.
  return stunNatType(dest, false, &preserve, &hairpin, 0, nullptr);
}

int Libcloud_StunSendBinding(int fd, const char* server) {
  StunAddress4 dest;
  if (fd < 0 || server == nullptr || stunParseServerName(server, &dest) != 1) return -1;
  StunAtrString empty;
  // Sends test 1 on the caller's socket without waiting; any reply arrives on fd for the caller to
  // read.
  stunSendTest(fd, dest, empty, empty, 1, false);
  return 0;
}

int Libcloud_StunParseMappedAddr(const char* buf, int len, char* out_ip, int* out_port) {
  StunMessage m;
  const int ok = len >= 0 ? stunDecodeMessage(buf, static_cast<unsigned>(len), &m) : 0;
  const uint32_t a = m.has_mapped_address ? m.mapped_address.ipv4.addr : 0;
  if (out_ip != nullptr) std::snprintf(out_ip, 16, "%s", dotted(a).c_str());
  if (out_port != nullptr) *out_port = m.has_mapped_address ? m.mapped_address.ipv4.port : 0;
  return ok;
}

// Port 0 lets the kernel choose, on any interface.
int Libcloud_StunOpenPort(int port) { return udpOpenPort(static_cast<uint16_t>(port), 0, false); }

int Libcloud_StunRecv(int fd, char* buf, char* out_ip, int* out_port) {
  // buf must hold kMaxMessage bytes; a datagram of kMaxMessage - 1 bytes or more is rejected by
  // getMessage, and -1 is returned.
  int len = static_cast<int>(kMaxMessage);
  uint32_t ip = 0;
  uint16_t port = 0;
  if (!getMessage(fd, buf, &len, &ip, &port, false)) return -1;
  if (out_ip != nullptr) std::snprintf(out_ip, 16, "%s", dotted(ip).c_str());
  if (out_port != nullptr) *out_port = port;
  return len;
}

}  // extern "C"
