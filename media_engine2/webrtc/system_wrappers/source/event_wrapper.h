#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_EVENT_WRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_EVENT_WRAPPER_H_

#include <memory>

namespace webrtc {

enum EventTypeWrapper { kEventSignaled = 1, kEventTimeout = 3 };

constexpr int kEventInfinite = -1;

// Auto-reset event for older callers (process threads, video code).
class EventWrapper {
 public:
  static std::unique_ptr<EventWrapper> Create();
  virtual ~EventWrapper() = default;
  virtual bool Set() = 0;
  // Waits up to `max_time_ms` (kEventInfinite: without limit).
  virtual EventTypeWrapper Wait(int max_time_ms) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_EVENT_WRAPPER_H_
