#ifndef TESTING_CALL_ENGINE_FAKES_RECEIVE_PATH_HARNESS_H_
#define TESTING_CALL_ENGINE_FAKES_RECEIVE_PATH_HARNESS_H_

// Every table the receive side keeps for one remote user and one link,
// wired as the remote peer and the media-relay client use them, on a fake
// clock, for tests and the fuzz target that push arbitrary packet streams
// through them:
//
//   ReceivePathHarness path;
//   path.feed({seq, sendTs, size, source, stream, kind, video, advanceMs});
//   EXPECT_TRUE(path.withinCaps());
//
// Header-only; link qovix_call_receive_stats, qovix_call_link_quality and
// the call-engine fakes.
//
// Thread: the caller's.

#include <cstdint>
#include <set>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/receive_stats/peer_receive_window.h"
#include "sek_sdk_private/src/call_engine/receive_stats/receive_rate_calculator.h"
#include "sek_sdk_private/src/call_engine/receive_stats/sequence_window.h"
#include "sek_sdk_private/src/link_quality/link_quality.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/fake_clock.h"

namespace qovix {
namespace testing {

class ReceivePathHarness {
 public:
  struct Packet {
    uint16_t seq = 0;
    uint32_t sendTs = 0;
    uint32_t payloadSize = 0;
    uint32_t source = 0;
    uint16_t stream = 0;
    uint8_t kind = 0;
    bool video = false;
    // Time that passes before the packet arrives.
    uint16_t advanceMs = 0;
  };

  // Periodic work (passes, house keeping, evaluations) every this many
  // packets.
  static constexpr int kPeriod = 64;

  ReceivePathHarness()
      : context_(&engine_, nullptr),
        window_(context_, 42, rtc::PeerReceiveWindow::kDefaultSize, nullptr, clock_.source()),
        audio_window_(10000, clock_.source()),
        video_window_(0, clock_.source()),
        calculator_(5000),
        qos_(1, "AudioDown", clock_.source()) {
    // A communication profile: the window works instead of letting all by.
    context_.getCallParameterHelper().setInt("rtc.channel_profile", 1);
    context_.setCallManager(&manager_);
  }

  void feed(const Packet& packet) {
    clock_.advance(packet.advanceMs);
    const uint64_t now = clock_.now;
    if (packet.video) {
      window_.onVideoPacket(packet.seq, packet.kind, now);
      video_window_.checkPacket(packet.seq, now);
    } else {
      window_.onAudioPacket(packet.seq, packet.sendTs, now);
      if (audio_window_.checkPacket(packet.seq, now) == 0) {
        std::set<uint16_t> missing;
        audio_window_.detectLoss(packet.seq, 1, missing);
      }
    }
    calculator_.onPacket(packet.seq, static_cast<uint16_t>(packet.sendTs), now, packet.payloadSize);
    qos_.countPacket(packet.source, packet.stream, packet.seq);
    if (++fed_ % kPeriod == 0) periodic();
  }

  void periodic() {
    const uint64_t now = clock_.now;
    window_.pass(now);
    window_.updateRtt(static_cast<int>(fed_ % 300));
    audio_window_.houseKeeping(now, fed_ % (kPeriod * 16) == 0);
    video_window_.houseKeeping(now, fed_ % (kPeriod * 16) == 0);
    rtc::ReceiveRateStats stats;
    calculator_.calculate(now, 1000, -1, stats);
    rtc::QosSample sample;
    qos_.evaluateCurrent(sample);
    manager_.clearCalls();
    manager_.retransmissions.clear();
  }

  // Whether every table stays within its bound.
  bool withinCaps() const {
    return calculator_.seqPacketCount() < rtc::ReceiveRateCalculator::kMaxPackets &&
           calculator_.rtsPacketCount() < rtc::ReceiveRateCalculator::kMaxPackets &&
           qos_.streamCount() <= rtc::ChannelQos::kMaxStreams &&
           audio_window_.receivedCount() <= 65536 && audio_window_.requestedCount() <= 65536 &&
           video_window_.receivedCount() <= 65536;
  }

  FakeClock& clock() { return clock_; }
  const rtc::ReceiveRateCalculator& calculator() const { return calculator_; }
  const rtc::ChannelQos& qos() const { return qos_; }
  const rtc::SequenceWindow& audioWindow() const { return audio_window_; }

 private:
  FakeClock clock_;
  base::ParameterEngine engine_;
  rtc::CallContext context_;
  FakeCallManager manager_;
  rtc::PeerReceiveWindow window_;
  rtc::SequenceWindow audio_window_;
  rtc::SequenceWindow video_window_;
  rtc::ReceiveRateCalculator calculator_;
  rtc::ChannelQos qos_;
  uint64_t fed_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_CALL_ENGINE_FAKES_RECEIVE_PATH_HARNESS_H_
