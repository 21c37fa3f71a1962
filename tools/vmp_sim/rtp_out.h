// RTP as the simulated recorder sends it: H.264 pictures packed as RFC 6184
// packs them (a NAL unit alone when it fits a datagram, else in FU-A
// fragments; the marker on a picture's last packet) and G.711 u-law samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelora::vmpsim {

// One RTP stream's header state.
struct RtpStream {
  uint8_t type;
  uint32_t ssrc;
  uint16_t seq;
  uint32_t base;

  std::vector<uint8_t> header(uint32_t ts, bool marker) {
    std::vector<uint8_t> h(12);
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
};

// A stream of this payload type with a random SSRC, first sequence number
// and timestamp base, as RTP senders start.
RtpStream new_rtp_stream(uint8_t type);
// One datagram on the connected UDP socket `fd`; a receiver that is gone or
// slow loses it, as from a device.
void send_rtp(int fd, const std::vector<uint8_t>& header, const uint8_t* payload, size_t size);
// One encoded picture (Annex B) with the timestamp `ts` (90 kHz).
void send_h264_picture(int fd, RtpStream& rtp, uint32_t ts, const uint8_t* annex_b, size_t size);
// A 16-bit linear sample as G.711 u-law.
uint8_t ulaw(int16_t sample);

}  // namespace pelora::vmpsim
