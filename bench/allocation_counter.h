#ifndef BENCH_ALLOCATION_COUNTER_H_
#define BENCH_ALLOCATION_COUNTER_H_

// Counts every heap allocation of the process (libraries' included), for the
// allocations-per-item figures of a benchmark. It replaces malloc, so include
// it in exactly one source file of a benchmark program. The sanitizers bring
// their own allocator: sanitized builds count nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QOVIX_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOVIX_BENCH_SANITIZED 1
#endif

namespace qovix {
namespace bench {

inline std::atomic<uint64_t> g_allocations{0};

// Allocations so far in the process.
inline uint64_t allocationCount() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace bench
}  // namespace qovix

#ifndef QOVIX_BENCH_SANITIZED
extern "C" void* __libc_malloc(size_t size);
// Exported: the tree builds with hidden visibility, and a hidden malloc of
// the program would count only its own calls, not the libraries'.
extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) {
  qovix::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#endif

#endif  // BENCH_ALLOCATION_COUNTER_H_
