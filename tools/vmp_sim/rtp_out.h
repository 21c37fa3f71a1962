// RTP as the simulated recorder sends it: H.264 pictures packed as RFC 6184
// packs them (a NAL unit alone when it fits a datagram, else in FU-A
// fragments; the marker on a picture's last packet) and G.711 u-law samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelora::vmpsim {

using RtpHeader = std::array<uint8_t, 12>;

// One RTP stream's header state.
struct RtpStream {
  uint8_t type;
  uint32_t ssrc;
  uint16_t seq;
  uint32_t base;

  // The next packet's header (its sequence number taken).
  RtpHeader header(uint32_t ts, bool marker);
};

// A stream of this payload type with a random SSRC, first sequence number
// and timestamp base, as RTP senders start.
RtpStream new_rtp_stream(uint8_t type);
// One datagram on the connected UDP socket `fd`; a receiver that is gone or
// slow loses it, as from a device.
void send_rtp(int fd, const RtpHeader& header, const uint8_t* payload, size_t size);
// One encoded picture (Annex B) with the timestamp `ts` (90 kHz).
void send_h264_picture(int fd, RtpStream& rtp, uint32_t ts, const uint8_t* annex_b, size_t size);
// A 16-bit linear sample as G.711 u-law.
uint8_t ulaw(int16_t sample);

}  // namespace pelora::vmpsim
