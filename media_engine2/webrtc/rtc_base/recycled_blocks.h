#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_RECYCLED_BLOCKS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_RECYCLED_BLOCKS_H_

// Blocks of one size for what is built at packet rate on one thread and
// freed on another (event-log records, the copies of received packets they
// keep). Through the heap every such block costs its building thread a
// search of the heap's bins and both threads the heap's lock, and blocks of
// varying sizes that live for seconds and come back to another thread
// spread the building thread's heap over time. Here freed blocks wait on one
// lock-free list, and a thread that needs a block takes the whole list at
// once into a cache of its own:
//
//   using Blocks = rtc::RecycledBlocks<160, 4096>;
//   void* block = Blocks::Allocate();   // kBlockSize bytes
//   Blocks::Free(block);
//
// At most about kMaxWaiting blocks wait on the list (more go back to the
// heap). A thread keeps at most kMaxCached of a list it takes and puts the
// rest back: a thread that took a long list would otherwise sit on blocks
// while the others, finding the list empty, took new ones from the heap, and
// the blocks in all would creep up to the bound for every thread. A thread's
// cache goes back to the heap when the thread ends.
// Thread: any.

#include <atomic>
#include <cstddef>
#include <new>

#include "common/sanitizers/sanitizers.h"
#if defined(QOVIX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace rtc {

template <size_t kBlockSize, size_t kMaxWaiting>
class RecycledBlocks {
 public:
  static_assert(kBlockSize % alignof(std::max_align_t) == 0, "blocks keep the heap's alignment");
  static constexpr size_t kMaxCached = 256;

  // A block of kBlockSize bytes, aligned for any object.
  static void* Allocate() {
    if (cache_gone_) return ::operator new(kBlockSize);
    Cache& cache = cache_;
    if (cache.head == nullptr) {
      cache.head = waiting_.exchange(nullptr, std::memory_order_acquire);
      if (cache.head == nullptr) return ::operator new(kBlockSize);
      waiting_count_.store(0, std::memory_order_relaxed);
      PutBackBeyond(cache.head);
    }
    FreeBlock* block = cache.head;
    cache.head = block->next;
    Open(block);
    return block;
  }

  // `memory` came from Allocate() of this size.
  static void Free(void* memory) {
    if (memory == nullptr) return;
    if (waiting_count_.fetch_add(1, std::memory_order_relaxed) >= kMaxWaiting) {
      waiting_count_.fetch_sub(1, std::memory_order_relaxed);
      ::operator delete(memory);
      return;
    }
    FreeBlock* block = static_cast<FreeBlock*>(memory);
    // Closed before another thread can take it; the link stays open.
    Close(block);
    FreeBlock* head = waiting_.load(std::memory_order_relaxed);
    do {
      block->next = head;
    } while (!waiting_.compare_exchange_weak(head, block, std::memory_order_release,
                                             std::memory_order_relaxed));
  }

  // Blocks waiting on the shared list (approximate while threads allocate
  // or free); for tests.
  static size_t WaitingForTest() { return waiting_count_.load(); }

 private:
  // A free block; its first word links it to the next.
  struct FreeBlock {
    FreeBlock* next;
  };

  // Keeps the first kMaxCached blocks of the taken list `head` and pushes
  // the rest back on the shared list in one step.
  static void PutBackBeyond(FreeBlock* head) {
    FreeBlock* last_kept = head;
    // Only the links are read: they stay open to the address checker.
    for (size_t kept = 1; kept < kMaxCached && last_kept->next != nullptr; ++kept) {
      last_kept = last_kept->next;
    }
    FreeBlock* rest = last_kept->next;
    if (rest == nullptr) return;
    last_kept->next = nullptr;
    FreeBlock* rest_tail = rest;
    size_t count = 1;
    while (rest_tail->next != nullptr) {
      rest_tail = rest_tail->next;
      ++count;
    }
    waiting_count_.fetch_add(count, std::memory_order_relaxed);
    FreeBlock* shared = waiting_.load(std::memory_order_relaxed);
    do {
      rest_tail->next = shared;
    } while (!waiting_.compare_exchange_weak(shared, rest, std::memory_order_release,
                                             std::memory_order_relaxed));
  }

  // A freed block is closed to the address checker but for its link, so
  // that a use after the free is still reported.
  static void Close(FreeBlock* block) {
#if defined(QOVIX_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(FreeBlock),
                              kBlockSize - sizeof(FreeBlock));
#else
    static_cast<void>(block);
#endif
  }
  static void Open(FreeBlock* block) {
#if defined(QOVIX_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(block, kBlockSize);
#else
    static_cast<void>(block);
#endif
  }

  // Blocks this thread took from the shared list.
  struct Cache {
    ~Cache() {
      cache_gone_ = true;
      while (head != nullptr) {
        FreeBlock* next = head->next;
        Open(head);
        ::operator delete(head);
        head = next;
      }
    }
    FreeBlock* head = nullptr;
  };

  // The shared list: pushed one block at a time, only ever taken whole (so
  // no thread reads a link of a block that another may have taken
  // meanwhile). Trivially destructible: frees during the process's exit
  // still find it.
  static inline std::atomic<FreeBlock*> waiting_{nullptr};
  // Blocks pushed since the list was last taken. Pushes racing with a take
  // may be counted on the wrong side of it, so the bound holds within the
  // number of threads freeing at that moment.
  static inline std::atomic<size_t> waiting_count_{0};
  // Set when this thread's cache is destroyed: a thread's last allocations
  // (its exit handlers) go to the heap. Trivially destructible.
  static inline thread_local bool cache_gone_ = false;
  static inline thread_local Cache cache_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_RECYCLED_BLOCKS_H_
