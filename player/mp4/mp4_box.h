// MP4 box reader: the in-memory tables of an MP4 file (movie header, tracks
// with their media header, handler, sample description and sample tables,
// the media data range). Used by the MP4 parser; tests read the tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "player/mp4/mp4_parse.h"

struct MP4_MVHD_S {
  uint8_t version = 0;
  uint32_t flags = 0;
  uint32_t creation_time = 0, modification_time = 0, timescale = 0, duration = 0, rate = 0;
  uint16_t volume = 0;
  uint32_t matrix[9] = {};
  uint32_t next_track_id = 0;
};

// Decoder configuration of an avcC or hvcC box.
struct MP4_CODEC_CONFIG_S {
  bool present = false;
  uint8_t version = 0, profile = 0, compatibility = 0, level = 0;
  uint8_t nal_length_size = 4;  // 1..4
  std::vector<std::vector<uint8_t>> vps, sps, pps;
};

struct MP4_SAMPLE_ENTRY_S {
  uint32_t size = 0;
  char format[5] = {};
  bool visual = false;
  uint16_t data_reference_index = 0, width = 0, height = 0, frame_count = 0, depth = 0;
  uint32_t horiz_res = 0, vert_res = 0;
  std::string compressor;
  MP4_CODEC_CONFIG_S config;
};

struct MP4_STSC_ENTRY_S {
  uint32_t first_chunk, samples_per_chunk, description_index;
};

struct MP4_TRACK_S {
  // tkhd
  uint8_t tk_version = 0;
  uint32_t tk_flags = 0, tk_creation = 0, tk_modification = 0, track_id = 0, tk_duration = 0;
  uint16_t layer = 0, alternate_group = 0, tk_volume = 0;
  uint32_t tk_matrix[9] = {};
  uint32_t width = 0, height = 0;  // 16.16
  // mdhd
  uint32_t md_creation = 0, md_modification = 0, timescale = 0, duration = 0;
  uint16_t language = 0;
  // hdlr
  char handler_type[5] = {};
  std::string handler_name;
  uint16_t graphics_mode = 0, balance = 0;
  // stbl
  std::vector<MP4_SAMPLE_ENTRY_S> entries;
  std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, delta
  std::vector<uint32_t> stss;                        // 1-based
  bool has_stss = false;
  std::vector<MP4_STSC_ENTRY_S> stsc;
  uint32_t constant_size = 0, sample_count = 0;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunk_offsets;
};

struct Mp4info {
  uint32_t moov_type = 0, moov_size = 0;
  MP4_MVHD_S mvhd;
  std::vector<MP4_TRACK_S> tracks;
  std::vector<MP4_SAMPLE_S> index;
  int32_t video_track = -1;
  uint64_t mdat_start = 0, mdat_end = 0;
  uint64_t file_size = 0;
  uint32_t frame_rate = 25;
  uint64_t video_step = 0;
  bool started = false;
  size_t cursor = 0;
  std::atomic<uint32_t> play_time{0};
  std::vector<uint8_t> scratch;
  // Set when a box did not fit its parent or the file (the walk stopped there).
  bool corrupt = false;
};

// Box-level entry points of the reader.
uint64_t MP4_ReadBox(FILE* file, Mp4info* info, uint64_t pos);
const MP4_TRACK_S* MP4_FindTrak(const Mp4info* info, const char* handler_type);
// Reads every top-level box of the file into `info`.
void MP4_ReadAllBoxes(FILE* file, Mp4info* info);
