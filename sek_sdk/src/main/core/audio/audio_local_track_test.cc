// The local track base and its state log, the transmit-mixer provider and
// the local playback source.

#include "sek_sdk/src/main/core/audio/audio_local_track.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "sek_sdk/src/main/core/audio/local_playback_source.h"
#include "sek_sdk/src/main/core/audio/tx_mixer_frame_provider.h"

namespace qovix {
namespace rtc {
namespace {

using test::AudioTrackTest;
using test::PresetFilter;

// The base with a switch for the attached flag the variants own.
class BaseTrack : public LocalAudioTrackImpl {
 public:
  void setAttached(bool attached) { attached_.store(attached); }
};

qovix_refptr<BaseTrack> makeBase() { return new ::rtc::RefCountedObject<BaseTrack>(); }

std::vector<int32_t> states(TrackStateLog& log) {
  std::vector<int32_t> out;
  for (const TrackStateChange& change : log.takeChanges()) {
    EXPECT_EQ(change.error, 0);
    out.push_back(change.state);
  }
  return out;
}

TEST(TrackStateLogTest, TwoWritersAreDrainedInOrderWithoutRepeats) {
  TrackStateLog log;
  EXPECT_FALSE(log.setState(1, 0, 0));  // already 0
  constexpr int kPerWriter = 2000;
  std::atomic<int> done{0};
  auto writer = [&log, &done](int32_t a, int32_t b) {
    for (int i = 0; i < kPerWriter; ++i) log.setState(i, (i % 2) != 0 ? a : b, 0);
    done.fetch_add(1);
  };
  std::thread first(writer, 1, 2);
  std::thread second(writer, 3, 2);
  std::vector<TrackStateChange> drained;
  while (done.load() < 2) {
    for (const TrackStateChange& c : log.takeChanges()) drained.push_back(c);
  }
  first.join();
  second.join();
  for (const TrackStateChange& c : log.takeChanges()) drained.push_back(c);
  ASSERT_GE(drained.size(), 2u);
  // Every entry is a real change from the one before it, ending in the
  // state the log holds.
  for (size_t i = 1; i < drained.size(); ++i) {
    EXPECT_NE(drained[i].state, drained[i - 1].state) << i;
  }
  EXPECT_EQ(drained.back().state, log.state());
  EXPECT_TRUE(log.takeChanges().empty());
}

TEST_F(AudioTrackTest, EnableRecordsTheStateTable) {
  qovix_refptr<BaseTrack> track = makeBase();
  EXPECT_EQ(track->getState(), LOCAL_AUDIO_STREAM_STATE_STOPPED);
  track->setEnabled(true);
  track->setEnabled(true);  // already 1: nothing new
  EXPECT_EQ(states(track->stateLog()), (std::vector<int32_t>{1}));
  track->setAttached(true);
  track->setEnabled(true);
  std::vector<TrackStateChange> changes = track->stateLog().takeChanges();
  ASSERT_EQ(changes.size(), 1u);  // 1 -> 1 is no change; then 2
  EXPECT_EQ(changes[0].state, 2);
  track->setEnabled(true);  // in 2: 1 then 2 again, times not going back
  changes = track->stateLog().takeChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].state, 1);
  EXPECT_EQ(changes[1].state, 2);
  EXPECT_LE(changes[0].timeMs, changes[1].timeMs);
  EXPECT_EQ(track->getState(), LOCAL_AUDIO_STREAM_STATE_ENCODING);
  track->setEnabled(false);
  EXPECT_EQ(states(track->stateLog()), (std::vector<int32_t>{0}));
  EXPECT_FALSE(track->isEnabled());
}

TEST_F(AudioTrackTest, RecorderWithoutDeviceFailsWithErrorTwo) {
  qovix_refptr<LocalAudioTrackRecorderImpl> track =
      new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>();
  track->setEnabled(true);
  std::vector<TrackStateChange> changes = track->stateLog().takeChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].state, 1);
  EXPECT_EQ(changes[0].error, 0);
  EXPECT_EQ(changes[1].state, 3);
  EXPECT_EQ(changes[1].error, 2);
}

