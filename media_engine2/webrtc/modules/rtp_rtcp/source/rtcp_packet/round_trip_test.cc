// Seeded random packets of every class: Create, Parse, then Create again
// gives the same bytes, and the sizes agree with BlockLength.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/app.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rapid_resync_request.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rtcp_packet_test_support.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbn.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/random_generator.h"

namespace webrtc {
namespace rtcp {
namespace {

using test::Bytes;
using test::ParseSingle;
using test::Serialize;

class Random {
 public:
  explicit Random(uint64_t seed) : generator_(seed) {}
  uint32_t U32() { return generator_.NextInRange(0, 0xFFFFFFFF); }
  uint32_t In(uint32_t low, uint32_t high) { return generator_.NextInRange(low, high); }
  uint64_t U64() { return uint64_t{U32()} << 32 | U32(); }
  std::string Text(size_t max_length) {
    std::string text(In(0, static_cast<uint32_t>(max_length)), ' ');
    for (char& c : text) c = static_cast<char>(In(0, 255));
    return text;
  }
  std::vector<uint8_t> Data(size_t length) {
    std::vector<uint8_t> data(length);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(In(0, 255));
    return data;
  }

 private:
  RandomGenerator generator_;
};

ReportBlock RandomBlock(Random& random) {
  ReportBlock block;
  block.SetSourceSsrc(random.U32());
  block.SetFractionLost(static_cast<uint8_t>(random.In(0, 255)));
  EXPECT_TRUE(block.SetCumulativeLost(static_cast<int32_t>(random.In(0, 0xFFFFFF)) - 0x800000));
  block.SetExtHighestSeqNum(random.U32());
  block.SetJitter(random.U32());
  block.SetLastSr(random.U32());
  block.SetDelayLastSr(random.U32());
  return block;
}

template <typename T>
void SetSsrcs(Random& random, T* packet) {
  packet->SetSenderSsrc(random.U32());
  packet->SetMediaSsrc(random.U32());
}

// Builds `original`, parses the bytes into a fresh T and builds that.
template <typename T>
void ExpectRoundTrip(const T& original) {
  const Bytes bytes = Serialize(original);
  ASSERT_EQ(bytes.size(), original.BlockLength());
  T parsed;
  ASSERT_TRUE(ParseSingle(bytes, &parsed));
  EXPECT_EQ(Serialize(parsed), bytes);
}

constexpr int kRounds = 40;

TEST(RtcpRoundTripTest, Reports) {
  Random random(1);
  for (int round = 0; round < kRounds; ++round) {
    SenderReport sr;
    sr.SetSenderSsrc(random.U32());
    sr.SetNtp(NtpTime{random.U32(), random.U32()});
    sr.SetRtpTimestamp(random.U32());
    sr.SetPacketCount(random.U32());
    sr.SetOctetCount(random.U32());
    ReceiverReport rr;
    rr.SetSenderSsrc(random.U32());
    for (uint32_t i = random.In(0, 31); i > 0; --i) {
      ASSERT_TRUE(sr.AddReportBlock(RandomBlock(random)));
      ASSERT_TRUE(rr.AddReportBlock(RandomBlock(random)));
    }
    ExpectRoundTrip(sr);
    ExpectRoundTrip(rr);
  }
}

TEST(RtcpRoundTripTest, DescriptionsAndExtendedReports) {
  Random random(2);
  for (int round = 0; round < kRounds; ++round) {
    Sdes sdes;
    for (uint32_t i = random.In(0, 31); i > 0; --i) {
      ASSERT_TRUE(sdes.AddCName(random.U32(), random.Text(255)));
    }
    ExpectRoundTrip(sdes);

    Bye bye;
    bye.SetSenderSsrc(random.U32());
    std::vector<uint32_t> csrcs(random.In(0, 30));
    for (uint32_t& csrc : csrcs) csrc = random.U32();
    ASSERT_TRUE(bye.SetCsrcs(csrcs));
    ASSERT_TRUE(bye.SetReason(random.Text(255)));
    ExpectRoundTrip(bye);

    App app;
    ASSERT_TRUE(app.SetSubType(static_cast<uint8_t>(random.In(0, 31))));
    app.SetSsrc(random.U32());
    app.SetName(random.U32());
    const std::vector<uint8_t> data = random.Data(4 * random.In(0, 50));
    ASSERT_TRUE(app.SetData(data.data(), data.size()));
    ExpectRoundTrip(app);

    ExtendedReports xr;
    xr.SetSenderSsrc(random.U32());
    if (random.In(0, 1)) {
      Rrtr rrtr;
      rrtr.SetNtp(random.U32(), random.U32());
      xr.SetRrtr(rrtr);
    }
    for (uint32_t i = random.In(0, 50); i > 0; --i) {
      ASSERT_TRUE(xr.AddDlrrItem(ReceiveTimeInfo(random.U32(), random.U32(), random.U32())));
    }
    if (random.In(0, 1)) {
      VoipMetric voip;
      voip.SetMediaSsrc(random.U32());
      RTCPVoIPMetric metric;
      const std::vector<uint8_t> bytes = random.Data(27);
      metric.lossRate = bytes[0];
      metric.discardRate = bytes[1];
      metric.burstDensity = bytes[2];
      metric.gapDensity = bytes[3];
      metric.burstDuration = static_cast<uint16_t>(random.U32());
      metric.gapDuration = static_cast<uint16_t>(random.U32());
      metric.roundTripDelay = static_cast<uint16_t>(random.U32());
      metric.endSystemDelay = static_cast<uint16_t>(random.U32());
      metric.signalLevel = bytes[4];
      metric.noiseLevel = bytes[5];
      metric.RERL = bytes[6];
      metric.Gmin = bytes[7];
      metric.Rfactor = bytes[8];
      metric.extRfactor = bytes[9];
      metric.MOSLQ = bytes[10];
      metric.MOSCQ = bytes[11];
      metric.RXconfig = bytes[12];
      metric.JBnominal = static_cast<uint16_t>(random.U32());
      metric.JBmax = static_cast<uint16_t>(random.U32());
      metric.JBabsMax = static_cast<uint16_t>(random.U32());
      voip.SetVoipMetric(metric);
      xr.SetVoipMetric(voip);
    }
    if (random.In(0, 1)) {
      TargetBitrate target;
      for (uint32_t i = random.In(0, 20); i > 0; --i) {
        target.AddTargetBitrate(static_cast<uint8_t>(random.In(0, 15)),
                                static_cast<uint8_t>(random.In(0, 15)), random.In(0, 0xFFFFFF));
      }
      xr.SetTargetBitrate(target);
    }
    ExpectRoundTrip(xr);
  }
}

TEST(RtcpRoundTripTest, FeedbackMessages) {
  Random random(3);
  for (int round = 0; round < kRounds; ++round) {
    Nack nack;
    SetSsrcs(random, &nack);
    std::vector<uint16_t> ids;
    uint16_t id = static_cast<uint16_t>(random.U32());
    for (uint32_t i = random.In(1, 200); i > 0; --i) {
      id = static_cast<uint16_t>(id + random.In(1, 40));
      ids.push_back(id);
    }
    nack.SetPacketIds(ids);
    ExpectRoundTrip(nack);
    Nack parsed;
    ASSERT_TRUE(ParseSingle(Serialize(nack), &parsed));
    EXPECT_EQ(parsed.packet_ids(), ids);

    Pli pli;
    SetSsrcs(random, &pli);
    ExpectRoundTrip(pli);
    RapidResyncRequest rrr;
    SetSsrcs(random, &rrr);
    ExpectRoundTrip(rrr);

    Fir fir;
    SetSsrcs(random, &fir);
    for (uint32_t i = random.In(1, 20); i > 0; --i) {
      fir.AddRequestTo(random.U32(), static_cast<uint8_t>(random.In(0, 255)));
    }
    ExpectRoundTrip(fir);

    Remb remb;
    SetSsrcs(random, &remb);
    // Exact values only: mantissa x 2^exponent.
    remb.SetBitrateBps(uint64_t{random.In(0, 0x3FFFF)} << random.In(0, 46));
    std::vector<uint32_t> ssrcs(random.In(0, 255));
    for (uint32_t& ssrc : ssrcs) ssrc = random.U32();
    ASSERT_TRUE(remb.SetSsrcs(ssrcs));
    ExpectRoundTrip(remb);
    Remb parsed_remb;
    ASSERT_TRUE(ParseSingle(Serialize(remb), &parsed_remb));
    EXPECT_EQ(parsed_remb.bitrate_bps(), remb.bitrate_bps());

    Tmmbr tmmbr;
    Tmmbn tmmbn;
    SetSsrcs(random, &tmmbr);
    SetSsrcs(random, &tmmbn);
    for (uint32_t i = random.In(0, 20); i > 0; --i) {
      const TmmbItem item(random.U32(), uint64_t{random.In(0, 0x1FFFF)} << random.In(0, 47),
                          static_cast<uint16_t>(random.In(0, 511)));
      tmmbn.AddTmmbr(item);
      tmmbr.AddTmmbr(item);
    }
    if (tmmbr.requests().empty()) tmmbr.AddTmmbr(TmmbItem(1, 2, 3));
    ExpectRoundTrip(tmmbr);
    ExpectRoundTrip(tmmbn);
  }
}

TEST(RtcpRoundTripTest, TransportFeedback) {
  Random random(4);
  for (int round = 0; round < kRounds; ++round) {
    TransportFeedback feedback;
    SetSsrcs(random, &feedback);
    uint16_t sequence = static_cast<uint16_t>(random.U32());
    int64_t time_us = int64_t{random.In(0, 1 << 22)} * TransportFeedback::kBaseScaleFactor;
    feedback.SetBase(sequence, time_us);
    feedback.SetFeedbackSequenceNumber(static_cast<uint8_t>(random.In(0, 255)));
    for (uint32_t i = random.In(1, 1000); i > 0; --i) {
      // Mostly small steps; now and then a loss burst or a late packet.
      const uint32_t kind = random.In(0, 99);
      sequence = static_cast<uint16_t>(sequence + (kind < 90 ? 1 : random.In(1, 300)));
      time_us +=
          kind < 80 ? random.In(0, 20000) : static_cast<int64_t>(random.In(0, 4000000)) - 2000000;
      ASSERT_TRUE(feedback.AddReceivedPacket(sequence, time_us));
    }
    ExpectRoundTrip(feedback);
    TransportFeedback parsed;
    ASSERT_TRUE(ParseSingle(Serialize(feedback), &parsed));
    ASSERT_EQ(parsed.GetReceivedPackets().size(), feedback.GetReceivedPackets().size());
    for (size_t i = 0; i < parsed.GetReceivedPackets().size(); ++i) {
      EXPECT_EQ(parsed.GetReceivedPackets()[i].sequence_number(),
                feedback.GetReceivedPackets()[i].sequence_number());
      EXPECT_EQ(parsed.GetReceivedPackets()[i].delta_ticks(),
                feedback.GetReceivedPackets()[i].delta_ticks());
    }
    EXPECT_EQ(parsed.GetBaseTimeUs(), feedback.GetBaseTimeUs());
  }
}

TEST(RtcpRoundTripTest, OwnFeedbackMessages) {
  Random random(5);
  for (int round = 0; round < kRounds; ++round) {
    Rembc rembc;
    SetSsrcs(random, &rembc);
    for (uint32_t i = random.In(0, 100); i > 0; --i) rembc.SetBitrate(random.U32(), random.U32());
    ExpectRoundTrip(rembc);

    RemoteFeedbackMessage remote;
    SetSsrcs(random, &remote);
    remote.SetValue(random.U32());
    remote.SetId(static_cast<uint16_t>(random.U32()));
    remote.SetType(static_cast<uint8_t>(random.U32()));
    ASSERT_TRUE(remote.SetData(random.Data(random.In(0, 1400))));
    ExpectRoundTrip(remote);

    QovixFeedbackMessage qovix;
    SetSsrcs(random, &qovix);
    // Whole words: the zero fill of other lengths comes back as data.
    const std::vector<uint8_t> data = random.Data(4 * random.In(0, 300));
    qovix.SetData(std::string(data.begin(), data.end()));
    ExpectRoundTrip(qovix);
  }
}

}  // namespace
}  // namespace rtcp
}  // namespace webrtc
