// Test helpers for whole play ports: a sink that collects what the four
// data callbacks deliver, and media made by ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "player/codec/codec_test_util.h"
#include "player/core/player_sdk_func.h"

namespace port_test {

using codec_test::Bytes;

// One delivery of the parse-video callback: a copy of the frame bytes together with the frame
// attribute, video format and timestamp the port reported.
struct Parsed {
  Bytes data;
  uint32_t attr = 0;
  uint32_t format = 0;
  uint64_t ts = 0;
};

// One decoded picture: its size, its Y plane packed to exactly width*height bytes, and whether the
// chroma planes looked usable.
struct Pic {
  uint32_t width = 0, height = 0;
  Bytes y;
  bool planes_ok = false;  // U and V present with sane line sizes
};

// Everything a port hands to its callbacks.
class Sink {
 public:
  // Registers the chosen callbacks with `this` as the user pointer, so the Sink must outlive every
  // callback of the port. Each setter is expected to return 1. Only the decoded-video callback
  // takes a caller-chosen continue value (`video_cont`); the other two are registered with 1.
  void attach(SN_PORT port, bool parsed = true, bool video = true, bool audio = true, uint32_t video_cont = 1) {
    if (parsed) {
      EXPECT_EQ(1, SNPlayer_SetParseVideoDataCB(port, &Sink::OnParsed, 1, this));
    }
    if (video) {
      EXPECT_EQ(1, SNPlayer_SetDecodeVideoMediaDataCB(port, &Sink::OnPicture, video_cont, this));
    }
    if (audio) {
      EXPECT_EQ(1, SNPlayer_SetDecodeAudioMediaDataCB(port, &Sink::OnAudio, 1, this));
    }
  }
  size_t parsed_count() {
    std::lock_guard<std::mutex> l(mu_);
    return parsed_.size();
  }
  size_t picture_count() {
    std::lock_guard<std::mutex> l(mu_);
    return pics_.size();
  }
  size_t pcm_bytes() {
    std::lock_guard<std::mutex> l(mu_);
    return pcm_.size();
  }
  std::vector<Parsed> parsed() {
    std::lock_guard<std::mutex> l(mu_);
    return parsed_;
  }
  std::vector<Pic> pictures() {
    std::lock_guard<std::mutex> l(mu_);
    return pics_;
  }
  std::string pcm() {
    std::lock_guard<std::mutex> l(mu_);
    return pcm_;
  }
  std::vector<uint32_t> rate_codes() {
    std::lock_guard<std::mutex> l(mu_);
    return rates_;
  }

 private:
  // Runs on a port thread while the test reads the collections, so the copy is built first and
  // only the append is done under `mu_`. A nonzero `reserved` fails the test.
  static int OnParsed(SN_PORT, SN_PARSE_VIDEO_DATA_S* f, void* user, uint32_t reserved) {
    auto* s = static_cast<Sink*>(user);
    EXPECT_EQ(0u, reserved);
    Parsed p;
    p.data.assign(f->data, f->data + f->length);
    p.attr = f->frame_attr;
    p.format = f->video_format;
    p.ts = f->timestamp;
    std::lock_guard<std::mutex> l(s->mu_);
    s->parsed_.push_back(std::move(p));
    return 0;
  }
  static int OnPicture(SN_PORT, SN_PICTURE_DATA_S* pic, void* user, uint32_t) {
    auto* s = static_cast<Sink*>(user);
    Pic p;
    p.width = pic->width;
    p.height = pic->height;
    // The check is for 4:2:0 layout: both chroma planes must exist with line sizes of at least
    // half the width, and the Y line size must be at least the width. For a width of 352, each
    // chroma line size must be at least 176.
    p.planes_ok = pic->plane[1] && pic->plane[2] && pic->linesize[1] >= pic->width / 2 &&
                  pic->linesize[2] >= pic->width / 2 && pic->linesize[0] >= pic->width;
    // The Y plane is copied row by row: row r is read at r*linesize[0] and written at r*width. Any
    // line padding is dropped, so the result compares byte for byte with a packed reference plane.
    p.y.resize(static_cast<size_t>(pic->width) * pic->height);
    for (uint32_t r = 0; r < pic->height; ++r)
      std::memcpy(p.y.data() + static_cast<size_t>(r) * pic->width,
                  pic->plane[0] + static_cast<size_t>(r) * pic->linesize[0], pic->width);
    std::lock_guard<std::mutex> l(s->mu_);
    s->pics_.push_back(std::move(p));
    return 0;
  }
  static int OnAudio(SN_PORT, SN_WAVE_DATA_S* w, void* user, uint32_t) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> l(s->mu_);
    // The PCM bytes are appended in delivery order, and one rate code is kept per callback.
    // `rates_` therefore counts audio deliveries, while `pcm_` counts bytes.
    s->pcm_.append(reinterpret_cast<const char*>(w->data), w->length);
    s->rates_.push_back(w->sample_rate_code);
    return 0;
  }

  // Guards the four collections below. Every accessor takes this lock and returns a copy, so the
  // test never reads a vector while a callback is appending to it.
  std::mutex mu_;
  std::vector<Parsed> parsed_;
  std::vector<Pic> pics_;
  std::string pcm_;
  std::vector<uint32_t> rates_;
};

inline std::vector<std::string> Ffmpeg(const std::vector<std::string>& args) { return codec_test::FfmpegCommand(args); }

// Y planes of FFmpeg's own decode of `input`.
inline std::vector<Bytes> ReferenceY(const pelora::testing::TempDir& dir, const std::string& input, int w, int h,
                                     const std::string& pix_fmt = "yuv420p") {
  // An empty result from ffmpeg is flagged here but still returned, so the caller's comparison
  // then fails its own non-empty check.
  auto ref = codec_test::ReferenceYPlanes(dir, input, w, h, pix_fmt);
  EXPECT_FALSE(ref.empty()) << "ffmpeg could not decode " << input;
  return ref;
}

// Every picture has the size and is the reference picture of its place.
// The decoder's frame threads may still hold the last one of a stream.
inline void ExpectPicturesMatch(const std::vector<Pic>& pics, const std::vector<Bytes>& ref, uint32_t w, uint32_t h,
                                size_t may_hold = 1) {
  ASSERT_FALSE(ref.empty());
  ASSERT_LE(pics.size(), ref.size());
  // The number of pictures must lie between ref.size()-may_hold and ref.size(). With 10 reference
  // pictures and may_hold 1, either 9 or 10 pictures pass.
  ASSERT_GE(pics.size() + may_hold, ref.size()) << "pictures missing";
  for (size_t i = 0; i < pics.size(); ++i) {
    ASSERT_EQ(w, pics[i].width) << i;
    ASSERT_EQ(h, pics[i].height) << i;
    ASSERT_TRUE(pics[i].planes_ok) << i;
    // Each picture is compared with the reference at the same index, so a dropped, repeated or
    // reordered picture fails from that point on.
    ASSERT_TRUE(pics[i].y == ref[i]) << "picture " << i << " differs from ffmpeg's";
  }
}

}  // namespace port_test
