#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_SAMPLE_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_SAMPLE_BUFFER_H_

// A growable array of 16-bit samples for the audio device's buffers: it grows
// to the larger of the need and 1.5 times its capacity and never shrinks, so
// a steady block size allocates once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace webrtc {

class SampleBuffer {
 public:
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  int16_t* data() { return data_.get(); }
  const int16_t* data() const { return data_.get(); }
  bool empty() const { return size_ == 0; }

  // Keeps the first min(size, n) samples; new samples are zero.
  void Resize(size_t n) {
    Reserve(n);
    if (n > size_) std::memset(data_.get() + size_, 0, (n - size_) * sizeof(int16_t));
    size_ = n;
  }
  void Clear() { size_ = 0; }
  void Append(const int16_t* samples, size_t n) {
    if (n == 0) return;
    Reserve(size_ + n);
    std::memcpy(data_.get() + size_, samples, n * sizeof(int16_t));
    size_ += n;
  }
  void SetData(const int16_t* samples, size_t n) {
    size_ = 0;
    Append(samples, n);
  }
  // Drops the first n samples (all when n >= size).
  void RemoveFront(size_t n) {
    if (n >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(data_.get(), data_.get() + n, (size_ - n) * sizeof(int16_t));
    size_ -= n;
  }
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    size_t grown = capacity_ + capacity_ / 2;
    size_t new_capacity = n > grown ? n : grown;
    std::unique_ptr<int16_t[]> grown_data(new int16_t[new_capacity]);
    if (size_ > 0) std::memcpy(grown_data.get(), data_.get(), size_ * sizeof(int16_t));
    data_ = std::move(grown_data);
    capacity_ = new_capacity;
  }

 private:
  std::unique_ptr<int16_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_SAMPLE_BUFFER_H_
