#include "media_engine2/webrtc/modules/pacing/paced_sender.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_module.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakePacedPacketSender;
using qovix::testing::RtcLogLines;
using qovix::testing::ScopedFieldTrials;

constexpr auto kAudio = RtpPacketSender::kHighPriority;
constexpr auto kVideo = RtpPacketSender::kLowPriority;

class PacedSenderTest : public ::testing::Test {
 protected:
  explicit PacedSenderTest(const char* trials = nullptr) : trials_(trials) {
    pacer_ = std::make_unique<PacedSender>(&clock_, &sender_, nullptr);
  }

  void Insert(RtpPacketSender::Priority priority, size_t bytes, uint32_t ssrc = 1,
              bool retransmission = false) {
    pacer_->InsertPacket(priority, ssrc, sequence_++, clock_.TimeInMilliseconds(), bytes,
                         retransmission);
  }
  // One process step `ms` after the last; answers the packets it sent.
  int Step(int64_t ms = 5) {
    clock_.AdvanceTimeMilliseconds(ms);
    const int before = sender_.packets.load();
    pacer_->Process();
    return sender_.packets.load() - before;
  }

  ScopedFieldTrials trials_;
  SimulatedClock clock_{10000000};
  FakePacedPacketSender sender_;
  std::unique_ptr<PacedSender> pacer_;
  uint16_t sequence_ = 0;
};

TEST_F(PacedSenderTest, BudgetCarriesDeficitsButNotSurplus) {
  pacer_->SetPacingRates(1000000, 0);  // 625 bytes per 5 ms step
  for (int i = 0; i < 20; ++i) Insert(kVideo, 1200);
  int sent = 0;
  std::string pattern;
  for (int i = 0; i < 20; ++i) {
    const int n = Step();
    sent += n;
    pattern += std::to_string(n);
  }
  // About one 1200-byte packet every 10 ms.
  EXPECT_EQ(pattern, "11010101010101010101");
  EXPECT_EQ(sent, 11);

  // An idle second builds no surplus: the next step sends one packet.
  while (pacer_->QueueSizePackets() > 0) Step();
  for (int i = 0; i < 200; ++i) Step();
  for (int i = 0; i < 3; ++i) Insert(kVideo, 1200);
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(sender_.Count("TimeToSendPadding"), 0);  // no padding rate
}

TEST(PacedSenderAudioTest, AudioWaitsForTheBudgetButSpendsItOnlyWhenAccounted) {
  const struct {
    bool account_for_audio;
    int sent;
  } cases[] = {
      {false, 5},  // audio first, free; the video still finds 625 bytes
      {true, 4},   // 800 bytes of audio spend the 625: the video waits
  };
  for (const auto& c : cases) {
    SimulatedClock clock(10000000);
    FakePacedPacketSender sender;
    PacedSender pacer(&clock, &sender, nullptr);
    pacer.SetPacingRates(1000000, 0);
    pacer.SetAccountForAudioPackets(c.account_for_audio);
    for (uint16_t i = 0; i < 4; ++i) pacer.InsertPacket(kAudio, 1, i, -1, 200, false);
    pacer.InsertPacket(kVideo, 2, 0, -1, 1200, false);
    clock.AdvanceTimeMilliseconds(5);
    pacer.Process();
    EXPECT_EQ(sender.packets.load(), c.sent) << c.account_for_audio;
    EXPECT_EQ(sender.Calls()[0], "TimeToSendPacket(1,0,10000,0,-1)");
  }
}

TEST_F(PacedSenderTest, WithoutABudgetAudioWaitsToo) {
  pacer_->SetPacingRates(0, 0);
  pacer_->SetQueueTimeLimit(1000000);  // keep the drain target negligible
  Insert(kAudio, 200);
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(pacer_->QueueSizePackets(), 1u);
}

class PacedSenderAudioUnblockedTest : public PacedSenderTest {
 protected:
  PacedSenderAudioUnblockedTest() : PacedSenderTest("WebRTC-Pacer-BlockAudio/Disabled/") {}
};

TEST_F(PacedSenderAudioUnblockedTest, AudioPassesAnEmptyBudgetAndAFullWindow) {
  pacer_->SetPacingRates(0, 0);
  pacer_->SetCongestionWindow(1000);
  pacer_->UpdateOutstandingData(1000);
  Insert(kVideo, 1200, 2);
  Insert(kAudio, 200);
  Insert(kAudio, 200);
  EXPECT_EQ(Step(), 2);
  EXPECT_EQ(pacer_->QueueSizePackets(), 1u);  // the video waits

  pacer_->SetAccountForAudioPackets(true);  // counted audio is paced again
  Insert(kAudio, 200);
  EXPECT_EQ(Step(), 0);
}

