#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rapid_resync_request.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbn.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::FakeJournal;
using qovix::testing::FakeRtcpBandwidthObserver;
using qovix::testing::FakeRtcpIntraFrameObserver;
using qovix::testing::FakeRtcpPacketTypeCounterObserver;
using qovix::testing::FakeRtcpStatisticsCallback;
using qovix::testing::FakeTransportFeedbackObserver;

constexpr uint32_t kMainSsrc = 0x10000;
constexpr uint32_t kRtxSsrc = 0x10001;
constexpr uint32_t kRemoteSsrc = 0x20000;
constexpr uint32_t kOtherSsrc = 0x30000;

class FakeOwner : public ModuleRtpRtcp, public FakeJournal {
 public:
  void SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) override {
    Record("SetTmmbn", bounding_set.size());
  }
  void OnRequestSendReport() override { Record("OnRequestSendReport"); }
  void OnReceivedNack(const std::vector<uint16_t>& nack) override {
    std::string numbers;
    for (uint16_t n : nack) numbers += (numbers.empty() ? "" : " ") + std::to_string(n);
    Record("OnReceivedNack", numbers);
  }
  void OnReceivedRtcpReportBlocks(const ReportBlockList& blocks) override {
    Record("OnReceivedRtcpReportBlocks", blocks.size());
  }
};

class FakeAllocationObserver : public VideoBitrateAllocationObserver, public FakeJournal {
 public:
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) override {
    Record("OnBitrateAllocationUpdated", allocation.Sum());
  }
};

