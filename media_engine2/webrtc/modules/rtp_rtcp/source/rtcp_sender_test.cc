#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_sender.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_event_log.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeTransport;

constexpr uint32_t kSsrc = 0x1111;
constexpr uint32_t kRemoteSsrc = 0x2222;

// The kinds of the RTCP packets in one buffer, in order: "SR", "RR",
// "SDES", "BYE", "APP", "XR", RTPFB as "RTPFB<fmt>" except NACK, TMMBR,
// TMMBN, PSFB as "PSFB<fmt>" except PLI, FIR and the REMB list.
std::string Kinds(const std::vector<uint8_t>& buffer) {
  std::string kinds;
  rtcp::CommonHeader header;
  for (const uint8_t* p = buffer.data(); p < buffer.data() + buffer.size();
       p = header.NextPacket()) {
    if (!header.Parse(p, buffer.data() + buffer.size() - p)) return kinds + " (malformed)";
    std::string kind;
    switch (header.type()) {
      case 200:
        kind = "SR";
        break;
      case 201:
        kind = "RR";
        break;
      case 202:
        kind = "SDES";
        break;
      case 203:
        kind = "BYE";
        break;
      case 204:
        kind = "APP";
        break;
      case 207:
        kind = "XR";
        break;
      case 205:
        kind = header.fmt() == 1   ? "NACK"
               : header.fmt() == 3 ? "TMMBR"
               : header.fmt() == 4 ? "TMMBN"
                                   : "RTPFB" + std::to_string(header.fmt());
        break;
      case 206:
        kind = header.fmt() == 1    ? "PLI"
               : header.fmt() == 4  ? "FIR"
               : header.fmt() == 16 ? "REMBL"
                                    : "PSFB" + std::to_string(header.fmt());
        break;
      default:
        kind = "?" + std::to_string(header.type());
    }
    kinds += (kinds.empty() ? "" : " ") + kind;
  }
  return kinds;
}

// The first packet of class T (by type and fmt) in `buffer`.
template <typename T>
T Find(const std::vector<uint8_t>& buffer, uint8_t type, int fmt = -1) {
  T packet;
  rtcp::CommonHeader header;
  for (const uint8_t* p = buffer.data(); p < buffer.data() + buffer.size();
       p = header.NextPacket()) {
    if (!header.Parse(p, buffer.data() + buffer.size() - p)) break;
    if (header.type() == type && (fmt < 0 || header.fmt() == fmt)) {
      EXPECT_TRUE(packet.Parse(header));
      return packet;
    }
  }
  ADD_FAILURE() << "no packet of type " << static_cast<int>(type);
  return packet;
}

class RtcpSenderTest : public ::testing::Test {
 protected:
  RtcpSenderTest() : clock_(1335900000000), statistics_(ReceiveStatistics::Create(&clock_)) {
    Recreate(false);
  }
  void Recreate(bool audio) {
    sender_ = std::make_unique<RtcpSender>(audio, &clock_, statistics_.get(), nullptr, &event_log_,
                                           &transport_, 1000, 5000);
    sender_->SetSsrc(kSsrc);
    sender_->SetRemoteSsrc(kRemoteSsrc);
  }
  std::string LastKinds() const {
    auto packets = transport_.RtcpPackets();
    return packets.empty() ? "" : Kinds(packets.back());
  }
  std::vector<uint8_t> Last() const { return transport_.RtcpPackets().back(); }
  void ReceiveFrom(uint32_t ssrc, uint16_t sequence_number) {
    RTPHeader header;
    header.ssrc = ssrc;
    header.sequence_number = sequence_number;
    header.header_length = 12;
    header.payload_type_frequency = 90000;
    statistics_->IncomingPacket(header, 100, false);
  }

  SimulatedClock clock_;
  FakeTransport transport_;
  qovix::testing::FakeRtcEventLog event_log_;
  std::unique_ptr<ReceiveStatistics> statistics_;
  std::unique_ptr<RtcpSender> sender_;
  FeedbackState state_;
};

TEST_F(RtcpSenderTest, CompoundPartsComeInTypeOrderWithByeLast) {
  sender_->SetRtcpMode(RtcpMode::kCompound);
  ASSERT_EQ(sender_->SetCname("me"), 0);
  ASSERT_EQ(sender_->SetSendingStatus(state_, true), 0);
  sender_->SetLastRtpTime(1000, clock_.TimeInMilliseconds());
  ASSERT_EQ(sender_->SetRemb(300000, {kRemoteSsrc}), 0);
  const uint16_t nack[] = {4, 5};
  ASSERT_EQ(sender_->SendCompoundRtcp(state_, {kRtcpBye, kRtcpNack, kRtcpSdes, kRtcpPli}, 2, nack),
            0);
  EXPECT_EQ(LastKinds(), "SR SDES PLI NACK REMBL BYE");
  // Every accepted buffer is logged with its bytes.
  ASSERT_EQ(event_log_.CountOf(LogEventKind::kRtcpOut), 1);
}

