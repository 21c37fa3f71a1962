/*
 * Demultiplexes 188-byte MPEG-TS packets of one program into whole frames in the caller's buffer.
 * TS_ParsePackets hands each packet to ParseOne, which learns the PMT PID from the PAT and the
 * stream PIDs and kinds from the PMT, checks continuity per class, and returns where the frame
 * bytes begin after the TS and PES headers. A frame starts with a batch whose first packet has
 * payload_unit_start set and ends with a batch whose last packet has bit 0x20 of byte 1 set. Frame
 * state lives in TS_PARSE_INFO_S across calls. The remaining functions inspect single packets or
 * raw bytes for sync, PCR and file detection.
 */
#include "player/codec/module_ts.h"

#include <atomic>
#include <string.h>

#include "player/base/player_runtime.h"
#include "player/codec/module_rtp.h"
#include "player/codec/ts_packet.h"

namespace ts = pelora::media::ts;

namespace {

// Shared by every parse record: only the first ten unknown stream types are logged, and the
// counter keeps climbing after that.
std::atomic<int> g_unknown_type_logs{0};

// Maps a PMT stream_type to a PLAYER_FRAME_ kind and a continuity class; any type not listed gives
// false, which ends the PMT walk.
bool KindOf(uint8_t stream_type, uint32_t* kind, int* cls) {
  switch (stream_type) {
    case 0x03: *kind = PLAYER_FRAME_AUDIO1; *cls = TS_CLASS_AUDIO; return true;
    case 0x0F: *kind = PLAYER_FRAME_AUDIO2; *cls = TS_CLASS_AUDIO; return true;
    case 0x1B: *kind = PLAYER_FRAME_H264; *cls = TS_CLASS_VIDEO; return true;
    case 0x24: *kind = PLAYER_FRAME_H265; *cls = TS_CLASS_VIDEO; return true;
    case 0x80: *kind = PLAYER_FRAME_G711U; *cls = TS_CLASS_AUDIO; return true;
    case 0x81: *kind = PLAYER_FRAME_G711A; *cls = TS_CLASS_AUDIO; return true;
    case 0x86: *kind = PLAYER_FRAME_AUDIO7; *cls = TS_CLASS_AUDIO; return true;
    case 0x90: *kind = PLAYER_FRAME_MJPEG; *cls = TS_CLASS_VIDEO; return true;
    case 0xA4: *kind = PLAYER_FRAME_PRIVATE; *cls = TS_CLASS_PRIVATE; return true;
    default: return false;
  }
}

// Lives for one PMT walk only, so h264_seen starts false for each PMT section.
struct PmtWalk {
  TS_PARSE_INFO_S* info;
  bool h264_seen;
};

bool OnPmtEntry(const ts::PmtEntry& e, void* ctx) {
  auto* w = static_cast<PmtWalk*>(ctx);
  uint32_t kind = 0;
  int cls = 0;
  if (!KindOf(e.stream_type, &kind, &cls)) {
    if (g_unknown_type_logs.fetch_add(1) < 10) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "unknown elementary_PID(%d)", e.stream_type);
    }
    return false;  // the first unknown type ends the PMT
  }
  TS_PARSE_INFO_S* info = w->info;
  // A later entry of the same class overwrites the earlier PID, so the last listed audio or
  // private stream wins; video does too, except that 0x90 after 0x1B is skipped.
  switch (cls) {
    case TS_CLASS_VIDEO:
      if (e.stream_type == 0x90 && w->h264_seen) break;  // H.264 listed first keeps the video slot
      if (e.stream_type == 0x1B) w->h264_seen = true;
      info->usVideoPid = e.pid;
      info->ulVideoKind = kind;
      break;
    case TS_CLASS_AUDIO:
      info->usAudioPid = e.pid;
      info->ulAudioKind = kind;
      break;
    default:
      info->usPrivatePid = e.pid;
      info->ulPrivateKind = kind;
  }
  return true;
}

void ParsePat(const unsigned char* pkt, const ts::PacketHeader& h, TS_PARSE_INFO_S* info) {
  const uint8_t* s;
  size_t n;
  uint16_t pid;
  // Only the first program's PMT PID is taken; a section whose first byte is not 0x00 leaves
  // usPmtPid as it was.
  if (ts::SectionOf(pkt, h, &s, &n) && s[0] == 0x00 && ts::FirstProgramPmtPid(s, n, &pid)) info->usPmtPid = pid;
}