std::vector<uint8_t> Serialize(const std::vector<const rtcp::RtcpPacket*>& packets) {
  rtcp::CompoundPacket compound;
  for (const rtcp::RtcpPacket* packet : packets) compound.Append(packet);
  rtc::Buffer buffer = compound.Build();
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

rtcp::ReportBlock BlockAbout(uint32_t source_ssrc, uint32_t last_sr = 0, uint32_t delay = 0,
                             uint32_t highest = 0) {
  rtcp::ReportBlock block;
  block.SetSourceSsrc(source_ssrc);
  block.SetLastSr(last_sr);
  block.SetDelayLastSr(delay);
  block.SetExtHighestSeqNum(highest);
  return block;
}

class RtcpReceiverTest : public ::testing::Test {
 protected:
  explicit RtcpReceiverTest(bool receiver_only = false)
      : clock_(1335900000000),
        receiver_(&clock_, receiver_only, &counters_, &bandwidth_, &intra_, &feedback_,
                  &allocation_, &owner_) {
    receiver_.SetSsrcs(kMainSsrc, {kMainSsrc, kRtxSsrc});
    receiver_.SetRemoteSsrc(kRemoteSsrc);
  }

  void Receive(const std::vector<const rtcp::RtcpPacket*>& packets) {
    std::vector<uint8_t> bytes = Serialize(packets);
    receiver_.IncomingPacket(bytes.data(), bytes.size());
  }
  void Receive(const rtcp::RtcpPacket& packet) { Receive({&packet}); }
  uint32_t NowCompactNtp() const { return CompactNtp(clock_.CurrentNtpTime()); }

  SimulatedClock clock_;
  FakeRtcpPacketTypeCounterObserver counters_;
  FakeRtcpBandwidthObserver bandwidth_;
  FakeRtcpIntraFrameObserver intra_;
  FakeTransportFeedbackObserver feedback_;
  FakeAllocationObserver allocation_;
  FakeOwner owner_;
  RtcpReceiver receiver_;
};

// One compound packet in, the calls it must (and must only) cause.
struct SinglePacketCase {
  const char* name;
  std::function<std::vector<uint8_t>()> packet;
  std::vector<std::string> owner_calls;
  std::vector<std::string> intra_calls;
  std::vector<std::string> bandwidth_calls;  // the receiver-report call's time is dropped
  std::vector<std::string> feedback_calls;
};

std::vector<SinglePacketCase> SinglePacketCases() {
  return {
      {"SrFromRemoteWithSdesAndPli",
       [] {
         rtcp::SenderReport sr;
         sr.SetSenderSsrc(kRemoteSsrc);
         sr.AddReportBlock(BlockAbout(kMainSsrc));
         rtcp::Sdes sdes;
         sdes.AddCName(kRemoteSsrc, "remote");
         rtcp::Pli pli;
         pli.SetSenderSsrc(kRemoteSsrc);
         pli.SetMediaSsrc(kMainSsrc);
         return Serialize({&sr, &sdes, &pli});
       },
       {"OnReceivedRtcpReportBlocks(1)"},
       {"OnReceivedIntraFrameRequest(65536)"},
       {"OnReceivedRtcpReceiverReport(1,0"},
       {}},
      {"SrFromAnotherSsrcCountsAsRr",
       [] {
         rtcp::SenderReport sr;
         sr.SetSenderSsrc(kOtherSsrc);
         sr.AddReportBlock(BlockAbout(kRtxSsrc));
         return Serialize({&sr});
       },
       {"OnReceivedRtcpReportBlocks(1)"},
       {},
       {"OnReceivedRtcpReceiverReport(1,0"},
       {}},
      {"ReportAboutUnknownSsrcIsIgnored",
       [] {
         rtcp::ReceiverReport rr;
         rr.SetSenderSsrc(kRemoteSsrc);
         rr.AddReportBlock(BlockAbout(kOtherSsrc, 1234, 5));
         return Serialize({&rr});
       },
       {"OnReceivedRtcpReportBlocks(0)"},
       {},
       {"OnReceivedRtcpReceiverReport(0,0"},
       {}},
      {"PliForAnotherStreamIsNotOurs",
       [] {
         rtcp::Pli pli;
         pli.SetSenderSsrc(kRemoteSsrc);
         pli.SetMediaSsrc(kOtherSsrc);
         return Serialize({&pli});
       },
       {},
       {},
       {},
       {}},
      {"NackForUsReachesTheOwner",
       [] {
         rtcp::Nack nack;
         nack.SetSenderSsrc(kRemoteSsrc);
         nack.SetMediaSsrc(kMainSsrc);
         nack.SetPacketIds(std::vector<uint16_t>{10, 11, 40});
         return Serialize({&nack});
       },
       {"OnReceivedNack(10 11 40)"},
       {},
       {},
       {}},
      {"NackForAnotherStreamAddsNothing",
       [] {
         rtcp::Nack nack;
         nack.SetSenderSsrc(kRemoteSsrc);
         nack.SetMediaSsrc(kOtherSsrc);
         nack.SetPacketIds(std::vector<uint16_t>{10});
         return Serialize({&nack});
       },
       {},
       {},
       {},
       {}},
      {"TmmbrWithBitrateZeroIsIgnored",
       [] {
         rtcp::Tmmbr tmmbr;
         tmmbr.SetSenderSsrc(kRemoteSsrc);
         tmmbr.AddTmmbr(rtcp::TmmbItem(kMainSsrc, 0, 40));
         return Serialize({&tmmbr});
       },
       {},
       {},
       {},
       {}},
      {"TmmbrForUsGivesABoundingSet",
       [] {
         rtcp::Tmmbr tmmbr;
         tmmbr.SetSenderSsrc(kRemoteSsrc);
         tmmbr.AddTmmbr(rtcp::TmmbItem(kMainSsrc, 300000, 40));
         tmmbr.AddTmmbr(rtcp::TmmbItem(kMainSsrc, 100000, 40));
         return Serialize({&tmmbr});
       },
       {"SetTmmbn(1)"},
       {},
       {"OnReceivedEstimatedBitrate(300000)"},
       {}},
      {"RembReachesTheBandwidthObserver",
       [] {
         rtcp::Remb remb;
         remb.SetSenderSsrc(kRemoteSsrc);
         remb.SetBitrateBps(512000);
         remb.SetSsrcs({kOtherSsrc});
         return Serialize({&remb});
       },
       {},
       {},
       {"OnReceivedEstimatedBitrate(512000)"},
       {}},
      {"RembListAndRemoteMessageAreSkippedQovixMessageForwarded",
       [] {
         rtcp::Rembc rembc;
         rembc.SetSenderSsrc(kRemoteSsrc);
         rembc.SetBitrate(kMainSsrc, 100000);
         rtcp::RemoteFeedbackMessage remote;
         remote.SetSenderSsrc(kRemoteSsrc);
         remote.SetId(7);
         rtcp::QovixFeedbackMessage own;
         own.SetSenderSsrc(kOtherSsrc);
         own.SetMediaSsrc(kOtherSsrc);
         own.SetData("abcdefgh");
         return Serialize({&rembc, &remote, &own});
       },
       {},
       {},
       {},
       // 0x30000: the sender of the message, the receiver that reports.
       {"OnQovixFeedbackMessageFrom(196608,8)"}},
      {"TransportFeedbackForRtxReachesTheObserver",
       [] {
         rtcp::TransportFeedback feedback;
         feedback.SetSenderSsrc(kRemoteSsrc);
         feedback.SetMediaSsrc(kRtxSsrc);
         feedback.SetBase(1, 1000);
         feedback.AddReceivedPacket(1, 1000);
         return Serialize({&feedback});
       },
       {},
       {},
       {},
       {"OnTransportFeedback()"}},
      {"TransportFeedbackForAnotherSsrcIsDropped",
       [] {
         rtcp::TransportFeedback feedback;
         feedback.SetSenderSsrc(kRemoteSsrc);
         feedback.SetMediaSsrc(kOtherSsrc);
         feedback.SetBase(1, 1000);
         feedback.AddReceivedPacket(1, 1000);
         return Serialize({&feedback});
       },
       {},
       {},
       {},
       {}},
      {"RapidResyncAsksForAReport",
       [] {
         rtcp::RapidResyncRequest request;
         request.SetSenderSsrc(kRemoteSsrc);
         request.SetMediaSsrc(kMainSsrc);
         return Serialize({&request});
       },
       {"OnRequestSendReport()"},
       {},
       {},
       {}},
      {"TruncatedSecondBlockKeepsTheFirst",
       [] {
         rtcp::Pli pli;
         pli.SetSenderSsrc(kRemoteSsrc);
         pli.SetMediaSsrc(kMainSsrc);
         rtcp::Nack nack;
         nack.SetSenderSsrc(kRemoteSsrc);
         nack.SetMediaSsrc(kMainSsrc);
         nack.SetPacketIds(std::vector<uint16_t>{1, 2, 3});
         std::vector<uint8_t> bytes = Serialize({&pli, &nack});
         bytes.resize(bytes.size() - 3);
         return bytes;
       },
       {},
       {"OnReceivedIntraFrameRequest(65536)"},
       {},
       {}},
      {"GarbageFirstHeaderIsDroppedWhole",
       [] {
         return std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03, 0x04};
       },
       {},
       {},
       {},
       {}},
  };
}

