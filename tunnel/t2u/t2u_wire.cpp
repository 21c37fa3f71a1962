/*
 * Encodes and decodes tunnel datagrams. parse_datagram checks the magic, version and each type's
 * body length, then fills a Datagram whose body points into the caller's buffer. write_datagram
 * lays out the header, body and a zeroed trailer into caller memory, and the build_* helpers size
 * a vector and fill it through it. Every multi-byte field goes through the big-endian get/put
 * helpers.
 */
#include "tunnel/t2u/t2u_wire.h"

#include <cstring>

namespace pelora::t2u {

namespace {
const uint8_t kMagic[4] = {'T', '2', 'U', '.'};

uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint64_t get_be64(const uint8_t* p) {
  return (static_cast<uint64_t>(get_be32(p)) << 32) | get_be32(p + 4);
}

void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
}  // namespace

uint32_t get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

ParseResult parse_datagram(const uint8_t* p, size_t n, Datagram& out) {
  // A datagram that is too short is kUnknown; one longer than kMaxDatagram (1424 bytes) is
  // kMalformed.
  if (p == nullptr || n < kOverhead || n > kMaxDatagram) {
    return n > kMaxDatagram ? ParseResult::kMalformed : ParseResult::kUnknown;
  }
  if (std::memcmp(p, kMagic, 4) != 0 || get_be16(p + 4) != kVersion) return ParseResult::kUnknown;
  out.type = get_be16(p + 6);
  out.handle = get_be64(p + 8);
  out.seq = get_be32(p + 16);
  out.body = p + kHeaderSize;
  // The body excludes both the header and the 4-byte trailer, so n = 30 gives body_len 6.
  out.body_len = n - kOverhead;
  const uint32_t low = static_cast<uint32_t>(out.handle);
  switch (out.type) {
    case kConnectRequest: {
      // The name and its NUL, nothing after it; the requester names itself
      // by a non-zero 32-bit value.
      if (out.body_len < 2 || (out.handle >> 32) != 0 || low == 0) return ParseResult::kMalformed;
      const void* nul = std::memchr(out.body, 0, out.body_len);
      // memchr finds the first NUL, which must be the final byte: "echo\0" passes, while
      // "ec\0ho\0" fails because its first NUL is not the last byte.
      if (nul != out.body + out.body_len - 1) return ParseResult::kMalformed;
      return ParseResult::kOk;
    }
    case kConnectResponse:
      // The body is the 4-byte result, and the handle's low half must be non-zero.
      return out.body_len == 4 && low != 0 ? ParseResult::kOk : ParseResult::kMalformed;
    case kClose:
    case kRetransRequest:
      return out.body_len == 0 ? ParseResult::kOk : ParseResult::kMalformed;
    case kData:
      return out.body_len >= 1 && out.body_len <= kMaxBody ? ParseResult::kOk : ParseResult::kMalformed;
    case kAck:
      return out.body_len == 4 ? ParseResult::kOk : ParseResult::kMalformed;
    default:
      return ParseResult::kBadType;
  }
}

size_t write_datagram(uint8_t* out, uint16_t type, uint64_t handle, uint32_t seq, const void* body,
                      size_t body_len) {
  std::memcpy(out, kMagic, 4);
  put_be16(out + 4, kVersion);
  put_be16(out + 6, type);
  // The handle is written as two big-endian halves at offsets 8 and 12, matching get_be64's read
  // at offset 8.
  put_be32(out + 8, static_cast<uint32_t>(handle >> 32));
  put_be32(out + 12, static_cast<uint32_t>(handle));
  put_be32(out + 16, seq);
  if (body_len) std::memcpy(out + kHeaderSize, body, body_len);
  // The trailer is always zeroed; parse_datagram never reads it.
  std::memset(out + kHeaderSize + body_len, 0, kTrailerSize);
  return kOverhead + body_len;
}

std::vector<uint8_t> build_datagram(uint16_t type, uint64_t handle, uint32_t seq, const void* body,
                                    size_t body_len) {
  std::vector<uint8_t> d(kOverhead + body_len);
  write_datagram(d.data(), type, handle, seq, body, body_len);
  return d;
}

std::vector<uint8_t> build_connect_request(uint32_t handle, const char* service) {
  // The strlen + 1 keeps the NUL that parse_datagram requires as the body's last byte, and the
  // 32-bit handle leaves the upper half zero, as parse_datagram demands.
  return build_datagram(kConnectRequest, handle, 0, service, std::strlen(service) + 1);
}

std::vector<uint8_t> build_connect_response(uint64_t handle, uint32_t result) {
  uint8_t b[4];
  put_be32(b, result);
  return build_datagram(kConnectResponse, handle, 0, b, 4);
}

void write_ack(uint8_t* out, uint64_t handle, uint32_t seq, int32_t count) {
  uint8_t b[4];
  // A negative count travels as its two's-complement bit pattern.
  put_be32(b, static_cast<uint32_t>(count));
  write_datagram(out, kAck, handle, seq, b, 4);
}

std::vector<uint8_t> build_ack(uint64_t handle, uint32_t seq, int32_t count) {
  // kAckSize is exactly kOverhead + 4, the size write_datagram produces for the 4-byte body.
  std::vector<uint8_t> d(kAckSize);
  write_ack(d.data(), handle, seq, count);
  return d;
}

}  // namespace pelora::t2u
