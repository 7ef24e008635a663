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
// reference count is atomic.
// Thread: one at a time per buffer object; copies may live on different
// threads.
//
// A borrowed buffer reads bytes it does not own (a receive path parsing the
// bytes it was handed, for the length of the call): a copy of it owns a copy
// of the bytes, and its first change makes them its own, so nothing but the
// borrowed buffer itself (or one it is moved into) ever points at them.
// Such a copy is what a receiver keeps of a packet (the event log keeps one
// of every received packet for seconds, freed on its own thread): up to
// about 2 KB it lives with its storage in a recycled block (recycled_blocks.h)
// of one of four sizes, not in heap blocks of the packet's own size, which
// packet after packet would spread the receiving thread's heap. A storage
// of a buffer's own (made with a size, or replacing a shared one) of up to
// about 2 KB lives in a slab block (slab_blocks.h): what a slow moment keeps
// in flight goes back to the system after it.
class SharedByteBuffer {
 public:
  // Empty: no storage.
  SharedByteBuffer() = default;
  // Over `size` bytes at `data`, which the caller keeps alive and unchanged
  // while this buffer, or one it is moved into, refers to them. Null or 0
  // makes an empty buffer.
  static SharedByteBuffer Borrow(const uint8_t* data, size_t size) {
    SharedByteBuffer buffer;
    if (data != nullptr && size > 0) {
      buffer.borrowed_ = data;
      buffer.borrowed_size_ = size;
    }
    return buffer;
  }
  // `size` bytes, not initialised; 0 makes an empty buffer.
  explicit SharedByteBuffer(size_t size);
  // `size` bytes (not initialised) with room for max(size, capacity).
  SharedByteBuffer(size_t size, size_t capacity);
  // A copy of the bytes.
  explicit SharedByteBuffer(const std::string& bytes);
  SharedByteBuffer(const uint8_t* data, size_t size);

  SharedByteBuffer(const SharedByteBuffer& other);
  // Moves are inline: a receive path moves a buffer or two per packet.
  SharedByteBuffer(SharedByteBuffer&& other) noexcept
      : storage_(other.storage_), borrowed_(other.borrowed_), borrowed_size_(other.borrowed_size_) {
    other.storage_ = nullptr;
    other.borrowed_ = nullptr;
    other.borrowed_size_ = 0;
  }
  SharedByteBuffer& operator=(const SharedByteBuffer& other);
  SharedByteBuffer& operator=(SharedByteBuffer&& other) noexcept {
    if (this != &other) {
      if (storage_ != nullptr) Release(storage_);
      storage_ = other.storage_;
      borrowed_ = other.borrowed_;
      borrowed_size_ = other.borrowed_size_;
      other.storage_ = nullptr;
      other.borrowed_ = nullptr;
      other.borrowed_size_ = 0;
    }
    return *this;
  }
  ~SharedByteBuffer() {
    if (storage_ != nullptr) Release(storage_);
  }

  size_t size() const { return storage_ != nullptr ? storage_->size : borrowed_size_; }
  // A borrowed buffer's capacity is its size.
  size_t capacity() const { return storage_ != nullptr ? storage_->capacity : borrowed_size_; }
  const uint8_t* cdata() const { return storage_ != nullptr ? storage_->data : borrowed_; }
  // Makes the storage this buffer's own, then answers its bytes.
  uint8_t* MutableData();

  // Sets the size to `size`, keeping the first bytes. Storage shared with
  // copies is first replaced by an own copy; a capacity that is too small
  // grows to max(size, capacity * 3 / 2).
  void SetSize(size_t size);
  // When the storage is shared or borrowed, replaces it by an own copy with
  // room for max(capacity, size()) bytes; an own storage is left alone.
  void CloneWithCapacity(size_t capacity);

  bool operator==(const SharedByteBuffer& other) const;
  bool operator!=(const SharedByteBuffer& other) const { return !(*this == other); }

  // Whether the bytes are not this buffer's alone: its storage is also held
  // by another buffer, or the bytes are borrowed.
  bool IsShared() const {
    return storage_ != nullptr ? storage_->references.load(std::memory_order_acquire) > 1
                               : borrowed_ != nullptr;
  }
  bool IsBorrowed() const { return borrowed_ != nullptr; }

  // Slabs mapped for own storages now.
  static size_t SlabsMappedForTest();

 private:
  struct Storage {
    // `capacity` bytes of their own on the heap.
    Storage(size_t size, size_t capacity);
    // The bytes follow the storage in its block of kind `block`.
    Storage(size_t size, size_t capacity, uint8_t block);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    std::atomic<int> references{1};
    size_t size;
    size_t capacity;
    uint8_t* data;
    // 0: heap bytes; 1 to 4: a recycled block of that size class; 5 to 9:
    // a slab block of that size class.
    uint8_t block = 0;
  };

  // A storage holding a copy of `size` bytes (not 0) at `data`.
  static Storage* CopyOf(const uint8_t* data, size_t size);
  // An own storage of `size` bytes with room for `capacity`.
  static Storage* OwnStorage(size_t size, size_t capacity);
  // Drops one reference to a storage (not null), deleting it with the last.
  static void Release(Storage* storage);
  // Replaces the storage (shared or borrowed) by an own one of `capacity`
  // holding its first min(size, keep) bytes.
  void ReplaceWithCopy(size_t capacity, size_t keep);

  // At most one of the two is set: an own or shared storage, or borrowed
  // bytes.
  Storage* storage_ = nullptr;
  const uint8_t* borrowed_ = nullptr;
  size_t borrowed_size_ = 0;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_SHARED_BYTE_BUFFER_H_