std::vector<std::string> WithoutTimes(std::vector<std::string> calls) {
  for (std::string& call : calls) {
    if (call.rfind("OnReceivedRtcpReceiverReport(", 0) == 0) call = call.substr(0, call.rfind(','));
  }
  return calls;
}

TEST(RtcpReceiverCases, EachPacketCausesExactlyItsCalls) {
  for (const SinglePacketCase& test_case : SinglePacketCases()) {
    SCOPED_TRACE(test_case.name);
    SimulatedClock clock(1335900000000);
    FakeRtcpBandwidthObserver bandwidth;
    FakeRtcpIntraFrameObserver intra;
    FakeTransportFeedbackObserver feedback;
    FakeOwner owner;
    RtcpReceiver receiver(&clock, false, nullptr, &bandwidth, &intra, &feedback, nullptr, &owner);
    receiver.SetSsrcs(kMainSsrc, {kMainSsrc, kRtxSsrc});
    receiver.SetRemoteSsrc(kRemoteSsrc);
    std::vector<uint8_t> bytes = test_case.packet();
    receiver.IncomingPacket(bytes.data(), bytes.size());
    EXPECT_EQ(owner.Calls(), test_case.owner_calls);
    EXPECT_EQ(intra.Calls(), test_case.intra_calls);
    EXPECT_EQ(WithoutTimes(bandwidth.Calls()), test_case.bandwidth_calls);
    EXPECT_EQ(feedback.Calls(), test_case.feedback_calls);
  }
}

// Names the feedback it is given by its base and received sequence numbers
// (and deltas), decoded or, when it takes views, read in place.
class ContentFeedbackObserver : public FakeTransportFeedbackObserver {
 public:
  explicit ContentFeedbackObserver(bool takes_view) : takes_view_(takes_view) {}
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override {
    std::string text = std::to_string(feedback.GetBaseSequence()) + ":";
    for (const rtcp::TransportFeedback::ReceivedPacket& packet : feedback.GetReceivedPackets()) {
      text += " " + std::to_string(packet.sequence_number()) + "+" +
              std::to_string(packet.delta_ticks());
    }
    Record("OnTransportFeedback", text);
  }
  bool TakesTransportFeedbackView() const override { return takes_view_; }
  void OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback) override {
    std::string text = std::to_string(feedback.GetBaseSequence()) + ":";
    feedback.ForEachReceivedPacket([&text](uint16_t sequence, int16_t delta_ticks, uint8_t) {
      text += " " + std::to_string(sequence) + "+" + std::to_string(delta_ticks);
    });
    // Same name: either way the observer must see the same feedback.
    Record("OnTransportFeedback", text);
  }

 private:
  const bool takes_view_;
};

// The receiver keeps its per-packet lists and feedback object from one
// packet to the next: nothing of a packet may reach the calls of a later
// one, and a refused feedback block must not replace a good one before it.
// An observer that takes feedback read in place sees the same as one that
// takes it decoded.
class RtcpReceiverSequence : public ::testing::TestWithParam<bool> {};

