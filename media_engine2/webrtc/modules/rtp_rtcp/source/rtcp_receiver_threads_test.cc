// The RTCP receiver fed from two threads at once, in the TSan set.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"

namespace webrtc {
namespace {

using qovix::testing::FakeTransportFeedbackObserver;

constexpr uint32_t kMainSsrc = 0x10000;
constexpr uint32_t kRemoteSsrc = 0x20000;

std::vector<uint8_t> Serialize(const std::vector<const rtcp::RtcpPacket*>& packets) {
  rtcp::CompoundPacket compound;
  for (const rtcp::RtcpPacket* packet : packets) compound.Append(packet);
  rtc::Buffer buffer = compound.Build();
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Two threads feeding one receiver each get their own scratch: every
// feedback reaches the observer whole, with its own numbers.
TEST(RtcpReceiverThreads, ConcurrentPacketsKeepTheirOwnFeedback) {
  class CheckingObserver : public FakeTransportFeedbackObserver {
   public:
    void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override {
      const std::vector<rtcp::TransportFeedback::ReceivedPacket>& packets =
          feedback.GetReceivedPackets();
      bool whole = packets.size() == 3;
      for (size_t i = 0; whole && i < packets.size(); ++i) {
        whole = packets[i].sequence_number() ==
                static_cast<uint16_t>(feedback.GetBaseSequence() + 2 * i);
      }
      (whole ? good : bad).fetch_add(1);
    }
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
  };
  SimulatedClock clock(1335900000000);
  CheckingObserver feedback;
  RtcpReceiver receiver(&clock, false, nullptr, nullptr, nullptr, &feedback, nullptr, nullptr);
  receiver.SetSsrcs(kMainSsrc, {kMainSsrc});
  constexpr int kPacketsPerThread = 500;
  const auto feed = [&receiver](uint16_t first_base) {
    for (int i = 0; i < kPacketsPerThread; ++i) {
      const auto base = static_cast<uint16_t>(first_base + 8 * i);
      rtcp::TransportFeedback message;
      message.SetSenderSsrc(kRemoteSsrc);
      message.SetMediaSsrc(kMainSsrc);
      message.SetBase(base, 1000000);
      for (int k = 0; k < 3; ++k) {
        message.AddReceivedPacket(static_cast<uint16_t>(base + 2 * k), 1000000 + 1000 * k);
      }
      const std::vector<uint8_t> bytes = Serialize({&message});
      receiver.IncomingPacket(bytes.data(), bytes.size());
    }
  };
  std::thread other(feed, 30000);
  feed(0);
  other.join();
  EXPECT_EQ(feedback.good.load(), 2 * kPacketsPerThread);
  EXPECT_EQ(feedback.bad.load(), 0);
}

}  // namespace
}  // namespace webrtc