TEST_F(PacedSenderTest, LongQueuesRaiseTheRateToDrainInTime) {
  const struct {
    const char* trials;
    int expected;
  } cases[] = {
      {nullptr, 30},                             // 8000 kbps for 30 ms
      {"WebRTC-Pacer-DrainQueue/Disabled/", 1},  // 100 kbps: 375 bytes
  };
  for (const auto& c : cases) {
    ScopedFieldTrials trials(c.trials);
    SimulatedClock clock(10000000);
    FakePacedPacketSender sender;
    PacedSender pacer(&clock, &sender, nullptr);
    pacer.SetPacingRates(100000, 0);
    for (uint16_t i = 0; i < 100; ++i) {
      pacer.InsertPacket(kVideo, 1, i, clock.TimeInMilliseconds(), 1000, false);
    }
    clock.AdvanceTimeMilliseconds(1900);           // average queue time 1900 of 2000 ms
    EXPECT_EQ(pacer.ExpectedQueueTimeMs(), 8000);  // 100,000 bytes at 100 kbps
    EXPECT_EQ(pacer.QueueInMs(), 1900);
    pacer.Process();
    EXPECT_EQ(sender.packets.load(), c.expected) << c.trials;
  }
}

TEST_F(PacedSenderTest, PausedPacerSendsOnlyKeepAlivePadding) {
  pacer_->SetPacingRates(1000000, 1000000);
  pacer_->Pause();
  EXPECT_EQ(pacer_->TimeUntilNextProcess(), 500);
  EXPECT_EQ(Step(600), 0);
  EXPECT_EQ(sender_.Count("TimeToSendPadding"), 0);  // nothing inserted yet

  Insert(kVideo, 1200);
  EXPECT_EQ(Step(600), 0);
  EXPECT_EQ(sender_.Calls(), (std::vector<std::string>{"TimeToSendPadding(1,-1)"}));
  EXPECT_EQ(Step(100), 0);  // 100 ms since the keep-alive
  EXPECT_EQ(sender_.Count("TimeToSendPadding"), 1);
  EXPECT_EQ(pacer_->TimeUntilNextProcess(), 500);

  pacer_->Resume();
  EXPECT_EQ(pacer_->TimeUntilNextProcess(), 5);
  EXPECT_EQ(Step(), 1);
  // The time paused does not count as queue time for the drain target.
  EXPECT_EQ(pacer_->FirstSentPacketTimeMs(), clock_.TimeInMilliseconds());
}

TEST_F(PacedSenderTest, CongestionWindowHoldsMediaAndBudgetPadding) {
  pacer_->SetPacingRates(1000000, 1000000);
  pacer_->SetCongestionWindow(10000);
  pacer_->UpdateOutstandingData(10000);
  Insert(kVideo, 1200);
  EXPECT_EQ(Step(), 0);
  EXPECT_EQ(sender_.Count("TimeToSendPadding"), 0);
  // Congested for 500 ms: keep-alive padding only.
  for (int i = 0; i < 100; ++i) Step();
  EXPECT_EQ(sender_.Calls(), (std::vector<std::string>{"TimeToSendPadding(1,-1)"}));

  pacer_->SetCongestionWindow(-1);
  sender_.ClearCalls();
  EXPECT_EQ(Step(), 1);
  EXPECT_EQ(sender_.Count("TimeToSendPadding"), 0);  // the budget went to media
  EXPECT_EQ(Step(), 0);
  // Empty queue: padding from what media left of the padding budget.
  EXPECT_EQ(sender_.Last(), "TimeToSendPadding(50,-1)");
}

TEST_F(PacedSenderTest, ProbingSendsBurstsAndFallsBackAfterAFailedStep) {
  pacer_->SetPacingRates(0, 0);  // a probe ignores the media budget
  pacer_->CreateProbeCluster(1000000);
  Insert(kVideo, 100);                           // too small to start the cluster
  EXPECT_EQ(pacer_->TimeUntilNextProcess(), 5);  // not probing: the normal interval
  EXPECT_EQ(Step(), 0);
  for (int i = 0; i < 3; ++i) Insert(kVideo, 120);
  Insert(kVideo, 1200);  // starts probing
  EXPECT_EQ(pacer_->TimeUntilNextProcess(), 0);
  // Sends while the burst is at most 250 bytes: 100 + 120 + 120 = 340.
  EXPECT_EQ(Step(), 3);
  EXPECT_EQ(sender_.Last(), "TimeToSendPacket(1,2,10005,0,0)");
  // The next burst is due 340 bytes at 1 Mbps later: 3 ms.
  EXPECT_EQ(pacer_->TimeUntilNextProcess(), 3);
  clock_.AdvanceTimeMilliseconds(3);
  pacer_->Process();
  EXPECT_EQ(sender_.packets.load(), 5);  // 120 + 1200 > 250
  // Queue empty: the burst is made of padding at the probe rate.
  sender_.ClearCalls();
  EXPECT_EQ(Step(15), 0);
  EXPECT_EQ(sender_.Calls(), (std::vector<std::string>{"TimeToSendPadding(250,0)"}));

  // A step that sends nothing marks a failure: the normal interval applies.
  sender_.padding_result = 0;
  pacer_->Process();
  EXPECT_EQ(pacer_->TimeUntilNextProcess(), 5);
}

