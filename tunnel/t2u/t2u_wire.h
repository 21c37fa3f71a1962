// Datagram layout of the tunnel: a 20-byte header, a body and a 4-byte
// trailer. Everything on the wire is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelora::t2u {

inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kTrailerSize = 4;
inline constexpr size_t kOverhead = kHeaderSize + kTrailerSize;
inline constexpr size_t kMaxBody = 1400;
inline constexpr size_t kMaxDatagram = kOverhead + kMaxBody;
inline constexpr uint16_t kVersion = 1;

enum Type : uint16_t {
  kConnectRequest = 0,
  kConnectResponse = 1,
  kClose = 2,
  kData = 4,
  kAck = 5,
  kRetransRequest = 6,
};

struct Datagram {
  uint16_t type = 0;
  uint64_t handle = 0;
  uint32_t seq = 0;
  const uint8_t* body = nullptr;
  size_t body_len = 0;
};

enum class ParseResult {
  kOk,
  kUnknown,    // too short, wrong magic or version
  kBadType,    // a type this tunnel does not speak
  kMalformed,  // known type whose length, handle or body is out of bounds
};

// Checks every field before anything uses it; `out` points into `p`.
ParseResult parse_datagram(const uint8_t* p, size_t n, Datagram& out);

// Writes a datagram into `out` (kOverhead + body_len bytes); returns its size.
size_t write_datagram(uint8_t* out, uint16_t type, uint64_t handle, uint32_t seq, const void* body,
                      size_t body_len);
std::vector<uint8_t> build_datagram(uint16_t type, uint64_t handle, uint32_t seq, const void* body,
                                    size_t body_len);
std::vector<uint8_t> build_connect_request(uint32_t handle, const char* service);
std::vector<uint8_t> build_connect_response(uint64_t handle, uint32_t result);
// An acknowledgement goes out for every data datagram: it is written into a
// caller's kAckSize bytes rather than allocated.
inline constexpr size_t kAckSize = kOverhead + 4;
void write_ack(uint8_t* out, uint64_t handle, uint32_t seq, int32_t count);
std::vector<uint8_t> build_ack(uint64_t handle, uint32_t seq, int32_t count);

uint32_t get_be32(const uint8_t* p);
void put_be32(uint8_t* p, uint32_t v);

}  // namespace pelora::t2u
