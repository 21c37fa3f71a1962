// Stateless MPEG-TS reading (ISO/IEC 13818-1) shared by the player's TS demux
// and the device SDK's: packet header and adaptation field, PES header, PAT
// and PMT sections. Every length is checked against the 188-byte packet.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pelora::media::ts {

constexpr size_t kPacketSize = 188;

struct PacketHeader {
  bool payload_unit_start = false;
  bool priority = false;
  uint16_t pid = 0;
  uint8_t adaptation_control = 0;  // 1 payload only, 2 adaptation only, 3 both
  uint8_t continuity = 0;
  bool has_payload = false;
  size_t payload_offset = kPacketSize;  // start of the payload in the packet
  bool has_pcr = false;
  uint64_t pcr_base = 0;  // 33 bits, 90 kHz
  bool random_access = false;
};
// false without the sync byte or with an adaptation field longer than the packet.
bool ParseHeader(const uint8_t* pkt, PacketHeader* out);

struct PesHeader {
  uint8_t stream_id = 0;
  size_t data_offset = 0;  // relative to the PES start
  bool has_pts = false, has_dts = false;
  uint64_t pts = 0, dts = 0;
};
// false without the 00 00 01 start code or with a header longer than `len`.
bool ParsePes(const uint8_t* p, size_t len, PesHeader* out);

// The PSI section that starts in this packet's payload (pointer field
// applied): pointer and length up to the section end (CRC excluded), bounded
// by the packet. false when the section does not fit.
bool SectionOf(const uint8_t* pkt, const PacketHeader& h, const uint8_t** section, size_t* len);

// PAT: PMT PID of the first program with a non-zero number (false when none).
bool FirstProgramPmtPid(const uint8_t* section, size_t len, uint16_t* pmt_pid);

struct PmtEntry {
  uint8_t stream_type;
  uint16_t pid;
};
// Calls `fn(entry, ctx)` for each elementary stream in order until it returns false.
bool ForEachPmtEntry(const uint8_t* section, size_t len, bool (*fn)(const PmtEntry&, void*), void* ctx);

}  // namespace pelora::media::ts
