#include "media_engine2/qovix/modules/audio_coding/neteq/delay_manager.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "media_engine2/qovix/modules/audio_coding/neteq/rtp_order.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

namespace {

constexpr int32_t kQ30One = 1 << 30;
constexpr int kIatFactorTarget = 32748;     // Q15, the forgetting factor reached
constexpr int kStreamingQuantile = 536871;  // 1/2000 in Q30
constexpr int kNormalQuantile = 53687091;   // 1/20 in Q30
constexpr int kHighQuantile = 10737419;     // 1/100 in Q30
constexpr int kDefaultWindowPackets = 150;  // 3 s of 20 ms packets
constexpr int kWindowMs = 3000;
constexpr int64_t kMaxIatHoldMs = 600000;

int SaturateToInt(int64_t value) {
  return static_cast<int>(std::min<int64_t>(
      std::max<int64_t>(value, std::numeric_limits<int>::min()), std::numeric_limits<int>::max()));
}

}  // namespace

DelayManager::DelayManager(size_t max_packets_in_buffer, DelayPeakDetector* peak_detector,
                           const TickTimer* tick_timer, Clock* clock)
    : max_packets_in_buffer_(max_packets_in_buffer),
      iat_vector_(kMaxIat + 1, 0),
      tick_timer_(tick_timer),
      clock_(clock != nullptr ? clock : RealTimeClock()),
      packet_iat_stopwatch_(absl::in_place, *tick_timer),
      max_iat_stopwatch_(absl::in_place, *tick_timer),
      peak_detector_(peak_detector),
      frame_length_change_experiment_(
          field_trial::IsEnabled("WebRTC-Audio-NetEqFramelengthExperiment")) {
  Reset();
}

DelayManager::~DelayManager() = default;

void DelayManager::ResetHistogram(IatVector* iat_vector) {
  // 8193, 4096, 2048, ... in the upper 16 bits: an exponential decay that
  // sums to just over 1.0 in Q30.
  uint16_t temp_prob = 0x4002;
  for (int32_t& bin : *iat_vector) {
    temp_prob >>= 1;
    bin = static_cast<int32_t>(temp_prob) << 16;
  }
}

int DelayManager::Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz) {
  if (sample_rate_hz <= 0) {
    return -1;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();

  if (!first_packet_received_) {
    packet_iat_stopwatch_.emplace(*tick_timer_);
    last_seq_no_ = sequence_number;
    last_timestamp_ = timestamp;
    first_packet_received_ = true;
    arrival_table_.emplace(sequence_number, now_ms);
    arrival_low_seq_ = arrival_high_seq_ = arrival_newest_seq_ = sequence_number;
    return 0;
  }

  int packet_len_ms;
  if (!IsNewerTimestamp(timestamp, last_timestamp_) ||
      !IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
    // Reordered or duplicated: keep the known length.
    packet_len_ms = packet_len_ms_;
  } else {
    const uint32_t timestamp_diff = timestamp - last_timestamp_;
    const uint16_t sequence_diff = static_cast<uint16_t>(sequence_number - last_seq_no_);
    const uint32_t samples_per_packet = timestamp_diff / sequence_diff;
    packet_len_ms = SaturateToInt(std::max<int64_t>(
        0, int64_t{1000} * samples_per_packet / static_cast<int64_t>(sample_rate_hz)));
  }

  if (packet_len_ms > 0) {
    if (streaming_mode_) {
      UpdateCumulativeSums(packet_len_ms, sequence_number);
    }

    int64_t iat_packets;
    if (arrival_table_mode_) {
      iat_packets = ArrivalTableIat(sequence_number, now_ms, packet_len_ms);
    } else {
      iat_packets = static_cast<int64_t>(std::min<uint64_t>(
          packet_iat_stopwatch_->ElapsedMs() / static_cast<uint64_t>(packet_len_ms),
          static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)));
      const uint16_t next_seq = static_cast<uint16_t>(last_seq_no_ + 1);
      if (IsNewerSequenceNumber(sequence_number, next_seq)) {
        // Packets were lost in between: they would have taken up the time.
        iat_packets -= static_cast<uint16_t>(sequence_number - last_seq_no_ - 1);
        iat_packets = std::max<int64_t>(iat_packets, 0);
      } else if (!IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
        // Late: add the reorder distance.
        iat_packets += static_cast<uint16_t>(last_seq_no_ + 1 - sequence_number);
      }
    }

    const size_t index = static_cast<size_t>(std::min<int64_t>(iat_packets, kMaxIat));
    UpdateHistogram(index);
    target_level_ = CalculateTargetLevel(static_cast<int>(index));
    if (streaming_mode_) {
      target_level_ = std::max(target_level_, max_iat_cumulative_sum_);
    }
    LimitTargetLevel();
  }

  packet_iat_stopwatch_.emplace(*tick_timer_);
  last_seq_no_ = sequence_number;
  last_timestamp_ = timestamp;
  return 0;
}

