#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR2_SENDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR2_SENDER_H_

// BBR version 2, congestion-control type 3. A path model (maximum
// bandwidth over two probing cycles, minimum RTT, lower bounds cut by 30 %
// after lossy rounds, an in-flight upper bound found by probing) and four
// modes: STARTUP and DRAIN, PROBE_BW with its cycle (DOWN, CRUISE, REFILL,
// UP), and PROBE_RTT. On small or slow paths the minimum window halves to
// two packets, and PROBE_DOWN also ends after a fifth of the probe wait.
//
//   Bbr2Sender bbr2(now, &rtt_stats, &sent_packets, 20, 43666, random);
//   bbr2.OnPacketSent(now, in_flight, pn, bytes, true);
//   bbr2.OnCongestionEvent(true, prior, now, acked, lost);
//
// In-flight bytes are the sampler's totals (sent − acked − lost).
// Thread: one connection's thread owns it.

#include <cstdint>
#include <limits>
#include <string>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bandwidth_sampler.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"

namespace qovix {
namespace zorvat {

constexpr uint32_t kBbr2NotSet = std::numeric_limits<uint32_t>::max();

struct CwndLimits {
  uint32_t min = 0;
  uint32_t max = kBbr2NotSet;
  uint32_t ApplyLimits(uint32_t x) const { return x < min ? min : (x > max ? max : x); }
  static CwndLimits NoGreaterThan(uint32_t x) { return CwndLimits{0, x}; }
};

struct Bbr2Params {
  float startup_gain = 2.885f;
  float full_bw_threshold = 1.25f;
  uint64_t full_bw_rounds = 3;
  int64_t startup_full_loss_count = 0;
  float drain_cwnd_gain = 2.885f;
  float drain_pacing_gain = 1.0f / 2.885f;
  uint64_t probe_max_rand_rounds = 2;
  uint32_t probe_max_rounds = 63;
  float probe_reno_gain = 1.0f;
  int64_t probe_base_duration = 2000;
  int64_t probe_max_rand_duration = 1000;
  float probe_inflight_gain = 1.25f;
  float probe_up_pacing_gain = 1.25f;
  float probe_down_pacing_gain = 0.75f;
  float cruise_pacing_gain = 1.0f;
  float probe_bw_cwnd_gain = 2.0f;
  float probe_rtt_inflight_fraction = 0.5f;
  int64_t probe_rtt_period = 10000;
  int64_t probe_rtt_duration = 200;
  int64_t ack_height_window_rounds = 10;
  float inflight_hi_headroom = 0.15f;
  float loss_threshold = 0.02f;
  CwndLimits cwnd_limits{5840, kBbr2NotSet};
};

struct Bbr2CongestionEvent {
  int64_t event_time = 0;
  uint32_t prior_cwnd = 0;
  uint32_t bytes_in_flight = 0;
  uint32_t bytes_acked = 0;
  uint32_t bytes_lost = 0;
  bool end_of_round_trip = false;
  bool last_sample_is_app_limited = false;
  bool is_probing_for_bandwidth = false;
  int64_t sample_min_rtt = std::numeric_limits<int64_t>::max();
  Bandwidth sample_max_bandwidth;
  PacketNumber last_acked_packet;
  BandwidthSample last_acked_sample;
  uint32_t last_acked_inflight = 0;
  PacketNumber last_lost_packet;
  SendTimeState last_lost_state;
};

class Bbr2NetworkModel {
 public:
  Bbr2NetworkModel(const Bbr2Params* params, int64_t min_rtt, int64_t min_rtt_timestamp,
                   float cwnd_gain, float pacing_gain);

  void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight, PacketNumber packet_number,
                    uint32_t bytes, bool has_retransmittable_data);
  void OnCongestionEventStart(int64_t event_time, const AckedPacketVector& acked,
                              const LostPacketVector& lost, Bbr2CongestionEvent* event);
  void OnCongestionEventFinish(PacketNumber least_unacked, const Bbr2CongestionEvent& event);

