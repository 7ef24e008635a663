#include "media_engine2/webrtc/audio/audio_transport_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"

namespace webrtc {
namespace {

class RecordingSender : public AudioSender {
 public:
  void SendAudioData(std::unique_ptr<AudioFrame> frame) override {
    frames.push_back(std::move(frame));
  }
  std::vector<std::unique_ptr<AudioFrame>> frames;
};

class ConstantSource : public AudioMixer::Source {
 public:
  ConstantSource(int16_t level, int preferred_rate) : level_(level), rate_(preferred_rate) {}
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) override {
    const size_t n = static_cast<size_t>(sample_rate_hz / 100);
    std::vector<int16_t> samples(n, level_);
    frame->Fill(0, samples.data(), n, sample_rate_hz, AudioFrame::kNormalSpeech,
                AudioFrame::kVadActive, 1);
    frame->elapsed_time_ms_ = 42;
    frame->ntp_time_ms_ = 4242;
    if (muted_) frame->SetMuted();
    return muted_ ? AudioFrameInfo::kMuted : AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return rate_; }
  bool muted_ = false;

 private:
  int16_t level_;
  int rate_;
};

class RateObserver : public SampleRateObserver {
 public:
  void OnSampleRateMismatch(int from, int to) override { mismatches.emplace_back(from, to); }
  std::vector<std::pair<int, int>> mismatches;
};

// Delivers 10 ms of a constant level from a device at `rate` Hz.
int32_t Capture(AudioTransportImpl* transport, int rate, size_t channels, int16_t level) {
  const size_t frames = static_cast<size_t>(rate / 100);
  std::vector<int16_t> samples(frames * channels, level);
  uint32_t new_level = 77;
  return transport->RecordedDataIsAvailable(samples.data(), frames, 2 * channels, channels,
                                            static_cast<uint32_t>(rate), 0, 0, 100, false,
                                            new_level);
}

TEST(AudioTransportImplTest, CaptureRunsAtTheSendRateCappedByTheDevice) {
  struct Case {
    int device_rate;
    size_t device_channels;
    int send_rate;
    size_t send_channels;
    int frame_rate;
    size_t frame_channels;
  };
  const Case cases[] = {
      {44100, 2, 48000, 2, 48000, 2}, {44100, 2, 16000, 1, 16000, 1}, {8000, 1, 48000, 2, 8000, 1},
      {48000, 1, 32000, 1, 32000, 1}, {22050, 2, 48000, 1, 32000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device_rate << " -> " << c.send_rate);
    auto mixer = AudioMixerImpl::Create();
    AudioTransportImpl transport(mixer.get(), nullptr);
    RateObserver observer;
    transport.SetCaptureRateObserver(&observer);
    RecordingSender sender;
    transport.UpdateSendingStreams({&sender}, c.send_rate, c.send_channels);
    EXPECT_EQ(c.send_rate, transport.SendSampleRate());
    EXPECT_EQ(static_cast<int>(c.send_channels), transport.SendChannelCount());
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(0, Capture(&transport, c.device_rate, c.device_channels, 1000));
    ASSERT_EQ(5u, sender.frames.size());
    const AudioFrame& last = *sender.frames.back();
    EXPECT_EQ(c.frame_rate, last.sample_rate_hz_);
    EXPECT_EQ(c.frame_channels, last.num_channels_);
    EXPECT_EQ(static_cast<size_t>(c.frame_rate / 100), last.samples_per_channel_);
    const size_t middle = last.samples_per_channel_ * last.num_channels_ / 2;
    EXPECT_NEAR(1000, last.ReadSamples()[middle], 5);
    if (c.device_rate != c.send_rate) {
      ASSERT_EQ(5u, observer.mismatches.size());
      EXPECT_EQ(std::make_pair(c.device_rate, c.send_rate), observer.mismatches[0]);
    } else {
      EXPECT_TRUE(observer.mismatches.empty());
    }
  }
}

TEST(AudioTransportImplTest, CaptureReachesEverySenderAndIsMeteredWithoutAny) {
  auto mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  ASSERT_EQ(0, Capture(&transport, 48000, 1, 16000));  // no senders: measured, dropped
  EXPECT_NEAR(0.01, transport.input_level().TotalDuration(), 1e-9);

  RecordingSender a, b, c;
  transport.UpdateSendingStreams({&a, &b, &c}, 48000, 1);
  ASSERT_EQ(0, Capture(&transport, 48000, 1, 500));
  for (RecordingSender* s : {&a, &b, &c}) {
    ASSERT_EQ(1u, s->frames.size());
    EXPECT_EQ(500, s->frames[0]->ReadSamples()[479]);
  }
  EXPECT_NE(a.frames[0].get(), b.frames[0].get());
  EXPECT_NEAR(0.02, transport.input_level().TotalDuration(), 1e-9);

  transport.UpdateSendingStreams({&b}, 48000, 1);
  ASSERT_EQ(0, Capture(&transport, 48000, 1, 500));
  EXPECT_EQ(1u, a.frames.size());
  EXPECT_EQ(2u, b.frames.size());
}

class ReplacingHook : public RecordedFrameHook, public RenderFrameHook {
 public:
  std::unique_ptr<AudioFrame> OnRecordedFrame(std::unique_ptr<AudioFrame> frame) override {
    ++recorded_calls;
    if (drop) return nullptr;
    std::vector<int16_t> samples(frame->samples_per_channel_ * frame->num_channels_, 7);
    frame->Fill(frame->timestamp_, samples.data(), frame->samples_per_channel_,
                frame->sample_rate_hz_, frame->speech_type_, frame->vad_activity_,
                frame->num_channels_);
    return frame;
  }
  std::unique_ptr<AudioFrame> OnRenderFrame(size_t channels,
                                            std::unique_ptr<AudioFrame> frame) override {
    render_channels = channels;
    render_saw_frame = frame != nullptr;
    if (!replace_render) return nullptr;
    auto out = std::make_unique<AudioFrame>();
    std::vector<int16_t> samples(480 * channels, -9);
    out->Fill(0, samples.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
              channels);
    return out;
  }
  int recorded_calls = 0;
  bool drop = false;
  bool replace_render = false;
  size_t render_channels = 0;
  bool render_saw_frame = false;
};

TEST(AudioTransportImplTest, RecordedFrameHookReplacesOrDropsTheFrame) {
  auto mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  RecordingSender sender;
  transport.UpdateSendingStreams({&sender}, 16000, 1);
  ReplacingHook hook;
  transport.SetRecordedFrameHook(&hook);
  ASSERT_EQ(0, Capture(&transport, 16000, 1, 3000));
  ASSERT_EQ(1u, sender.frames.size());
  EXPECT_EQ(7, sender.frames[0]->ReadSamples()[100]);
  hook.drop = true;
  ASSERT_EQ(0, Capture(&transport, 16000, 1, 3000));
  EXPECT_EQ(1u, sender.frames.size());
  EXPECT_EQ(2, hook.recorded_calls);
}

TEST(AudioTransportImplTest, PlayoutMixesResamplesAndHonoursTheRenderHook) {
  auto mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  ConstantSource source(2000, 16000);
  ASSERT_TRUE(mixer->AddSource(&source));
  RateObserver observer;
  transport.SetRenderRateObserver(&observer);

  struct Case {
    uint32_t device_rate;
    size_t channels;
  };
  for (const Case& c : {Case{16000, 1}, Case{44100, 2}, Case{48000, 1}}) {
    SCOPED_TRACE(c.device_rate);
    const size_t n = c.device_rate / 100;
    std::vector<int16_t> out(n * c.channels, 1);
    size_t written = 0;
    int64_t elapsed = 0, ntp = 0;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(0, transport.NeedMorePlayData(n, 2 * c.channels, c.channels, c.device_rate,
                                              out.data(), written, &elapsed, &ntp));
    }
    EXPECT_EQ(n * c.channels, written);
    EXPECT_EQ(42, elapsed);
    EXPECT_NEAR(2000, out[written / 2], 5);
  }
  EXPECT_EQ(std::make_pair(16000, 44100), observer.mismatches.front());
  EXPECT_EQ(10u, observer.mismatches.size());

