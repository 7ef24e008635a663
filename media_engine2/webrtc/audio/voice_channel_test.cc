#include "media_engine2/webrtc/audio/voice_channel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/audio/voice_channel_proxy.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "testing/audio/audio_peers.h"
#include "testing/media_engine_fakes/fake_event_log.h"

namespace webrtc {
namespace {

constexpr uint32_t kSendSsrc = 0x1234;
constexpr int kAudioLevelId = 1;
constexpr double kPi = 3.14159265358979323846;

// Keeps every packet a channel sends.
class RecordingTransport : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& /*options*/) override {
    rtc::ScopedMutexLock lock(&lock_);
    rtp_.emplace_back(packet.data(), packet.data() + packet.size());
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    rtc::ScopedMutexLock lock(&lock_);
    rtcp_.emplace_back(data, data + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> TakeRtp() {
    rtc::ScopedMutexLock lock(&lock_);
    return std::move(rtp_);
  }
  std::vector<std::vector<uint8_t>> rtcp() {
    rtc::ScopedMutexLock lock(&lock_);
    return rtcp_;
  }

 private:
  rtc::Mutex lock_;
  std::vector<std::vector<uint8_t>> rtp_;
  std::vector<std::vector<uint8_t>> rtcp_;
};

std::unique_ptr<AudioFrame> SineFrame(int rate_hz, int index, double frequency_hz) {
  auto frame = std::make_unique<AudioFrame>();
  const size_t samples = static_cast<size_t>(rate_hz / 100);
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(index * samples + i) / rate_hz;
    pcm[i] = static_cast<int16_t>(8000.0 * std::sin(2 * kPi * frequency_hz * t));
  }
  frame->Fill(0, pcm.data(), samples, rate_hz, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
              1);
  return frame;
}

class VoiceChannelLoopTest : public ::testing::Test {
 protected:
  VoiceChannelLoopTest()
      : encoder_queue_("rtp_send_controller"),
        send_(std::make_unique<VoiceChannel>(&encoder_queue_, nullptr, nullptr, nullptr, nullptr,
                                             /*use_pacer=*/false)),
        receive_(std::make_unique<VoiceChannel>(nullptr, nullptr, nullptr, nullptr, kSendSsrc, 200,
                                                false, false, CreateBuiltinAudioDecoderFactory(),
                                                absl::nullopt, true)) {
    send_->RegisterTransport(&send_transport_);
    receive_->RegisterTransport(&receive_transport_);
    EXPECT_EQ(0, send_->SetLocalSsrc(kSendSsrc));
  }

  void UseCodec(int payload_type, const AudioCodecFormat& format) {
    auto encoder =
        CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(payload_type, format, absl::nullopt);
    ASSERT_NE(nullptr, encoder);
    ASSERT_TRUE(send_->SetSendEncoder(payload_type, std::move(encoder)));
    receive_->SetReceiveCodecs({{payload_type, format}});
  }

  void Flush() {
    rtc::Event done(false, false);
    encoder_queue_.Post([&done]() { done.Set(); });
    ASSERT_TRUE(done.Wait(rtc::Event::kForever));
  }

