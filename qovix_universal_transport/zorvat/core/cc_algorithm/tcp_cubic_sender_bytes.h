#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_TCP_CUBIC_SENDER_BYTES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_TCP_CUBIC_SENDER_BYTES_H_

// The window-based send algorithm of congestion-control types 0 (Cubic) and
// 1 (Reno), counting its window in bytes and emulating two TCP connections:
// one segment per acknowledgement in slow start, left on the first loss or
// when hybrid slow start sees the RTT rise; then the Cubic function or one
// segment per window; one cut per round of losses.
//
//   TcpCubicSenderBytes cubic(services, &rtt, /*reno=*/false, 20, kMaxCongestionWindowPackets,
//                             &stats);
//   cubic.OnPacketSent(now, in_flight, pn, 1200, true);
//   cubic.OnCongestionEvent(true, prior_in_flight, now, acked, lost);
//
// Windows never fall below 2,920 bytes; window and rate arithmetic saturates
// instead of overflowing, and a zero RTT divides nothing.
// Thread: the connection's thread owns it.

#include <cstdint>
#include <limits>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"

namespace qovix {
namespace zorvat {

// The HyStart delay test, 8 RTT samples per round.
class HybridSlowStart {
 public:
  static constexpr uint32_t kSamplesPerRound = 8;
  static constexpr int64_t kMinThresholdMs = 4;
  static constexpr int64_t kMaxThresholdMs = 16;
  static constexpr uint32_t kMinWindowPackets = 16;

  void OnPacketAcked(PacketNumber acked);
  void OnPacketSent(PacketNumber sent) { last_sent_packet_number_ = sent; }
  void Restart();
  void StartReceiveRound(PacketNumber last_sent);
  bool ShouldExitSlowStart(int64_t latest_rtt, int64_t min_rtt, uint32_t window_packets);

  bool started() const { return started_; }
  bool found() const { return hystart_found_ != 0; }

 private:
  bool started_ = false;
  int32_t hystart_found_ = 0;
  // Unset until the first packet is sent.
  PacketNumber last_sent_packet_number_;
  PacketNumber end_packet_number_;
  uint32_t rtt_sample_count_ = 0;
  int64_t current_min_rtt_ = 0;
};

// The estimate of the emulated Reno window after `acked` bytes,
// e + alpha × MSS × acked / e in single precision, truncated. For one
// `acked` the growth it adds stays the same over long runs of estimates
// (below 2^22 the growth only falls as the estimate rises, within each power
// of two), so a run, once found, is reused without the division: Next gives
// exactly what Exact gives.
class RenoEstimateSteps {
 public:
  static uint32_t Exact(uint32_t estimate, uint32_t acked);
  // `estimate` > 0.
  uint32_t Next(uint32_t estimate, uint32_t acked) {
    if (acked == acked_ && estimate - low_ < count_) return estimate + step_;
    return Miss(estimate, acked);
  }
  // Next when the run already holds the answer (false, and nothing changed,
  // otherwise). `acked` is the unsaturated sum of the bytes counted so far:
  // a sum past 32 bits is in no run, and Next gets it saturated. Estimate 0
  // is in no run either (runs start at a positive estimate).
  bool Known(uint32_t estimate, uint64_t acked, uint32_t* next) const {
    *next = estimate + step_;
    return acked == acked_ && estimate - low_ < count_;
  }

 private:
  // Below it a run never spans a rounding step of a whole byte.
  static constexpr uint32_t kLimit = 1u << 22;
  [[gnu::noinline]] uint32_t Miss(uint32_t estimate, uint32_t acked);

  // The run: the count_ estimates from low_ on grow by step_ for acked_
  // bytes. Empty until the same `acked` misses twice.
  uint64_t acked_ = 0;
  uint32_t low_ = 0;
  uint32_t count_ = 0;
  uint32_t step_ = 0;
};

// The Cubic window function over a clock.
class CubicBytes {
 public:
  static constexpr float kBeta = 0.85f;
  static constexpr int32_t kNumConnections = 2;
  static constexpr int64_t kCubeScale = 410;
  static constexpr int kCubeShift = 40;
  static constexpr uint64_t kCubeFactor = 1836805;
  static constexpr int64_t kUpdateIntervalMs = 30;

  explicit CubicBytes(TransportServices* clock) : clock_(clock) {}

  uint32_t CongestionWindowAfterPacketLoss(uint32_t window);
  uint32_t CongestionWindowAfterAck(uint32_t acked, uint32_t window, int64_t delay_min);
  // The same at a time the caller already read from the clock.
  uint32_t CongestionWindowAfterAckAt(uint32_t acked, uint32_t window, int64_t delay_min,
                                      int64_t now);
  void ResetCubicState();

  uint32_t last_max_congestion_window() const { return last_max_congestion_window_; }
  void set_last_max_congestion_window(uint32_t w) { last_max_congestion_window_ = w; }
  int64_t epoch() const { return epoch_; }

 private:
  friend class TcpCubicSenderBytes;

