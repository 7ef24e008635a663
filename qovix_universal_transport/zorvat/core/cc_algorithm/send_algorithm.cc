#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"

#include <algorithm>
#include <utility>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr2_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/pcc_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/qovix_cc_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/tcp_cubic_sender_bytes.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/webrtc_sender.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

// Set only by tests, before any connection runs.
SendAlgorithmMaker& TestMaker() {
  static SendAlgorithmMaker maker;
  return maker;
}

template <typename Record>
std::string RecordText(const Record& r, uint32_t bytes, int64_t third, int64_t fourth) {
  return r.packet_number.ToString() + "|" + std::to_string(bytes) + "|" + std::to_string(third) +
         "|" + std::to_string(fourth);
}

}  // namespace

std::string CongestionControlTypeToString(int32_t type) {
  switch (type) {
    case kCubicBytes:
      return "CubicBytes";
    case kRenoBytes:
      return "RenoBytes";
    case kBBRv1:
      return "BBRv1";
    case kBBRv2:
      return "BBRv2";
    case kWebRTCGoogCC:
      return "WebRTCGoogCC";
    case kWebRTCBBR:
      return "WebRTCBBR";
    case kWebRTCPCC:
      return "WebRTCPCC";
    case kPCC:
      return "PCC";
    default:
      return "unknown type";
  }
}

std::string ToString(const AckedPacket& packet) {
  return RecordText(packet, packet.bytes_acked, packet.receive_time, packet.extra);
}

std::string ToString(const LostPacket& packet) {
  return RecordText(packet, packet.bytes_lost, packet.first, packet.second);
}

void SendAlgorithm::SetPaddingLimits(Bandwidth min, Bandwidth max) {
  if (max.ToBitsPerSecond() < min.ToBitsPerSecond()) {
    ZORVAT_LOG(kTransportLogInfo) << "Insane params in SetPaddingLimits, min: "
                                  << static_cast<long long>(min.ToBitsPerSecond())
                                  << ", max: " << static_cast<long long>(max.ToBitsPerSecond());
    return;
  }
  min_padding_rate_ = min;
  max_padding_rate_ = max;
}

Bandwidth SendAlgorithm::GetPaddingRate() const {
  const Bandwidth target = TargetSendingRate();
  if (max_padding_rate_.ToBitsPerSecond() < target.ToBitsPerSecond()) return max_padding_rate_;
  const Bandwidth estimate = BandwidthEstimate();
  const Bandwidth floor = estimate.ToBitsPerSecond() < min_padding_rate_.ToBitsPerSecond()
                              ? estimate
                              : min_padding_rate_;
  return floor.ToBitsPerSecond() > target.ToBitsPerSecond() ? floor : target;
}

std::unique_ptr<SendAlgorithm> CreateSendAlgorithm(TransportServices* clock,
                                                   const RttStats* rtt_stats,
                                                   const SentPacketMap* sent, int32_t type,
                                                   RandomGenerator* random, ConnectionStats* stats,
                                                   uint32_t initial_window_packets) {
  const SendAlgorithmArgs args{clock,
                               rtt_stats,
                               sent,
                               type,
                               random,
                               stats,
                               initial_window_packets,
                               kMaxCongestionWindowPackets};
  if (TestMaker()) return TestMaker()(args);
  switch (type) {
    case kCubicBytes:
    case kRenoBytes:
      // Window-based: the connection does not pace these types.
      return std::make_unique<TcpCubicSenderBytes>(clock, rtt_stats, type == kRenoBytes,
                                                   initial_window_packets,
                                                   kMaxCongestionWindowPackets, stats);
    case kBBRv1:
      return std::make_unique<BbrSender>(clock != nullptr ? clock->NowMs() : 0, rtt_stats, sent,
                                         initial_window_packets, kMaxCongestionWindowPackets,
                                         random, stats);
    case kBBRv2:
      return std::make_unique<Bbr2Sender>(clock != nullptr ? clock->NowMs() : 0, rtt_stats, sent,
                                          initial_window_packets, kMaxCongestionWindowPackets,
                                          random);
    case kPCC:
      // Rate-based in monitor intervals; the connection does not pace it.
      return std::make_unique<PccSender>(rtt_stats, sent, initial_window_packets,
                                         kMaxCongestionWindowPackets, random);
    case kWebRTCGoogCC:
    case kWebRTCBBR:
    case kWebRTCPCC:
      // Delay-based; the connection paces type 6 itself.
      return std::make_unique<WebRTCSender>(
          type - kWebRTCGoogCC, clock != nullptr ? clock->NowMs() : 0, rtt_stats, sent,
          initial_window_packets, kMaxCongestionWindowPackets, random, stats);
    case kQovixCC:
      return std::make_unique<QovixCCSender>(clock != nullptr ? clock->NowMs() : 0);
    default:
      // The senders of the other types join here as they are built; until
      // then a type answers none, as an unknown one does, and the
      // connection keeps the algorithm it has.
      return nullptr;
  }
}

void SetSendAlgorithmMakerForTesting(SendAlgorithmMaker maker) { TestMaker() = std::move(maker); }

}  // namespace zorvat
}  // namespace qovix
