// Test and benchmark media: elementary streams made by ffmpeg, split into
// access units, and written with the MP4 writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelora::mp4test {

struct AccessUnit {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// Encodes `frames` frames of testsrc2 at `fps` as an Annex-B H.264 or H.265
// stream (no B-frames, key frame every `gop`). Empty when ffmpeg fails.
std::vector<uint8_t> make_es(const std::string& dir, bool hevc, int frames, int fps, int gop,
                             const std::string& size = "320x240");

// Splits an Annex-B stream into access units (a new unit starts at a
// non-slice NAL or at the first slice of a picture once a slice was seen).
std::vector<AccessUnit> split_access_units(const std::vector<uint8_t>& es, bool hevc);

// NAL unit payloads (without start codes) of an Annex-B buffer.
std::vector<std::vector<uint8_t>> nal_units(const uint8_t* data, size_t len, bool hevc);
bool is_param_set_nal(const std::vector<uint8_t>& nal, bool hevc);

// Writes `bytes` to `path`, replacing the file; false when it cannot be written.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes the units with the MP4 writer at `fps` (time stamps i * 1000 / fps).
// Returns the result of mp4_enc_close, or -100 when the writer could not start.
int write_mp4(const std::string& path, const std::vector<AccessUnit>& aus, bool hevc, int fps,
              int width = 320, int height = 240);

// Writes MPEG-TS in this system's stream conventions: a key frame's packets
// begin with PAT and PMT (program 1, PMT PID 0x100, H.264 on PID 0x101), the
// first PES packet of a frame carries the PCR, the last packet of every frame
// has the transport-priority bit.
class TsWriter {
 public:
  std::vector<uint8_t> out;
  bool pcr_in_every_frame = true;
  void frame(const std::vector<uint8_t>& es, bool key, uint64_t pcr);

 private:
  uint8_t cc_pat = 0, cc_pmt = 0, cc_video = 0;
  void psi(uint16_t pid, const std::vector<uint8_t>& section);
};

}  // namespace pelora::mp4test