  // Hands the sent packets to the receive channel; the number handed.
  size_t Deliver() {
    RtpHeaderExtensionMap extensions;
    extensions.Register<AudioLevelIndication>(kAudioLevelId);
    const auto packets = send_transport_.TakeRtp();
    for (const auto& bytes : packets) {
      RtpPacketReceived packet(extensions);
      EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size()));
      receive_->DeliverRtpPacket(packet);
      sent_.push_back(packet);
    }
    return packets.size();
  }

  // Sends `frames` sine frames at `rate_hz` and plays them out at the same
  // rate, one 10 ms step at a time; the played samples.
  std::vector<int16_t> RunLoop(int rate_hz, int frames, std::vector<int16_t>* input) {
    std::vector<int16_t> output;
    for (int i = 0; i < frames; ++i) {
      std::unique_ptr<AudioFrame> frame = SineFrame(rate_hz, i, 440.0);
      input->insert(input->end(), frame->ReadSamples(),
                    frame->ReadSamples() + frame->samples_per_channel_);
      send_->EncodeAudioFrame(std::move(frame));
      Flush();
      Deliver();
      AudioFrame out;
      EXPECT_NE(VoiceChannel::AudioFrameInfo::kError,
                receive_->GetAudioFrameWithInfo(rate_hz, &out));
      output.insert(output.end(), out.ReadSamples(),
                    out.ReadSamples() + out.samples_per_channel_ * out.num_channels_);
    }
    return output;
  }

  rtc::TaskQueue encoder_queue_;
  RecordingTransport send_transport_;
  RecordingTransport receive_transport_;
  std::unique_ptr<VoiceChannel> send_;
  std::unique_ptr<VoiceChannel> receive_;
  std::vector<RtpPacketReceived> sent_;
};

