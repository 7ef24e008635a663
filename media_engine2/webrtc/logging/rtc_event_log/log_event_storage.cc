#include "media_engine2/webrtc/logging/rtc_event_log/log_event_storage.h"

#include <atomic>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOVIX_EVENT_STORAGE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QOVIX_EVENT_STORAGE_ASAN 1
#endif
#if defined(QOVIX_EVENT_STORAGE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace webrtc {
namespace {

// A free block; its first word links it to the next.
struct FreeBlock {
  FreeBlock* next;
};

static_assert(LogEventStorage::kBlockSize % alignof(std::max_align_t) == 0,
              "blocks keep the heap's alignment");

// A freed block is closed to the address checker but for its link, so that
// a use after the free is still reported.
void CloseBlock(FreeBlock* block) {
#if defined(QOVIX_EVENT_STORAGE_ASAN)
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(block) + sizeof(FreeBlock),
                            LogEventStorage::kBlockSize - sizeof(FreeBlock));
#else
  static_cast<void>(block);
#endif
}

void OpenBlock(FreeBlock* block) {
#if defined(QOVIX_EVENT_STORAGE_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block, LogEventStorage::kBlockSize);
#else
  static_cast<void>(block);
#endif
}

void* NewBlock() { return ::operator new(LogEventStorage::kBlockSize); }

void DeleteBlock(FreeBlock* block) {
  OpenBlock(block);
  ::operator delete(block);
}

// The shared list: pushed one block at a time, only ever taken whole (so no
// thread reads a link of a block that another may have taken meanwhile).
// Trivially destructible: frees during the process's exit still find it.
std::atomic<FreeBlock*> g_waiting{nullptr};
// Blocks pushed since the list was last taken. Pushes racing with a take may
// be counted on the wrong side of it, so the bound holds within the number
// of threads freeing at that moment.
std::atomic<size_t> g_waiting_count{0};

// Set when this thread's cache is destroyed: a thread's last allocations
// (its exit handlers) go to the heap. Trivially destructible.
thread_local bool t_cache_gone = false;

// Blocks this thread took from the shared list.
struct Cache {
  ~Cache() {
    t_cache_gone = true;
    while (head != nullptr) {
      FreeBlock* next = head->next;
      DeleteBlock(head);
      head = next;
    }
  }
  FreeBlock* head = nullptr;
};
thread_local Cache t_cache;

}  // namespace

void* LogEventStorage::Allocate(size_t size) {
  if (size > kBlockSize) return ::operator new(size);
  if (t_cache_gone) return NewBlock();
  Cache& cache = t_cache;
  if (cache.head == nullptr) {
    cache.head = g_waiting.exchange(nullptr, std::memory_order_acquire);
    if (cache.head == nullptr) return NewBlock();
    g_waiting_count.store(0, std::memory_order_relaxed);
  }
  FreeBlock* block = cache.head;
  cache.head = block->next;
  OpenBlock(block);
  return block;
}

void LogEventStorage::Free(void* memory, size_t size) {
  if (memory == nullptr) return;
  if (size > kBlockSize) {
    ::operator delete(memory);
    return;
  }
  FreeBlock* block = static_cast<FreeBlock*>(memory);
  if (g_waiting_count.fetch_add(1, std::memory_order_relaxed) >= kMaxWaiting) {
    g_waiting_count.fetch_sub(1, std::memory_order_relaxed);
    ::operator delete(memory);
    return;
  }
  // Closed before another thread can take it; the link stays open.
  CloseBlock(block);
  FreeBlock* head = g_waiting.load(std::memory_order_relaxed);
  do {
    block->next = head;
  } while (!g_waiting.compare_exchange_weak(head, block, std::memory_order_release,
                                            std::memory_order_relaxed));
}

size_t LogEventStorage::WaitingForTest() { return g_waiting_count.load(); }

}  // namespace webrtc
