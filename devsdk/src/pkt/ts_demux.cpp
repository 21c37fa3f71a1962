/*
 * Turns buffers of 188-byte transport packets into SDK frames. Each packet is classified by PID:
 * the PAT and PMT fill in the PIDs and codecs, and the elementary-stream bytes after any PES
 * header are appended behind a reserved header slot. Video is assembled in the caller's buffer or
 * in the internal video_buf. Its continuity counter is checked across calls, and the frame is
 * handed out when a packet with the priority bit arrives or the buffer is nearly full. Audio is
 * collected per call in audio_buf. TS_DemuxCreate must come first, and the pointer handed out
 * refers to demuxer storage or the caller's buffer.
 */
#include "devsdk/src/pkt/ts_demux.h"

#include <string.h>

#include <new>

#include "player/codec/ts_packet.h"

namespace ts = pelora::media::ts;
namespace pkt = pelora::devsdk::pkt;

namespace {

constexpr uint32_t kFrameBuf = SDK_FRAME_HEAD_LEN + 8192;  // 8,212
// The header's length field is 16 bits: a piece never holds more.
constexpr uint32_t kMaxPiece = SDK_FRAME_HEAD_LEN + 0xFFFF;
// Outside the 0..15 continuity range, so it marks a stream whose next counter is not known.
constexpr uint8_t kUnsynced = 255;

enum class Kind { kPat, kPmt, kVideo, kAudio };

// data and len point into the caller's input, past the header, the adaptation field and any PES
// header. has_pes tells whether pes was filled.
struct Packet {
  Kind kind;
  ts::PacketHeader h;
  const uint8_t* data;  // elementary stream bytes of this packet
  size_t len;
  bool has_pes = false;
  ts::PesHeader pes;
};

}  // namespace

// video_fill and audio_fill count the header slot at the start of each buffer, so
// SDK_FRAME_HEAD_LEN means no data yet. The header is copied into that slot only when a frame is
// handed out. video_frame_no counts from 1, audio_frame_no from 0.
struct TS_DEMUX_S {
  uint8_t video_cc = kUnsynced;
  uint8_t audio_cc = kUnsynced;
  bool pat_seen = false;
  // Set by a PAT so that the next video packet's counter is taken as the new expected value.
  bool resync_video_cc = false;
  uint8_t private_byte = 0;  // last transport private data byte on the PCR PID
  uint8_t video_codec = 0, audio_codec = 0;
  uint32_t video_frame_no = 0, audio_frame_no = 0;
  uint16_t pmt_pid = 0, pcr_pid = 0, video_pid = 0, audio_pid = 0;

  SDK_FRAME_HEAD_S video_head{};
  uint32_t video_fill = SDK_FRAME_HEAD_LEN;  // SDK_FRAME_HEAD_LEN = empty
  uint8_t video_buf[kFrameBuf];
  uint8_t* out = nullptr;  // where the video frame is assembled
  uint32_t out_cap = 0;

  SDK_FRAME_HEAD_S audio_head{};
  uint32_t audio_fill = SDK_FRAME_HEAD_LEN;
  uint8_t audio_buf[kFrameBuf];
};

