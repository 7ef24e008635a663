#include "sek_sdk/src/engine_adapter/audio/audio_mixer_wrappers.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_workers.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

// Runs tasks inline; the test fires the timer by hand and moves the clock.
class ManualWorker : public ITxMixerWorker {
 public:
  struct State {
    uint64_t now = 1000000;
    int timersMade = 0;
    int timersLive = 0;
    std::function<void()> tick;
  };
  class ManualTimer : public Timer {
   public:
    explicit ManualTimer(State* state) : state_(state) { ++state_->timersLive; }
    ~ManualTimer() override {
      --state_->timersLive;
      state_->tick = nullptr;
    }

   private:
    State* state_;
  };
  explicit ManualWorker(State* state) : state_(state) {}
  void runSync(const std::function<void()>& task) override { task(); }
  std::unique_ptr<Timer> startTimer(std::function<void()> tick, uint64_t interval_ms) override {
    EXPECT_EQ(interval_ms, 10u);
    ++state_->timersMade;
    state_->tick = std::move(tick);
    return std::unique_ptr<Timer>(new ManualTimer(state_));
  }
  uint64_t nowMs() override { return state_->now; }

 private:
  State* state_;
};

class FakeMixer : public IAudioMixer {
 public:
  struct State {
    std::vector<IAudioMixerSource*> sources;
    bool refuse = false;
    int mixes = 0;
    size_t lastChannels = 0;
  };
  explicit FakeMixer(State* state) : state_(state) {}
  bool addSource(IAudioMixerSource* source) override {
    if (state_->refuse) return false;
    state_->sources.push_back(source);
    return true;
  }
  void removeSource(IAudioMixerSource* source) override {
    for (auto it = state_->sources.begin(); it != state_->sources.end(); ++it) {
      if (*it == source) {
        state_->sources.erase(it);
        return;
      }
    }
  }
  void mix(size_t channels, webrtc::AudioFrame* frame) override {
    ++state_->mixes;
    state_->lastChannels = channels;
    std::vector<int16_t> samples(480 * channels, static_cast<int16_t>(state_->mixes));
    frame->Fill(0, samples.data(), 480, 48000, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadUnknown, channels);
  }

 private:
  State* state_;
};

class RecordingTransport : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t, int32_t, uint32_t mic_level, bool, uint32_t&) override {
    firstSamples.push_back(static_cast<const int16_t*>(samples)[0]);
    EXPECT_EQ(samples_per_channel, 480u);
    EXPECT_EQ(bytes_per_sample, 4u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(sample_rate, 48000u);
    EXPECT_EQ(mic_level, 100u);
    return 0;
  }
  int32_t NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t&, int64_t*,
                           int64_t*) override {
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  int SendChannelCount() const override { return 2; }
  int SendSampleRate() const override { return 48000; }
  std::vector<int16_t> firstSamples;
};

class NullSource : public IAudioMixerSource {
 public:
  AudioFrameInfo getAudioFrameWithInfo(int, webrtc::AudioFrame*) override { return kMuted; }
  uint32_t ssrc() const override { return 0; }
  int preferredSampleRate() const override { return 48000; }
};

struct TxFixture {
  TxFixture() {
    mixer.reset(new AudioMixerWrapper(std::unique_ptr<ITxMixerWorker>(new ManualWorker(&worker)),
                                      std::unique_ptr<IAudioMixer>(new FakeMixer(&inner)),
                                      nullptr));
    mixer->setTransport(&transport);
  }
  void tickAt(uint64_t offset_ms) {
    worker.now = start + offset_ms;
    ASSERT_TRUE(worker.tick);
    worker.tick();
  }
  ManualWorker::State worker;
  FakeMixer::State inner;
  RecordingTransport transport;
  uint64_t start = 1000000;
  std::unique_ptr<AudioMixerWrapper> mixer;
  NullSource sources[4];
};

