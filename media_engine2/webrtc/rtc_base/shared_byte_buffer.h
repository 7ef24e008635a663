#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_SHARED_BYTE_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_SHARED_BYTE_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rtc {

// Byte buffer whose copies share one storage until one of them changes it:
// a holder about to write first makes the storage its own. The storage's
// reference count is atomic, so copies may live on different threads; one
// buffer object is used by one thread at a time.
class SharedByteBuffer {
 public:
  // Empty: no storage.
  SharedByteBuffer() = default;
  // `size` bytes, not initialised; 0 makes an empty buffer.
  explicit SharedByteBuffer(size_t size);
  // `size` bytes (not initialised) with room for max(size, capacity).
  SharedByteBuffer(size_t size, size_t capacity);
  // A copy of the bytes.
  explicit SharedByteBuffer(const std::string& bytes);
  SharedByteBuffer(const uint8_t* data, size_t size);

  SharedByteBuffer(const SharedByteBuffer& other);
  SharedByteBuffer(SharedByteBuffer&& other) noexcept;
  SharedByteBuffer& operator=(const SharedByteBuffer& other);
  SharedByteBuffer& operator=(SharedByteBuffer&& other) noexcept;
  ~SharedByteBuffer();

  size_t size() const;
  size_t capacity() const;
  const uint8_t* cdata() const;
  // Makes the storage this buffer's own, then answers its bytes.
  uint8_t* MutableData();

  // Sets the size to `size`, keeping the first bytes. Storage shared with
  // copies is first replaced by an own copy; a capacity that is too small
  // grows to max(size, capacity * 3 / 2).
  void SetSize(size_t size);
  // When the storage is shared, replaces it by an own copy with room for
  // max(capacity, size()) bytes; an unshared storage is left alone.
  void CloneWithCapacity(size_t capacity);

  bool operator==(const SharedByteBuffer& other) const;
  bool operator!=(const SharedByteBuffer& other) const { return !(*this == other); }

  // Whether this buffer's storage is also held by another buffer.
  bool IsShared() const;

 private:
  struct Storage {
    Storage(size_t size, size_t capacity);
    std::atomic<int> references{1};
    size_t size;
    size_t capacity;
    std::unique_ptr<uint8_t[]> data;
  };

  static void Release(Storage* storage);
  // Replaces the storage by an own one of `capacity` holding its first
  // min(size, keep) bytes.
  void ReplaceWithCopy(size_t capacity, size_t keep);

  Storage* storage_ = nullptr;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SHARED_BYTE_BUFFER_H_