  // Whether its information lines may pass the logger (the sender asks).
  void set_info_lines(bool on) { info_lines_ = on; }
  // AfterAck when the Reno estimate's growth is known: the window unchanged
  // within the update interval, or the cube cached for this time and the
  // growth in the estimate's run. False, with nothing changed, otherwise.
  // Only with the information lines off.
  bool KnownAfterAck(uint32_t acked, uint32_t window, int64_t delay_min, int64_t now,
                     uint32_t* result);
  // The cache's key: the time the cube is taken at plus the minimum RTT, as
  // a wrapping sum (the time since the epoch is it minus the epoch).
  static uint64_t CubeTime(int64_t now, int64_t delay_min) {
    return static_cast<uint64_t>(now) + static_cast<uint64_t>(delay_min);
  }

  // CongestionWindowAfterAckAt, inlined into the sender's acknowledgement path.
  uint32_t AfterAck(uint32_t acked, uint32_t window, int64_t delay_min, int64_t now);
  // The cache for the target at this time, computed unless it holds it or
  // the epoch is not positive (AfterAck starts a new one then).
  void PrepareTarget(int64_t now, int64_t delay_min);
  // Sets the cache to the target at `cube_time` (a CubeTime); ComputeTarget
  // is the same out of line.
  void FillTarget(uint64_t cube_time);
  // The rare steps, kept out of the per-acknowledgement path.
  [[gnu::noinline]] void ComputeTarget(uint64_t cube_time);
  [[gnu::noinline]] void StartEpoch(uint32_t acked, uint32_t window, int64_t now);
  [[gnu::noinline, gnu::cold]] static void LogTarget(uint32_t result);

  TransportServices* clock_;
  bool info_lines_ = true;
  int32_t num_connections_ = kNumConnections;
  int64_t epoch_ = 0;
  int64_t last_update_time_ = 0;
  uint32_t last_congestion_window_ = 0;
  uint32_t last_max_congestion_window_ = 0;
  uint32_t acked_bytes_count_ = 0;
  uint32_t estimated_tcp_congestion_window_ = 0;
  uint32_t origin_point_congestion_window_ = 0;
  uint32_t time_to_origin_point_ = 0;
  uint32_t last_target_congestion_window_ = 0;
  // The cubic target depends only on the time since the epoch started (plus
  // the minimum RTT); acks arriving within the same millisecond reuse it
  // instead of recomputing the cube. Cleared whenever the epoch or its
  // origin changes, and kept only while the epoch is positive (at a
  // non-positive one the next acknowledgement starts a new epoch).
  static constexpr uint64_t kNoCachedTime = uint64_t{1} << 63;
  uint64_t cached_time_ = kNoCachedTime;
  uint32_t cached_target_ = 0;
  RenoEstimateSteps estimate_steps_;
};

class TcpCubicSenderBytes final : public SendAlgorithm {
 public:
  static constexpr uint32_t kMinCongestionWindow = 2 * kDefaultTCPMSS;
  static constexpr uint32_t kMaxBurstBytes = 3 * kDefaultTCPMSS;

  TcpCubicSenderBytes(TransportServices* clock, const RttStats* rtt_stats, bool reno,
                      uint32_t initial_window_packets, uint32_t max_window_packets,
                      ConnectionStats* stats);

  void SetInitialCongestionWindowInPackets(uint32_t packets) override;
  void SetConfiguredBandwidth(Bandwidth) override {}
  void OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t event_time,
                         const AckedPacketVector& acked, const LostPacketVector& lost) override;
  void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight, PacketNumber packet_number,
                    uint32_t bytes, bool has_retransmittable_data) override;
  void OnRetransmissionTimeout(bool packets_retransmitted) override;
  TimeDelta TimeUntilSend(int64_t now, uint32_t bytes_in_flight,
                          bool has_retransmittable_data) override;
  Bandwidth PacingRate() const override;
  Bandwidth BandwidthEstimate() const override;
  uint32_t GetCongestionWindow() const override { return congestion_window_; }
  bool InSlowStart() const override { return GetCongestionWindow() < GetSlowStartThreshold(); }
  bool InRecovery() const override;
  uint32_t GetSlowStartThreshold() const override { return slowstart_threshold_; }
  CongestionControlType GetCongestionControlType() const override {
    return reno_ ? kRenoBytes : kCubicBytes;
  }

  const CubicBytes& cubic() const { return cubic_; }
  CubicBytes& mutable_cubic() { return cubic_; }
  const HybridSlowStart& hybrid_slow_start() const { return hybrid_slow_start_; }
  PacketNumber largest_sent_at_last_cutback() const { return largest_sent_at_last_cutback_; }

