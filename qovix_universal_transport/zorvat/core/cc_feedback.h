#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_FEEDBACK_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_FEEDBACK_H_

// Two companions of a connection that run on its periodic tick.
//
// CcFeedbackGenerator is both ends of the congestion-control feedback: it
// reports this connection's statistics to the peer in CC frames (piggybacked
// on data packets when due, otherwise sent on the tick) and applies the
// peer's CC frames to the statistics as the peer's values.
//
//   if (feedback.IsDue(now, 0)) packet.AddCcFrame(feedback.BuildFrame(now));
//   for (CcFrame& cc : received.cc_frames()) feedback.ApplyFeedback(now, cc);
//
// ConnectionIdleTimer tells the connection when nothing arrived for the
// remote time-out and when nothing went out for the ping interval.

#include <cstdint>

#include "qovix_universal_transport/zorvat/core/cc_frame.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"

namespace qovix {
namespace zorvat {

class TransportPacket;
class TransportServices;
struct ConnectionStats;

// Takes the CC frames the generator builds on its own, for sending.
class CcFrameSink {
 public:
  virtual ~CcFrameSink() = default;
  virtual void OnCcFrame(CcFrame&& frame) = 0;
};

// Thread: the connection's thread.
class CcFeedbackGenerator {
 public:
  static constexpr int64_t kDefaultFeedbackIntervalMs = 200;
  // The tick sends only once a piggyback chance was missed by this much.
  static constexpr int64_t kTickMarginMs = 100;
  // A lost frame is repeated only while it is this fresh.
  static constexpr int64_t kResendWindowMs = 500;

  // Reads the clock once, as the origin of feedback and receive times.
  // `sink` may be null; `stats` is the connection's current record. With
  // `enabled` the receive times of data packets travel in the frames.
  CcFeedbackGenerator(const TransportServices* clock, CcFrameSink* sink, ConnectionStats* stats,
                      bool enabled);

  void OnPacketReceived(int64_t now_ms, TransportPacket& packet);
  void OnTick(int64_t now_ms);
  bool IsDue(int64_t now_ms, int64_t margin_ms) const {
    return now_ms > last_feedback_sent_ + feedback_interval_ + margin_ms;
  }
  // The recorded receive times move into the frame.
  CcFrame BuildFrame(int64_t now_ms);
  // At least the size of the frame BuildFrame would make now (it may leave
  // out receive times it cannot encode), for sizing a piggybacked frame.
  size_t PendingFrameSizeBound() const;
  // Applies a frame newer than the last applied one; false otherwise.
  bool ApplyFeedback(int64_t now_ms, const CcFrame& frame);
  // Offers back a frame whose packet was lost: only the newest feedback, and
  // only while fresh, goes to the sink again.
  void OnFrameLost(int64_t now_ms, CcFrame&& frame);

  // The connection pauses the tick path while it probes and when it closes.
  void set_running(bool running) { running_ = running; }
  bool running() const { return running_; }
  void set_feedback_interval(int64_t interval_ms) { feedback_interval_ = interval_ms; }
  int64_t feedback_interval() const { return feedback_interval_; }
  bool enabled() const { return enabled_; }

 private:
  CcFrameSink* frame_sink_;
  ConnectionStats* stats_;
  int64_t time_base_;
  int64_t last_feedback_sent_;
  int64_t last_feedback_applied_;
  uint32_t last_applied_feedback_time_ = 0;
  uint32_t last_built_feedback_time_ = 0;
  PacketNumberMap<int64_t> receive_times_{-1};
  bool enabled_;
  bool running_ = true;
  int64_t feedback_interval_ = kDefaultFeedbackIntervalMs;
};

// The connection's side of the idle timer.
class IdleListener {
 public:
  virtual ~IdleListener() = default;
  virtual void OnRemoteTimeout() = 0;
  virtual void OnKeepAlivePing() = 0;
};

// Thread: the connection's thread.
class ConnectionIdleTimer {
 public:
  static constexpr uint64_t kDefaultRemoteTimeoutMs = 10000;
  static constexpr uint64_t kDefaultPingIntervalMs = 3000;

  // A zero time-out or interval turns that check off.
  ConnectionIdleTimer(IdleListener* listener, int64_t now_ms, uint64_t remote_timeout_ms,
                      uint64_t ping_interval_ms);

  void OnPacketReceived(int64_t now_ms) { last_received_ = now_ms; }
  void OnPacketSent(int64_t now_ms) { last_sent_ = now_ms; }
  // Each notification repeats every period while its silence lasts.
  void OnTick(int64_t now_ms);

 private:
  IdleListener* listener_;
  int64_t remote_timeout_;
  int64_t ping_interval_;
  int64_t last_received_;
  int64_t last_sent_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_FEEDBACK_H_