TEST_F(VoiceChannelLoopTest, EncodedAudioComesBackThroughRtpAndTheJitterBuffer) {
  struct Case {
    const char* name;
    int payload_type;
    AudioCodecFormat format;
    double min_correlation;
  };
  const Case cases[] = {
      {"L16", 96, AudioCodecFormat("L16", 16000, 1), 0.999},
      {"opus", 111, AudioCodecFormat("opus", 16000, 1), 0.9},
      {"PCMU", 0, AudioCodecFormat("PCMU", 8000, 1), 0.99},
      {"PCMA", 8, AudioCodecFormat("PCMA", 8000, 1), 0.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send_ =
        std::make_unique<VoiceChannel>(&encoder_queue_, nullptr, nullptr, nullptr, nullptr, false);
    receive_ = std::make_unique<VoiceChannel>(nullptr, nullptr, nullptr, nullptr, kSendSsrc, 200,
                                              false, false, CreateBuiltinAudioDecoderFactory(),
                                              absl::nullopt, true);
    send_->RegisterTransport(&send_transport_);
    send_->SetLocalSsrc(kSendSsrc);
    UseCodec(c.payload_type, c.format);
    ASSERT_EQ(0, send_->StartSend());
    receive_->StartPlaying();
    sent_.clear();
    std::vector<int16_t> input;
    const std::vector<int16_t> output = RunLoop(16000, 100, &input);
    ASSERT_FALSE(sent_.empty());
    // One timestamp tick per input sample at the codec's clock; every packet
    // carries our SSRC and the payload type, in sequence.
    for (size_t i = 1; i < sent_.size(); ++i) {
      EXPECT_EQ(kSendSsrc, sent_[i].Ssrc());
      EXPECT_EQ(c.payload_type, sent_[i].PayloadType());
      EXPECT_EQ(static_cast<uint16_t>(sent_[i - 1].SequenceNumber() + 1),
                sent_[i].SequenceNumber());
      EXPECT_GT(sent_[i].Timestamp() - sent_[i - 1].Timestamp(), 0u);
    }
    EXPECT_GT(qovix::testing::bestCorrelation(input, output, 16000 / 5), c.min_correlation);
    const ChannelRtcpStatistics stats = receive_->GetRtcpStatistics();
    EXPECT_EQ(static_cast<int32_t>(sent_.size()), stats.packets_received);
    EXPECT_EQ(0u, stats.cumulative_lost);
    EXPECT_EQ(static_cast<int32_t>(sent_.size()), send_->GetRtcpStatistics().packets_sent);
    EXPECT_GT(receive_->GetSpeechOutputLevel(), 0);
    send_->StopSend();
  }
}

TEST_F(VoiceChannelLoopTest, EveryPlayoutFrameIsAnEventOfTheRemoteSsrc) {
  qovix::testing::FakeRtcEventLog log;
  receive_ =
      std::make_unique<VoiceChannel>(nullptr, nullptr, nullptr, &log, kSendSsrc, 200, false, false,
                                     CreateBuiltinAudioDecoderFactory(), absl::nullopt, true);
  UseCodec(96, AudioCodecFormat("L16", 16000, 1));
  ASSERT_EQ(0, send_->StartSend());
  receive_->StartPlaying();
  std::vector<int16_t> input;
  RunLoop(16000, 5, &input);
  // Frames before the first packet count as well: each is played.
  const auto events = log.EventsOfKind(LogEventKind::kAudioPlayout);
  ASSERT_EQ(events.size(), 5u);
  for (const auto& event : events) {
    EXPECT_EQ(static_cast<const LogEventAudioPlayout&>(*event).ssrc, kSendSsrc);
  }
  EXPECT_EQ(log.EventCount(), 5u);
  send_->StopSend();
}

TEST_F(VoiceChannelLoopTest, SequenceNumberContinuesAcrossStopAndStartWithAnRtcpBye) {
  UseCodec(96, AudioCodecFormat("L16", 16000, 1));
  ASSERT_EQ(0, send_->StartSend());
  receive_->StartPlaying();
  std::vector<int16_t> input;
  RunLoop(16000, 5, &input);
  ASSERT_EQ(5u, sent_.size());
  const uint16_t last = sent_.back().SequenceNumber();

  send_->StopSend();
  // The BYE (packet type 203) leaves inside the compound packet StopSend sends.
  bool bye = false;
  for (const auto& rtcp : send_transport_.rtcp()) {
    for (size_t offset = 0; offset + 4 <= rtcp.size();) {
      if (rtcp[offset + 1] == 203) bye = true;
      offset += 4 * (1 + ((rtcp[offset + 2] << 8) | rtcp[offset + 3]));
    }
  }
  EXPECT_TRUE(bye);
  // Frames while stopped go nowhere.
  send_->EncodeAudioFrame(SineFrame(16000, 0, 440.0));
  Flush();
  EXPECT_EQ(0u, Deliver());

  ASSERT_EQ(0, send_->StartSend());
  RunLoop(16000, 2, &input);
  ASSERT_EQ(7u, sent_.size());
  EXPECT_EQ(static_cast<uint16_t>(last + 1), sent_[5].SequenceNumber());
}

TEST_F(VoiceChannelLoopTest, AFrameOverTheFrameBufferIsRefusedAndTheTimestampKept) {
  UseCodec(96, AudioCodecFormat("L16", 16000, 1));
  send_->SetSendAudioLevelExtension(true, kAudioLevelId);
  ASSERT_EQ(0, send_->StartSend());
  receive_->StartPlaying();
  std::vector<int16_t> input;
  RunLoop(16000, 1, &input);

  auto oversized = std::make_unique<AudioFrame>();
  oversized->samples_per_channel_ = 7681;
  oversized->num_channels_ = 1;
  oversized->sample_rate_hz_ = 16000;
  send_->EncodeAudioFrame(std::move(oversized));
  Flush();
  EXPECT_EQ(0u, Deliver());

  RunLoop(16000, 1, &input);
  ASSERT_EQ(2u, sent_.size());
  EXPECT_EQ(160u, sent_[1].Timestamp() - sent_[0].Timestamp());
  // The level extension travelled and the receive side keeps it per source.
  uint8_t level = 0;
  bool voice = false;
  EXPECT_TRUE(sent_[1].GetExtension<AudioLevelIndication>(&voice, &level));
  bool ssrc_seen = false;
  for (const RtpSource& source : receive_->GetSources()) {
    if (source.source_type == RtpSourceType::SSRC && source.source_id == kSendSsrc) {
      ssrc_seen = true;
      ASSERT_TRUE(source.audio_level.has_value());
      EXPECT_EQ(level, *source.audio_level);
    }
  }
  EXPECT_TRUE(ssrc_seen);
}

TEST_F(VoiceChannelLoopTest, FramesQueuedBehindABusyQueueAreEncodedInOrderAndTheirFramesReused) {
  UseCodec(96, AudioCodecFormat("L16", 16000, 1));
  ASSERT_EQ(0, send_->StartSend());
  // The queue is held while six frames come, then a task is posted behind
  // them: it must find all six encoded.
  rtc::Event release(false, false);
  encoder_queue_.Post([&release]() { release.Wait(rtc::Event::kForever); });
  std::vector<const AudioFrame*> handed;
  for (int i = 0; i < 6; ++i) {
    std::unique_ptr<AudioFrame> frame = send_->NewAudioFrame();
    EXPECT_TRUE(frame->IsMuted());
    const std::vector<int16_t> pcm(160, static_cast<int16_t>(1000 * (i + 1)));
    frame->Fill(0, pcm.data(), pcm.size(), 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                1);
    handed.push_back(frame.get());
    send_->EncodeAudioFrame(std::move(frame));
  }
  size_t packets_seen_behind = 0;
  rtc::Event behind(false, false);
  encoder_queue_.Post([&]() {
    packets_seen_behind = Deliver();
    behind.Set();
  });
  release.Set();
  ASSERT_TRUE(behind.Wait(rtc::Event::kForever));
  ASSERT_EQ(6u, packets_seen_behind);
  for (size_t i = 0; i < sent_.size(); ++i) {
    // L16 travels big-endian: the first sample tells the frame.
    const auto payload = sent_[i].payload();
    ASSERT_GE(payload.size(), 2u);
    EXPECT_EQ(1000 * static_cast<int>(i + 1), static_cast<int16_t>(payload[0] << 8 | payload[1]));
    if (i > 0) {
      EXPECT_EQ(160u, sent_[i].Timestamp() - sent_[i - 1].Timestamp());
    }
  }
  // The encoded frames come back as new ones, reset.
  std::vector<std::unique_ptr<AudioFrame>> again;
  for (int i = 0; i < 6; ++i) {
    again.push_back(send_->NewAudioFrame());
    EXPECT_TRUE(again.back()->IsMuted());
    EXPECT_EQ(0u, again.back()->samples_per_channel_);
    EXPECT_NE(handed.end(), std::find(handed.begin(), handed.end(), again.back().get()));
  }
  // And the queue took its task back: later frames are still encoded.
  std::vector<int16_t> input;
  RunLoop(16000, 2, &input);
  EXPECT_EQ(8u, sent_.size());
}

// A 20 ms codec: once its first packet told the channel the packet's
// length, the first frame of each packet waits for the second, and the
// packets are those a queue woken per frame sends. A frame still waiting at
// a stop is dropped, not sent with the next start's audio.
TEST_F(VoiceChannelLoopTest, AFrameShortOfAPacketWaitsForTheNextAndAStopDropsIt) {
  AudioEncoderPcm16B::Config config;
  config.sample_rate_hz = 16000;
  config.frame_size_ms = 20;
  config.payload_type = 96;
  ASSERT_TRUE(send_->SetSendEncoder(96, AudioEncoderPcm16B::Make(config)));
  receive_->SetReceiveCodecs({{96, AudioCodecFormat("L16", 16000, 1)}});
  ASSERT_EQ(0, send_->StartSend());
  const auto hand = [this](int level) {
    std::unique_ptr<AudioFrame> frame = send_->NewAudioFrame();
    const std::vector<int16_t> pcm(160, static_cast<int16_t>(level));
    frame->Fill(0, pcm.data(), pcm.size(), 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                1);
    send_->EncodeAudioFrame(std::move(frame));
    Flush();
    return Deliver();
  };
  // L16 travels big-endian: the sample at `index` of a packet's payload.
  const auto sample = [](const RtpPacketReceived& packet, size_t index) {
    const auto payload = packet.payload();
    return static_cast<int16_t>(payload[2 * index] << 8 | payload[2 * index + 1]);
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hand(1000 * (i + 1)), i % 2 == 1 ? 1u : 0u);
  }
  ASSERT_EQ(sent_.size(), 4u);
  for (size_t k = 0; k < sent_.size(); ++k) {
    ASSERT_EQ(sent_[k].payload().size(), 2u * 320u);
    EXPECT_EQ(sample(sent_[k], 0), static_cast<int16_t>(1000 * (2 * k + 1)));
    EXPECT_EQ(sample(sent_[k], 160), static_cast<int16_t>(1000 * (2 * k + 2)));
    if (k > 0) {
      EXPECT_EQ(sent_[k].Timestamp() - sent_[k - 1].Timestamp(), 320u);
    }
  }

  EXPECT_EQ(hand(9000), 0u);  // waits
  send_->StopSend();
  ASSERT_EQ(0, send_->StartSend());
  EXPECT_EQ(hand(10000), 0u);
  EXPECT_EQ(hand(11000), 1u);
  ASSERT_EQ(sent_.size(), 5u);
  EXPECT_EQ(sample(sent_[4], 0), 10000);
  EXPECT_EQ(sample(sent_[4], 160), 11000);
}

