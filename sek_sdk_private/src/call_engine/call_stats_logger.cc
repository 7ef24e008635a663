#include "sek_sdk_private/src/call_engine/call_stats_logger.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {

BasicCallStatsLogger::BasicCallStatsLogger(CallContext& context, std::function<int64_t()> tick_ms)
    : tick_ms_(std::move(tick_ms)), start_ms_(tick_ms_()) {
  context.counterSignal.connect(
      this, [this](const std::vector<CounterEntry>& entries) { onCounterUpdates(entries); });
}

BasicCallStatsLogger::~BasicCallStatsLogger() {
  commons::log(commons::kLogInfo, "**CALL STATS: duration %lld ms",
               static_cast<long long>(durationMs()));
  disconnectAllSignals();
}

void BasicCallStatsLogger::recordCode(int32_t code) {
  if (codes_.size() >= kMaxCodes) codes_.pop_front();
  codes_.push_back(code);
}

void BasicCallStatsLogger::fillCallStats(CallStatsRecord& record) {
  (void)record;  // rates and counts come with the statistics reporter
}

void BasicCallStatsLogger::onCounterUpdates(const std::vector<CounterEntry>& entries) {
  for (const CounterEntry& entry : entries) {
    const uint32_t value = static_cast<uint32_t>(entry.value);
    switch (entry.mode) {
      case 0:
        counters_[entry.id] = value;
        break;
      case 1:
        if (counters_[entry.id] < value) counters_[entry.id] = value;
        break;
      case 2:
        counters_[entry.id] += value;
        break;
      default:
        break;
    }
  }
}

uint32_t BasicCallStatsLogger::counter(int32_t id) const {
  auto found = counters_.find(id);
  return found != counters_.end() ? found->second : 0;
}

}  // namespace rtc
}  // namespace qovix
