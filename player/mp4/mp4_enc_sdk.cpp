// MP4 writer over FFmpeg's MP4 muxer (custom AVIOContext on the caller's
// descriptor). See mp4_enc_sdk.h for the contract.
#include "player/mp4/mp4_enc_sdk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "player/base/player_runtime.h"
#include "player/codec/h265_param_check.h"
#include "player/mp4/nal_scan.h"

namespace {

constexpr int kIoBufferSize = 2 * 1024 * 1024;
// The fixed creation time every recording carries (2013-11-27 01:38:48 UTC).
constexpr const char* kCreationTime = "2013-11-27T01:38:48.000000Z";
// avcC/hvcC store parameter sets with 16-bit lengths.
constexpr size_t kMaxConfigBytes = 65535;

}  // namespace

struct mp4_enc_handle {
  int fd = -1;
  AVFormatContext* ctx = nullptr;
  AVIOContext* pb = nullptr;
  AVPacket* pkt = nullptr;
  bool video_time_base_fixed = false;
  bool hevc = false;
  int stream_count = 1;
  int64_t last_dts[2] = {0, 0};
  // Whether a stream has a frame yet: its first one keeps its own time, so
  // a recording whose first frame is at 0 ms starts with a picture.
  bool has_dts[2] = {false, false};
  // Parameter sets stored as the video track's decoder configuration.
  std::vector<uint8_t> config;
  // Packet bytes when parameter sets have to be cut out of a key frame.
  std::vector<uint8_t> scratch;
  std::vector<pelora::mp4::Nal> nals;
  int write_errno = 0;
  bool write_error_logged = false;
  // The muxer does not look at the result of its seeks; a failed one would
  // leave the media data size in the wrong place, so close reports it.
  int seek_error = 0;
};

