/*
 * Checks H.265 parameter sets by reading each VPS, SPS and PPS field by field up to a fixed point,
 * applying range limits and reporting sets that end early. RbspReader strips emulation-prevention
 * bytes up front and records reads past the end instead of failing, so the checks read on and test
 * overrun() where it matters. CheckH265ParamSets splits an Annex-B run into NAL units, and
 * CheckH265ParamSet dispatches each one on its type.
 */
#include "player/codec/h265_param_check.h"

#include <vector>

namespace pelora::codec {
namespace {

// Bit reader over an RBSP (emulation-prevention bytes removed) that remembers
// when a read ran past the end instead of inventing zero bits.
class RbspReader {
 public:
  // A 03 after two or more zeros is dropped and the zero count restarts, so 00 00 03 01 yields 00
  // 00 01.
  RbspReader(const uint8_t* nal, size_t len) {
    rbsp_.reserve(len);
    int zeros = 0;
    for (size_t i = 0; i < len; ++i) {
      if (zeros >= 2 && nal[i] == 0x03) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(nal[i]);
    }
  }

  bool overrun() const { return overrun_; }

  // Past the end it returns 0 and sets overrun, so callers can read many fields and test overrun()
  // once.
  uint32_t bit() {
    if (pos_ >= rbsp_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const uint32_t b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }

  uint32_t bits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }

  void skip(size_t n) {
    pos_ += n;
    if (pos_ > rbsp_.size() * 8) overrun_ = true;
  }

  // ue(v); values needing more than 31 leading zeros are no valid field.
  uint32_t ue() {
    // Bits 0 0 1 1 1 give zeros 2, then bits(2) = 3, so the result is 3 + (4 - 1) = 6. An overrun
    // returns UINT32_MAX, which fails every range check.
    unsigned zeros = 0;
    while (bit() == 0) {
      if (overrun_ || ++zeros > 31) {
        overrun_ = true;
        return UINT32_MAX;
      }
    }
    return zeros == 0 ? 0 : bits(zeros) + ((1u << zeros) - 1u);
  }

  void se() { ue(); }

 private:
  std::vector<uint8_t> rbsp_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

void skip_profile_tier_level(RbspReader& r, uint32_t max_sub_layers_minus1) {
  // These are the 96 bits of general profile and level. Both callers read max_sub_layers_minus1
  // with bits(3), so it is at most 7 and fits the 8-entry arrays.
  r.skip(2 + 1 + 5 + 32 + 4 + 43 + 1 + 8);  // general profile, flags and level
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = r.bit() != 0;
    level_present[i] = r.bit() != 0;
  }
  if (max_sub_layers_minus1 > 0)
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) r.skip(2);
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) r.skip(88);
    if (level_present[i]) r.skip(8);
  }
}

void skip_scaling_list_data(RbspReader& r) {
  for (int size_id = 0; size_id < 4 && !r.overrun(); ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      if (r.bit() == 0) {
        r.ue();  // scaling_list_pred_matrix_id_delta
        continue;
      }
      const int coefs = size_id == 0 ? 16 : 64;
      if (size_id > 1) r.se();  // scaling_list_dc_coef_minus8
      for (int k = 0; k < coefs && !r.overrun(); ++k) r.se();
    }
  }
}

constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxDeltaPocs = 16;  // a DPB holds at most 16 pictures
constexpr uint32_t kMaxLongTermPics = 32;

