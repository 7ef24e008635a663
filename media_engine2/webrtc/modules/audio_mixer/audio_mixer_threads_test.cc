#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"

namespace webrtc {
namespace {

class LevelSource : public AudioMixer::Source {
 public:
  explicit LevelSource(int16_t level) : level_(level) {}
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) override {
    const size_t n = static_cast<size_t>(sample_rate_hz / 100);
    std::vector<int16_t> samples(n, level_);
    frame->Fill(0, samples.data(), n, sample_rate_hz, AudioFrame::kNormalSpeech,
                AudioFrame::kVadActive, 1);
    calls.fetch_add(1);
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return level_; }
  int PreferredSampleRate() const override { return 16000; }
  std::atomic<int> calls{0};

 private:
  const int16_t level_;
};

// The playout thread mixes while the worker thread adds and removes sources:
// a source is never asked for audio once RemoveSource has returned.
TEST(AudioMixerThreadsTest, SourcesComeAndGoWhileMixing) {
  auto mixer = AudioMixerImpl::Create();
  LevelSource steady(100);
  ASSERT_TRUE(mixer->AddSource(&steady));
  std::atomic<bool> stop{false};
  std::atomic<int> bad_frames{0};
  std::thread playout([&] {
    AudioFrame frame;
    while (!stop.load()) {
      mixer->Mix(2, &frame);
      if (frame.sample_rate_hz_ != 16000 || frame.num_channels_ != 2) bad_frames.fetch_add(1);
    }
  });
  for (int round = 0; round < 300; ++round) {
    LevelSource passing(static_cast<int16_t>(200 + round));
    ASSERT_TRUE(mixer->AddSource(&passing));
    mixer->RemoveSource(&passing);
    const int calls_after_removal = passing.calls.load();
    // Wait until the playout thread has run at least one more round.
    const int target = steady.calls.load() + 2;
    while (steady.calls.load() < target) std::this_thread::yield();
    EXPECT_EQ(calls_after_removal, passing.calls.load());
  }
  stop.store(true);
  playout.join();
  EXPECT_EQ(0, bad_frames.load());
}

}  // namespace
}  // namespace webrtc
