#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/delay_manager.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

namespace {
constexpr int kMinuteMs = 60000;
}  // namespace

StatisticsCalculator::PeriodicUmaLogger::PeriodicUmaLogger(const std::string& name,
                                                           int report_interval_ms, int max_value,
                                                           bool average)
    : name_(name),
      report_interval_ms_(report_interval_ms),
      max_value_(max_value),
      average_(average) {}

StatisticsCalculator::PeriodicUmaLogger::~PeriodicUmaLogger() { LogToUma(); }

void StatisticsCalculator::PeriodicUmaLogger::AdvanceClock(int step_ms) {
  timer_ += step_ms;
  if (timer_ < report_interval_ms_) return;
  LogToUma();
  counter_ = 0;
  sum_ = 0;
  num_values_ = 0;
  timer_ -= report_interval_ms_;
}

void StatisticsCalculator::PeriodicUmaLogger::Register(int value) {
  if (average_) {
    sum_ += value;
    ++num_values_;
  } else {
    ++counter_;
  }
}

void StatisticsCalculator::PeriodicUmaLogger::LogToUma() {
  const int metric =
      average_ ? (num_values_ == 0 ? 0 : static_cast<int>(sum_ / num_values_)) : counter_;
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetCounts(name_, 1, max_value_, 50);
  if (histogram) metrics::HistogramAdd(histogram, metric);
}

StatisticsCalculator::StatisticsCalculator()
    : delayed_packet_outage_counter_("WebRTC.Audio.DelayedPacketOutageEventsPerMinute", kMinuteMs,
                                     100, false),
      excess_buffer_delay_("WebRTC.Audio.AverageExcessBufferDelayMs", kMinuteMs, 1000, true) {}

StatisticsCalculator::~StatisticsCalculator() = default;

void StatisticsCalculator::ResetMcu() {
  discarded_packets_ = 0;
  lost_timestamps_ = 0;
  timestamps_since_last_report_ = 0;
}

void StatisticsCalculator::ExpandedVoiceSamples(size_t num_samples, bool is_new_concealment_event) {
  expanded_speech_samples_ += num_samples;
  ConcealedSamplesCorrection(static_cast<int>(num_samples), true);
  lifetime_stats_.concealment_events += is_new_concealment_event;
}

void StatisticsCalculator::ExpandedNoiseSamples(size_t num_samples, bool is_new_concealment_event) {
  expanded_noise_samples_ += num_samples;
  ConcealedSamplesCorrection(static_cast<int>(num_samples), false);
  lifetime_stats_.concealment_events += is_new_concealment_event;
}

void StatisticsCalculator::ExpandedVoiceSamplesCorrection(int num_samples) {
  expanded_speech_samples_ =
      num_samples < 0 && static_cast<size_t>(-num_samples) > expanded_speech_samples_
          ? 0
          : static_cast<size_t>(static_cast<int64_t>(expanded_speech_samples_) + num_samples);
  ConcealedSamplesCorrection(num_samples, true);
}

void StatisticsCalculator::ExpandedNoiseSamplesCorrection(int num_samples) {
  expanded_noise_samples_ =
      num_samples < 0 && static_cast<size_t>(-num_samples) > expanded_noise_samples_
          ? 0
          : static_cast<size_t>(static_cast<int64_t>(expanded_noise_samples_) + num_samples);
  ConcealedSamplesCorrection(num_samples, false);
}

void StatisticsCalculator::ConcealedSamplesCorrection(int num_samples, bool is_voice) {
  if (num_samples < 0) {
    concealed_samples_correction_ += static_cast<size_t>(-num_samples);
    if (is_voice) voice_concealed_samples_correction_ += static_cast<size_t>(-num_samples);
    return;
  }
  const size_t n = static_cast<size_t>(num_samples);
  const size_t canceled = std::min(n, concealed_samples_correction_);
  concealed_samples_correction_ -= canceled;
  lifetime_stats_.concealed_samples += n - canceled;
  if (is_voice) {
    const size_t voice_canceled = std::min(n, voice_concealed_samples_correction_);
    voice_concealed_samples_correction_ -= voice_canceled;
    lifetime_stats_.voice_concealed_samples += n - voice_canceled;
  }
}

