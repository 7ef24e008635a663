#include "sek_sdk_private/src/live_stream/live_stream_context.h"

#include <chrono>
#include <utility>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk_private/src/live_stream/live_stream_reporter.h"

namespace qovix {
namespace live_stream {

std::shared_ptr<LiveStreamContext> LiveStreamContext::create(base::BaseContext* base_context,
                                                             LiveStreamEnvironment environment) {
  return std::shared_ptr<LiveStreamContext>(
      new LiveStreamContext(base_context, std::move(environment)));
}

LiveStreamContext::LiveStreamContext(base::BaseContext* base_context,
                                     LiveStreamEnvironment environment)
    : base_context_(base_context),
      environment_(std::move(environment)),
      clock_(environment_.signaling.clock) {
  if (!clock_.tick) clock_.tick = commons::tickSourceOr(nullptr);
  environment_.signaling.clock.tick = clock_.tick;
}

LiveStreamContext::~LiveStreamContext() {
  // The reporter refers to this context: it goes first.
  reporter_.reset();
}

worker_manager::TimerHandle LiveStreamContext::createTimer(std::function<void()> callback,
                                                           uint64_t interval_ms, int) {
  if (!clock_.makeTimer) {
    ++worker_takes_;
    clock_.makeTimer = worker_manager::workerClockOn(base_context_->getWorker()).makeTimer;
  }
  return clock_.makeTimer(interval_ms, true, std::move(callback));
}

void LiveStreamContext::start() {
  if (!reporter_) reporter_ = std::make_unique<LiveStreamReporter>(this);
}

uint64_t LiveStreamContext::wallMs() const {
  if (environment_.wallMs) return environment_.wallMs();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace live_stream
}  // namespace qovix
