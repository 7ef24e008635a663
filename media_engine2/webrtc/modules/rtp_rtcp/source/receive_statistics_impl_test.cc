#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics_impl.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::RtcLogLines;

constexpr uint32_t kSsrc = 0x1234;
constexpr size_t kHeaderLength = 12;

RTPHeader Header(uint16_t sequence_number, uint32_t timestamp = 0, uint32_t ssrc = kSsrc,
                 int32_t frequency = 90000) {
  RTPHeader header;
  header.ssrc = ssrc;
  header.sequence_number = sequence_number;
  header.timestamp = timestamp;
  header.header_length = kHeaderLength;
  header.payload_type_frequency = frequency;
  return header;
}

class RecordingCallbacks : public RtcpStatisticsCallback, public StreamDataCountersCallback {
 public:
  void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) override {
    ++statistics_calls;
    last_statistics = statistics;
    last_ssrc = ssrc;
  }
  void CNameChanged(const char*, uint32_t) override {}
  void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) override {
    ++counters_calls;
    last_counters = counters;
    last_ssrc = ssrc;
  }
  int statistics_calls = 0;
  int counters_calls = 0;
  RtcpStatistics last_statistics;
  StreamDataCounters last_counters;
  uint32_t last_ssrc = 0;
};

class ReceiveStatisticsTest : public ::testing::Test {
 protected:
  ReceiveStatisticsTest() : statistics_(ReceiveStatistics::Create(&clock_)) {
    statistics_->RegisterRtcpStatisticsCallback(&callbacks_);
    statistics_->RegisterRtpStatisticsCallback(&callbacks_);
  }

  void Receive(uint16_t sequence_number, uint32_t timestamp = 0, bool retransmitted = false,
               size_t length = 100) {
    statistics_->IncomingPacket(Header(sequence_number, timestamp), length, retransmitted);
  }
  RtcpStatistics Report() {
    RtcpStatistics stats;
    EXPECT_TRUE(statistics_->GetStatistician(kSsrc)->GetStatistics(&stats, true));
    return stats;
  }

  SimulatedClock clock_{1000000000};
  RecordingCallbacks callbacks_;
  std::unique_ptr<ReceiveStatistics> statistics_;
};

TEST_F(ReceiveStatisticsTest, FirstPacketAndCounters) {
  EXPECT_EQ(statistics_->GetStatistician(kSsrc), nullptr);
  Receive(17, 100, false, 112);
  StreamStatistician* statistician = statistics_->GetStatistician(kSsrc);
  ASSERT_NE(statistician, nullptr);
  StreamDataCounters counters;
  statistician->GetReceiveStreamDataCounters(&counters);
  EXPECT_EQ(counters.first_packet_time_ms, clock_.TimeInMilliseconds());
  EXPECT_EQ(counters.transmitted.packets, 1u);
  EXPECT_EQ(counters.transmitted.header_bytes, kHeaderLength);
  EXPECT_EQ(counters.transmitted.payload_bytes, 100u);
  EXPECT_EQ(callbacks_.counters_calls, 1);
  EXPECT_EQ(callbacks_.last_ssrc, kSsrc);
  size_t bytes = 0;
  uint32_t packets = 0;
  statistician->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(bytes, 112u);
  EXPECT_EQ(packets, 1u);
  statistician->GetDataCounters(nullptr, nullptr);
  EXPECT_EQ(statistician->BitrateReceived(), 0u);  // one sample: no rate yet
  clock_.AdvanceTimeMilliseconds(99);
  Receive(18, 100, false, 112);
  // 224 bytes over the 100 ms seen so far.
  EXPECT_EQ(statistician->BitrateReceived(), 224u * 8 * 10);
  clock_.AdvanceTimeMilliseconds(1000);
  EXPECT_EQ(statistician->BitrateReceived(), 0u);

  const RtcpStatistics stats = Report();
  EXPECT_EQ(stats.extended_highest_sequence_number, 18u);
  EXPECT_EQ(stats.jitter, 0u);
  EXPECT_EQ(stats.packets_lost, 0);
}

TEST_F(ReceiveStatisticsTest, WrapAndRestart) {
  Receive(65535);
  Receive(0);
  EXPECT_EQ(Report().extended_highest_sequence_number, 65536u);
  Receive(1000);
  // 100 behind with threshold 50: a restart of the sender, counted in order;
  // the highest moves back and, as 1000 > 900, the wrap count grows.
  Receive(900);
  EXPECT_EQ(Report().extended_highest_sequence_number, (2u << 16) | 900u);
}

TEST_F(ReceiveStatisticsTest, LateAndRetransmittedPackets) {
  for (uint16_t seq = 100; seq <= 110; ++seq) Receive(seq, seq * 3000u);
  Receive(100, 300000, true);  // 10 behind: not in order
  Receive(101, 303000, false);
  StreamDataCounters counters;
  statistics_->GetStatistician(kSsrc)->GetReceiveStreamDataCounters(&counters);
  EXPECT_EQ(counters.transmitted.packets, 13u);
  EXPECT_EQ(counters.retransmitted.packets, 1u);
  EXPECT_EQ(Report().extended_highest_sequence_number, 110u);
  statistics_->FecPacketReceived(Header(5), 50);
  statistics_->FecPacketReceived(Header(5, 0, kSsrc + 1), 50);  // unknown SSRC: ignored
  statistics_->GetStatistician(kSsrc)->GetReceiveStreamDataCounters(&counters);
  EXPECT_EQ(counters.fec.packets, 1u);
  EXPECT_EQ(statistics_->GetStatistician(kSsrc + 1), nullptr);
}

