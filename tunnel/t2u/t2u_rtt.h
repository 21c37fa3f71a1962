// Round-trip estimate of one tunnel session, kept as TCP keeps it (RFC 6298):
// a smoothed round trip and its variation give the retransmission interval.
// It decides how soon a lost datagram is asked for again or sent again before
// the session's fixed message time-out would; that time-out stays the outer
// limit, so the interval is bounded to half of it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace pelora::t2u {

class RttEstimator {
 public:
  // Below this a loaded machine's scheduling alone looks like loss.
  static constexpr int64_t kFloorMs = 20;

  explicit RttEstimator(int64_t message_timeout_ms = 500) { reset(message_timeout_ms); }

  void reset(int64_t message_timeout_ms) {
    ceiling_ms_ = std::max<int64_t>(kFloorMs, message_timeout_ms / 2);
    srtt_us_ = 0;
    rttvar_us_ = 0;
    have_sample_ = false;
  }

  // One measured round trip (only of datagrams sent once: Karn's rule).
  void sample(int64_t rtt_ms) {
    const int64_t r = std::max<int64_t>(0, rtt_ms) * 1000;
    if (!have_sample_) {
      srtt_us_ = r;
      rttvar_us_ = r / 2;
      have_sample_ = true;
      return;
    }
    const int64_t err = r > srtt_us_ ? r - srtt_us_ : srtt_us_ - r;
    rttvar_us_ = (3 * rttvar_us_ + err) / 4;
    srtt_us_ = (7 * srtt_us_ + r) / 8;
  }

  // The interval after which an unanswered datagram or request is repeated,
  // doubled for every repeat already made (`backoff`).
  int64_t interval_ms(uint32_t backoff = 0) const {
    int64_t base = ceiling_ms_;
    if (have_sample_) base = (srtt_us_ + std::max<int64_t>(kFloorMs * 1000, 4 * rttvar_us_)) / 1000;
    base = std::clamp(base, kFloorMs, ceiling_ms_);
    for (uint32_t i = 0; i < backoff && base < ceiling_ms_; ++i) base *= 2;
    return std::min(base, ceiling_ms_);
  }

  bool has_sample() const { return have_sample_; }
  int64_t srtt_ms() const { return srtt_us_ / 1000; }

 private:
  int64_t ceiling_ms_ = 250;
  int64_t srtt_us_ = 0;
  int64_t rttvar_us_ = 0;
  bool have_sample_ = false;
};

}  // namespace pelora::t2u
