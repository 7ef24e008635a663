#ifndef TESTING_AUDIO_KEPT_AUDIO_SINK_H_
#define TESTING_AUDIO_KEPT_AUDIO_SINK_H_

// An application's audio sink for the track tests: keeps every sample it
// gets and the format of each frame. It lives on the test's stack, so its
// references only count.
//
//   KeptAudioSink sink;
//   track->addAudioSink(qovix_refptr<rtc::IAudioSinkBase>(&sink), wants);
//
// Frames arrive on the pushing thread; the accessors copy under the lock.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace testing {

class KeptAudioSink : public rtc::IAudioSinkBase {
 public:
  bool onAudioFrame(const rtc::AudioPcmFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rates_.push_back(frame.sampleRateHz);
    channels_.push_back(frame.numChannels);
    samples_.insert(samples_.end(), frame.data,
                    frame.data + frame.samplesPerChannel * frame.numChannels);
    return true;
  }
  void AddRef() const override { count_.fetch_add(1); }
  int Release() const override { return count_.fetch_sub(1) - 1; }

  size_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rates_.size();
  }
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  std::vector<int> rates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rates_;
  }
  std::vector<uint32_t> channels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
  }

 private:
  mutable std::atomic<int> count_{0};
  std::mutex mutex_;
  std::vector<int16_t> samples_;
  std::vector<int> rates_;
  std::vector<uint32_t> channels_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_KEPT_AUDIO_SINK_H_
