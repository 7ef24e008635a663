// The PCM track: frames pushed through its sender reach its PCM input only
// while it is enabled, attached and given an input, in 16-bit samples (bytes per sample counted
// over all channels, as the sender counts them); a destroyed track is no longer a sink. Its
// volumes, sinks, filters and counters, over the fake audio engine.

#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "testing/audio/kept_audio_sink.h"

namespace qovix {
namespace rtc {
namespace {

using test::AudioTrackTest;
using test::PcmNode;

using PcmTrackTest = AudioTrackTest;

TEST_F(PcmTrackTest, FramesReachTheNodeOnlyWhileEnabledAndAttached) {
  qovix_refptr<AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  qovix_refptr<LocalAudioPcmTrack> track(new ::rtc::RefCountedObject<LocalAudioPcmTrack>(sender));
  auto node = std::make_shared<PcmNode>();
  std::vector<int16_t> stereo(480 * 2);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<int16_t>(i);

  struct Step {
    const char* what;
    bool enabled;
    bool attached;
    std::shared_ptr<IAudioPcmInput> input;
    size_t bytesPerSample;
    bool reaches;
  };
  const Step steps[] = {
      {"not enabled, not attached", false, false, nullptr, 4, false},
      {"enabled, not attached", true, false, nullptr, 4, false},
      {"enabled, attached without an input", true, true, nullptr, 4, false},
      {"enabled, attached with an input", true, true, node, 4, true},
      {"bytes of one channel only", true, true, node, 2, false},
      {"24-bit stereo", true, true, node, 6, false},
      {"disabled again", false, true, node, 4, false},
      {"enabled, then detached", true, false, nullptr, 4, false},
  };
  size_t expected = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    track->setEnabled(step.enabled);
    if (step.attached) {
      track->attach(nullptr, nullptr, 7);
      track->setPcmInput(step.input);
    } else {
      track->detach(ILocalAudioTrackEx::UNPUBLISH);
    }
    EXPECT_EQ(track->hasPcmInput(), step.input != nullptr);
    EXPECT_EQ(track->onAudioPcmData(stereo.data(), 0, 480, step.bytesPerSample, 2, 48000),
              step.reaches);
    if (step.reaches) expected += stereo.size();
    EXPECT_EQ(node->pushed().size(), expected);
  }
  // The sender's path leads to the same place.
  track->setEnabled(true);
  track->attach(nullptr, nullptr, 7);
  track->setPcmInput(node);
  ASSERT_EQ(sender->sendAudioPcmData(stereo.data(), 0, 480, 4, 2, 48000), 0);
  expected += stereo.size();
  const std::vector<int16_t> pushed = node->pushed();
  ASSERT_EQ(pushed.size(), expected);
  EXPECT_TRUE(std::equal(stereo.begin(), stereo.end(), pushed.end() - stereo.size()));
  EXPECT_EQ(node->lastRate(), 48000u);
  EXPECT_EQ(node->lastChannels(), 2u);

  // A node that refuses makes the push answer false.
  auto refusing = std::make_shared<PcmNode>(-1);
  track->setPcmInput(refusing);
  EXPECT_FALSE(track->onAudioPcmData(stereo.data(), 0, 480, 4, 2, 48000));
  EXPECT_EQ(refusing->pushed().size(), stereo.size());