int64_t DelayManager::ArrivalTableIat(uint16_t sequence_number, int64_t now_ms, int packet_len_ms) {
  int64_t iat_packets = 0;
  const uint16_t predecessor = static_cast<uint16_t>(sequence_number - 1);
  auto it = arrival_table_.find(predecessor);
  if (it != arrival_table_.end()) {
    const int64_t delta_ms = std::max<int64_t>(0, now_ms - it->second);
    arrival_table_.emplace(sequence_number, now_ms);
    arrival_table_.erase(predecessor);
    arrival_high_seq_ = std::max(arrival_high_seq_, sequence_number);
    iat_packets = (delta_ms + packet_len_ms / 2) / packet_len_ms;
  } else if (arrival_high_seq_ < sequence_number) {
    arrival_high_seq_ = sequence_number;
    arrival_table_.emplace(sequence_number, now_ms);
  } else if (arrival_low_seq_ < sequence_number) {
    if (arrival_table_.count(sequence_number) == 0 &&
        arrival_table_.count(static_cast<uint16_t>(sequence_number + 1)) == 0) {
      arrival_table_.emplace(sequence_number, now_ms);
    }
  } else if (static_cast<int>(sequence_number) < static_cast<int>(arrival_low_seq_) - 1) {
    arrival_table_.emplace(sequence_number, now_ms);
    arrival_low_seq_ = sequence_number;
  }
  if (IsNewerSequenceNumber(sequence_number, arrival_newest_seq_) || arrival_table_.size() == 1) {
    arrival_newest_seq_ = sequence_number;
  }
  PruneArrivalTable();
  return iat_packets;
}

void DelayManager::PruneArrivalTable() {
  // An entry that never served as a predecessor would otherwise stay for the
  // whole stream: keep only the last 2 * max_packets_in_buffer sequence
  // numbers behind the newest.
  const size_t limit = arrival_table_limit();
  for (auto it = arrival_table_.begin(); it != arrival_table_.end();) {
    const uint16_t behind = static_cast<uint16_t>(arrival_newest_seq_ - it->first);
    if (behind >= limit) {
      it = arrival_table_.erase(it);
    } else {
      ++it;
    }
  }
}

void DelayManager::UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number) {
  const uint64_t elapsed_ms = packet_iat_stopwatch_->ElapsedMs();
  const int64_t iat_q8 = static_cast<int64_t>(std::min<uint64_t>(elapsed_ms, uint64_t{1} << 40) *
                                              256 / static_cast<uint64_t>(packet_len_ms));
  const int64_t seq_diff =
      static_cast<int64_t>(sequence_number) - static_cast<int64_t>(last_seq_no_);
  iat_cumulative_sum_ =
      SaturateToInt(std::max<int64_t>(0, iat_cumulative_sum_ + iat_q8 - seq_diff * 256 - 2));
  if (iat_cumulative_sum_ > max_iat_cumulative_sum_) {
    max_iat_cumulative_sum_ = iat_cumulative_sum_;
    max_iat_stopwatch_.emplace(*tick_timer_);
  }
  if (max_iat_stopwatch_->ElapsedMs() > static_cast<uint64_t>(kMaxIatHoldMs)) {
    // A burst long ago: let the streaming target decay slowly.
    max_iat_cumulative_sum_ -= 2;
  }
}

void DelayManager::UpdateHistogram(size_t iat_packets) {
  const int64_t forget_increment = static_cast<int64_t>(32768 - iat_factor_) << 15;
  int64_t sum = 0;
  for (int32_t& bin : iat_vector_) {
    bin = static_cast<int32_t>((static_cast<int64_t>(bin) * iat_factor_) >> 15);
    sum += bin;
  }
  iat_vector_[iat_packets] = static_cast<int32_t>(std::min<int64_t>(
      iat_vector_[iat_packets] + forget_increment, std::numeric_limits<int32_t>::max()));
  // Rounding leaves the sum a little off 1.0: spread the difference over the
  // bins, at most 1/16 of each per pass.
  int64_t diff = sum + forget_increment - kQ30One;
  while (diff != 0) {
    bool changed = false;
    for (size_t i = 0; i < iat_vector_.size() && diff != 0; ++i) {
      int64_t correction = std::min<int64_t>(std::llabs(diff), iat_vector_[i] >> 4);
      if (diff > 0) correction = -correction;
      if (correction != 0) changed = true;
      iat_vector_[i] = static_cast<int32_t>(iat_vector_[i] + correction);
      diff += correction;
    }
    if (!changed) break;  // every bin too small to take a share
  }
  iat_factor_ += (kIatFactorTarget - iat_factor_) >> 2;
}