TEST_F(PacedSenderTest, RefusedPacketStaysFirstInLine) {
  pacer_->SetPacingRates(10000000, 0);
  EXPECT_EQ(pacer_->QueueInMs(), 0);
  EXPECT_EQ(pacer_->ExpectedQueueTimeMs(), 0);
  Insert(kVideo, 1200);
  Insert(kVideo, 1200);
  sender_.packet_result = false;
  EXPECT_EQ(Step(), 1);  // asked once, then the step ends
  EXPECT_EQ(pacer_->QueueSizePackets(), 2u);
  EXPECT_EQ(pacer_->FirstSentPacketTimeMs(), -1);
  EXPECT_EQ(pacer_->QueueInMs(), 5);
  sender_.packet_result = true;
  EXPECT_EQ(Step(), 2);
  EXPECT_EQ(pacer_->FirstSentPacketTimeMs(), clock_.TimeInMilliseconds());
  const std::vector<std::string> calls = sender_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], calls[1]);  // the same packet again
}

TEST_F(PacedSenderTest, RatesAndTheExpectedQueueTime) {
  RtcLogLines lines(rtc::LS_ERROR);
  pacer_->SetEstimatedBitrate(0);
  EXPECT_TRUE(lines.contains("PacedSender is not designed to handle 0 bitrate."));
  Insert(kVideo, 1200);
  EXPECT_EQ(pacer_->ExpectedQueueTimeMs(), 9600);  // the divisor floors at 1 kbps
  pacer_->SetEstimatedBitrate(400000);             // x 2.5: 1000 kbps
  EXPECT_EQ(pacer_->ExpectedQueueTimeMs(), 9);
  EXPECT_EQ(Step(), 1);
}

TEST_F(PacedSenderTest, AFullQueueDropsAndCountsNewPackets) {
  for (size_t i = 0; i < PacedSender::kMaxQueuedPackets; ++i) Insert(kVideo, 100);
  RtcLogLines lines(rtc::LS_WARNING);
  Insert(kVideo, 100);
  Insert(kVideo, 100);
  EXPECT_EQ(pacer_->QueueSizePackets(), PacedSender::kMaxQueuedPackets);
  EXPECT_EQ(pacer_->DroppedPackets(), 2u);
  EXPECT_TRUE(lines.contains("Pacer queue full"));
}

TEST_F(PacedSenderTest, ALateStepIsCreditedAtMostTwoSeconds) {
  RtcLogLines lines(rtc::LS_WARNING);
  Step(2500);
  EXPECT_TRUE(lines.contains("Elapsed time (2500 ms) longer than expected, limiting to 2000 ms"));
}

// The pacer on a real "SendControllerThread" while another thread inserts,
// pauses and resumes: for the thread checkers, no timing is asserted.
TEST(PacedSenderThreadTest, RunsOnAProcessThread) {
  constexpr int kPackets = 200;
  FakePacedPacketSender sender;
  rtc::Event all_sent(false, false);
  sender.on_packet = [&](uint32_t, uint16_t) {
    if (sender.packets.load() == kPackets) all_sent.Set();
    return true;
  };
  PacedSender pacer(RealTimeClock(), &sender, nullptr);
  pacer.SetPacingRates(100000000, 0);
  std::unique_ptr<ProcessThread> thread = ProcessThread::Create("SendControllerThread");
  thread->AddModule(&pacer, RTC_FROM_HERE);
  thread->Start();
  for (int i = 0; i < kPackets; ++i) {
    pacer.InsertPacket(i % 3 == 0 ? kAudio : kVideo, 1 + i % 3, static_cast<uint16_t>(i), -1, 500,
                       false);
    if (i == 50) pacer.Pause();
    if (i == 60) pacer.Resume();
  }
  ASSERT_TRUE(all_sent.Wait(rtc::Event::kForever));
  thread->Stop();
  thread->RemoveModule(&pacer);
  EXPECT_EQ(pacer.QueueSizePackets(), 0u);
}

}  // namespace
}  // namespace webrtc
