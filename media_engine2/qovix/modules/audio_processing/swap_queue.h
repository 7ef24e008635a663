#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_SWAP_QUEUE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_SWAP_QUEUE_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace webrtc {

// A fixed ring of elements that crosses data between two threads without
// copying: Insert and Remove swap the caller's element with the slot's, so
// with preallocated elements nothing is allocated per use.
// Thread: any; the mutex is held only for the swap.
template <typename T>
class SwapQueue {
 public:
  SwapQueue(size_t capacity, const T& prototype) : slots_(capacity, prototype) {}
  SwapQueue(const SwapQueue&) = delete;
  SwapQueue& operator=(const SwapQueue&) = delete;

  // False (and `element` unchanged) when the queue is full.
  bool Insert(T* element) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == slots_.size()) return false;
    std::swap(*element, slots_[write_]);
    write_ = (write_ + 1) % slots_.size();
    ++count_;
    return true;
  }

  // False (and `element` unchanged) when the queue is empty.
  bool Remove(T* element) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    std::swap(*element, slots_[read_]);
    read_ = (read_ + 1) % slots_.size();
    --count_;
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_ = write_ = count_ = 0;
  }

  size_t capacity() const { return slots_.size(); }

 private:
  std::mutex mutex_;
  std::vector<T> slots_;
  size_t write_ = 0;
  size_t read_ = 0;
  size_t count_ = 0;
};

// One render analysis channel to the capture thread: the queue plus the
// element each side fills or reads, all of the element capacity.
// Thread: the render path (playout thread) fills it, the capture path
// (recording thread) reads it.
template <typename T>
struct RenderSignalQueue {
  static constexpr size_t kQueueSize = 100;

  // Grows the queue (zero-filled elements) when `element_capacity` exceeds
  // the current one, otherwise empties it.
  void Allocate(size_t needed) {
    if (queue == nullptr || needed > element_capacity) {
      element_capacity = needed;
      queue.reset(new SwapQueue<std::vector<T>>(kQueueSize, std::vector<T>(needed)));
      render_side.assign(needed, T());
      capture_side.assign(needed, T());
    } else {
      queue->Clear();
    }
  }

  std::unique_ptr<SwapQueue<std::vector<T>>> queue;
  std::vector<T> render_side;
  std::vector<T> capture_side;
  size_t element_capacity = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_SWAP_QUEUE_H_