void ParsePmt(const unsigned char* pkt, const ts::PacketHeader& h, TS_PARSE_INFO_S* info) {
  const uint8_t* s;
  size_t n;
  if (!ts::SectionOf(pkt, h, &s, &n) || s[0] != 0x02) return;
  PmtWalk w{info, false};
  ts::ForEachPmtEntry(s, n, &OnPmtEntry, &w);
}

// One packet: classifies it and finds its frame bytes. 0 or an error code.
uint32_t ParseOne(const unsigned char* pkt, TS_PARSE_INFO_S* info, int* cls, size_t* data_off) {
  ts::PacketHeader h;
  if (!ts::ParseHeader(pkt, &h)) return TS_ERR_NO_FRAME;
  *data_off = ts::kPacketSize;
  if (h.pid == 0) {
    *cls = TS_CLASS_PAT;
    info->iFrameAttr = 0;
    info->iPatPending = 1;
    ParsePat(pkt, h, info);
    return 0;
  }
  // Until a PAT has been parsed, usPmtPid is 0, so PMT packets are not recognised and end as
  // unknown PIDs.
  if (info->usPmtPid != 0 && h.pid == info->usPmtPid) {
    *cls = TS_CLASS_PMT;
    ParsePmt(pkt, h, info);
    return 0;
  }
  if (info->usVideoPid != 0 && h.pid == info->usVideoPid) {
    *cls = TS_CLASS_VIDEO;
  } else if (info->usAudioPid != 0 && h.pid == info->usAudioPid) {
    *cls = TS_CLASS_AUDIO;
    info->iFrameAttr = 0;
  } else if (info->usPrivatePid != 0 && h.pid == info->usPrivatePid) {
    *cls = TS_CLASS_PRIVATE;
  } else {
    return TS_ERR_UNKNOWN_PID;
  }

  // The counter only advances on packets with payload.
  if (h.has_payload) {
    TS_CONTINUITY_S& c = info->astContinuity[*cls];
    // Worked example: last 15, now 0 gives (0 + 16 - 15) % 16 = 1, which is in order; last 3, now
    // 7 gives 4, so three packets are counted lost; a repeated counter gives 0 and is counted as
    // 15.
    const uint8_t delta = static_cast<uint8_t>((h.continuity + 16 - c.ucLastCounter) % 16);
    if (delta != 1 && c.ucValid) {
      c.usLost = static_cast<uint16_t>(c.usLost + (delta == 0 ? 15 : delta - 1));
      // Clearing ucValid makes the next payload packet of this class reseed the counter instead of
      // failing again.
      c.ucValid = 0;
      return TS_ERR_NO_FRAME;
    }
    c.ucLastCounter = h.continuity;
    c.ucValid = 1;
  }
  // A file port's current-time query reads this on another thread.
  if (h.has_pcr) __atomic_store_n(&info->ullLastPcr, h.pcr_base, __ATOMIC_RELAXED);
  if (!h.has_payload) return 0;

  size_t off = h.payload_offset;
  if (h.payload_unit_start) {
    ts::PesHeader pes;
    if (!ts::ParsePes(pkt + off, ts::kPacketSize - off, &pes)) return TS_ERR_NO_FRAME;
    // Only the PES start that begins a frame sets the PTS; a later PES start within the same frame
    // keeps the first value.
    if (pes.has_pts && info->ulFrameLen == 0) info->ullPts = pes.pts;
    off += pes.data_offset;
  }
  *data_off = off;
  return 0;
}

}  // namespace