  // Gone, the track is no longer a sink of its sender.
  track->detach(ILocalAudioTrackEx::TRACK_DESTROYED);
  track = nullptr;
  EXPECT_EQ(sender->sendAudioPcmData(stereo.data(), 0, 480, 4, 2, 48000), 0);
  EXPECT_EQ(refusing->pushed().size(), stereo.size());
}

using qovix::testing::KeptAudioSink;

TEST_F(PcmTrackTest, VolumesAreHeldToTheirRangeAndScaleWhatIsSent) {
  qovix_refptr<AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  qovix_refptr<LocalAudioPcmTrack> track(new ::rtc::RefCountedObject<LocalAudioPcmTrack>(sender));
  EXPECT_EQ(track->getPublishVolume(nullptr), -8);
  EXPECT_EQ(track->getPlayoutVolume(nullptr), -8);
  const struct {
    int given;
    int kept;
  } cases[] = {{150, 100}, {-1, 0}, {50, 50}};
  for (const auto& c : cases) {
    int publish = -5;
    int playout = -5;
    EXPECT_EQ(track->adjustPublishVolume(c.given), 0);
    EXPECT_EQ(track->adjustPlayoutVolume(c.given), 0);
    ASSERT_EQ(track->getPublishVolume(&publish), 0);
    ASSERT_EQ(track->getPlayoutVolume(&playout), 0);
    EXPECT_EQ(publish, c.kept);
    EXPECT_EQ(playout, c.kept);
  }
  // Half volume, then a filter that adds 3 to every sample: both apply to
  // what is sent, in that order (rounded half away from zero).
  auto node = std::make_shared<PcmNode>();
  track->setEnabled(false);
  ASSERT_TRUE(
      track->addAudioFilter(qovix_refptr<IAudioFilter>(new test::PresetFilter("plus", 0, 3)), 0));
  track->setEnabled(true);
  track->attach(nullptr, nullptr, 9);
  track->setPcmInput(node);
  const std::vector<int16_t> mono = {1000, -1000, 3, -3, 32767, 0};
  std::vector<int16_t> frame(160, 0);
  std::copy(mono.begin(), mono.end(), frame.begin());
  ASSERT_EQ(sender->sendAudioPcmData(frame.data(), 0, 160, 2, 1, 16000), 0);
  const std::vector<int16_t> sent = node->pushed();
  ASSERT_EQ(sent.size(), 160u);
  EXPECT_EQ(std::vector<int16_t>(sent.begin(), sent.begin() + 6),
            (std::vector<int16_t>{503, -497, 5, 1, 16387, 3}));
  track->detach(ILocalAudioTrackEx::UNPUBLISH);
}

TEST_F(PcmTrackTest, SinksGetFramesUnpublishedAndCountersFollowThePushes) {
  qovix_refptr<AudioPcmDataSenderImpl> sender(
      new ::rtc::RefCountedObject<AudioPcmDataSenderImpl>());
  qovix_refptr<LocalAudioPcmTrack> track(new ::rtc::RefCountedObject<LocalAudioPcmTrack>(sender));
  KeptAudioSink sink;
  qovix_refptr<IAudioSinkBase> ref(&sink);
  EXPECT_FALSE(track->addAudioSink(nullptr, AudioSinkWants()));
  EXPECT_FALSE(track->removeAudioSink(nullptr));
  AudioSinkWants wants;
  wants.samplesPerSec = 16000;
  wants.channels = 1;
  ASSERT_TRUE(track->addAudioSink(ref, wants));
  ASSERT_TRUE(track->addAudioSink(ref, wants));  // kept once
  // 15 ms of 48 kHz stereo per push: a frame every push but the odd one.
  std::vector<int16_t> stereo(720 * 2, 100);
  for (int push = 0; push < 4; ++push) {
    ASSERT_EQ(sender->sendAudioPcmData(stereo.data(), 0, 720, 4, 2, 48000), 0);
  }
  EXPECT_EQ(sink.samples().size(), 6u * 160);  // six 10 ms frames, once each
  for (int rate : sink.rates()) EXPECT_EQ(rate, 16000);
  LocalAudioTrackStatistics stats = track->getStatistics();
  EXPECT_EQ(stats.pushed_audio_frames, 6u);
  EXPECT_EQ(stats.sent_audio_frames, 0u);
  EXPECT_EQ(stats.dropped_audio_frames, 0u);

  // Published into an input that takes two frames, then one that refuses.
  auto node = std::make_shared<PcmNode>();
  track->setEnabled(true);
  track->attach(nullptr, nullptr, 42);
  track->setPcmInput(node);
  for (int push = 0; push < 2; ++push) {
    ASSERT_EQ(sender->sendAudioPcmData(stereo.data(), 0, 480, 4, 2, 48000), 0);
  }
  track->setPcmInput(std::make_shared<PcmNode>(-1));
  ASSERT_EQ(sender->sendAudioPcmData(stereo.data(), 0, 480, 4, 2, 48000), 0);
  stats = track->getStatistics();
  EXPECT_EQ(stats.source_id, 42u);
  EXPECT_EQ(stats.pushed_audio_frames, 9u);
  EXPECT_EQ(stats.sent_audio_frames, 2u);
  EXPECT_EQ(stats.dropped_audio_frames, 1u);
  EXPECT_EQ(stats.buffered_pcm_data_list_size, 0u);
  EXPECT_EQ(node->pushed().size(), 2u * 960);
  track->setMaxBufferedFrames(100);
  EXPECT_EQ(track->maxBufferedFrames(), 100);

  // Removed (and one never added), the sink gets nothing more.
  KeptAudioSink stranger;
  EXPECT_TRUE(track->removeAudioSink(qovix_refptr<IAudioSinkBase>(&stranger)));
  EXPECT_TRUE(track->removeAudioSink(ref));
  const size_t had = sink.samples().size();
  ASSERT_EQ(sender->sendAudioPcmData(stereo.data(), 0, 480, 4, 2, 48000), 0);
  EXPECT_EQ(sink.samples().size(), had);
  track->detach(ILocalAudioTrackEx::UNPUBLISH);
}

TEST_F(PcmTrackTest, LocalPlaybackNeedsAnEngineAndADevice) {
  qovix_refptr<LocalAudioPcmTrack> track(new ::rtc::RefCountedObject<LocalAudioPcmTrack>(nullptr));
  // The fake engine's state has no device: nothing plays, and that is no
  // error.
  EXPECT_EQ(track->enableLocalPlayback(true), 0);
  EXPECT_EQ(state()->local_playback_mixer_.sources(), 0u);
  EXPECT_EQ(track->enableLocalPlayback(false), 0);
  setAudioTrackEngine(nullptr);
  EXPECT_EQ(track->enableLocalPlayback(true), -1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