namespace {

bool VideoCodecOf(uint8_t stream_type, uint8_t* codec) {
  // Index 0 is skipped, and the first profile whose stream type matches gives the codec.
  for (unsigned i = 1; i <= pkt::kProfileCount; ++i) {
    if (pkt::kProfiles[i].video_stream_type == stream_type) {
      *codec = pkt::kProfiles[i].video_codec;
      return true;
    }
  }
  return false;
}

bool AudioCodecOf(uint8_t stream_type, uint8_t* codec) {
  for (unsigned i = 1; i <= pkt::kProfileCount; ++i) {
    if (pkt::kProfiles[i].audio_stream_type == stream_type) {
      *codec = pkt::kProfiles[i].audio_codec;
      return true;
    }
  }
  return false;
}

bool OnPmtEntry(const ts::PmtEntry& e, void* ctx) {
  auto* d = static_cast<TS_DEMUX_S*>(ctx);
  uint8_t codec;
  // Entries that match neither a video nor an audio profile change nothing. A later matching entry
  // replaces the PID set by an earlier one.
  if (VideoCodecOf(e.stream_type, &codec)) {
    d->video_pid = e.pid;
    d->video_codec = codec;
  } else if (AudioCodecOf(e.stream_type, &codec)) {
    d->audio_pid = e.pid;
    d->audio_codec = codec;
  }
  return true;
}

uint32_t ParsePat(TS_DEMUX_S* d, const uint8_t* p, const ts::PacketHeader& h) {
  const uint8_t* s;
  size_t n;
  uint16_t pid;
  // The section must have table id 0x00 and name a first program; only that program's PMT PID is
  // kept.
  if (!ts::SectionOf(p, h, &s, &n) || s[0] != 0x00 || !ts::FirstProgramPmtPid(s, n, &pid)) {
    return SDK_PKT_ERR_TS_PACKET;
  }
  d->pmt_pid = pid;
  return SDK_PKT_OK;
}

uint32_t ParsePmt(TS_DEMUX_S* d, const uint8_t* p, const ts::PacketHeader& h) {
  const uint8_t* s;
  size_t n;
  // n < 12 guards the read of bytes 8 and 9, which hold the PCR PID.
  if (!ts::SectionOf(p, h, &s, &n) || s[0] != 0x02 || n < 12) return SDK_PKT_ERR_TS_PACKET;
  d->pcr_pid = static_cast<uint16_t>(((s[8] & 0x1F) << 8) | s[9]);
  ts::ForEachPmtEntry(s, n, &OnPmtEntry, d);
  // The PCR must run on the video or audio PID known after this PMT, else the packet is refused.
  if (d->pcr_pid != d->video_pid && d->pcr_pid != d->audio_pid) return SDK_PKT_ERR_TS_PACKET;
  return SDK_PKT_OK;
}

// The transport private data byte of an adaptation field, when it has one.
void ReadPrivateByte(TS_DEMUX_S* d, const uint8_t* p) {
  const size_t af_end = 5 + static_cast<size_t>(p[4]);  // bounded by ParseHeader
  const uint8_t flags = p[5];
  size_t off = 6;
  if (flags & 0x10) off += 6;  // PCR
  if (flags & 0x08) off += 6;  // OPCR
  if (flags & 0x04) off += 1;  // splice countdown
  // Flag 0x02 marks private data. The byte at off is its length, and only the first data byte is
  // kept, provided it lies inside the field.
  if ((flags & 0x02) && off + 1 < af_end && p[off] >= 1) d->private_byte = p[off + 1];
}

uint32_t ParsePacket(TS_DEMUX_S* d, const uint8_t* p, Packet* out) {
  if (!ts::ParseHeader(p, &out->h)) return SDK_PKT_ERR_TS_PACKET;  // no sync byte, or the field runs past
  const ts::PacketHeader& h = out->h;
  // A packet on a PID not yet learned from PAT or PMT is an error, so video that arrives before
  // its PMT fails the whole call.
  if (h.pid == 0) {
    out->kind = Kind::kPat;
  } else if (h.pid == d->pmt_pid) {
    out->kind = Kind::kPmt;
  } else if (h.pid == d->video_pid && d->video_pid != 0) {
    out->kind = Kind::kVideo;
  } else if (h.pid == d->audio_pid && d->audio_pid != 0) {
    out->kind = Kind::kAudio;
  } else {
    return SDK_PKT_ERR_TS_PACKET;
  }
  // Packets without payload (control 0 or 2) are refused. With control 3 the field must be at
  // least one byte long, and the private byte is read only on the PCR PID.
  if (h.adaptation_control == 0 || h.adaptation_control == 2) return SDK_PKT_ERR_TS_PACKET;
  if (h.adaptation_control == 3) {
    if (p[4] < 1) return SDK_PKT_ERR_TS_PACKET;
    if (h.pid == d->pcr_pid) ReadPrivateByte(d, p);
  }
  if (out->kind == Kind::kPat) return ParsePat(d, p, h);
  if (out->kind == Kind::kPmt) return ParsePmt(d, p, h);

  out->data = p + h.payload_offset;
  // The payload runs to the end of the packet, so stuffing is expected in the adaptation field
  // rather than here.
  out->len = ts::kPacketSize - h.payload_offset;
  out->has_pes = false;
  if (h.payload_unit_start) {
    // A PES start without a PTS is refused. The PES header is then stripped from data.
    if (!ts::ParsePes(out->data, out->len, &out->pes) || !out->pes.has_pts) return SDK_PKT_ERR_TS_PACKET;
    out->has_pes = true;
    out->data += out->pes.data_offset;
    out->len -= out->pes.data_offset;
  }
  return SDK_PKT_OK;
}

void SetTimes(SDK_FRAME_HEAD_S* head, const ts::PesHeader& pes, bool need_dts) {
  // The 90 kHz PES values are halved into the 32-bit header fields: a PTS of 180,000 becomes
  // 90,000. Video needs both PTS and DTS, else both become 0. Audio with only a PTS uses it for
  // the DTS too.
  if (pes.has_pts && (pes.has_dts || !need_dts)) {
    head->u32Pts = static_cast<uint32_t>(pes.pts >> 1);
    head->u32Dts = static_cast<uint32_t>((pes.has_dts ? pes.dts : pes.pts) >> 1);
  } else {
    head->u32Pts = head->u32Dts = 0;
  }
}

void HandOutVideo(TS_DEMUX_S* d, uint8_t** frame, uint32_t* len) {
  // A new frame sets u16PieceNo to 0xFFFF, so its first handed-out piece wraps to 0 and later
  // pieces count 1, 2, and so on.
  d->video_head.u16PieceNo++;
  d->video_head.u16Len = static_cast<uint16_t>(d->video_fill - SDK_FRAME_HEAD_LEN);
  memcpy(d->out, &d->video_head, SDK_FRAME_HEAD_LEN);
  *frame = d->out;
  *len = d->video_fill;
  // The fill is reset but the head keeps its frame number and flags, so the next piece of the same
  // frame starts empty in the same buffer.
  d->video_fill = SDK_FRAME_HEAD_LEN;
}

}  // namespace

