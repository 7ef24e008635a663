#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_MANAGER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_MANAGER_H_

// The receiving side's acknowledgement bookkeeping: which data packets
// arrived and when, when to acknowledge them, and the ACK frames that say so.
//
//   ReceivedPacketManager received(services, &ack_sender, false, 0);
//   received.OnPacketReceived(now, packet);      // may arm the ACK alarm
//   if (received.BuildPiggybackAck(&frame, now)) packet.AddAckFrame(std::move(frame));
//
// A packet number moves from recorded (unacked_, to_ack_, receive_times_)
// to acknowledged by a built frame (it leaves unacked_ and receive_times_,
// and to_ack_ too unless "ack ack" mode repeats it) to forgotten once the
// peer's least-unacked number passes it, or when the 250-interval and
// 250-time limits push it out (in ack ack mode, whatever the peer reports;
// outside it frames empty what they cover). Held
// numbers stay within one receive-time window (65,536) of each other.
//
// AckPolicy steers the manager once a second: the delayed-ack time and the
// ack ack mode, from the connection's statistics, RTT and send algorithm.

#include <cstdint>
#include <memory>

#include "qovix_universal_transport/zorvat/core/ack_frame.h"
#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"

namespace qovix {
namespace zorvat {

class TransportPacket;
class TransportServices;
struct ConnectionStats;

// Takes each ACK frame the manager builds on its own, for sending.
class AckFrameVisitor {
 public:
  virtual ~AckFrameVisitor() = default;
  virtual void OnAckFrame(AckFrame&& frame) = 0;
};

// Thread: the connection's thread owns it (its alarm fires there too).
class ReceivedPacketManager {
 public:
  // Receive times and intervals held at most in ack ack mode.
  static constexpr uint32_t kMaxHeldTimes = 250;
  static constexpr size_t kMaxHeldIntervals = 250;
  // Estimated ACK pairs at which the manager acknowledges at once.
  static constexpr size_t kImmediatePairs = 255;

  // `services` gives the clock and the acknowledgement alarm; `visitor`
  // takes the frames SendAcks builds. Neither is owned.
  ReceivedPacketManager(TransportServices* services, AckFrameVisitor* visitor, bool ack_ack_enabled,
                        int64_t delayed_ack_time_ms);
  ReceivedPacketManager(const ReceivedPacketManager&) = delete;
  ReceivedPacketManager& operator=(const ReceivedPacketManager&) = delete;

  // Records a parsed data packet. A packet with nothing but ACK and PING
  // frames only updates the peer's least-unacked number. A number that the
  // receive-time window cannot hold is not recorded.
  void OnPacketReceived(int64_t now_ms, TransportPacket& packet);
  // OnPacketReceived in two steps: RecordPacket records (true when the
  // packet asks for an acknowledgement) and AckRecorded then acknowledges
  // as OnPacketReceived would. Packets sent in between carry the ACK, so a
  // reply made while the packet's frames are handled needs no ACK packet of
  // its own. The ACK alarm is set for the delay; with no delay, for the same
  // instant: it fires once the datagrams read together are handled, so what
  // replies to them carried is not sent again. Enough ranges to fill a
  // frame (kImmediatePairs) are acknowledged at once.
  bool RecordPacket(int64_t now_ms, TransportPacket& packet);
  void AckRecorded(int64_t now_ms);
  // Builds ACK frames, lowest ranges first, until nothing is left and hands
  // each to the visitor.
  void SendAcks();
  // One frame of the numbers in [lower, upper) (see AckFrame::Build), built
  // in `out`; false rather than an empty frame (`out` may then be left
  // empty). A now of 0 or less reads the clock.
  bool BuildAck(int64_t now_ms, AckFrame* out, PacketNumber lower, PacketNumber upper);
  // The newest ranges, for a frame riding on an outgoing packet.
  bool BuildPiggybackAck(AckFrame* out, int64_t now_ms);
  // Leaving ack ack mode sends what is pending at once.
  void SetAckAckEnabled(bool enabled);

  bool ack_ack_enabled() const { return ack_ack_enabled_; }
  int64_t delayed_ack_time() const { return delayed_ack_time_; }
  // The running alarm keeps its deadline.
  void set_delayed_ack_time(int64_t ms) { delayed_ack_time_ = ms; }

  const PacketNumberIntervalSet& unacked() const { return unacked_; }
  const PacketNumberIntervalSet& to_ack() const { return to_ack_; }
  const PacketNumberMap<int64_t>& receive_times() const { return receive_times_; }
  PacketNumber peer_least_unacked() const { return peer_least_unacked_; }
  PacketNumber ack_floor() const { return ack_floor_; }
  const Alarm& ack_alarm() const { return *ack_alarm_; }

 private:
  int64_t Now() const;
  // Forgets what the peer has seen (ack ack mode) and enforces the caps.
  void Trim();
  bool WithinWindow(PacketNumber pn) const;

  TransportServices* services_;
  std::unique_ptr<Alarm> ack_alarm_;
  AckFrameVisitor* ack_visitor_;
  int64_t delayed_ack_time_;
  int64_t last_receive_time_ = 0;
  PacketNumberIntervalSet unacked_;
  PacketNumberIntervalSet to_ack_;
  PacketNumberMap<int64_t> receive_times_{-1};
  int64_t time_base_;
  bool ack_ack_enabled_;
  PacketNumber peer_least_unacked_;
  PacketNumber ack_floor_;
  // The frame SendAcks builds in; see there.
  AckFrame sending_;
};

// The connection's smoothed and minimum RTT as the policy reads them.
class RttReader {
 public:
  virtual ~RttReader() = default;
  virtual int64_t MinRttMs() const = 0;
  // Negative while no sample was taken.
  virtual int64_t SmoothedRttMs() const = 0;
};

// What the policy reads of the send algorithm.
class AckPolicySendAlgorithm {
 public:
  virtual ~AckPolicySendAlgorithm() = default;
  virtual Bandwidth BandwidthEstimate() const = 0;
  // The algorithm's yes/no state that the statistics keep as their
  // send-algorithm value; the base algorithm answers no.
  virtual bool AckPolicyState() const = 0;
};

// Thread: the connection's thread owns it.
class AckPolicy {
 public:
  static constexpr int64_t kEvaluationPeriodMs = 1000;
  static constexpr int64_t kRaiseHoldMs = 1500;

  AckPolicy(ReceivedPacketManager* manager, const ConnectionStats* stats, const RttReader* rtt,
            int64_t now_ms);

  // Re-evaluates once at least a second passed since the last evaluation.
  void OnTick(int64_t now_ms);
  void OnLossDetected(int64_t now_ms) { last_loss_time_ = now_ms; }
  // The delay steady traffic gets; 10 ms until set.
  void set_default_ack_time(int64_t ms) { default_ack_time_ = ms; }
  int64_t default_ack_time() const { return default_ack_time_; }
  // Null detaches it.
  void set_send_algorithm(const AckPolicySendAlgorithm* send_algorithm) {
    send_algorithm_ = send_algorithm;
  }

 private:
  int64_t DelayedAckTime(int64_t now_ms);
  bool AckAckWanted(int64_t now_ms) const;
  bool SendAlgorithmState() const;

  ReceivedPacketManager* manager_;
  const ConnectionStats* stats_;
  const RttReader* rtt_stats_;
  const AckPolicySendAlgorithm* send_algorithm_ = nullptr;
  int64_t default_ack_time_ = 10;
  int64_t last_update_;
  int64_t last_loss_time_ = 0;
  int64_t last_raise_time_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_RECEIVED_PACKET_MANAGER_H_