TEST_F(VoiceChannelLoopTest, StopSendOnTheEncoderQueueItselfDoesNotWaitForIt) {
  UseCodec(96, AudioCodecFormat("L16", 16000, 1));
  ASSERT_EQ(0, send_->StartSend());
  rtc::Event stopped(false, false);
  encoder_queue_.Post([this, &stopped]() {
    send_->StopSend();
    stopped.Set();
  });
  ASSERT_TRUE(stopped.Wait(rtc::Event::kForever));
  EXPECT_FALSE(send_->Sending());
  // A channel that never started stops at once as well.
  VoiceChannel idle(&encoder_queue_, nullptr, nullptr, nullptr, nullptr, false);
  idle.StopSend();
  EXPECT_FALSE(idle.Sending());
}

TEST_F(VoiceChannelLoopTest, PacketsAreDroppedWhenNotPlayingOrOfAnUnknownPayloadType) {
  UseCodec(96, AudioCodecFormat("L16", 16000, 1));
  ASSERT_EQ(0, send_->StartSend());
  std::vector<int16_t> input;
  // Not playing: counted by the statistics, kept out of the jitter buffer.
  RunLoop(16000, 3, &input);
  EXPECT_EQ(3, receive_->GetRtcpStatistics().packets_received);
  NetworkStatistics network;
  receive_->GetNetworkStatistics(&network);
  EXPECT_EQ(0u, network.current_buffer_size_ms);

  // An unknown payload type counts nowhere.
  receive_->SetReceiveCodecs({{97, AudioCodecFormat("L16", 16000, 1)}});
  auto other = std::make_unique<VoiceChannel>(nullptr, nullptr, nullptr, nullptr, kSendSsrc, 200,
                                              false, false, CreateBuiltinAudioDecoderFactory(),
                                              absl::nullopt, true);
  other->SetReceiveCodecs({{97, AudioCodecFormat("L16", 16000, 1)}});
  other->StartPlaying();
  for (const RtpPacketReceived& packet : sent_) other->DeliverRtpPacket(packet);
  EXPECT_EQ(0, other->GetRtcpStatistics().packets_received);
  EXPECT_FALSE(other->GetSyncInfo().has_value());
}

