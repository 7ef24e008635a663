#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_H_

// Detects application-limited regions: periods in which the sender uses
// clearly less than the estimated bandwidth. A budget fills at a share of
// the estimate and drains with every byte sent; a budget filled beyond the
// start level starts the region, a budget in debt beyond the stop level ends
// it:
//
//   AlrDetector alr(event_log);             // may be null
//   alr.SetEstimatedBitrate(1000000);
//   alr.OnBytesSent(1200, now_ms);          // for every packet sent
//   if (alr.GetApplicationLimitedRegionStartTime()) { ... }
//
// No locks: the owner serialises calls (the pacer under its lock, the
// controller on its task queue).

#include <cstddef>
#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/interval_budget.h"

namespace webrtc {

class RtcEventLog;

class AlrDetector {
 public:
  AlrDetector();
  explicit AlrDetector(RtcEventLog* event_log);

  void OnBytesSent(size_t bytes_sent, int64_t send_time_ms);
  void SetEstimatedBitrate(int bitrate_bps);
  // How many of the next `limit` calls OnBytesSent(0, t) with t moving on by
  // `interval_ms` each time would leave the region unchanged; 0 before the
  // first send.
  int64_t IdleSendsWithoutChange(int64_t interval_ms, int64_t limit) const;
  // What `count` such calls do, at once; at most IdleSendsWithoutChange.
  void OnIdleSends(int64_t interval_ms, int64_t count);
  // When the current region started (process clock, ms); empty outside one.
  absl::optional<int64_t> GetApplicationLimitedRegionStartTime() const;

  int bandwidth_usage_percent() const { return bandwidth_usage_percent_; }
  int alr_start_budget_level_percent() const { return alr_start_budget_level_percent_; }
  int alr_stop_budget_level_percent() const { return alr_stop_budget_level_percent_; }

 private:
  int bandwidth_usage_percent_ = 65;
  int alr_start_budget_level_percent_ = 80;
  int alr_stop_budget_level_percent_ = 50;
  absl::optional<int64_t> last_send_time_ms_;
  IntervalBudget alr_budget_{0, true};
  absl::optional<int64_t> alr_started_time_ms_;
  RtcEventLog* const event_log_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_GOOG_CC_ALR_DETECTOR_H_
