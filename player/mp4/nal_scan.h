// Annex-B NAL unit scanning shared by the MP4 writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelora::mp4 {

struct Nal {
  size_t start;    // first byte of the start code
  size_t payload;  // first byte of the NAL header
  size_t end;      // one past the last byte (start of the next start code)
  int type;        // H.264: b & 0x1F; H.265: (b >> 1) & 0x3F
};

// Splits an Annex-B buffer (3- or 4-byte start codes). Bytes before the first
// start code belong to no NAL unit. `hevc` selects the NAL header layout.
void split_annexb(const uint8_t* data, size_t len, std::vector<Nal>* out, bool hevc = false);

// Finds the run of parameter-set NAL units (H.264 SPS/PPS, H.265 VPS/SPS/PPS)
// around the first PPS. True when the run holds a complete set; the range
// covers the run's start codes.
bool param_set_run(const std::vector<Nal>& nals, bool hevc, size_t* start, size_t* end);

}  // namespace pelora::mp4