void DelayManager::LimitTargetLevel() {
  int64_t target = target_level_;
  if (packet_len_ms_ > 0) {
    if (minimum_delay_ms_ > 0) {
      target = std::max<int64_t>(target, (int64_t{minimum_delay_ms_} << 8) / packet_len_ms_);
    }
    if (maximum_delay_ms_ > 0) {
      target = std::min<int64_t>(target, (int64_t{maximum_delay_ms_} << 8) / packet_len_ms_);
    }
  }
  const int64_t buffer_cap = (3 * (static_cast<int64_t>(max_packets_in_buffer_) << 8)) >> 2;
  target = std::min(target, buffer_cap);
  target_level_ = static_cast<int>(std::max<int64_t>(target, 256));
}

int DelayManager::CalculateTargetLevel(int iat_packets) {
  const int limit_probability = streaming_mode_ ? kStreamingQuantile : kNormalQuantile;

  size_t index = 0;
  int64_t sum = kQ30One - iat_vector_[0];
  do {
    ++index;
    sum -= iat_vector_[index];
  } while (sum > limit_probability && index < kMaxIat);
  base_target_level_ = static_cast<int>(index);

  index = 0;
  sum = kQ30One - iat_vector_[0];
  do {
    ++index;
    sum -= iat_vector_[index];
  } while (sum >= kHighQuantile && index < kMaxIat);
  high_quantile_level_ = static_cast<int>(index);

  int level;
  if (arrival_table_mode_) {
    level = high_quantile_level_;
  } else {
    const size_t window = packet_len_ms_ > 0 ? static_cast<size_t>(kWindowMs / packet_len_ms_)
                                             : static_cast<size_t>(kDefaultWindowPackets);
    iat_window_.push_back(iat_packets);
    window_sum_ += iat_packets;
    while (iat_window_.size() > window) {
      window_sum_ -= iat_window_.front();
      iat_window_.pop_front();
    }
    const unsigned mean4 =
        window > 0 ? static_cast<unsigned>(window_sum_) * 4u / static_cast<unsigned>(window) : 0u;
    const int mean4_level = static_cast<int>(mean4);

    level = base_target_level_;
    if (iat_window_.size() == window && mean4 > 0) {
      if (base_target_level_ >= 5 && base_target_level_ * 0.65 > mean4) {
        // The histogram lags far behind a calmer network: start over.
        ResetHistogram(&iat_vector_);
        target_level_ = 1024;
        base_target_level_ = mean4_level;
        high_quantile_level_ = static_cast<int>(mean4 * 1.5);
        peak_detector_->Reset();
        level = mean4_level;
      } else if (base_target_level_ * 0.8 > mean4) {
        base_target_level_ = mean4_level;
        high_quantile_level_ = static_cast<int>(mean4 * 1.5);
        level = mean4_level;
      }
    }
    if (peak_detector_->Update(iat_packets, level)) {
      level = std::max(level, peak_detector_->MaxPeakHeight());
    }
  }

  high_quantile_level_ <<= 8;
  target_level_ = std::max(level, 1) << 8;
  return target_level_;
}

DelayManager::IatVector DelayManager::ScaleHistogram(const IatVector& iat_vector,
                                                     int old_packet_length, int new_packet_length) {
  if (old_packet_length == 0 || new_packet_length <= 0) {
    return iat_vector;
  }
  IatVector new_histogram(iat_vector.size(), 0);
  const size_t last = iat_vector.size() - 1;
  auto add_saturated = [&new_histogram](size_t j, int64_t value) -> int64_t {
    const int64_t before = new_histogram[j];
    const int64_t after =
        std::min<int64_t>(std::max<int64_t>(before + value, std::numeric_limits<int32_t>::min()),
                          std::numeric_limits<int32_t>::max());
    new_histogram[j] = static_cast<int32_t>(after);
    return after - before;
  };
  int64_t acc = 0;
  int time_counter = 0;
  size_t new_histogram_idx = 0;
  for (int32_t bin : iat_vector) {
    acc += bin;
    time_counter += old_packet_length;
    const int64_t scaled = acc * new_packet_length / time_counter;
    int64_t used = 0;
    while (time_counter >= new_packet_length) {
      used += add_saturated(new_histogram_idx, scaled);
      new_histogram_idx = std::min(new_histogram_idx + 1, last);
      time_counter -= new_packet_length;
    }
    acc -= used;
  }
  while (acc > 0 && new_histogram_idx <= last) {
    acc -= add_saturated(new_histogram_idx, acc);
    ++new_histogram_idx;
  }
  return new_histogram;
}