extern "C" uint32_t TS_ParsePackets(const unsigned char* data, uint32_t len, TS_PARSE_INFO_S* info) {
  if (data == nullptr || info == nullptr) return TS_ERR_NO_FRAME;
  // Trailing bytes short of a full packet are ignored; fewer than 188 bytes give 526 and change
  // nothing.
  const uint32_t count = len / TS_PACKET_SIZE;
  if (count == 0) return TS_ERR_CONTINUE;
  // Without a buffer the capacity is 0, so the first payload byte fails the size check and the
  // frame is dropped.
  const size_t cap = info->pucFrameBuf == nullptr ? 0
                     : (info->ulFrameBufSize != 0 ? info->ulFrameBufSize : TS_DEFAULT_FRAME_BUF_SIZE);

  // Only the batch's first packet is tested; its payload_unit_start restarts the frame, discards
  // bytes assembled so far, and makes it key only if a PAT came since the last frame.
  if (data[1] & 0x40) {
    info->iFrameStarted = 1;
    info->iFrameAttr = info->iPatPending ? 0 : 1;
    info->ulFrameLen = 0;
    info->ullPts = 0;
  }
  if (!info->iFrameStarted) return TS_ERR_NO_FRAME;

  int cls = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* pkt = data + static_cast<size_t>(i) * TS_PACKET_SIZE;
    size_t off = 0;
    const uint32_t rc = ParseOne(pkt, info, &cls, &off);
    if (rc != 0) {
      // The frame is lost; a PAT seen before it must not make the next frame key.
      info->iFrameStarted = 0;
      info->iPatPending = 0;
      return rc;
    }
    // Video, audio and private packets are copied; off equals 188 when a packet has nothing to
    // copy.
    if (cls >= TS_CLASS_VIDEO && off < TS_PACKET_SIZE) {
      const size_t n = TS_PACKET_SIZE - off;
      // Written as two comparisons so ulFrameLen + n cannot wrap; with cap 0x200000 and 184 bytes
      // per packet, 11397 full packets fit and the 11398th fails.
      if (n > cap || info->ulFrameLen > cap - n) {
        info->iFrameStarted = 0;
        info->ulFrameLen = 0;
        return TS_ERR_NO_FRAME;
      }
      memcpy(info->pucFrameBuf + info->ulFrameLen, pkt + off, n);
      info->ulFrameLen += static_cast<uint32_t>(n);
    }
  }

  const unsigned char* last = data + static_cast<size_t>(count - 1) * TS_PACKET_SIZE;
  if (!(last[1] & 0x20)) return TS_ERR_CONTINUE;
  // cls comes from the last packet of the batch only, so the frame type follows that packet's
  // stream.
  switch (cls) {
    case TS_CLASS_VIDEO:
      info->ulFrameType = info->ulVideoKind;
      break;
    case TS_CLASS_AUDIO:
      info->ulFrameType = info->ulAudioKind;
      info->iFrameAttr = 0;
      break;
    case TS_CLASS_PRIVATE:
      info->ulFrameType = info->ulPrivateKind;
      info->iFrameAttr = -1;
      break;
    default:
      info->iFrameStarted = 0;
      return TS_ERR_UNKNOWN_PID;
  }
  // Both are cleared so the next frame needs a fresh start, and a fresh PAT to be key.
  info->iFrameStarted = 0;
  info->iPatPending = 0;
  return 0;
}

extern "C" int TS_IsSyncByte(const unsigned char* p) { return p != nullptr && p[0] == 0x47; }
extern "C" int TS_IsFrameEnd(const unsigned char* p) { return p != nullptr && (p[1] & 0x20) != 0; }
extern "C" int TS_IsPATPacket(const unsigned char* p) {
  // The PID is 13 bits: the low five bits of byte 1 and all of byte 2.
  return p != nullptr && (((p[1] & 0x1F) << 8) | p[2]) == 0;
}

extern "C" uint32_t TS_GetPacketPCR(const unsigned char* p, uint16_t* pid, uint64_t* pcr) {
  ts::PacketHeader h;
  if (p == nullptr || pcr == nullptr || !ts::ParseHeader(p, &h)) return 1;
  // Only a packet that really carries a PCR gives one.
  if (!h.payload_unit_start || !h.has_pcr) return 1;
  if (pid != nullptr) {
    // Passing 0 locks onto this packet's PID; later calls with that PID reject packets of other
    // PIDs.
    if (*pid == 0) {
      *pid = h.pid;
    } else if (*pid != h.pid) {
      return 1;
    }
  }
  *pcr = h.pcr_base;
  return 0;
}

extern "C" uint32_t TS_FindSync(const unsigned char* data, uint32_t len, uint32_t* offset) {
  if (offset == nullptr) return 1;
  *offset = 65535;
  if (data == nullptr) return 1;
  // Byte i + 188 must lie inside the buffer, so at least 189 bytes are needed; only offsets 0 to
  // 187 are tried.
  for (uint32_t i = 0; i < TS_PACKET_SIZE && static_cast<size_t>(i) + TS_PACKET_SIZE < len; ++i) {
    if (data[i] == 0x47 && data[i + TS_PACKET_SIZE] == 0x47) {
      *offset = i;
      return 0;
    }
  }
  return 1;
}

extern "C" int TS_IsTsFile(FILE* file) {
  if (file == nullptr) return 0;
  // 375 bytes reach byte 188; n > 188 confirms that it was actually read.
  unsigned char buf[2 * TS_PACKET_SIZE - 1];
  const size_t n = fread(buf, 1, sizeof(buf), file);
  // Rewinds whether or not the check passes, so the caller reads from the start afterwards.
  rewind(file);
  return n > TS_PACKET_SIZE && buf[0] == 0x47 && buf[TS_PACKET_SIZE] == 0x47 ? 1 : 0;
}