 private:
  void OnPacketLost(PacketNumber packet_number, uint32_t bytes);
  void OnPacketAcked(PacketNumber packet_number, uint32_t bytes, uint32_t prior_in_flight);
  void MaybeIncreaseCwnd(uint32_t bytes, uint32_t prior_in_flight);
  bool IsCwndLimited(uint32_t bytes_in_flight) const;
  // The lines of the per-acknowledgement path, kept out of it.
  [[gnu::noinline, gnu::cold]] static void LogLimited(bool slow_start_limited, uint32_t available);
  [[gnu::noinline, gnu::cold]] void LogGrowth(const char* mode, bool with_count) const;
  [[gnu::noinline, gnu::cold]] void LogMaxWindow() const;

  // Whether the per-acknowledgement lines pass the logger, asked again
  // whenever the logger's filter word has changed (one load per event):
  // asking for each acknowledgement cost more than the acknowledgement
  // itself.
  void RefreshLogGate(int64_t now);
  [[gnu::noinline]] void AskLogGate();
  void OnUsualAck(const AckedPacket& packet, uint32_t prior_in_flight, int64_t now);
  // OnCongestionEvent once the sender may take the usual event (a quiet
  // Cubic sender past slow start): the event's shape decides.
  [[gnu::always_inline]] inline void OnEventPastSlowStart(bool rtt_updated,
                                                          uint32_t prior_in_flight,
                                                          int64_t event_time,
                                                          const AckedPacketVector& acked,
                                                          const LostPacketVector& lost);
  // The usual event (see OnEventPastSlowStart) on state kept from the previous
  // events, the log gate asked at `now`: the long way (OnUsualAckLong) when
  // the number is not newer or not out of recovery, else the window update,
  // quick when the growth needs no computing.
  void UsualAck(const AckedPacket& packet, uint32_t prior_in_flight, int64_t now);
  // At the first usual event at a time: prepares the cube for the time.
  [[gnu::noinline]] void OnNewTime(int64_t now);
  // The usual event when a log line may pass (the gate just asked).
  [[gnu::noinline]] void OnUsualAckLoud(const AckedPacket& packet, uint32_t prior_in_flight,
                                        int64_t now);
  [[gnu::noinline]] void OnUsualAckLong(const AckedPacket& packet, uint32_t prior_in_flight,
                                        int64_t now);
  [[gnu::noinline]] void GrowWindow(uint32_t bytes, uint32_t window, int64_t now,
                                    PacketNumber number);
  void ResetAckLimit();
  void RefreshUsualReady() { usual_blocked_ = !quiet_cubic_ || InSlowStart(); }
  // Every congestion event but the usual one (OnCongestionEvent); asks the
  // log gate at the clock's time first.
  [[gnu::noinline]] void OnOtherEvent(bool rtt_updated, uint32_t prior_in_flight,
                                      int64_t event_time, const AckedPacketVector& acked,
                                      const LostPacketVector& lost);

  TransportServices* clock_;
  // The logger's filter word when the gate was last asked; no word is
  // INT64_MAX, so the first event asks.
  int64_t log_gate_filter_ = std::numeric_limits<int64_t>::max();
  // The time the cube was last prepared for by the usual event.
  int64_t prepared_time_ = std::numeric_limits<int64_t>::min();
  int64_t event_now_ = 0;  // the clock read once per congestion event
  bool info_lines_ = false;
  bool debug_lines_ = false;
  // Cubic, with a clock and an RTT source and both line levels off: the
  // usual event may take the short path.
  bool quiet_cubic_ = false;
  // Cubic, with a clock and an RTT source (fixed at construction).
  bool quiet_capable_ = false;
  // Not quiet_cubic_ or in slow start, set again (RefreshUsualReady) after
  // anything that may change either.
  bool usual_blocked_ = true;
  HybridSlowStart hybrid_slow_start_;
  const RttStats* rtt_stats_;
  ConnectionStats* stats_;
  bool reno_;
  int32_t num_connections_ = CubicBytes::kNumConnections;
  PacketNumber largest_sent_packet_number_ = PacketNumber(0);
  // Neither is set before the first acknowledgement and the first cut: as a
  // set 0, numbers in the upper half of the 24-bit space never came "after"
  // them, so such a sender counted as in recovery from the start (its window
  // never grew) and, once cut, as never in recovery.
  PacketNumber largest_acked_packet_number_;
  PacketNumber largest_sent_at_last_cutback_;
  // An acknowledged number above the largest acknowledged and up to this one
  // (as plain integers) is newer than it and leaves the sender out of
  // recovery; none is while in recovery or before the first acknowledgement.
  // Set again by the usual event's long way, cleared by every other event
  // (both may move the numbers above) and kept by the quick path (where it
  // stays right); a cut forgotten leaves it lower than it could be, which
  // only sends more events the long way.
  uint32_t ack_limit_ = 0;
  bool last_cutback_exited_slowstart_ = false;
  CubicBytes cubic_;
  uint64_t num_acked_packets_ = 0;
  uint32_t congestion_window_;
  uint32_t min_congestion_window_ = kMinCongestionWindow;
  uint32_t max_congestion_window_;
  uint32_t slowstart_threshold_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_TCP_CUBIC_SENDER_BYTES_H_
