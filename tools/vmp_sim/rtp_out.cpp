#include "tools/vmp_sim/rtp_out.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace pelora::vmpsim {

namespace {

constexpr size_t kMaxPayload = 1460;  // what ffmpeg's RTP muxer puts in one datagram

// The header, a few bytes of its own (a fragment's two-byte head) and the
// payload gathered into one datagram, without copying the payload.
void send_parts(int fd, const RtpHeader& header, const uint8_t* head, size_t head_size, const uint8_t* payload,
                size_t size) {
  iovec parts[3] = {{const_cast<uint8_t*>(header.data()), header.size()},
                    {const_cast<uint8_t*>(head), head_size},
                    {const_cast<uint8_t*>(payload), size}};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = 3;
  (void)::sendmsg(fd, &m, MSG_NOSIGNAL);
}

// Splits an Annex B buffer into its NAL units (without start codes).
std::vector<std::pair<const uint8_t*, size_t>> nal_units(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, size_t>> units;
  size_t i = 0;
  size_t start = SIZE_MAX;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;  // the zero of a four-byte start code
        if (end > start) units.emplace_back(data + start, end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < size) units.emplace_back(data + start, size - start);
  return units;
}

}  // namespace

RtpHeader RtpStream::header(uint32_t ts, bool marker) {
  RtpHeader h{};
  h[0] = 0x80;
  h[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | type);
  h[2] = static_cast<uint8_t>(seq >> 8);
  h[3] = static_cast<uint8_t>(seq);
  ++seq;
  const uint32_t t = base + ts;
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(t >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return h;
}

RtpStream new_rtp_stream(uint8_t type) {
  std::random_device rd;
  return {type, static_cast<uint32_t>(rd()), static_cast<uint16_t>(rd()), static_cast<uint32_t>(rd())};
}

void send_rtp(int fd, const RtpHeader& header, const uint8_t* payload, size_t size) {
  send_parts(fd, header, nullptr, 0, payload, size);
}

// RFC 6184 non-interleaved mode: a NAL unit that fits goes alone, a larger
// one in FU-A fragments; the marker ends the picture.
void send_h264_picture(int fd, RtpStream& rtp, uint32_t ts, const uint8_t* annex_b, size_t size) {
  const auto units = nal_units(annex_b, size);
  for (size_t u = 0; u < units.size(); ++u) {
    const auto [nal, len] = units[u];
    const bool last_unit = u + 1 == units.size();
    if (len <= kMaxPayload) {
      send_rtp(fd, rtp.header(ts, last_unit), nal, len);
      continue;
    }
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
    const uint8_t type = nal[0] & 0x1F;
    size_t at = 1;
    while (at < len) {
      const size_t piece = std::min(kMaxPayload - 2, len - at);
      const bool first = at == 1;
      const bool end = at + piece == len;
      const uint8_t head[2] = {indicator, static_cast<uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
      send_parts(fd, rtp.header(ts, last_unit && end), head, sizeof head, nal + at, piece);
      at += piece;
    }
  }
}

uint8_t ulaw(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int pcm = sample;
  const int sign = pcm < 0 ? 0x80 : 0;
  if (pcm < 0) pcm = -pcm;
  if (pcm > kClip) pcm = kClip;
  pcm += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (pcm >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

}  // namespace pelora::vmpsim
