#ifndef SEK_SDK_SRC_UTILS_SYNC_ASYMMETRIC_FENCE_H_
#define SEK_SDK_SRC_UTILS_SYNC_ASYMMETRIC_FENCE_H_

// A full fence split between a side that passes it all the time and one that
// passes it rarely. Together the two halves order each side's store before
// its later load as two full fences would (each side stores its flag, fences,
// then reads the other's: at least one of them sees the other's store):
//
//   frequent: mine.store(1, relaxed);  asymmetricLightFence();  theirs.load(relaxed)
//   rare:     theirs.store(1, relaxed); asymmetricHeavyFence(); mine.load(relaxed)
//
// The light half costs no instruction (it only keeps the compiler from moving
// memory accesses across it); the heavy half makes every running thread of
// the process pass a full barrier (the kernel's private expedited
// membarrier), which costs the rare side a system call. Without that
// membarrier both halves are full fences. asymmetricFencesReady() must have
// been called before a light half relies on the heavy one (a light half
// before it is a full fence).
//
// Leaf: no logging, no runtime.

#include <atomic>

namespace qovix {
namespace commons {

#if defined(__SANITIZE_THREAD__)
#define QOVIX_FENCE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOVIX_FENCE_TSAN 1
#endif
#endif

namespace fence_detail {
// Set once the process is registered for the expedited membarrier.
extern std::atomic<bool> g_expedited;
#if defined(QOVIX_FENCE_TSAN)
extern std::atomic<int> g_tsan_fence;
#endif

// A full fence. ThreadSanitizer knows no fences (and gcc refuses them under
// it): there it is a read-modify-write of one shared word, which it does
// know.
inline void fullFence() {
#if defined(QOVIX_FENCE_TSAN)
  g_tsan_fence.fetch_add(0, std::memory_order_seq_cst);
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}
}  // namespace fence_detail

// Registers the process at the first call (any thread); true when the heavy
// half is the kernel's barrier from now on.
bool asymmetricFencesReady();

inline void asymmetricLightFence() {
#if defined(QOVIX_FENCE_TSAN)
  fence_detail::fullFence();
#else
  if (fence_detail::g_expedited.load(std::memory_order_relaxed)) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    fence_detail::fullFence();
  }
#endif
}

void asymmetricHeavyFence();

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYNC_ASYMMETRIC_FENCE_H_