struct RequestCase {
  const char* name;
  RtcpMode mode;
  bool sending;
  bool frame_captured;
  const char* cname;
  std::vector<uint32_t> request;
  int32_t expected_result;
  std::string expected_kinds;  // "" when nothing is sent
};

TEST_F(RtcpSenderTest, WhatARequestSends) {
  const RequestCase kCases[] = {
      {"ReportBeforeAFrameSendsNothing",
       RtcpMode::kCompound,
       true,
       false,
       "",
       {kRtcpReport},
       0,
       ""},
      {"PliBeforeAFrameFailsInCompound", RtcpMode::kCompound, true, false, "", {kRtcpPli}, -1, ""},
      {"NotSendingPliGoesWithRrAndSdes",
       RtcpMode::kCompound,
       false,
       false,
       "me",
       {kRtcpPli},
       0,
       "RR SDES PLI"},
      {"NoCnameNoSdes", RtcpMode::kCompound, false, false, "", {kRtcpPli}, 0, "RR PLI"},
      {"ReducedSizePliAlone", RtcpMode::kReducedSize, false, false, "me", {kRtcpPli}, 0, "PLI"},
      {"ReducedSizeExplicitRr",
       RtcpMode::kReducedSize,
       false,
       false,
       "me",
       {kRtcpRr, kRtcpPli},
       0,
       "RR SDES PLI"},
      {"ReducedSizeReportRequest",
       RtcpMode::kReducedSize,
       false,
       false,
       "me",
       {kRtcpReport},
       0,
       "RR SDES"},
      {"SendingWithFrameGivesSr",
       RtcpMode::kCompound,
       true,
       true,
       "me",
       {kRtcpFir},
       0,
       "SR SDES FIR"},
      {"ReportRequestBesideExplicitReportHasNoBuilder",
       RtcpMode::kCompound,
       true,
       true,
       "me",
       {kRtcpSr, kRtcpReport},
       -1,
       ""},
      {"ReceiverOnlyKindHasNoBuilder", RtcpMode::kCompound, false, false, "", {kRtcpSrReq}, -1, ""},
      {"TmmbrWithoutModuleAbortsTheSend",
       RtcpMode::kCompound,
       false,
       false,
       "",
       {kRtcpTmmbr},
       -1,
       ""},
      {"Off", RtcpMode::kOff, false, false, "", {kRtcpPli}, -1, ""},
  };
  for (const RequestCase& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    FakeTransport transport;
    RtcpSender sender(false, &clock_, nullptr, nullptr, nullptr, &transport, 1000, 5000);
    sender.SetSsrc(kSsrc);
    sender.SetRemoteSsrc(kRemoteSsrc);
    sender.SetRtcpMode(test_case.mode);
    sender.SetCname(test_case.cname);
    sender.SetSendingStatus(state_, test_case.sending);
    if (test_case.frame_captured) sender.SetLastRtpTime(1, -1);
    EXPECT_EQ(sender.SendCompoundRtcp(state_, test_case.request), test_case.expected_result);
    auto packets = transport.RtcpPackets();
    EXPECT_EQ(packets.empty() ? "" : Kinds(packets.back()), test_case.expected_kinds);
    EXPECT_LE(packets.size(), 1u);
  }
}

TEST_F(RtcpSenderTest, ReportIntervalFollowsKindAndSendBitrate) {
  const struct {
    const char* name;
    bool audio;
    bool sending;
    uint32_t send_bitrate;
    int64_t low;
    int64_t high;
  } kCases[] = {
      {"Video720kbps", false, true, 720000, 250, 750},
      {"Video200kbpsCappedByTheVideoInterval", false, true, 200000, 500, 1500},
      {"VideoNotSending", false, false, 720000, 500, 1500},
      {"Audio", true, true, 720000, 2500, 7500},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    Recreate(test_case.audio);
    sender_->SetRtcpMode(RtcpMode::kCompound);
    sender_->SetSendingStatus(state_, test_case.sending);
    sender_->SetLastRtpTime(1, -1);
    FeedbackState state;
    state.send_bitrate = test_case.send_bitrate;
    int64_t min_seen = INT64_MAX;
    int64_t max_seen = INT64_MIN;
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(sender_->SendRtcp(state, kRtcpReport), 0);
      const int64_t ahead = sender_->NextReportTimeForTesting() - clock_.TimeInMilliseconds();
      min_seen = std::min(min_seen, ahead);
      max_seen = std::max(max_seen, ahead);
    }
    EXPECT_GE(min_seen, test_case.low);
    EXPECT_LE(max_seen, test_case.high);
    // Spread over the whole range, not a fixed point.
    const int64_t tenth = (test_case.high - test_case.low) / 10;
    EXPECT_LT(min_seen, test_case.low + tenth);
    EXPECT_GT(max_seen, test_case.high - tenth);
  }
}

