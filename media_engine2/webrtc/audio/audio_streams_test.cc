#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/audio/audio_receive_stream_impl.h"
#include "media_engine2/webrtc/audio/audio_send_stream_impl.h"
#include "media_engine2/webrtc/audio/audio_state_impl.h"
#include "media_engine2/webrtc/audio/audio_streams_test_support.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "testing/audio/audio_peers.h"

namespace webrtc {
namespace {

using test::LoopbackTransport;
using test::QueueOnlyTransportController;
using test::RecordingAllocator;

constexpr uint32_t kSsrc = 0x5555;
constexpr int kPayloadType = 111;
constexpr int kRateHz = 16000;
constexpr int kTransportSequenceNumberId = 3;
constexpr double kPi = 3.14159265358979323846;

// What the stream tells its encoder about uplink loss.
struct LossRecord {
  rtc::Mutex lock;
  std::vector<float> recoverable;  // guarded by lock
};

// A 16 kHz mono encoder that sends nothing and keeps the losses it is told.
class LossRecordingEncoder : public AudioEncoder {
 public:
  explicit LossRecordingEncoder(LossRecord* record) : record_(record) {}
  int SampleRateHz() const override { return kRateHz; }
  size_t NumChannels() const override { return 1; }
  size_t BlocksInNextPacket() const override { return 1; }
  size_t MaxBlocksPerPacket() const override { return 1; }
  int TargetBitrate() const override { return 32000; }
  void ResetEncoder() override {}
  void OnUplinkRecoverablePacketLoss(float fraction) override {
    rtc::ScopedMutexLock lock(&record_->lock);
    record_->recoverable.push_back(fraction);
  }

 protected:
  AudioEncodeResult EncodeBody(uint32_t /*rtp_timestamp*/, rtc::ArrayView<const int16_t> /*audio*/,
                               rtc::Buffer* /*encoded*/) override {
    return AudioEncodeResult();
  }

 private:
  LossRecord* const record_;
};

class LossRecordingEncoderFactory : public AudioEncoderFactory {
 public:
  explicit LossRecordingEncoderFactory(LossRecord* record) : record_(record) {}
  std::vector<AudioCodecSpec> GetSupportedEncoders() override { return {}; }
  absl::optional<AudioCodecInfoRecord> QueryAudioEncoder(const AudioCodecFormat&) override {
    return absl::nullopt;
  }
  std::unique_ptr<AudioEncoder> MakeAudioEncoder(int, const AudioCodecFormat&,
                                                 absl::optional<AudioCodecPairId>) override {
    return std::make_unique<LossRecordingEncoder>(record_);
  }

 private:
  LossRecord* const record_;
};

class AudioStreamsTest : public ::testing::Test {
 protected:
  AudioStreamsTest() {
    AudioState::Config config;
    config.audio_mixer = AudioMixerImpl::Create();
    audio_state_ = AudioState::Create(config);
  }

  AudioSendStream::Config SendConfig() {
    AudioSendStream::Config config(&transport_);
    config.rtp.ssrc = kSsrc;
    config.rtp.c_name = "voice";
    config.rtp.extensions.emplace_back(
        "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01",
        kTransportSequenceNumberId);
    config.min_bitrate_bps = 6000;
    config.max_bitrate_bps = 64000;
    config.send_codec_spec =
        AudioSendStream::Config::SendCodecSpec(kPayloadType, {"opus", kRateHz, 1});
    config.encoder_factory = CreateBuiltinAudioEncoderFactory();
    config.use_pacer = false;
    return config;
  }

  AudioReceiveStream::Config ReceiveConfig() {
    AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = kSsrc;
    config.rtp.local_ssrc = kSsrc + 1;
    config.decoder_map = {{kPayloadType, {"opus", kRateHz, 1}}};
    config.decoder_factory = CreateBuiltinAudioDecoderFactory();
    return config;
  }

  std::unique_ptr<internal::AudioSendStream> MakeSendStream(const AudioSendStream::Config& config,
                                                            TimeInterval* call_lifetime = nullptr) {
    return std::make_unique<internal::AudioSendStream>(config, audio_state_, nullptr, &controller_,
                                                       &allocator_, nullptr, nullptr, absl::nullopt,
                                                       call_lifetime);
  }

