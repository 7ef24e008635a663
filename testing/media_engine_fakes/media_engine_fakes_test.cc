#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "testing/media_engine_fakes/fake_audio.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"

namespace qovix {
namespace testing {
namespace {

TEST(MediaEngineFakesTest, TransportJournalsAndCopiesRtcp) {
  FakeTransport transport;
  webrtc::Transport& as_transport = transport;
  std::vector<uint8_t> rtcp = {0x80, 0xC8, 0x00, 0x06};
  EXPECT_TRUE(as_transport.SendRtcp(rtcp.data(), rtcp.size()));
  rtcp[0] = 0;  // the fake kept its own copy
  ASSERT_EQ(transport.RtcpPackets().size(), 1u);
  EXPECT_EQ(transport.RtcpPackets()[0][0], 0x80);
  transport.rtcp_result = false;
  EXPECT_FALSE(as_transport.SendRtcp(rtcp.data(), 2));
  EXPECT_EQ(transport.Calls(), (std::vector<std::string>{"SendRtcp(4)", "SendRtcp(2)"}));
}

TEST(MediaEngineFakesTest, ObserversJournalTheirArguments) {
  FakeRtpPacketSender pacer;
  webrtc::RtpPacketSender& sender = pacer;
  sender.InsertPacket(webrtc::RtpPacketSender::kNormalPriority, 1234, 7, -1, 160, true);
  EXPECT_EQ(pacer.Last(), "InsertPacket(2,1234,7,-1,160,1)");

  FakeTransportSequenceNumberAllocator allocator;
  allocator.next_sequence_number = 65535;
  EXPECT_EQ(allocator.AllocateSequenceNumber(), 65535);
  EXPECT_EQ(allocator.AllocateSequenceNumber(), 0);  // wraps

  FakeRtcpRttStats rtt;
  EXPECT_LT(rtt.LastProcessedRtt(), 0);
  rtt.OnRttUpdate(80);
  EXPECT_EQ(rtt.LastProcessedRtt(), 80);

  FakeRtcpBandwidthObserver bandwidth;
  webrtc::RtcpReportBlock block;
  block.source_ssrc = 5;
  bandwidth.OnReceivedRtcpReceiverReport({block}, 40, 1000);
  EXPECT_EQ(bandwidth.Last(), "OnReceivedRtcpReceiverReport(1,40,1000)");
  EXPECT_EQ(bandwidth.LastReportBlocks()[0].source_ssrc, 5u);

  FakeRemoteBitrateEstimator estimator;
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate = 0;
  EXPECT_FALSE(estimator.LatestEstimate(&ssrcs, &bitrate));
  estimator.has_estimate = true;
  estimator.estimate_ssrcs = {1, 2};
  estimator.estimate_bps = 500000;
  EXPECT_TRUE(estimator.LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(ssrcs.size(), 2u);
  EXPECT_EQ(bitrate, 500000u);
}

TEST(MediaEngineFakesTest, AudioTransportCapturesAndPlays) {
  FakeAudioTransport transport;
  webrtc::AudioTransport& audio = transport;
  const std::vector<int16_t> captured(480 * 2, 9);
  uint32_t new_level = 77;
  audio.RecordedDataIsAvailable(captured.data(), 480, 2, 2, 48000, 30, 0, 100, false, new_level);
  EXPECT_EQ(new_level, 77u);  // no recommendation
  EXPECT_EQ(transport.LastCaptured(), captured);

  transport.play_sample = 3;
  std::vector<int16_t> played(160, 0);
  size_t samples_out = 0;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  EXPECT_EQ(audio.NeedMorePlayData(160, 2, 1, 16000, played.data(), samples_out, &elapsed, &ntp),
            0);
  EXPECT_EQ(samples_out, 160u);
  EXPECT_EQ(played, std::vector<int16_t>(160, 3));
  EXPECT_EQ(transport.Last(), "NeedMorePlayData(160,1,16000)");
}

TEST(MediaEngineFakesTest, RefCountedFakesThroughScopedReferences) {
  rtc::scoped_refptr<FakeAudioDecoderFactory> decoders(
      new rtc::RefCountedObject<FakeAudioDecoderFactory>());
  decoders->specs.push_back({{"opus", 48000, 2}, {48000, 2, 64000}});
  rtc::scoped_refptr<webrtc::AudioDecoderFactory> as_factory = decoders;
  EXPECT_TRUE(as_factory->IsSupportedDecoder({"OPUS", 48000, 2}));
  EXPECT_FALSE(as_factory->IsSupportedDecoder({"PCMU", 8000, 1}));
  EXPECT_EQ(as_factory->MakeAudioDecoder({"opus", 48000, 2}, absl::nullopt), nullptr);
  EXPECT_EQ(decoders->Count("MakeAudioDecoder"), 1);

  rtc::scoped_refptr<FakeAudioState> state(new rtc::RefCountedObject<FakeAudioState>());
  rtc::scoped_refptr<webrtc::AudioState> as_state = state;
  as_state->SetPlayout(false);
  EXPECT_EQ(state->Last(), "SetPlayout(0)");
  EXPECT_EQ(as_state->audio_transport(), &state->transport);

  FakeOutputRateCalculator calculator;
  calculator.rate = 16000;
  EXPECT_EQ(calculator.CalculateOutputRate({8000, 16000}), 16000);
  EXPECT_EQ(calculator.last_preferred_rates.size(), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
