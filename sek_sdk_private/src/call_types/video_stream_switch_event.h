#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_VIDEO_STREAM_SWITCH_EVENT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_VIDEO_STREAM_SWITCH_EVENT_H_

// What switchLiveVideoStreamSignal carries: a media-relay server accepted a
// switch of the live video stream received from `uid`.
//
// Thread: built and read on the major worker.

#include <cstdint>

namespace qovix {
namespace rtc {

struct VideoStreamSwitchEvent {
  // 2: accepted by the media-relay server.
  int32_t kind = 2;
  uint32_t uid = 0;
  uint32_t streamType = 0;
  // The 16-bit word of the server's answer.
  uint16_t word = 0;
  // The switch request's two values (0 when the server's answer carries
  // none).
  int32_t requestValue1 = 0;
  int32_t requestValue2 = 0;
  // Monotonic ms of the report.
  uint64_t timeMs = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_VIDEO_STREAM_SWITCH_EVENT_H_