TEST_F(ReceiveStatisticsTest, FractionLostAndSecondReport) {
  for (uint16_t seq = 1; seq <= 10; ++seq) {
    if (seq != 3 && seq != 4) Receive(seq);
  }
  RtcpStatistics stats;
  EXPECT_FALSE(statistics_->GetStatistician(kSsrc)->GetStatistics(&stats, false));
  stats = Report();
  EXPECT_EQ(stats.fraction_lost, 51);
  EXPECT_EQ(stats.packets_lost, 2);
  EXPECT_EQ(callbacks_.statistics_calls, 1);
  EXPECT_EQ(callbacks_.last_statistics.fraction_lost, 51);
  // Without reset: the stored values, no observer call.
  RtcpStatistics stored;
  EXPECT_TRUE(statistics_->GetStatistician(kSsrc)->GetStatistics(&stored, false));
  EXPECT_EQ(stored.fraction_lost, 51);
  EXPECT_EQ(callbacks_.statistics_calls, 1);
  // Nothing new: nothing expected, nothing lost.
  stats = Report();
  EXPECT_EQ(stats.fraction_lost, 0);
  EXPECT_EQ(stats.packets_lost, 2);
}

TEST_F(ReceiveStatisticsTest, Jitter) {
  // 90 kHz, packets 20 ms apart in RTP time arriving 30 ms apart: each
  // step adds (|D| * 16 - J + 8) / 16 with |D| = 900.
  uint32_t expected_q4 = 0;
  for (int i = 0; i < 5; ++i) {
    Receive(static_cast<uint16_t>(i), i * 1800u);
    if (i > 0) expected_q4 += ((900 << 4) - expected_q4 + 8) >> 4;
    clock_.AdvanceTimeMilliseconds(30);
  }
  // The same timestamp again leaves the jitter as it is.
  Receive(5, 4 * 1800u);
  // NTP fractions may round one RTP tick either way.
  EXPECT_NEAR(Report().jitter, expected_q4 >> 4, 1);
}

TEST_F(ReceiveStatisticsTest, RetransmitOfOldPacket) {
  Receive(10, 9000);
  clock_.AdvanceTimeMilliseconds(100);
  Receive(12, 18000);
  clock_.AdvanceTimeMilliseconds(50);
  StreamStatistician* statistician = statistics_->GetStatistician(kSsrc);
  EXPECT_FALSE(statistician->IsRetransmitOfOldPacket(Header(13, 18000)));  // in order
  // A packet of the newest frame 50 ms after it: later than jitter explains.
  EXPECT_TRUE(statistician->IsRetransmitOfOldPacket(Header(11, 18000)));
  // Captured 60 ms after the newest: not overdue.
  EXPECT_FALSE(statistician->IsRetransmitOfOldPacket(Header(11, 18000 + 60 * 90)));
  // Below 1 kHz there is no millisecond divisor: never judged old.
  EXPECT_FALSE(statistician->IsRetransmitOfOldPacket(Header(11, 18000, kSsrc, 999)));
  EXPECT_FALSE(statistician->IsRetransmitOfOldPacket(Header(11, 18000, kSsrc, 0)));
}

TEST_F(ReceiveStatisticsTest, InactiveStreamsAndRotation) {
  for (uint32_t i = 0; i < 40; ++i) {
    statistics_->IncomingPacket(Header(1, 0, 1000 + i), 100, false);
  }
  std::vector<uint32_t> reported;
  for (const auto& block : statistics_->RtcpReportBlocks(31))
    reported.push_back(block.source_ssrc());
  ASSERT_EQ(reported.size(), 31u);
  EXPECT_EQ(reported.front(), 1000u);
  EXPECT_EQ(reported.back(), 1030u);
  reported.clear();
  for (const auto& block : statistics_->RtcpReportBlocks(31))
    reported.push_back(block.source_ssrc());
  ASSERT_EQ(reported.size(), 31u);
  EXPECT_EQ(reported.front(), 1031u);
  EXPECT_EQ(reported[8], 1039u);
  EXPECT_EQ(reported[9], 1000u);
  EXPECT_EQ(reported.back(), 1021u);

  // 8000 ms without packets: no blocks; one packet makes a stream active.
  clock_.AdvanceTimeMilliseconds(8000);
  EXPECT_TRUE(statistics_->RtcpReportBlocks(31).empty());
  statistics_->IncomingPacket(Header(2, 0, 1005), 100, false);
  const auto blocks = statistics_->RtcpReportBlocks(31);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].source_ssrc(), 1005u);
  EXPECT_EQ(blocks[0].extended_high_seq_num(), 2u);
}

TEST_F(ReceiveStatisticsTest, OversizedLossDropsBlock) {
  RtcLogLines log;
  // Jumps of 32767 stay in order; each report counts up to 32766 lost
  // until the total leaves the signed 24-bit range.
  uint16_t seq = 0;
  for (int i = 0; i < 600; ++i) {
    Receive(seq);
    statistics_->RtcpReportBlocks(31);
    seq = static_cast<uint16_t>(seq + 32767);
  }
  EXPECT_TRUE(log.contains("Cumulative lost is oversized.", rtc::LS_WARNING));
  // The report state advanced even for dropped blocks.
  RtcpStatistics stats;
  ASSERT_TRUE(statistics_->GetStatistician(kSsrc)->GetStatistics(&stats, false));
  EXPECT_GT(stats.packets_lost, 0x7FFFFF);
}

TEST_F(ReceiveStatisticsTest, ReorderingThresholdAppliesToExistingStreams) {
  Receive(1000);
  statistics_->SetMaxReorderingThreshold(200);
  Receive(900);  // 100 behind, within the new threshold: late, not a restart
  EXPECT_EQ(Report().extended_highest_sequence_number, 1000u);
}

}  // namespace
}  // namespace webrtc