void StatisticsCalculator::PreemptiveExpandedSamples(size_t num_samples) {
  preemptive_samples_ += num_samples;
}

void StatisticsCalculator::AcceleratedSamples(size_t num_samples) {
  accelerate_samples_ += num_samples;
}

void StatisticsCalculator::PacketsDiscarded(size_t num_packets) {
  discarded_packets_ += num_packets;
}

void StatisticsCalculator::SecondaryPacketsDiscarded(size_t num_packets) {
  discarded_secondary_packets_ += num_packets;
}

void StatisticsCalculator::LostSamples(size_t num_samples) { lost_timestamps_ += num_samples; }

void StatisticsCalculator::IncreaseCounter(size_t num_samples, int fs_hz) {
  RTC_CHECK_EQ(0u, num_samples * 1000 % static_cast<size_t>(fs_hz));
  const int time_step_ms = static_cast<int>(num_samples * 1000 / static_cast<size_t>(fs_hz));
  delayed_packet_outage_counter_.AdvanceClock(time_step_ms);
  excess_buffer_delay_.AdvanceClock(time_step_ms);
  timestamps_since_last_report_ += static_cast<uint32_t>(num_samples);
  if (timestamps_since_last_report_ > static_cast<uint32_t>(fs_hz * 60)) {
    lost_timestamps_ = 0;
    timestamps_since_last_report_ = 0;
    discarded_packets_ = 0;
  }
  lifetime_stats_.total_samples_received += num_samples;
}

void StatisticsCalculator::JitterBufferDelay(size_t num_samples, uint64_t waiting_time_ms) {
  lifetime_stats_.jitter_buffer_delay_ms += num_samples * waiting_time_ms;
}

void StatisticsCalculator::SecondaryDecodedSamples(int num_samples) {
  secondary_decoded_samples_ += static_cast<uint32_t>(num_samples);
}

void StatisticsCalculator::LogDelayedPacketOutageEvent(int outage_duration_ms) {
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  metrics::HistogramAddCounts(&slot, "WebRTC.Audio.DelayedPacketOutageEventMs", 1, 2000, 100,
                              outage_duration_ms);
  delayed_packet_outage_counter_.Register(1);
}

void StatisticsCalculator::StoreWaitingTime(int waiting_time_ms) {
  excess_buffer_delay_.Register(waiting_time_ms);
  waiting_times_[waiting_times_next_] = waiting_time_ms;
  waiting_times_next_ = (waiting_times_next_ + 1) % kLenWaitingTimes;
  waiting_times_count_ = std::min(waiting_times_count_ + 1, kLenWaitingTimes);
}

void StatisticsCalculator::IncreaseBufferLevel(size_t num_samples) {
  peak_buffer_samples_ = std::max(peak_buffer_samples_, num_samples);
}

void StatisticsCalculator::DecodedSequenceNumber(uint16_t sequence_number) {
  if (first_decoded_sequence_number_ == 0xFFFF) first_decoded_sequence_number_ = sequence_number;
  last_decoded_sequence_number_ = sequence_number;
}

void StatisticsCalculator::PopulateDelayManagerStats(int ms_per_packet,
                                                     const DelayManager& delay_manager,
                                                     NetEqNetworkStatistics* stats) {
  RTC_CHECK(stats);
  stats->preferred_buffer_size_ms =
      static_cast<uint16_t>((delay_manager.TargetLevel() >> 8) * ms_per_packet);
  stats->jitter_peaks_found = delay_manager.PeakFound() ? 1 : 0;
  const double drift = delay_manager.EstimatedClockDriftPpm();
  stats->clockdrift_ppm = static_cast<int32_t>(
      std::max(static_cast<double>(std::numeric_limits<int32_t>::min()),
               std::min(static_cast<double>(std::numeric_limits<int32_t>::max()), drift)));
}