TEST_P(RtcpReceiverSequence, EachPacketReportsOnlyWhatItCarries) {
  SimulatedClock clock(1335900000000);
  ContentFeedbackObserver feedback(/*takes_view=*/GetParam());
  FakeOwner owner;
  RtcpReceiver receiver(&clock, false, nullptr, nullptr, nullptr, &feedback, nullptr, &owner);
  receiver.SetSsrcs(kMainSsrc, {kMainSsrc});
  receiver.SetRemoteSsrc(kRemoteSsrc);

  const auto make_feedback = [](uint16_t base, const std::vector<uint16_t>& received) {
    rtcp::TransportFeedback message;
    message.SetSenderSsrc(kRemoteSsrc);
    message.SetMediaSsrc(kMainSsrc);
    message.SetBase(base, 1000000);
    int64_t time_us = 1000000;
    for (uint16_t sequence : received) message.AddReceivedPacket(sequence, time_us += 1000);
    return message;
  };
  // Well framed, but a feedback with no status is refused.
  const std::vector<uint8_t> refused = {0x8F, 205,  0x00, 0x05, 0x00, 0x02, 0x00, 0x00,
                                        0x00, 0x01, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00};
  const auto receive = [&receiver](std::vector<uint8_t> bytes,
                                   const std::vector<uint8_t>& tail = {}) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    receiver.IncomingPacket(bytes.data(), bytes.size());
  };

  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(BlockAbout(kMainSsrc));
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kMainSsrc);
  nack.SetPacketIds(std::vector<uint16_t>{1, 2, 3});
  const rtcp::TransportFeedback first = make_feedback(10, {10, 12});
  receive(Serialize({&rr, &nack, &first}));
  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kMainSsrc);
  receive(Serialize({&pli}));
  const rtcp::TransportFeedback second = make_feedback(20, {20});
  receive(Serialize({&second}), refused);
  receive(refused);
  rtcp::Nack later_nack;
  later_nack.SetSenderSsrc(kRemoteSsrc);
  later_nack.SetMediaSsrc(kMainSsrc);
  later_nack.SetPacketIds(std::vector<uint16_t>{7});
  receive(Serialize({&later_nack}));

  EXPECT_EQ(owner.Calls(),
            (std::vector<std::string>{"OnReceivedNack(1 2 3)", "OnReceivedRtcpReportBlocks(1)",
                                      "OnReceivedNack(7)"}));
  EXPECT_EQ(feedback.Calls(), (std::vector<std::string>{"OnTransportFeedback(10: 10+164 12+4)",
                                                        "OnTransportFeedback(20: 20+164)"}));
}

INSTANTIATE_TEST_SUITE_P(DecodedOrInPlace, RtcpReceiverSequence, ::testing::Bool());

// An observer called for one packet may feed the receivers another on the
// same thread (a relay answering a key-frame request at once): the inner
// packet must not take or clear the outer one's scratch, whose report
// blocks and feedback are delivered after the key-frame request.
TEST(RtcpReceiverNesting, APacketFedFromAnObserverLeavesTheOuterOneWhole) {
  SimulatedClock clock(1335900000000);
  FakeOwner inner_owner;
  RtcpReceiver inner(&clock, false, nullptr, nullptr, nullptr, nullptr, nullptr, &inner_owner);
  inner.SetSsrcs(kMainSsrc, {kMainSsrc});
  inner.SetRemoteSsrc(kRemoteSsrc);

  rtcp::ReceiverReport inner_rr;
  inner_rr.SetSenderSsrc(kRemoteSsrc);
  inner_rr.AddReportBlock(BlockAbout(kMainSsrc));
  inner_rr.AddReportBlock(BlockAbout(kMainSsrc + 1));
  rtcp::Nack inner_nack;
  inner_nack.SetSenderSsrc(kRemoteSsrc);
  inner_nack.SetMediaSsrc(kMainSsrc);
  inner_nack.SetPacketIds(std::vector<uint16_t>{40, 41});
  const std::vector<uint8_t> inner_bytes = Serialize({&inner_rr, &inner_nack});

  class FeedingIntraObserver : public RtcpIntraFrameObserver {
   public:
    explicit FeedingIntraObserver(std::function<void()> feed) : feed_(std::move(feed)) {}
    void OnReceivedIntraFrameRequest(uint32_t /*ssrc*/) override { feed_(); }

   private:
    std::function<void()> feed_;
  } intra([&] { inner.IncomingPacket(inner_bytes.data(), inner_bytes.size()); });
  ContentFeedbackObserver feedback(/*takes_view=*/true);
  FakeOwner outer_owner;
  RtcpReceiver outer(&clock, false, nullptr, nullptr, &intra, &feedback, nullptr, &outer_owner);
  outer.SetSsrcs(kMainSsrc, {kMainSsrc, kRtxSsrc});
  outer.SetRemoteSsrc(kRemoteSsrc);

  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kMainSsrc);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(BlockAbout(kMainSsrc));
  rr.AddReportBlock(BlockAbout(kRtxSsrc));
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kMainSsrc);
  nack.SetPacketIds(std::vector<uint16_t>{5});
  rtcp::TransportFeedback message;
  message.SetSenderSsrc(kRemoteSsrc);
  message.SetMediaSsrc(kMainSsrc);
  message.SetBase(30, 1000000);
  message.AddReceivedPacket(30, 1001000);
  message.AddReceivedPacket(31, 1002000);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    outer_owner.ClearCalls();
    inner_owner.ClearCalls();
    feedback.ClearCalls();
    const std::vector<uint8_t> bytes = Serialize({&rr, &pli, &nack, &message});
    outer.IncomingPacket(bytes.data(), bytes.size());
    EXPECT_EQ(inner_owner.Calls(),
              (std::vector<std::string>{"OnReceivedNack(40 41)", "OnReceivedRtcpReportBlocks(1)"}));
    EXPECT_EQ(outer_owner.Calls(),
              (std::vector<std::string>{"OnReceivedNack(5)", "OnReceivedRtcpReportBlocks(2)"}));
    EXPECT_EQ(feedback.Calls(), (std::vector<std::string>{"OnTransportFeedback(30: 30+164 31+4)"}));
  }
}

