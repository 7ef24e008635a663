#include "qovix_universal_transport/zorvat/core/cc_algorithm/qovix_bandwidth_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

int32_t clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(value, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max()));
}

uint32_t clampU32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

int32_t clampRtt(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(800, std::max<int64_t>(15, value)));
}

// Hold times are kept as the low 32 bits of the ms clock.
int32_t low32(int64_t time) { return static_cast<int32_t>(static_cast<uint32_t>(time)); }
int64_t since(int64_t now, int32_t then) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}

}  // namespace

QovixBandwidthEstimation::QovixBandwidthEstimation(int64_t aggressive_level, int64_t min_kbps,
                                                   int64_t max_kbps, int64_t start_kbps,
                                                   int64_t now)
    : aggressive_level_(clamp32(aggressive_level)),
      min_kbps_(clamp32(min_kbps)),
      max_kbps_(clamp32(max_kbps)),
      start_kbps_(clamp32(start_kbps)),
      no_sufficient_bw_time_(now) {
  ZORVAT_LOG(kTransportLogDebug) << "QovixBandwidthEstimation"
                                 << ", aggressive level = " << aggressive_level_
                                 << ", min_kbps = " << min_kbps_ << ", max_kbps = " << max_kbps_
                                 << ", start_kbps = " << start_kbps_;
}

void QovixBandwidthEstimation::SetBitrates(int64_t min_kbps, int64_t max_kbps, int64_t start_kbps) {
  min_kbps_ = clamp32(min_kbps);
  max_kbps_ = clamp32(max_kbps);
  if (start_kbps > 0) start_kbps_ = clamp32(start_kbps);
  ZORVAT_LOG(kTransportLogDebug) << "SetBitrates"
                                 << ", min_kbps = " << min_kbps << ", max_kbps = " << max_kbps
                                 << ", start_kbps = " << start_kbps;
}

int32_t QovixBandwidthEstimation::RingMean() const {
  return rtt_count_ > 0 ? static_cast<int32_t>(rtt_sum_ / rtt_count_) : 0;
}

void QovixBandwidthEstimation::OnRttSample(int32_t r) {
  rtt_seen_ = true;
  rtt_ = r;
  if (rtt_min_ == 0) rtt_min_ = r;
  rttmax_ = std::max(rttmax_, r);
  if (startup_phase_ >= -1) {
    rtt_max_ = std::max(rtt_max_, r);
    rtt_min_ = std::min(rtt_min_, r);
  }
  rtt_sum_ += static_cast<int64_t>(r) - rtt_ring_[rtt_index_];
  rtt_ring_[rtt_index_] = r;
  rtt_count_ = std::min(rtt_count_ + 1, kRingSize);
  rtt_index_ = (rtt_index_ + 1) % kRingSize;
  if (rtt_count_ == kRingSize) {
    const int32_t mean = static_cast<int32_t>(rtt_sum_ / kRingSize);
    if (artt_smooth_ == -1) {
      artt_smooth_ = mean;
      min1_ = mean;
    }
    artt_ = mean;
    min1_ = clampRtt(std::min(min1_, artt_));
    artt_smooth_ = static_cast<int32_t>((static_cast<int64_t>(artt_) + artt_smooth_) / 2);
  }
  const float deviation = static_cast<float>(std::llabs(static_cast<int64_t>(r) - artt_));
  var_ = clamp32(static_cast<int64_t>(0.9f * static_cast<float>(var_) + 0.1f * deviation));
  const int32_t a = artt_ > 0 ? artt_ : RingMean();
  arttmin_ = arttmin_ == 0 ? a : std::min(arttmin_, a);
  if (rtt_count_ == kRingSize && r >= 601 &&
      static_cast<int64_t>(r) > 4 * static_cast<int64_t>(artt_)) {
    update_due_ = true;
  }
}

