#include "sek_sdk/src/utils/sync/asymmetric_fence.h"

#include <cstdlib>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qovix {
namespace commons {

namespace fence_detail {
std::atomic<bool> g_expedited{false};
#if defined(QOVIX_FENCE_TSAN)
std::atomic<int> g_tsan_fence{0};
#endif
}  // namespace fence_detail

namespace {

bool registerExpedited() {
#if defined(__linux__) && defined(__NR_membarrier)
  const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0 ||
      (commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0) {
    return false;
  }
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) != 0) return false;
  // A barrier that fails once registered would fail every time: tried now.
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) != 0) return false;
  fence_detail::g_expedited.store(true, std::memory_order_relaxed);
  return true;
#else
  return false;
#endif
}

}  // namespace

bool asymmetricFencesReady() {
  // The heavy half decides by this answer, never by the flag the light half
  // reads: a light half that saw the flag set had it set here first.
  static const bool kExpedited = registerExpedited();
  return kExpedited;
}

void asymmetricHeavyFence() {
#if defined(__linux__) && defined(__NR_membarrier)
  if (asymmetricFencesReady()) {
    // Once registered (and tried) the kernel does not refuse it; were it to,
    // the light halves in flight would be unordered, which no fence here
    // could mend.
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) != 0) std::abort();
    return;
  }
#endif
  fence_detail::fullFence();
}

}  // namespace commons
}  // namespace qovix