TEST_F(RtcpSenderTest, ScheduleOfSwitchingOnSsrcChangeAndKeyFrames) {
  const int64_t now = clock_.TimeInMilliseconds();
  EXPECT_FALSE(sender_->TimeToSendRtcpReport(false));  // off
  sender_->SetRtcpMode(RtcpMode::kCompound);
  EXPECT_EQ(sender_->NextReportTimeForTesting(), now + 500);
  clock_.AdvanceTimeMilliseconds(399);
  EXPECT_FALSE(sender_->TimeToSendRtcpReport(true));
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_TRUE(sender_->TimeToSendRtcpReport(true));  // a key frame hurries by 100 ms
  EXPECT_FALSE(sender_->TimeToSendRtcpReport(false));
  sender_->SetSsrc(kSsrc + 1);
  EXPECT_EQ(sender_->NextReportTimeForTesting(), clock_.TimeInMilliseconds() + 100);

  Recreate(true);
  sender_->SetRtcpMode(RtcpMode::kCompound);
  EXPECT_EQ(sender_->NextReportTimeForTesting(), clock_.TimeInMilliseconds() + 2500);
  clock_.AdvanceTimeMilliseconds(2400);
  EXPECT_FALSE(sender_->TimeToSendRtcpReport(true));  // audio does not hurry
}

TEST_F(RtcpSenderTest, FirSequenceNumberWrapsFrom255To0) {
  sender_->SetRtcpMode(RtcpMode::kReducedSize);
  std::vector<int> numbers;
  for (int i = 0; i < 257; ++i) {
    ASSERT_EQ(sender_->SendRtcp(state_, kRtcpFir), 0);
    numbers.push_back(Find<rtcp::Fir>(Last(), 206, 4).requests()[0].seq_nr);
  }
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[254], 255);
  EXPECT_EQ(numbers[255], 0);
  EXPECT_EQ(numbers[256], 1);
  EXPECT_EQ(Find<rtcp::Fir>(Last(), 206, 4).requests()[0].ssrc, kRemoteSsrc);
}

TEST_F(RtcpSenderTest, RembListCarriesOnlyWhatWasSetSince) {
  sender_->SetRtcpMode(RtcpMode::kCompound);
  const int64_t now = clock_.TimeInMilliseconds();
  ASSERT_EQ(sender_->SetRemb(300000, {0xA, 0xC}), 0);  // only the first SSRC is used
  ASSERT_EQ(sender_->SetRemb(400000, {0xB}), 0);
  EXPECT_EQ(sender_->NextReportTimeForTesting(), now);  // due at once
  ASSERT_EQ(sender_->SendRtcp(state_, kRtcpReport), 0);
  EXPECT_EQ(Find<rtcp::Rembc>(Last(), 206, 16).bitrates(),
            (std::map<uint32_t, uint64_t>{{0xA, 300000}, {0xB, 400000}}));
  ASSERT_EQ(sender_->SendRtcp(state_, kRtcpReport), 0);
  EXPECT_EQ(LastKinds(), "RR REMBL");
  EXPECT_TRUE(Find<rtcp::Rembc>(Last(), 206, 16).bitrates().empty());
  sender_->UnsetRemb();
  ASSERT_EQ(sender_->SendRtcp(state_, kRtcpReport), 0);
  EXPECT_EQ(LastKinds(), "RR");
}