int DelayManager::SetPacketAudioLength(int length_ms) {
  if (length_ms <= 0) {
    RTC_LOG(LS_ERROR) << "SetPacketAudioLength"
                      << ": "
                      << "length_ms = " << length_ms;
    return -1;
  }
  if (frame_length_change_experiment_ && length_ms != packet_len_ms_) {
    iat_vector_ = ScaleHistogram(iat_vector_, packet_len_ms_, length_ms);
  }
  packet_len_ms_ = length_ms;
  peak_detector_->SetPacketAudioLength(length_ms);
  packet_iat_stopwatch_.emplace(*tick_timer_);
  last_pack_cng_or_dtmf_ = 1;
  return 0;
}

void DelayManager::Reset() {
  packet_len_ms_ = 0;
  streaming_mode_ = false;
  peak_detector_->Reset();
  ResetHistogram(&iat_vector_);
  base_target_level_ = 4;
  high_quantile_level_ = 5;
  target_level_ = base_target_level_ << 8;
  iat_factor_ = 0;
  packet_iat_stopwatch_.emplace(*tick_timer_);
  max_iat_stopwatch_.emplace(*tick_timer_);
  iat_cumulative_sum_ = 0;
  max_iat_cumulative_sum_ = 0;
  iat_window_.clear();
  window_sum_ = 0;
  last_pack_cng_or_dtmf_ = 1;
  arrival_table_.clear();
}

double DelayManager::EstimatedClockDriftPpm() const {
  if (iat_vector_.empty()) {
    return -1000000.0;
  }
  int64_t sum = 0;
  for (size_t i = 0; i < iat_vector_.size(); ++i) {
    sum += static_cast<int64_t>(iat_vector_[i]) * static_cast<int64_t>(i);
  }
  return (static_cast<double>(sum) / kQ30One - 1.0) * 1000000.0;
}

bool DelayManager::PeakFound() const { return peak_detector_->peak_found(); }

void DelayManager::ResetPacketIatCount() { packet_iat_stopwatch_.emplace(*tick_timer_); }

void DelayManager::BufferLimits(int* lower_limit, int* higher_limit) const {
  if (lower_limit == nullptr || higher_limit == nullptr) {
    RTC_LOG(LS_ERROR) << "BufferLimits"
                      << ": "
                      << "NULL pointers supplied as input";
    return;
  }
  const int window_20ms = packet_len_ms_ > 0 ? (20 << 8) / packet_len_ms_ : 0x7FFF;
  *lower_limit = (target_level_ * 3) / 4;
  *higher_limit = std::max(target_level_, *lower_limit + window_20ms);
}

void DelayManager::LastDecodedWasCngOrDtmf(bool it_was) {
  if (it_was) {
    last_pack_cng_or_dtmf_ = 1;
  } else if (last_pack_cng_or_dtmf_ != 0) {
    last_pack_cng_or_dtmf_ = -1;
  }
}

void DelayManager::RegisterEmptyPacket() { ++last_seq_no_; }

bool DelayManager::SetMinimumDelay(int delay_ms) {
  if ((maximum_delay_ms_ > 0 && delay_ms > maximum_delay_ms_) ||
      (packet_len_ms_ > 0 &&
       static_cast<int64_t>(delay_ms) >
           static_cast<int64_t>((static_cast<uint32_t>(packet_len_ms_) *
                                 static_cast<uint32_t>(max_packets_in_buffer_) * 3u) >>
                                2))) {
    return false;
  }
  minimum_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetMaximumDelay(int delay_ms) {
  if (delay_ms == 0) {
    maximum_delay_ms_ = 0;
    return true;
  }
  if (delay_ms < minimum_delay_ms_ || delay_ms < packet_len_ms_) {
    return false;
  }
  maximum_delay_ms_ = delay_ms;
  return true;
}

}  // namespace webrtc
