#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_DEVICE_EVENTS_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_DEVICE_EVENTS_H_

// The records the video events of the process's bus carry (ids in
// event_bus_events.h):
//
//   kEventCaptureState    CaptureStateEvent     camera capturer, capture module
//   kEventFrameReport     FrameReportEvent      camera capturer, renderer nodes
//   kEventCameraFocusArea CameraFocusAreaEvent  capture module (Java camera)
//   kEventFaces           FacesEvent            capture module (Java camera)
//
//   bus->post(commons::kEventCaptureState, CaptureStateEvent{kCaptureKindStart, -1});

#include <cstdint>
#include <vector>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

// Kinds of a capture-state event.
constexpr int32_t kCaptureKindDeviceChange = 0;
// A start or stop of capture failed; the code is the failure's.
constexpr int32_t kCaptureKindFailure = 1;

struct CaptureStateEvent {
  int32_t kind = kCaptureKindFailure;
  int32_t code = 0;
};

// Kinds of a frame report.
constexpr int32_t kFrameReportCapture = 0;
constexpr int32_t kFrameReportFirstRendered = 1;

struct FrameReportEvent {
  int32_t kind = kFrameReportCapture;
  // 0 for the local capture, else the address of the renderer's sink (kept
  // whole: a 32-bit field would cut 64-bit addresses and make two renderers
  // look alike).
  uintptr_t origin = 0;
  // Monotonic milliseconds.
  int64_t timeMs = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
};

// A captured-size report of the camera: always kind 0 and origin 0.
inline FrameReportEvent cameraFrameReport(int64_t time_ms, int32_t width, int32_t height,
                                          int32_t rotation) {
  FrameReportEvent report;
  report.kind = kFrameReportCapture;
  report.origin = 0;
  report.timeMs = time_ms;
  report.width = width;
  report.height = height;
  report.rotation = rotation;
  return report;
}

// Values as the Java camera delivers them.
struct CameraFocusAreaEvent {
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  int32_t x = 0;
  int32_t y = 0;
};

struct FacesEvent {
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  std::vector<FaceRectangle> rectangles;
  // One per rectangle.
  std::vector<int32_t> distances;
};

// A face as the Java camera gives it (corners) to the event's form; the
// camera reports no distance, so it is 0.
inline void addFaceFromCorners(FacesEvent* faces, int32_t left, int32_t top, int32_t right,
                               int32_t bottom) {
  FaceRectangle rect;
  rect.x = left;
  rect.y = top;
  rect.width = right - left;
  rect.height = bottom - top;
  faces->rectangles.push_back(rect);
  faces->distances.push_back(0);
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_DEVICE_EVENTS_H_