TEST_F(RtcpSenderTest, SettersRefuseWhatCouldNeverBeSent) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  const std::string long_cname(256, 'c');
  const uint8_t app_data[8] = {};
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  } kCases[] = {
      {"Cname255", [&] { return sender_->SetCname(std::string(255, 'c').c_str()); }, 0},
      {"Cname256", [&] { return sender_->SetCname(long_cname.c_str()); }, -1},
      {"CnameNull", [&] { return sender_->SetCname(nullptr); }, -1},
      {"MixedCname256", [&] { return sender_->AddMixedCname(1, long_cname.c_str()); }, -1},
      {"NegativeRemb", [&] { return sender_->SetRemb(-1, {1}); }, -1},
      {"RembWithoutSsrc", [&] { return sender_->SetRemb(1000, {}); }, -1},
      {"PacketSize1500", [&] { return sender_->SetMaxRtpPacketSize(1500); }, 0},
      {"PacketSize1501", [&] { return sender_->SetMaxRtpPacketSize(1501); }, -1},
      {"AppDataNotWords", [&] { return sender_->SetApplicationSpecificData(1, 2, app_data, 6); },
       -1},
      {"AppDataWords", [&] { return sender_->SetApplicationSpecificData(1, 2, app_data, 8); }, 0},
      {"RemoveUnknownMixedCname", [&] { return sender_->RemoveMixedCname(77); }, -1},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    log.clear();
    EXPECT_EQ(test_case.call(), test_case.expected);
    if (test_case.expected == -1 && std::string(test_case.name) != "CnameNull" &&
        std::string(test_case.name) != "RemoveUnknownMixedCname") {
      EXPECT_EQ(log.size(), 1u);
    }
  }
  for (uint32_t i = 0; i < RtcpSender::kMaxMixedCnames; ++i) {
    ASSERT_EQ(sender_->AddMixedCname(100 + i, "m"), 0);
  }
  EXPECT_EQ(sender_->AddMixedCname(999, "m"), -1);

  // What was accepted is what goes out: a 255-byte CNAME, no REMB, 30
  // mixed CNAMEs and the APP data.
  sender_->SetRtcpMode(RtcpMode::kCompound);
  ASSERT_EQ(sender_->SendRtcp(state_, kRtcpReport), 0);
  EXPECT_EQ(LastKinds(), "RR SDES APP");
}

TEST_F(RtcpSenderTest, ReportBlocksRotateThroughFortyStreams) {
  for (uint32_t i = 0; i < 40; ++i) ReceiveFrom(1000 + i, 1);
  sender_->SetRtcpMode(RtcpMode::kCompound);
  FeedbackState state;
  state.last_rr_ntp_secs = 0x1234;
  state.last_rr_ntp_frac = 0x56780000;
  state.remote_sr = 0xabcdef01;
  ASSERT_EQ(sender_->SendRtcp(state, kRtcpReport), 0);
  rtcp::ReceiverReport first = Find<rtcp::ReceiverReport>(Last(), 201);
  ASSERT_EQ(first.report_blocks().size(), 31u);
  EXPECT_EQ(first.report_blocks()[0].last_sr(), 0xabcdef01u);
  const uint32_t expected_delay = CompactNtp(clock_.CurrentNtpTime()) - ((0x1234u << 16) | 0x5678u);
  EXPECT_EQ(first.report_blocks()[0].delay_since_last_sr(), expected_delay);
  ASSERT_EQ(sender_->SendRtcp(state, kRtcpReport), 0);
  rtcp::ReceiverReport second = Find<rtcp::ReceiverReport>(Last(), 201);
  ASSERT_EQ(second.report_blocks().size(), 31u);
  EXPECT_EQ(second.report_blocks()[0].source_ssrc(), 1031u);
}

TEST_F(RtcpSenderTest, SenderReportExtrapolatesTheRtpTime) {
  sender_->SetRtcpMode(RtcpMode::kCompound);
  sender_->SetSendingStatus(state_, true);
  sender_->SetTimestampOffset(1000);
  sender_->SetLastRtpTime(5000, clock_.TimeInMilliseconds());
  clock_.AdvanceTimeMilliseconds(20);
  FeedbackState state;
  state.packets_sent = 12;
  state.media_bytes_sent = 3400;
  ASSERT_EQ(sender_->SendRtcp(state, kRtcpReport), 0);
  rtcp::SenderReport sr = Find<rtcp::SenderReport>(Last(), 200);
  EXPECT_EQ(sr.rtp_timestamp(), 1000u + 5000u + 20u * 90u);
  EXPECT_EQ(sr.sender_packet_count(), 12u);
  EXPECT_EQ(sr.sender_octet_count(), 3400u);
  EXPECT_EQ(sr.sender_ssrc(), kSsrc);
}

TEST_F(RtcpSenderTest, LeavingTheSendingStateSaysBye) {
  sender_->SetRtcpMode(RtcpMode::kCompound);
  sender_->SetCsrcs({7, 8});
  ASSERT_EQ(sender_->SetSendingStatus(state_, true), 0);
  EXPECT_TRUE(transport_.RtcpPackets().empty());
  sender_->SetLastRtpTime(1, -1);
  ASSERT_EQ(sender_->SetSendingStatus(state_, false), 0);
  EXPECT_EQ(LastKinds(), "RR BYE");  // the state has already changed
  EXPECT_EQ(Find<rtcp::Bye>(Last(), 203).csrcs(), (std::vector<uint32_t>{7, 8}));
}

