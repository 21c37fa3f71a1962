// H.265 parameter-set check: before a VPS/SPS/PPS run becomes the decoder
// configuration of a recording, every set is read through the fields a
// configuration record is built from, with the standard's limits. A set that
// ends before those fields, or holds a count beyond its limit, is refused:
// describing it would make the muxer walk loops sized by garbage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelora::codec {

enum class H265ParamCheck {
  kOk = 0,
  kMissingSet,    // the run lacks a VPS, an SPS or a PPS
  kTruncatedVps,  // a set ends before its last checked field
  kTruncatedSps,
  kTruncatedPps,
  kBadSps,        // a value outside the standard's range
  kBadPps,
};

// Checks an Annex-B run of parameter sets (start codes included).
H265ParamCheck CheckH265ParamSets(const uint8_t* run, size_t len);

// Checks one NAL unit's payload (header included, emulation prevention not
// removed) of type 32 (VPS), 33 (SPS) or 34 (PPS).
H265ParamCheck CheckH265ParamSet(const uint8_t* nal, size_t len);

const char* H265ParamCheckText(H265ParamCheck result);

}  // namespace pelora::codec
