#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_BOUNDED_RING_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_BOUNDED_RING_H_

// A FIFO of at most N items in a fixed array, so that queues on the 10 ms
// audio paths never allocate. The owner keeps it under its own lock.

#include <array>
#include <cstddef>
#include <utility>

namespace qovix {
namespace rtc {

template <class T, size_t N>
class BoundedRing {
 public:
  static constexpr size_t kCapacity = N;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == N; }
  // False (nothing stored) when full.
  bool pushBack(T item) {
    if (size_ == N) return false;
    items_[(head_ + size_) % N] = std::move(item);
    ++size_;
    return true;
  }
  // The oldest item; the ring must not be empty.
  T popFront() {
    T item = std::move(items_[head_]);
    items_[head_] = T();
    head_ = (head_ + 1) % N;
    --size_;
    return item;
  }
  const T& front() const { return items_[head_]; }
  // The i-th oldest item.
  const T& at(size_t i) const { return items_[(head_ + i) % N]; }

 private:
  std::array<T, N> items_{};
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_BOUNDED_RING_H_