  Bandwidth MaxBandwidth() const;
  Bandwidth BandwidthEstimate() const;
  int64_t MinRtt() const { return min_rtt_; }
  int64_t MinRttTimestamp() const { return min_rtt_timestamp_; }
  uint32_t Bdp(Bandwidth bandwidth) const;
  uint32_t Bdp(Bandwidth bandwidth, float gain) const;
  uint32_t inflight_hi_with_headroom() const;
  bool IsInflightTooHigh(const Bbr2CongestionEvent& event) const;
  bool IsCongestionWindowLimited(const Bbr2CongestionEvent& event) const;
  bool MaybeExpireMinRtt(const Bbr2CongestionEvent& event);
  void RestartRound();
  void AdvanceMaxBandwidthFilter();
  SendTimeState GetMostRecentSendState(const Bbr2CongestionEvent& event) const;
  static uint32_t BytesInFlight(const SendTimeState& state);
  uint32_t BytesInFlight() const;

  uint64_t round_trip_count() const { return round_trip_count_; }
  const BandwidthSampler& sampler() const { return sampler_; }
  uint32_t inflight_lo() const { return inflight_lo_; }
  uint32_t inflight_hi() const { return inflight_hi_; }
  Bandwidth bandwidth_lo() const { return bandwidth_lo_; }
  Bandwidth bandwidth_latest() const { return bandwidth_latest_; }
  uint32_t inflight_latest() const { return inflight_latest_; }
  float cwnd_gain() const { return cwnd_gain_; }
  float pacing_gain() const { return pacing_gain_; }
  void set_inflight_hi(uint32_t value) { inflight_hi_ = value; }
  void clear_bandwidth_lo() { bandwidth_lo_ = Bandwidth::Infinite(); }
  void clear_inflight_lo() { inflight_lo_ = kBbr2NotSet; }
  void set_cwnd_gain(float gain) { cwnd_gain_ = gain; }
  void set_pacing_gain(float gain) { pacing_gain_ = gain; }

 private:
  void AdaptLowerBounds(const Bbr2CongestionEvent& event);

  const Bbr2Params* params_;
  uint64_t round_trip_count_ = 0;
  PacketNumber last_sent_packet_;
  PacketNumber end_of_round_trip_;
  BandwidthSampler sampler_;
  Bandwidth max_bandwidth_filter_[2];
  int64_t min_rtt_;
  int64_t min_rtt_timestamp_;
  uint32_t bytes_lost_in_round_ = 0;
  Bandwidth bandwidth_latest_;
  Bandwidth bandwidth_lo_ = Bandwidth::Infinite();
  uint32_t inflight_latest_ = 0;
  uint32_t inflight_lo_ = kBbr2NotSet;
  uint32_t inflight_hi_ = kBbr2NotSet;
  float cwnd_gain_;
  float pacing_gain_;
};

class Bbr2Sender : public SendAlgorithm {
 public:
  enum Mode : int32_t { kStartup = 0, kDrain = 1, kProbeBw = 2, kProbeRtt = 3 };
  enum CyclePhase : int32_t {
    kProbeNotStarted = 0,
    kProbeUp = 1,
    kProbeDown = 2,
    kProbeCruise = 3,
    kProbeRefill = 4,
  };
  enum AdaptUpperBoundsResult : int32_t {
    kAdaptedOk = 0,
    kAdaptedProbedTooHigh = 1,
    kNotAdaptedInflightHighNotSet = 2,
    kNotAdaptedInvalidSample = 3,
  };
  static constexpr uint32_t kPacketBytes = 1460;
  static constexpr int kMaxModeChanges = 5;
  static constexpr uint64_t kMaxProbeUpRounds = 30;

  Bbr2Sender(int64_t now, const RttStats* rtt_stats, const SentPacketMap* unacked_packets,
             uint32_t initial_cwnd_in_packets, uint32_t max_cwnd_in_packets,
             RandomGenerator* random);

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
  Bandwidth PacingRate() const override { return pacing_rate_; }
  Bandwidth TargetSendingRate() const override { return pacing_rate_; }
  Bandwidth BandwidthEstimate() const override { return model_.BandwidthEstimate(); }
  uint32_t GetCongestionWindow() const override { return cwnd_; }
  bool InSlowStart() const override { return mode_ == kStartup; }
  bool InRecovery() const override { return false; }
  std::string GetDebugState() const override;
  uint32_t GetSlowStartThreshold() const override { return 0; }
  CongestionControlType GetCongestionControlType() const override { return kBBRv2; }

  static const char* ModeText(int32_t mode);
  static const char* PhaseText(int32_t phase);

