// STUN client (RFC 3489 classic binding requests) and NAT-type detection.
//
// The cloud tunnel learns the phone's public UDP address and the kind of NAT
// in front of it from a STUN server that honours CHANGE-REQUEST. Every length
// read from the wire is bounded, and a reply counts only when its whole
// transaction id is one we sent and it comes from the address it must come from.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

namespace pelora::stun {

constexpr uint16_t kDefaultPort = 3478;
constexpr size_t kMaxMessage = 2048;

// Address in host order; port 0 or address 0 means "none".
struct StunAddress4 {
  uint16_t port = 0;
  uint32_t addr = 0;
};

struct StunAtrAddress4 {
  uint8_t pad = 0;
  uint8_t family = 0;
  StunAddress4 ipv4;
};

struct StunAtrString {
  char value[256] = {};
  uint16_t size_value = 0;
};

struct StunAtrError {
  uint16_t pad = 0;
  uint8_t error_class = 0;
  uint8_t number = 0;
  char reason[256] = {};
  uint16_t size_reason = 0;
};

struct StunAtrUnknown {
  uint16_t attr_type[2] = {};
  uint16_t num_attributes = 0;
};

struct StunMessage {
  uint16_t msg_type = 0;
  uint16_t msg_length = 0;
  uint8_t id[16] = {};

  bool has_mapped_address = false;
  StunAtrAddress4 mapped_address;
  bool has_response_address = false;
  StunAtrAddress4 response_address;
  bool has_change_request = false;
  uint32_t change_request = 0;
  bool has_source_address = false;
  StunAtrAddress4 source_address;
  bool has_changed_address = false;
  StunAtrAddress4 changed_address;
  bool has_username = false;
  StunAtrString username;
  bool has_password = false;
  StunAtrString password;
  bool has_message_integrity = false;
  uint8_t message_integrity[20] = {};
  bool has_error_code = false;
  StunAtrError error_code;
  bool has_unknown_attributes = false;
  StunAtrUnknown unknown_attributes;
  bool has_reflected_from = false;
  StunAtrAddress4 reflected_from;
  bool has_xor_mapped_address = false;
  StunAtrAddress4 xor_mapped_address;
  bool xor_only = false;
  bool has_server_name = false;
  StunAtrString server_name;
  bool has_secondary_address = false;
  StunAtrAddress4 secondary_address;
};

// NAT types; the same numbers name the types in rendezvous requests.
enum NatType : int {
  StunTypeUnknown = 0,
  StunTypeFailure = 1,
  StunTypeOpen = 2,
  StunTypeBlocked = 3,
  StunTypeConeNat = 4,
  StunTypeRestrictedNat = 5,
  StunTypePortRestrictedNat = 6,
  StunTypeSymNat = 7,
  StunTypeSymFirewall = 8,
};

// UDP helpers. Sockets are plain descriptors; -1 means none.
int udpOpenPort(uint16_t port, uint32_t interface_ip, bool verbose);
bool getMessage(int fd, char* buf, int* len, uint32_t* src_ip, uint16_t* src_port, bool verbose);
bool udpSendMessage(int fd, const char* buf, int len, uint32_t dst_ip, uint16_t dst_port, bool verbose);

// "host[:port]" -> address; port must lie in 1024..65534. On failure the port
// is set to 65535 (and an unresolved host to 127.0.0.1).
int stunParseServerName(const char* text, StunAddress4* out);

// A binding request for test `test_num` with a fresh random transaction id
// whose byte 0 is the test number.
void stunBuildReqSimple(StunMessage* msg, const StunAtrString& username, bool change_port, bool change_ip,
                        unsigned test_num);
// Encoded length, or 0 when the buffer is too small.
unsigned stunEncodeMessage(const StunMessage& msg, char* buf, unsigned buf_len, const StunAtrString& password);
// 1 when `buf` holds a well-formed message; every attribute length is checked.
int stunDecodeMessage(const char* buf, unsigned len, StunMessage* msg);

// Sends test `test_num` to `dest`; when `sent_id` is given it receives the
// transaction id that went out.
void stunSendTest(int fd, const StunAddress4& dest, const StunAtrString& username, const StunAtrString& password,
                  int test_num, bool verbose, uint8_t* sent_id = nullptr);

// One binding test; `src` (optional) gives the local address/port and
// receives the reply's mapped address (zero when the reply had none).
// True when a matching reply came.
bool stunTest(const StunAddress4& dest, int test_num, bool verbose, StunAddress4* src);

// What the detection rounds observed.
struct NatObservation {
  bool test1 = false;
  bool behind_nat = true;
  bool test2 = false;
  bool mapped_ip_same = true;
  bool test3 = false;
};
// The decision table from the observations.
NatType stunClassify(const NatObservation& o);

NatType stunNatType(const StunAddress4& dest, bool verbose, bool* preserve_port, bool* hairpin, int port,
                    StunAddress4* src);

// A random port in 16384..32767.
uint16_t stunRandomPort();

// Waits up to `ms` of the process clock for any of `fds`; poll's result
// (0 on time-out, -1 with errno on error).
int wait_readable(pollfd* fds, nfds_t n, int64_t ms);

}  // namespace pelora::stun

extern "C" {
int Libcloud_StunGetMappedAddr(const char* local_ip, int local_port, const char* server, int server_port,
                               char* out_ip, int* out_port);
int Libcloud_StunGetNatType(const char* server);
int Libcloud_StunSendBinding(int fd, const char* server);
int Libcloud_StunParseMappedAddr(const char* buf, int len, char* out_ip, int* out_port);
int Libcloud_StunOpenPort(int port);
int Libcloud_StunRecv(int fd, char* buf, char* out_ip, int* out_port);
}