// One short-term reference picture set of an SPS; false when it breaks a limit.
bool read_short_term_set(RbspReader& r, uint32_t idx, uint32_t num_delta_pocs[]) {
  if (idx != 0 && r.bit() != 0) {  // inter_ref_pic_set_prediction_flag
    r.bit();                       // delta_rps_sign
    if (r.ue() > 0x7FFF) return false;  // abs_delta_rps_minus1
    uint32_t count = 0;
    // A predicted set has one entry per picture of the previous set, plus one. An entry counts
    // when used_by_curr_pic_flag is 1, or when use_delta_flag is 1; use_delta_flag is read only
    // when the first flag is 0.
    for (uint32_t j = 0; j <= num_delta_pocs[idx - 1] && !r.overrun(); ++j) {
      const bool used = r.bit() != 0;
      if (used || r.bit() != 0) ++count;
    }
    if (count > kMaxDeltaPocs) return false;
    num_delta_pocs[idx] = count;
    return true;
  }
  const uint32_t negative = r.ue();
  const uint32_t positive = r.ue();
  // Each count is checked on its own before the sum, since two values near UINT32_MAX could wrap
  // to a small sum.
  if (negative > kMaxDeltaPocs || positive > kMaxDeltaPocs || negative + positive > kMaxDeltaPocs) return false;
  for (uint32_t i = 0; i < negative + positive && !r.overrun(); ++i) {
    if (r.ue() > 0x7FFF) return false;  // delta_poc_sX_minus1
    r.bit();                            // used_by_curr_pic_sX_flag
  }
  num_delta_pocs[idx] = negative + positive;
  return true;
}

H265ParamCheck check_vps(RbspReader& r) {
  r.skip(4 + 1 + 1 + 6);  // id, base layer flags, max layers
  const uint32_t max_sub_layers_minus1 = r.bits(3);
  r.skip(1 + 16);  // temporal id nesting, reserved 0xffff
  skip_profile_tier_level(r, max_sub_layers_minus1);
  return r.overrun() ? H265ParamCheck::kTruncatedVps : H265ParamCheck::kOk;
}

H265ParamCheck check_sps(RbspReader& r) {
  r.skip(4);  // sps_video_parameter_set_id
  const uint32_t max_sub_layers_minus1 = r.bits(3);
  if (max_sub_layers_minus1 > 6) return H265ParamCheck::kBadSps;
  r.skip(1);
  skip_profile_tier_level(r, max_sub_layers_minus1);
  if (r.ue() > 15) return H265ParamCheck::kBadSps;  // sps_seq_parameter_set_id
  const uint32_t chroma_format_idc = r.ue();
  if (chroma_format_idc > 3) return H265ParamCheck::kBadSps;
  if (chroma_format_idc == 3) r.bit();
  const uint32_t width = r.ue(), height = r.ue();
  if (width == 0 || height == 0 || width > 16888 || height > 16888) return H265ParamCheck::kBadSps;
  if (r.bit() != 0)
    for (int i = 0; i < 4; ++i) r.ue();  // conformance window
  // These are luma and chroma bit_depth_minus8. Because of ||, the chroma value is read only when
  // the luma value passes.
  if (r.ue() > 8 || r.ue() > 8) return H265ParamCheck::kBadSps;  // bit depths
  const uint32_t log2_max_poc_lsb_minus4 = r.ue();
  if (log2_max_poc_lsb_minus4 > 12) return H265ParamCheck::kBadSps;
  // A sub_layer_ordering_info_present_flag of 0 means only the top sub-layer has an entry. With
  // max_sub_layers_minus1 = 2, that is one triple instead of three.
  const uint32_t first = r.bit() != 0 ? 0 : max_sub_layers_minus1;
  for (uint32_t i = first; i <= max_sub_layers_minus1; ++i)
    if (r.ue() > 15 || r.ue() > 15 || r.ue() == UINT32_MAX) return H265ParamCheck::kBadSps;
  for (int i = 0; i < 6; ++i) r.ue();  // block sizes and transform depths
  // The second flag, scaling list data present, is read only when scaling lists are enabled.
  if (r.bit() != 0 && r.bit() != 0) skip_scaling_list_data(r);
  r.skip(2);  // amp, sample adaptive offset
  if (r.bit() != 0) {  // pcm_enabled_flag
    r.skip(8);
    r.ue();
    r.ue();
    r.skip(1);
  }
  const uint32_t sets = r.ue();
  if (sets > kMaxShortTermSets) return H265ParamCheck::kBadSps;
  uint32_t num_delta_pocs[kMaxShortTermSets] = {};
  for (uint32_t i = 0; i < sets; ++i) {
    if (!read_short_term_set(r, i, num_delta_pocs)) return H265ParamCheck::kBadSps;
    // Checked after each set, so a set that ends early is reported as truncated instead of feeding
    // garbage counts to later sets.
    if (r.overrun()) return H265ParamCheck::kTruncatedSps;
  }
  if (r.bit() != 0) {  // long_term_ref_pics_present_flag
    const uint32_t long_term = r.ue();
    if (long_term > kMaxLongTermPics) return H265ParamCheck::kBadSps;
    // Each long-term entry is a POC LSB of log2_max_poc_lsb_minus4 + 4 bits plus a used flag. With
    // a value of 4, that is 9 bits.
    for (uint32_t i = 0; i < long_term; ++i) r.skip(log2_max_poc_lsb_minus4 + 4 + 1);
  }
  r.skip(2);  // temporal MVP, strong intra smoothing
  r.bit();    // vui_parameters_present_flag
  return r.overrun() ? H265ParamCheck::kTruncatedSps : H265ParamCheck::kOk;
}

