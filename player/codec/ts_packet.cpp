/*
 * Parses MPEG-TS packet headers (adaptation field, PCR), PES headers (PTS, DTS) and PAT/PMT
 * sections, keeping no state between calls. ParseHeader yields the payload offset that SectionOf
 * starts from to find a section, whose bytes then go to FirstProgramPmtPid or ForEachPmtEntry.
 * Lengths read from the data are checked against kPacketSize or the given length before the bytes
 * they cover are read.
 */
#include "player/codec/ts_packet.h"

namespace pelora::media::ts {

bool ParseHeader(const uint8_t* p, PacketHeader* out) {
  if (p == nullptr || p[0] != 0x47) return false;
  *out = PacketHeader{};
  out->payload_unit_start = (p[1] & 0x40) != 0;
  out->priority = (p[1] & 0x20) != 0;
  out->pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  out->adaptation_control = (p[3] >> 4) & 0x03;
  out->continuity = p[3] & 0x0F;
  size_t off = 4;
  // Bit 1 means an adaptation field follows; its length byte at p[4] counts the bytes after
  // itself, so the payload starts at 5 + af_len, and af_len 183 leaves no payload.
  if (out->adaptation_control & 0x02) {
    const size_t af_len = p[4];
    if (5 + af_len > kPacketSize) return false;
    if (af_len >= 1) {
      const uint8_t flags = p[5];
      out->random_access = (flags & 0x40) != 0;
      // The 33-bit PCR base spans p[6..9] and the top bit of p[10]; af_len of at least 7 keeps
      // those bytes inside the field.
      if ((flags & 0x10) && af_len >= 7) {
        out->has_pcr = true;
        out->pcr_base = (static_cast<uint64_t>(p[6]) << 25) | (static_cast<uint64_t>(p[7]) << 17) |
                        (static_cast<uint64_t>(p[8]) << 9) | (static_cast<uint64_t>(p[9]) << 1) | (p[10] >> 7);
      }
    }
    off = 5 + af_len;
  }
  // With no payload bit or no byte left, payload_offset stays at kPacketSize.
  out->has_payload = (out->adaptation_control & 0x01) != 0 && off < kPacketSize;
  out->payload_offset = out->has_payload ? off : kPacketSize;
  return true;
}

namespace {
// Each 33-bit timestamp takes 3 bits from q[0], 15 from q[1..2] and 15 from q[3..4], dropping the
// marker bit in each group.
uint64_t Timestamp(const uint8_t* q) {
  return (static_cast<uint64_t>((q[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(q[1]) << 22) |
         (static_cast<uint64_t>(q[2] >> 1) << 15) | (static_cast<uint64_t>(q[3]) << 7) | (q[4] >> 1);
}
}  // namespace

bool ParsePes(const uint8_t* p, size_t len, PesHeader* out) {
  if (p == nullptr || len < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
  *out = PesHeader{};
  out->stream_id = p[3];
  const size_t hdl = p[8];
  if (9 + hdl > len) return false;
  const uint8_t flags = p[7] >> 6;
  // The top two bits of p[7] are the PTS/DTS flags; a DTS is read only when the header holds both
  // 5-byte fields.
  if ((flags & 0x02) && hdl >= 5) {
    out->has_pts = true;
    out->pts = Timestamp(p + 9);
    if ((flags & 0x01) && hdl >= 10) {
      out->has_dts = true;
      out->dts = Timestamp(p + 14);
    }
  }
  out->data_offset = 9 + hdl;
  return true;
}

bool SectionOf(const uint8_t* pkt, const PacketHeader& h, const uint8_t** section, size_t* len) {
  if (!h.has_payload || !h.payload_unit_start) return false;
  size_t off = h.payload_offset;
  const size_t pointer = pkt[off];
  // The pointer field gives the gap before the section starts.
  off += 1 + pointer;
  if (off + 3 > kPacketSize) return false;
  const size_t section_length = ((pkt[off + 1] & 0x0F) << 8) | pkt[off + 2];
  if (section_length < 4 + 5) return false;  // fixed fields and CRC
  // Counted from the table id: 3 header bytes plus section_length minus the CRC; a 4-byte PAT body
  // gives section_length 13 and total 12.
  size_t total = 3 + section_length - 4;     // CRC excluded
  if (off + total > kPacketSize) total = kPacketSize - off;  // sections longer than a packet: what we hold
  *section = pkt + off;
  *len = total;
  return true;
}

bool FirstProgramPmtPid(const uint8_t* s, size_t len, uint16_t* pmt_pid) {
  // Entries of 4 bytes start after the 8 fixed bytes; program 0 is skipped.
  for (size_t i = 8; i + 4 <= len; i += 4) {
    const uint16_t program = static_cast<uint16_t>((s[i] << 8) | s[i + 1]);
    if (program != 0) {
      *pmt_pid = static_cast<uint16_t>(((s[i + 2] & 0x1F) << 8) | s[i + 3]);
      return true;
    }
  }
  return false;
}

bool ForEachPmtEntry(const uint8_t* s, size_t len, bool (*fn)(const PmtEntry&, void*), void* ctx) {
  if (len < 12) return false;
  // false only when the fixed fields do not fit; stopping through fn still returns true.
  const size_t info_len = ((s[10] & 0x0F) << 8) | s[11];
  size_t pos = 12 + info_len;
  while (pos + 5 <= len) {
    PmtEntry e{s[pos], static_cast<uint16_t>(((s[pos + 1] & 0x1F) << 8) | s[pos + 2])};
    const size_t es_info = ((s[pos + 3] & 0x0F) << 8) | s[pos + 4];
    if (!fn(e, ctx)) break;
    pos += 5 + es_info;
  }
  return true;
}

}  // namespace pelora::media::ts