TEST_F(AudioTrackTest, FiltersChangeOnlyWhileDisabled) {
  qovix_refptr<BaseTrack> track = makeBase();
  qovix_refptr<IAudioFilter> reverb(new PresetFilter("reverb", 3));
  EXPECT_FALSE(track->addAudioFilter(nullptr, 0));
  EXPECT_TRUE(track->addAudioFilter(reverb, 0));
  EXPECT_FALSE(track->addAudioFilter(new PresetFilter("reverb", 1), 0));  // same name
  EXPECT_EQ(track->getAudioFilter("reverb"), reverb);
  EXPECT_EQ(track->getAudioFilter(""), nullptr);
  EXPECT_EQ(track->getAudioFilter(nullptr), nullptr);
  EXPECT_EQ(track->getAudioFilter("none"), nullptr);

  track->setEnabled(true);
  qovix_refptr<IAudioFilter> echo(new PresetFilter("echo", 0));
  EXPECT_FALSE(track->addAudioFilter(echo, 0));
  EXPECT_FALSE(track->removeAudioFilter(reverb, 0));
  EXPECT_EQ(track->getAudioFilter("echo"), nullptr);
  track->setEnabled(false);
  EXPECT_TRUE(track->addAudioFilter(echo, 0));
  EXPECT_TRUE(track->removeAudioFilter(echo, 0));
  EXPECT_FALSE(track->removeAudioFilter(echo, 0));

  track->detach(ILocalAudioTrackEx::UNPUBLISH);
  EXPECT_EQ(track->getAudioFilter("reverb"), nullptr);
  track->detach(ILocalAudioTrackEx::UNPUBLISH);
  EXPECT_EQ(track->getAudioFilter("reverb"), nullptr);
}

TEST_F(AudioTrackTest, StatisticsEffectComesFromTheActiveFilter) {
  struct Case {
    int32_t reverb;
    int32_t reshaper;
    bool enable_chain;
    int32_t effect;
  };
  const Case cases[] = {
      {3, 0, true, 3}, {0, 2, true, 2}, {5, 2, true, 5}, {3, 2, false, 0}, {0, 0, true, 0}};
  for (const Case& c : cases) {
    qovix_refptr<BaseTrack> track = makeBase();
    EXPECT_TRUE(track->addAudioFilter(new PresetFilter("reverb", c.reverb), 0));
    EXPECT_TRUE(track->addAudioFilter(new PresetFilter("voice_reshaper", c.reshaper), 0));
    if (c.enable_chain) track->setEnabled(true);
    LocalAudioTrackStatistics stats = track->getStatistics();
    EXPECT_EQ(stats.effect, c.effect) << c.reverb << " " << c.reshaper;
    EXPECT_EQ(stats.source_id, 0u);
    EXPECT_TRUE(stats.enabled);
  }
  qovix_refptr<BaseTrack> track = makeBase();
  track->attach(nullptr, nullptr, 77);
  EXPECT_EQ(track->getStatistics().source_id, 77u);
}

TEST_F(AudioTrackTest, BaseAnswersNotSupported) {
  qovix_refptr<BaseTrack> track = makeBase();
  int volume = 99;
  EXPECT_EQ(track->getPlayoutVolume(&volume), -4);
  EXPECT_EQ(volume, 0);
  volume = 99;
  EXPECT_EQ(track->getPublishVolume(&volume), -4);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(track->getPlayoutVolume(nullptr), -2);
  EXPECT_EQ(track->getPublishVolume(nullptr), -2);
  EXPECT_EQ(track->adjustPlayoutVolume(50), -4);
  EXPECT_EQ(track->adjustPublishVolume(50), -4);
  EXPECT_EQ(track->enableLocalPlayback(true), -4);
  EXPECT_EQ(track->enableEarMonitor(true, true), -4);
  EXPECT_FALSE(track->addAudioSink(nullptr, AudioSinkWants()));
}

// The last reference released on the major worker itself removes the track
// inline instead of waiting for its own thread.
TEST_F(AudioTrackTest, LastReleaseOnTheMajorWorkerRunsInline) {
  qovix_refptr<BaseTrack> track = makeBase();
  BaseTrack* raw = track.get();
  raw->AddRef();
  track = nullptr;
  int answer = runOnMajorWorker([raw] {
    raw->Release();
    return 5;
  });
  EXPECT_EQ(answer, 5);
}