TEST_F(RtcpSenderTest, StandaloneFeedback) {
  rtcp::TransportFeedback feedback;
  feedback.SetSenderSsrc(kSsrc);
  feedback.SetMediaSsrc(kRemoteSsrc);
  feedback.SetBase(1, 1000);
  feedback.AddReceivedPacket(1, 1000);
  EXPECT_FALSE(sender_->SendFeedbackPacket(feedback));  // off
  sender_->SetRtcpMode(RtcpMode::kReducedSize);
  EXPECT_TRUE(sender_->SendFeedbackPacket(feedback));
  EXPECT_EQ(LastKinds(), "RTPFB15");
  feedback.SetMediaSsrc(kRemoteSsrc + 1);
  EXPECT_FALSE(sender_->SendFeedbackPacket(feedback));
  EXPECT_EQ(transport_.RtcpPackets().size(), 1u);
  transport_.rtcp_result = false;
  feedback.SetMediaSsrc(kRemoteSsrc);
  EXPECT_FALSE(sender_->SendFeedbackPacket(feedback));
  transport_.rtcp_result = true;

  ASSERT_TRUE(sender_->SendRemoteFeedback(0x4321, {1, 2, 3, 4}));
  rtcp::RemoteFeedbackMessage message = Find<rtcp::RemoteFeedbackMessage>(Last(), 206, 17);
  EXPECT_EQ(message.sender_ssrc(), 0u);
  EXPECT_EQ(message.media_ssrc(), kRemoteSsrc);
  EXPECT_EQ(message.value(), 0u);
  EXPECT_EQ(message.id(), 0x4321);
  EXPECT_EQ(message.type(), 8);
  EXPECT_EQ(message.data(), (std::vector<uint8_t>{1, 2, 3, 4}));

  // The back channel: about the remote stream, from this one; padded to a
  // whole word.
  ASSERT_TRUE(sender_->SendQovixFeedback(std::string("\xAA\xAA\x04\x02\x00\x01\x2C", 7)));
  rtcp::QovixFeedbackMessage own = Find<rtcp::QovixFeedbackMessage>(Last(), 206, 20);
  EXPECT_EQ(own.sender_ssrc(), kSsrc);
  EXPECT_EQ(own.media_ssrc(), kRemoteSsrc);
  EXPECT_EQ(own.data(), std::string("\xAA\xAA\x04\x02\x00\x01\x2C\x00", 8));
  sender_->SetRtcpMode(RtcpMode::kOff);
  EXPECT_FALSE(sender_->SendQovixFeedback("abc"));
}

TEST_F(RtcpSenderTest, ExtendedReportsCarryReferenceTimesAndTargets) {
  sender_->SetRtcpMode(RtcpMode::kCompound);
  sender_->SetRtcpXrRrtrStatus(true);
  VideoBitrateAllocation allocation;
  allocation.SetLayerBitrate(0, 0, 100000);
  allocation.SetLayerBitrate(1, 2, 250000);
  sender_->SetVideoBitrateAllocation(allocation);
  FeedbackState state;
  state.last_xr_rtis.emplace_back(0x99, 0x1000, 0x20);
  ASSERT_EQ(sender_->SendRtcp(state, kRtcpReport), 0);
  EXPECT_EQ(LastKinds(), "RR XR");
  rtcp::ExtendedReports xr = Find<rtcp::ExtendedReports>(Last(), 207);
  EXPECT_TRUE(xr.rrtr().has_value());
  ASSERT_EQ(xr.dlrr().sub_blocks().size(), 1u);
  EXPECT_EQ(xr.dlrr().sub_blocks()[0].ssrc, 0x99u);
  ASSERT_TRUE(xr.target_bitrate().has_value());
  const auto& items = xr.target_bitrate()->GetTargetBitrates();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].spatial_layer, 1);
  EXPECT_EQ(items[1].temporal_layer, 2);
  EXPECT_EQ(items[1].target_bitrate_kbps, 250u);
  // The allocation is sent once.
  ASSERT_EQ(sender_->SendRtcp(state_, kRtcpReport), 0);
  EXPECT_FALSE(Find<rtcp::ExtendedReports>(Last(), 207).target_bitrate().has_value());
}

}  // namespace
}  // namespace webrtc