// The statistics callback hears of report blocks about our streams and of
// names, only while it is registered.
TEST_F(RtcpReceiverTest, StatisticsCallbackHearsReportsAndNamesOnlyWhileRegistered) {
  FakeRtcpStatisticsCallback statistics;
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rtcp::ReportBlock block = BlockAbout(kMainSsrc, 0, 0, 1234);
  block.SetFractionLost(7);
  block.SetCumulativeLost(9);
  block.SetJitter(11);
  rr.AddReportBlock(block);
  rr.AddReportBlock(BlockAbout(kOtherSsrc));
  rtcp::Sdes sdes;
  sdes.AddCName(kRemoteSsrc, "peer@example");
  const auto receive_round = [&] {
    statistics.ClearCalls();
    Receive({&rr, &sdes});
    return statistics.Calls();
  };

  EXPECT_TRUE(receive_round().empty());
  receiver_.RegisterRtcpStatisticsCallback(&statistics);
  EXPECT_EQ(receiver_.GetRtcpStatisticsCallback(), &statistics);
  EXPECT_EQ(receive_round(),
            (std::vector<std::string>{
                "CNameChanged(peer@example," + std::to_string(kRemoteSsrc) + ")",
                "StatisticsUpdated(" + std::to_string(kMainSsrc) + ",7,9,1234,11)"}));
  receiver_.RegisterRtcpStatisticsCallback(nullptr);
  EXPECT_TRUE(receive_round().empty());
}

TEST_F(RtcpReceiverTest, SenderReportOfTheRemoteIsKeptOthersAreNot) {
  rtcp::SenderReport other;
  other.SetSenderSsrc(kOtherSsrc);
  other.SetRtpTimestamp(111);
  Receive(other);
  EXPECT_FALSE(receiver_.Ntp(nullptr, nullptr, nullptr, nullptr, nullptr));

  rtcp::SenderReport sr;
  sr.SetSenderSsrc(kRemoteSsrc);
  NtpTime ntp;
  ntp.seconds = 0x12345678;
  ntp.fractions = 0x9abcdef0;
  sr.SetNtp(ntp);
  sr.SetRtpTimestamp(4242);
  Receive(sr);
  uint32_t secs = 0, frac = 0, rtp = 0;
  ASSERT_TRUE(receiver_.Ntp(&secs, &frac, nullptr, nullptr, &rtp));
  EXPECT_EQ(secs, 0x12345678u);
  EXPECT_EQ(frac, 0x9abcdef0u);
  EXPECT_EQ(rtp, 4242u);

  receiver_.SetRemoteSsrc(kOtherSsrc);
  EXPECT_FALSE(receiver_.Ntp(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RtcpReceiverTest, ReportBlocksGiveRttStatisticsPerReporter) {
  // 100 ms and then 200 ms between our SR and the reporter's answer.
  const struct {
    uint32_t round_trip_compact;
    int64_t expected_ms;
  } kRounds[] = {{6554, 100}, {13107, 200}, {0x80000001u, 1}};
  int64_t last = 0;
  for (const auto& round : kRounds) {
    rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(kRemoteSsrc);
    rr.AddReportBlock(BlockAbout(kMainSsrc, NowCompactNtp() - round.round_trip_compact - 500, 500));
    Receive(rr);
    int64_t avg = 0, min = 0, max = 0;
    ASSERT_EQ(receiver_.Rtt(kRemoteSsrc, &last, &avg, &min, &max), 0);
    EXPECT_EQ(last, round.expected_ms);
  }
  int64_t avg = 0, min = 0, max = 0;
  ASSERT_EQ(receiver_.Rtt(kRemoteSsrc, nullptr, &avg, &min, &max), 0);
  EXPECT_EQ(avg, (100 + 200 + 1) / 3);
  EXPECT_EQ(min, 1);
  EXPECT_EQ(max, 200);
  EXPECT_EQ(receiver_.Rtt(kOtherSsrc, &last, nullptr, nullptr, nullptr), -1);

  // Last SR 0: stored and passed on, but no RTT.
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kOtherSsrc);
  rr.AddReportBlock(BlockAbout(kMainSsrc));
  Receive(rr);
  EXPECT_EQ(receiver_.Rtt(kOtherSsrc, &last, nullptr, nullptr, nullptr), -1);
  std::vector<RtcpReportBlock> blocks;
  receiver_.StatisticsReceived(&blocks);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].sender_ssrc, kRemoteSsrc);
  EXPECT_EQ(blocks[1].sender_ssrc, kOtherSsrc);
}

