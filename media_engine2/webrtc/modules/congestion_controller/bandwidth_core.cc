#include "media_engine2/webrtc/modules/congestion_controller/bandwidth_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr uint8_t kMagic = 0xAA;
constexpr size_t kHeaderSize = 5;
constexpr int kTypeBandwidthReport = 4;
constexpr int kTypePacketMap = 8;
constexpr size_t kMapHeaderSize = 5;
// A map this close behind the last one is a late or repeated map.
constexpr uint32_t kLateMapDistance = 45;

uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(value, std::numeric_limits<int32_t>::min()),
                        std::numeric_limits<int32_t>::max()));
}

int32_t Clamp15To800(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(value, 15), 800));
}

}  // namespace

BandwidthCore::BandwidthCore() = default;

void BandwidthCore::SetConstraints(int64_t min_bps, int64_t max_bps, int64_t start_bps) {
  min_kbps_ = ClampToInt32(min_bps / 1000);
  max_kbps_ = max_bps <= 0 ? 0 : ClampToInt32(max_bps / 1000);
  if (start_bps > 1000) start_kbps_ = ClampToInt32(start_bps / 1000);
}

void BandwidthCore::OnPacketSent(uint32_t sequence_number, int64_t send_ms) {
  last_sent_seq_ = sequence_number;
  send_times_[sequence_number % 256] = send_ms;
  send_seqs_[sequence_number % 256] = sequence_number;
}

bool BandwidthCore::SetBackChannelMsg(const std::string& message, int64_t now_ms) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(message.data());
  if (message.size() <= kHeaderSize || bytes[0] != kMagic || bytes[1] != kMagic) return false;
  const int type = bytes[2] & 0x7F;
  const size_t length_field = bytes[3] | (bytes[4] << 8);
  const uint8_t* payload = bytes + kHeaderSize;
  // The length field bounds the items, but never beyond the bytes present.
  const size_t length = std::min(length_field, message.size() - kHeaderSize);
  switch (type) {
    case kTypeBandwidthReport:
      if (length < 2) {
        RTC_LOG_RATE_LIMITED(LS_WARNING)
            << "Back-channel bandwidth report of " << length << " bytes refused";
        return false;
      }
      state_.receive_rate = ReadBe16(payload);
      ProcBWFeedbackSubType(payload + 2, length - 2);
      state_.update_due = true;
      return true;
    case kTypePacketMap:
      state_.map_seen = true;
      // An ignored map (late, repeated or resetting) leaves last_frn alone:
      // moving it back would let the same map pass again as new.
      if (MergePacketMap(payload, length, now_ms) &&
          state_.base_frn + static_cast<uint32_t>(state_.map_count) != 0) {
        state_.last_frn = state_.base_frn + static_cast<uint32_t>(state_.map_count) - 1;
      }
      state_.map_count = 0;
      return true;
    default:
      return false;
  }
}

void BandwidthCore::ProcBWFeedbackSubType(const uint8_t* items, size_t length) {
  static const char kFunction[] = "ProcBWFeedbackSubType";
  size_t pos = 0;
  while (pos < length) {
    const int subtype = items[pos] >> 1;
    const size_t left = length - pos;
    switch (subtype) {
      case 5: {
        if (left < 3) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << kFunction << " : subtype loss r parse failed";
          return;
        }
        BandwidthState& s = state_;
        s.loss = ReadBe16(items + pos + 1) / 32768.0;
        // Rises follow quickly, falls slowly.
        if (s.loss >= s.loss_avg) {
          s.loss_avg = (3 * s.loss + 5 * s.loss_avg) / 8;
        } else {
          s.loss_avg = (s.loss + 7 * s.loss_avg) / 8;
        }
        if (s.phase >= -1) s.loss_max = std::max(s.loss_max, s.loss);
        pos += 3;
        break;
      }
      case 6:
        if (left < 4) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << kFunction << " : subtype loss br parse failed";
          return;
        }
        pos += 4;
        break;
      case 7: {
        if (left < 9) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << kFunction << " : subtype bw jid parse failed";
          return;
        }
        const uint32_t y = ReadBe32(items + pos + 5);
        state_.delay = static_cast<int32_t>(0x80000000u - y);
        state_.delay_min = std::min(state_.delay_min, state_.delay);
        pos += 9;
        break;
      }
      case 13:
        if (left < 2) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << kFunction << " : subtype crole parse failed";
          return;
        }
        pos += 2;
        break;
      case 15:
        if (left < 3) return;
        pos += 3;
        break;
      default:
        return;  // unknown subtype: the rest cannot be framed
    }
  }
}

