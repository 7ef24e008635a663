#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_

// Callbacks of the video coding module's receive side.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/video/video_content_type.h"
#include "media_engine2/webrtc/api/video/video_timing.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"

namespace webrtc {

// What the frame buffer and the receiver learn about the received frames:
// from the network thread (complete frames, discarded packets, frame counts)
// and the decoding thread (timings).
class ReceiveStatisticsCallback {
 public:
  virtual ~ReceiveStatisticsCallback() = default;
  virtual void OnRatesUpdated(uint32_t bitrate_bps, uint32_t framerate) = 0;
  // A frame whose packets have all arrived.
  virtual void OnFrameComplete(bool is_keyframe, size_t size_bytes,
                               VideoContentType content_type) = 0;
  // Packets dropped so far (a running total).
  virtual void OnDiscardedPackets(int discarded_packets) = 0;
  virtual void OnFrameCounts(const FrameCounts& frame_counts) = 0;
  virtual void OnFrameBufferTimings(int decode_ms, int max_decode_ms, int current_delay_ms,
                                    int target_delay_ms, int jitter_buffer_ms,
                                    int min_playout_delay_ms, int max_playout_delay_ms,
                                    int render_delay_ms) = 0;
  virtual void OnTimingFrameInfo(const TimingFrameInfo& info) = 0;
};

// Asks the sender for a key frame.
class VCMFrameTypeCallback {
 public:
  virtual ~VCMFrameTypeCallback() = default;
  virtual int32_t RequestKeyFrame() = 0;
};

// Sends NACKs for the given sequence numbers.
class VCMPacketRequestCallback {
 public:
  virtual ~VCMPacketRequestCallback() = default;
  virtual int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODING_DEFINES_H_
