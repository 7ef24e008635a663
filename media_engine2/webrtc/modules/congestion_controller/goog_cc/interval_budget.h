#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_INTERVAL_BUDGET_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_INTERVAL_BUDGET_H_

// A byte budget that fills at a target rate and drains with every byte sent,
// kept within plus or minus a 500 ms window at that rate:
//
//   IntervalBudget budget(1000);    // kbps
//   budget.IncreaseBudget(5);       // 5 ms later: 625 bytes
//   if (budget.bytes_remaining() > 0) { send(1200); budget.UseBudget(1200); }
//
// Without build-up, budget left over from one interval is forfeited by the
// next IncreaseBudget, while a deficit is carried. No locks: the owner
// serialises calls.

#include <cstddef>
#include <cstdint>

namespace webrtc {

class IntervalBudget {
 public:
  explicit IntervalBudget(int initial_target_rate_kbps);
  IntervalBudget(int initial_target_rate_kbps, bool can_build_up_underuse);

  void set_target_rate_kbps(int target_rate_kbps);
  void IncreaseBudget(int64_t delta_time_ms);
  // What `count` calls of IncreaseBudget(delta_time_ms) do, at once.
  void IncreaseBudgetRepeatedly(int64_t delta_time_ms, int64_t count);
  void UseBudget(size_t bytes);

  // The remaining bytes, 0 while in debt.
  size_t bytes_remaining() const;
  // Remaining bytes as a percentage of the window, negative in debt; 0 at a
  // zero rate.
  int budget_level_percent() const;
  int target_rate_kbps() const { return target_rate_kbps_; }

 private:
  int target_rate_kbps_ = 0;
  int64_t max_bytes_in_budget_ = 0;
  int64_t bytes_remaining_ = 0;
  bool can_build_up_underuse_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_INTERVAL_BUDGET_H_
