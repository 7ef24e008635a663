#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_PLAYBACK_MIXER_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_PLAYBACK_MIXER_H_

// A playback mixer for the audio engine tests: each mix is 10 ms of a sine
// tone at its own rate (`tone_hz` 0: silence) in the asked channel count (at
// most its own), with the 10 ms of every source added, pulled at its rate.
// `silent` makes it produce no frame at all. Source changes come from SDK
// workers and mixes from the playout thread, so both take a lock.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

class FakePlaybackMixer : public rtc::IPlaybackMixer {
 public:
  FakePlaybackMixer(int rate, size_t channels, double tone_hz, double amplitude)
      : rate_(rate), channels_(channels), tone_hz_(tone_hz), amplitude_(amplitude) {}

  bool addSource(rtc::IAudioMixerSource* source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.push_back(source);
    return true;
  }
  void removeSource(rtc::IAudioMixerSource* source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
  }
  void mix(size_t channels, webrtc::AudioFrame* frame) override {
    mixInto(channels, frame);
    mixed.notify();
  }

  size_t sources() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sources_.size();
  }
  uint64_t mixes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mixes_;
  }
  uint64_t sourcePulls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_pulls_;
  }

  std::atomic<bool> silent{false};
  // Notified after every mix.
  Notifier mixed;

 private:
  void mixInto(size_t channels, webrtc::AudioFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++mixes_;
    if (silent) return;
    const size_t out_channels = std::min(channels, channels_);
    const size_t per_channel = static_cast<size_t>(rate_) / 100;
    frame->samples_per_channel_ = per_channel;
    frame->sample_rate_hz_ = rate_;
    frame->num_channels_ = out_channels;
    int16_t* out = frame->WritableSamples();
    constexpr double kPi = 3.14159265358979323846;
    for (size_t i = 0; i < per_channel; ++i, ++position_) {
      const double value = amplitude_ * std::sin(2 * kPi * tone_hz_ * position_ / rate_);
      for (size_t c = 0; c < out_channels; ++c) {
        out[i * out_channels + c] = static_cast<int16_t>(std::lround(value));
      }
    }
    for (rtc::IAudioMixerSource* source : sources_) {
      webrtc::AudioFrame pulled;
      if (source->GetAudioFrameWithInfo(rate_, &pulled) != rtc::IAudioMixerSource::kNormal) {
        continue;
      }
      ++source_pulls_;
      if (pulled.num_channels_ != out_channels) continue;
      const int16_t* add = pulled.ReadSamples();
      const size_t total = std::min(per_channel, pulled.samples_per_channel_) * out_channels;
      for (size_t i = 0; i < total; ++i) {
        out[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, int{out[i]} + int{add[i]})));
      }
    }
  }

  std::mutex mutex_;
  const int rate_;
  const size_t channels_;
  const double tone_hz_;
  const double amplitude_;
  uint64_t position_ = 0;
  std::vector<rtc::IAudioMixerSource*> sources_;
  uint64_t mixes_ = 0;
  uint64_t source_pulls_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_PLAYBACK_MIXER_H_
