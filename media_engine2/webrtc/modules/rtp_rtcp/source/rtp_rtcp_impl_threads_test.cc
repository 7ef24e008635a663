// The RTP/RTCP module used from the threads a call uses it from, in the
// TSan set.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"

namespace webrtc {
namespace {

using qovix::testing::FakeRtcpIntraFrameObserver;
using qovix::testing::FakeRtcpRttStats;
using qovix::testing::FakeTransport;
using qovix::testing::FakeTransportFeedbackObserver;

constexpr uint32_t kOurSsrc = 0x1000;
constexpr uint32_t kRemoteSsrc = 0x2000;
constexpr char kRemoteCname[] = "remote@threads";

// Counts feedbacks that arrive whole (three packets, every other number
// from the base), decoded or read in place.
class CheckingFeedbackObserver : public FakeTransportFeedbackObserver {
 public:
  explicit CheckingFeedbackObserver(bool takes_view) : takes_view_(takes_view) {}
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override {
    std::vector<uint16_t> numbers;
    for (const auto& packet : feedback.GetReceivedPackets()) {
      numbers.push_back(packet.sequence_number());
    }
    Count(feedback.GetBaseSequence(), numbers);
  }
  bool TakesTransportFeedbackView() const override { return takes_view_; }
  void OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback) override {
    std::vector<uint16_t> numbers;
    feedback.ForEachReceivedPacket(
        [&numbers](uint16_t sequence, int16_t, uint8_t) { numbers.push_back(sequence); });
    Count(feedback.GetBaseSequence(), numbers);
  }
  std::atomic<int> good{0};
  std::atomic<int> bad{0};

 private:
  void Count(uint16_t base, const std::vector<uint16_t>& numbers) {
    bool whole = numbers.size() == 3;
    for (size_t i = 0; whole && i < numbers.size(); ++i) {
      whole = numbers[i] == static_cast<uint16_t>(base + 2 * i);
    }
    (whole ? good : bad).fetch_add(1);
  }
  const bool takes_view_;
};

// What the remote sends back each round: a report about our stream, its
// CNAME, a NACK, a PLI and a transport feedback whose base is `round`'s.
std::vector<uint8_t> RemoteCompound(int round) {
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemoteSsrc);
  rtcp::ReportBlock block;
  block.SetSourceSsrc(kOurSsrc);
  block.SetExtHighestSeqNum(static_cast<uint32_t>(round));
  rr.AddReportBlock(block);
  rtcp::Sdes sdes;
  sdes.AddCName(kRemoteSsrc, kRemoteCname);
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemoteSsrc);
  nack.SetMediaSsrc(kOurSsrc);
  nack.SetPacketIds(std::vector<uint16_t>{static_cast<uint16_t>(round % 50),
                                          static_cast<uint16_t>(round % 50 + 2)});
  rtcp::Pli pli;
  pli.SetSenderSsrc(kRemoteSsrc);
  pli.SetMediaSsrc(kOurSsrc);
  rtcp::TransportFeedback feedback;
  feedback.SetSenderSsrc(kRemoteSsrc);
  feedback.SetMediaSsrc(kOurSsrc);
  const auto base = static_cast<uint16_t>(8 * round);
  feedback.SetBase(base, 1000000);
  for (int k = 0; k < 3; ++k) {
    feedback.AddReceivedPacket(static_cast<uint16_t>(base + 2 * k), 1000000 + 1000 * k);
  }
  rtcp::CompoundPacket compound;
  compound.Append(&rr);
  compound.Append(&sdes);
  compound.Append(&nack);
  compound.Append(&pli);
  compound.Append(&feedback);
  rtc::Buffer buffer = compound.Build();
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Whether `bytes` is a run of well-formed RTCP blocks to its very end.
bool WellFormedCompound(const std::vector<uint8_t>& bytes) {
  const uint8_t* next = bytes.data();
  const uint8_t* const end = bytes.data() + bytes.size();
  if (next == end) return false;
  rtcp::CommonHeader header;
  for (; next != end; next = header.NextPacket()) {
    if (!header.Parse(next, static_cast<size_t>(end - next))) return false;
  }
  return true;
}

// RTCP arrives on a network thread while the process thread runs the
// module's timers and sends reports and key-frame requests, an encoder
// thread sends frames (answering the NACKs from the history) and a set-up
// thread changes the configuration and reads statistics. Every feedback
// and PLI reaches its observer whole, every RTCP packet sent is well formed,
// and the remote's CNAME is kept. Run with the feedback observer taking the
// feedback decoded and read in place.
class ModuleRtpRtcpThreads : public ::testing::TestWithParam<bool> {};