bool BandwidthCore::MergePacketMap(const uint8_t* payload, size_t length, int64_t now_ms) {
  if (length < kMapHeaderSize) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Back-channel packet map of " << length << " bytes ignored";
    return false;
  }
  BandwidthState& s = state_;
  // Only the bits present count.
  const int n = static_cast<int>(std::min<size_t>(payload[0], (length - kMapHeaderSize) * 8));
  const uint32_t start_frn = ReadBe32(payload + 1);
  if (start_frn >= s.last_frn) {
    s.base_frn = start_frn;
  } else {
    if (s.last_frn - start_frn <= kLateMapDistance &&
        (last_sent_seq_ <= 0 || last_sent_seq_ >= start_frn)) {
      return false;  // a late or repeated map
    }
    ResetState();
    return false;
  }
  BcmFecDecode(payload, length, start_frn, n);
  if (s.map_count + n > BandwidthState::kMapSize) return true;
  int64_t last_arrived = -1;
  for (int i = 0; i < n; ++i) {
    const int bit = (payload[kMapHeaderSize + i / 8] >> (7 - i % 8)) & 1;
    s.map[s.map_count + i] = bit;
    if (bit) last_arrived = int64_t{s.base_frn} + s.map_count + i;
  }
  s.map_count += n;
  if (last_arrived >= 0) RttSample(static_cast<uint32_t>(last_arrived), now_ms);
  return true;
}

void BandwidthCore::BcmFecDecode(const uint8_t* payload, size_t length, uint32_t start_frn, int n) {
  static const char kFunction[] = "BcmFecDecode";
  const size_t field = kMapHeaderSize + static_cast<size_t>(n) / 8;
  if (start_frn == 0 || n == 0 || length < field + 1) return;
  int k = 8 - n % 8;
  uint32_t c = payload[field] & ((1u << k) - 1);
  if (k < 7 && length >= field + 2) {
    c = (c << 8) | payload[field + 1];
    k += 8;
  }
  while (c != 0 && (c & 1) == 0) {
    c >>= 1;
    --k;
  }
  if (c == 0) return;
  BandwidthState& s = state_;
  if (start_frn < static_cast<uint32_t>(k)) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << kFunction << " error: start_frn < reduntant_num (" << start_frn << "/" << k << ")";
    return;
  }
  const uint32_t window_start = start_frn - static_cast<uint32_t>(k);
  const uint32_t first = s.last_frn < window_start ? window_start : s.last_frn + 1;
  if (first < s.base_frn) {
    const uint32_t shift = s.base_frn - first;
    if (shift > BandwidthState::kMapSize - 1 ||
        s.map_count + shift > BandwidthState::kMapSize - 1) {
      RTC_LOG_RATE_LIMITED(LS_WARNING)
          << kFunction << ", offset too big (" << s.map_count << "/" << shift << ")";
      return;
    }
    std::memmove(s.map + shift, s.map, sizeof(s.map[0]) * (BandwidthState::kMapSize - shift));
    std::fill(s.map, s.map + shift, 0);
    s.map_count += static_cast<int>(shift);
    s.base_frn = first;
  }
  if (s.base_frn + 1 < start_frn && start_frn - s.base_frn > BandwidthState::kMapSize) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << kFunction << " : curr_frn + redundant_num too big ("
                                     << start_frn << "/" << s.base_frn << ")";
    return;
  }
  for (uint32_t seq = std::max(first, window_start); seq < start_frn; ++seq) {
    if (((c >> (seq - window_start)) & 1) == 0) continue;
    if (seq < s.base_frn) continue;
    const uint32_t index = seq - s.base_frn;
    if (index < BandwidthState::kMapSize) s.map[index] = 1;
  }
}

