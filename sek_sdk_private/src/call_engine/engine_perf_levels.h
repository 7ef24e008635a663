#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERF_LEVELS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERF_LEVELS_H_

// The engine performance log's arithmetic: quality levels of the audio
// recording and playout values, of the system (worker pickup, timer
// lateness) and of the CPU, processing-time averages, and the counters a
// statistics tick reports, in their order.
//
//   int level = recordingLevel(44);            // 3, "poor"
//   std::vector<CounterEntry> c = perfCounterUpdates(measurements);
//
// Thread: any (no state).

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {

// 1 "excellent" .. 6 "down"; other values "unknown".
const char* perfLevelName(int level);

// From a recording or playout value: >= 49 excellent, 45..48 good,
// below 40 bad, else poor.
int recordingLevel(int32_t value);
// The larger of the pickup level (<= 10, 20, 100, else 4) and the timer
// level of the jitter in ms (<= 20, 30, 100, else 4).
int systemLevel(uint32_t pickup, uint32_t jitter_ms);
// Total CPU in percent x 100: >= 10000 -> 5, >= 8500 -> 4, >= 7000 -> 3,
// below 5000 -> 1, else 2.
int cpuLevel(uint32_t total_cpu);

// Frames and milliseconds of one processing kind between two ticks.
struct ProcessingTime {
  int32_t frames = 0;
  int32_t totalMs = 0;
};
// Milliseconds per 50 frames; 0 without frames.
int32_t averagePer50Frames(const ProcessingTime& time);
// Milliseconds of processing per second of the tick interval.
int32_t processingPerSecond(const ProcessingTime (&times)[4], int32_t interval_ms);

// What a statistics tick reports.
struct PerfMeasurements {
  uint32_t appCpu = 0;    // percent x 100
  uint32_t totalCpu = 0;  // percent x 100
  uint8_t cores = 0;
  uint8_t onlineCores = 0;
  uint32_t cpuFrequencyKhz = 0;
  uint8_t battery = 255;  // 255: no value
  uint32_t recordAFirst = 0;
  uint32_t recordASecond = 0;
  uint32_t recordAFourth = 0;
  uint32_t timerJitterMs = 0;
  int32_t averages[4] = {0, 0, 0, 0};  // audio sent, received; video sent, received
  uint32_t reportCacheSize = 0;
};
// The counter updates of one tick in their order (battery left out at 255).
std::vector<CounterEntry> perfCounterUpdates(const PerfMeasurements& m);

// Keeps at most the two newest levels; the level shown is the largest
// non-zero one (0 when empty).
class LevelHistory {
 public:
  void add(int level);
  int level() const;

 private:
  int levels_[2] = {0, 0};
  int count_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_ENGINE_PERF_LEVELS_H_