TEST(AudioMixerWrapperTest, AtMostThreeSourcesAndOneTimer) {
  testing::LogCapture log;
  TxFixture f;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.mixer->addSource(&f.sources[i]));
  EXPECT_FALSE(f.mixer->addSource(&f.sources[3]));
  EXPECT_EQ(f.inner.sources.size(), 3u) << "the fourth never reaches the mixer";
  EXPECT_EQ(f.worker.timersMade, 1);
  AudioMixerInfo info = f.mixer->getMixerInfo();
  EXPECT_EQ(info.sources, 3);
  EXPECT_TRUE(info.sending);

  f.inner.refuse = true;
  f.mixer->removeSource(&f.sources[2]);
  EXPECT_FALSE(f.mixer->addSource(&f.sources[2]));
  EXPECT_EQ(f.mixer->getMixerInfo().sources, 2);
  f.mixer->removeSource(&f.sources[1]);
  EXPECT_EQ(f.worker.timersLive, 1);
  f.mixer->removeSource(&f.sources[0]);
  EXPECT_EQ(f.worker.timersLive, 0);
  EXPECT_FALSE(f.mixer->getMixerInfo().sending);
  EXPECT_EQ(log.count("[AMW]: Add too many audio source"), 1);
  EXPECT_EQ(log.count("[AMW]: Start audio sender timer"), 1);
  EXPECT_EQ(log.count("[AMW]: Remove all audio source, reset send timer"), 1);
}

