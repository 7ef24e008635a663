#include "sek_sdk_private/src/call_engine/engine_perf_levels.h"

#include <algorithm>

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t kSet = 0;
constexpr int32_t kMaximum = 1;
constexpr int32_t kAdd = 2;
constexpr uint8_t kNoBattery = 255;

int pickupLevel(uint32_t pickup) {
  if (pickup <= 10) return 1;
  if (pickup <= 20) return 2;
  if (pickup <= 100) return 3;
  return 4;
}

int timerLevel(uint32_t jitter_ms) {
  if (jitter_ms <= 20) return 1;
  if (jitter_ms <= 30) return 2;
  if (jitter_ms <= 100) return 3;
  return 4;
}

}  // namespace

const char* perfLevelName(int level) {
  static const char* const kNames[] = {"excellent", "good", "poor", "bad", "very bad", "down"};
  return level >= 1 && level <= 6 ? kNames[level - 1] : "unknown";
}

int recordingLevel(int32_t value) {
  if (value >= 49) return 1;
  if (value >= 45) return 2;
  if (value < 40) return 4;
  return 3;
}

int systemLevel(uint32_t pickup, uint32_t jitter_ms) {
  return std::max(pickupLevel(pickup), timerLevel(jitter_ms));
}

int cpuLevel(uint32_t total_cpu) {
  if (total_cpu >= 10000) return 5;
  if (total_cpu >= 8500) return 4;
  if (total_cpu >= 7000) return 3;
  if (total_cpu < 5000) return 1;
  return 2;
}

int32_t averagePer50Frames(const ProcessingTime& time) {
  if (time.frames <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(time.totalMs) * 50 / time.frames);
}

int32_t processingPerSecond(const ProcessingTime (&times)[4], int32_t interval_ms) {
  if (interval_ms <= 0) return 0;
  int64_t total = 0;
  for (const ProcessingTime& time : times) total += time.totalMs;
  return static_cast<int32_t>(total * 1000 / interval_ms);
}

std::vector<CounterEntry> perfCounterUpdates(const PerfMeasurements& m) {
  auto value = [](uint32_t v) { return static_cast<int32_t>(v); };
  std::vector<CounterEntry> updates = {
      {26, value(m.appCpu / 100), kSet},
      {27, value(m.totalCpu / 100), kSet},
      {144, m.cores, kMaximum},
      {30, m.onlineCores, kSet},
      {145, cpuLevel(m.totalCpu) * 50, kSet},
      {31, value(m.cpuFrequencyKhz / 1000), kSet},
  };
  if (m.battery != kNoBattery) updates.push_back({179, m.battery, kSet});
  const CounterEntry rest[] = {
      {32, value(m.recordASecond), kAdd},
      {33, value(m.recordAFourth), kMaximum},
      {34, value(m.recordAFirst), kMaximum},
      {35, value(m.timerJitterMs), kMaximum},
      {105, m.averages[0], kSet},
      {106, m.averages[1], kSet},
      {107, m.averages[2], kSet},
      {108, m.averages[3], kSet},
      {173, value(m.reportCacheSize), kMaximum},
  };
  updates.insert(updates.end(), std::begin(rest), std::end(rest));
  return updates;
}

void LevelHistory::add(int level) {
  if (count_ == 2) {
    levels_[0] = levels_[1];
    count_ = 1;
  }
  levels_[count_++] = level;
}

int LevelHistory::level() const {
  int largest = 0;
  for (int i = 0; i < count_; ++i) largest = std::max(largest, levels_[i]);
  return largest;
}

}  // namespace rtc
}  // namespace qovix