  // A muted mix plays zeros without the resampler; the hook sees no frame.
  ReplacingHook hook;
  transport.SetRenderFrameHook(&hook);
  source.muted_ = true;
  std::vector<int16_t> out(960, 1);
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  ASSERT_EQ(0, transport.NeedMorePlayData(480, 4, 2, 48000, out.data(), written, &elapsed, &ntp));
  EXPECT_EQ(960u, written);
  EXPECT_EQ(std::vector<int16_t>(960, 0), out);
  EXPECT_EQ(2u, hook.render_channels);
  EXPECT_FALSE(hook.render_saw_frame);

  // A frame the hook returns is played instead of the mix.
  hook.replace_render = true;
  source.muted_ = false;
  ASSERT_EQ(0, transport.NeedMorePlayData(480, 4, 2, 48000, out.data(), written, &elapsed, &ntp));
  EXPECT_TRUE(hook.render_saw_frame);
  EXPECT_EQ(-9, out[500]);
}

TEST(AudioTransportImplTest, UnusableDeviceFormatsAreRefused) {
  auto mixer = AudioMixerImpl::Create();
  AudioTransportImpl transport(mixer.get(), nullptr);
  RecordingSender sender;
  transport.UpdateSendingStreams({&sender}, 48000, 2);
  std::vector<int16_t> big(8000, 0);
  uint32_t level = 0;
  EXPECT_EQ(-1, transport.RecordedDataIsAvailable(big.data(), 480, 6, 3, 48000, 0, 0, 0, false,
                                                  level));  // three channels
  EXPECT_EQ(-1, transport.RecordedDataIsAvailable(big.data(), 4000, 2, 1, 48000, 0, 0, 0, false,
                                                  level));  // over 3840 samples
  EXPECT_EQ(-1, transport.RecordedDataIsAvailable(big.data(), 480, 1, 1, 48000, 0, 0, 0, false,
                                                  level));  // 8-bit
  EXPECT_TRUE(sender.frames.empty());
  size_t written = 0;
  int64_t elapsed = 0, ntp = 0;
  // A buffer shorter than 10 ms at the device rate.
  EXPECT_EQ(-1, transport.NeedMorePlayData(100, 2, 1, 48000, big.data(), written, &elapsed, &ntp));
}

}  // namespace
}  // namespace webrtc
