// MP4 parser: sample index over all tracks, sample hand-out with Annex-B
// conversion, seek by seconds, duration/frame rate/play time.
#include "player/mp4/mp4_parse.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "player/base/player_runtime.h"
#include "player/mp4/mp4_box.h"

namespace {

// Upper bound of the sample index, whatever the tables claim.
constexpr size_t kMaxIndexEntries = 8u * 1024 * 1024;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

bool is_hevc(const MP4_TRACK_S& t) {
  return !t.entries.empty() && (std::strcmp(t.entries[0].format, "hev1") == 0 ||
                                std::strcmp(t.entries[0].format, "hvc1") == 0);
}

const MP4_CODEC_CONFIG_S* track_config(const MP4_TRACK_S& t) {
  if (t.entries.empty() || !t.entries[0].config.present) return nullptr;
  return &t.entries[0].config;
}

// A sample takes at least a few bytes of the file; more entries than that
// come from tables that lie.
size_t max_entries(const Mp4info* info) {
  return size_t(std::min<uint64_t>(kMaxIndexEntries, info->file_size / 4 + 1024));
}

// Appends one track's samples, derived from its chunk offsets, sample-to-chunk
// and sample-size tables. Stops at the first sample that lies outside the file.
void index_track(Mp4info* info, int32_t track_no, bool video) {
  const MP4_TRACK_S& t = info->tracks[size_t(track_no)];
  if (t.stsc.empty() || t.chunk_offsets.empty()) return;
  uint32_t sample = 0;
  size_t stss_pos = 0;
  size_t stsc_pos = 0;
  for (size_t chunk = 0; chunk < t.chunk_offsets.size(); ++chunk) {
    while (stsc_pos + 1 < t.stsc.size() && uint64_t(t.stsc[stsc_pos + 1].first_chunk) <= chunk + 1) {
      // first_chunk must grow; a table that goes backwards ends the track
      if (t.stsc[stsc_pos + 1].first_chunk <= t.stsc[stsc_pos].first_chunk) return;
      ++stsc_pos;
    }
    if (uint64_t(t.stsc[stsc_pos].first_chunk) > chunk + 1) continue;  // chunk before the first entry
    const uint32_t per_chunk = t.stsc[stsc_pos].samples_per_chunk;
    uint64_t off = t.chunk_offsets[chunk];
    for (uint32_t k = 0; k < per_chunk; ++k) {
      if (sample >= t.sample_count) return;
      const uint32_t size = t.constant_size ? t.constant_size : t.sizes[sample];
      if (off > info->file_size || size > info->file_size - off) return;
      if (info->index.size() >= max_entries(info)) return;
      MP4_SAMPLE_S s{};
      s.offset = off;
      s.size = size;
      s.track = track_no;
      s.sample_number = sample;
      s.chunk_index = k == 0 ? int32_t(chunk) : -1;
      if (video) {
        if (!t.has_stss) {
          s.key = 1;  // no sync table: every sample is a sync sample
        } else {
          while (stss_pos < t.stss.size() && t.stss[stss_pos] < sample + 1) ++stss_pos;
          s.key = stss_pos < t.stss.size() && t.stss[stss_pos] == sample + 1;
        }
      }
      // Empty samples carry nothing to hand out.
      if (size > 0) info->index.push_back(s);
      off += size;
      ++sample;
    }
  }
}

void MP4_BuildSampleIndex(Mp4info* info) {
  info->video_track = -1;
  for (size_t i = 0; i < info->tracks.size(); ++i)
    if (std::strcmp(info->tracks[i].handler_type, "vide") == 0) info->video_track = int32_t(i);
  info->video_step = 0;
  info->frame_rate = 25;
  if (info->video_track >= 0) {
    const MP4_TRACK_S& v = info->tracks[size_t(info->video_track)];
    if (v.sample_count && v.timescale)
      info->video_step = (90000ull * v.duration / v.sample_count) / v.timescale;
    // Frames per second from the media header; the writer's files carry a
    // time scale equal to the frame rate, other files (ffmpeg: 12800) do not.
    uint64_t fps = v.timescale;
    if (v.duration && v.sample_count) fps = (uint64_t(v.sample_count) * v.timescale + v.duration / 2) / v.duration;
    info->frame_rate = (fps >= 1 && fps <= 1000) ? uint32_t(fps) : 25;
    if (info->video_step == 0) info->video_step = 90000 / info->frame_rate;
  }
  info->index.clear();
  // The video track first, so that the entry limit can only cost other tracks.
  if (info->video_track >= 0) index_track(info, info->video_track, true);
  for (size_t i = 0; i < info->tracks.size(); ++i)
    if (int32_t(i) != info->video_track) index_track(info, int32_t(i), false);
  std::stable_sort(info->index.begin(), info->index.end(),
                   [](const MP4_SAMPLE_S& a, const MP4_SAMPLE_S& b) { return a.offset < b.offset; });
  uint64_t time = 0;
  for (auto& s : info->index) {
    s.timestamp = time;
    if (s.track == info->video_track) time += info->video_step;
  }
  // Non-video samples carry the time of the next video sample.
  uint64_t next_video = time;
  for (size_t i = info->index.size(); i-- > 0;) {
    auto& s = info->index[i];
    if (s.track == info->video_track) next_video = s.timestamp;
    else s.timestamp = next_video;
  }
}

bool read_exact(FILE* f, uint64_t off, uint8_t* buf, size_t n) {
  if (fseeko(f, off_t(off), SEEK_SET) != 0) return false;
  size_t got = 0;
  while (got < n) {
    size_t r = std::fread(buf + got, 1, n - got, f);
    if (r == 0) return false;  // end of file or error: never wait for bytes that do not come
    got += r;
  }
  return true;
}

size_t put_ps(uint8_t* dst, const std::vector<uint8_t>& ps) {
  std::memcpy(dst, kStartCode, 4);
  std::memcpy(dst + 4, ps.data(), ps.size());
  return 4 + ps.size();
}

// Converts length-prefixed NAL units into Annex-B. 4-byte prefixes are
// rewritten in place; other sizes are expanded from `src` into `dst`.
// Returns the output length, or 0 when a prefix points past the sample.
size_t to_annexb(const uint8_t* src, size_t n, unsigned len_size, uint8_t* dst, size_t cap) {
  size_t in = 0, out = 0;
  while (in < n) {
    if (n - in < len_size) return 0;
    uint32_t len = 0;
    for (unsigned k = 0; k < len_size; ++k) len = len << 8 | src[in + k];
    in += len_size;
    if (len > n - in) return 0;
    if (cap - out < 4 + size_t(len)) return 0;
    std::memmove(dst + out + 4, src + in, len);
    std::memcpy(dst + out, kStartCode, 4);
    out += 4 + len;
    in += len;
  }
  return out;
}

}  // namespace

