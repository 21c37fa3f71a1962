/*
 * Splits an Annex-B byte stream into NAL unit records and finds the parameter-set run around the
 * first PPS. param_set_run works on the records split_annexb produced, using their start and end
 * offsets.
 */
#include "player/mp4/nal_scan.h"

namespace pelora::mp4 {

void split_annexb(const uint8_t* data, size_t len, std::vector<Nal>* out, bool hevc) {
  out->clear();
  if (!data) return;
  size_t i = 0;
  while (i + 3 <= len) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      // A zero just before 00 00 01 makes it a 4-byte start code, so the unit starts one byte
      // earlier and the previous unit ends there.
      const size_t sc = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
      if (!out->empty()) out->back().end = sc;
      const size_t payload = i + 3;
      int type = -1;
      // A start code at the very end of the buffer has no header byte, so the unit keeps type -1.
      if (payload < len) type = hevc ? (data[payload] >> 1) & 0x3F : data[payload] & 0x1F;
      out->push_back(Nal{sc, payload, len, type});
      i = payload;
    } else {
      ++i;
    }
  }
}

namespace {
bool is_param_set(int type, bool hevc) {
  return hevc ? (type == 32 || type == 33 || type == 34) : (type == 7 || type == 8 || type == 13);
}
}  // namespace

bool param_set_run(const std::vector<Nal>& nals, bool hevc, size_t* start, size_t* end) {
  const int pps = hevc ? 34 : 8;
  size_t p = 0;
  while (p < nals.size() && nals[p].type != pps) ++p;
  if (p == nals.size()) return false;
  size_t first = p, last = p;
  while (first > 0 && is_param_set(nals[first - 1].type, hevc)) --first;
  while (last + 1 < nals.size() && is_param_set(nals[last + 1].type, hevc)) ++last;
  // H.264 has no VPS: only H.265 needs one in the run.
  bool vps = !hevc, sps = false;
  for (size_t k = first; k <= last; ++k) {
    if (hevc && nals[k].type == 32) vps = true;
    if (nals[k].type == (hevc ? 33 : 7)) sps = true;
  }
  // Fails when the run lacks an SPS, or, for H.265, a VPS.
  if (!sps || !vps) return false;
  *start = nals[first].start;
  *end = nals[last].end;
  return true;
}

}  // namespace pelora::mp4
