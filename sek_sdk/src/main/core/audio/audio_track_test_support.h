#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_TEST_SUPPORT_H_

// What the audio track tests share: a named filter with a "preset"
// property, a PCM input that keeps what it takes, and a fixture that starts the runtime and
// installs a fake audio engine (removed again at the end).

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/audio_track_fakes/audio_track_fakes.h"

namespace qovix {
namespace rtc {
namespace test {

// Adds `offset` to every sample while enabled.
class PresetFilter : public IAudioFilter {
 public:
  PresetFilter(std::string name, int32_t preset, int16_t offset = 0)
      : name_(std::move(name)), preset_(preset), offset_(offset) {}
  void AddRef() const override { count_.fetch_add(1); }
  int Release() const override {
    if (count_.fetch_sub(1) == 1) {
      delete this;
      return 0;
    }
    return 1;
  }
  bool hasOneRef() const override { return count_.load() == 1; }
  bool adaptAudioFrame(const AudioPcmFrame& input, AudioPcmFrame& output) override {
    output = input;
    size_t total = size_t{input.samplesPerChannel} * input.numChannels;
    for (size_t i = 0; i < total; ++i)
      output.data[i] = static_cast<int16_t>(input.data[i] + offset_);
    return true;
  }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  int setProperty(const char*, const void*, int) override { return -1; }
  int getProperty(const char* key, void* value, int size) const override {
    if (std::strcmp(key, "preset") != 0 || size != sizeof(int32_t)) return -1;
    std::memcpy(value, &preset_, sizeof(preset_));
    return 0;
  }
  const char* getName() const override { return name_.c_str(); }

 private:
  ~PresetFilter() override = default;
  const std::string name_;
  const int32_t preset_;
  const int16_t offset_;
  std::atomic<bool> enabled_{true};
  mutable std::atomic<int> count_{0};
};

// An input that takes PCM, keeps it and answers `answer` (any thread).
class PcmNode : public IAudioPcmInput {
 public:
  explicit PcmNode(int answer = 0) : answer_(answer) {}
  ~PcmNode() override = default;
  PcmNode(const PcmNode&) = delete;
  PcmNode& operator=(const PcmNode&) = delete;
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pushed_.insert(pushed_.end(), samples, samples + samples_per_channel * channels);
    last_rate_ = sample_rate;
    last_channels_ = channels;
    return answer_;
  }
  std::vector<int16_t> pushed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushed_;
  }
  uint32_t lastRate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_rate_;
  }
  size_t lastChannels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_channels_;
  }

 private:
  const int answer_;
  std::mutex mutex_;
  std::vector<int16_t> pushed_;
  uint32_t last_rate_ = 0;
  size_t last_channels_ = 0;
};

class AudioTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    engine_ = std::make_shared<qovix::testing::FakeAudioTrackEngine>();
    setAudioTrackEngine(engine_);
  }
  void TearDown() override {
    setAudioTrackEngine(nullptr);
    commons::uninitUtilities();
  }
  qovix::testing::FakeTrackAudioState* state() { return engine_->state(); }

  std::shared_ptr<qovix::testing::FakeAudioTrackEngine> engine_;
};

}  // namespace test
}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_TRACK_TEST_SUPPORT_H_
