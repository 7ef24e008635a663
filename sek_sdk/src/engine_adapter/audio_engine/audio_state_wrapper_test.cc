#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "testing/media_engine_fakes/fake_audio.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"
#include "testing/media_engine_fakes/fake_playback_mixer.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeAudioDeviceModule;
using testing::FakeAudioState;
using testing::FakePlaybackMixer;

// Keeps every transport it is given and, on the last one, whether the
// device still had a callback then.
class FakeTxSlot : public ITransmitTransportSlot {
 public:
  explicit FakeTxSlot(FakeAudioDeviceModule* device) : device_(device) {}
  void setTransport(webrtc::AudioTransport* transport) override {
    transports.push_back(transport);
    device_had_callback = device_->callback.load() != nullptr;
  }
  std::vector<webrtc::AudioTransport*> transports;
  bool device_had_callback = true;

 private:
  FakeAudioDeviceModule* const device_;
};

struct Parts {
  Parts() {
    device = ::rtc::scoped_refptr<FakeAudioDeviceModule>(
        new ::rtc::RefCountedObject<FakeAudioDeviceModule>());
    device->result = 0;
    state = ::rtc::scoped_refptr<FakeAudioState>(new ::rtc::RefCountedObject<FakeAudioState>());
    state->transport.play_sample = 300;
    mixer = std::make_shared<FakePlaybackMixer>(48000, 2, 0, 0);
    tx = std::make_shared<FakeTxSlot>(device.get());
    atw = std::make_shared<AudioTransportWrapper>(nullptr, nullptr);
    pipeline.audioDeviceModule = AudioDeviceModuleWrapper::create(device);
    pipeline.transportWrapper = atw;
    pipeline.playbackMixer = mixer;
    pipeline.txMixerTransport = tx;
    pipeline.preApmProcessor = std::make_shared<AudioFrameProcessor>("pre_apm_proc", nullptr);
    pipeline.preSendProcessor = std::make_shared<AudioFrameProcessor>("pre_send_proc", nullptr);
    pipeline.extraDeviceBuffer = std::make_shared<webrtc::AudioDeviceBuffer>();
  }
  AudioStateMaker maker() {
    ::rtc::scoped_refptr<FakeAudioState> made = state;
    return [made](const ::rtc::scoped_refptr<webrtc::AudioMixer>&,
                  const ::rtc::scoped_refptr<webrtc::AudioProcessing>&,
                  const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>&) {
      return ::rtc::scoped_refptr<webrtc::AudioState>(made);
    };
  }

  ::rtc::scoped_refptr<FakeAudioDeviceModule> device;
  ::rtc::scoped_refptr<FakeAudioState> state;
  std::shared_ptr<FakePlaybackMixer> mixer;
  std::shared_ptr<FakeTxSlot> tx;
  std::shared_ptr<AudioTransportWrapper> atw;
  AudioEnginePipeline pipeline;
};

TEST(AudioStateWrapperTest, WiresThePipelineAndUnwiresItBeforeReleasing) {
  Parts parts;
  auto core = AudioStateWrapper::create(parts.pipeline, parts.maker());
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(parts.device->callback.load(), parts.atw.get());
  EXPECT_EQ(parts.mixer->sources(), 1u);
  EXPECT_EQ(parts.tx->transports, (std::vector<webrtc::AudioTransport*>{&parts.state->transport}));
  EXPECT_EQ(core->transportWrapper(), parts.atw.get());
  EXPECT_EQ(core->recordedFrameProcessor(), parts.pipeline.preApmProcessor.get());
  EXPECT_EQ(core->captureProcessor(), parts.pipeline.preSendProcessor.get());
  EXPECT_EQ(core->audioDeviceModule(), parts.pipeline.audioDeviceModule.get());
  // The extra buffer plays straight from the engine's transport.
  parts.pipeline.extraDeviceBuffer->SetPlayoutSampleRate(16000);
  parts.pipeline.extraDeviceBuffer->SetPlayoutChannels(1);
  EXPECT_EQ(parts.pipeline.extraDeviceBuffer->RequestPlayoutData(160), 160);
  EXPECT_EQ(parts.state->transport.Last(), "NeedMorePlayData(160,1,16000)");

  // The remote audio of the engine's transport plays through the mixer.
  std::vector<int16_t> buffer(960);
  size_t written = 0;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  ASSERT_EQ(parts.atw->NeedMorePlayData(480, 4, 2, 48000, buffer.data(), written, &elapsed, &ntp),
            0);
  EXPECT_EQ(parts.mixer->sourcePulls(), 1u);
  EXPECT_EQ(buffer[0], 300);

  core->SetPlayout(true);
  core->SetRecording(false);
  EXPECT_EQ(parts.state->Count("SetPlayout"), 1);
  EXPECT_EQ(parts.state->Last(), "SetRecording(0)");

  parts.pipeline = AudioEnginePipeline();
  core = nullptr;
  EXPECT_EQ(parts.device->callback.load(), nullptr);
  EXPECT_EQ(parts.tx->transports.back(), nullptr);
  EXPECT_FALSE(parts.tx->device_had_callback);
  EXPECT_EQ(parts.mixer->sources(), 0u);
  // Only this test's references are left.
  EXPECT_TRUE(parts.atw.use_count() == 1);
}