  Mode mode() const { return mode_; }
  CyclePhase phase() const { return cycle_.phase; }
  const Bbr2NetworkModel& model() const { return model_; }
  CwndLimits cwnd_limits() const { return model_params_.cwnd_limits; }
  int64_t probe_wait_time() const { return cycle_.probe_wait_time; }
  uint64_t rounds_since_probe() const { return cycle_.rounds_since_probe; }
  uint64_t probe_up_rounds() const { return cycle_.probe_up_rounds; }
  uint32_t probe_up_bytes() const { return cycle_.probe_up_bytes; }
  bool full_bandwidth_reached() const { return startup_.full_bandwidth_reached; }
  int64_t probe_rtt_exit_time() const { return probe_rtt_exit_time_; }
  int64_t cycle_start_time() const { return cycle_.cycle_start_time; }

 private:
  struct StartupState {
    bool full_bandwidth_reached = false;
    Bandwidth full_bandwidth_baseline;
    uint64_t rounds_without_bandwidth_growth = 0;
    int64_t loss_events_in_round = 0;
  };
  struct Cycle {
    int64_t cycle_start_time = 0;
    CyclePhase phase = kProbeNotStarted;
    uint64_t rounds_in_phase = 0;
    int64_t phase_start_time = 0;
    uint64_t rounds_since_probe = 0;
    int64_t probe_wait_time = 0;
    uint64_t probe_up_rounds = 0;
    uint32_t probe_up_bytes = kBbr2NotSet;
    uint32_t probe_up_acked = 0;
    bool has_advanced_max_bw = false;
    bool is_sample_from_probing = false;
  };

  uint32_t GetTargetCongestionWindow(float gain) const;
  bool IsPipeSufficientlyFull() const;
  void UpdatePacingRate(uint32_t bytes_acked);
  void UpdateCongestionWindow(uint32_t bytes_acked);
  void AdaptMinimumCongestionWindow();
  bool IsProbingForBandwidth() const;
  CwndLimits GetModeCwndLimits() const;
  void EnterMode(Mode mode, const Bbr2CongestionEvent& event);
  Mode ModeCongestionEvent(uint32_t prior_in_flight, const LostPacketVector& lost,
                           const Bbr2CongestionEvent& event);

  // STARTUP and DRAIN.
  void CheckFullBandwidthReached(const Bbr2CongestionEvent& event);
  void CheckExcessiveLosses(const LostPacketVector& lost, const Bbr2CongestionEvent& event);
  uint32_t DrainTarget() const;
  // PROBE_RTT.
  uint32_t InflightTarget() const;
  // PROBE_BW.
  Mode ProbeBwCongestionEvent(uint32_t prior_in_flight, const Bbr2CongestionEvent& event);
  void ProbeBwEnter(const Bbr2CongestionEvent& event);
  void EnterProbeDown(bool probed_too_high, bool stopped_risky_probe,
                      const Bbr2CongestionEvent& event);
  void EnterProbeCruise(const Bbr2CongestionEvent& event);
  void EnterProbeRefill(uint64_t probe_up_rounds, const Bbr2CongestionEvent& event);
  void EnterProbeUp(const Bbr2CongestionEvent& event);
  void ExitProbeDown();
  void UpdateProbeDown(uint32_t prior_in_flight, const Bbr2CongestionEvent& event);
  void UpdateProbeCruise(const Bbr2CongestionEvent& event);
  void UpdateProbeRefill(const Bbr2CongestionEvent& event);
  void UpdateProbeUp(uint32_t prior_in_flight, const Bbr2CongestionEvent& event);
  AdaptUpperBoundsResult MaybeAdaptUpperBounds(const Bbr2CongestionEvent& event);
  void RaiseInflightHighSlope();
  void ProbeInflightHighUpward(const Bbr2CongestionEvent& event);
  bool HasCycleLasted(int64_t duration, const Bbr2CongestionEvent& event) const;
  bool IsTimeToProbeForRenoCoexistence(double probe_wait_fraction) const;
  uint64_t RandomValue();

  Mode mode_ = kStartup;
  const SentPacketMap* const unacked_packets_;
  RandomGenerator* const random_;
  Bbr2Params params_;
  Bbr2Params model_params_;
  Bbr2NetworkModel model_;
  uint32_t initial_cwnd_;
  uint32_t cwnd_;
  Bandwidth pacing_rate_;
  StartupState startup_;
  Cycle cycle_;
  bool last_cycle_probed_too_high_ = false;
  bool last_cycle_stopped_risky_probe_ = false;
  int64_t probe_rtt_exit_time_ = 0;
  bool cap_probe_rtt_target_ = true;
  bool flexible_app_limited_ = false;
  bool last_sample_is_app_limited_ = false;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_BBR2_SENDER_H_
