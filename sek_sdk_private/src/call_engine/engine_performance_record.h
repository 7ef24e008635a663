#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_

// What the engine performance log's two signals (enginePerformanceSignalA
// and B) let their subscribers fill before it writes its line: eight 32-bit
// words. Record A takes the task-queue statistics of the major worker, in
// the order the worker's queue reports them.
//
// Thread: filled and read on the major worker.

#include <cstdint>

namespace qovix {
namespace rtc {

struct EnginePerformanceRecord {
  uint32_t pendingTasks = 0;
  uint32_t pickedTasks = 0;
  uint32_t averageWaitMs = 0;
  uint32_t maxWaitMs = 0;
  uint64_t cycleSample = 0;
  uint64_t cpuTimeSample = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_
