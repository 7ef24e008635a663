// The player kit from its C entry point over files ffmpeg makes, one of
// each kind a user plays: every file opens, plays to its end, and the audio
// frame observers hear all of its decoded audio, at its rate and channel
// count, as the tone it holds.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/media_component/media_player_kit.h"
#include "testing/audio/segmental_snr.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

constexpr double kSeconds = 1.0;

class CompletionRecorder : public IMediaPlayerObserver {
 public:
  void onPlayerStateChanged(media::base::MEDIA_PLAYER_STATE state,
                            media::base::MEDIA_PLAYER_ERROR) override {
    notifier_.update([&] { states_.push_back(state); });
  }
  void onCompleted() override {
    notifier_.update([&] { completed_ = true; });
  }
  bool waitForState(media::base::MEDIA_PLAYER_STATE state) {
    return notifier_.waitUntil(
        [&] { return std::find(states_.begin(), states_.end(), state) != states_.end(); });
  }
  bool waitForCompletion() {
    return notifier_.waitUntil([&] { return completed_; });
  }

 private:
  testing::Notifier notifier_;
  std::vector<int> states_;
  bool completed_ = false;
};

// Keeps what the player hands its audio frame observers, mixed to mono.
class HeardAudio : public IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrame(AudioFrame& frame) override {
    const auto* samples = static_cast<const int16_t*>(frame.buffer);
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = frame.samplesPerSec;
    channels_ = frame.channels;
    bytes_per_sample_ = frame.bytesPerSample;
    for (int i = 0; i < frame.samplesPerChannel; ++i) {
      int sum = 0;
      for (int c = 0; c < frame.channels; ++c) sum += samples[i * frame.channels + c];
      mono_.push_back(static_cast<int16_t>(sum / std::max(1, frame.channels)));
    }
    return true;
  }
  bool onMixedAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(uid_t, AudioFrame&) override { return true; }

  std::vector<int16_t> mono() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mono_;
  }
  int rate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rate_;
  }
  int channels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
  }
  int bytesPerSample() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_per_sample_;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> mono_;
  int rate_ = 0;
  int channels_ = 0;
  int bytes_per_sample_ = 0;
};

struct Kind {
  const char* name;
  // ffmpeg's arguments after the inputs.
  const char* codecs;
  bool video;
  int rate;
  int channels;
};

// Names the case in test listings (by default gtest prints its bytes).
std::ostream& operator<<(std::ostream& out, const Kind& kind) { return out << kind.name; }

// One kind of file, played by a kit of its own.
class MediaPlayerKitFilesTest : public ::testing::TestWithParam<Kind> {};

const Kind kKinds[] = {
    {"tone.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", true, 48000, 2},
    {"tone.mkv", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libopus", true, 48000, 2},
    {"tone.webm", "-c:v libvpx -deadline realtime -c:a libvorbis", true, 44100, 2},
    {"tone.flv", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", true, 44100, 1},
    {"tone.mp3", "-c:a libmp3lame", false, 44100, 2},
    {"tone.wav", "-c:a pcm_s16le", false, 16000, 1},
    {"tone.m4a", "-c:a aac", false, 32000, 2},
    {"tone.ogg", "-c:a libvorbis", false, 48000, 1},
    {"tone.mov", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le", true, 8000, 1},
};

TEST_P(MediaPlayerKitFilesTest, TheFilePlaysItsWholeAudioToTheObservers) {
  const Kind& kind = GetParam();
  testing::ScopedTempDir folder("player_kit_files");
  ASSERT_EQ(setQovixSdkFolders(folder.path().c_str(), folder.path().c_str(), nullptr), 0);
  const std::string d = std::to_string(kSeconds);
  std::string inputs;
  if (kind.video) inputs = "-f lavfi -i testsrc2=s=160x120:r=15:d=" + d + " ";
  inputs += "-f lavfi -i sine=f=1000:r=" + std::to_string(kind.rate) + ":d=" + d;
  const std::string path =
      makeMediaFile(folder.path(), kind.name,
                    inputs + " -ac " + std::to_string(kind.channels) + " " + kind.codecs);
  ASSERT_FALSE(path.empty());

  IMediaPlayerKit* kit = createQovixMediaPlayerKit();
  ASSERT_EQ(kit->initialize(MediaPlayerKitContext()), 0);
  CompletionRecorder states;
  HeardAudio heard;
  ASSERT_EQ(kit->registerPlayerObserver(&states), 0);
  ASSERT_EQ(kit->registerAudioFrameObserver(&heard), 0);
  ASSERT_EQ(kit->open(path.c_str(), 0), 0);
  ASSERT_TRUE(states.waitForState(media::base::PLAYER_OPENED));
  ASSERT_EQ(kit->play(), 0);
  EXPECT_TRUE(states.waitForCompletion());
  kit->unregisterAudioFrameObserver(&heard);
  kit->unregisterPlayerObserver(&states);
  kit->release(true);

  const std::vector<int16_t> mono = heard.mono();
  EXPECT_EQ(heard.rate(), kind.rate);
  EXPECT_EQ(heard.channels(), kind.channels);
  EXPECT_EQ(heard.bytesPerSample(), 2);
  EXPECT_NEAR(static_cast<double>(mono.size()), kSeconds * kind.rate, 0.1 * kSeconds * kind.rate);
  EXPECT_GT(testing::goertzelShare(mono.data(), mono.size(), 1000, kind.rate), 0.9);
  platform::setContextProvider(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaPlayerKitFilesTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name = info.param.name;
                           return name.substr(name.find('.') + 1);
                         });

}  // namespace
}  // namespace rtc
}  // namespace qovix
