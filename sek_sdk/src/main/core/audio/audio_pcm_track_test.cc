// The PCM track: frames pushed through its sender reach its PCM input only
// while it is enabled, attached and given an input, in 16-bit samples (bytes per sample counted
// over all channels, as the sender counts them); a destroyed track is no longer a sink.

#include "sek_sdk/src/main/core/audio/audio_pcm_track.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"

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

}  // namespace
}  // namespace rtc
}  // namespace qovix
