#include "sek_sdk/src/engine_adapter/audio/audio_stream_builder.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "sek_sdk/src/engine_adapter/audio/track_bitrate_strategy.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"

namespace qovix {
namespace rtc {
namespace {

class FakeSendStream : public webrtc::CallAudioSendStream {
 public:
  explicit FakeSendStream(const webrtc::AudioSendStream::Config& config) : config_(config) {}
  bool DeliverRtcp(const uint8_t*, size_t) override { return true; }
  const webrtc::AudioSendStream::Config& config() const override { return config_; }
  void Stop() override {}
  webrtc::RtpState GetRtpState() const override { return webrtc::RtpState(); }
  void SetTransportOverhead(int) override {}

 private:
  const webrtc::AudioSendStream::Config config_;
};

class FakeReceiveStream : public webrtc::CallAudioReceiveStream {
 public:
  explicit FakeReceiveStream(const webrtc::AudioReceiveStream::Config& config) : config_(config) {}
  bool DeliverRtcp(const uint8_t*, size_t) override { return true; }
  const webrtc::AudioReceiveStream::Config& config() const override { return config_; }
  void AssociateSendStream(webrtc::CallAudioSendStream*) override {}

 private:
  const webrtc::AudioReceiveStream::Config config_;
};

// Owns what it creates, so a stream outlives its destruction by the builder
// only in the journal.
class FakeCall : public IAudioStreamCall {
 public:
  webrtc::CallAudioSendStream* createAudioSendStream(
      const webrtc::AudioSendStream::Config& config) override {
    if (refuse) return nullptr;
    send.emplace_back(new FakeSendStream(config));
    return send.back().get();
  }
  void destroyAudioSendStream(webrtc::CallAudioSendStream* stream) override {
    destroyed.push_back(stream);
  }
  webrtc::CallAudioReceiveStream* createAudioReceiveStream(
      const webrtc::AudioReceiveStream::Config& config) override {
    if (refuse) return nullptr;
    receive.emplace_back(new FakeReceiveStream(config));
    return receive.back().get();
  }
  void destroyAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) override {
    destroyed.push_back(stream);
  }
  bool refuse = false;
  std::vector<std::unique_ptr<FakeSendStream>> send;
  std::vector<std::unique_ptr<FakeReceiveStream>> receive;
  std::vector<const void*> destroyed;
};

class FakeStats : public IAudioStreamStatsRegistry {
 public:
  void registerAudioSendStream(webrtc::CallAudioSendStream* s) override { live.push_back(s); }
  void unregisterAudioSendStream(webrtc::CallAudioSendStream* s) override { gone.push_back(s); }
  void registerAudioReceiveStream(webrtc::CallAudioReceiveStream* s) override { live.push_back(s); }
  void unregisterAudioReceiveStream(webrtc::CallAudioReceiveStream* s) override {
    gone.push_back(s);
  }
  std::vector<const void*> live;
  std::vector<const void*> gone;
};

class NullTransport : public webrtc::Transport {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend&, const webrtc::PacketOptions&) override {
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

struct Fixture {
  Fixture() {
    core.encoderFactory = webrtc::CreateBuiltinAudioEncoderFactory();
    core.decoderFactory = webrtc::CreateBuiltinAudioDecoderFactory();
    builder.reset(new AudioStreamBuilder(core, call, &stats, [this] { return options; }));
  }
  AudioEngineCore core;
  std::shared_ptr<FakeCall> call = std::make_shared<FakeCall>();
  FakeStats stats;
  AudioOptions options;
  NullTransport transport;
  std::unique_ptr<AudioStreamBuilder> builder;
};

TEST(AudioStreamBuilderTest, SendStreamsFollowTheCodecTable) {
  Fixture f;
  struct Case {
    int payloadType;
    int profile;
    int mode;
    bool made;
  };
  for (const Case& c : {Case{122, 3, 0, true}, Case{85, 1, 3, true}, Case{122, 0, 1, true},
                        Case{99, 0, 0, false}}) {
    webrtc::CallAudioSendStream* stream =
        f.builder->createSendStream(4242, c.payloadType, &f.transport, c.profile, c.mode);
    ASSERT_EQ(stream != nullptr, c.made) << c.payloadType;
    if (!c.made) continue;
    const webrtc::AudioCodecFormat* entry = decoderSpecForPayloadType(c.payloadType, c.profile);
    const webrtc::AudioSendStream::Config& config = stream->config();
    ASSERT_TRUE(config.send_codec_spec.has_value());
    EXPECT_EQ(config.send_codec_spec->payload_type, c.payloadType);
    EXPECT_TRUE(config.send_codec_spec->format.Matches(*entry));
    EXPECT_EQ(config.send_codec_spec->format.num_channels, entry->num_channels);
    EXPECT_EQ(config.min_bitrate_bps, 10000);
    EXPECT_EQ(config.max_bitrate_bps, *entry->bitrate);
    EXPECT_EQ(config.track_id, kAudioTrackId);
    EXPECT_EQ(config.rtp.ssrc, 4242u);
    EXPECT_EQ(config.send_transport, &f.transport);
    EXPECT_EQ(config.encoder_factory, f.core.encoderFactory);
    EXPECT_EQ(config.use_pacer, c.mode != 3);
    EXPECT_EQ(config.enable_audio_fec, c.mode == 3);
    EXPECT_EQ(f.stats.live.back(), stream);
  }
  EXPECT_EQ(f.call->send.size(), 3u);
  EXPECT_EQ(f.stats.live.size(), 3u);
  f.call->refuse = true;
  EXPECT_EQ(f.builder->createSendStream(1, 122, &f.transport, 0, 0), nullptr);
  EXPECT_EQ(f.stats.live.size(), 3u) << "a refused stream is not registered";
}

TEST(AudioStreamBuilderTest, ReceiveStreamsTakeTheJitterBufferOptions) {
  Fixture f;
  webrtc::CallAudioReceiveStream* plain = f.builder->createReceiveStream(1, 2, "g", &f.transport);
  ASSERT_NE(plain, nullptr);
  const webrtc::AudioReceiveStream::Config defaults;
  EXPECT_EQ(plain->config().jitter_buffer_max_packets, defaults.jitter_buffer_max_packets);
  EXPECT_EQ(plain->config().rtp.local_ssrc, 1u);
  EXPECT_EQ(plain->config().rtp.remote_ssrc, 2u);
  EXPECT_EQ(plain->config().sync_group, "g");
  EXPECT_EQ(plain->config().rtcp_send_transport, &f.transport);
  EXPECT_EQ(plain->config().decoder_map.size(), codecFormatsByPayloadType().size());
  EXPECT_EQ(plain->config().decoder_factory, f.core.decoderFactory);

  f.options.neteq_jitter_buffer_max_packets = 100;
  f.options.neteq_jitter_buffer_fast_accelerate = true;
  f.options.neteq_target_level_optimization = true;
  webrtc::CallAudioReceiveStream* tuned = f.builder->createReceiveStream(1, 3, "g", nullptr);
  ASSERT_NE(tuned, nullptr);
  EXPECT_EQ(tuned->config().jitter_buffer_max_packets, 100);
  EXPECT_TRUE(tuned->config().jitter_buffer_fast_accelerate);
  EXPECT_TRUE(tuned->config().jitter_buffer_arrival_table_mode);
  EXPECT_EQ(f.stats.live.size(), 2u);

  f.builder->destroyReceiveStream(tuned);
  EXPECT_EQ(f.stats.gone, std::vector<const void*>{tuned});
  EXPECT_EQ(f.call->destroyed, std::vector<const void*>{tuned});
  f.builder->destroyReceiveStream(nullptr);
  EXPECT_EQ(f.call->destroyed.size(), 1u);
}

TEST(AudioStreamBuilderTest, NothingHappensOnceTheCallIsGone) {
  Fixture f;
  webrtc::CallAudioSendStream* stream = f.builder->createSendStream(7, 122, &f.transport, 0, 0);
  webrtc::CallAudioReceiveStream* receive = f.builder->createReceiveStream(7, 8, "g", nullptr);
  ASSERT_NE(stream, nullptr);
  std::weak_ptr<FakeCall> watch = f.call;
  std::shared_ptr<FakeCall> keep = std::move(f.call);
  f.builder->destroySendStream(stream);
  EXPECT_EQ(keep->destroyed.size(), 1u) << "while the call lives it is asked";
  stream = f.builder->createSendStream(9, 122, &f.transport, 0, 0);
  const size_t gone_before = f.stats.gone.size();
  keep.reset();
  ASSERT_TRUE(watch.expired());
  f.builder->destroySendStream(stream);
  f.builder->destroyReceiveStream(receive);
  EXPECT_EQ(f.stats.gone.size(), gone_before);
  EXPECT_EQ(f.builder->createSendStream(7, 122, &f.transport, 0, 0), nullptr);
  EXPECT_EQ(f.builder->createReceiveStream(7, 8, "g", nullptr), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
