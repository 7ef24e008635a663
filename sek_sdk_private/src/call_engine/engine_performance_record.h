#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_

// What the engine performance log's two signals (enginePerformanceSignalA
// and B) let their subscribers fill before it writes its line: eight 32-bit
// words laid out as a worker's task-queue statistics. Record A takes those
// of the major worker.
//
// Thread: filled and read on the major worker.

#include <cstdint>

#include "sek_sdk/src/utils/thread/event_async_queue.h"

namespace qovix {
namespace rtc {

struct EnginePerformanceRecord : commons::QueueStatistics {};

// What the engine performance log's levels line carries to its signal:
// the shown levels (1 excellent .. 6 down, 0 none), the processing-time
// averages (ms per 50 frames: audio sent, received, video sent, received)
// and the producers' marks of the two video accumulators.
struct EnginePerfLogRecord {
  int32_t recordingLevel = 0;
  int32_t playoutLevel = 0;
  int32_t systemLevel = 0;
  int32_t cpuSlotLevel = 0;
  int32_t averages[4] = {0, 0, 0, 0};
  uint8_t videoSentMark = 0;
  uint8_t videoReceivedMark = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERFORMANCE_RECORD_H_