TEST_P(ModuleRtpRtcpThreads, PacketsTimersAndConfigurationOnTheirOwnThreads) {
  Clock* const clock = RealTimeClock();
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(clock);
  FakeTransport transport;
  FakeRtcpIntraFrameObserver intra;
  CheckingFeedbackObserver feedback(/*takes_view=*/GetParam());
  FakeRtcpRttStats rtt;
  ModuleRtpRtcpImpl::Configuration config;
  config.clock = clock;
  config.receive_statistics = statistics.get();
  config.send_transport = &transport;
  config.key_frame_request_observer = &intra;
  config.transport_feedback_observer = &feedback;
  config.rtt_observer = &rtt;
  config.keepalive_interval_ms = 1;
  auto module = ModuleRtpRtcpImpl::Create(config);
  module->SetSsrc(kOurSsrc);
  module->SetRemoteSsrc(kRemoteSsrc);
  module->SetRtcpMode(RtcpMode::kCompound);
  module->SetCname("local@threads");
  ASSERT_EQ(module->RegisterVideoSendPayload(96, "Generic"), 0);
  module->SetStorePacketsStatus(true, 600);
  module->SetSendingStatus(true);
  module->SetSendingMediaStatus(true);

  constexpr int kRounds = 300;
  std::vector<std::vector<uint8_t>> incoming;
  for (int round = 0; round < kRounds; ++round) incoming.push_back(RemoteCompound(round));

  std::thread network([&] {
    for (const std::vector<uint8_t>& bytes : incoming) {
      module->IncomingRtcpPacket(bytes.data(), bytes.size());
    }
  });
  std::thread process([&] {
    for (int round = 0; round < kRounds; ++round) {
      module->TimeUntilNextProcess();
      module->Process();
      if (round % 10 == 0) module->SendRtcp(kRtcpReport);
      if (round % 50 == 0) module->RequestKeyFrame();
    }
  });
  std::thread encoder([&] {
    VideoPacketHeader header;
    header.codec = kVideoCodecGeneric;
    const std::vector<uint8_t> frame(3000, 0x42);
    for (int round = 0; round < kRounds / 3; ++round) {
      module->SendOutgoingData(round == 0 ? kVideoFrameKey : kVideoFrameDelta, 96,
                               static_cast<uint32_t>(3000 * round), clock->TimeInMilliseconds(),
                               frame.data(), frame.size(), nullptr, &header, nullptr);
    }
  });
  std::thread setup([&] {
    for (int round = 0; round < kRounds; ++round) {
      switch (round % 8) {
        case 0:
          module->SetRtcpMode(round % 16 == 0 ? RtcpMode::kReducedSize : RtcpMode::kCompound);
          break;
        case 1:
          module->SetRemb(300000 + round, {kOurSsrc});
          break;
        case 2:
          module->UnsetRemb();
          break;
        case 3:
          module->SetRtcpXrRrtrStatus(round % 16 == 3);
          break;
        case 4:
          module->SetKeyFrameRequestMethod(round % 16 == 4 ? 1 : 0);
          module->SetTmmbrStatus(round % 16 == 4);
          break;
        case 5:
          module->SetMaxRtpPacketSize(round % 16 == 5 ? 1200 : 1460);
          break;
        case 6:
          module->SetSendingStatus(round % 16 != 6);
          break;
        default: {
          std::vector<RtcpReportBlock> blocks;
          module->RemoteRtcpStat(&blocks);
          int64_t last = 0;
          module->Rtt(kRemoteSsrc, &last, nullptr, nullptr, nullptr);
          char cname[256];
          module->RemoteCname(kRemoteSsrc, cname);
          size_t bytes = 0;
          uint32_t packets = 0;
          module->DataCountersRtp(&bytes, &packets);
          break;
        }
      }
    }
    module->SetRtcpMode(RtcpMode::kCompound);
    module->SetSendingStatus(true);
    // Enabled without a target, TMMBR fails every compound packet.
    module->SetTmmbrStatus(false);
  });
  network.join();
  process.join();
  encoder.join();
  setup.join();

  EXPECT_EQ(feedback.good.load(), kRounds);
  EXPECT_EQ(feedback.bad.load(), 0);
  EXPECT_EQ(intra.Count("OnReceivedIntraFrameRequest"), kRounds);
  char cname[256] = {};
  ASSERT_EQ(module->RemoteCname(kRemoteSsrc, cname), 0);
  EXPECT_STREQ(cname, kRemoteCname);
  // After the threads, one more report: the module still sends.
  EXPECT_EQ(module->SendRtcp(kRtcpReport), 0);
  const std::vector<std::vector<uint8_t>> sent = transport.RtcpPackets();
  ASSERT_FALSE(sent.empty());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(WellFormedCompound(sent[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(DecodedOrInPlace, ModuleRtpRtcpThreads, ::testing::Bool());

}  // namespace
}  // namespace webrtc