TEST(AudioMixerWrapperTest, TicksFollowTheWallClockAndCatchUp) {
  TxFixture f;
  ASSERT_TRUE(f.mixer->addSource(&f.sources[0]));
  f.tickAt(0);
  EXPECT_EQ(f.transport.firstSamples.size(), 1u);
  f.tickAt(5);  // ahead of the clock: nothing
  EXPECT_EQ(f.transport.firstSamples.size(), 1u);
  f.tickAt(35);
  EXPECT_EQ(f.transport.firstSamples.size(), 4u);
  EXPECT_EQ(f.transport.firstSamples, (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(f.inner.lastChannels, 2u);

  // Removing the last source resets the schedule: the next first source
  // starts afresh instead of bursting the missed time.
  f.mixer->removeSource(&f.sources[0]);
  ASSERT_TRUE(f.mixer->addSource(&f.sources[0]));
  f.tickAt(500);
  EXPECT_EQ(f.transport.firstSamples.size(), 5u);
  f.tickAt(510);
  EXPECT_EQ(f.transport.firstSamples.size(), 6u);

  f.mixer->setTransport(nullptr);
  f.tickAt(900);
  EXPECT_EQ(f.transport.firstSamples.size(), 6u);
}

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

class FakeProcessor : public IAudioSendProcessor {
 public:
  webrtc::CallAudioSendStream* createSendStream(uint32_t ssrc, int payload_type, webrtc::Transport*,
                                                int profile, int mode) override {
    created.push_back({ssrc, payload_type, profile, mode});
    if (refuse) return nullptr;
    streams.emplace_back(new FakeSendStream(webrtc::AudioSendStream::Config(nullptr)));
    return streams.back().get();
  }
  void destroySendStream(webrtc::CallAudioSendStream* stream) override {
    destroyed.push_back(stream);
  }
  struct Made {
    uint32_t ssrc;
    int payloadType;
    int profile;
    int mode;
  };
  bool refuse = false;
  std::vector<Made> created;
  std::vector<std::unique_ptr<FakeSendStream>> streams;
  std::vector<webrtc::CallAudioSendStream*> destroyed;
};

class FakeStreamAccess : public IAudioSendStreamAccess {
 public:
  void start(webrtc::CallAudioSendStream* s) override { started.push_back(s); }
  void stop(webrtc::CallAudioSendStream* s) override { stopped.push_back(s); }
  int audioLevel(webrtc::CallAudioSendStream*) override { return level; }
  webrtc::AudioSendStream::Stats stats(webrtc::CallAudioSendStream*) override { return record; }
  int level = 0;
  webrtc::AudioSendStream::Stats record;
  std::vector<webrtc::CallAudioSendStream*> started;
  std::vector<webrtc::CallAudioSendStream*> stopped;
};

TEST(AudioMixerWrapperTest, AttachReplacesTheSendStreamAndDetachEndsIt) {
  testing::LogCapture log;
  ManualWorker::State worker;
  FakeMixer::State inner;
  auto access = std::make_shared<FakeStreamAccess>();
  AudioMixerWrapper mixer(std::unique_ptr<ITxMixerWorker>(new ManualWorker(&worker)),
                          std::unique_ptr<IAudioMixer>(new FakeMixer(&inner)), access);
  auto processor = std::make_shared<FakeProcessor>();
  int level = -7;
  AudioSendStatsRecord record;
  record.packetsSent = 99;
  mixer.getSendLevel(&level);
  EXPECT_EQ(level, -7) << "no stream, nothing written";
  EXPECT_FALSE(mixer.getSendStats(&record));
  EXPECT_EQ(record.packetsSent, 0) << "no stream, a zero record";

  mixer.setAudioEncoderConfiguration(3);
  mixer.attach(9, processor, nullptr, 3);
  ASSERT_EQ(processor->created.size(), 1u);
  EXPECT_EQ(processor->created[0].payloadType, payloadTypeForAudioProfile(3));
  EXPECT_EQ(processor->created[0].profile, 3);
  EXPECT_EQ(processor->created[0].mode, 3);
  EXPECT_GE(processor->created[0].ssrc, 1u);
  EXPECT_LE(processor->created[0].ssrc, 65535u);
  EXPECT_EQ(access->started.size(), 1u);
  AudioMixerInfo info = mixer.getMixerInfo();
  EXPECT_EQ(info.codecKey, 9);
  EXPECT_EQ(info.audioProfile, 3);
  EXPECT_EQ(info.localSsrc, processor->created[0].ssrc);

  // A new profile waits for the next attach.
  mixer.setAudioEncoderConfiguration(1);
  EXPECT_EQ(processor->created.size(), 1u);
  access->level = 40000;
  mixer.getSendLevel(&level);
  EXPECT_EQ(level, 255);
  access->record.packets_sent = 12;
  access->record.codec_name = std::string(200, 'x');
  ASSERT_TRUE(mixer.getSendStats(&record));
  EXPECT_EQ(record.packetsSent, 12);
  EXPECT_EQ(std::string(record.codecName), std::string(59, 'x'));

  mixer.attach(9, nullptr, nullptr, 0);  // no processor: the stream stays
  EXPECT_TRUE(processor->destroyed.empty());
  mixer.attach(9, processor, nullptr, 0);
  ASSERT_EQ(processor->created.size(), 2u);
  EXPECT_EQ(processor->created[1].payloadType, payloadTypeForAudioProfile(1));
  EXPECT_EQ(processor->destroyed.size(), 1u);

  processor->refuse = true;
  mixer.attach(9, processor, nullptr, 0);
  EXPECT_FALSE(mixer.getSendStats(&record));
  mixer.detach();
  EXPECT_EQ(processor->destroyed.size(), 2u);
  EXPECT_EQ(access->stopped.size(), 2u);
  EXPECT_EQ(log.count("[AMW]: stop send stream no audio processor available"), 1);
  EXPECT_EQ(log.count("[AMW]: attach no audio processor available"), 1);
  EXPECT_EQ(log.count("[AMW]: can not create send stream"), 1);
}

// On a real worker the timer is the worker's own: mixed frames keep coming
// until the last source goes.
class CountingTransport : public RecordingTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t delay, int32_t drift, uint32_t mic_level, bool key,
                                  uint32_t& new_level) override {
    RecordingTransport::RecordedDataIsAvailable(samples, samples_per_channel, bytes_per_sample,
                                                channels, sample_rate, delay, drift, mic_level, key,
                                                new_level);
    notifier.update([this] { ++frames; });
    return 0;
  }
  testing::Notifier notifier;
  int frames = 0;
};

TEST(AudioMixerWrapperTest, RunsItsTimerOnARealWorker) {
  std::shared_ptr<commons::BaseWorker> worker = testing::makeTestWorker("AudioSender");
  FakeMixer::State inner;
  CountingTransport transport;
  {
    AudioMixerWrapper mixer(makeTxMixerWorker(worker),
                            std::unique_ptr<IAudioMixer>(new FakeMixer(&inner)), nullptr);
    mixer.setTransport(&transport);
    NullSource source;
    ASSERT_TRUE(mixer.addSource(&source));
    EXPECT_TRUE(transport.notifier.waitUntil([&] { return transport.frames >= 3; }));
    mixer.removeSource(&source);
    EXPECT_FALSE(mixer.getMixerInfo().sending);
  }
  worker->stop();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