  // `frames` 10 ms frames of a tone through the capture side.
  void Capture(int frames) {
    AudioTransport* device_side = audio_state_->audio_transport();
    for (int frame = 0; frame < frames; ++frame) {
      std::vector<int16_t> capture(kRateHz / 100);
      for (size_t i = 0; i < capture.size(); ++i) {
        capture[i] = static_cast<int16_t>(6000.0 * std::sin(2 * kPi * 300.0 * i / kRateHz));
      }
      uint32_t new_volume = 0;
      ASSERT_EQ(0, device_side->RecordedDataIsAvailable(capture.data(), capture.size(), 2, 1,
                                                        kRateHz, 0, 0, 0, false, new_volume));
      controller_.Flush();
    }
  }

  internal::AudioState* state() { return static_cast<internal::AudioState*>(audio_state_.get()); }

  QueueOnlyTransportController controller_;
  RecordingAllocator allocator_;
  LoopbackTransport transport_;
  rtc::scoped_refptr<AudioState> audio_state_;
};

TEST_F(AudioStreamsTest, CaptureThroughSendStreamComesBackOutOfTheMixedPlayout) {
  auto send = MakeSendStream(SendConfig());
  internal::AudioReceiveStream receive(nullptr, nullptr, ReceiveConfig(), audio_state_, nullptr);
  transport_.receiver = &receive;
  send->Start();
  receive.Start();
  EXPECT_TRUE(controller_.alr_probing);

  std::vector<int16_t> input;
  std::vector<int16_t> output;
  test::RunToneThroughDevice(
      audio_state_->audio_transport(), kRateHz, 150, 300.0, [&] { controller_.Flush(); }, &input,
      &output);
  EXPECT_GT(transport_.packets.load(), 50);
  EXPECT_GT(qovix::testing::bestCorrelation(input, output, kRateHz / 5), 0.8);

  const AudioSendStream::Stats send_stats = send->GetStats();
  EXPECT_EQ(kSsrc, send_stats.local_ssrc);
  EXPECT_EQ("opus", send_stats.codec_name);
  EXPECT_EQ(kPayloadType, send_stats.codec_payload_type);
  EXPECT_EQ(transport_.packets.load(), send_stats.packets_sent);
  const AudioReceiveStream::Stats receive_stats = receive.GetStats();
  EXPECT_EQ(kSsrc, receive_stats.remote_ssrc);
  EXPECT_EQ(static_cast<uint32_t>(transport_.packets.load()), receive_stats.packets_rcvd);
  EXPECT_EQ(kPayloadType, receive_stats.codec_payload_type);
  EXPECT_EQ(kRateHz, receive_stats.codec_sample_rate_hz);
  EXPECT_GT(receive_stats.decoding_normal, 0);

  // Allocation while sending, none after.
  ASSERT_EQ(1u, allocator_.added().size());
  EXPECT_EQ(6000u, allocator_.added()[0].min_bitrate_bps);
  EXPECT_EQ(64000u, allocator_.added()[0].max_bitrate_bps);
  EXPECT_TRUE(allocator_.added()[0].has_packet_feedback);
  send->Stop();
  receive.Stop();
  EXPECT_EQ(1, allocator_.removed());
  transport_.receiver = nullptr;
}

TEST_F(AudioStreamsTest, AFecSettingChangeWidensTheAllocationFromInsideTheAllocatorCallback) {
  AudioSendStream::Config config = SendConfig();
  config.min_bitrate_bps = 10000;
  config.enable_audio_fec = true;
  auto send = MakeSendStream(config);
  send->Start();
  ASSERT_EQ(1u, allocator_.added().size());
  ASSERT_EQ(send.get(), static_cast<internal::AudioSendStream*>(allocator_.observer()));

  // Loss above 0.1 chooses groups of (2, 1): the range grows by the FEC
  // overhead: ((64000 + 8000) x 2 + 3200) / 1 = 147200.
  rtc::Event done(false, false);
  controller_.GetWorkerQueue()->Post([&]() {
    allocator_.observer()->OnBitrateUpdated(64000, 40, 50, 1000);
    done.Set();
  });
  ASSERT_TRUE(done.Wait(rtc::Event::kForever));
  ASSERT_EQ(2u, allocator_.added().size());
  EXPECT_EQ(21200u, allocator_.added()[1].min_bitrate_bps);
  EXPECT_EQ(147200u, allocator_.added()[1].max_bitrate_bps);
  EXPECT_EQ(10000, send->GetConfig().min_bitrate_bps);  // the stream keeps its own limits
  send->Stop();
}

TEST_F(AudioStreamsTest, StartAndStopOnTheWorkerQueueItselfFinishWithoutWaitingOnIt) {
  auto send = MakeSendStream(SendConfig());
  rtc::Event done(false, false);
  controller_.GetWorkerQueue()->Post([&]() {
    send->Start();
    send->Stop();
    done.Set();
  });
  ASSERT_TRUE(done.Wait(rtc::Event::kForever));
  EXPECT_EQ(1u, allocator_.added().size());
  EXPECT_EQ(1, allocator_.removed());
  EXPECT_FALSE(send->sending());
}

TEST_F(AudioStreamsTest, WithoutBitrateLimitsTheStreamNeverJoinsTheAllocation) {
  AudioSendStream::Config config = SendConfig();
  config.min_bitrate_bps = -1;
  config.max_bitrate_bps = -1;
  auto send = MakeSendStream(config);
  send->Start();
  EXPECT_TRUE(allocator_.added().empty());
  send->Stop();
  EXPECT_EQ(0, allocator_.removed());
}

TEST_F(AudioStreamsTest, TransportFeedbackOfItsOwnPacketsReachesTheEncoder) {
  LossRecord record;
  AudioSendStream::Config config = SendConfig();
  config.encoder_factory = new rtc::RefCountedObject<LossRecordingEncoderFactory>(&record);
  auto send = MakeSendStream(config);
  ASSERT_EQ(controller_.feedback_observer, send.get());

  // Packets of another SSRC are not ours to count.
  for (uint16_t i = 0; i < 60; ++i) send->OnPacketAdded(kSsrc + 1, i);
  std::vector<PacketFeedback> feedbacks;
  for (uint16_t i = 0; i < 60; ++i) {
    PacketFeedback feedback;
    feedback.sequence_number = i;
    feedback.arrival_time_ms = i % 2 == 0 ? PacketFeedback::kNotReceived : 100;
    feedbacks.push_back(feedback);
  }
  send->OnPacketFeedbackVector(feedbacks);
  {
    rtc::ScopedMutexLock lock(&record.lock);
    EXPECT_TRUE(record.recoverable.empty());
  }
  // Ours: every lost packet followed by a received one is recoverable.
  for (uint16_t i = 0; i < 60; ++i) send->OnPacketAdded(kSsrc, i);
  send->OnPacketFeedbackVector(feedbacks);
  {
    rtc::ScopedMutexLock lock(&record.lock);
    ASSERT_EQ(record.recoverable.size(), 1u);
    EXPECT_FLOAT_EQ(record.recoverable[0], 30.0f / 59);
  }
  send.reset();
  EXPECT_EQ(controller_.feedback_observer, nullptr);
}

TEST_F(AudioStreamsTest, TheSpanOfSentPacketsExtendsTheCallLifetimeWhenTheStreamGoes) {
  TimeInterval call_lifetime;
  auto send = MakeSendStream(SendConfig(), &call_lifetime);
  send->Start();
  EXPECT_TRUE(send->active_lifetime().Empty());
  Capture(10);
  ASSERT_GT(transport_.packets.load(), 0);
  const TimeInterval active = send->active_lifetime();
  ASSERT_FALSE(active.Empty());

  // A new transport gets the packets, and its packets still count.
  LoopbackTransport other;
  AudioSendStream::Config config = SendConfig();
  config.send_transport = &other;
  send->Reconfigure(config);
  const int sent_before = transport_.packets.load();
  Capture(10);
  EXPECT_GT(other.packets.load(), 0);
  EXPECT_EQ(transport_.packets.load(), sent_before);
  EXPECT_GE(*send->active_lifetime().last_ms(), *active.last_ms());
  const TimeInterval whole = send->active_lifetime();

  EXPECT_TRUE(call_lifetime.Empty());
  send.reset();
  ASSERT_FALSE(call_lifetime.Empty());
  EXPECT_EQ(*call_lifetime.first_ms(), *whole.first_ms());
  EXPECT_EQ(*call_lifetime.last_ms(), *whole.last_ms());
}

TEST_F(AudioStreamsTest, AReceiveStreamBeforeItsFirstPacket) {
  internal::AudioReceiveStream receive(nullptr, nullptr, ReceiveConfig(), audio_state_, nullptr);
  const AudioReceiveStream::Stats stats = receive.GetStats();
  EXPECT_EQ(kSsrc, stats.remote_ssrc);
  EXPECT_EQ(0u, stats.packets_rcvd);
  EXPECT_FALSE(stats.codec_payload_type.has_value());
  EXPECT_FALSE(receive.GetInfo().has_value());
  EXPECT_EQ(0u, receive.GetPlayoutTimestamp());
  EXPECT_EQ(static_cast<int>(kSsrc), receive.Ssrc());
  // Started it is a mixer source; stopped it is not.
  receive.Start();
  EXPECT_TRUE(receive.playing());
  receive.Stop();
  EXPECT_FALSE(receive.playing());
}

}  // namespace
}  // namespace webrtc
