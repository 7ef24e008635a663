#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR_SENDER_H_

// BBR (version 1), congestion-control type 2 and the connection's default.
// A windowed maximum of delivery-rate samples is the bandwidth estimate, a
// minimum RTT that expires after 10 s the delay; a state machine (STARTUP,
// DRAIN, PROBE_BW, PROBE_RTT) sets a pacing gain and a window gain over
// that model.
//
// Between the samples and the maximum filter sits the system's own model:
// companion estimates from the peer's receive times, start-up countdowns
// after application-limited phases, a growth limiter, caps tied to a
// loss-compensated receive rate, a loss differentiator that lets random
// losses pass as deliveries (so that a lossy radio link is not mistaken for
// a full queue), an ack-burst detector, early congestion detection and a
// pending-data state driven by the session's backlog.
//
//   BbrSender bbr(now, &rtt_stats, &sent_packets, 20, 43666, random, &stats);
//   bbr.OnPacketSent(now, in_flight, pn, bytes, true);
//   bbr.OnCongestionEvent(true, prior, now, acked, lost);
//   Bandwidth rate = bbr.PacingRate();
//
// Bytes in flight come from the sent-packet map; without one (tests, the
// fuzzer) the sender keeps its own count from the sends and events.
// Thread: one connection's thread owns it.

#include <cstdint>
#include <limits>
#include <string>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bandwidth_sampler.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_model.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/loss_rate_statistic.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/windowed_filter.h"

namespace qovix {
namespace zorvat {

class BbrSender final : public SendAlgorithm {
 public:
  enum Mode : int32_t { kStartup = 0, kDrain = 1, kProbeBw = 2, kProbeRtt = 3 };
  enum RecoveryState : int32_t { kNotInRecovery = 0, kConservation = 1, kGrowth = 2 };

  static constexpr int kGainCycleLength = 8;
  static constexpr float kPacingGains[kGainCycleLength] = {1.25f, 0.75f, 1, 1, 1, 1, 1, 1};
  static constexpr int64_t kMinRttExpiryMs = 10000;
  static constexpr int64_t kProbeRttTimeMs = 200;
  static constexpr uint32_t kMaxOutgoingPacketSize = 1452;
  static constexpr uint32_t kMinWindowLow = 2920;
  static constexpr uint32_t kMinWindow = 5840;

  // Private flags.
  static constexpr int32_t kFlagNoGrowthLimiter = 1;
  static constexpr int32_t kFlagNoLossCaps = 2;
  static constexpr int32_t kFlagDoubleProbeBwGain = 4;
  static constexpr int32_t kFlagLateLargeSamples = 8;

  BbrSender(int64_t now, const RttStats* rtt_stats, const SentPacketMap* unacked_packets,
            uint32_t initial_window_packets, uint32_t max_window_packets, RandomGenerator* random,
            ConnectionStats* stats);
  ~BbrSender() override = default;

