#include "sek_sdk/src/main/core/video/stream_manager_notifier.h"

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {

bool LogRateLimiter::allow() {
  const auto now = static_cast<int64_t>(commons::tickMs());
  int64_t last = last_ms_.load();
  while (last < 0 || now - last >= interval_ms_) {
    if (last_ms_.compare_exchange_weak(last, now)) return true;
  }
  suppressed_++;
  return false;
}

void logCallbackPostFailure(LogRateLimiter* limiter) {
  if (limiter->allow()) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                 "[MODULE_RTC_CB]");
  }
}

}  // namespace rtc
}  // namespace qovix
