#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace rtc {

// Growable byte buffer that owns its bytes: size, capacity and data. Move-only;
// copy explicitly with SetData().
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t size) : Buffer(size, size) {}
  Buffer(size_t size, size_t capacity) { SetSizeAndCapacity(size, capacity); }
  Buffer(const uint8_t* data, size_t size) { SetData(data, size); }
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      data_ = std::move(other.data_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return data_.get(); }
  uint8_t* data() { return data_.get(); }

  void SetData(const uint8_t* data, size_t size) {
    size_ = 0;
    AppendData(data, size);
  }
  void AppendData(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const size_t old_size = size_;
    SetSize(size_ + size);
    memcpy(data_.get() + old_size, data, size);
  }
  // New bytes are not initialised.
  void SetSize(size_t size) {
    EnsureCapacity(size);
    size_ = size;
  }
  // Keeps the bytes; grows to at least 1.5 times the old capacity.
  void EnsureCapacity(size_t capacity) {
    if (capacity <= capacity_) return;
    const size_t grown = capacity_ + capacity_ / 2;
    Reallocate(capacity > grown ? capacity : grown);
  }
  void Clear() { size_ = 0; }

 private:
  void SetSizeAndCapacity(size_t size, size_t capacity) {
    Reallocate(capacity > size ? capacity : size);
    size_ = size;
  }
  void Reallocate(size_t capacity) {
    std::unique_ptr<uint8_t[]> data(capacity > 0 ? new uint8_t[capacity] : nullptr);
    if (size_ > 0) memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_BUFFER_H_