extern "C" {

int MP4_IsMp4File(FILE* file) {
  if (!file) return 0;
  uint8_t b[4];
  int r = 0;
  if (fseeko(file, 4, SEEK_SET) == 0 && std::fread(b, 1, 4, file) == 4 && std::memcmp(b, "ftyp", 4) == 0) r = 1;
  fseeko(file, 0, SEEK_SET);
  return r;
}

Mp4info* MP4_CreateMp4Parser(FILE* file) {
  if (!file) return nullptr;
  auto* info = new (std::nothrow) Mp4info;
  if (!info) return nullptr;
  try {
    MP4_ReadAllBoxes(file, info);
    MP4_BuildSampleIndex(info);
  } catch (const std::bad_alloc&) {
    delete info;
    return nullptr;
  }
  if (info->corrupt) PLAYER_LOG(PLAYER_LOG_WARN, "MP4_CreateMp4Parser warn, box sizes do not fit, file read in part");
  info->started = false;
  info->cursor = 0;
  return info;
}

void MP4_DestroyMp4Parser(Mp4info* info) { delete info; }

uint32_t MP4_GetMp4Info(Mp4info* info, MP4_FILE_INFO_S* out) {
  if (!info || !out) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_GetMp4Info fail, Mp4info is null");
    return MP4_ERR_PARAM;
  }
  out->duration = info->mvhd.timescale ? info->mvhd.duration / info->mvhd.timescale : 0;
  if (info->video_track < 0) {
    PLAYER_LOG(PLAYER_LOG_WARN, "MP4_GetMp4Info fail, not find video trak");
    out->frame_rate = 25;
  } else {
    out->frame_rate = info->frame_rate;
  }
  return MP4_OK;
}

uint32_t MP4_GetVideoMatrix(const Mp4info* info, int32_t matrix[9]) {
  if (!info || !matrix || info->video_track < 0 || size_t(info->video_track) >= info->tracks.size())
    return MP4_ERR_PARAM;
  const MP4_TRACK_S& t = info->tracks[size_t(info->video_track)];
  for (int i = 0; i < 9; ++i) matrix[i] = int32_t(t.tk_matrix[i]);
  return MP4_OK;
}