TEST(VoiceChannelSetupTest, ConfigurationRefusalsAnswerWithoutChangingState) {
  rtc::TaskQueue queue("rtp_send_controller");
  VoiceChannel channel(&queue, nullptr, nullptr, nullptr, nullptr, false);
  RecordingTransport transport;
  channel.RegisterTransport(&transport);
  ASSERT_EQ(0, channel.SetLocalSsrc(1));
  EXPECT_FALSE(channel.SetSendEncoder(96, nullptr));
  EXPECT_EQ(-1, channel.SendTelephoneEvent(1, 100));  // not sending
  EXPECT_EQ(-1, channel.SetMinimumPlayoutDelay(10001));
  EXPECT_EQ(0, channel.SetMinimumPlayoutDelay(10000));
  ASSERT_EQ(0, channel.StartSend());
  EXPECT_EQ(-1, channel.SetLocalSsrc(2));
  EXPECT_EQ(1u, channel.GetRtpRtcp()->SSRC());
  channel.StopSend();
}

// Records what the channel tells its encoder; encodes nothing.
class NetworkWatchingEncoder : public AudioEncoder {
 public:
  int SampleRateHz() const override { return 16000; }
  size_t NumChannels() const override { return 1; }
  size_t BlocksInNextPacket() const override { return 1; }
  size_t MaxBlocksPerPacket() const override { return 1; }
  int TargetBitrate() const override { return 32000; }
  void ResetEncoder() override {}
  void OnUplinkPacketLoss(float fraction) override { losses->push_back(fraction); }
  void OnUplinkBandwidth(int target_bps, absl::optional<int64_t> /*bwe_period_ms*/) override {
    *bandwidth = target_bps;
  }

