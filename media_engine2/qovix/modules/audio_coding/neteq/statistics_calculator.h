#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_

// Counts what the jitter buffer did (concealment, time stretching, losses,
// discards, waiting times) and produces the network statistics (reset on
// every request) and the lifetime statistics (never reset). Counts are in
// samples per channel. Used under the jitter buffer's lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_engine2/qovix/modules/audio_coding/neteq/neteq_statistics.h"

namespace webrtc {

class DelayManager;

class StatisticsCalculator {
 public:
  static constexpr size_t kLenWaitingTimes = 100;

  StatisticsCalculator();
  StatisticsCalculator(const StatisticsCalculator&) = delete;
  StatisticsCalculator& operator=(const StatisticsCalculator&) = delete;
  virtual ~StatisticsCalculator();

  virtual void PacketsDiscarded(size_t num_packets);
  virtual void SecondaryPacketsDiscarded(size_t num_packets);
  // Adds `outage_duration_ms` to the outage histogram and counts one event.
  virtual void LogDelayedPacketOutageEvent(int outage_duration_ms);

  // Every 60 s of output without a request the loss counts restart.
  void ResetMcu();
  void ExpandedVoiceSamples(size_t num_samples, bool is_new_concealment_event);
  void ExpandedNoiseSamples(size_t num_samples, bool is_new_concealment_event);
  // A merge may take back part of a concealment (negative values).
  void ExpandedVoiceSamplesCorrection(int num_samples);
  void ExpandedNoiseSamplesCorrection(int num_samples);
  void PreemptiveExpandedSamples(size_t num_samples);
  void AcceleratedSamples(size_t num_samples);
  void LostSamples(size_t num_samples);
  void SecondaryDecodedSamples(int num_samples);
  // Once per output block.
  void IncreaseCounter(size_t num_samples, int fs_hz);
  void JitterBufferDelay(size_t num_samples, uint64_t waiting_time_ms);
  void StoreWaitingTime(int waiting_time_ms);
  void IncreaseBufferLevel(size_t num_samples);  // keeps the peak
  void DecodedSequenceNumber(uint16_t sequence_number);

  // Fills the per-interval fields of `stats` and starts a new interval.
  // The delay manager's part of `stats`: target delay (for packets of
  // `ms_per_packet`), whether peaks are seen and the clock drift.
  static void PopulateDelayManagerStats(int ms_per_packet, const DelayManager& delay_manager,
                                        NetEqNetworkStatistics* stats);
  void GetNetworkStatistics(int fs_hz, size_t num_samples_in_buffers, size_t samples_per_packet,
                            NetEqNetworkStatistics* stats);
  NetEqLifetimeStatistics GetLifetimeStatistics() const { return lifetime_stats_; }

  // `numerator` / `denominator` in Q14, at most 16384.
  static uint16_t CalculateQ14Ratio(size_t numerator, uint32_t denominator);

 private:
  // Logs a metric every `report_interval_ms` of output time.
  class PeriodicUmaLogger {
   public:
    PeriodicUmaLogger(const std::string& name, int report_interval_ms, int max_value, bool average);
    ~PeriodicUmaLogger();
    void AdvanceClock(int step_ms);
    void Register(int value);

   private:
    void LogToUma();

    const std::string name_;
    const int report_interval_ms_;
    const int max_value_;
    const bool average_;
    int timer_ = 0;
    int counter_ = 0;
    double sum_ = 0;
    int num_values_ = 0;
  };

  void ConcealedSamplesCorrection(int num_samples, bool is_voice);

  NetEqLifetimeStatistics lifetime_stats_;
  size_t concealed_samples_correction_ = 0;
  size_t voice_concealed_samples_correction_ = 0;
  size_t preemptive_samples_ = 0;
  size_t accelerate_samples_ = 0;
  size_t added_zero_samples_ = 0;
  size_t expanded_speech_samples_ = 0;
  size_t expanded_noise_samples_ = 0;
  size_t discarded_packets_ = 0;
  size_t lost_timestamps_ = 0;
  uint32_t timestamps_since_last_report_ = 0;
  // The last kLenWaitingTimes waiting times, a ring written at
  // `waiting_times_next_`: storing one allocates nothing.
  std::array<int, kLenWaitingTimes> waiting_times_{};
  size_t waiting_times_count_ = 0;
  size_t waiting_times_next_ = 0;
  uint32_t secondary_decoded_samples_ = 0;
  size_t peak_buffer_samples_ = 0;
  size_t discarded_secondary_packets_ = 0;
  uint16_t first_decoded_sequence_number_ = 0xFFFF;
  uint16_t last_decoded_sequence_number_ = 0;
  PeriodicUmaLogger delayed_packet_outage_counter_;
  PeriodicUmaLogger excess_buffer_delay_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_STATISTICS_CALCULATOR_H_