extern "C" {

int mp4_file_open(const char* path, int flags, int mode) {
  if (!path) return -1;
  return ::open(path, flags, mode);
}

int mp4_file_close(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int mp4_file_write(int fd, const unsigned char* bytes, int length) {
  if (!bytes || length < 0) {
    errno = EINVAL;
    return -1;
  }
  size_t done = 0;
  const size_t total = static_cast<size_t>(length);
  while (done < total) {
    ssize_t n = ::write(fd, bytes + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {  // no progress and no error: treat as a full device
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int mp4_file_seek(int fd, int64_t offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

}  // extern "C"

namespace {

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int io_write(void* opaque, const uint8_t* buf, int size) {
#else
int io_write(void* opaque, uint8_t* buf, int size) {
#endif
  auto* h = static_cast<mp4_enc_handle*>(opaque);
  if (mp4_file_write(h->fd, buf, size) != 0) {
    h->write_errno = errno ? errno : EIO;
    if (!h->write_error_logged) {
      h->write_error_logged = true;
      PLAYER_LOG(PLAYER_LOG_ERROR, "mp4 recording write failed: %s", strerror(h->write_errno));
    }
    return AVERROR(h->write_errno);
  }
  return size;
}

int64_t io_seek(void* opaque, int64_t offset, int whence) {
  auto* h = static_cast<mp4_enc_handle*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    if (fstat(h->fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  whence &= ~AVSEEK_FORCE;
  off_t pos = ::lseek(h->fd, static_cast<off_t>(offset), whence);
  if (pos < 0) {
    if (!h->seek_error) h->seek_error = AVERROR(errno);
    return h->seek_error;
  }
  return pos;
}

void destroy(mp4_enc_handle* h) {
  if (!h) return;
  if (h->ctx) avformat_free_context(h->ctx);  // custom pb is not freed by it
  if (h->pb) {
    av_freep(&h->pb->buffer);
    avio_context_free(&h->pb);
  }
  av_packet_free(&h->pkt);
  delete h;
}

// Splits an Annex-B key frame into the parameter-set run and the rest.
// Returns true when a run with a complete set was found.
bool find_param_run(mp4_enc_handle* h, const uint8_t* data, size_t len, size_t* run_start, size_t* run_end) {
  pelora::mp4::split_annexb(data, len, &h->nals, h->hevc);
  return pelora::mp4::param_set_run(h->nals, h->hevc, run_start, run_end);
}

}  // namespace

extern "C" {

mp4_enc_handle* mp4_enc_init(const tagFormatStreamInfo* info, int fd) {
  std::puts("DI4.z Version 2.1.0001");
  std::fflush(stdout);
  if (!info || fd < 0) return nullptr;
  if (info->enVideoId != MP4_ENC_VIDEO_H264 && info->enVideoId != MP4_ENC_VIDEO_H265) return nullptr;
  if (info->ulVideoFameRate > 100000 || info->ulPicWidth > 65535 || info->ulPicHeight > 65535) return nullptr;
  auto* h = new (std::nothrow) mp4_enc_handle;
  if (!h) return nullptr;
  h->fd = fd;
  h->hevc = info->enVideoId == MP4_ENC_VIDEO_H265;
  h->video_time_base_fixed = info->ulVideoFameRate != 0;
  const int fps = info->ulVideoFameRate ? static_cast<int>(info->ulVideoFameRate) : 25;

  if (avformat_alloc_output_context2(&h->ctx, nullptr, "mp4", nullptr) < 0 || !h->ctx) {
    destroy(h);
    return nullptr;
  }
  h->pkt = av_packet_alloc();
  auto* iobuf = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!h->pkt || !iobuf) {
    av_free(iobuf);
    destroy(h);
    return nullptr;
  }
  h->pb = avio_alloc_context(iobuf, kIoBufferSize, 1, h, nullptr, io_write, io_seek);
  if (!h->pb) {
    av_free(iobuf);
    destroy(h);
    return nullptr;
  }
  h->pb->seekable = AVIO_SEEKABLE_NORMAL;
  h->ctx->pb = h->pb;
  h->ctx->flags |= AVFMT_FLAG_CUSTOM_IO;

  AVStream* vs = avformat_new_stream(h->ctx, nullptr);
  if (!vs) {
    destroy(h);
    return nullptr;
  }
  vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  vs->codecpar->codec_id = h->hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  vs->codecpar->codec_tag = h->hevc ? MKTAG('h', 'e', 'v', '1') : MKTAG('a', 'v', 'c', '1');
  vs->codecpar->bit_rate = 200000;
  vs->codecpar->width = static_cast<int>(info->ulPicWidth);
  vs->codecpar->height = static_cast<int>(info->ulPicHeight);
  vs->time_base = AVRational{1, fps};

  if (info->enAudioId == MP4_ENC_AUDIO_MP2) {
    AVStream* as = avformat_new_stream(h->ctx, nullptr);
    if (!as || info->ulSamplesPerSec == 0 || info->ulSamplesPerSec > INT32_MAX) {
      destroy(h);
      return nullptr;
    }
    as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    as->codecpar->codec_id = AV_CODEC_ID_MP2;
    as->codecpar->codec_tag = MKTAG('m', 'p', '4', 'a');
    as->codecpar->bit_rate = 64000;
    as->codecpar->sample_rate = static_cast<int>(info->ulSamplesPerSec);
    av_channel_layout_default(&as->codecpar->ch_layout, 1);
    as->codecpar->block_align = 0;
    as->codecpar->frame_size = 1152;
    as->time_base = AVRational{1, static_cast<int>(info->ulSamplesPerSec)};
    h->stream_count = 2;
  }

  av_dict_set(&h->ctx->metadata, "creation_time", kCreationTime, 0);
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "video_track_timescale", fps, 0);
  int ret = avformat_write_header(h->ctx, &opts);
  av_dict_free(&opts);
  if (ret < 0) {
    destroy(h);
    return nullptr;
  }
  return h;
}

int mp4_enc_frame(mp4_enc_handle* h, mp4_enc_frame_info* f) {
  if (!h || !f || !h->ctx) return -1;
  if (f->stream_index >= static_cast<uint32_t>(h->stream_count)) return -1;
  if (!f->data || f->length <= 0) return -1;
  if (h->pb->error < 0) return h->pb->error;

  const uint8_t* data = f->data;
  size_t size = static_cast<size_t>(f->length);
  const bool video = f->stream_index == 0;
  bool new_config = false;

  if (video && f->key_frame == 1) {
    size_t rs = 0, re = 0;
    if (find_param_run(h, f->data, size, &rs, &re) && re - rs <= kMaxConfigBytes) {
      const uint8_t* run = f->data + rs;
      const size_t run_len = re - rs;
      bool strip = false;
      if (h->config.empty()) {
        if (h->hevc) {
          // FFmpeg builds the track's configuration record from these sets
          // when the recording closes; a malformed one can keep it there forever.
          const auto check = pelora::codec::CheckH265ParamSets(run, run_len);
          if (check != pelora::codec::H265ParamCheck::kOk) {
            PLAYER_LOG(PLAYER_LOG_ERROR, "mp4 recording: key frame refused, %s",
                       pelora::codec::H265ParamCheckText(check));
            return AVERROR_INVALIDDATA;
          }
        }
        h->config.assign(run, run + run_len);
        new_config = true;
        strip = true;
      } else {
        strip = run_len == h->config.size() && std::memcmp(run, h->config.data(), run_len) == 0;
      }
      if (strip) {
        if (rs == 0) {
          data = f->data + re;
          size -= re;
        } else {
          h->scratch.resize(size - run_len);
          std::memcpy(h->scratch.data(), f->data, rs);
          std::memcpy(h->scratch.data() + rs, f->data + re, size - re);
          data = h->scratch.data();
          size = h->scratch.size();
        }
      }
    }
  }
  // Without a decoder configuration the track could not be described.
  if (video && h->config.empty()) return -1;
  if (size == 0) return -1;

  AVStream* st = h->ctx->streams[f->stream_index];
  if (new_config) {
    AVCodecParameters* par = st->codecpar;
    av_freep(&par->extradata);
    par->extradata_size = 0;
    par->extradata = static_cast<uint8_t*>(av_mallocz(h->config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return AVERROR(ENOMEM);
    std::memcpy(par->extradata, h->config.data(), h->config.size());
    par->extradata_size = static_cast<int>(h->config.size());
  }

  AVPacket* pkt = h->pkt;
  av_packet_unref(pkt);
  pkt->data = const_cast<uint8_t*>(data);
  pkt->size = static_cast<int>(size);
  pkt->stream_index = static_cast<int>(f->stream_index);
  pkt->flags = f->key_frame == 1 ? AV_PKT_FLAG_KEY : 0;

  int64_t& last = h->last_dts[f->stream_index];
  int64_t dts = 0;
  if (video && !h->video_time_base_fixed && f->frame_rate == 0) {
    dts = f->sequence;
  } else {
    const AVRational tb = st->time_base;
    if (tb.num != 0) {
      // ms * den / (num * 1000), truncated, without overflowing on any input
      dts = av_rescale_rnd(f->timestamp, tb.den, static_cast<int64_t>(tb.num) * 1000, AV_ROUND_ZERO);
      if (!h->has_dts[f->stream_index])
        dts = std::max<int64_t>(dts, 0);
      else if (dts <= last)
        dts = last + 1;
    }
  }
  pkt->dts = dts;
  pkt->pts = dts;
  // One frame period, so the last sample gets a duration too.
  pkt->duration = video ? 1 : 0;
  last = dts;
  h->has_dts[f->stream_index] = true;

  int ret = av_write_frame(h->ctx, pkt);
  pkt->data = nullptr;
  pkt->size = 0;
  if (ret >= 0 && h->pb->error < 0) ret = h->pb->error;
  return ret < 0 ? ret : 0;
}

int mp4_enc_close(mp4_enc_handle* h) {
  if (!h) return 0;
  int ret = 0;
  if (h->ctx) {
    const int earlier = h->pb ? h->pb->error : 0;
    ret = av_write_trailer(h->ctx);
    if (ret >= 0 && h->pb) {
      avio_flush(h->pb);
      if (h->pb->error < 0) ret = h->pb->error;
    }
    if (ret >= 0 && earlier < 0) ret = earlier;
    if (ret >= 0 && h->seek_error < 0) ret = h->seek_error;
    if (ret < 0) PLAYER_LOG(PLAYER_LOG_ERROR, "mp4 recording could not be finished, error(%d)", ret);
  }
  destroy(h);
  return ret < 0 ? ret : 0;
}

int avcFindStartCodePos(const unsigned char* bytes, int length, int* offset) {
  if (!offset) return -1;
  *offset = length < 0 ? 0 : length;
  if (!bytes || length < 4) return 0;
  for (int i = 0; i + 4 <= length; ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
      *offset = i;
      return 0;
    }
  }
  return 0;
}

int avcFindPpsEndPos(const unsigned char* bytes, int length, int mode, int* offset) {
  if (!offset) return -1;
  *offset = 0;
  if (!bytes || length <= 5) return 0;
  int pos = 0;
  avcFindStartCodePos(bytes, length, &pos);
  while (pos <= length - 6) {
    pos += 4;
    int next = 0;
    avcFindStartCodePos(bytes + pos, length - pos, &next);
    const int type = bytes[pos] & 0x1F;
    if (mode == 0 && type == 8) {
      *offset = pos + next > length ? 0 : pos + next;
      return 0;
    }
    if (mode == 1 && type == 6) {
      const int after = pos + next + 4;
      if (after >= length || (bytes[after] & 0x1F) != 6) {
        *offset = pos + next > length ? 0 : pos + next;
        return 0;
      }
    }
    pos += next;
  }
  return 0;
}

}  // extern "C"
