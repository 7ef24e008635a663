#ifndef BENCH_ALLOCATION_COUNTER_H_
#define BENCH_ALLOCATION_COUNTER_H_

// Counts every heap allocation of the process (libraries' included), for the
// allocations-per-item figures of a benchmark. It replaces malloc, calloc,
// realloc and the aligned allocators, so include it in exactly one source
// file of a benchmark program. The sanitizers bring their own allocator:
// sanitized builds count nothing.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/sanitizers/sanitizers.h"

#if defined(QOVIX_ADDRESS_SANITIZER) || defined(QOVIX_THREAD_SANITIZER)
#define QOVIX_BENCH_SANITIZED 1
#endif

namespace qovix {
namespace bench {

inline std::atomic<uint64_t> g_allocations{0};

// Allocations so far in the process.
inline uint64_t allocationCount() { return g_allocations.load(std::memory_order_relaxed); }

// Those of the calling thread: a window around one call on this thread then
// leaves out what the other threads allocate meanwhile.
inline thread_local uint64_t t_thread_allocations = 0;
inline uint64_t threadAllocationCount() { return t_thread_allocations; }

}  // namespace bench
}  // namespace qovix

#ifndef QOVIX_BENCH_SANITIZED
// glibc's own allocator, under the names it exports it by.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace qovix {
namespace bench {
inline void countAllocation() {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_thread_allocations;
}
inline bool powerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }
}  // namespace bench
}  // namespace qovix

// Exported: the tree builds with hidden visibility, and a hidden malloc of
// the program would count only its own calls, not the libraries'. glibc's
// calloc, realloc and aligned forms do not go through malloc (nor does the
// aligned operator new), so each is counted on its own.
extern "C" __attribute__((visibility("default"))) void* malloc(size_t size) noexcept {
  qovix::bench::countAllocation();
  return __libc_malloc(size);
}
extern "C" __attribute__((visibility("default"))) void* calloc(size_t count, size_t size) noexcept {
  qovix::bench::countAllocation();
  return __libc_calloc(count, size);
}
// A realloc that frees (size 0) allocates nothing; any other is a heap call
// the steady state should not make, even one the block has room for.
extern "C" __attribute__((visibility("default"))) void* realloc(void* pointer,
                                                                size_t size) noexcept {
  if (size != 0 || pointer == nullptr) qovix::bench::countAllocation();
  return __libc_realloc(pointer, size);
}
extern "C" __attribute__((visibility("default"))) void* memalign(size_t alignment,
                                                                 size_t size) noexcept {
  qovix::bench::countAllocation();
  return __libc_memalign(alignment, size);
}
extern "C" __attribute__((visibility("default"))) void* aligned_alloc(size_t alignment,
                                                                      size_t size) noexcept {
  if (!qovix::bench::powerOfTwo(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  qovix::bench::countAllocation();
  return __libc_memalign(alignment, size);
}
// Defined under its symbol rather than its name: the compiler's SSE header
// declares posix_memalign again without glibc's noexcept, and a program that
// includes it after this header would see two declarations that differ.
extern "C" __attribute__((visibility("default"))) int qovixCountedPosixMemalign(
    void** out, size_t alignment, size_t size) noexcept __asm__("posix_memalign");
extern "C" int qovixCountedPosixMemalign(void** out, size_t alignment, size_t size) noexcept {
  if (!qovix::bench::powerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  qovix::bench::countAllocation();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
#endif

#endif  // BENCH_ALLOCATION_COUNTER_H_