void BandwidthCore::RttSample(uint32_t sequence_number, int64_t now_ms) {
  const int64_t send_ms = send_times_[sequence_number % 256];
  if (send_ms == 0) return;  // never sent (or its slot never written)
  // Another packet's send time would time the sample against the wrong
  // moment: 256 packets of a slow link make it seconds long.
  if (send_seqs_[sequence_number % 256] != sequence_number) return;
  BandwidthState& s = state_;
  s.new_rtt = true;
  s.rtt_latest = ClampToInt32(std::max<int64_t>(now_ms - send_ms, 0));
  if (s.rtt_min == 0) s.rtt_min = s.rtt_latest;
  s.rtt_max = std::max(s.rtt_max, s.rtt_latest);
  if (s.phase >= -1) {
    s.rtt_min = std::min(s.rtt_min, s.rtt_latest);
    s.rtt_max2 = std::max(s.rtt_max2, s.rtt_latest);
  }
  s.rtt_sum = ClampToInt32(int64_t{s.rtt_sum} + s.rtt_latest - s.rtt_ring[s.rtt_index]);
  s.rtt_ring[s.rtt_index] = s.rtt_latest;
  s.rtt_count = std::min(s.rtt_count + 1, BandwidthState::kRttRingSize);
  s.rtt_index = (s.rtt_index + 1) % BandwidthState::kRttRingSize;
  if (s.rtt_count == BandwidthState::kRttRingSize) {
    if (s.rtt_avg_prev == -1) {
      s.rtt_avg_prev = s.rtt_base = s.rtt_base2 = s.rtt_sum / BandwidthState::kRttRingSize;
    }
    s.rtt_avg = s.rtt_sum / BandwidthState::kRttRingSize;
    s.rtt_base = Clamp15To800(std::min(s.rtt_base, s.rtt_avg));
    s.rtt_base2 = Clamp15To800(std::min(s.rtt_base2, s.rtt_avg));
    s.rtt_avg_prev = static_cast<int32_t>((int64_t{s.rtt_avg} + s.rtt_avg_prev) / 2);
  }
  s.rtt_jitter = static_cast<int32_t>(
      std::fabs(static_cast<float>(s.rtt_latest - s.rtt_avg)) * 0.1f + s.rtt_jitter * 0.9f);
  const int32_t a = s.rtt_avg > 0 ? s.rtt_avg : RingMean();
  s.rtt_min_avg = s.rtt_min_avg == 0 ? a : std::min(s.rtt_min_avg, a);
  if (s.rtt_count == BandwidthState::kRttRingSize && s.rtt_latest > 600 &&
      int64_t{s.rtt_latest} > 4 * int64_t{s.rtt_avg}) {
    s.update_due = true;
  }
}

int32_t BandwidthCore::RingMean() const {
  if (state_.rtt_count == 0) return 0;
  int64_t sum = 0;
  for (int i = 0; i < state_.rtt_count; ++i) sum += state_.rtt_ring[i];
  return static_cast<int32_t>(sum / state_.rtt_count);
}

void BandwidthCore::Process(int64_t now_ms) {
  if (!ShouldUpdate(now_ms)) return;
  const int max_adj = max_kbps_ > 0 ? static_cast<int>(max_kbps_ / 0.9f) : 888;
  int min_adj = min_kbps_ > 0 ? static_cast<int>(min_kbps_ / 0.9f) : 0;
  if (min_adj < 1 || min_adj > max_adj) min_adj = 0;
  RateUpdate(min_adj, max_adj, now_ms);
  estimate_kbps_ = state_.out_rate;
  state_.update_due = false;
}

