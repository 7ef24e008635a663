#include "media_engine2/webrtc/modules/congestion_controller/receive_side_congestion_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

class Recorder : public RemoteBitrateObserver, public TransportFeedbackSenderInterface {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>&, uint32_t) override { ++rembs; }
  bool SendTransportFeedback(rtcp::TransportFeedback*) override {
    ++feedbacks;
    return true;
  }
  std::atomic<int> rembs{0};
  std::atomic<int> feedbacks{0};
};

ReceivedPacketHeader Header(bool transport_seq, bool abs_send_time, uint16_t seq = 0) {
  ReceivedPacketHeader header;
  header.ssrc = 11;
  header.extension.has_transport_sequence_number = transport_seq;
  header.extension.transport_sequence_number = seq;
  header.extension.has_absolute_send_time = abs_send_time;
  return header;
}

class ReceiveSideCongestionControllerTest : public ::testing::Test {
 protected:
  WrappingBitrateEstimator* Wrapping() {
    return static_cast<WrappingBitrateEstimator*>(controller_.GetRemoteBitrateEstimator(false));
  }

  SimulatedClock clock_{1000000};
  Recorder recorder_;
  ReceiveSideCongestionController controller_{&clock_, &recorder_, &recorder_};
};

TEST_F(ReceiveSideCongestionControllerTest, TransportSequenceNumbersGoOnlyToTheProxy) {
  for (uint16_t seq = 0; seq < 50; ++seq) {
    controller_.OnReceivedPacket(clock_.TimeInMilliseconds(), 1000, Header(true, true, seq));
    clock_.AdvanceTimeMilliseconds(10);
  }
  EXPECT_FALSE(Wrapping()->using_absolute_send_time());
  controller_.Process();
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(Wrapping()->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(recorder_.rembs, 0);
  controller_.GetRemoteBitrateEstimator(true)->Process();
  EXPECT_EQ(recorder_.feedbacks, 1);
}

TEST_F(ReceiveSideCongestionControllerTest, SwitchesBackAfterThirtyPacketsWithoutAbsSendTime) {
  qovix::testing::RtcLogLines lines(rtc::LS_INFO);
  controller_.OnReceivedPacket(0, 100, Header(false, true));
  EXPECT_TRUE(Wrapping()->using_absolute_send_time());
  EXPECT_EQ(lines.count("Switching to absolute send time RBE."), 1);
  for (int i = 0; i < 29; ++i) controller_.OnReceivedPacket(0, 100, Header(false, false));
  EXPECT_TRUE(Wrapping()->using_absolute_send_time());
  controller_.OnReceivedPacket(0, 100, Header(false, false));
  EXPECT_FALSE(Wrapping()->using_absolute_send_time());
  EXPECT_EQ(lines.count("Switching to transmission time offset RBE."), 1);
  // One absolute-send-time packet in between restarts the count.
  controller_.OnReceivedPacket(0, 100, Header(false, true));
  for (int i = 0; i < 20; ++i) controller_.OnReceivedPacket(0, 100, Header(false, false));
  controller_.OnReceivedPacket(0, 100, Header(false, true));
  for (int i = 0; i < 20; ++i) controller_.OnReceivedPacket(0, 100, Header(false, false));
  EXPECT_TRUE(Wrapping()->using_absolute_send_time());
}

TEST_F(ReceiveSideCongestionControllerTest, FeedbackIntervalFollowsTheEstimate) {
  auto* proxy = static_cast<RemoteEstimatorProxy*>(controller_.GetRemoteBitrateEstimator(true));
  controller_.OnBitrateChanged(100000);
  EXPECT_EQ(proxy->send_interval_ms(), 109);
}

// Packets from a network thread while the process thread runs Process.
TEST(ReceiveSideCongestionControllerThreadTest, PacketsAndProcessOnTwoThreads) {
  Recorder recorder;
  SimulatedClock clock(1000000);
  ReceiveSideCongestionController controller(&clock, &recorder, &recorder);
  std::atomic<bool> done{false};
  std::thread process([&] {
    while (!done) {
      controller.Process();
      controller.GetRemoteBitrateEstimator(true)->Process();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    clock.AdvanceTimeMilliseconds(5);
    controller.OnReceivedPacket(clock.TimeInMilliseconds(), 500,
                                Header(i % 2 == 0, i % 3 == 0, static_cast<uint16_t>(i)));
    if (i % 100 == 0) controller.OnRttUpdate(50, 60);
  }
  done = true;
  process.join();
  controller.GetRemoteBitrateEstimator(true)->Process();
  EXPECT_GT(recorder.feedbacks, 0);
}

// The numbers each message reports, by media SSRC.
class FeedbackCollector : public RemoteBitrateObserver, public TransportFeedbackSenderInterface {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>&, uint32_t) override {}
  bool SendTransportFeedback(rtcp::TransportFeedback* feedback) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& packet : feedback->GetReceivedPackets()) {
      reported[feedback->media_ssrc()].insert(packet.sequence_number());
    }
    return true;
  }
  std::mutex mutex;
  std::map<uint32_t, std::set<uint16_t>> reported;
};

// Two delivering threads stage arrivals in turn (one lock between them, as
// the call's delivery lock) while the process thread sends feedback, each
// round more than the stage holds: every arrival staged before a Process
// call is in the feedback it sends, under its own SSRC.
TEST(ReceiveSideCongestionControllerThreadTest, StagedArrivalsAreInTheNextFeedback) {
  constexpr int kRounds = 8;
  constexpr int kPerRound = 700;
  constexpr uint32_t kFirstSsrc = 100;
  FeedbackCollector collector;
  SimulatedClock clock(1000000);
  ReceiveSideCongestionController controller(&clock, &collector, &collector);
  std::mutex delivery;
  std::vector<std::unique_ptr<rtc::Event>> round_done;
  for (int r = 0; r < kRounds; ++r) round_done.push_back(std::make_unique<rtc::Event>(true, false));
  std::atomic<int> halves_done[kRounds] = {};
  auto deliver = [&](int half) {
    for (int r = 0; r < kRounds; ++r) {
      for (int i = half; i < kPerRound; i += 2) {
        const int seq = r * kPerRound + i;
        std::lock_guard<std::mutex> lock(delivery);
        controller.StageTransportSequencedPacket(1000 + seq, kFirstSsrc + seq % 3,
                                                 static_cast<uint16_t>(seq));
      }
      if (halves_done[r].fetch_add(1) == 1) round_done[r]->Set();
    }
  };
  std::thread first(deliver, 0);
  std::thread second(deliver, 1);
  for (int r = 0; r < kRounds; ++r) {
    ASSERT_TRUE(round_done[r]->Wait(rtc::Event::kForever));
    controller.GetRemoteBitrateEstimator(true)->Process();
    std::lock_guard<std::mutex> lock(collector.mutex);
    for (int seq = 0; seq < (r + 1) * kPerRound; ++seq) {
      ASSERT_EQ(collector.reported[kFirstSsrc + seq % 3].count(static_cast<uint16_t>(seq)), 1u)
          << "number " << seq << " after round " << r;
    }
  }
  first.join();
  second.join();
  size_t reported = 0;
  for (const auto& entry : collector.reported) reported += entry.second.size();
  EXPECT_EQ(reported, static_cast<size_t>(kRounds * kPerRound));
}

}  // namespace
}  // namespace webrtc
