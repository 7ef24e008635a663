#include "media_engine2/qovix/call/sync_group_report_synthesizer.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "testing/hex/hex_bytes.h"

namespace webrtc {
namespace {

// Records what the synthesizer delivers, and checks that it never delivers
// while holding its own lock (a delivery calls straight back into it).
class RecordingReceiver : public PacketReceiver {
 public:
  DeliveryResult DeliverIncomingPacket(MediaKind media, const uint8_t* packet, size_t length,
                                       int64_t packet_time_us,
                                       const PacketSideInfo& side_info) override {
    if (reenter != nullptr) {
      // Another thread must get through the synthesizer while a report is
      // being delivered: the lock is released before delivery.
      std::thread other([this] {
        reenter->AddStream("reentry", 0xDEAD);
        reenter->RemoveStream("reentry", 0xDEAD);
      });
      other.join();
    }
    Delivery d;
    d.media = media;
    d.bytes.assign(packet, packet + length);
    d.packet_time_us = packet_time_us;
    d.side_info = side_info;
    deliveries.push_back(d);
    return DeliveryResult::kDelivered;
  }

  struct Delivery {
    MediaKind media;
    std::vector<uint8_t> bytes;
    int64_t packet_time_us;
    PacketSideInfo side_info;
  };
  std::vector<Delivery> deliveries;
  SyncGroupReportSynthesizer* reenter = nullptr;
};

RtpPacketReceived Packet(uint32_t ssrc, uint32_t timestamp) {
  RtpPacketReceived packet;
  packet.SetSsrc(ssrc);
  packet.SetTimestamp(timestamp);
  return packet;
}

PacketSideInfo Info(const std::string& group, uint16_t clock_ms) {
  PacketSideInfo info;
  info.feed_sync_synthesizer = true;
  info.sync_group = group;
  info.sync_clock_ms = clock_ms;
  return info;
}

std::vector<uint8_t> RealSenderReport(uint32_t ssrc) {
  rtcp::SenderReport sr;
  sr.SetSenderSsrc(ssrc);
  rtc::Buffer buffer = sr.Build();
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

class SyncGroupReportSynthesizerTest : public ::testing::Test {
 protected:
  // Sends one packet per SSRC after advancing the clock by `step_ms`.
  void Tick(int64_t step_ms, const std::vector<uint32_t>& ssrcs, uint16_t clock_ms,
            uint32_t timestamp = 0) {
    clock_.AdvanceMs(step_ms);
    for (uint32_t ssrc : ssrcs) {
      synthesizer_.InspectRtp(Packet(ssrc, timestamp), Info(ssrc == 3 ? "other" : "g", clock_ms));
    }
  }

  rtc::ScopedFakeClock clock_;
  RecordingReceiver receiver_;
  SyncGroupReportSynthesizer synthesizer_{&receiver_};
};

TEST(SyncGroupReportSynthesizerUnwrapTest, FollowsTheShortestStepAndNeverGoesBelowZero) {
  struct Case {
    absl::optional<int64_t> last;
    uint16_t value;
    int64_t expected;
  };
  const Case cases[] = {
      {absl::nullopt, 100, 100},   {100, 50, 50},       {65535, 0, 65536},
      {65536, 1, 65537},           {10, 65530, 65530},  {70000, 65530, 65530},
      {0, 32768, 32768},           {32768, 0, 0},       {0, 65535, 65535},
      {131072 + 5, 65535, 131071}, {40000, 7232, 7232},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncGroupReportSynthesizer::Unwrap(c.last, c.value), c.expected)
        << "last " << c.last.value_or(-1) << " value " << c.value;
  }
}

TEST(SyncGroupReportSynthesizerUnwrapTest, NtpTimeOfTheUnwrappedClock) {
  NtpTime ntp = SyncGroupReportSynthesizer::NtpFromClockMs(1500);
  EXPECT_EQ(ntp.seconds, 2208988801u);
  EXPECT_EQ(ntp.fractions, 2147483648u);
  ntp = SyncGroupReportSynthesizer::NtpFromClockMs(1);
  EXPECT_EQ(ntp.seconds, 2208988800u);
  EXPECT_EQ(ntp.fractions, 4294967u);
}

TEST_F(SyncGroupReportSynthesizerTest, ReportBytesAndDeliveryRecord) {
  synthesizer_.AddStream("g", 1);
  // First packet records the SSRC's time; 1000 ms later the start check
  // starts the group; 4001 ms after that a report goes out.
  Tick(0, {1}, 0);
  Tick(1000, {1}, 0);
  Tick(4001, {1}, 1500, 90000);
  ASSERT_EQ(receiver_.deliveries.size(), 1u);
  const auto& d = receiver_.deliveries[0];
  EXPECT_EQ(d.bytes, qovix::testing::hexBytes(
                         "80C80006 00000001 83AA7E81 80000000 00015F90 00000000 00000000"));
  EXPECT_EQ(d.media, MediaKind::kAny);
  EXPECT_EQ(d.packet_time_us, -1);
  EXPECT_FALSE(d.side_info.feed_sync_synthesizer);
  EXPECT_TRUE(d.side_info.sync_group.empty());
  EXPECT_EQ(d.side_info.playout_min_override_ms, -1);
  EXPECT_EQ(d.side_info.playout_max_override_ms, -1);
}

TEST_F(SyncGroupReportSynthesizerTest, IntervalAndStartDelayBoundaries) {
  synthesizer_.AddStream("g", 1);
  Tick(0, {1}, 0);     // records the last report time
  Tick(999, {1}, 0);   // 999 ms: stops before the start check
  Tick(1, {1}, 0);     // 1000 ms: start check sets the start time
  Tick(1000, {1}, 0);  // start + 1000
  Tick(1000, {1}, 0);  // start + 2000
  Tick(1000, {1}, 0);  // start + 3000
  Tick(1000, {1}, 0);  // start + 4000: not yet
  EXPECT_TRUE(receiver_.deliveries.empty());
  Tick(1, {1}, 0);  // only 1 ms after the last report time
  EXPECT_TRUE(receiver_.deliveries.empty());
  Tick(999, {1}, 0);  // start + 5000 and 1000 ms after the last one
  EXPECT_EQ(receiver_.deliveries.size(), 1u);
}

TEST_F(SyncGroupReportSynthesizerTest, FourThousandOneAfterStartReports) {
  synthesizer_.AddStream("g", 1);
  Tick(0, {1}, 0);
  Tick(1000, {1}, 0);  // start
  Tick(4000, {1}, 0);  // exactly 4000: none
  EXPECT_TRUE(receiver_.deliveries.empty());
  synthesizer_.RemoveStream("g", 1);
  synthesizer_.AddStream("g", 1);
  Tick(0, {1}, 0);
  Tick(1000, {1}, 0);  // start again
  Tick(4001, {1}, 0);
  EXPECT_EQ(receiver_.deliveries.size(), 1u);
}

TEST_F(SyncGroupReportSynthesizerTest, PacketsEvery20MsGiveOneReportASecondPerSsrc) {
  synthesizer_.AddStream("g", 1);
  synthesizer_.AddStream("g", 2);
  uint16_t clock_ms = 65000;       // wraps during the run
  for (int i = 0; i < 600; ++i) {  // 12 s
    Tick(20, {1, 2}, clock_ms);
    clock_ms = static_cast<uint16_t>(clock_ms + 20);
  }
  // Each SSRC: first packet at 20 ms, start at ~1020 ms, reports from the
  // first check after 5020 ms on, once a second: 6 or 7 each.
  std::map<uint32_t, std::vector<NtpTime>> by_ssrc;
  for (const auto& d : receiver_.deliveries) {
    rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(d.bytes.data(), d.bytes.size()));
    rtcp::SenderReport sr;
    ASSERT_TRUE(sr.Parse(header));
    by_ssrc[sr.sender_ssrc()].push_back(sr.ntp());
  }
  ASSERT_EQ(by_ssrc.size(), 2u);
  EXPECT_GE(by_ssrc[1].size(), 6u);
  EXPECT_LE(by_ssrc[1].size(), 7u);
  EXPECT_EQ(by_ssrc[1].size(), by_ssrc[2].size());
  // Both SSRCs share one time base, and it keeps climbing through the wrap.
  for (size_t i = 0; i < by_ssrc[1].size(); ++i) {
    EXPECT_EQ(by_ssrc[1][i].ToMs(), by_ssrc[2][i].ToMs());
    if (i > 0) {
      EXPECT_GT(by_ssrc[1][i].ToMs(), by_ssrc[1][i - 1].ToMs());
    }
  }
}

TEST_F(SyncGroupReportSynthesizerTest, RealReportStopsTheWholeGroupUntilReAdded) {
  synthesizer_.AddStream("g", 1);
  synthesizer_.AddStream("g", 2);
  synthesizer_.AddStream("other", 3);
  // A report from an SSRC nobody added changes nothing; an RR neither.
  auto unknown = RealSenderReport(99);
  synthesizer_.InspectRtcp(unknown.data(), unknown.size());
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(1);
  rtc::Buffer rr_bytes = rr.Build();
  synthesizer_.InspectRtcp(rr_bytes.data(), rr_bytes.size());
  // A compound packet: RR first, then the SR of SSRC 2.
  std::vector<uint8_t> compound(rr_bytes.data(), rr_bytes.data() + rr_bytes.size());
  auto sr2 = RealSenderReport(2);
  compound.insert(compound.end(), sr2.begin(), sr2.end());
  for (int i = 0; i < 400; ++i) Tick(20, {1, 3}, 0);
  const size_t before = receiver_.deliveries.size();
  EXPECT_GT(before, 0u);
  synthesizer_.InspectRtcp(compound.data(), compound.size());
  for (int i = 0; i < 200; ++i) Tick(20, {1, 3}, 0);
  // Only the other group's SSRC keeps getting reports.
  for (size_t i = before; i < receiver_.deliveries.size(); ++i) {
    EXPECT_EQ(receiver_.deliveries[i].bytes[7], 3) << i;
  }
  EXPECT_GT(receiver_.deliveries.size(), before);
  // Removing every stream of the group and adding it again starts afresh.
  synthesizer_.RemoveStream("g", 1);
  synthesizer_.RemoveStream("g", 2);
  synthesizer_.AddStream("g", 1);
  receiver_.deliveries.clear();
  for (int i = 0; i < 400; ++i) Tick(20, {1}, 0);
  EXPECT_FALSE(receiver_.deliveries.empty());
}

TEST_F(SyncGroupReportSynthesizerTest, UnknownGroupsAndTruncatedRtcpChangeNothing) {
  synthesizer_.AddStream("g", 1);
  // An empty group name or an unknown group never reaches any state.
  for (int i = 0; i < 400; ++i) {
    clock_.AdvanceMs(20);
    synthesizer_.InspectRtp(Packet(1, 0), Info("", 0));
    synthesizer_.InspectRtp(Packet(1, 0), Info("nobody", 0));
  }
  EXPECT_TRUE(receiver_.deliveries.empty());
  // Removing under an unknown name keeps the SSRC's mapping.
  synthesizer_.RemoveStream("nobody", 1);
  // Truncated and garbage RTCP is walked safely and marks nothing.
  auto sr = RealSenderReport(1);
  for (size_t n = 0; n < sr.size(); ++n) synthesizer_.InspectRtcp(sr.data(), n);
  const uint8_t garbage[] = {0x80, 0xC8, 0xFF, 0xFF, 0, 0, 0, 1};
  synthesizer_.InspectRtcp(garbage, sizeof(garbage));
  synthesizer_.InspectRtcp(nullptr, 0);
  for (int i = 0; i < 400; ++i) Tick(20, {1}, 0);
  EXPECT_FALSE(receiver_.deliveries.empty());
}

TEST_F(SyncGroupReportSynthesizerTest, DeliversOutsideItsLock) {
  receiver_.reenter = &synthesizer_;
  synthesizer_.AddStream("g", 1);
  for (int i = 0; i < 400; ++i) Tick(20, {1}, 0);
  ASSERT_FALSE(receiver_.deliveries.empty());
}

TEST_F(SyncGroupReportSynthesizerTest, StreamsComeAndGoWhilePacketsArrive) {
  std::atomic<bool> stop{false};
  // The streams change only once packets arrive: a fast thread could
  // otherwise be done before the first packet.
  std::atomic<bool> arriving{false};
  std::thread config([&] {
    while (!arriving.load()) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      synthesizer_.AddStream("g", 1 + i % 4);
      synthesizer_.AddStream(i % 2 ? "g" : "h", 10);
      synthesizer_.RemoveStream(i % 2 ? "g" : "h", 10);
      synthesizer_.RemoveStream("g", 1 + i % 4);
    }
    stop = true;
  });
  auto sr = RealSenderReport(2);
  int sent = 0;
  while (!stop) {
    clock_.AdvanceMs(20);
    synthesizer_.InspectRtp(Packet(1 + sent % 4, 0), Info("g", static_cast<uint16_t>(sent)));
    if (sent % 50 == 0) synthesizer_.InspectRtcp(sr.data(), sr.size());
    ++sent;
    arriving.store(true);
  }
  config.join();
  EXPECT_GT(sent, 0);
}

}  // namespace
}  // namespace webrtc
