#ifndef MEDIA_ENGINE2_WEBRTC_CALL_SYNC_SOURCE_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_SYNC_SOURCE_H_

// What a received audio or video stream offers the lip-sync module: its
// newest receive timing, the sender report that maps its RTP clock to NTP,
// and a floor for its playout delay.

#include <cstdint>

#include "absl/types/optional.h"

namespace webrtc {

struct SyncInfo {
  int64_t latest_receive_time_ms = 0;
  uint32_t latest_received_capture_timestamp = 0;  // RTP timestamp of the newest packet
  uint32_t capture_time_ntp_secs = 0;
  uint32_t capture_time_ntp_frac = 0;
  uint32_t capture_time_source_clock = 0;  // RTP timestamp the sender report paired
  int current_delay_ms = 0;
};

class SyncSource {
 public:
  virtual ~SyncSource() = default;
  // Only for log lines.
  virtual int GetSyncId() const = 0;
  // Nothing before a packet and a sender report arrived.
  virtual absl::optional<SyncInfo> ReadSyncInfo() const = 0;
  virtual uint32_t PlayoutRtpTimestamp() const = 0;
  virtual void SetPlayoutDelayFloor(int delay_ms) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_SYNC_SOURCE_H_