TEST_F(RtcpReceiverTest, FirIsDeduplicatedBySequenceNumberAndTime) {
  auto fir = [](uint8_t sequence_number) {
    rtcp::Fir packet;
    packet.SetSenderSsrc(kRemoteSsrc);
    packet.AddRequestTo(kMainSsrc, sequence_number);
    return packet;
  };
  const struct {
    int64_t advance_ms;
    uint8_t sequence_number;
    int expected_requests;
  } kSteps[] = {
      {0, 1, 1},   // first FIR
      {5, 1, 1},   // same number: a repeat
      {5, 2, 1},   // new number 10 ms after the last: too soon
      {7, 2, 2},   // 17 ms after the last accepted one
      {30, 2, 2},  // same number again
  };
  for (const auto& step : kSteps) {
    clock_.AdvanceTimeMilliseconds(step.advance_ms);
    Receive(fir(step.sequence_number));
    EXPECT_EQ(intra_.Count("OnReceivedIntraFrameRequest"), step.expected_requests);
  }
  // Every FIR for us is counted, accepted or not.
  EXPECT_EQ(counters_.Last(), "RtcpPacketTypesCounterUpdated(65536,0,5,0)");
}

// NACKed numbers count as requests, and as unique ones when newer than any
// number asked for before (across the wrap): taken a NACK at a time, as the
// receiver does, and one by one alike, and reaching the packet counters.
TEST(RtcpNackCounts, RequestsAndNewNumbersAcrossNacks) {
  class LastCounter : public RtcpPacketTypeCounterObserver {
   public:
    void RtcpPacketTypesCounterUpdated(uint32_t /*ssrc*/,
                                       const RtcpPacketTypeCounter& counter) override {
      last = counter;
    }
    RtcpPacketTypeCounter last;
  };
  const struct {
    const char* name;
    std::vector<std::vector<uint16_t>> nacks;
    uint32_t requests;
    uint32_t unique_requests;
  } kCases[] = {
      {"a repeat and a new number", {{10, 11, 12}, {11, 13}}, 5, 4},
      {"across the wrap", {{65534, 65535}, {0, 1}}, 4, 4},
      {"the first number is new even when 0", {{0}, {0}}, 2, 1},
      {"older numbers", {{100, 120}, {50, 110}}, 4, 2},
      {"half the space ahead is not newer", {{0x8005}, {5}}, 2, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RtcpNackStats batched;
    RtcpNackStats single;
    SimulatedClock clock(1335900000000);
    LastCounter counter;
    RtcpReceiver receiver(&clock, false, &counter, nullptr, nullptr, nullptr, nullptr, nullptr);
    receiver.SetSsrcs(kMainSsrc, {kMainSsrc});
    for (const std::vector<uint16_t>& numbers : c.nacks) {
      batched.ReportRequests(numbers.data(), numbers.size());
      for (uint16_t number : numbers) single.ReportRequest(number);
      rtcp::Nack nack;
      nack.SetSenderSsrc(kRemoteSsrc);
      nack.SetMediaSsrc(kMainSsrc);
      nack.SetPacketIds(numbers);
      rtc::Buffer bytes = nack.Build();
      receiver.IncomingPacket(bytes.data(), bytes.size());
    }
    EXPECT_EQ(batched.requests(), c.requests);
    EXPECT_EQ(batched.unique_requests(), c.unique_requests);
    EXPECT_EQ(single.requests(), c.requests);
    EXPECT_EQ(single.unique_requests(), c.unique_requests);
    EXPECT_EQ(counter.last.nack_packets, c.nacks.size());
    EXPECT_EQ(counter.last.nack_requests, c.requests);
    EXPECT_EQ(counter.last.unique_nack_requests, c.unique_requests);
  }
}

TEST(RtcpReceiverReceiveOnly, NackAndReportRequestsAreNotForwarded) {
  SimulatedClock clock(1335900000000);
  FakeOwner owner;
  RtcpReceiver receiver(&clock, true, nullptr, nullptr, nullptr, nullptr, nullptr, &owner);
  receiver.SetSsrcs(kMainSsrc, {kMainSsrc});
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kMainSsrc);
  nack.SetPacketIds(std::vector<uint16_t>{5});
  rtcp::RapidResyncRequest request;
  request.SetMediaSsrc(kMainSsrc);
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(BlockAbout(kMainSsrc, 1000, 10));
  std::vector<uint8_t> bytes = Serialize({&rr, &nack, &request});
  receiver.IncomingPacket(bytes.data(), bytes.size());
  EXPECT_EQ(owner.Calls(), std::vector<std::string>{"OnReceivedRtcpReportBlocks(1)"});
  EXPECT_EQ(receiver.Rtt(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(RtcpReceiverTest, StoredRrtrsStopAt200AndAreConsumed50AtATime) {
  qovix::testing::RtcLogLines log;
  for (uint32_t i = 0; i < 201; ++i) {
    rtcp::ExtendedReports xr;
    xr.SetSenderSsrc(0x50000 + i);
    rtcp::Rrtr rrtr;
    rrtr.SetNtp(i, 0x10000);
    xr.SetRrtr(rrtr);
    Receive(xr);
  }
  EXPECT_TRUE(log.contains("Discarding received RRTR for ssrc " + std::to_string(0x50000 + 200) +
                               ", reached maximum number of stored RRTRs.",
                           rtc::LS_WARNING));
  clock_.AdvanceTimeMilliseconds(1000);
  std::vector<size_t> batch_sizes;
  uint32_t expected_ssrc = 0x50000;
  for (;;) {
    std::vector<rtcp::ReceiveTimeInfo> items = receiver_.ConsumeReceivedXrReferenceTimeInfo();
    if (items.empty()) break;
    batch_sizes.push_back(items.size());
    for (const rtcp::ReceiveTimeInfo& item : items) {
      ASSERT_EQ(item.ssrc, expected_ssrc);  // oldest first
      EXPECT_EQ(item.last_rr, ((expected_ssrc - 0x50000) << 16) | 1u);
      EXPECT_NEAR(item.delay_since_last_rr, 65536u, 2u);
      ++expected_ssrc;
    }
  }
  EXPECT_EQ(batch_sizes, (std::vector<size_t>{50, 50, 50, 50}));
}

TEST_F(RtcpReceiverTest, XrTargetBitrateOfTheRemoteReachesTheAllocationObserver) {
  qovix::testing::RtcLogLines log;
  rtcp::TargetBitrate target;
  target.AddTargetBitrate(0, 0, 100);
  target.AddTargetBitrate(1, 3, 200);
  target.AddTargetBitrate(5, 0, 999);  // no such spatial layer
  rtcp::ExtendedReports xr;
  xr.SetSenderSsrc(kRemoteSsrc);
  xr.SetTargetBitrate(target);
  Receive(xr);
  EXPECT_EQ(allocation_.Calls(), std::vector<std::string>{"OnBitrateAllocationUpdated(300000)"});
  EXPECT_TRUE(
      log.contains("Invalid layer in XR target bitrate pack: spatial index 5, temporal "
                   "index 0, dropping."));
  xr.SetSenderSsrc(kOtherSsrc);
  Receive(xr);
  EXPECT_EQ(allocation_.Calls().size(), 1u);
}

TEST_F(RtcpReceiverTest, ReportTimeoutsFireOnceAfterThreeIntervals) {
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(BlockAbout(kMainSsrc, 0, 0, 100));
  Receive(rr);
  clock_.AdvanceTimeMilliseconds(3000);
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  EXPECT_FALSE(receiver_.RtcpRrSequenceNumberTimeout(1000));
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_TRUE(receiver_.RtcpRrTimeout(1000));
  EXPECT_FALSE(receiver_.RtcpRrTimeout(1000));
  EXPECT_TRUE(receiver_.RtcpRrSequenceNumberTimeout(1000));
  // The same sequence number again: reports arrive but do not advance.
  Receive(rr);
  clock_.AdvanceTimeMilliseconds(3001);
  EXPECT_TRUE(receiver_.RtcpRrTimeout(1000));
  EXPECT_FALSE(receiver_.RtcpRrSequenceNumberTimeout(1000));
}

TEST_F(RtcpReceiverTest, SkippedBlocksAreReportedOncePerTenSeconds) {
  qovix::testing::RtcLogLines log;
  rtcp::Pli pli;
  pli.SetMediaSsrc(kMainSsrc);
  rtcp::Rembc rembc;
  Receive({&pli, &rembc});
  EXPECT_FALSE(log.contains("RTCP blocks were skipped"));
  clock_.AdvanceTimeMilliseconds(10000);
  Receive({&pli, &rembc});
  EXPECT_TRUE(
      log.contains("2 RTCP blocks were skipped due to being malformed or of "
                   "unrecognized/unsupported type, during the past 10 second period."));
  Receive({&pli, &rembc});
  EXPECT_EQ(log.count("RTCP blocks were skipped"), 1);
}

TEST_F(RtcpReceiverTest, ByeForgetsTheReporter) {
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rr.AddReportBlock(BlockAbout(kMainSsrc, NowCompactNtp() - 6554, 0));
  rtcp::Sdes sdes;
  sdes.AddCName(kRemoteSsrc, std::string(300 > 255 ? 255 : 0, 'c'));
  Receive({&rr, &sdes});
  char cname[256];
  ASSERT_EQ(receiver_.Cname(kRemoteSsrc, cname), 0);
  EXPECT_EQ(std::string(cname).size(), 255u);
  rtcp::Bye bye;
  bye.SetSenderSsrc(kRemoteSsrc);
  Receive(bye);
  EXPECT_EQ(receiver_.Cname(kRemoteSsrc, cname), -1);
  EXPECT_EQ(receiver_.Rtt(kRemoteSsrc, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(RtcpReceiverTest, TmmbrExpiresAfter25SecondsWithoutRefresh) {
  rtcp::Tmmbr tmmbr;
  tmmbr.SetSenderSsrc(kRemoteSsrc);
  tmmbr.AddTmmbr(rtcp::TmmbItem(kMainSsrc, 300000, 40));
  Receive(tmmbr);
  EXPECT_FALSE(receiver_.UpdateTmmbrTimers());
  clock_.AdvanceTimeMilliseconds(25001);
  EXPECT_TRUE(receiver_.UpdateTmmbrTimers());
  owner_.ClearCalls();
  receiver_.NotifyTmmbrUpdated();
  EXPECT_EQ(owner_.Calls(), std::vector<std::string>{"SetTmmbn(0)"});

  rtcp::Tmmbn tmmbn;
  tmmbn.SetSenderSsrc(kRemoteSsrc);
  tmmbn.AddTmmbr(rtcp::TmmbItem(kMainSsrc, 200000, 40));
  Receive(tmmbn);
  bool owner = false;
  EXPECT_EQ(receiver_.BoundingSet(&owner).size(), 1u);
  EXPECT_TRUE(owner);
}

// A peer inventing SSRCs must not grow any map without bound.
TEST_F(RtcpReceiverTest, TenThousandSpoofedSsrcsKeepEveryMapAtItsCap) {
  for (uint32_t i = 0; i < 10000; ++i) {
    const uint32_t spoofed = 0x1000000 + i;
    rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(spoofed);
    rr.AddReportBlock(BlockAbout(kMainSsrc));
    rtcp::Sdes sdes;
    sdes.AddCName(spoofed, "x");
    rtcp::Fir fir;
    fir.SetSenderSsrc(spoofed);
    fir.AddRequestTo(kMainSsrc, 1);
    rtcp::Tmmbr tmmbr;
    tmmbr.SetSenderSsrc(spoofed);
    tmmbr.SetMediaSsrc(spoofed + 1);
    tmmbr.AddTmmbr(rtcp::TmmbItem(kMainSsrc, 100000 + i, 40));
    rtcp::Tmmbr requester;  // many requesters through one sender
    requester.SetSenderSsrc(kRemoteSsrc);
    requester.SetMediaSsrc(spoofed);
    requester.AddTmmbr(rtcp::TmmbItem(kMainSsrc, 100000 + i, 40));
    rtcp::ExtendedReports xr;
    xr.SetSenderSsrc(spoofed);
    xr.SetRrtr(rtcp::Rrtr());
    Receive({&rr, &sdes, &fir, &tmmbr, &requester, &xr});
  }
  const RtcpReceiver::MapSizes sizes = receiver_.SizesForTesting();
  EXPECT_EQ(sizes.report_block_reporters, RtcpReceiver::kMaxRemoteSsrcEntries);
  EXPECT_EQ(sizes.last_firs, RtcpReceiver::kMaxRemoteSsrcEntries);
  EXPECT_EQ(sizes.cnames, RtcpReceiver::kMaxRemoteSsrcEntries);
  EXPECT_EQ(sizes.tmmbr_senders, RtcpReceiver::kMaxRemoteSsrcEntries);
  EXPECT_EQ(sizes.tmmbr_requesters, RtcpReceiver::kMaxRemoteSsrcEntries);
  EXPECT_EQ(sizes.rrtrs, RtcpReceiver::kMaxStoredRrtrs);
  // The most recent reporters are the ones kept.
  char cname[256];
  EXPECT_EQ(receiver_.Cname(0x1000000 + 9999, cname), 0);
  EXPECT_EQ(receiver_.Cname(0x1000000, cname), -1);
}

}  // namespace
}  // namespace webrtc