H265ParamCheck check_pps(RbspReader& r) {
  if (r.ue() > 63 || r.ue() > 15) return H265ParamCheck::kBadPps;  // pps and sps ids
  r.skip(7);
  r.ue();
  r.ue();
  r.se();
  r.skip(2);
  if (r.bit() != 0) r.ue();  // diff_cu_qp_delta_depth
  r.se();
  r.se();
  r.skip(4);
  r.skip(2);  // tiles, entropy coding sync
  return r.overrun() ? H265ParamCheck::kTruncatedPps : H265ParamCheck::kOk;
}

}  // namespace

H265ParamCheck CheckH265ParamSet(const uint8_t* nal, size_t len) {
  if (!nal || len < 2) return H265ParamCheck::kMissingSet;
  // The NAL type sits in bits 1 to 6 of the first header byte, so 0x42 gives 33, an SPS. The two
  // header bytes are skipped before unescaping.
  const int type = (nal[0] >> 1) & 0x3F;
  RbspReader r(nal + 2, len - 2);
  switch (type) {
    case 32: return check_vps(r);
    case 33: return check_sps(r);
    case 34: return check_pps(r);
    default: return H265ParamCheck::kOk;
  }
}

H265ParamCheck CheckH265ParamSets(const uint8_t* run, size_t len) {
  if (!run) return H265ParamCheck::kMissingSet;
  bool seen[3] = {};
  size_t i = 0;
  // Each NAL unit runs from after its start code to the next start code.
  while (i + 3 <= len) {
    if (!(run[i] == 0 && run[i + 1] == 0 && run[i + 2] == 1)) {
      ++i;
      continue;
    }
    const size_t begin = i + 3;
    size_t end = begin;
    while (end + 3 <= len && !(run[end] == 0 && run[end + 1] == 0 && (run[end + 2] == 1 || run[end + 2] == 0))) ++end;
    if (end + 3 > len) end = len;
    if (begin < end) {
      const int type = (run[begin] >> 1) & 0x3F;
      const H265ParamCheck r = CheckH265ParamSet(run + begin, end - begin);
      if (r != H265ParamCheck::kOk) return r;
      if (type >= 32 && type <= 34) seen[type - 32] = true;
    }
    i = end;
  }
  // Order and repeats do not matter, but each of the three types must appear at least once.
  return seen[0] && seen[1] && seen[2] ? H265ParamCheck::kOk : H265ParamCheck::kMissingSet;
}

const char* H265ParamCheckText(H265ParamCheck result) {
  switch (result) {
    case H265ParamCheck::kOk: return "ok";
    case H265ParamCheck::kMissingSet: return "a VPS, SPS or PPS is missing";
    case H265ParamCheck::kTruncatedVps: return "the VPS ends early";
    case H265ParamCheck::kTruncatedSps: return "the SPS ends early";
    case H265ParamCheck::kTruncatedPps: return "the PPS ends early";
    case H265ParamCheck::kBadSps: return "an SPS value is out of range";
    case H265ParamCheck::kBadPps: return "a PPS value is out of range";
  }
  return "unknown";
}

}  // namespace pelora::codec
