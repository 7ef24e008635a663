#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RETRANSMISSION_TIMER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RETRANSMISSION_TIMER_H_

// When a connection must act on unacknowledged data: at the loss detector's
// loss time (loss mode) or, with no loss time pending, after a probe
// time-out (PTO mode) that backs off by 1.5 per consecutive time-out. It
// keeps one deadline, re-computed after each retransmittable send and each
// ACK frame, and checked on every tick of the connection's periodic timer.
//
//   RetransmissionTimer timer(&delegate, &services, initial_rtt_ms, &stats, &sent);
//   timer.set_loss_detector(detector.get());
//   timer.OnPacketSent(true);
//   timer.OnAlarm();                             // every tick
//
// Owns the connection's RttStats.
// Thread: the connection's thread owns it.

#include <cstdint>
#include <vector>

#include "qovix_universal_transport/zorvat/core/ack_frame.h"
#include "qovix_universal_transport/zorvat/core/loss_detector.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"

namespace qovix {
namespace zorvat {

struct ConnectionStats;
class SentPacketMap;
class TransportServices;

class RetransmissionTimerDelegate {
 public:
  virtual ~RetransmissionTimerDelegate() = default;
  virtual void OnLossDetectionTimeout(int64_t now) = 0;
  virtual void OnPtoTimeout(int64_t now, int32_t consecutive_pto_count, int32_t probe_count) = 0;
};

class RetransmissionTimer {
 public:
  static constexpr int64_t kMaxPtoDelayMs = 600;
  static constexpr int64_t kMinPtoDeviationMs = 20;
  static constexpr int64_t kMinDeadlineLeadMs = 2;
  static constexpr float kPtoBackoffFactor = 1.5f;

  // `initial_rtt_ms` of 0 means "not configured": 1 ms is assumed.
  RetransmissionTimer(RetransmissionTimerDelegate* delegate, TransportServices* services,
                      int64_t initial_rtt_ms, ConnectionStats* stats, SentPacketMap* sent);

  // Null selects the detector that finds nothing (loss detection off).
  void set_loss_detector(LossDetector* detector) {
    loss_detector_ = detector != nullptr ? detector : &disabled_detector_;
  }
  void set_send_algorithm(void* algorithm) { send_algorithm_ = algorithm; }
  void set_pto_enabled(bool enabled) { pto_enabled_ = enabled; }
  void set_probe_packet_count(int32_t count) { probe_packet_count_ = count; }

  void OnPacketSent(bool has_retransmittable_frames);
  // The same for a packet sent at `now` (a sender that has just read the
  // clock: no second read).
  void OnPacketSent(bool has_retransmittable_frames, int64_t now);
  // True when at least one frame gave an RTT sample. The deadline is
  // computed from `ack_time`.
  bool OnAckFrames(int64_t ack_time, const std::vector<AckFrame>& frames);
  void OnAlarm();
  void ResetPtoBackoff() {
    consecutive_pto_count_ = 0;
    pto_backoff_ = 1.0f;
  }

  int64_t GetRetransmissionTime() const;
  // As above with `now` for the clock.
  int64_t GetRetransmissionTimeAt(int64_t now) const;
  int64_t GetPtoDelay() const;

  RttStats& rtt_stats() { return rtt_stats_; }
  const RttStats& rtt_stats() const { return rtt_stats_; }
  int64_t retransmission_time() const { return retransmission_time_; }
  int32_t consecutive_pto_count() const { return consecutive_pto_count_; }
  int32_t pending_probe_count() const { return pending_probe_count_; }
  float pto_backoff() const { return pto_backoff_; }

 private:
  bool InLossMode() const { return loss_detector_->GetLossTime() != 0 || !pto_enabled_; }
  const char* ModeName() const { return InLossMode() ? "LOSS_MODE" : "PTO_MODE"; }
  void OnRetransmissionTimeout();
  // Takes the deadline after a retransmittable send.
  void UpdateOnSend(int64_t deadline);

  RetransmissionTimerDelegate* delegate_;
  void* send_algorithm_ = nullptr;
  DisabledLossDetector disabled_detector_;
  LossDetector* loss_detector_ = &disabled_detector_;
  TransportServices* services_;
  SentPacketMap* sent_;
  int64_t retransmission_time_ = 0;
  ConnectionStats* stats_;
  RttStats rtt_stats_;
  int32_t pending_probe_count_ = 0;
  bool pto_enabled_ = true;
  int32_t probe_packet_count_ = 2;
  int32_t consecutive_pto_count_ = 0;
  float pto_backoff_ = 1.0f;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RETRANSMISSION_TIMER_H_
