#ifndef TESTING_AUDIO_DEVICE_LOOPBACK_AUDIO_TRANSPORT_H_
#define TESTING_AUDIO_DEVICE_LOOPBACK_AUDIO_TRANSPORT_H_

// An AudioTransport for the audio device tests: what is recorded is kept,
// and is played back in order (zeros while nothing is queued), so a device
// that records and plays in one format loops its input to its output. It
// remembers the arguments of the last calls; any thread may call it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/api/audio_transport.h"

namespace qovix {
namespace testing {

class LoopbackAudioTransport : public webrtc::AudioTransport {
 public:
  struct RecordCall {
    size_t frames = 0;
    size_t bytes_per_frame = 0;
    size_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t total_delay_ms = 0;
  };
  struct PlayCall {
    size_t frames = 0;
    size_t bytes_per_frame = 0;
    size_t channels = 0;
    uint32_t sample_rate = 0;
  };

  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t total_delay_ms, int32_t, uint32_t, bool,
                                  uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int16_t* pcm = static_cast<const int16_t*>(samples);
    recorded_.insert(recorded_.end(), pcm, pcm + samples_per_channel * channels);
    if (loop_) queued_.insert(queued_.end(), pcm, pcm + samples_per_channel * channels);
    last_record_ = {samples_per_channel, bytes_per_sample, channels, sample_rate, total_delay_ms};
    ++record_calls_;
    return record_result_;
  }

  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate, void* audio_samples, size_t& samples_out, int64_t*,
                           int64_t*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int16_t* out = static_cast<int16_t*>(audio_samples);
    const size_t total = samples_per_channel * channels;
    for (size_t i = 0; i < total; ++i) {
      if (queued_.empty()) {
        out[i] = 0;
      } else {
        out[i] = queued_.front();
        queued_.pop_front();
      }
    }
    samples_out = total > short_by_ ? total - short_by_ : 0;
    last_play_ = {samples_per_channel, bytes_per_sample, channels, sample_rate};
    ++play_calls_;
    return play_result_;
  }

  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  int SendChannelCount() const override { return 1; }
  int SendSampleRate() const override { return 16000; }

  // Queues samples to be played.
  void queue(const std::vector<int16_t>& samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.insert(queued_.end(), samples.begin(), samples.end());
  }
  void setLoop(bool loop) {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = loop;
  }
  // NeedMorePlayData reports this many samples fewer than asked.
  void setShortBy(size_t samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    short_by_ = samples;
  }
  void setResults(int32_t record_result, int32_t play_result) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_result_ = record_result;
    play_result_ = play_result;
  }
  std::vector<int16_t> recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }
  RecordCall lastRecord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_record_;
  }
  PlayCall lastPlay() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_play_;
  }
  int recordCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_calls_;
  }
  int playCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return play_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> recorded_;
  std::deque<int16_t> queued_;
  bool loop_ = true;
  size_t short_by_ = 0;
  int32_t record_result_ = 0;
  int32_t play_result_ = 0;
  RecordCall last_record_;
  PlayCall last_play_;
  int record_calls_ = 0;
  int play_calls_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_DEVICE_LOOPBACK_AUDIO_TRANSPORT_H_