  std::vector<float>* losses = nullptr;
  int* bandwidth = nullptr;

 protected:
  AudioEncodeResult EncodeBody(uint32_t /*rtp_timestamp*/, rtc::ArrayView<const int16_t> /*audio*/,
                               rtc::Buffer* /*encoded*/) override {
    return AudioEncodeResult();
  }
};

TEST(ChannelRtcpObserverTest, ReportBlocksGiveTheEncoderAPacketWeightedLoss) {
  rtc::TaskQueue queue("rtp_send_controller");
  VoiceChannel channel(&queue, nullptr, nullptr, nullptr, nullptr, false);
  std::vector<float> losses;
  int bandwidth = 0;
  auto encoder = std::make_unique<NetworkWatchingEncoder>();
  encoder->losses = &losses;
  encoder->bandwidth = &bandwidth;
  ASSERT_TRUE(channel.SetSendEncoder(96, std::move(encoder)));
  ChannelRtcpObserver observer(&channel);

  auto block = [](uint32_t source, uint8_t fraction, uint32_t extended) {
    RtcpReportBlock b;
    b.sender_ssrc = 9;
    b.source_ssrc = source;
    b.fraction_lost = fraction;
    b.extended_highest_sequence_number = extended;
    return b;
  };
  // The first report of a source counts no packets: loss 0, still passed on.
  observer.OnReceivedRtcpReceiverReport({block(1, 200, 100), block(2, 200, 500)}, 10, 0);
  // 128 over 10 packets and 0 over 30: (1280 + 20) / 40 = 32.
  observer.OnReceivedRtcpReceiverReport({block(1, 128, 110), block(2, 0, 530)}, 10, 0);
  // No blocks: nothing reaches the encoder.
  observer.OnReceivedRtcpReceiverReport({}, 10, 0);
  ASSERT_EQ(2u, losses.size());
  EXPECT_FLOAT_EQ(0.0f, losses[0]);
  EXPECT_FLOAT_EQ(32.0f / 255.0f, losses[1]);

  channel.SetBitrate(24000, 1000);
  EXPECT_EQ(24000, bandwidth);
}

// Records the received packets of each feedback in the form it asks for.
class FeedbackTarget : public TransportFeedbackObserver {
 public:
  explicit FeedbackTarget(bool takes_view) : takes_view_(takes_view) {}
  void AddPacket(uint32_t /*ssrc*/, uint16_t /*sequence_number*/, size_t /*length*/,
                 const PacedPacketInfo& /*pacing_info*/) override {}
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override {
    ++decoded;
    for (const auto& packet : feedback.GetReceivedPackets()) {
      received.emplace_back(packet.sequence_number(), packet.delta_ticks());
    }
  }
  bool TakesTransportFeedbackView() const override { return takes_view_; }
  void OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback) override {
    ++views;
    feedback.ForEachReceivedPacket([this](uint16_t sequence, int16_t delta, uint8_t /*size*/) {
      received.emplace_back(sequence, delta);
    });
  }
  void OnQovixFeedbackMessage(const std::string& /*message*/) override {}

  int decoded = 0;
  int views = 0;
  std::vector<std::pair<uint16_t, int16_t>> received;

 private:
  const bool takes_view_;
};