  bool ShouldSendProbingPacket() override;
  void SetInitialCongestionWindowInPackets(uint32_t packets) override;
  void SetConfiguredBandwidth(Bandwidth /*bandwidth*/) override {}
  void OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t event_time,
                         const AckedPacketVector& acked, const LostPacketVector& lost) override;
  void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight, PacketNumber packet_number,
                    uint32_t bytes, bool has_retransmittable_data) override;
  void OnRetransmissionTimeout(bool /*packets_retransmitted*/) override {}
  TimeDelta TimeUntilSend(int64_t now, uint32_t bytes_in_flight,
                          bool has_retransmittable_data) override;
  Bandwidth PacingRate() const override;
  Bandwidth TargetSendingRate() const override;
  Bandwidth BandwidthEstimate() const override { return max_bandwidth_.GetBest(); }
  uint32_t GetCongestionWindow() const override;
  bool InSlowStart() const override { return mode_ == kStartup; }
  bool InRecovery() const override { return recovery_state_ != kNotInRecovery; }
  std::string GetDebugState() const override;
  uint32_t GetSlowStartThreshold() const override { return 0; }
  CongestionControlType GetCongestionControlType() const override { return kBBRv1; }
  void SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) override;
  void OnSendingRateMeasured(Bandwidth rate) override;
  void OnPendingData(int64_t now, uint32_t pending_bytes) override;
  bool IsPendingDataDelayed() const override { return pending_state_ > 0; }
  void SetPrivateFlags(int32_t flags) override;
  void OnApplicationLimited(uint32_t bytes_in_flight) override;

  static const char* ModeText(int32_t mode);

  // State for tests and traces.
  Mode mode() const { return mode_; }
  float pacing_gain() const { return pacing_gain_; }
  float congestion_window_gain() const { return congestion_window_gain_; }
  int32_t cycle_offset() const { return cycle_current_offset_; }
  int64_t min_rtt() const { return min_rtt_; }
  uint64_t round_trip_count() const { return round_trip_count_; }
  bool is_at_full_bandwidth() const { return is_at_full_bandwidth_; }
  uint32_t min_congestion_window() const { return min_congestion_window_; }
  uint32_t initial_congestion_window() const { return initial_congestion_window_; }
  uint32_t max_congestion_window() const { return max_congestion_window_; }
  int32_t pending_state() const { return pending_state_; }
  int64_t transfer_time() const { return transfer_time_; }
  float loss_compensation_gain() const { return loss_compensation_gain_; }
  Bandwidth smoothed_sending_rate() const { return smoothed_sending_rate_; }
  const LossDifferentiator& loss_differentiator() const { return loss_differentiator_; }
  LossDifferentiator& loss_differentiator_for_testing() { return loss_differentiator_; }
  int32_t window_countdown() const { return window_countdown_; }
  int32_t received_countdown() const { return received_countdown_; }
  int32_t sample_countdown() const { return sample_countdown_; }
  uint32_t BytesInFlight() const;

 private:
  static constexpr int64_t kInfiniteSpan = std::numeric_limits<int64_t>::max();

  // The helpers marked always_inline run once or a few times per event;
  // as calls they cost about a fifth of BBR's work per acknowledgement.

  // Derived quantities.
  int64_t GetMinRtt() const;
  int64_t InitialRttMs() const;
  int64_t SmoothedRtt() const;
  // bytes of BandwidthEstimate over GetMinRtt times gain; `fallback` uses
  // gain × the initial window when that is 0.
  // Inline: several windows are derived per event, each a call otherwise.
  [[gnu::always_inline]] inline uint32_t Bdp(float gain, bool fallback) const;
  // The bytes the estimate carries in the minimum RTT, as a float; kept
  // while both stay the same (several windows are derived per event).
  float BdpBytes() const;
  [[gnu::always_inline]] inline uint32_t GetTargetCongestionWindow(float gain) const;
  [[gnu::always_inline]] inline uint32_t ProbeRttCongestionWindow() const;
  bool IsPipeSufficientlyFull() const;
  float GainOfOffset(int32_t offset) const;

  // Modes.
  void EnterStartupMode(int64_t now);
  void OnExitStartup(int64_t now);
  void EnterProbeBandwidthMode(int64_t now);
  [[gnu::always_inline]] inline void UpdateGainCyclePhase(int64_t now, uint32_t prior_in_flight,
                                                          bool has_losses);
  void CheckIfFullBandwidthReached();
  [[gnu::always_inline]] inline void MaybeExitStartupOrDrain(int64_t now);
  [[gnu::always_inline]] inline void MaybeEnterOrExitProbeRtt(int64_t now, bool round_start,
                                                              bool min_rtt_expired);

  // The event.
  // `acked_total`: the bytes of `acked`.
  [[gnu::always_inline]] inline void CoreEvent(uint32_t prior_in_flight, int64_t event_time,
                                               const AckedPacketVector& acked,
                                               const LostPacketVector& lost, uint64_t acked_total);
  [[gnu::always_inline]] inline bool UpdateBandwidthAndMinRtt(int64_t event_time,
                                                              const AckedPacketVector& acked,
                                                              uint64_t acked_total);
  [[gnu::always_inline]] inline void CalculatePacingRate();
  [[gnu::always_inline]] inline void CalculateCongestionWindow(uint32_t bytes_acked);
  [[gnu::always_inline]] inline void CalculateRecoveryWindow(uint32_t bytes_acked,
                                                             uint32_t bytes_lost);

  // The model around the samples.
  [[gnu::always_inline]] inline bool PreProcess(uint32_t prior_in_flight, int64_t event_time,
                                                const AckedPacketVector& acked,
                                                const LostPacketVector& lost);
  [[gnu::always_inline]] inline void PostProcess(int64_t event_time);
  [[gnu::always_inline]] inline void ModelSample(int64_t now, const BandwidthSample& sample,
                                                 uint32_t acked_bytes);
  // Whether a sample below the estimate may enter it: not when the delay
  // sits near its minimum with little loss, unless the uplink jitters.
  [[gnu::always_inline]] inline bool TrustsLowSample() const;
  [[gnu::always_inline]] inline Bandwidth Limit(GrowthLimiter* limiter, int64_t now, Bandwidth x,
                                                Bandwidth reference);
  [[gnu::always_inline]] inline void EarlyCongestionDetection(int64_t now, uint32_t acked_bytes,
                                                              Bandwidth sample);
  void ResetEarlyEpisode();
  void ResetFilter(WindowedMaxFilter<Bandwidth>* filter, Bandwidth value) const;
  void UpdateFilter(WindowedMaxFilter<Bandwidth>* filter, Bandwidth value) const;
  bool HasFiniteMaxBitrate() const { return !max_bitrate_.IsInfinite(); }

  const RttStats* const rtt_stats_;
  const SentPacketMap* const unacked_packets_;
  RandomGenerator* const random_;
  ConnectionStats* const stats_;
  Mode mode_ = kStartup;
  BandwidthSampler sampler_;
  uint64_t round_trip_count_ = 0;
  PacketNumber last_sent_packet_{0};
  PacketNumber current_round_trip_end_;
  WindowedMaxFilter<Bandwidth> max_bandwidth_;
  WindowedMaxFilter<uint32_t> max_ack_height_;
  int64_t aggregation_epoch_start_time_ = 0;
  uint32_t aggregation_epoch_bytes_ = 0;
  int64_t min_rtt_ = 0;
  mutable Bandwidth bdp_rate_;
  mutable int64_t bdp_rtt_ = -1;
  mutable float bdp_bytes_ = 0;
  int64_t min_rtt_timestamp_ = 0;
  uint32_t congestion_window_;
  uint32_t initial_congestion_window_;
  uint32_t max_congestion_window_;
  uint32_t min_congestion_window_ = kMinWindow;
  float high_gain_ = 2.885f;
  float high_cwnd_gain_ = 2.885f;
  float drain_gain_ = 0.3466204f;
  Bandwidth pacing_rate_;
  float pacing_gain_ = 1.0f;
  float congestion_window_gain_ = 1.0f;
  float congestion_window_gain_constant_ = 1.0f;
  uint64_t num_startup_rtts_ = 3;
  int32_t cycle_current_offset_ = 0;
  int64_t last_cycle_start_ = 0;
  bool is_at_full_bandwidth_ = false;
  uint64_t rounds_without_bandwidth_gain_ = 0;
  Bandwidth bandwidth_at_last_round_;
  bool exiting_quiescence_ = false;
  int64_t exit_probe_rtt_at_ = 0;
  bool probe_rtt_round_passed_ = false;
  bool last_sample_is_app_limited_ = false;
  bool has_non_app_limited_sample_ = false;
  bool flexible_app_limited_ = true;
  RecoveryState recovery_state_ = kNotInRecovery;
  PacketNumber end_recovery_at_{0};
  uint32_t recovery_window_;
  bool probe_rtt_based_on_bdp_ = true;
  bool probe_rtt_skipped_if_similar_rtt_ = true;
  bool app_limited_since_last_probe_rtt_ = false;
  int64_t min_rtt_since_last_probe_rtt_ = kInfiniteSpan;
  Bandwidth max_bitrate_ = Bandwidth::Infinite();
  Bandwidth min_bitrate_ = Bandwidth::Infinite();
  Bandwidth measured_sending_rate_;
  Bandwidth smoothed_sending_rate_;

  // The model of the samples and losses.
  int64_t early_episode_start_ = 0;
  WindowedMaxFilter<Bandwidth> early_episode_filter_;
  int32_t early_episode_samples_ = 0;
  LossRateStatistic loss_stat_;
  LossStatOutput stat_;
  int64_t rtt_stable_since_ = 0;
  LossDifferentiator loss_differentiator_;
  float smoothed_loss_ = 0;
  float last_loss_value_ = 0;
  int64_t last_loss_update_time_ = 0;
  AckBurstDetector ack_burst_detector_;
  WindowedMaxFilter<Bandwidth> bandwidth_filter_a_;
  int64_t transfer_time_ = 0;
  int64_t smoothed_transfer_time_ = 0;
  int64_t last_pending_data_time_ = 0;
  int64_t pending_since_ = 0;
  int32_t pending_state_ = 0;
  GrowthLimiter sample_limiter_;
  GrowthLimiter received_limiter_;
  WindowedMaxFilter<Bandwidth> received_filter_;
  Bandwidth compensated_received_rate_ = Bandwidth::Infinite();
  float loss_compensation_gain_ = 1.0f;
  WindowedMaxFilter<Bandwidth> window_filter_;
  int32_t window_countdown_ = -1;
  int32_t received_countdown_ = -1;
  int32_t sample_countdown_ = -1;
  Bandwidth window_peak_;
  Bandwidth received_peak_;
  Bandwidth sample_peak_;
  int64_t below_marker_time_ = 0;
  // Scalings kept while their rate and gain stay (most events).
  ScaledRate pacing_target_;
  ScaledRate compensated_;
  ScaledRate compensated_margin_;
  ScaledRate window_margin_;
  ScaledRate min_bitrate_floor_;
  RateProduct compensated_cap_;
  // The RTT-stability threshold of the last smoothed RTT (-1: none yet).
  int64_t stable_srtt_ = -1;
  int64_t stable_threshold_ = 5;

  int64_t startup_entered_time_ = 0;
  int32_t private_flags_ = 0;
  // Bytes in flight when there is no sent-packet map.
  uint32_t own_bytes_in_flight_ = 0;
  // Reused by the random-loss path, so that an event allocates nothing once
  // warm.
  AckedPacketVector merged_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR_SENDER_H_
