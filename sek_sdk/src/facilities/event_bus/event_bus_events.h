#ifndef SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_BUS_EVENTS_H_
#define SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_BUS_EVENTS_H_

// The ids of the events the process's bus carries. Each id carries one
// payload record, declared beside the code that posts it; posters and
// subscribers of an id use that record.

#include <cstdint>

namespace qovix {
namespace commons {

enum EventBusId : int32_t {
  // Camera capture state: a start or stop failure (camera capturer node, the
  // capture module on a Java error) for the camera track.
  kEventCaptureState = 1,
  // Frame report: captured frame size or rotation changed, or a renderer drew
  // its first frame, for the video tracks.
  kEventFrameReport = 2,
  // Connection switch: a local user tells its connection's video encoder
  // nodes whether the far side takes two-byte header extensions
  // (ConnectionSwitchEvent).
  kEventConnectionSwitch = 3,
  // Global error: an error of the process, for the error relay.
  kEventGlobalError = 4,
  // Target bitrate: the encoder's target bitrate changed, for the network
  // QoS observers.
  kEventTargetBitrate = 5,
  // Track bitrate range: the bitrate ranges of a call's tracks changed, for
  // the local users.
  kEventTrackBitrateRange = 6,
  // Release request: asks the engine to leave and release itself.
  kEventReleaseRequest = 7,
  // Camera focus area: the Java camera's focus area, for the camera capturer.
  kEventCameraFocusArea = 8,
  // Faces: the Java camera's face detection, for the camera capturer.
  kEventFaces = 9,
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_EVENT_BUS_EVENT_BUS_EVENTS_H_
