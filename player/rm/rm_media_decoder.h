// RTP in, decoded pictures and PCM out, with the player's own frame assembly
// and codec wrappers: what a play port does with the client's media.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "player/codec/g711.h"
#include "player/codec/h264_dec.h"
#include "player/codec/module_rtp.h"

namespace rmtest {

class MediaDecoder {
 public:
  MediaDecoder() : vbuf_(RTP_VIDEO_FRAME_BUF_SIZE), obuf_(RTP_OTHER_FRAME_BUF_SIZE), h264_(dec_h264_init(1)) {
    video_.pucFrameBuf = vbuf_.data();
    other_.pucFrameBuf = obuf_.data();
  }
  ~MediaDecoder() {
    if (h264_) dec_h264_destroy(h264_);
  }
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  // One RTP packet (one thread at a time).
  void feed(const uint8_t* p, uint32_t len) {
    if (RTP_SpellFrame(p, len, &video_, &other_) != 0) return;
    RTP_STREAM_INFO_S* s = (video_.ulFrameLen != 0 && other_.ulFrameLen == 0) ? &video_ : &other_;
    if (s->ulFrameType == PLAYER_FRAME_H264 && h264_) {
      H264_DEC_IO_S io{};
      io.pucData = s->pucFrameBuf;
      io.uiLen = s->ulFrameLen;
      H264_PICTURE_S pic{};
      if (dec_h264_main(h264_, &io, &pic) >= 0 && io.iPicState == 1) {
        if (pictures == 0)
          first_picture_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        width = io.iWidth;
        height = io.iHeight;
        // A moving test pattern: the luma plane is not flat.
        const unsigned char* y = pic.apucPlane[0];
        int lo = 255, hi = 0;
        for (int r = 0; r < io.iHeight; r += 5)
          for (int c = 0; c < io.iWidth; c += 5) {
            lo = std::min<int>(lo, y[c + r * pic.aiStride[0]]);
            hi = std::max<int>(hi, y[c + r * pic.aiStride[0]]);
          }
        if (hi - lo > 32) ++textured;
        ++pictures;
      }
    } else if (s->ulFrameType == PLAYER_FRAME_G711U) {
      pcm_.assign(s->ulFrameLen, 0);
      uint32_t out_len = 0;
      if (G711Decoder(s->pucFrameBuf, static_cast<int>(s->ulFrameLen), pcm_.data(), &out_len, 1) == 0) {
        pcm_bytes += out_len;
        for (short v : pcm_) peak = std::max<int>(peak, std::abs(v));
      }
    }
    s->ulFrameLen = 0;
  }

  std::atomic<int> pictures{0}, textured{0}, width{0}, height{0}, peak{0};
  std::atomic<uint64_t> pcm_bytes{0};
  std::atomic<int64_t> first_picture_ns{0};

 private:
  std::vector<unsigned char> vbuf_, obuf_;
  std::vector<short> pcm_;  // one frame's samples, reused from frame to frame
  RTP_STREAM_INFO_S video_{}, other_{};
  H264_DEC_HANDLE_S* h264_;
};

}  // namespace rmtest
