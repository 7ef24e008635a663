#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_

// How much audio the jitter buffer should hold. Every inserted packet gives
// an inter-arrival time (IAT) in whole packets; a forgetting histogram of
// IATs (65 bins in Q30) yields the target buffer level in Q8 packets, pulled
// down fast by a 3 s window of recent IATs and raised by recurring delay
// peaks. In arrival-table mode IATs are measured between consecutive
// sequence numbers and the 1 % quantile becomes the target. Used under the
// jitter buffer's lock: Update from the insertion thread, the target and
// limits from the playout thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/delay_peak_detector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"

namespace webrtc {

class Clock;

class DelayManager {
 public:
  static constexpr size_t kMaxIat = 64;  // the last bin holds all longer IATs
  using IatVector = std::vector<int32_t>;

  // `peak_detector` and `tick_timer` are not owned and outlive the manager.
  // `clock` (arrival times of the arrival table) defaults to the real-time
  // clock.
  DelayManager(size_t max_packets_in_buffer, DelayPeakDetector* peak_detector,
               const TickTimer* tick_timer, Clock* clock = nullptr);
  DelayManager(const DelayManager&) = delete;
  DelayManager& operator=(const DelayManager&) = delete;
  virtual ~DelayManager();

  virtual const IatVector& iat_vector() const { return iat_vector_; }
  // 0, or -1 for a non-positive rate. For primary speech packets only.
  virtual int Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz);
  // The target in Q8 packets for a new IAT (also updates the window and the
  // peak detector).
  virtual int CalculateTargetLevel(int iat_packets);
  virtual int SetPacketAudioLength(int length_ms);
  // Back to the initial histogram and target. The arrival table is emptied
  // too (a reset means a new stream or a flush).
  virtual void Reset();
  virtual double EstimatedClockDriftPpm() const;
  virtual bool PeakFound() const;
  virtual void ResetPacketIatCount();
  // Lower and upper buffer limits in Q8 packets around the target.
  virtual void BufferLimits(int* lower_limit, int* higher_limit) const;
  virtual int TargetLevel() const { return target_level_; }
  virtual void LastDecodedWasCngOrDtmf(bool it_was);
  virtual void RegisterEmptyPacket();
  virtual bool SetMinimumDelay(int delay_ms);
  virtual bool SetMaximumDelay(int delay_ms);
  virtual int base_target_level() const { return base_target_level_; }
  virtual void set_streaming_mode(bool value) { streaming_mode_ = value; }
  virtual int last_pack_cng_or_dtmf() const { return last_pack_cng_or_dtmf_; }
  virtual void set_last_pack_cng_or_dtmf(int value) { last_pack_cng_or_dtmf_ = value; }
  virtual void set_arrival_table_mode(bool value) { arrival_table_mode_ = value; }

  int high_quantile_level() const { return high_quantile_level_; }
  int packet_len_ms() const { return packet_len_ms_; }
  size_t arrival_table_size() const { return arrival_table_.size(); }
  // The largest number of entries the arrival table may hold.
  size_t arrival_table_limit() const { return 2 * max_packets_in_buffer_; }

  // The histogram `iat_vector` (for `old_packet_length` ms packets) spread
  // over bins of `new_packet_length` ms.
  static IatVector ScaleHistogram(const IatVector& iat_vector, int old_packet_length,
                                  int new_packet_length);

 private:
  static void ResetHistogram(IatVector* iat_vector);
  void UpdateHistogram(size_t iat_packets);
  void UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number);
  int64_t ArrivalTableIat(uint16_t sequence_number, int64_t now_ms, int packet_len_ms);
  void PruneArrivalTable();
  void LimitTargetLevel();

  bool first_packet_received_ = false;
  const size_t max_packets_in_buffer_;
  IatVector iat_vector_;
  int iat_factor_ = 0;  // Q15
  const TickTimer* tick_timer_;
  Clock* clock_;
  // Held in place: restarting one per packet allocates nothing.
  absl::optional<TickTimer::Stopwatch> packet_iat_stopwatch_;
  int base_target_level_ = 4;
  int high_quantile_level_ = 5;
  int target_level_ = 1024;  // Q8
  int packet_len_ms_ = 0;
  bool streaming_mode_ = false;
  uint16_t last_seq_no_ = 0;
  uint32_t last_timestamp_ = 0;
  uint16_t arrival_low_seq_ = 0;
  uint16_t arrival_high_seq_ = 0;
  uint16_t arrival_newest_seq_ = 0;  // wrap-aware, for pruning
  int minimum_delay_ms_ = 0;
  int maximum_delay_ms_ = 1024;
  int iat_cumulative_sum_ = 0;      // Q8
  int max_iat_cumulative_sum_ = 0;  // Q8
  absl::optional<TickTimer::Stopwatch> max_iat_stopwatch_;
  int window_sum_ = 0;
  std::deque<int> iat_window_;
  DelayPeakDetector* peak_detector_;
  int last_pack_cng_or_dtmf_ = 1;
  const bool frame_length_change_experiment_;
  std::map<uint16_t, int64_t> arrival_table_;
  bool arrival_table_mode_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DELAY_MANAGER_H_
