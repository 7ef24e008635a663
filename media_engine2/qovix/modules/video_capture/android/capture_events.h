#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAPTURE_EVENTS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAPTURE_EVENTS_H_

// Camera events (errors, focus area, faces) leave the media engine through
// one process-wide publisher, which the SDK points at its event bus (the
// engine cannot see the bus itself). Without a publisher events are dropped.

#include <cstdint>
#include <functional>
#include <vector>

namespace webrtc {
namespace videocapturemodule {

constexpr int32_t kCaptureErrorEvent = 1;
constexpr int32_t kCaptureFocusAreaEvent = 8;
constexpr int32_t kCaptureFaceEvent = 9;

struct CaptureFaceRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Error: values {1, code}. Focus area: the four values as Java gave them.
// Faces: values {image width, image height}, one rectangle and one distance
// (0) per face.
struct CaptureEvent {
  int32_t id = 0;
  std::vector<int32_t> values;
  std::vector<CaptureFaceRect> faces;
  std::vector<int32_t> distances;
};

using CaptureEventPublisher = std::function<void(const CaptureEvent&)>;

// An empty publisher removes the current one. The publisher runs on the
// Java thread that reported the event, outside any lock of this module.
void SetCaptureEventPublisher(CaptureEventPublisher publisher);
bool HasCaptureEventPublisher();
void PublishCaptureEvent(const CaptureEvent& event);

// Error codes 2 and 3 are kept, every other code becomes 4.
int32_t MapCaptureErrorCode(int32_t code);
// Logs the code and publishes the error event with the mapped code.
void PostErrorEvent(int32_t code);

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_CAPTURE_EVENTS_H_