void QovixBandwidthEstimation::SetPacketStat(int32_t accum_indicator, float loss_rate,
                                             int32_t bandwidth) {
  bwsent_ = bandwidth > 0 ? static_cast<uint32_t>(bandwidth) : 0;
  acc_ = clamp32(-static_cast<int64_t>(accum_indicator));
  accbase_ = std::min(accbase_, acc_);
  if (acca_ < -1000) {
    acca_ = acc_;
  } else {
    acca_ = clamp32(
        static_cast<int64_t>(0.1f * static_cast<float>(acc_) + 0.9f * static_cast<float>(acca_)));
  }
  const float spread = static_cast<float>(std::llabs(static_cast<int64_t>(acc_) - acca_));
  accv_ = clamp32(static_cast<int64_t>(0.2f * spread + 0.8f * static_cast<float>(accv_)));
  ZORVAT_LOG(kTransportLogDebug) << "SetPacketStat"
                                 << ", accum_indicator = " << accum_indicator
                                 << ", loss_rate = " << static_cast<double>(loss_rate)
                                 << ", bandwidth = " << bandwidth
                                 << ", accumulated_indicator_send = " << acc_
                                 << ", accumulated_indicator_base_send = " << accbase_;
  // A loss fraction outside 0..1 (or NaN) says nothing.
  curloss_ =
      std::isfinite(loss_rate) ? std::min(1.0, std::max(0.0, static_cast<double>(loss_rate))) : 0.0;
  aloss_ = curloss_ < aloss_ ? (curloss_ + 7 * aloss_) / 8 : (3 * curloss_ + 5 * aloss_) / 8;
  if (startup_phase_ >= -1) max_loss_ = std::max(max_loss_, curloss_);
  update_due_ = true;
}

bool QovixBandwidthEstimation::TimeToUpdateUserBwEst(int64_t at) {
  if (onhold_ > 0) return update_due_;
  int64_t window = 20000;
  if (holdcnt_ >= 5 && holdcnt_ <= 7) {
    window = 60000;
  } else if (holdcnt_ > 7) {
    window = 120000;
  }
  if (last_check_time_ <= 0 || rtt_count_ < 6) return update_due_;
  const int32_t a = artt_ > 0 ? artt_ : RingMean();
  arttmin_ = arttmin_ == 0 ? a : std::min(arttmin_, a);
  const bool near_minimum = arttmin_ > 0 && rtt_ <= static_cast<int64_t>(arttmin_) + 50;
  if (!(near_minimum || (a <= 49 && rtt_ <= 99 && artt_smooth_ < 50))) {
    last_quick_bw_up_stop_time_ = at;
  }
  if (curloss_ >= 0.08) last_quick_bw_up_stop_time_ = at;
  last_quick_bw_up_stop_time_ = std::max(last_quick_bw_up_stop_time_, last_decrease_time_);
  if (at - last_check_time_ >= std::max<int64_t>(arttmin_, 140) && rtt_seen_ && max_kbps_ >= 300 &&
      last_target_ > 0 && static_cast<int64_t>(max_kbps_) - last_target_ >= 101 &&
      at - last_quick_bw_up_stop_time_ >= window && aloss_ < 0.1) {
    update_due_ = true;
    ZORVAT_LOG(kTransportLogDebug)
        << "TimeToUpdateUserBwEst"
        << "may be quick bw up, at_time = " << at
        << ", last_quick_bw_up_stop_time = " << last_quick_bw_up_stop_time_
        << ", diff = " << at - last_quick_bw_up_stop_time_;
  }
  return update_due_;
}

void QovixBandwidthEstimation::BaseReset() {
  accbase_ = acc_;
  min1_ = clampRtt(static_cast<int64_t>(rtt_) + 20);
}

void QovixBandwidthEstimation::EndHold(int64_t at) {
  onhold_ = -1;
  hold_end_time_ = low32(at);
}