bool BandwidthCore::ShouldUpdate(int64_t now_ms) {
  BandwidthState& s = state_;
  if (s.hold_start_ms > 0 || s.last_update_ms < 1 || s.rtt_count < 6) return s.update_due;
  const int32_t a = s.rtt_avg > 0 ? s.rtt_avg : RingMean();
  s.rtt_min_avg = s.rtt_min_avg == 0 ? a : std::min(s.rtt_min_avg, a);
  const bool near = s.rtt_min_avg > 0 && s.rtt_latest <= s.rtt_min_avg + 50;
  if (!near && (a > 49 || s.rtt_latest > 99 || s.rtt_avg_prev >= 50)) s.quiet_since_ms = now_ms;
  if (s.loss >= 0.08) s.quiet_since_ms = now_ms;
  s.quiet_since_ms = std::max(s.quiet_since_ms, s.last_decrease_ms);
  int64_t quiet_window_ms = 20000;
  if (s.hold_count > 7) {
    quiet_window_ms = 120000;
  } else if (s.hold_count >= 5) {
    quiet_window_ms = 60000;
  }
  const bool probe_up = now_ms - s.last_update_ms >= std::max<int64_t>(s.rtt_min_avg, 140) &&
                        s.new_rtt && s.map_seen && max_kbps_ >= 300 && estimate_kbps_ > 0 &&
                        max_kbps_ - estimate_kbps_ >= 101 &&
                        now_ms - s.quiet_since_ms >= quiet_window_ms;
  if (probe_up && s.loss_avg < 0.1) {
    // A probe upward after a quiet period.
    s.update_due = true;
    s.map_seen = false;
  }
  return s.update_due;
}

void BandwidthCore::EndHold(int64_t now_ms) {
  state_.hold_start_ms = -1;
  state_.hold_end_ms = now_ms;
}

void BandwidthCore::Rebase(bool end_hold, int64_t now_ms) {
  BandwidthState& s = state_;
  s.delay_min = s.delay;
  s.rtt_base = Clamp15To800(int64_t{s.rtt_latest} + 20);
  s.rtt_base2 = s.rtt_base;
  if (end_hold && s.hold_start_ms >= 1) EndHold(now_ms);
}

void BandwidthCore::ResetState() {
  const BandwidthState& old = state_;
  BandwidthState fresh;
  fresh.rate = old.rate;
  fresh.rate_prev = old.rate_prev;
  fresh.out_rate_prev = old.out_rate_prev;
  fresh.out_rate = old.out_rate;
  fresh.last_decrease_ms = old.last_decrease_ms;
  fresh.quiet_since_ms = old.quiet_since_ms;
  state_ = fresh;
}

