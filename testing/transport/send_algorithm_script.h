#ifndef TESTING_TRANSPORT_SEND_ALGORITHM_SCRIPT_H_
#define TESTING_TRANSPORT_SEND_ALGORITHM_SCRIPT_H_

// Send-algorithm scripts: a type byte, then 4-byte steps (send a burst,
// acknowledge, lose, an RTT sample, a clock step back or forward, timeouts
// and limits), run through a pacing sender over the chosen algorithm. The
// send_algorithms fuzz target checks the sender after every step; the state
// trace (tools/cc_trace/) records it, so the two read one format alike.
//
//   qovix::testing::runSendAlgorithmScript(data, size, [](const SendAlgorithmStep& step) {
//     check(step.sender.PacingRate());
//   });
//
// Used on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace testing {

// Deterministic bytes, so that a script replays the same way.
class CountingRandom : public zorvat::RandomGenerator {
 public:
  void RandBytes(void* data, size_t length) override {
    auto* bytes = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(state_++ * 151 + 7);
  }

 private:
  uint32_t state_ = 0;
};

// What a script's step left behind, for the caller to look at.
struct SendAlgorithmStep {
  int32_t type;
  zorvat::PacingSender& sender;
  const zorvat::ConnectionStats& stats;
  int64_t now_ms;
  uint32_t in_flight;
};

// Runs the script in `data` and calls `after_step` after each step.
// Answers false when the script is empty or no sender of its type exists.
template <typename AfterStep>
bool runSendAlgorithmScript(const uint8_t* data, size_t size, AfterStep&& after_step) {
  using namespace zorvat;  // NOLINT(build/namespaces): the script names many of its types
  if (size < 1) return false;
  static const int32_t kTypes[] = {kCubicBytes, kRenoBytes,    kPCC,       kBBRv1,    kQovixCC,
                                   kBBRv2,      kWebRTCGoogCC, kWebRTCBBR, kWebRTCPCC};
  const int32_t type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  ManualTransportServices clock;
  clock.now_ms = 1000;
  RttStats rtt;
  ConnectionStats stats;
  CountingRandom random;
  std::unique_ptr<SendAlgorithm> inner =
      CreateSendAlgorithm(&clock, &rtt, nullptr, type, &random, &stats, 20);
  if (inner == nullptr) return false;
  PacingSender sender(std::move(inner), TimeDelta::FromMilliseconds(1), 10);
  uint32_t next = 1;
  uint32_t in_flight = 0;
  std::vector<uint32_t> outstanding;
  for (size_t i = 1; i + 4 <= size; i += 4) {
    const uint8_t op = data[i] % 6;
    const uint32_t a = data[i + 1];
    const uint32_t b = data[i + 2];
    const uint32_t c = data[i + 3];
    switch (op) {
      case 0: {  // send a packets of b * 10 bytes
        for (uint32_t k = 0; k <= a % 32; ++k) {
          const uint32_t bytes = b * 10 + 1;
          sender.OnPacketSent(clock.now_ms, in_flight, PacketNumber(next), bytes, c % 4 != 0);
          outstanding.push_back(next);
          in_flight += bytes;
          ++next;
        }
        break;
      }
      case 1: {  // acknowledge up to a of the outstanding, from index b
        AckedPacketVector acked;
        for (uint32_t k = 0; k < a % 16 && !outstanding.empty(); ++k) {
          const size_t index = (b + k) % outstanding.size();
          AckedPacket packet;
          packet.packet_number = PacketNumber(outstanding[index]);
          packet.bytes_acked = c * 10;
          packet.receive_time = c % 3 == 0 ? -1 : static_cast<int64_t>(clock.now_ms) - c;
          acked.push_back(packet);
          outstanding.erase(outstanding.begin() + static_cast<std::ptrdiff_t>(index));
        }
        const uint32_t prior = in_flight;
        in_flight = in_flight > c * 10 * acked.size() ? in_flight - c * 10 * acked.size() : 0;
        sender.OnCongestionEvent(b % 2 == 0, prior, clock.now_ms, acked, {});
        break;
      }
      case 2: {  // lose one, or an unknown number
        LostPacketVector lost;
        LostPacket packet;
        packet.packet_number = outstanding.empty() || a % 4 == 0
                                   ? PacketNumber(next + b)
                                   : PacketNumber(outstanding.front());
        packet.bytes_lost = b * 10;
        lost.push_back(packet);
        if (!outstanding.empty() && a % 4 != 0) outstanding.erase(outstanding.begin());
        sender.OnCongestionEvent(false, in_flight, clock.now_ms, {}, lost);
        break;
      }
      case 3:  // RTT sample, zero included
        rtt.AddRttSample(a * 4, b % 30, clock.now_ms);
        break;
      case 4:  // clock steps, back as well as forward
        clock.now_ms += (a < 200 ? static_cast<int64_t>(a) * 10 : -static_cast<int64_t>(b));
        break;
      case 5:
        if (a % 2 == 0) sender.OnRetransmissionTimeout(b % 2 == 0);
        sender.OnApplicationLimited(in_flight);
        if (c % 4 == 0) {
          sender.SetBitrateConstraints(Bandwidth::FromBitsPerSecond(a * 1000),
                                       Bandwidth::FromBitsPerSecond(b * 20000));
        }
        if (c % 4 == 1) sender.OnSendingRateMeasured(Bandwidth::FromBitsPerSecond(a * 10000));
        break;
    }
    after_step(
        SendAlgorithmStep{type, sender, stats, static_cast<int64_t>(clock.now_ms), in_flight});
  }
  return true;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SEND_ALGORITHM_SCRIPT_H_
