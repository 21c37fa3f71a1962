// The device SDK's 20-byte frame header, which every repackaging format here
// (TS muxer and demuxer, PS over RTP, the packet converters) puts in front of
// a frame or a piece of one, and the codec profiles the TS formats share.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// All multi-byte fields little-endian (the layout is the wire layout on the
// little-endian hosts this builds for; see the static_assert below).
typedef struct {
  uint32_t u32Dts;      // decoding time, 45 kHz (90 kHz >> 1); 0 when not given
  uint32_t u32Pts;      // presentation time, 45 kHz
  uint16_t u16Flags;    // SDK_FRAME_FLAG_*
  uint16_t u16PieceNo;  // 0 for a frame's first piece
  uint8_t u8Reserved;   // 1 from the PS-over-RTP side, else 0; never read
  uint8_t u8Codec;      // codec code; 16 and above: private data (code - 16)
  uint16_t u16Len;      // data bytes after the header in this piece
  uint32_t u32FrameNo;  // one more per frame (video and audio counted apart)
} SDK_FRAME_HEAD_S;

#define SDK_FRAME_HEAD_LEN 20u

#define SDK_FRAME_FLAG_AUDIO 0x0001u
#define SDK_FRAME_FLAG_FIRST 0x0002u
#define SDK_FRAME_FLAG_TYPE_MASK 0x000Cu  // 0 key frame, 1 other (<< 2)
#define SDK_FRAME_FLAG_LAST 0x0080u
#define SDK_FRAME_FLAG_USER_LOW 0x0070u   // user bits 0-2
#define SDK_FRAME_FLAG_USER_HIGH 0x1F00u  // user bits 3-7

#define SDK_FRAME_TYPE_KEY 0u
#define SDK_FRAME_TYPE_OTHER 1u

#define SDK_CODEC_PRIVATE_BASE 16u

// Result codes of the TS formats and converters.
#define SDK_PKT_OK 0u
#define SDK_PKT_ERR_PARAM 1u          // converters, PS packing: bad argument or packet
#define SDK_PKT_ERR_ARG 2u            // TS: missing pointer, bad length or index
#define SDK_PKT_ERR_SIZE 3u           // does not fit the buffer (or no memory)
#define SDK_PKT_ERR_PS_HEADER 4u      // PS: pack header followed by nothing known
#define SDK_PKT_ERR_PS_LOST 5u        // PS: waiting for a stream map, truncated PES
#define SDK_PKT_ERR_PS_TRUNCATED 7u   // PS: pack header or stream map cut short
#define SDK_PKT_ERR_TS_PACKET 6912u   // TS: malformed or unexpected packet
#define SDK_PKT_ERR_TS_BROKEN 6913u   // TS muxer: frame does not continue the stream
#define SDK_PKT_ERR_TS_CONTINUITY 6915u
#define SDK_PKT_ERR_TS_AUDIO_SIZE 6916u

}  // extern "C"

static_assert(sizeof(SDK_FRAME_HEAD_S) == SDK_FRAME_HEAD_LEN, "the frame header is 20 bytes on the wire");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "SDK_FRAME_HEAD_S is read and written in host order, which must be little-endian"
#endif

namespace pelora::devsdk::pkt {

inline unsigned FrameType(const SDK_FRAME_HEAD_S& h) { return (h.u16Flags & SDK_FRAME_FLAG_TYPE_MASK) >> 2; }
inline bool IsKey(const SDK_FRAME_HEAD_S& h) { return FrameType(h) == SDK_FRAME_TYPE_KEY; }

// The eight user bits travel as one byte: bits 8-12 of the flags in its top
// five bits, bits 4-6 in its low three.
inline uint8_t UserByte(uint16_t flags) {
  return static_cast<uint8_t>(((flags & SDK_FRAME_FLAG_USER_HIGH) >> 5) | ((flags & SDK_FRAME_FLAG_USER_LOW) >> 4));
}
inline uint16_t UserFlags(uint8_t b) {
  return static_cast<uint16_t>(((b & 0xF8u) << 5) | ((b & 0x07u) << 4));
}

struct CodecProfile {
  uint16_t video_pid, audio_pid, pmt_pid;
  uint8_t video_stream_type, audio_stream_type;
  uint8_t video_codec, audio_codec;
};
// Indexed 1 to 4; index 0 means no such stream.
inline constexpr CodecProfile kProfiles[5] = {
    {0, 0, 0, 0, 0, 0, 0},
    {0x045, 0x044, 0x042, 0x02, 0x81, 4, 0},
    {0x100, 0x101, 0x0FF, 0x10, 0x80, 5, 1},
    {0x065, 0x064, 0x062, 0x1B, 0x82, 14, 2},
    {0x085, 0x084, 0x082, 0x90, 0x03, 7, 3},
};
inline constexpr unsigned kProfileCount = 4;

constexpr uint8_t kCodecH264 = 14;
constexpr uint8_t kCodecMpeg4 = 13;

// ISO/IEC 13818-1 Annex A: polynomial 0x04C11DB7, all ones at the start, no
// final inversion.
uint32_t Crc32Mpeg(const uint8_t* p, size_t n);

// The 5-byte PTS/DTS field of a PES header with its 4-bit prefix.
void PutTimestamp(uint8_t* q, uint8_t prefix, uint64_t t90k);

inline uint64_t HeadTime90k(uint32_t t45k) { return (static_cast<uint64_t>(t45k) << 1) & ((1ull << 33) - 1); }

}  // namespace pelora::devsdk::pkt
