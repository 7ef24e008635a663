#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_

// What the engine performance log's two signals (enginePerformanceSignalA
// and B) let their subscribers fill before it writes its line: eight 32-bit
// words laid out as a worker's task-queue statistics. Record A takes those
// of the major worker.
//
// Thread: filled and read on the major worker.

#include "sek_sdk/src/utils/thread/event_async_queue.h"

namespace qovix {
namespace rtc {

struct EnginePerformanceRecord : commons::QueueStatistics {};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_
