#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_

// The jitter buffer's smoothed fill level in Q8 packets: an exponential
// filter whose forgetting factor follows the target level, corrected for the
// samples a time-stretch operation removed or added. Used under the jitter
// buffer's lock on the playout thread.

#include <cstddef>

namespace webrtc {

class BufferLevelFilter {
 public:
  BufferLevelFilter() = default;
  BufferLevelFilter(const BufferLevelFilter&) = delete;
  BufferLevelFilter& operator=(const BufferLevelFilter&) = delete;
  virtual ~BufferLevelFilter() = default;

  virtual void Reset();
  // `time_stretched_samples` is positive for samples removed (accelerate)
  // and negative for samples added (preemptive expand).
  virtual void Update(size_t buffer_size_packets, int time_stretched_samples,
                      size_t packet_len_samples);
  // Target in packets: a deeper buffer is filtered more slowly.
  virtual void SetTargetBufferLevel(int target_buffer_level);
  virtual int filtered_current_level() const { return filtered_current_level_; }

  int level_factor() const { return level_factor_; }

 private:
  int level_factor_ = 253;          // Q8
  int filtered_current_level_ = 0;  // Q8 packets
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_BUFFER_LEVEL_FILTER_H_