// A remote stream: 10 ms of a constant at 48 kHz mono.
class ConstantSource : public webrtc::AudioMixer::Source {
 public:
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override {
    frame->sample_rate_hz_ = sample_rate_hz;
    frame->num_channels_ = 1;
    frame->samples_per_channel_ = static_cast<size_t>(sample_rate_hz / 100);
    int16_t* samples = frame->WritableSamples();
    for (size_t i = 0; i < frame->samples_per_channel_; ++i) samples[i] = 1000;
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 1; }
  int PreferredSampleRate() const override { return 48000; }
};

// Over the media engine's real audio state: the state is made over the
// pipeline's receive mixer, whose remote stream the device then plays, and
// the engine's transport reports its resampling into the record and
// playout statistics until the core goes.
TEST(AudioStateWrapperTest, TheEnginesTransportPlaysTheReceiveMixerAndReportsItsResampling) {
  Parts parts;
  parts.pipeline.extraDeviceBuffer = nullptr;
  parts.pipeline.recordStatistic = new util::ResampleStatistic();
  parts.pipeline.playoutStatistic = new util::ResampleStatistic();
  parts.pipeline.receiveMixer = webrtc::AudioMixerImpl::Create();
  ConstantSource remote;
  ASSERT_TRUE(parts.pipeline.receiveMixer->AddSource(&remote));
  ::rtc::scoped_refptr<webrtc::AudioState> state;
  auto core = AudioStateWrapper::create(
      parts.pipeline, [&state](const ::rtc::scoped_refptr<webrtc::AudioMixer>& mixer,
                               const ::rtc::scoped_refptr<webrtc::AudioProcessing>& processing,
                               const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>& device) {
        webrtc::AudioState::Config config;
        config.audio_mixer = mixer;
        config.audio_processing = processing;
        config.audio_device_module = device;
        state = webrtc::AudioState::Create(config);
        return state;
      });
  ASSERT_NE(core, nullptr);
  ASSERT_NE(state, nullptr);

  // Played at 16 kHz mono, the engine's transport gives the remote stream,
  // brought down from 48 kHz.
  webrtc::AudioTransport* engine = core->engineAudioTransport();
  std::vector<int16_t> played(160);
  size_t written = 0;
  int64_t elapsed = 0;
  int64_t ntp = 0;
  ASSERT_EQ(engine->NeedMorePlayData(160, 2, 1, 16000, played.data(), written, &elapsed, &ntp), 0);
  EXPECT_EQ(written, 160u);
  EXPECT_NEAR(played[159], 1000, 100);  // the resampler ripples
  // 16 kHz recorded audio goes up to the send format (48 kHz until a send
  // stream asks for less).
  std::vector<int16_t> recorded(160, 500);
  uint32_t new_level = 0;
  ASSERT_EQ(
      engine->RecordedDataIsAvailable(recorded.data(), 160, 2, 1, 16000, 0, 0, 0, false, new_level),
      0);
  using Event = util::ResampleStatistic::Event;
  auto has = [](const std::vector<Event>& events, const std::string& name, int from, int to) {
    for (const Event& e : events) {
      if (e.name == name && e.source_rate_hz == from && e.target_rate_hz == to) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(parts.pipeline.playoutStatistic->events(), "at_playout", 48000, 16000));
  EXPECT_TRUE(has(parts.pipeline.recordStatistic->events(), "at_record", 16000, 48000));

  // Without the core the reporters are gone: the state, still held, reports
  // nowhere (and reaches no freed reporter).
  core = nullptr;
  parts.pipeline.recordStatistic->reset();
  state->audio_transport()->RecordedDataIsAvailable(recorded.data(), 160, 2, 1, 16000, 0, 0, 0,
                                                    false, new_level);
  EXPECT_EQ(parts.pipeline.recordStatistic->count(), 0);
  parts.pipeline.receiveMixer->RemoveSource(&remote);
}

TEST(AudioStateWrapperTest, WithoutAnAudioStateEveryOperationReportsIt) {
  testing::LogCapture log;
  Parts parts;
  auto core = AudioStateWrapper::create(parts.pipeline,
                                        [](const ::rtc::scoped_refptr<webrtc::AudioMixer>&,
                                           const ::rtc::scoped_refptr<webrtc::AudioProcessing>&,
                                           const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>&) {
                                          return ::rtc::scoped_refptr<webrtc::AudioState>();
                                        });
  ASSERT_NE(core, nullptr);
  webrtc::AudioState::InputStats stats = core->GetAudioInputStats();
  EXPECT_EQ(stats.audio_level, -1);
  EXPECT_EQ(stats.total_energy, 0);
  EXPECT_EQ(stats.total_duration, 0);
  core->SetPlayout(true);
  EXPECT_EQ(core->engineAudioTransport(), nullptr);
  // The device still gets the transport wrapper as its callback.
  EXPECT_EQ(parts.device->callback.load(), parts.atw.get());
  EXPECT_EQ(log.count("[audio] no audio_state!"), 3);

  AudioEnginePipeline incomplete;
  EXPECT_EQ(AudioStateWrapper::create(incomplete, parts.maker()), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
