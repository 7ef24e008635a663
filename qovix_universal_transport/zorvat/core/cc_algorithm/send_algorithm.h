#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_ALGORITHM_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_ALGORITHM_H_

// The transport's congestion control: this interface and factory, the pacing
// sender (pacing_sender.h), Cubic/Reno (tcp_cubic_sender_bytes.h), PCC
// (pcc_sender.h), BBRv1, the default (bbr_sender.h, with its model in
// bbr_model.h), BBR2 (bbr2_sender.h), the system's own sender with its
// bandwidth estimation (qovix_cc_sender.h, qovix_bandwidth_estimation.h), the
// delay-based sender with its goog_cc controller (webrtc_sender.h,
// goog_cc_network_controller.h), and the samplers and filters they share
// (bandwidth_sampler.h, windowed_filter.h, loss_rate_statistic.h,
// packet_record_ring.h).
//
// The interface every congestion-control algorithm of a transport connection
// implements, the records of a congestion event, the type numbers and the
// factory.
//
//   std::unique_ptr<SendAlgorithm> cc = CreateSendAlgorithm(
//       services, &rtt, &sent, kBBRv1, random, &stats, 20);
//   if (cc != nullptr) cc->SetPaddingLimits(Bandwidth::Zero(), Bandwidth::Zero());
//
// Thread: each algorithm's connection thread owns it.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/bandwidth.h"
#include "qovix_universal_transport/zorvat/core/packet_number.h"
#include "qovix_universal_transport/zorvat/core/time_delta.h"

namespace qovix {
namespace zorvat {

struct ConnectionStats;
class RandomGenerator;
class RttStats;
class SentPacketMap;
class TransportServices;

// Every algorithm converts packet counts into bytes with this.
constexpr uint32_t kDefaultTCPMSS = 1460;
constexpr uint32_t kMaxCongestionWindowPackets = 43666;

enum CongestionControlType : int32_t {
  kCubicBytes = 0,
  kRenoBytes = 1,
  kBBRv1 = 2,
  kBBRv2 = 3,
  kWebRTCGoogCC = 4,
  kWebRTCBBR = 5,
  kWebRTCPCC = 6,
  kPCC = 7,
  kQovixCC = 8,
};

// Type 8 has no name of its own: it prints as "unknown type".
std::string CongestionControlTypeToString(int32_t type);

// The receive time an acknowledgement carries when the peer did not say.
constexpr int64_t kInfiniteReceiveTime = std::numeric_limits<int64_t>::max();

struct AckedPacket {
  PacketNumber packet_number;
  uint32_t bytes_acked = 0;
  // The peer's receive time; not positive or kInfiniteReceiveTime = unknown.
  int64_t receive_time = 0;
  int64_t extra = 0;
};

struct LostPacket {
  PacketNumber packet_number;
  uint32_t bytes_lost = 0;
  int64_t first = 0;
  int64_t second = 0;
};

// "<packet number>|<bytes>|<third>|<fourth>", for trace lines.
std::string ToString(const AckedPacket& packet);
std::string ToString(const LostPacket& packet);

using AckedPacketVector = std::vector<AckedPacket>;
using LostPacketVector = std::vector<LostPacket>;

class SendAlgorithm {
 public:
  SendAlgorithm() = default;
  virtual ~SendAlgorithm() = default;
  SendAlgorithm(const SendAlgorithm&) = delete;
  SendAlgorithm& operator=(const SendAlgorithm&) = delete;

  virtual bool ShouldSendProbingPacket() { return false; }
  virtual void SetInitialCongestionWindowInPackets(uint32_t packets) = 0;
  virtual void SetConfiguredBandwidth(Bandwidth bandwidth) = 0;
  virtual void OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t event_time,
                                 const AckedPacketVector& acked, const LostPacketVector& lost) = 0;
  // `bytes_in_flight` excludes this packet.
  virtual void OnPacketSent(int64_t sent_time, uint32_t bytes_in_flight, PacketNumber packet_number,
                            uint32_t bytes, bool has_retransmittable_data) = 0;
  virtual void OnRetransmissionTimeout(bool packets_retransmitted) = 0;
  // Zero: send now; infinite: blocked.
  virtual TimeDelta TimeUntilSend(int64_t now, uint32_t bytes_in_flight,
                                  bool has_retransmittable_data) = 0;
  virtual Bandwidth PacingRate() const { return Bandwidth::Zero(); }
  virtual Bandwidth TargetSendingRate() const { return Bandwidth::Zero(); }
  virtual Bandwidth BandwidthEstimate() const = 0;
  virtual uint32_t GetCongestionWindow() const = 0;
  virtual bool InSlowStart() const = 0;
  virtual bool InRecovery() const = 0;
  virtual bool ReservedFlag() const { return false; }
  virtual std::string GetDebugState() const { return std::string(); }
  virtual uint32_t GetSlowStartThreshold() const = 0;
  virtual CongestionControlType GetCongestionControlType() const = 0;
  virtual void ReservedOperation() {}
  // Infinite means no limit.
  virtual void SetBitrateConstraints(Bandwidth /*min_bitrate*/, Bandwidth /*max_bitrate*/) {}
  virtual void OnSendingRateMeasured(Bandwidth /*rate*/) {}
  virtual void OnPeerFeedback(Bandwidth /*peer_estimate*/, Bandwidth /*peer_sent_rate*/,
                              float /*peer_loss_fraction*/, const std::vector<uint32_t>& /*list*/) {
  }
  virtual void OnPendingData(int64_t /*now*/, uint32_t /*pending_bytes*/) {}
  virtual bool IsPendingDataDelayed() const { return false; }
  virtual void SetPrivateFlags(int32_t /*flags*/) {}
  virtual void OnApplicationLimited(uint32_t /*bytes_in_flight*/) {}

  // Inverted limits are logged and ignored.
  void SetPaddingLimits(Bandwidth min, Bandwidth max);
  Bandwidth GetPaddingRate() const;
  Bandwidth min_padding_rate() const { return min_padding_rate_; }
  Bandwidth max_padding_rate() const { return max_padding_rate_; }

 private:
  Bandwidth max_padding_rate_;
  Bandwidth min_padding_rate_;
};

struct SendAlgorithmArgs {
  TransportServices* clock;
  const RttStats* rtt_stats;
  const SentPacketMap* sent;
  int32_t type;
  RandomGenerator* random;
  ConnectionStats* stats;
  uint32_t initial_window_packets;
  uint32_t max_window_packets;
};

// None for a type with no algorithm (yet).
std::unique_ptr<SendAlgorithm> CreateSendAlgorithm(TransportServices* clock,
                                                   const RttStats* rtt_stats,
                                                   const SentPacketMap* sent, int32_t type,
                                                   RandomGenerator* random, ConnectionStats* stats,
                                                   uint32_t initial_window_packets);

// Tests only: replaces the factory's choice for every type; an empty maker
// restores it.
using SendAlgorithmMaker = std::function<std::unique_ptr<SendAlgorithm>(const SendAlgorithmArgs&)>;
void SetSendAlgorithmMakerForTesting(SendAlgorithmMaker maker);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CC_ALGORITHM_SEND_ALGORITHM_H_