TEST(VoiceChannelFeedbackTest, TheCongestionControllerGetsFeedbackInTheFormItTakes) {
  constexpr uint32_t kLocalSsrc = 1;
  rtcp::TransportFeedback feedback;
  feedback.SetSenderSsrc(77);
  feedback.SetMediaSsrc(kLocalSsrc);
  feedback.SetBase(65534, 1'024'000);
  // A loss, a sequence wrap, a negative and a two-byte delta.
  ASSERT_TRUE(feedback.AddReceivedPacket(65534, 1'024'000));
  ASSERT_TRUE(feedback.AddReceivedPacket(0, 1'029'000));
  ASSERT_TRUE(feedback.AddReceivedPacket(1, 1'028'000));
  ASSERT_TRUE(feedback.AddReceivedPacket(2, 1'224'000));
  const rtc::Buffer packet = feedback.Build();
  const std::vector<std::pair<uint16_t, int16_t>> expected = {
      {65534, 0}, {0, 20}, {1, -4}, {2, 784}};

  for (const bool takes_view : {true, false}) {
    SCOPED_TRACE(takes_view ? "view" : "decoded");
    rtc::TaskQueue queue("rtp_send_controller");
    VoiceChannel channel(&queue, nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_EQ(0, channel.SetLocalSsrc(kLocalSsrc));
    FeedbackTarget target(takes_view);
    // Nothing registered: the feedback goes nowhere.
    channel.DeliverRtcpPacket(packet.data(), packet.size());
    channel.RegisterSenderCongestionControl(nullptr, &target, nullptr, nullptr);
    channel.DeliverRtcpPacket(packet.data(), packet.size());
    EXPECT_EQ(takes_view ? 1 : 0, target.views);
    EXPECT_EQ(takes_view ? 0 : 1, target.decoded);
    EXPECT_EQ(expected, target.received);
    channel.ResetSenderCongestionControl();
    channel.DeliverRtcpPacket(packet.data(), packet.size());
    EXPECT_EQ(1, target.views + target.decoded);
  }
}

// Takes every RTP packet in place of the channel.
class CountingInterceptor : public RtpPacketInterceptor {
 public:
  void OnRtpPacket(const RtpPacketReceived& /*packet*/) override { ++count; }
  int count = 0;
};

TEST(VoiceChannelProxyTest, AnInterceptorKeepsRtpFromTheChannel) {
  VoiceChannelProxy proxy(std::make_unique<VoiceChannel>(
      nullptr, nullptr, nullptr, nullptr, kSendSsrc, 200, false, false,
      CreateBuiltinAudioDecoderFactory(), absl::nullopt, true));
  proxy.SetReceiveCodecs({{96, AudioCodecFormat("L16", 16000, 1)}});
  proxy.StartPlaying();
  RtpPacketReceived packet;
  packet.SetPayloadType(96);
  packet.SetSsrc(kSendSsrc);
  packet.SetSequenceNumber(1);
  packet.SetTimestamp(160);
  CountingInterceptor interceptor;
  proxy.SetRtpPacketInterceptor(&interceptor);
  proxy.DeliverRtpPacket(packet);
  EXPECT_EQ(1, interceptor.count);
  EXPECT_EQ(0, proxy.GetRtcpStatistics().packets_received);
  proxy.SetRtpPacketInterceptor(nullptr);
  proxy.DeliverRtpPacket(packet);
  EXPECT_EQ(1, interceptor.count);
  EXPECT_EQ(1, proxy.GetRtcpStatistics().packets_received);
}

}  // namespace
}  // namespace webrtc