uint32_t MP4_GetOneFrameData(FILE* file, Mp4info* info, uint32_t request, MP4_FRAME_DATA_S* frame) {
  if (!info || !frame || !file || !frame->data) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_GetOneFrameData fail, Mp4info is null");
    return MP4_ERR_PARAM;
  }
  frame->length = 0;
  frame->frame_type = 0;
  frame->frame_attr = 0;
  frame->timestamp = 0;
  if (!info->started) {
    info->cursor = 0;
    info->started = true;
  }
  auto& idx = info->index;
  auto done = [&]() -> uint32_t {
    PLAYER_LOG(PLAYER_LOG_INFO, "MP4_GetOneFrameData info, file read complete");
    return MP4_ERR_FILE_END;
  };
  if (request == MP4_REQ_KEY) {
    while (info->cursor < idx.size() && idx[info->cursor].key != 1) ++info->cursor;
  } else if (request == MP4_REQ_VIDEO) {
    while (info->cursor < idx.size() && idx[info->cursor].track != info->video_track) ++info->cursor;
  }
  if (info->cursor >= idx.size()) return done();

  // The cursor moves past the entry whatever happens, so a bad sample is
  // skipped instead of being retried for ever.
  const MP4_SAMPLE_S s = idx[info->cursor++];
  const MP4_TRACK_S& t = info->tracks[size_t(s.track)];
  const size_t cap = frame->capacity ? frame->capacity : MP4_FRAME_BUFFER_SIZE;
  const bool video = s.track == info->video_track;
  const MP4_CODEC_CONFIG_S* cfg = video ? track_config(t) : nullptr;
  const bool hevc = is_hevc(t);

  size_t pos = 0;
  if (s.key == 1 && cfg) {
    const std::vector<std::vector<uint8_t>>* lists[3] = {&cfg->vps, &cfg->sps, &cfg->pps};
    for (int k = hevc ? 0 : 1; k < 3; ++k) {
      if (lists[k]->empty()) continue;
      const auto& ps = lists[k]->front();
      if (cap - pos < 4 + ps.size()) {
        PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_GetOneFrameData fail, sample %u too big", s.sample_number);
        return MP4_ERR_CORRUPT;
      }
      pos += put_ps(frame->data + pos, ps);
    }
  }
  if (s.size > cap - pos) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_GetOneFrameData fail, sample %u too big", s.sample_number);
    return MP4_ERR_CORRUPT;
  }
  const bool convert = video && cfg;
  const unsigned len_size = cfg ? cfg->nal_length_size : 4;
  uint8_t* src = frame->data + pos;
  if (convert && len_size != 4) {
    info->scratch.resize(s.size);
    src = info->scratch.data();
  }
  if (!read_exact(file, s.offset, src, s.size)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_GetOneFrameData fail, file ends inside sample %u", s.sample_number);
    return MP4_ERR_SHORT_READ;
  }
  size_t len = s.size;
  if (convert) {
    len = to_annexb(src, s.size, len_size, frame->data + pos, cap - pos);
    if (len == 0) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_GetOneFrameData fail, bad NAL length in sample %u", s.sample_number);
      return MP4_ERR_CORRUPT;
    }
  }
  if (video) {
    frame->frame_type = hevc ? 8 : 3;
    frame->frame_attr = s.key == 1 ? 0 : 1;
  } else {
    frame->frame_type = 1;
    frame->frame_attr = 0;
  }
  frame->length = uint32_t(pos + len);
  frame->timestamp = s.timestamp;
  info->play_time.store(uint32_t(s.timestamp / 90000), std::memory_order_relaxed);
  return MP4_OK;
}

uint32_t MP4_SetPlayTime(FILE* /*file*/, Mp4info* info, uint32_t seconds) {
  if (!info) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_SetPlayTime fail, Mp4info is null");
    return MP4_ERR_PARAM;
  }
  if (info->video_track < 0) PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_SetPlayTime fail, not find video trak");
  const uint64_t target = uint64_t(seconds) * info->frame_rate;
  uint64_t count = 0;
  size_t i = 0;
  const auto& idx = info->index;
  for (; i < idx.size(); ++i) {
    if (idx[i].track != info->video_track) continue;
    if (count == target) break;
    ++count;
  }
  if (i >= idx.size()) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_SetPlayTime fail, not find Index");
    return MP4_ERR_CORRUPT;
  }
  while (i < idx.size() && idx[i].key != 1) ++i;
  info->cursor = i;
  info->started = true;  // a seek before the first read must not be undone by it
  return MP4_OK;
}

uint32_t MP4_GetCurSampleIndex(Mp4info* info, uint32_t* seconds) {
  if (!info || !seconds) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "MP4_GetCurSampleIndex fail, Mp4info is null");
    return MP4_ERR_PARAM;
  }
  *seconds = info->play_time.load(std::memory_order_relaxed);
  return MP4_OK;
}

}  // extern "C"
