#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_LOGGER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_LOGGER_H_

// The statistics logger of one join, in its first form: it keeps the error
// and warning codes the application heard (at most 100, oldest dropped) and
// the counter table the call's counter signal updates, counts forced ticks
// and reports the join's duration. Rates, quality windows and the periodic
// report arrive with the statistics reporter.
//
//   BasicCallStatsLogger logger(context, tick_ms);   // made by the join
//   logger.recordCode(17);
//   logger.flush();                                  // the leave
//
// Thread: the major worker.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "sek_sdk_private/src/call_engine/call_stats_record.h"
#include "sek_sdk_private/src/call_engine/call_types.h"
#include "sek_sdk_private/src/call_engine/signal.h"

namespace qovix {
namespace rtc {

class CallContext;

class BasicCallStatsLogger : public CallStatsLogger, public SignalSubscriber {
 public:
  static constexpr size_t kMaxCodes = 100;

  BasicCallStatsLogger(CallContext& context, std::function<int64_t()> tick_ms);
  ~BasicCallStatsLogger() override;
  BasicCallStatsLogger(const BasicCallStatsLogger&) = delete;
  BasicCallStatsLogger& operator=(const BasicCallStatsLogger&) = delete;

  void recordCode(int32_t code) override;
  void fillCallStats(CallStatsRecord& record) override;
  // A forced statistics tick (the leave).
  void flush() { ++flushes_; }
  // Counter updates: mode 2 adds, mode 1 raises to the value, mode 0 sets.
  void onCounterUpdates(const std::vector<CounterEntry>& entries);
  // Bytes the media-relay clients sent as peer packets, IP and UDP headers
  // included.
  void addSentBytes(uint32_t bytes) { sent_bytes_ += bytes; }
  uint64_t sentBytes() const { return sent_bytes_; }

  const std::deque<int32_t>& codes() const { return codes_; }
  uint32_t counter(int32_t id) const;
  int flushes() const { return flushes_; }
  int64_t durationMs() const { return tick_ms_() - start_ms_; }

 private:
  std::function<int64_t()> tick_ms_;
  int64_t start_ms_ = 0;
  std::deque<int32_t> codes_;
  std::map<int32_t, uint32_t> counters_;
  int flushes_ = 0;
  uint64_t sent_bytes_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_STATS_LOGGER_H_
