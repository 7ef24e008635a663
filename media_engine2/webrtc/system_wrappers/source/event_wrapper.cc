#include "media_engine2/webrtc/system_wrappers/source/event_wrapper.h"

#include "media_engine2/webrtc/rtc_base/event.h"

namespace webrtc {

namespace {

class EventWrapperImpl : public EventWrapper {
 public:
  bool Set() override {
    event_.Set();
    return true;
  }
  EventTypeWrapper Wait(int max_time_ms) override {
    return event_.Wait(max_time_ms) ? kEventSignaled : kEventTimeout;
  }

 private:
  rtc::Event event_{false, false};
};

}  // namespace

std::unique_ptr<EventWrapper> EventWrapper::Create() {
  return std::make_unique<EventWrapperImpl>();
}

}  // namespace webrtc