// ---- TxMixerFrameProvider ----

std::vector<int16_t> tone(size_t count, int16_t value) {
  return std::vector<int16_t>(count, value);
}

TEST(TxMixerFrameProviderTest, PreBuffersFiveAndKeepsFifteen) {
  TxMixerFrameProvider provider;
  std::vector<int16_t> pcm = tone(160, 0);
  for (int i = 0; i < 4; ++i) {
    pcm[0] = static_cast<int16_t>(i);
    provider.deliverMixedFrame(pcm.data(), 160, 2, 1, 16000);
    EXPECT_EQ(provider.takeFrame(), nullptr) << i;  // pre-buffering
  }
  pcm[0] = 4;
  provider.deliverMixedFrame(pcm.data(), 160, 2, 1, 16000);
  for (int i = 0; i < 5; ++i) {
    webrtc::AudioFrame* frame = provider.takeFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->ReadSamples()[0], i);
    EXPECT_EQ(frame->sample_rate_hz_, 16000);
    provider.returnFrame(frame);
  }
  // Empty after the start: nothing, and no new pre-buffer.
  EXPECT_EQ(provider.takeFrame(), nullptr);
  provider.deliverMixedFrame(pcm.data(), 160, 2, 1, 16000);
  webrtc::AudioFrame* again = provider.takeFrame();
  ASSERT_NE(again, nullptr);
  provider.returnFrame(again);

  for (int i = 0; i < 16; ++i) {
    pcm[0] = static_cast<int16_t>(100 + i);
    provider.deliverMixedFrame(pcm.data(), 160, 2, 1, 16000);
  }
  EXPECT_EQ(provider.queued(), 15u);
  EXPECT_EQ(provider.droppedFrames(), 1u);
  webrtc::AudioFrame* oldest = provider.takeFrame();
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->ReadSamples()[0], 101);
  provider.returnFrame(oldest);
}

TEST(TxMixerFrameProviderTest, PoolReusesFramesAndRefusesOversizedOnes) {
  TxMixerFrameProvider provider;
  std::vector<int16_t> pcm = tone(960, 5);
  for (int i = 0; i < 5; ++i) provider.deliverMixedFrame(pcm.data(), 480, 4, 2, 48000);
  webrtc::AudioFrame* first = provider.takeFrame();
  ASSERT_NE(first, nullptr);
  provider.returnFrame(first);
  EXPECT_EQ(provider.pooled(), 1u);
  provider.deliverMixedFrame(pcm.data(), 480, 4, 2, 48000);
  EXPECT_EQ(provider.pooled(), 0u);  // the pooled frame was taken again

  // 1921 x 2 samples would overrun a frame: refused, nothing read.
  std::vector<int16_t> big = tone(2 * 1921, 1);
  size_t before = provider.queued();
  provider.deliverMixedFrame(big.data(), 1921, 4, 2, 48000);
  provider.deliverMixedFrame(nullptr, 10, 2, 1, 16000);
  provider.deliverMixedFrame(pcm.data(), 10, 0, 0, 16000);
  EXPECT_EQ(provider.queued(), before);
  EXPECT_EQ(provider.refusedFrames(), 3u);

  std::vector<webrtc::AudioFrame*> frames;
  for (int i = 0; i < 1005; ++i) frames.push_back(new webrtc::AudioFrame());
  for (webrtc::AudioFrame* frame : frames) provider.returnFrame(frame);
  EXPECT_EQ(provider.pooled(), TxMixerFrameProvider::kMaxPooledFrames);
}

TEST(TxMixerFrameProviderTest, FirstTakeAfterRegistrationReportsSending) {
  TxMixerFrameProvider provider;
  TrackStateLog log;
  provider.registerTrack(&log);
  EXPECT_EQ(provider.takeFrame(), nullptr);  // pre-buffering, but notified
  EXPECT_EQ(log.state(), 2);
  log.setState(0, 1, 0);
  EXPECT_EQ(provider.takeFrame(), nullptr);
  EXPECT_EQ(log.state(), 1);  // once per registration
  provider.unregisterTrack(&log);
}

// ---- LocalPlaybackSource ----