void QovixBandwidthEstimation::CheckUserBandwidth(int64_t at) {
  const int32_t level = aggressive_level_;
  const uint32_t upper = max_kbps_ != 0 ? static_cast<uint32_t>(std::max(max_kbps_, 0)) : 800;
  const uint32_t lower = min_kbps_ > 0 && static_cast<uint32_t>(min_kbps_) <= upper
                             ? static_cast<uint32_t>(min_kbps_)
                             : 0;
  const uint32_t pre = bwe_;
  bool hold_mode = level <= 3 && hold_flag_;
  const int64_t diff = static_cast<int64_t>(acc_) - accbase_;
  const int64_t min1 = min1_;
  const int64_t artt = artt_;
  bool cut = false;
  bool congested = false;
  bool rtt_high = false;

  ZORVAT_LOG(kTransportLogDebug) << "CheckUserBandwidth"
                                 << ", pre = " << pre << ", target = " << target_
                                 << ", rttmax = " << rttmax_ << ", rtt = " << rtt_
                                 << ", artt = " << artt_ << ", bwsent = " << bwsent_
                                 << ", acc = " << acc_ << ", accbase = " << accbase_
                                 << ", diff = " << diff << ", min1 = " << min1_
                                 << ", aloss = " << aloss_ << ", curloss = " << curloss_
                                 << ", arttmin = " << arttmin_ << ", at_time = " << at
                                 << ", no_sufficient_bw = " << (no_sufficient_bw_ ? 1 : 0);

  const bool first = startup_phase_ == 1;
  if (first) {
    startup_phase_ = 0;
    probe_bw_ = clampU32(0.15 * bwsent_);
    last_bwsent_ = bwsent_;
    target_ = start_kbps_;
    previous_target_ = start_kbps_;
    bwe_ = clampU32(static_cast<double>(static_cast<float>(start_kbps_) / 0.9f));
    previous_estimate_ = bwe_;
  } else {
    // B. The RTT decision.
    const int64_t threshold = hold_mode ? min1 + 90 : min1 + 110;
    if (rtt_ < threshold) {
      if (diff <= 29) {
        bwe_ += bwe_ / 64 + 15;
      } else if (diff <= 49) {
        bwe_ += bwe_ / 128 + 9;
      } else if (diff <= 69) {
        bwe_ += bwe_ / 128 + 6;
      } else {
        congested = true;
      }
    } else {
      const int64_t a = artt;
      const bool severe = (a >= 401 && a > min1 + 280) || (a >= 251 && a > 3 * min1 + 240);
      const bool moderate =
          !severe && ((a >= 201 && a > min1 + 180) || (a >= 151 && a > 2 * min1 + 160));
      if (moderate && a > artt_smooth_) {
        if (diff > 250) {
          if (bwe_ > bwsent_) {
            bwe_ = bwsent_;
            cut = true;
          }
        } else if (diff > 200) {
          bwe_ -= bwe_ / 64;
        } else if (diff > 100) {
          bwe_ -= bwe_ / 128;
        }
        last_decrease_time_ = at;
        rtt_high = true;
      } else if (severe) {
        if (diff > 200) {
          if (bwe_ > bwsent_) {
            bwe_ = bwsent_;
            cut = true;
          } else {
            bwe_ -= bwe_ / 16;
          }
        } else if (diff > 150) {
          bwe_ -= bwe_ / 32;
        } else if (diff > 100) {
          bwe_ -= bwe_ / 64;
        }
        last_decrease_time_ = at;
        rtt_high = true;
      }
    }
    if (hold_flag_ && rtt_seen_ && bwe_ == pre) {
      if ((rttmax_ > min1 + 140 && artt > artt_smooth_) || artt > min1 + 120) {
        rtt_high = true;
        if (hold_mode) {
          if (diff > 150) {
            bwe_ = pre - pre / 16;
          } else if (diff > 80) {
            bwe_ = pre - pre / 32;
          }
          last_decrease_time_ = at;
        }
      }
    }

    // C. Base reset.
    if (hold_flag_ && rtt_seen_) {
      bool reset = false;
      if (level <= 2) {
        reset = rtt_high && var_ < 3;
      } else {
        reset = (rtt_high && var_ < 3) || (congested && var_ < 3) ||
                (congested && acc_cnt_ >= 3 && artt < min1 + 50);
        if (!(var_ >= 3 && artt >= min1 + 45)) {
          reset = reset || (onhold_ > 0 && bwe_ >= chold_) || (var_ <= 1 && artt > min1 + 90);
        }
      }
      if (reset) {
        BaseReset();
        if (onhold_ != -1) EndHold(at);
      }
    }

    // D. Start-up phases.
    if (bwsent_ != last_bwsent_ && startup_phase_ >= -1) {
      --startup_phase_;
      last_bwsent_ = bwsent_;
      const bool quiet = artt > 0 && artt < min1 + 20 && artt < 100 && rttmax_ < min1 + 40;
      if (startup_phase_ == -1) {
        probe_bw_ = clampU32(probe_bw_ + 0.25 * bwsent_);
        if (((arttmin_ > 0 && rtt_max_ > static_cast<int64_t>(arttmin_) + 400) ||
             (rtt_min_ > 0 && rtt_max_ > static_cast<int64_t>(rtt_min_) + 500)) &&
            rtt_max_ >= 501 && !quiet) {
          probe_bw_ = clampU32(probe_bw_ + 0.6 * bwsent_);
          bwe_ = probe_bw_;
          hold_flag_ = true;
          cc_ = bwe_;
          startup_phase_ = -3;
          last_decrease_time_ = at;
        }
      } else if (startup_phase_ == -2) {
        probe_bw_ = clampU32(probe_bw_ + 0.6 * bwsent_);
        max_loss_ = std::max(max_loss_, aloss_);
        const bool above_min = arttmin_ > 0 && rtt_max_ > static_cast<int64_t>(arttmin_) + 250;
        const bool raised =
            above_min || (rtt_min_ > 0 && rtt_max_ > static_cast<int64_t>(rtt_min_) + 350);
        if (!quiet && ((arttmin_ > 0 && rtt_max_ > static_cast<int64_t>(arttmin_) + 400) ||
                       (raised && (max_loss_ > 0.4 || aloss_ > 0.25)) ||
                       (rtt_min_ > 0 && rtt_max_ > static_cast<int64_t>(rtt_min_) + 500))) {
          double estimate = probe_bw_;
          if (1 - aloss_ > 0.2 && max_loss_ < 0.3) estimate = probe_bw_ / (1 - aloss_);
          bwe_ = clampU32(estimate / 0.9);
          hold_flag_ = true;
          cc_ = bwe_;
          last_decrease_time_ = at;
        }
      }
    }

    // E. Never below what was just measured as sent, except in a hold.
    if (!(level <= 3 && hold_flag_ && bwe_ <= pre)) bwe_ = std::max(bwe_, bwsent_);

    // F. Loss limit.
    double loss_threshold = 0.2;
    if (level == 4) {
      loss_threshold = 0.5;
    } else if (level == 3) {
      loss_threshold = diff < 60 ? 0.4 : 0.3;
    }
    const int64_t diff_limit = level == 4 ? 800 : 300;
    const uint64_t twice_sent = 2 * static_cast<uint64_t>(bwsent_);
    if ((aloss_ > loss_threshold || (diff > diff_limit && aloss_ > 0.2)) && bwe_ > twice_sent &&
        ((bwe_ > 300 && diff > diff_limit / 2) || bwsent_ >= 151)) {
      bwe_ = diff > 400 ? bwsent_ : static_cast<uint32_t>(twice_sent);
      last_decrease_time_ = at;
    }

    // G. Without RTT samples the measured send rate is the only evidence.
    if (rtt_seen_) {
      idle_sum_ = 0;
      idle_count_ = 0;
    } else {
      idle_sum_ += bwsent_;
      ++idle_count_;
      if (idle_count_ >= 5) {
        const uint64_t avg = idle_sum_ / idle_count_;
        if (avg >= 81 && 0.9 * bwe_ - 20 > 2.0 * static_cast<double>(avg)) {
          bwe_ = static_cast<uint32_t>(std::min<uint64_t>(2 * avg, 0xFFFFFFFFu));
          last_decrease_time_ = at;
          idle_sum_ = 0;
          idle_count_ = 0;
        }
      }
    }
    bwe_ = std::max<uint32_t>(bwe_, 49);
  }

  // H. Hold entry.
  if (level <= 3) {
    if (bwe_ < pre) {
      hold_flag_ = true;
      hold_mode = true;
    }
    if (hold_flag_) {
      cc_ = bwe_ >= cc_ ? 0.9 * cc_ + 0.1 * bwe_ : 0.8 * cc_ + 0.2 * bwe_;
    } else {
      cc_ = bwe_;
    }
    if (hold_mode && bwe_ < pre) {
      chold_ = cc_ > 0 ? clampU32(cc_) : static_cast<uint32_t>(std::max(max_kbps_, 0));
      onhold_ = low32(at);
      if (static_cast<uint64_t>(chold_) < static_cast<uint64_t>(prhold_) + 80) {
        ++holdcnt_;
        chold_ = std::min(chold_, prhold_);
      }
      goodrtt_ = 0;
      prhold_ = chold_;
      up_ = 0;
    } else {
      if (!hold_mode && onhold_ != -1) EndHold(at);
      up_ = bwe_ != pre ? up_ + 1 : 0;
    }
  }

  // I. Counters and bounds.
  acc_cnt_ = congested ? acc_cnt_ + 1 : 0;
  if (bwe_ >= lower) {
    below_min_count_ = 0;
  } else {
    ++below_min_count_;
    const bool slow = hold_flag_ && artt >= min1_ + 60;
    const int32_t threshold = slow && (below_min_count_ < 4 || !rtt_seen_ || var_ > 4) ? 30 : 0;
    if (below_min_count_ >= threshold) BaseReset();
    if (slow && below_min_count_ >= 4 && rtt_seen_ && var_ <= 1 && onhold_ > 0) EndHold(at);
  }
  if (acc_cnt_ >= 21 && rttmax_ > 0 && artt_ > 0) BaseReset();
  rttmax_ = 0;
  bwe_ = std::min(bwe_, upper);

  // J. Hold release.
  if (level <= 3) {
    const bool low_levels = level <= 1;
    int64_t v = var_;
    if (!low_levels) v = artt_ != 0 ? 100 * static_cast<int64_t>(var_) / artt_ : 0;
    const int64_t good_limit = low_levels ? (curloss_ < 0.08 ? 8 : 2) : 20;
    const int64_t bad_limit = low_levels ? (curloss_ < 0.08 ? 5 : 2) : 10;
    if (v <= good_limit && diff < (low_levels ? 10 : 30)) {
      ++goodrtt_;
    } else if (v > bad_limit) {
      goodrtt_ = 0;
    } else {
      const int64_t a = artt_;
      const int64_t m = min1_;
      const bool calm =
          low_levels ? ((diff <= 70 && a < 50) || a < 20 || (a < 90 && diff < 37))
                     : ((diff <= 80 && a < m + 50) || a < m + 30 || (a < m + 80 && diff < 51));
      if (calm) ++goodrtt_;
    }
    if (onhold_ == -1) {
      if (hold_end_time_ > 0 && since(at, hold_end_time_) >= 60001) holdcnt_ = 0;
    } else {
      const int64_t length = low_levels ? std::min<int64_t>(holdcnt_ * 20000LL, 150000)
                                        : std::min<int64_t>(holdcnt_ * 10000LL, 40000);
      const bool release = since(at, onhold_) >= length ||
                           (up_ >= (low_levels ? 10 : 5) && goodrtt_ >= (low_levels ? 8 : 4)) ||
                           goodrtt_ >= (low_levels ? 25 : 10);
      if (release) {
        EndHold(at);
      } else {
        bwe_ = std::min(bwe_, chold_);
      }
    }
  }
  ZORVAT_LOG(kTransportLogDebug) << "CheckUserBandwidth"
                                 << ", onhold = " << onhold_ << ", chold = " << chold_
                                 << ", prhold = " << prhold_ << ", holdcnt = " << holdcnt_
                                 << ", goodrtt = " << goodrtt_ << ", up = " << up_
                                 << ", var = " << var_ << ", loss = " << curloss_
                                 << ", bwe = " << bwe_ << ", diff = " << diff
                                 << ", accCnt = " << acc_cnt_ << ", acca = " << acca_
                                 << ", accv = " << accv_;

  // K. Finish.
  bwe_ = std::max(bwe_, lower);
  target_ = clamp32(bwe_);
  previous_target_ = target_;
  reported_target_ = bwe_;
  previous_estimate_ = bwe_;
  rtt_seen_ = false;
  last_check_time_ = at;
  last_target_ = target_;
  update_due_ = false;
  if (hold_flag_) {
    if (cut || bwe_ < 0.9 * upper) {
      no_sufficient_bw_ = true;
      no_sufficient_bw_time_ = at;
    } else if (no_sufficient_bw_ && at - no_sufficient_bw_time_ >= 2001) {
      no_sufficient_bw_ = false;
      no_sufficient_bw_time_ = at;
    }
  }
}

bool QovixBandwidthEstimation::GetTargetBitrate(int64_t* kbps) const {
  if (reported_target_ != 0) {
    *kbps = reported_target_;
    return true;
  }
  if (start_kbps_ > 0) {
    *kbps = start_kbps_;
    return true;
  }
  return false;
}

}  // namespace zorvat
}  // namespace qovix