void StatisticsCalculator::GetNetworkStatistics(int fs_hz, size_t /*num_samples_in_buffers*/,
                                                size_t samples_per_packet,
                                                NetEqNetworkStatistics* stats) {
  RTC_CHECK(stats);
  stats->added_zero_samples = static_cast<uint32_t>(added_zero_samples_);
  stats->current_buffer_size_ms =
      static_cast<uint16_t>(peak_buffer_samples_ * 1000 / static_cast<size_t>(fs_hz));
  stats->packet_loss_rate = CalculateQ14Ratio(lost_timestamps_, timestamps_since_last_report_);
  const size_t discarded_secondary_samples = discarded_secondary_packets_ * samples_per_packet;
  stats->secondary_discarded_rate = CalculateQ14Ratio(
      discarded_secondary_samples,
      static_cast<uint32_t>(discarded_secondary_samples + secondary_decoded_samples_));
  stats->accelerate_rate = CalculateQ14Ratio(accelerate_samples_, timestamps_since_last_report_);
  stats->preemptive_rate = CalculateQ14Ratio(preemptive_samples_, timestamps_since_last_report_);
  stats->expand_rate = CalculateQ14Ratio(expanded_speech_samples_ + expanded_noise_samples_,
                                         timestamps_since_last_report_);
  stats->speech_expand_rate =
      CalculateQ14Ratio(expanded_speech_samples_, timestamps_since_last_report_);
  stats->secondary_decoded_rate =
      CalculateQ14Ratio(secondary_decoded_samples_, timestamps_since_last_report_);
  stats->expanded_speech_samples = static_cast<uint32_t>(expanded_speech_samples_);
  stats->expanded_noise_samples = static_cast<uint32_t>(expanded_noise_samples_);
  stats->samples_since_report = timestamps_since_last_report_;
  stats->first_decoded_sequence_number = first_decoded_sequence_number_;
  stats->last_decoded_sequence_number = last_decoded_sequence_number_;

  if (waiting_times_count_ == 0) {
    stats->mean_waiting_time_ms = -1;
    stats->median_waiting_time_ms = -1;
    stats->min_waiting_time_ms = -1;
    stats->max_waiting_time_ms = -1;
  } else {
    // Order does not matter: the times are sorted.
    std::vector<int> sorted(waiting_times_.begin(),
                            waiting_times_.begin() + static_cast<ptrdiff_t>(waiting_times_count_));
    std::sort(sorted.begin(), sorted.end());
    const size_t size = sorted.size();
    stats->median_waiting_time_ms =
        size % 2 == 0 ? (sorted[size / 2 - 1] + sorted[size / 2]) / 2 : sorted[size / 2];
    stats->min_waiting_time_ms = sorted.front();
    stats->max_waiting_time_ms = sorted.back();
    double sum = 0;
    for (int time : sorted) sum += time;
    stats->mean_waiting_time_ms = static_cast<int32_t>(sum / static_cast<double>(size));
  }

  preemptive_samples_ = 0;
  accelerate_samples_ = 0;
  added_zero_samples_ = 0;
  expanded_speech_samples_ = 0;
  expanded_noise_samples_ = 0;
  discarded_packets_ = 0;
  lost_timestamps_ = 0;
  timestamps_since_last_report_ = 0;
  secondary_decoded_samples_ = 0;
  peak_buffer_samples_ = 0;
  discarded_secondary_packets_ = 0;
  first_decoded_sequence_number_ = 0xFFFF;
  waiting_times_count_ = 0;
  waiting_times_next_ = 0;
}

uint16_t StatisticsCalculator::CalculateQ14Ratio(size_t numerator, uint32_t denominator) {
  if (numerator == 0) return 0;
  if (numerator < denominator) {
    return static_cast<uint16_t>((static_cast<uint64_t>(numerator) << 14) / denominator);
  }
  return 1 << 14;
}

}  // namespace webrtc