TEST(LocalPlaybackSourceTest, SixPlaceholdersThenPushedAudio) {
  LocalPlaybackSource source;
  EXPECT_EQ(source.PreferredSampleRate(), 48000);
  webrtc::AudioFrame in;
  std::vector<int16_t> pcm = tone(160, 1234);
  in.Fill(0, pcm.data(), 160, 16000, webrtc::AudioFrame::kNormalSpeech,
          webrtc::AudioFrame::kVadActive, 1);
  source.onFrame(in);
  EXPECT_EQ(source.PreferredSampleRate(), 16000);
  webrtc::AudioFrame out;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(source.GetAudioFrameWithInfo(16000, &out), IAudioMixerSource::kMuted) << i;
  }
  ASSERT_EQ(source.GetAudioFrameWithInfo(16000, &out), IAudioMixerSource::kNormal);
  EXPECT_EQ(out.samples_per_channel_, 160u);
  EXPECT_EQ(out.ReadSamples()[100], 1234);
  EXPECT_EQ(source.GetAudioFrameWithInfo(16000, &out), IAudioMixerSource::kMuted);  // empty
  EXPECT_EQ(source.counters().delivered, 1u);

  // Resampled to the mixer's rate.
  for (int i = 0; i < 3; ++i) source.onFrame(in);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(source.GetAudioFrameWithInfo(48000, &out), IAudioMixerSource::kNormal);
    EXPECT_EQ(out.sample_rate_hz_, 48000);
    EXPECT_EQ(out.samples_per_channel_, 480u);
  }
}

TEST(LocalPlaybackSourceTest, QueueCapAndDepth) {
  LocalPlaybackSource source;
  webrtc::AudioFrame in;
  std::vector<int16_t> pcm = tone(160, 0);
  for (int i = 0; i < 20; ++i) {
    pcm[0] = static_cast<int16_t>(i);
    in.Fill(0, pcm.data(), 160, 16000, webrtc::AudioFrame::kNormalSpeech,
            webrtc::AudioFrame::kVadActive, 1);
    source.onFrame(in);
  }
  EXPECT_EQ(source.queued(), 16u);
  webrtc::AudioFrame out;
  ASSERT_EQ(source.GetAudioFrameWithInfo(16000, &out), IAudioMixerSource::kNormal);
  EXPECT_EQ(out.ReadSamples()[0], 4);  // 6 placeholders and frames 0..3 dropped
  source.setDepth(1);
  EXPECT_EQ(source.queued(), 1u);
  LocalPlaybackSource monitor;
  monitor.setDepth(1);
  EXPECT_EQ(monitor.GetAudioFrameWithInfo(16000, &out), IAudioMixerSource::kMuted);
  EXPECT_EQ(monitor.GetAudioFrameWithInfo(16000, &out), IAudioMixerSource::kMuted);
  EXPECT_NE(LocalPlaybackSource().Ssrc(), LocalPlaybackSource().Ssrc());
  EXPECT_GT(monitor.Ssrc(), 0);
}

TEST(LocalPlaybackSourceTest, VolumeRoundsAndSaturates) {
  struct Case {
    float factor;
    int16_t in;
    int16_t out;
  };
  const Case cases[] = {{2.0f, 20000, 32767},   {2.0f, -20000, -32768}, {0.5f, 3, 2},
                        {0.5f, -3, -2},         {0.5f, 65, 33},         {4.0f, -8192, -32768},
                        {1.0f, -32768, -32768}, {0.0f, 1000, 0}};
  for (const Case& c : cases) {
    int16_t sample = c.in;
    LocalPlaybackSource::scaleSamples(&sample, 1, c.factor);
    EXPECT_EQ(sample, c.out) << c.factor << " x " << c.in;
  }
  LocalPlaybackSource source;
  source.setDepth(0);
  source.setVolume(2.0f);
  webrtc::AudioFrame in;
  std::vector<int16_t> pcm = tone(160, 20000);
  in.Fill(0, pcm.data(), 160, 16000, webrtc::AudioFrame::kNormalSpeech,
          webrtc::AudioFrame::kVadActive, 1);
  source.onFrame(in);
  webrtc::AudioFrame out;
  ASSERT_EQ(source.GetAudioFrameWithInfo(16000, &out), IAudioMixerSource::kNormal);
  EXPECT_EQ(out.ReadSamples()[0], 32767);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
