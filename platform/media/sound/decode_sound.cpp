// Compressed sound files (the bundled shutter is an MP3) decoded whole with
// FFmpeg's libraries into 16-bit samples at the file's rate; mono and stereo
// are kept, more channels are refused.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/sound/audio_output.h"
#include "platform/media/sound/frame_samples.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace pelora::media {

namespace {
// 32 MiB of output. At 44100 Hz stereo (4 bytes a frame) that is 33554432 / 176400, about 190 s of
// sound.
constexpr size_t kMaxDecodedBytes = 32 << 20;  // short sounds only

int16_t to_s16(float f) { return static_cast<int16_t>(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767)); }
}  // namespace

bool append_frame_samples(const AVFrame* f, int channels, std::vector<uint8_t>* out) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  for (int i = 0; i < f->nb_samples; ++i)
    for (int c = 0; c < channels; ++c) {
      // Planar frames keep one buffer per channel, indexed by sample; packed frames interleave in
      // buffer 0, so sample 3 of channel 1 in stereo sits at index 7.
      const int plane = planar ? c : 0;
      const int idx = planar ? i : i * channels + c;
      int16_t s;
      // av_get_packed_sample_fmt folds each planar format into its packed twin, so one case reads
      // both layouts.
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_S16: s = reinterpret_cast<const int16_t*>(f->extended_data[plane])[idx]; break;
        // Keeps the high 16 bits: 0x12345678 becomes 0x1234.
        case AV_SAMPLE_FMT_S32: s = static_cast<int16_t>(reinterpret_cast<const int32_t*>(f->extended_data[plane])[idx] >> 16); break;
        case AV_SAMPLE_FMT_FLT: s = to_s16(reinterpret_cast<const float*>(f->extended_data[plane])[idx]); break;
        case AV_SAMPLE_FMT_DBL: s = to_s16(static_cast<float>(reinterpret_cast<const double*>(f->extended_data[plane])[idx])); break;
        // Stops at once; samples already appended for this frame stay in out.
        default: return false;
      }
      // Low byte first, so the output is little-endian whatever the host's byte order.
      const uint8_t b[2] = {static_cast<uint8_t>(s & 0xff), static_cast<uint8_t>((s >> 8) & 0xff)};
      out->insert(out->end(), b, b + 2);
    }
  return true;
}

bool decode_sound_file(const std::string& path, WavSound* out) {
  AVFormatContext* fmt = nullptr;
  // Nothing is allocated yet, so failing here can return directly.
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = false;
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVCodec* codec = nullptr;
  int stream = -1;
  WavSound sound;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 &&
      (stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 &&
      (ctx = avcodec_alloc_context3(codec)) &&
      avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0) {
    const int channels = ctx->ch_layout.nb_channels;
    sound.format = AudioFormat{ctx->sample_rate, channels};
    // An invalid format skips decoding and leaves ok false.
    ok = sound.format.valid();
    auto drain = [&] {
      // Takes every frame the decoder has ready; a failed conversion or passing the size cap
      // clears ok, which also stops the read loop.
      while (ok && avcodec_receive_frame(ctx, frame) >= 0) {
        ok = append_frame_samples(frame, channels, &sound.samples) && sound.samples.size() <= kMaxDecodedBytes;
        av_frame_unref(frame);
      }
    };
    while (ok && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) >= 0) drain();
      av_packet_unref(pkt);
    }
    // A null packet flushes the decoder, so frames it still holds come out.
    if (ok && avcodec_send_packet(ctx, nullptr) >= 0) drain();
    // A file that decoded to no samples counts as a failure.
    ok = ok && !sound.samples.empty();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  // out is written only on success; every failure path leaves it as it was.
  if (ok) *out = std::move(sound);
  return ok;
}

}  // namespace pelora::media
