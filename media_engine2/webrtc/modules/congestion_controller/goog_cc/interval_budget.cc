#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/interval_budget.h"

#include <algorithm>
#include <limits>

namespace webrtc {
namespace {
constexpr int64_t kWindowMs = 500;
}  // namespace

IntervalBudget::IntervalBudget(int initial_target_rate_kbps)
    : IntervalBudget(initial_target_rate_kbps, false) {}

IntervalBudget::IntervalBudget(int initial_target_rate_kbps, bool can_build_up_underuse)
    : can_build_up_underuse_(can_build_up_underuse) {
  set_target_rate_kbps(initial_target_rate_kbps);
}

void IntervalBudget::set_target_rate_kbps(int target_rate_kbps) {
  target_rate_kbps_ = target_rate_kbps;
  max_bytes_in_budget_ = kWindowMs * target_rate_kbps_ / 8;
  bytes_remaining_ =
      std::min(std::max(-max_bytes_in_budget_, bytes_remaining_), max_bytes_in_budget_);
}

void IntervalBudget::IncreaseBudget(int64_t delta_time_ms) {
  const int64_t bytes = int64_t{target_rate_kbps_} * delta_time_ms / 8;
  if (bytes_remaining_ < 0 || can_build_up_underuse_) {
    bytes_remaining_ = std::min(bytes_remaining_ + bytes, max_bytes_in_budget_);
  } else {
    bytes_remaining_ = std::min(bytes, max_bytes_in_budget_);
  }
}

void IntervalBudget::IncreaseBudgetRepeatedly(int64_t delta_time_ms, int64_t count) {
  if (count <= 0) return;
  const int64_t bytes = int64_t{target_rate_kbps_} * delta_time_ms / 8;
  if (bytes == 0) {
    // Nothing is added: one call settles where every later one leaves it.
    IncreaseBudget(delta_time_ms);
    return;
  }
  if (bytes < 0) {  // a negative rate: no settled point, call by call
    for (int64_t i = 0; i < count; ++i) IncreaseBudget(delta_time_ms);
    return;
  }
  // Calls until the remainder reaches the cap (build-up) or leaves its debt
  // (no build-up); past that each call leaves it where the last did.
  const int64_t gap = max_bytes_in_budget_ - bytes_remaining_;
  if (can_build_up_underuse_) {
    bytes_remaining_ =
        count > gap / bytes ? max_bytes_in_budget_ : bytes_remaining_ + count * bytes;
    return;
  }
  const int64_t in_debt = bytes_remaining_ < 0 ? (-bytes_remaining_ + bytes - 1) / bytes : 0;
  if (count <= in_debt) {
    bytes_remaining_ = std::min(bytes_remaining_ + count * bytes, max_bytes_in_budget_);
  } else {
    bytes_remaining_ = std::min(bytes, max_bytes_in_budget_);
  }
}

void IntervalBudget::UseBudget(size_t bytes) {
  // A count beyond the window floors at minus the window anyway.
  const int64_t used = static_cast<int64_t>(
      std::min<size_t>(bytes, static_cast<size_t>(std::numeric_limits<int64_t>::max() / 2)));
  bytes_remaining_ = std::max(bytes_remaining_ - used, -max_bytes_in_budget_);
}

size_t IntervalBudget::bytes_remaining() const {
  return static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(0, bytes_remaining_),
                                               std::numeric_limits<uint32_t>::max()));
}

int IntervalBudget::budget_level_percent() const {
  if (max_bytes_in_budget_ == 0) return 0;
  return static_cast<int>(bytes_remaining_ * 100 / max_bytes_in_budget_);
}

}  // namespace webrtc
