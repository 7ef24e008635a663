#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_TARGET_BITRATE_EVENT_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_TARGET_BITRATE_EVENT_H_

// The payload of the event bus's target bitrate event (kEventTargetBitrate),
// apart from its poster so that listeners need none of the reporter's types.

#include <cstdint>

namespace qovix {
namespace rtc {

// {0, the main video send stream's target total bitrate in bit/s (0 without
// one)}.
struct TargetBitrateEvent {
  int32_t kind = 0;
  int32_t targetTotalBps = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_TARGET_BITRATE_EVENT_H_
