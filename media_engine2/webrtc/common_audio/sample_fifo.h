#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SAMPLE_FIFO_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SAMPLE_FIFO_H_

// A first-in first-out store of 16-bit samples that grows as needed, up to
// a limit set by its owner; past the limit the oldest samples make room and
// are counted. Two layouts: a ring that wraps around, or a linear array
// whose content is moved to its front before each append. One thread per
// object.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

class SampleFifo {
 public:
  enum class Layout { kLinear, kRing };

  SampleFifo(size_t capacity, Layout layout, size_t max_capacity = kUnbounded);

  // Appends `count` samples (none for 0), growing the storage when needed.
  void Push(const int16_t* samples, size_t count);
  // Takes the `count` oldest samples into `out`. With fewer held, `out`
  // gets `count` zeros, nothing is taken, and the answer is false.
  bool Pull(int16_t* out, size_t count);

  size_t size() const { return size_; }
  size_t capacity() const { return storage_.size(); }
  size_t max_capacity() const { return max_capacity_; }
  // Samples given up to stay within the maximum capacity.
  uint64_t dropped() const { return dropped_; }

  static constexpr size_t kUnbounded = SIZE_MAX;

 private:
  void Grow(size_t needed);
  void DropOldest(size_t count);

  std::vector<int16_t> storage_;
  size_t read_ = 0;  // ring: oldest sample; linear: offset of the oldest
  size_t size_ = 0;
  const bool ring_;
  const size_t max_capacity_;
  uint64_t dropped_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_SAMPLE_FIFO_H_