extern "C" {

uint32_t TS_DemuxCreate(TS_DEMUX_S** ppDemux) {
  if (ppDemux == nullptr) return SDK_PKT_ERR_ARG;
  *ppDemux = new (std::nothrow) TS_DEMUX_S;
  return *ppDemux == nullptr ? SDK_PKT_ERR_SIZE : SDK_PKT_OK;
}

void TS_DemuxDestroy(TS_DEMUX_S* pDemux) { delete pDemux; }

uint32_t TS_DemuxPackets(TS_DEMUX_S* d, const uint8_t* pData, uint32_t u32Len, uint8_t** ppFrame,
                         uint32_t* pu32Len) {
  if (d == nullptr || ppFrame == nullptr || pu32Len == nullptr) return SDK_PKT_ERR_ARG;
  // The caller's buffer and its capacity are read before being cleared. After that, every return
  // leaves NULL and 0 unless a frame is handed out.
  uint8_t* const caller_buf = *ppFrame;
  const uint32_t caller_cap = *pu32Len;
  *ppFrame = nullptr;
  *pu32Len = 0;
  if (pData == nullptr || u32Len % ts::kPacketSize != 0) return SDK_PKT_ERR_ARG;

  uint8_t* out = d->video_buf;
  uint32_t cap = kFrameBuf;
  // A capacity of at least kFrameBuf selects the caller's buffer. It is capped at kMaxPiece so the
  // 16-bit length holds: 100,000 bytes are used as 65,555.
  if (caller_buf != nullptr && caller_cap > kFrameBuf - 1) {
    out = caller_buf;
    cap = caller_cap < kMaxPiece ? caller_cap : kMaxPiece;
  }
  // A frame in progress lives in the buffer it was started in: another
  // buffer (or the internal one) starts empty.
  if (out != d->out || out == d->video_buf) d->video_fill = SDK_FRAME_HEAD_LEN;
  d->out = out;
  d->out_cap = cap;

  // With nothing buffered, first and last from the previous piece are cleared, so a continuation
  // piece carries neither unless a priority packet sets last.
  if (d->video_fill == SDK_FRAME_HEAD_LEN) d->video_head.u16Flags &= ~(SDK_FRAME_FLAG_FIRST | SDK_FRAME_FLAG_LAST);

  const size_t count = u32Len / ts::kPacketSize;
  // Audio is collected per call. The call's first audio packet must start a PES, and the frame is
  // finished only on the call's last packet.
  bool audio_started = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = pData + i * ts::kPacketSize;
    const bool last_packet = i + 1 == count;
    Packet pk;
    const uint32_t rc = ParsePacket(d, p, &pk);
    if (rc != SDK_PKT_OK) return rc;
    switch (pk.kind) {
      case Kind::kPat:
        // A PAT marks the next video frame as key and lets the video continuity counter restart.
        d->pat_seen = true;
        d->resync_video_cc = true;
        break;
      case Kind::kPmt:
        break;
      case Kind::kVideo: {
        if (d->resync_video_cc) {
          d->video_cc = pk.h.continuity;
          d->resync_video_cc = false;
        }
        // After a break the counter stays unsynced until the next PAT, so every video packet until
        // then fails.
        if (d->video_cc == kUnsynced) return SDK_PKT_ERR_TS_CONTINUITY;
        if (pk.h.continuity != d->video_cc) {
          d->video_cc = kUnsynced;
          return SDK_PKT_ERR_TS_CONTINUITY;
        }
        d->video_cc = (d->video_cc + 1) & 0x0F;
        SDK_FRAME_HEAD_S& head = d->video_head;
        if (pk.h.payload_unit_start) {
          // A new PES drops whatever was buffered for a frame that never saw its priority bit.
          d->video_fill = SDK_FRAME_HEAD_LEN;
          head.u16Flags = static_cast<uint16_t>(SDK_FRAME_FLAG_FIRST |
                                                ((d->pat_seen ? SDK_FRAME_TYPE_KEY : SDK_FRAME_TYPE_OTHER) << 2) |
                                                pkt::UserFlags(d->private_byte));
          // Cleared here, so only the first frame after a PAT is marked key.
          d->pat_seen = false;
          head.u16PieceNo = 0xFFFF;
          head.u8Reserved = 0;
          head.u8Codec = d->video_codec;
          head.u32FrameNo = ++d->video_frame_no;
          SetTimes(&head, pk.pes, true);
        }
        // out_cap - video_fill is the room left. Overflowing returns SIZE and hands out nothing.
        if (pk.len > d->out_cap - d->video_fill) return SDK_PKT_ERR_SIZE;
        memcpy(d->out + d->video_fill, pk.data, pk.len);
        d->video_fill += static_cast<uint32_t>(pk.len);
        if (pk.h.priority) head.u16Flags |= SDK_FRAME_FLAG_LAST;
        // A piece is also handed out, without the last flag, when the call's last packet leaves
        // less than kFrameBuf of room. The internal buffer always qualifies. A caller buffer
        // capped at 65,555 bytes keeps collecting until more than 57,343 bytes are filled.
        if (pk.h.priority || (last_packet && d->out_cap - d->video_fill < kFrameBuf)) {
          HandOutVideo(d, ppFrame, pu32Len);
          return SDK_PKT_OK;  // one frame per buffer: the rest is not looked at
        }
        break;
      }
      case Kind::kAudio: {
        SDK_FRAME_HEAD_S& head = d->audio_head;
        // A call whose first audio packet starts no PES is refused.
        if (!audio_started) {
          if (!pk.h.payload_unit_start) return SDK_PKT_ERR_TS_PACKET;
          audio_started = true;
          d->audio_fill = SDK_FRAME_HEAD_LEN;
          head = SDK_FRAME_HEAD_S{};
          head.u16Flags = SDK_FRAME_FLAG_AUDIO | SDK_FRAME_FLAG_FIRST | SDK_FRAME_FLAG_LAST | pkt::UserFlags(1);
          head.u8Codec = d->audio_codec;
          // The number advances only when the frame is handed out.
          head.u32FrameNo = d->audio_frame_no;
          SetTimes(&head, pk.pes, false);
          // The audio counter is seeded from each call's first audio packet, so gaps between calls
          // are not checked.
          d->audio_cc = pk.h.continuity;
        }
        if (pk.h.continuity != d->audio_cc) return SDK_PKT_ERR_TS_CONTINUITY;
        d->audio_cc = (d->audio_cc + 1) & 0x0F;
        // Audio that overflows the 8,192-byte data area fails the whole call with its own error.
        if (pk.len > kFrameBuf - d->audio_fill) return SDK_PKT_ERR_TS_AUDIO_SIZE;
        memcpy(d->audio_buf + d->audio_fill, pk.data, pk.len);
        d->audio_fill += static_cast<uint32_t>(pk.len);
        // When the call's last packet is not audio, the collected audio is not returned, and the
        // next call's first audio packet discards it.
        if (last_packet) {
          d->audio_frame_no++;
          head.u16Len = static_cast<uint16_t>(d->audio_fill - SDK_FRAME_HEAD_LEN);
          memcpy(d->audio_buf, &head, SDK_FRAME_HEAD_LEN);
          *ppFrame = d->audio_buf;
          *pu32Len = d->audio_fill;
        }
        break;
      }
    }
  }
  return SDK_PKT_OK;
}

uint32_t TS_DemuxFlush(TS_DEMUX_S* d, uint8_t** ppFrame, uint32_t* pu32Len) {
  if (d == nullptr || ppFrame == nullptr || pu32Len == nullptr) return SDK_PKT_ERR_ARG;
  *ppFrame = nullptr;
  *pu32Len = 0;
  // Only data beyond the header slot is handed out. The flushed piece has no last flag, because a
  // priority packet hands its frame out at once.
  if (d->out != nullptr && d->video_fill > SDK_FRAME_HEAD_LEN) HandOutVideo(d, ppFrame, pu32Len);
  return SDK_PKT_OK;
}

}  // extern "C"