void BandwidthCore::RateUpdate(int min_adj, int max_adj, int64_t now_ms) {
  BandwidthState& s = state_;
  const int64_t e = s.rate;
  int64_t rate = e;
  bool decrease_tested = false;
  bool delay_hold = false;
  const int64_t q = int64_t{s.delay} - s.delay_min;

  if (s.phase == 1) {
    // A. First update.
    s.phase = 0;
    if (s.out_rate_prev > 0) {
      s.phase = -3;  // an update after a reset
    } else {
      s.initial_rate = static_cast<int32_t>(s.receive_rate * 0.15);
      s.phase_receive_rate = s.receive_rate;
    }
    if (s.out_rate_prev > 0 && s.rate_prev > 0) {
      rate = s.rate_prev;
      s.out_rate = s.out_rate_prev;
    } else {
      int32_t g = start_kbps_;
      if (g <= 0) {
        const int32_t m = max_kbps_ > 0 ? max_kbps_ : 750;
        g = m < 601 ? 200 : (m < 1000 ? 350 : 400);
      }
      if (max_kbps_ > 0 && g >= max_kbps_) g = max_kbps_;
      s.out_rate_prev = s.out_rate = g;
      s.rate_prev = static_cast<int32_t>(g / 0.9);
      rate = s.rate_prev;
    }
  } else {
    // B. Decrease test.
    auto cut_to_receive_rate = [&]() {
      // C.
      rate = s.receive_rate;
      if (!s.rr_cut && rate < int64_t{rr_cap_kbps_} - 150 &&
          (int64_t{s.receive_rate} + 100 < e || s.receive_rate < static_cast<int64_t>(0.6 * e))) {
        s.rr_cut = true;
      }
    };
    const bool risen = s.ramp_active ? s.rtt_latest >= int64_t{s.rtt_base2} + 90
                                     : s.rtt_latest >= int64_t{s.rtt_base} + 110;
    const int64_t avg = s.rtt_avg;
    const bool strong =
        (avg > 400 && avg > s.rtt_base + 280) || (avg > 250 && avg > 3 * int64_t{s.rtt_base} + 240);
    const bool moderate = avg > s.rtt_avg_prev && ((avg > 200 && avg > s.rtt_base + 180) ||
                                                   (avg > 150 && avg > 2 * int64_t{s.rtt_base}));
    if (risen && strong) {
      if (q > 200) {
        if (s.receive_rate < e) {
          cut_to_receive_rate();
        } else {
          rate = e - e / 16;
        }
      } else if (q > 150) {
        rate = e - e / 32;
      } else if (q > 100) {
        rate = e - e / 64;
      }
      s.last_decrease_ms = now_ms;
      decrease_tested = true;
    } else if (risen && moderate) {
      if (q > 250) {
        if (s.receive_rate < e) {
          cut_to_receive_rate();
        } else {
          rate = e - e / 32;
        }
      } else if (q > 200) {
        rate = e - e / 64;
      } else if (q > 100) {
        rate = e - e / 128;
      }
      s.last_decrease_ms = now_ms;
      decrease_tested = true;
    } else if (!risen) {
      if (q <= 29) {
        rate = e + e / 64 + 15;
      } else if (q <= 49) {
        rate = e + e / 128 + 9;
      } else if (q <= 69) {
        rate = e + e / 128 + 6;
      } else {
        delay_hold = true;
      }
    }

    // D. Ramp check.
    if (s.ramp_active && s.new_rtt && rate == e &&
        ((s.rtt_max > int64_t{s.rtt_base2} + 140 && s.rtt_avg > s.rtt_avg_prev) ||
         s.rtt_avg > int64_t{s.rtt_base2} + 120)) {
      decrease_tested = true;
      if (q > 150) {
        rate = e - e / 16;
      } else if (q > 80) {
        rate = e - e / 32;
      }
      s.last_decrease_ms = now_ms;
    }

    // E. Re-basing of the references.
    if (s.ramp_active && s.new_rtt &&
        (((s.rtt_jitter < 3 || s.rtt_avg < int64_t{s.rtt_base2} + 45) && s.hold_start_ms >= 1 &&
          rate >= s.hold_cap) ||
         (s.rtt_jitter < 3 && (delay_hold || decrease_tested)) ||
         (delay_hold && s.high_delay_count > 2 && s.rtt_avg < int64_t{s.rtt_base2} + 50))) {
      Rebase(true, now_ms);
    }

    // F. Early phase.
    if (s.receive_rate != s.phase_receive_rate && s.phase >= -1) {
      s.phase -= 1;
      s.phase_receive_rate = s.receive_rate;
      const bool calm = s.rtt_avg >= 1 && s.rtt_avg <= 99 && s.rtt_avg < int64_t{s.rtt_base} + 20 &&
                        s.rtt_max < int64_t{s.rtt_base} + 40;
      if (s.phase == -1) {
        s.initial_rate += static_cast<int32_t>(s.receive_rate * 0.25);
        if (!calm && s.rtt_max2 > 500 &&
            ((s.rtt_min_avg > 0 && s.rtt_max2 > int64_t{s.rtt_min_avg} + 400) ||
             (s.rtt_min > 0 && s.rtt_max2 > int64_t{s.rtt_min} + 500))) {
          s.initial_rate += static_cast<int32_t>(s.receive_rate * 0.6);
          rate = s.initial_rate;
          s.ramp_active = true;
          s.ramp_rate = static_cast<double>(rate);
          s.phase = -3;
          s.last_decrease_ms = now_ms;
        }
      } else if (s.phase == -2) {
        s.initial_rate += static_cast<int32_t>(s.receive_rate * 0.6);
        s.loss_max = std::max(s.loss_max, s.loss_avg);
        const bool grown = (s.rtt_min_avg > 0 && s.rtt_max2 > int64_t{s.rtt_min_avg} + 250) ||
                           (s.rtt_min > 0 && s.rtt_max2 > int64_t{s.rtt_min} + 350);
        const bool jump =
            !calm && ((s.rtt_min_avg > 0 && s.rtt_max2 > int64_t{s.rtt_min_avg} + 400) ||
                      (grown && (s.loss_max > 0.4 || s.loss_avg > 0.25)) ||
                      (s.rtt_min > 0 && s.rtt_max2 > int64_t{s.rtt_min} + 500));
        if (jump) {
          double jumped = s.initial_rate;
          if (1 - s.loss_avg > 0.2 && s.loss_max < 0.3) jumped = s.initial_rate / (1 - s.loss_avg);
          jumped /= 0.9;
          rate = static_cast<int64_t>(std::min(jumped, 1e9));
          s.ramp_active = true;
          s.ramp_rate = static_cast<double>(rate);
          s.last_decrease_ms = now_ms;
        }
      }
    }

    // G. Floors and the loss cut.
    if (!(s.ramp_active && rate <= e)) rate = std::max<int64_t>(rate, s.receive_rate);
    const int64_t o = static_cast<int64_t>(rate * 0.9 - 20);
    const double loss_limit = q < 60 ? 0.4 : 0.3;
    if (s.loss_avg > loss_limit || (q > 300 && s.loss_avg > 0.2)) {
      if (2 * int64_t{s.receive_rate} < o && ((o > 300 && q > 150) || s.receive_rate > 150)) {
        rate = q > 400 ? s.receive_rate : 2 * int64_t{s.receive_rate};
        s.last_decrease_ms = now_ms;
      }
    }
    if (!s.new_rtt) {
      // No round-trip samples: the receive rate is all there is.
      s.rr_sum += static_cast<uint32_t>(std::max(s.receive_rate, 0));
      s.rr_count += 1;
      if (s.rr_count >= 5) {
        const int64_t mean = s.rr_sum / s.rr_count;
        if (mean > 80 && rate * 0.9 - 20 > 2 * mean) {
          rate = 2 * mean;
          s.last_decrease_ms = now_ms;
          s.rr_sum = 0;
          s.rr_count = 0;
        }
      }
    } else {
      s.rr_sum = 0;
      s.rr_count = 0;
    }
    rate = std::max<int64_t>(rate, 49);
  }

  // H. Tail.
  if (rate < e) s.ramp_active = true;
  if (s.ramp_active) {
    const float r = static_cast<float>(rate);
    if (rate >= s.ramp_rate) {
      s.ramp_rate = 0.1f * r + 0.9f * s.ramp_rate;
    } else {
      s.ramp_rate = 0.2f * r + 0.8f * s.ramp_rate;
    }
  } else {
    s.ramp_rate = static_cast<double>(rate);
  }
  if (s.ramp_active && rate < e) {
    s.hold_cap = s.ramp_rate > 0 ? static_cast<uint32_t>(std::min(s.ramp_rate, 4e9))
                                 : static_cast<uint32_t>(std::max(max_kbps_, 0));
    s.hold_start_ms = now_ms;
    if (s.hold_cap < int64_t{s.hold_level} + 80) {
      s.hold_count += 1;
      s.hold_cap = std::min(s.hold_cap, s.hold_level);
    }
    s.stable_count = 0;
    s.hold_level = s.hold_cap;
    s.change_count = 0;
  } else {
    s.change_count = rate == e ? 0 : s.change_count + 1;
    if (!s.ramp_active && s.hold_start_ms >= 0) EndHold(now_ms);
  }
  s.high_delay_count = delay_hold ? s.high_delay_count + 1 : 0;
  if (rate < min_adj) {
    if (s.rr_cut) {
      s.rr_cut = false;
      rr_cap_kbps_ = min_adj;
    }
    s.below_min_count += 1;
    int threshold = 0;
    if (s.ramp_active && s.rtt_avg >= int64_t{s.rtt_base2} + 60) {
      if (s.below_min_count < 4 || !s.new_rtt || s.rtt_jitter > 4) {
        threshold = 30;
      } else if (s.rtt_jitter <= 1 && s.hold_start_ms >= 0) {
        EndHold(now_ms);
      }
    }
    if (s.below_min_count >= threshold) Rebase(false, now_ms);
  } else {
    s.below_min_count = 0;
  }
  if (s.high_delay_count > 20 && s.rtt_max > 0 && s.rtt_avg > 0) Rebase(false, now_ms);
  s.rtt_max = 0;
  rate = std::min<int64_t>(rate, max_adj);

  const int64_t jitter_pct = s.rtt_avg != 0 ? int64_t{s.rtt_jitter} * 100 / s.rtt_avg : 0;
  if (jitter_pct <= 20 && q < 30) {
    s.stable_count += 1;
  } else if (jitter_pct > 10) {
    s.stable_count = 0;
  } else if ((q <= 80 && s.rtt_avg < int64_t{s.rtt_base} + 50) ||
             s.rtt_avg < int64_t{s.rtt_base} + 30 ||
             (q < 51 && s.rtt_avg < int64_t{s.rtt_base} + 80)) {
    s.stable_count += 1;
  }

  if (s.hold_start_ms < 0) {
    if (s.hold_end_ms > 0 && now_ms - s.hold_end_ms > 60000) s.hold_count = 0;
  } else {
    const int64_t length_ms = std::min<int64_t>(int64_t{s.hold_count} * 10000, 40000);
    if (now_ms - s.hold_start_ms >= length_ms || (s.change_count >= 5 && s.stable_count >= 4) ||
        s.stable_count >= 10) {
      EndHold(now_ms);
    } else {
      rate = std::min<int64_t>(rate, s.hold_cap);
    }
  }
  rate = std::max<int64_t>(rate, min_adj);

  s.rate = static_cast<uint32_t>(rate);
  s.out_rate = static_cast<int32_t>(rate * 0.9);
  s.out_rate_prev = s.out_rate;
  s.rate_prev = static_cast<int32_t>(rate);
  if (rate >= e) {
    s.rr_cut = false;
    rr_cap_kbps_ = static_cast<int32_t>(rate);
  }
  s.new_rtt = false;
  s.last_update_ms = now_ms;
}

BandwidthCore::Estimate BandwidthCore::GetEstimate() {
  Estimate estimate;
  if (estimate_kbps_ == 0 && start_kbps_ > 0) {
    // Until the first update the starting rate stands.
    estimate.changed = true;
    estimate.rate_bps = int64_t{start_kbps_} * 1000;
    return estimate;
  }
  if (estimate_kbps_ == last_reported_kbps_ && state_.rtt_avg == last_reported_rtt_ms_ &&
      state_.loss_avg == last_reported_loss_) {
    return estimate;
  }
  last_reported_kbps_ = estimate_kbps_;
  last_reported_rtt_ms_ = state_.rtt_avg;
  last_reported_loss_ = state_.loss_avg;
  estimate.changed = true;
  estimate.rate_bps = int64_t{estimate_kbps_} * 1000;
  estimate.rtt_ms = state_.rtt_avg;
  // A peer may report loss fractions up to 2: the published loss stays
  // within its byte.
  if (state_.loss > 0) {
    estimate.loss = static_cast<uint8_t>(std::min(state_.loss_avg * 255, 255.0));
  }
  return estimate;
}

}  // namespace webrtc
