#include "media_engine2/qovix/modules/video_capture/android/capture_events.h"

#include <memory>
#include <mutex>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace videocapturemodule {

namespace {

std::mutex& PublisherMutex() {
  static std::mutex mutex;
  return mutex;
}

// Replaced whole, so a publisher being called stays alive while another is set.
std::shared_ptr<const CaptureEventPublisher>& PublisherCell() {
  static std::shared_ptr<const CaptureEventPublisher> cell;
  return cell;
}

}  // namespace

void SetCaptureEventPublisher(CaptureEventPublisher publisher) {
  std::shared_ptr<const CaptureEventPublisher> next;
  if (publisher) next = std::make_shared<const CaptureEventPublisher>(std::move(publisher));
  std::lock_guard<std::mutex> lock(PublisherMutex());
  PublisherCell().swap(next);
}

bool HasCaptureEventPublisher() {
  std::lock_guard<std::mutex> lock(PublisherMutex());
  return PublisherCell() != nullptr;
}

void PublishCaptureEvent(const CaptureEvent& event) {
  std::shared_ptr<const CaptureEventPublisher> publisher;
  {
    std::lock_guard<std::mutex> lock(PublisherMutex());
    publisher = PublisherCell();
  }
  if (publisher) (*publisher)(event);
}

int32_t MapCaptureErrorCode(int32_t code) { return code == 2 || code == 3 ? code : 4; }

void PostErrorEvent(int32_t code) {
  RTC_LOG(LS_WARNING) << "PostErrorEvent: " << code;
  CaptureEvent event;
  event.id = kCaptureErrorEvent;
  event.values = {1, MapCaptureErrorCode(code)};
  PublishCaptureEvent(event);
}

}  // namespace videocapturemodule
}  // namespace webrtc
