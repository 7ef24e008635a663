// The microphone track against recording fakes of the audio engine.

#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"

#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/audio/audio_track_makers.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "sek_sdk/src/main/core/service_track_makers.h"

namespace qovix {
namespace rtc {
namespace {

using test::AudioTrackTest;
using test::PresetFilter;

class CountingSink : public IAudioSinkBase {
 public:
  void AddRef() const override { count_.fetch_add(1); }
  int Release() const override {
    if (count_.fetch_sub(1) == 1) {
      delete this;
      return 0;
    }
    return 1;
  }
  bool onAudioFrame(const AudioPcmFrame& frame) override {
    last_rate_ = frame.sampleRateHz;
    last_channels_ = frame.numChannels;
    ++frames_;
    return true;
  }
  int frames_ = 0;
  int last_rate_ = 0;
  uint32_t last_channels_ = 0;

 private:
  mutable std::atomic<int> count_{0};
};

using Recorder = qovix_refptr<LocalAudioTrackRecorderImpl>;
Recorder makeRecorder() { return new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>(); }

TEST_F(AudioTrackTest, RecorderInstallsItsCaptureProcessorForItsLife) {
  {
    Recorder track = makeRecorder();
    EXPECT_EQ(state()->transport_.captureProcessor(), &state()->capture_processor_);
    EXPECT_EQ(state()->capture_processor_.option(), 1);
    EXPECT_NE(state()->capture_processor_.target(), nullptr);
  }
  EXPECT_EQ(state()->transport_.captureProcessor(), nullptr);
  EXPECT_EQ(state()->capture_processor_.target(), nullptr);
  EXPECT_EQ(state()->capture_processor_.option(), 0);
}

// The two options as a table over what the track is doing.
TEST_F(AudioTrackTest, OptionsFollowAttachmentSinksPlaybackAndMonitoring) {
  struct Case {
    bool attach;
    bool sink;
    bool playback;
    bool monitor;
    bool published;
    bool record_only;
  };
  const Case cases[] = {
      {false, false, false, false, false, false}, {true, false, false, false, true, false},
      {false, true, false, false, false, true},   {false, false, true, false, false, true},
      {false, false, false, true, false, true},   {true, true, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.attach << c.sink << c.playback << c.monitor);
    Recorder track = makeRecorder();
    qovix_refptr<CountingSink> sink(new CountingSink());
    if (c.attach) track->attach(nullptr, nullptr, 9);
    if (c.sink) {
      EXPECT_TRUE(track->addAudioSink(sink, AudioSinkWants{16000, 1}));
    }
    if (c.playback) {
      EXPECT_EQ(track->enableLocalPlayback(true), 0);
    }
    if (c.monitor) {
      EXPECT_EQ(track->enableEarMonitor(true, true), 0);
    }
    // A change nobody makes leaves the options unset.
    track->enableLocalPlayback(c.playback);
    EXPECT_EQ(engine_->options()->hasPublishedStream().value_or(false), c.published);
    EXPECT_EQ(engine_->options()->recordButNotPublish().value_or(false), c.record_only);
    if (c.attach || c.sink || c.playback || c.monitor) {
      EXPECT_EQ(engine_->options()->lastLayer(), 4);
    }
    track->detach(ILocalAudioTrackEx::UNPUBLISH);
    track->removeAudioSink(sink);
    track->enableLocalPlayback(false);
    track->enableEarMonitor(false, true);
    EXPECT_FALSE(engine_->options()->hasPublishedStream().value_or(false));
    EXPECT_FALSE(engine_->options()->recordButNotPublish().value_or(false));
  }
}

TEST_F(AudioTrackTest, AttachConnectsTheTransmitMixerOnce) {
  Recorder track = makeRecorder();
  track->attach(nullptr, nullptr, 1);
  TxMixerFrameProvider* provider = track->frameProvider();
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(state()->transmit_mixer_.output(), provider);
  EXPECT_EQ(state()->capture_processor_.mixInputs(), std::vector<IAudioMixInput*>{provider});
  EXPECT_EQ(state()->transport_.captureUsers(), 1);
  EXPECT_EQ(state()->wrapper_.recordingCallback(), &state()->transport_);
  track->attach(nullptr, nullptr, 2);  // only the base registration again
  EXPECT_EQ(track->frameProvider(), provider);
  EXPECT_EQ(state()->transmit_mixer_.outputChanges(), 1u);
  EXPECT_EQ(track->getStatistics().source_id, 2u);

  // The first capture-side take after the attachment reports sending.
  track->setEnabled(true);
  track->stateLog().takeChanges();
  track->stateLog().setState(0, 1, 0);
  EXPECT_EQ(provider->takeFrame(), nullptr);
  EXPECT_EQ(track->getState(), LOCAL_AUDIO_STREAM_STATE_ENCODING);

  track->detach(ILocalAudioTrackEx::UNPUBLISH);
  EXPECT_EQ(track->frameProvider(), nullptr);
  EXPECT_EQ(state()->transmit_mixer_.output(), &state()->transport_);
  EXPECT_TRUE(state()->capture_processor_.mixInputs().empty());
  EXPECT_EQ(state()->transport_.captureUsers(), 0);
  EXPECT_EQ(state()->wrapper_.recordingCallback(), nullptr);
  track->detach(ILocalAudioTrackEx::UNPUBLISH);  // only logs
  EXPECT_EQ(state()->transmit_mixer_.outputChanges(), 2u);

  // A new attachment reports sending again on its first take.
  track->attach(nullptr, nullptr, 3);
  track->stateLog().setState(0, 1, 0);
  ASSERT_NE(track->frameProvider(), nullptr);
  track->frameProvider()->takeFrame();
  EXPECT_EQ(track->stateLog().state(), 2);
}

TEST_F(AudioTrackTest, WithoutAnEngineAttachAndPlaybackDoNothing) {
  Recorder track = makeRecorder();
  setAudioTrackEngine(nullptr);
  track->attach(nullptr, nullptr, 1);
  EXPECT_FALSE(track->attached());
  EXPECT_EQ(track->enableLocalPlayback(true), -1);
  setAudioTrackEngine(engine_);
}

TEST_F(AudioTrackTest, SinksMoveTheFilterChainToTheRecordedFrameProcessor) {
  Recorder track = makeRecorder();
  IAudioFilter* chain = state()->capture_processor_.target();
  ASSERT_NE(chain, nullptr);
  qovix_refptr<CountingSink> sink(new CountingSink());
  EXPECT_FALSE(track->addAudioSink(nullptr, AudioSinkWants()));
  EXPECT_TRUE(track->addAudioSink(sink, AudioSinkWants{48000, 2}));
  EXPECT_TRUE(track->addAudioSink(sink, AudioSinkWants{48000, 2}));  // one adapter
  EXPECT_EQ(state()->recorded_processor_.sinks(), 1u);
  EXPECT_EQ(state()->recorded_processor_.target(), chain);
  EXPECT_EQ(state()->capture_processor_.target(), nullptr);
  EXPECT_EQ(state()->wrapper_.recordedFrameProcessor(), &state()->recorded_processor_);
  EXPECT_EQ(state()->recorded_processor_.option(), 1);

  // A recorded 16 kHz mono frame reaches the sink as 48 kHz stereo.
  std::vector<int16_t> pcm(160, 1000);
  uint32_t level = 0;
  state()->wrapper_.RecordedDataIsAvailable(pcm.data(), 160, 2, 1, 16000, 0, 0, 0, false, level);
  EXPECT_EQ(sink->frames_, 1);
  EXPECT_EQ(sink->last_rate_, 48000);
  EXPECT_EQ(sink->last_channels_, 2u);

  EXPECT_TRUE(track->removeAudioSink(new CountingSink()));  // never added
  EXPECT_EQ(state()->recorded_processor_.sinks(), 1u);
  EXPECT_TRUE(track->removeAudioSink(sink));
  EXPECT_EQ(state()->recorded_processor_.sinks(), 0u);
  EXPECT_EQ(state()->recorded_processor_.target(), nullptr);
  EXPECT_EQ(state()->capture_processor_.target(), chain);
  EXPECT_EQ(state()->wrapper_.recordedFrameProcessor(), nullptr);
  EXPECT_EQ(state()->recorded_processor_.option(), 0);
}

TEST_F(AudioTrackTest, LocalPlaybackAndEarMonitoringExcludeEachOther) {
  Recorder track = makeRecorder();
  ASSERT_EQ(track->enableLocalPlayback(true), 0);
  LocalPlaybackSource* playback = track->playbackSource();
  ASSERT_NE(playback, nullptr);
  EXPECT_EQ(state()->local_playback_mixer_.sources(), 1u);
  EXPECT_EQ(state()->capture_processor_.sinkRegistrations(playback), 1u);
  EXPECT_EQ(state()->wrapper_.localPlaybackUsers(), 1);
  EXPECT_EQ(state()->transport_.captureUsers(), 1);

  ASSERT_EQ(track->enableEarMonitor(true, true), 0);
  EXPECT_EQ(state()->local_playback_mixer_.sources(), 0u);
  EXPECT_EQ(state()->wrapper_.localPlaybackUsers(), 0);
  EXPECT_EQ(state()->transport_.captureUsers(), 0);
  ASSERT_NE(track->playbackSource(), nullptr);
  EXPECT_EQ(track->playbackSource()->queued(), 1u);  // depth 1
  EXPECT_EQ(state()->ear_monitor_mixer_.sources(), 1u);
  EXPECT_EQ(state()->capture_processor_.target(), nullptr);
  EXPECT_NE(state()->recorded_processor_.target(), nullptr);

  ASSERT_EQ(track->enableLocalPlayback(true), 0);
  EXPECT_EQ(state()->ear_monitor_mixer_.sources(), 0u);
  EXPECT_EQ(state()->local_playback_mixer_.sources(), 1u);
  EXPECT_NE(state()->capture_processor_.target(), nullptr);
  EXPECT_EQ(state()->wrapper_.recordedFrameProcessor(), nullptr);
  EXPECT_EQ(track->enableLocalPlayback(true), 0);  // no change
  EXPECT_EQ(state()->wrapper_.localPlaybackStarts(), 2);
}

TEST_F(AudioTrackTest, VolumesAreLimited) {
  Recorder track = makeRecorder();
  struct Case {
    int set;
    int read;
  };
  for (const Case& c : {Case{-5, 0}, Case{1000, 400}, Case{150, 150}}) {
    EXPECT_EQ(track->adjustPlayoutVolume(c.set), 0);
    int volume = -1;
    EXPECT_EQ(track->getPlayoutVolume(&volume), 0);
    EXPECT_EQ(volume, c.read) << c.set;
  }
  ASSERT_EQ(track->enableLocalPlayback(true), 0);
  EXPECT_EQ(track->playbackSource()->volume(), 1.5f);
  track->adjustPlayoutVolume(50);
  EXPECT_EQ(track->playbackSource()->volume(), 0.5f);

  for (const Case& c : {Case{250, 250}, Case{500, 400}, Case{-1, 0}}) {
    EXPECT_EQ(track->adjustPublishVolume(c.set), 0);
    int volume = -1;
    EXPECT_EQ(track->getPublishVolume(&volume), 0);
    EXPECT_EQ(volume, c.read) << c.set;
  }
  EXPECT_EQ(track->getPlayoutVolume(nullptr), -2);
  EXPECT_EQ(track->getPublishVolume(nullptr), -2);
  state()->wrapper_.setHasApm(false);
  EXPECT_EQ(track->adjustPublishVolume(100), -1);
  int volume = 0;
  EXPECT_EQ(track->getPublishVolume(&volume), -1);
}

TEST_F(AudioTrackTest, DestructionUndoesEverything) {
  {
    Recorder track = makeRecorder();
    track->attach(nullptr, nullptr, 1);
    track->enableLocalPlayback(true);
    track->addAudioSink(new CountingSink(), AudioSinkWants{16000, 1});
  }
  EXPECT_EQ(state()->transport_.captureUsers(), 0);
  EXPECT_EQ(state()->wrapper_.localPlaybackUsers(), 0);
  EXPECT_EQ(state()->local_playback_mixer_.sources(), 0u);
  EXPECT_EQ(state()->recorded_processor_.sinks(), 0u);
  EXPECT_EQ(state()->capture_processor_.sinks(), 0u);
  EXPECT_EQ(state()->transmit_mixer_.output(), &state()->transport_);
  EXPECT_EQ(state()->transport_.captureProcessor(), nullptr);
  EXPECT_FALSE(engine_->options()->recordButNotPublish().value_or(false));
}

TEST_F(AudioTrackTest, ServiceMakerMakesTheMicrophoneTrack) {
  installAudioTrackMakers();
  qovix_refptr<ILocalAudioTrack> track = serviceTrackMakers().recorderAudioTrack();
  ASSERT_NE(track, nullptr);
  EXPECT_NE(dynamic_cast<LocalAudioTrackRecorderImpl*>(track.get()), nullptr);
  track = nullptr;
  setServiceTrackMakers({});
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
